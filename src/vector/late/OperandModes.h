// Operand modes of the two mode-switched instruction groups, the mode-setting instruction,
// and the hardware source-slot layout with the largest register number each slot encodes.
#pragma once

#include <cstdint>

namespace vorna {

struct BackendState;
struct HwArgument;
struct HwBlock;
struct HwInstruction;

// Answers of the source-slot layout that name no source argument.
inline constexpr std::uint32_t SOURCE_SLOT_NONE = 0x80000000u;
inline constexpr std::uint32_t SOURCE_SLOT_INVALID = 0x80000001u;
// A repeat of an operand slot (destination 0, source slots 0 and 1 as 1 and 2) in the low bits.
inline constexpr std::uint32_t SOURCE_SLOT_REPEAT_FLAG = 0x40000000u;
inline constexpr std::uint32_t SOURCE_SLOT_DESTINATION = SOURCE_SLOT_REPEAT_FLAG;

// Set on a group instruction that executes in the format mode.
inline constexpr std::uint32_t INST_FORMAT_MODE = 0x200;

// The mode of group 0 (opcode 26) and of group 1 (the blend family): 0 format mode, 1
// full-range mode.
struct OperandModePair {
  std::uint32_t mode[2];
};
inline constexpr OperandModePair DEFAULT_OPERAND_MODES = {{1, 0}};

// What the program's group instructions need: need[0] group 0 full range, need[1] group 0
// format mode, need[2] group 1 full range, need[3] group 1 format mode, need[4] a need
// after the feedback point.
struct OperandModeNeeds {
  std::uint32_t need[5];
};

// 1 when the instruction keeps some channels of its destination.
std::uint32_t writesPartialDestination(BackendState* state, const HwInstruction* inst);
// The source argument hardware slot `slot` (0 to 2) encodes, or a marker.
std::uint32_t getSourceSlotArgument(BackendState* state, const HwInstruction* inst, std::uint32_t slot);
// The allocator's view: slot 0 of a partial write repeats the destination.
std::uint32_t getAllocatorSlotArgument(BackendState* state, const HwInstruction* inst, std::uint32_t slot);
std::uint32_t getMaxEncodableRegisterNumber(BackendState* state, const HwInstruction* inst, bool isDestination,
                                            std::uint32_t sourceIndex, const HwArgument* argument, bool formatAware,
                                            bool isGroup0Form);
// The cap below its width of source argument `sourceIndex`'s field (argument 1, the first
// channel of vector source 0, of the vector opcodes whose second source field is capped),
// or NO_SOURCE_FIELD_CAP.
inline constexpr std::uint32_t NO_SOURCE_FIELD_CAP = 0xFFFFFFFFu;
std::uint32_t getSourceFieldCap(BackendState* state, const HwInstruction* inst, std::uint32_t sourceIndex);
void getInstructionModeNeeds(BackendState* state, const HwInstruction* inst, std::uint32_t* needsFullRange,
                             std::uint32_t* needsFormatMode);

// Per-block steps of the late fix-ups.
void collectOperandModeNeeds(BackendState* state, HwBlock* block, OperandModeNeeds* needs);
void insertOperandModeSwitches(BackendState* state, HwBlock* block, const OperandModePair* pair);
// Before `before`, or at the end of the block when it is null.
HwInstruction* insertOperandModeInstruction(BackendState* state, HwBlock* block, HwInstruction* before,
                                            const OperandModePair* pair);

}  // namespace vorna
