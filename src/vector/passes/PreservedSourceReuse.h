// Reuse of the values that the definer of an instruction's preserved source computes
// already, and the operand comparison of two vector instructions that it and the merging
// of vector instructions rest on.
#pragma once

#include <cstdint>

namespace vorna {

struct BackendState;
struct HwBlock;
struct HwInstruction;

// The number of sources of b that read other operands than the same source of a (in
// *count) and the index of the last one (the source count when none does). With
// `allowCommute`, b's first two sources are exchanged when that leaves at most one.
std::uint32_t countDifferingSources(BackendState* state, const HwInstruction* a, HwInstruction* b,
                                    std::uint32_t* count, std::uint32_t allowCommute);
// Whether two vector instructions' parameter blocks agree in every word that is not
// about one source.
bool vectorParamsEqualExceptSources(BackendState* state, const HwInstruction* a, const HwInstruction* b);
// 1 in *changed when the block was rewritten.
void reusePreservedSourceValuesInBlock(BackendState* state, HwBlock* block, std::uint32_t* changed);
std::uint32_t reusePreservedSourceValues(BackendState* state);

}  // namespace vorna
