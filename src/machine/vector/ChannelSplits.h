// Cutting a vector instruction into copies that each write part of its channels, and the
// program-wide split of the one-source opcodes that read one register pair at a time.
#pragma once

#include <cstdint>

#include "machine/vector/VectorModel.h"

namespace vorna {

struct BackendState;
struct HwInstruction;

// Copies for the non-zero masks, in order, chained through their preserved sources; none
// is placed. The instruction may have lost its destination to a copy: the caller removes it.
void splitInstructionByChannels(BackendState* state, HwInstruction* inst, ChannelMask maskA, HwInstruction** outA,
                                ChannelMask maskB, HwInstruction** outB);
// One of two halves of an instruction split by how its sources are read: the channels it
// writes, and the swizzles and upper-pair flags (bit k for source k) its sources take.
struct VectorSourceHalf {
  ChannelMask channels;
  Swizzle swizzles[4];
  std::uint32_t upperFlags;
};
// Splits the instruction into the halves that write channels, the first chained into the
// second through its preserved source; a half without channels gives none. A narrow
// multiply-add half becomes a plain one, which reads its sources through the same lists.
// Nothing is placed.
void splitVectorInstructionBySources(BackendState* state, HwInstruction* inst, const VectorSourceHalf* halves,
                                     HwInstruction** first, HwInstruction** second);
// Rewrites every instruction of opcodes 159 and 160 with a format-0 source into pieces that
// each read the lower or the upper register pair.
void prepareVectorInstructionsForBlockLocal(BackendState* state);

}  // namespace vorna
