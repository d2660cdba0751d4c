// Folding of predicate combinations (p and q, p or q) into the later of their two tests.
#pragma once

#include <cstdint>

namespace vorna {

struct BackendState;
struct HwInstruction;

// Rewrites one predicated predicate move that combines two test results; ORs 1 into
// `changed` when it did.
void foldPredicateCombinationIntoDefinition(BackendState* state, HwInstruction* move, std::uint32_t* changed);
// Every predicate move of the state; returns 1 when any changed.
std::uint32_t foldPredicateCombinations(BackendState* state);

}  // namespace vorna
