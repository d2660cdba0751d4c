// The fixed tables of the dual-issue (VDUAL) instruction: the operation codes each
// operation class takes in each width, which primary/secondary code combinations the
// hardware accepts, the slot configurations that place the sources of the two operations
// in the four shared source slots, and the swizzles each slot can read. The encoder reads
// the same contents: they are part of the instruction format.
#pragma once

#include <cstdint>

#include "machine/Swizzle.h"

namespace vorna {

inline constexpr std::uint32_t DUAL_OPCODE_COUNT = 20;
inline constexpr std::uint32_t DUAL_OPCODE_NONE = 20;
inline constexpr std::uint32_t DUAL_CLASS_COUNT = 11;
inline constexpr std::uint32_t DUAL_SLOT_COUNT = 4;
inline constexpr std::uint32_t DUAL_CONFIGURATION_COUNT = 4;
inline constexpr std::uint32_t DUAL_MAX_OPERATION_SOURCES = 3;
// Ends a slot list that is shorter than three.
inline constexpr std::uint8_t DUAL_SLOT_END = 4;
inline constexpr std::uint32_t DUAL_SWIZZLE_SET_COUNT = 7;

enum DualWidthColumn : std::uint32_t {
  DUAL_COLUMN_SCALAR = 0,
  DUAL_COLUMN_THREE_CHANNEL = 1,
  DUAL_COLUMN_FOUR_CHANNEL = 2,
};

// The code of an operation class in a width column (DUAL_OPCODE_NONE where it has none).
std::uint32_t dualOpcodeOfClass(std::uint32_t operationClass, DualWidthColumn column);
// Whether the hardware accepts the primary code with the secondary code; false for 20.
bool isDualPairAllowed(std::uint32_t primaryCode, std::uint32_t secondaryCode);

struct DualOpcodeInfo {
  std::uint32_t sourceCount;
  std::uint32_t flag2;
  std::uint32_t flag3;
  std::uint32_t fourChannelPrimary;  // may be primary when only the four-channel width is shared
};
const DualOpcodeInfo& getDualOpcodeInfo(std::uint32_t code);

// The slots of the primary's sources in a configuration, or null where the configuration
// does not exist for that many sources (1 to 3).
const std::uint8_t* primarySlotList(std::uint32_t primarySources, std::uint32_t configuration);
// The slots of the secondary's sources for a primary with `primarySources` sources, or null.
const std::uint8_t* secondarySlotList(std::uint32_t primarySources, std::uint32_t secondarySources,
                                      std::uint32_t configuration);
// The VDUAL source that reads a slot: slot 3 is source 0, slots 0 to 2 sources 1 to 3.
inline constexpr std::uint32_t dualSourceOfSlot(std::uint32_t slot) { return slot == 3 ? 0 : slot + 1; }

// Bit s set for every swizzle set s (0 to 6) with a member equal to the swizzle on the
// channels of the mask.
std::uint32_t dualSwizzleSetsOf(Swizzle swizzle, std::uint32_t channelMask);

// The swizzle a source in the slot stores in the given width: the first permitted member
// equal to the swizzle on the channels of the mask. `primaryReadsOneSource` chooses the
// list of slot 3 (that of slot 1 when set, of slot 0 otherwise).
bool findPermittedDualSwizzle(std::uint32_t slot, bool threeChannelWidth, bool primaryReadsOneSource,
                              Swizzle swizzle, std::uint32_t channelMask, Swizzle* out);

}  // namespace vorna
