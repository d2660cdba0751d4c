// Dropping the predicate of an instruction whose every reader runs under that same
// predicate: what it keeps while the predicate is false is never seen.
#pragma once

#include <cstdint>

namespace vorna {

struct BackendState;
struct HwBlock;

// ORs 1 into *changed when an instruction of the block lost its predicate.
void removeRedundantPredicatesInBlock(BackendState* state, HwBlock* block, std::uint32_t* changed);
void removeRedundantPredicates(BackendState* state);

}  // namespace vorna
