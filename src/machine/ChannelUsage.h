// Channel usage of instructions: which channels each source reads, given the channels of
// the destinations that are needed, with the lane model of vector instructions.
#pragma once

#include <cstdint>

namespace vorna {

struct BackendState;
struct HwInstruction;

// The source lanes that the selectors of `swizzle` pick for the lanes in `laneMask`;
// constant selectors pick nothing.
std::uint32_t getSwizzleSourceChannels(std::uint32_t swizzle, std::uint32_t laneMask);

// The byte mask of the n-th 32-bit register that the channels of `mask` occupy in the
// data format.
std::uint32_t registerByteMaskOfChannels(BackendState* state, std::uint32_t mask, std::uint32_t n,
                                         std::uint32_t format);

// The lanes of the operation that source s must supply for the destination lanes
// `lanes` (five words), before the source's own swizzle. Shifts lanes[0] by the
// destination channel offset in place, as the callers expect.
std::uint32_t getVectorSourceChannels(BackendState* state, const HwInstruction* inst, std::uint32_t s,
                                      std::uint32_t* lanes);

// The lanes source k reads and the register channels of its head operand, from the
// needed (written and live) channels of the destinations. Either output may be null.
void getSourceReadChannels(BackendState* state, const HwInstruction* inst, std::uint32_t k,
                           std::uint32_t* laneMaskOut, std::uint32_t* channelMaskOut);
// The same for caller-given needed masks (one per destination) and any argument slot.
void getSourceReadChannelsForMask(BackendState* state, const HwInstruction* inst, std::uint32_t slot,
                                  const std::uint32_t* neededMasks, std::uint32_t* laneMaskOut,
                                  std::uint32_t* channelMaskOut);

// The 4-bit mask of what the instruction reads of argument `argumentIndex`, by the
// opcode's channel-usage rule; a call answers from its callee's input slot.
std::uint32_t getSourceReadMask(BackendState* state, const HwInstruction* inst, std::uint32_t argumentIndex);

// getSourceReadMask of every source into masks[0, sourceCount), sharing the work the
// sources have in common. Callers keep a buffer of MAX_SHARED_READ_MASKS and ask source by
// source beyond it.
inline constexpr std::uint32_t MAX_SHARED_READ_MASKS = 64;
void getSourceReadMasks(BackendState* state, const HwInstruction* inst, std::uint32_t* masks);

// The channels whose old value flows through destination i: the live channels it does not
// write, or every live channel when the instruction is predicated.
// The lanes of destination group `group` (four destinations from first + 4 x group) that
// the per-destination masks hold, read by the group's data format.
std::uint32_t getDestinationLanesOfGroup(BackendState* state, const HwInstruction* inst, std::uint32_t first,
                                         std::uint32_t group, const std::uint32_t* masks);
// Whether predicate slot `slot` guards a needed channel (one predicate: slot 0 only).
std::uint32_t isPredicateSlotUsed(BackendState* state, const HwInstruction* inst, std::uint32_t slot);
std::uint32_t getDestinationPassThroughChannels(BackendState* state, const HwInstruction* inst, std::uint32_t i);

}  // namespace vorna
