// Channel packing: moving the used channels of a vector value down to channel x, for the
// registers that the splitting pass makes and for immediate vector sources.
#pragma once

#include <cstdint>

#include "machine/Swizzle.h"

namespace vorna {

struct BackendState;
struct HwBlock;
struct RegisterChain;
struct SplitContext;

// The swizzles that move the channels of `mask` to x upwards (scatter: old channel to new
// position) and back (gather: new position to old channel); constants 0 elsewhere.
Swizzle scatterSwizzleOf(ChannelMask mask);
Swizzle gatherSwizzleOf(ChannelMask mask);
// The lowest channel of a mask, 4 for the empty mask.
std::uint32_t lowestChannel(ChannelMask mask);

// Renumbers the register of `chain` so that the channels of `mask` become x upwards, in its
// definition and every use; vector moves that become identity moves join the context's
// moves to fold.
void packRegisterChannels(BackendState* state, SplitContext* context, RegisterChain* chain, ChannelMask mask);
// Shifts immediate vector sources down to their lowest read channel, clears unread
// channel records and packs the live predicate destinations of opcode 183 in form 2.
// Sets *changed (a std::uint32_t) when it shifted any source.
void packBlockVectorOperands(BackendState* state, HwBlock* block, void* changed);

}  // namespace vorna
