// Merging a fixed-point vector instruction with the one instruction that uses its result:
// the search for that user and the catalogue of pairs whose user only writes channels over
// the instruction's result.
#pragma once

#include <cstdint>

namespace vorna {

struct BackendState;
struct HwInstruction;

// 1 when `inst` and its sole user (stored in `partner`) were merged. A merge that leaves
// `replacePartner` set made `inst` do the work of both: the caller puts it in the
// partner's place and deletes the partner. A merge that clears it rewrote both in place.
std::uint32_t mergeWithSoleUser(BackendState* state, HwInstruction* inst, HwInstruction** partner,
                                std::uint32_t* replacePartner, std::uint32_t* needsCopyPropagation);

// Two single-channel conversions (or a move and a conversion), one of which writes a
// constant, become one conversion of the other's opcode; 1 on success.
std::uint32_t mergeMixedSingleChannelPacks(BackendState* state, HwInstruction* first, HwInstruction* second);

// `target` becomes a two-group blend (opcode 120) of the colour part's channels 0-2 and the
// channel-3 part's channel 3, writing every channel with `live` as live mask. Neither part
// reads its source 1; the channel-3 part's source 0 becomes the blend's source 1.
void buildTwoGroupBlend(BackendState* state, HwInstruction* target, const HwInstruction* colour,
                        const HwInstruction* alpha, std::uint32_t live);

}  // namespace vorna
