// Duplicate channels of vector instructions: finding a channel that computes what another
// computes, and letting an instruction compute each value once with a move behind it that
// fills the copies.
#pragma once

#include <cstdint>

namespace vorna {

struct BackendState;
struct HwBlock;
struct HwInstruction;

// Entry c names the channel whose value channel c takes.
struct ChannelMap {
  std::uint32_t channels[4] = {0, 1, 2, 3};
};

// 1 and the first channel n written by `a` that computes what channel c of `b` computes.
std::uint32_t findChannelComputingSame(BackendState* state, std::uint32_t c, const HwInstruction* a,
                                       const HwInstruction* b, std::uint32_t* n);
// The instruction writes a new temporary and a vector move after it rebuilds the old
// destination from it through the map; what the fold of that move answers.
std::uint32_t splitOffDuplicateChannels(BackendState* state, HwInstruction* inst, const ChannelMap& map);
// Whether the instruction may be rewritten by the map of its own duplicate channels, and
// that map (true when any channel takes another's value).
bool qualifiesForDuplicateChannelRemoval(BackendState* state, const HwInstruction* inst);
bool buildDuplicateChannelMap(BackendState* state, const HwInstruction* inst, ChannelMap* map);
// The rewrite over one block (nothing in the secondary update program), and the pass.
void removeDuplicateChannelsInBlock(BackendState* state, HwBlock* block);
std::uint32_t removeDuplicateChannels(BackendState* state);

// A vector move (opcode 171) made from a copy of `inst`: it reads `source` plainly through
// `swizzle` in the source format `format`, no modifiers; destinations and predicates are the
// copy's.
HwInstruction* cloneAsVectorMove(BackendState* state, const HwInstruction* inst, std::uint32_t sourceType,
                                 std::uint32_t sourceNumber, std::uint32_t format, std::uint32_t swizzle);

}  // namespace vorna
