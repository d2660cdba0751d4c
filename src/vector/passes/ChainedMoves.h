// Merging chains of two vector moves, where the second keeps the first's result in the
// channels it does not write, into one move; and the 16-bit immediate builders it uses.
#pragma once

#include <cstdint>

namespace vorna {

struct BackendState;
struct HwInstruction;

// The pass: 1 when anything was merged.
std::uint32_t mergeChainedVectorMoves(BackendState* state);
// Replaces the chain A, B by one new move (returned); A and B are freed.
HwInstruction* mergeVectorMoves(BackendState* state, HwInstruction* a, HwInstruction* b);
// With a null target only tell whether the chain's 16-bit channels qualify.
bool buildHalfImmediateFromConstants(BackendState* state, HwInstruction* target, const HwInstruction* a,
                                     const HwInstruction* b);
bool buildHalfVectorFromChannelRegisters(BackendState* state, HwInstruction* target, const HwInstruction* a,
                                         const HwInstruction* b);
// Whether every channel of the mask finds its value in the row of the paired constant bank;
// positions[c] receives the set of slots that hold channel c's value.
bool findConstantsInHardwareTable(BackendState* state, const std::uint32_t* values, std::uint32_t mask,
                                  std::uint32_t row, std::uint32_t format, std::uint32_t* positions);

}  // namespace vorna
