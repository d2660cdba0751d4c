// Register base offsets: runs of instructions under one set of four offsets, the offset
// instructions before them and the rebasing of their register numbers.
#include "vector/late/BaseOffsets.h"

#include "machine/HwFunction.h"
#include "machine/HwInstruction.h"
#include "machine/HwOpcodeDescriptor.h"
#include "machine/InstructionPlacement.h"
#include "machine/vector/VectorModel.h"
#include "vector/late/OperandModes.h"

namespace vorna {

namespace {

// Splits a block into runs of instructions that can share one set of base offsets, so that each
// register number minus its slot's offset fits the operand field. insertBaseOffsetInstructions
// feeds instructions to extendWindows, which intersects the offsets each slot accepts; when one
// does not fit, closeRun settles the offsets, places an offset instruction if they differ from
// those in force, and rebases the run. The offsets in force travel from run to run in `current`. A
// block starts from zero offsets, so they return to zero at its end unless keepsOffsetsAtEnd says
// otherwise.
constexpr std::uint32_t DESC0_VECTOR_DESTINATIONS = 1u << 23;
constexpr std::uint32_t DESC1_HAS_PARTIAL_FORMS = 1u << 12;
constexpr std::uint32_t FLAG_REGISTER_UNITS_KEPT = 1u << 11;
constexpr std::uint32_t OPTION_KEEP_OFFSETS_AT_EXIT = 1u << 10;

// What one slot accepts over the current run. `even`: only even offsets, as an operand of
// the slot is numbered by register pairs in its field.
struct OffsetWindow {
  // While this holds, low and high mean nothing and the slot accepts any offset.
  bool empty;
  // Index of the earlier slot whose operand this one shares, or -1. A repeating slot stays
  // `empty`, because its bounds live in the other slot's window.
  std::int32_t repeats;
  // Inclusive bounds. Register 100 in a field that holds up to 63 gives low 37 and high 100: a
  // smaller offset leaves too large a number, a larger one would take it below zero.
  std::uint32_t low;
  std::uint32_t high;
  bool even;
};

struct Windows {
  OffsetWindow slot[OPERAND_SLOT_COUNT];
};

void resetWindows(Windows* windows) {
  for (OffsetWindow& w : windows->slot) w = OffsetWindow{true, -1, 0, 0, false};
}

// Operands that name no register take no slot.
bool recordsNoRegister(const HwArgument* argument, bool isDestination) {
  const std::uint32_t type = argument->registerType;
  // An index register is ignored as a destination but still fills its slot as a source.
  return type == REG_IMMEDIATE || type == REG_IMMEDIATE_VECTOR || type == REG_NONE || type == REG_NO_CHANNELS ||
         (isDestination && type == REG_INDEX);
}

// Flag 0 decides alone and looks for a half-format source; otherwise flag 3 looks for the packed
// format in destination 0 or a source. The result feeds the register limit in
// getSlotRegisterLimit.
bool isFormatAware(const HwInstruction* inst) {
  if (hasOpcodeFlag0(inst)) {
    for (std::uint32_t i = 0; i < inst->sourceCount; ++i)
      if (inst->sources[i].dataFormat == FORMAT_HALF) return true;
    return false;
  }
  if (!hasDescriptorFlag3(inst)) return false;
  if (inst->destinationCount > 0 && inst->destinations[0].dataFormat == FORMAT_PACKED) return true;
  for (std::uint32_t i = 0; i < inst->sourceCount; ++i)
    if (inst->sources[i].dataFormat == FORMAT_PACKED) return true;
  return false;
}

// A vector instruction encodes an internal register by register pairs, halving its number
// (internal registers keep their numbers through the conversion to register units): the
// rebased number must stay even, so the slot's offset must be even too.
bool needsEvenOffset(BackendState* state, const HwInstruction* inst, const HwArgument* argument) {
  return argument->registerType == REG_BLOCK_LOCAL &&
         (getOpcodeDescriptor(state, inst->opcode).flags0 & (OPCODE_VECTOR_SOURCE_GROUPS | DESC0_VECTOR_DESTINATIONS)) != 0;
}

// Narrows the window to its even offsets; false when none is left.
bool keepEvenOffsets(OffsetWindow* w) {
  w->even = true;
  // Rounding goes inward: [37, 100] becomes [38, 100], while [37, 37] becomes [38, 36] and is
  // refused. An odd high is at least 1, so the decrement cannot wrap.
  if ((w->low & 1) != 0) ++w->low;
  if ((w->high & 1) != 0) --w->high;
  return w->low <= w->high;
}

// Adds the instruction's needs to the windows; false when it does not fit the run.
bool extendWindows(BackendState* state, HwInstruction* inst, Windows* windows) {
  OperandSlots slots;
  getOperandSlots(state, inst, &slots);
  // Work on a copy: closeRun still needs the old windows when this instruction is refused halfway
  // through its slots.
  Windows next = *windows;
  for (std::uint32_t s = 0; s < OPERAND_SLOT_COUNT; ++s) {
    if (slots.arguments[s] == nullptr) continue;
    OffsetWindow& w = next.slot[s];
    if (slots.repeats[s] >= 0) {
      // Within a run a slot either repeats one fixed slot or has bounds of its own; mixing the two
      // ends the run.
      if (!w.empty || (w.repeats >= 0 && w.repeats != slots.repeats[s])) return false;
      w.repeats = slots.repeats[s];
      continue;
    }
    if (w.repeats >= 0) return false;
    const std::uint32_t limit = getSlotRegisterLimit(state, inst, slots, s);
    const std::uint32_t n = slots.arguments[s]->registerNumber;
    const std::uint32_t low = n > limit ? n - limit : 0;
    const bool even = needsEvenOffset(state, inst, slots.arguments[s]);
    if (w.empty) {
      w = OffsetWindow{false, -1, low, n, false};
    } else {
      // Intersect with the run. With [37, 100] so far, register 150 and limit 63 give [87, 150]
      // and leave [87, 100]; register 30 lies below 37 and ends the run.
      if (low > w.high || n < w.low) return false;
      if (low > w.low) w.low = low;
      if (n < w.high) w.high = n;
    }
    // `even` sticks for the rest of the run, so bounds moved by a later operand without that need
    // are rounded again.
    if ((even || w.even) && !keepEvenOffsets(&w)) return false;
  }
  *windows = next;
  return true;
}

HwInstruction* makeOffsetInstruction(BackendState* state, const std::uint32_t* offsets) {
  HwInstruction* inst = createInstruction(state);
  setOpcodeWithDestinations(state, inst, HwOpcode::REGISTER_BASE_OFFSETS, 0);
  setSourceCount(state, inst, OPERAND_SLOT_COUNT);
  for (std::uint32_t s = 0; s < OPERAND_SLOT_COUNT; ++s) {
    initArgument(&inst->sources[s]);
    inst->sources[s].registerType = REG_IMMEDIATE;
    inst->sources[s].registerNumber = offsets[s];
  }
  return inst;
}

// Must see the same slots that extendWindows saw, as the offsets were chosen from those windows.
// With offset 87, registers 100 and 150 become 13 and 63.
void rebaseInstruction(BackendState* state, HwInstruction* inst, const Windows& windows, const std::uint32_t* offsets) {
  OperandSlots slots;
  getOperandSlots(state, inst, &slots);
  for (std::uint32_t s = 0; s < OPERAND_SLOT_COUNT; ++s) {
    if (slots.arguments[s] == nullptr) continue;
    const std::int32_t k = slots.repeats[s];
    if (k >= 0) {
      // The repeated slot's operand is the same record: it is rebased once, there.
      if (windows.slot[s].repeats != k || offsets[s] != offsets[k]) raiseVectorInternalError(state);
      continue;
    }
    HwArgument* argument = slots.arguments[s];
    if (argument->registerNumber < offsets[s]) raiseVectorInternalError(state);
    argument->registerNumber -= offsets[s];
  }
}

// Chooses the run's offsets, places an offset instruction when they change and rebases
// the run's instructions.
void closeRun(BackendState* state, HwBlock* block, HwInstruction* first, HwInstruction* end, const Windows& windows,
              std::uint32_t* current) {
  std::uint32_t offsets[OPERAND_SLOT_COUNT];
  bool changed = false;
  for (std::uint32_t s = 0; s < OPERAND_SLOT_COUNT; ++s) {
    const OffsetWindow& w = windows.slot[s];
    offsets[s] = current[s];
    if (w.repeats >= 0) {
      const std::uint32_t k = static_cast<std::uint32_t>(w.repeats);
      // The repeated slot comes earlier, so its offset is already settled, and it must have bounds
      // of its own.
      if (k >= s || windows.slot[k].empty || !w.empty) raiseVectorInternalError(state);
      offsets[s] = offsets[k];
      if (current[s] != offsets[k]) changed = true;
      continue;
    }
    if (w.empty) continue;
    // high is the smallest register number seen in the slot, so this check also bounds the offset
    // chosen below.
    if (w.low > w.high || w.high > LARGEST_BASE_OFFSET) raiseVectorInternalError(state);
    // An offset already in force stays if the window admits it, which saves an offset instruction.
    // Otherwise the lowest admissible one is taken; keepEvenOffsets has already made it even where
    // needed.
    if (current[s] < w.low || current[s] > w.high || (w.even && (current[s] & 1) != 0)) {
      offsets[s] = w.low;
      changed = true;
    }
  }
  if (changed) {
    insertInstructionBefore(state, block, makeOffsetInstruction(state, offsets), first);
    for (std::uint32_t s = 0; s < OPERAND_SLOT_COUNT; ++s) current[s] = offsets[s];
  }
  // `current` now equals the chosen offsets whether or not an instruction was placed.
  for (HwInstruction* inst = first; inst != end; inst = inst->blockNext)
    if ((inst->flags & FLAG_REGISTER_UNITS_KEPT) == 0) rebaseInstruction(state, inst, windows, current);
}

bool keepsOffsetsAtEnd(const BackendState* state, const HwBlock* block) {
  const HwFunction* secondary = state->secondaryUpdateFunction;
  if (secondary != nullptr && secondary->exitBlock == block) return true;
  if ((state->optionBits & OPTION_KEEP_OFFSETS_AT_EXIT) == 0) return false;
  if (state->mainFunction != nullptr && state->mainFunction->exitBlock == block) return true;
  return (state->flags & STATE_OUTPUT_WRITE_BLOCK) != 0 && state->outputWriteBlock == block;
}

}  // namespace

void getOperandSlots(BackendState* state, HwInstruction* inst, OperandSlots* slots) {
  for (std::uint32_t s = 0; s < OPERAND_SLOT_COUNT; ++s) {
    slots->arguments[s] = nullptr;
    slots->sourceIndices[s] = -1;
    slots->repeats[s] = -1;
  }
  const HwOpcodeDescriptor& d = getOpcodeDescriptor(state, inst->opcode);
  std::uint32_t counted = 0;
  // In partial forms the first 4 or 1 destinations take no slot, and slot 0 encodes the one after
  // them. With a count of 4, a fifth destination fills the slot, and four or fewer leave it empty.
  if (d.flags1 & DESC1_HAS_PARTIAL_FORMS) counted = (d.flags0 & DESC0_VECTOR_DESTINATIONS) ? 4 : 1;
  if (inst->destinationCount > counted) {
    HwArgument* destination = &inst->destinations[counted];
    slots->sourceIndices[0] = 0;
    if (!recordsNoRegister(destination, true)) slots->arguments[0] = destination;
  }

  const bool partial = writesPartialDestination(state, inst) != 0;
  std::uint32_t used = 0;  // bit i: source i fills a slot
  for (std::uint32_t s = 1; s < OPERAND_SLOT_COUNT; ++s) {
    std::uint32_t answer = getSourceSlotArgument(state, inst, s - 1);
    // A partial write also reads its old destination: the bare flag decodes to k = 0, so slot 1
    // repeats slot 0.
    if (s == 1 && partial) {
      if (answer != SOURCE_SLOT_NONE) raiseVectorInternalError(state);
      answer = SOURCE_SLOT_REPEAT_FLAG;
    }
    if (answer == SOURCE_SLOT_INVALID) raiseVectorInternalError(state);
    if (answer == SOURCE_SLOT_NONE) continue;
    if (answer & SOURCE_SLOT_REPEAT_FLAG) {
      const std::uint32_t k = answer & ~SOURCE_SLOT_REPEAT_FLAG;
      if (k >= s) raiseVectorInternalError(state);
      // Repeating a slot without a register leaves this slot empty too.
      if (slots->arguments[k] != nullptr) {
        slots->repeats[s] = static_cast<std::int32_t>(k);
        slots->arguments[s] = slots->arguments[k];
        slots->sourceIndices[s] = slots->sourceIndices[k];
      }
      continue;
    }
    // A source may fill one slot at most, since rebasing its record twice would subtract two
    // offsets. The bound of 32 keeps the shift into `used` defined.
    if (answer >= inst->sourceCount || answer >= 32 || ((used >> answer) & 1)) raiseVectorInternalError(state);
    used |= 1u << answer;
    slots->sourceIndices[s] = static_cast<std::int32_t>(answer);
    HwArgument* source = &inst->sources[answer];
    if (!recordsNoRegister(source, false)) slots->arguments[s] = source;
  }
}

// The slot must hold an operand: its argument is dereferenced here.
std::uint32_t getSlotRegisterLimit(BackendState* state, const HwInstruction* inst, const OperandSlots& slots,
                                   std::uint32_t slot) {
  const HwArgument* argument = slots.arguments[slot];
  const std::uint32_t op = inst->opcode;
  if (op == HwOpcode::OPCODE_176_UNNAMED || op == HwOpcode::OPCODE_177_UNNAMED || op == HwOpcode::OPCODE_236_UNNAMED)
    return argument->registerType == REG_TEMPORARY ? 59 : 63;
  const std::uint32_t index = slots.sourceIndices[slot] < 0 ? 0 : static_cast<std::uint32_t>(slots.sourceIndices[slot]);
  return getMaxEncodableRegisterNumber(state, inst, slot == 0, index, argument, isFormatAware(inst),
                                       hasOpcodeFlag0(inst));
}

void insertBaseOffsetInstructions(BackendState* state, HwBlock* block, void*) {
  std::uint32_t current[OPERAND_SLOT_COUNT] = {0, 0, 0, 0};
  Windows windows;
  resetWindows(&windows);
  HwInstruction* runStart = block->firstInstruction;
  for (HwInstruction* inst = block->firstInstruction; inst; inst = inst->blockNext) {
    if (extendWindows(state, inst, &windows)) continue;
    // The offset instruction goes before runStart, behind the walk, so it is not visited itself.
    closeRun(state, block, runStart, inst, windows, current);
    runStart = inst;
    resetWindows(&windows);
    // In fresh windows an instruction is refused only if its own needs conflict, as with an odd
    // register that needs an even offset and has limit 0.
    if (!extendWindows(state, inst, &windows)) raiseVectorInternalError(state);
  }
  if (runStart != nullptr) closeRun(state, block, runStart, nullptr, windows, current);

  // The next block again assumes zero offsets, so leftovers are cleared here.
  const bool nonZero = current[0] || current[1] || current[2] || current[3];
  if (nonZero && !keepsOffsetsAtEnd(state, block)) {
    const std::uint32_t zeros[OPERAND_SLOT_COUNT] = {0, 0, 0, 0};
    appendInstruction(state, block, makeOffsetInstruction(state, zeros));
  }
}

}  // namespace vorna
