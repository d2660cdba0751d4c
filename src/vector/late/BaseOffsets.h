// Register base offsets: the operand slots of an instruction and the offset instructions
// that let large register numbers fit their fields.
#pragma once

#include <cstdint>

namespace vorna {

struct BackendState;
struct HwArgument;
struct HwBlock;
struct HwInstruction;

// Slot 0 is the destination, slots 1 to 3 the hardware source slots 0 to 2.
inline constexpr std::uint32_t OPERAND_SLOT_COUNT = 4;
inline constexpr std::uint32_t LARGEST_BASE_OFFSET = 0xCFF;

// The register operand each slot encodes (null for none or an immediate), its source
// index (0 for the destination, -1 for none) and the slot it repeats (-1 for none).
struct OperandSlots {
  HwArgument* arguments[OPERAND_SLOT_COUNT];
  std::int32_t sourceIndices[OPERAND_SLOT_COUNT];
  std::int32_t repeats[OPERAND_SLOT_COUNT];
};

void getOperandSlots(BackendState* state, HwInstruction* inst, OperandSlots* slots);
// The largest register number the slot's field holds for the instruction.
std::uint32_t getSlotRegisterLimit(BackendState* state, const HwInstruction* inst, const OperandSlots& slots,
                                   std::uint32_t slot);
// Per-block callback; the argument is not read.
void insertBaseOffsetInstructions(BackendState* state, HwBlock* block, void* argument);

}  // namespace vorna
