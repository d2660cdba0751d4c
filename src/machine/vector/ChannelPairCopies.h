// Channel-pair copies of vector instructions and the duplication of a single source into
// the two-source forms.
#pragma once

#include <cstdint>

#include "machine/vector/VectorModel.h"

namespace vorna {

struct HwBlock;

// A copy of the one-destination instruction, placed in front of it, that writes `writeMask`
// and, for half 1, reads the upper channel pair (z, w) as x and y through `swizzle`.
HwInstruction* cloneInstructionForHalf(BackendState* state, HwBlock* block, HwInstruction* inst,
                                       ChannelMask writeMask, std::uint32_t half, Swizzle swizzle);
// Opcodes 159 and 160 become 161 and 162, whose second source repeats the first.
void duplicateSingleSource(BackendState* state, HwInstruction* inst);

}  // namespace vorna
