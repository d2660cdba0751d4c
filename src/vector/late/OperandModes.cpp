// Operand modes of the mode-switched instruction groups and the hardware source slots.
#include "vector/late/OperandModes.h"

#include <algorithm>

#include "machine/CoreDescription.h"
#include "machine/HwFunction.h"
#include "machine/HwInstruction.h"
#include "machine/HwOpcodeDescriptor.h"
#include "machine/HwParamClasses.h"
#include "machine/InstructionPlacement.h"
#include "machine/vector/VectorModel.h"

namespace vorna {

namespace {

constexpr std::uint32_t DESC0_VECTOR_DESTINATIONS = 1u << 23;
constexpr std::uint32_t DESC0_PAIRED_DESTINATION_BIT = 1u << 27;
constexpr std::uint32_t DESC1_HAS_PARTIAL_FORMS = 1u << 12;
constexpr std::uint32_t DESC1_WHOLE_WRITES_ONLY = 1u << 9;
// One past the last valid group, so it has to be tested for before a group is used to index a mode
// pair or the needs.
constexpr std::uint32_t NO_GROUP = 2;

// Source slot 2 repeats source slot 1 for the vector opcodes that encode two operands.
bool repeatsSourceSlot1(std::uint32_t opcode) {
  // The ranges are inclusive and rely on the numeric order of the opcodes, so an opcode renumbered
  // or added between two bounds changes the answer.
  return (opcode >= HwOpcode::VECTOR_MULTIPLY_ADD_NARROW && opcode <= HwOpcode::VECTOR_FRACTION) ||
         (opcode >= HwOpcode::OPCODE_161_UNNAMED && opcode <= HwOpcode::VECTOR_DOT_PRODUCT) ||
         (opcode >= HwOpcode::VECTOR_DOT_PRODUCT_NARROW && opcode <= HwOpcode::VECTOR_CLIP_DOT_PRODUCT) ||
         (opcode >= HwOpcode::VECTOR_TEST && opcode <= HwOpcode::VECTOR_TWO_DESTINATION_GROUPS);
}

// Opcodes whose second source field is capped below its width.
bool hasCappedSecondSource(std::uint32_t opcode) {
  return (opcode >= HwOpcode::VECTOR_MULTIPLY_ADD_NARROW && opcode <= HwOpcode::VECTOR_CLIP_DOT_PRODUCT) ||
         (opcode >= HwOpcode::VECTOR_TEST && opcode <= HwOpcode::VECTOR_TWO_DESTINATION_GROUPS);
}

// Opcode 26 is tested first, so it belongs to group 0 whatever its descriptor flag says.
std::uint32_t operandGroup(const HwInstruction* inst) {
  if (inst->opcode == HwOpcode::OPCODE_26_UNNAMED) return 0;
  return hasDescriptorFlag3(inst) ? 1 : NO_GROUP;
}

// The data format that only the format mode can encode.
std::uint32_t formatModeFormat(std::uint32_t group) { return group == 0 ? FORMAT_HALF : FORMAT_PACKED; }

// The highest register number the operand can have in the format mode; anything above it forces
// full range. Three opcodes have fixed limits that bypass both the descriptor widths and the
// source field cap.
std::uint32_t limitFor(BackendState* state, const HwInstruction* inst, bool isDestination, std::uint32_t index,
                       const HwArgument* argument, std::uint32_t group) {
  const std::uint32_t op = inst->opcode;
  if (op == HwOpcode::OPCODE_176_UNNAMED || op == HwOpcode::OPCODE_177_UNNAMED || op == HwOpcode::OPCODE_236_UNNAMED)
    return argument->registerType == REG_TEMPORARY ? 59 : 63;
  return getMaxEncodableRegisterNumber(state, inst, isDestination, index, argument, true, group == 0);
}

bool isSecondaryBlock(const BackendState* state, const HwBlock* block) {
  return state->secondaryUpdateFunction != nullptr && block->function != nullptr &&
         block->function->owner == state->secondaryUpdateFunction;
}

bool feedbackSet(const BackendState* state) { return (state->flags & STATE_OUTPUT_WRITE_BLOCK) != 0; }

bool samePair(const OperandModePair& a, const OperandModePair& b) {
  return a.mode[0] == b.mode[0] && a.mode[1] == b.mode[1];
}

}  // namespace

// Decides from the write masks whether old channel values must survive the instruction. A mask of
// 15 writes all four channels.
std::uint32_t writesPartialDestination(BackendState* state, const HwInstruction* inst) {
  const HwOpcodeDescriptor& d = getOpcodeDescriptor(state, inst->opcode);
  std::uint32_t t = 0;
  // Opcodes with partial forms are counted as partial only when they have more destinations than
  // this threshold: more than four for vector destinations, more than one otherwise. For the rest
  // the threshold is 0, which also keeps an instruction without destinations from reaching the
  // mask reads.
  if (d.flags1 & DESC1_HAS_PARTIAL_FORMS) t = (d.flags0 & DESC0_VECTOR_DESTINATIONS) ? 4 : 1;
  if (inst->destinationCount <= t) return 0;
  if (d.flags1 & DESC1_WHOLE_WRITES_ONLY) return 0;
  if (d.flags0 & DESC0_VECTOR_DESTINATIONS) {
    // A destination with mask 0 is not written at all and does not make the write partial.
    for (std::uint32_t i = 0; i < inst->destinationCount; ++i)
      if (inst->writeMasks[i] != 0 && inst->writeMasks[i] != 15) return 1;
    return 0;
  }
  std::uint32_t mask = inst->writeMasks[0];
  if (d.flags0 & DESC0_PAIRED_DESTINATION_BIT) {
    if (inst->destinationCount > 2) raiseVectorInternalError(state);
    // The second destination of a pair supplies channel w through its lowest mask bit. Masks 7 and
    // 1 combine to 15, a whole write, while 7 and 0 stay at 7, a partial one.
    if (inst->destinationCount == 2) mask |= (inst->writeMasks[1] & 1) << 3;
  }
  return mask != 15 ? 1 : 0;
}

// Maps a hardware slot to a source argument index, trying the special layouts first and the opcode
// descriptor last. The result may be a marker instead of an index, so callers must test for
// SOURCE_SLOT_NONE and the repeat flag before indexing the sources.
std::uint32_t getSourceSlotArgument(BackendState* state, const HwInstruction* inst, std::uint32_t slot) {
  if (slot > 2) raiseVectorInternalError(state);
  const std::uint32_t op = inst->opcode;
  auto pick = [slot](std::uint32_t s0, std::uint32_t s1, std::uint32_t s2) { return slot == 0 ? s0 : slot == 1 ? s1 : s2; };
  // On cores with this feature the two-operand forms fill all three slots by using argument 0
  // twice: opcode 22 in slots 0 and 1, the maximum in slots 0 and 2.
  if ((op == HwOpcode::OPCODE_22_UNNAMED || op == HwOpcode::MAXIMUM) && hasCoreFeature(state->core, 4))
    return op == HwOpcode::OPCODE_22_UNNAMED ? pick(0, 0, 1) : pick(0, 1, 0);
  if (op == HwOpcode::TEST || op == HwOpcode::TEST_TO_REGISTER) {
    // A test is laid out like the operation it wraps. The floating-point group swaps its two
    // arguments into slots 0 and 1, the integer group uses slots 0 and 2, and any other wrapped
    // opcode falls through to the descriptor.
    const std::uint32_t wrapped = getWrappedOpcode(inst);
    switch (wrapped) {
      case HwOpcode::FLOAT_ADD: case HwOpcode::FLOAT_SUBTRACT: case HwOpcode::OPCODE_242_UNNAMED:
      case HwOpcode::OPCODE_243_UNNAMED: case HwOpcode::OPCODE_244_UNNAMED: case HwOpcode::OPCODE_245_UNNAMED:
        return pick(1, 0, SOURCE_SLOT_NONE);
      case HwOpcode::INTEGER_ADD_32: case HwOpcode::UNSIGNED_ADD_32: case HwOpcode::INTEGER_SUBTRACT_32:
      case HwOpcode::UNSIGNED_SUBTRACT_32: return pick(0, SOURCE_SLOT_NONE, 1);
      default: break;
    }
  }
  if (op == HwOpcode::PAIR_TEST || op == HwOpcode::PAIR_TEST_TO_REGISTER) {
    const std::uint32_t wrapped = paramWords(inst)[0];
    if (wrapped != HwOpcode::PAIR_FLOAT_ADD && wrapped != HwOpcode::PAIR_FLOAT_SUBTRACT)
      raiseVectorInternalError(state);
    // The same swap as for the floating-point tests, except that slot 0 takes argument 2 instead
    // of argument 1.
    return pick(2, 0, SOURCE_SLOT_NONE);
  }
  // The low bits 2 name source slot 1 here, not argument 2.
  if (slot == 2 && repeatsSourceSlot1(op)) return SOURCE_SLOT_REPEAT_FLAG | 2;
  const std::uint32_t answer = getOpcodeDescriptor(state, op).sourceSlots[slot];
  if (answer == SOURCE_SLOT_INVALID) raiseVectorInternalError(state);
  return answer;
}

std::uint32_t getAllocatorSlotArgument(BackendState* state, const HwInstruction* inst, std::uint32_t slot) {
  // A partial write needs slot 0 to carry the old destination value, so the source layout must
  // leave that slot empty.
  if (slot == 0 && writesPartialDestination(state, inst)) {
    if (getSourceSlotArgument(state, inst, 0) != SOURCE_SLOT_NONE) raiseVectorInternalError(state);
    return SOURCE_SLOT_DESTINATION;
  }
  return getSourceSlotArgument(state, inst, slot);
}

// Derives the limit from the field width, or from a fixed range for indexed operands. With an
// 8-bit field a temporary reaches 251 and other types 255; when the range is halved these become
// 123 and 127.
std::uint32_t getMaxEncodableRegisterNumber(BackendState* state, const HwInstruction* inst, bool isDestination,
                                            std::uint32_t sourceIndex, const HwArgument* argument, bool formatAware,
                                            bool isGroup0Form) {
  // Types that allow the half format lose one bit of range when formatAware is set. The
  // destination of the group 0 form is the exception and keeps its full width.
  const bool halved = formatAware && registerTypeAllowsHalfFormat(argument->registerType) &&
                      !(isGroup0Form && isDestination);
  std::uint32_t limit;
  if (argument->isIndexed()) {
    limit = halved ? 7 : 15;
  } else {
    const HwOpcodeDescriptor& d = getOpcodeDescriptor(state, inst->opcode);
    std::int32_t width = isDestination ? d.destinationNumberBits : d.sourceNumberBits;
    if (halved) --width;
    // Widths outside 1 to 31 raise an error, since the shift below would be undefined or the range
    // meaningless.
    if (width <= 0 || width > 31) raiseVectorInternalError(state);
    const std::uint32_t range = 1u << width;
    limit = argument->registerType == REG_TEMPORARY ? range - 5 : range - 1;
  }
  // The cap applies to sources alone and can only lower the limit: a limit of 251 drops to 62 for
  // a capped field, while NO_SOURCE_FIELD_CAP leaves it as it is.
  if (!isDestination) limit = std::min(limit, getSourceFieldCap(state, inst, sourceIndex));
  return limit;
}

std::uint32_t getSourceFieldCap(BackendState* state, const HwInstruction* inst, std::uint32_t sourceIndex) {
  if (sourceIndex != 1 || !hasCappedSecondSource(inst->opcode)) return NO_SOURCE_FIELD_CAP;
  if (inst->opcode == HwOpcode::VECTOR_TWO_DESTINATION_GROUPS && getLayoutRowWord1(state, inst) == 0) return 124;
  return 62;
}

// Reports which mode the operands demand. Both results can come back as 1 when different operands
// disagree; insertOperandModeSwitches treats that as an internal error. An instruction outside the
// two groups reports no need.
void getInstructionModeNeeds(BackendState* state, const HwInstruction* inst, std::uint32_t* needsFullRange,
                             std::uint32_t* needsFormatMode) {
  *needsFullRange = 0;
  *needsFormatMode = 0;
  const std::uint32_t group = operandGroup(inst);
  if (group == NO_GROUP) return;
  const std::uint32_t wanted = formatModeFormat(group);

  // Only group 1 has its destination examined, and only the first one.
  if (group == 1 && inst->destinationCount > 0 && registerTypeAllowsHalfFormat(inst->destinations[0].registerType)) {
    const HwArgument* dest = &inst->destinations[0];
    // The format is tested before the number, so an operand in the format-mode format never asks
    // for full range itself, however high its register.
    if (dest->dataFormat == FORMAT_PACKED) *needsFormatMode = 1;
    else if (dest->registerNumber > limitFor(state, inst, true, 0, dest, group)) *needsFullRange = 1;
  }

  std::uint32_t first = 0;
  if (writesPartialDestination(state, inst)) {
    if (getSourceSlotArgument(state, inst, 0) != SOURCE_SLOT_NONE) raiseVectorInternalError(state);
    // Slot 0 stands for the preserved destination in a partial write, so there is no source
    // argument to examine in it.
    first = 1;
  }
  for (std::uint32_t slot = first; slot < 3; ++slot) {
    const std::uint32_t answer = getSourceSlotArgument(state, inst, slot);
    // Empty slots hold no operand, and a repeated slot shows an operand that was already examined
    // in its own slot.
    if (answer == SOURCE_SLOT_NONE || (answer & SOURCE_SLOT_REPEAT_FLAG)) continue;
    if (answer >= inst->sourceCount) raiseVectorInternalError(state);
    const HwArgument* source = &inst->sources[answer];
    if (!registerTypeAllowsHalfFormat(source->registerType)) continue;
    if (source->dataFormat == wanted) *needsFormatMode = 1;
    else if (source->registerNumber > limitFor(state, inst, false, answer, source, group)) *needsFullRange = 1;
  }
}

// Entries are only ever set, so the needs add up over the whole walk. Secondary-function blocks
// are left out and do not influence the chosen pair.
void collectOperandModeNeeds(BackendState* state, HwBlock* block, OperandModeNeeds* needs) {
  if (isSecondaryBlock(state, block)) return;
  bool any = false;
  for (HwInstruction* inst = block->firstInstruction; inst; inst = inst->blockNext) {
    const std::uint32_t group = operandGroup(inst);
    if (group == NO_GROUP) continue;
    std::uint32_t fullRange = 0;
    std::uint32_t formatMode = 0;
    getInstructionModeNeeds(state, inst, &fullRange, &formatMode);
    // Each group owns two neighbouring entries: group 0 uses 0 and 1, group 1 uses 2 and 3.
    if (fullRange) needs->need[2 * group] = 1;
    if (formatMode) needs->need[2 * group + 1] = 1;
    any = any || fullRange || formatMode;
  }
  // The position of the block matters only if it has a need of its own and the feedback flag is
  // set.
  if (!any || !feedbackSet(state) || block->function == nullptr) return;
  const HwBlockGraph* graph = block->function;
  // Scans the graph's block order up to this block. Finding outputWriteBlock2 earlier sets
  // need[4], which keeps both groups at their defaults. The block itself is tested first, so
  // outputWriteBlock2 does not count as coming after itself.
  for (std::uint32_t i = 0; i < graph->blockCount; ++i) {
    const HwBlock* seen = graph->blocks[i];
    if (seen == block) break;
    if (seen == state->outputWriteBlock2) {
      needs->need[4] = 1;
      break;
    }
  }
}

// Blocks can be handled one by one because each is taken to start with the shared pair and, with
// few exceptions, hands it back at its end. The local copy m follows the modes in force at each
// instruction.
void insertOperandModeSwitches(BackendState* state, HwBlock* block, const OperandModePair* pair) {
  OperandModePair m = *pair;
  const HwFunction* secondary = state->secondaryUpdateFunction;
  const HwBlock* feedbackSuccessor = state->outputWriteBlock2;
  const bool restartsAfterFeedback = feedbackSet(state) && feedbackSuccessor != nullptr &&
                                     feedbackSuccessor->successorCount > 0 &&
                                     feedbackSuccessor->successors[0].block == block;
  // The secondary function's entry block and the first successor of outputWriteBlock2 start from
  // the default modes, whatever pair was chosen for the program.
  if ((secondary != nullptr && secondary->entryBlock == block) || restartsAfterFeedback) m = DEFAULT_OPERAND_MODES;

  for (HwInstruction* inst = block->firstInstruction; inst; inst = inst->blockNext) {
    const std::uint32_t group = operandGroup(inst);
    if (group == NO_GROUP) continue;
    std::uint32_t fullRange = 0;
    std::uint32_t formatMode = 0;
    getInstructionModeNeeds(state, inst, &fullRange, &formatMode);
    if (fullRange && formatMode) raiseVectorInternalError(state);
    if (fullRange || formatMode) {
      const std::uint32_t needed = fullRange ? 1 : 0;
      // A switch is placed only when the current mode does not fit. It writes both modes, so the
      // other group's current mode is passed along unchanged. With {1, 0} in force, a group 1
      // instruction needing full range gets a switch to {1, 1} in front of it.
      if (m.mode[group] != needed) {
        m.mode[group] = needed;
        insertOperandModeInstruction(state, block, inst, &m);
      }
    }
    // The flag follows the mode in force, so an instruction that has no need of its own is marked
    // too.
    if (m.mode[group] == 0) inst->flags |= INST_FORMAT_MODE;
  }

  // The exit blocks of both functions and the output write block may end in whatever modes they
  // reached. Any other block that differs from the shared pair restores it at its end, or its
  // successors would run in the wrong modes.
  const HwFunction* main = state->mainFunction;
  const bool keepsModes = (secondary != nullptr && secondary->exitBlock == block) ||
                          (main != nullptr && main->exitBlock == block) ||
                          (feedbackSet(state) && state->outputWriteBlock == block);
  if (!keepsModes && !samePair(m, *pair)) insertOperandModeInstruction(state, block, nullptr, pair);
}

// Builds the mode instruction and links it into the block. A main function with an entry block
// must exist even when the target block lies elsewhere.
HwInstruction* insertOperandModeInstruction(BackendState* state, HwBlock* block, HwInstruction* before,
                                            const OperandModePair* pair) {
  if (state->mainFunction == nullptr || state->mainFunction->entryBlock == nullptr) raiseVectorInternalError(state);
  // Only 0 and 1 are valid modes; a larger value would wrap around in the subtraction below.
  if (pair->mode[0] > 1 || pair->mode[1] > 1) raiseVectorInternalError(state);
  HwInstruction* inst = createInstruction(state);
  setOpcodeWithDestinations(state, inst, HwOpcode::OPERAND_MODES, 1);
  setSourceCount(state, inst, 2);
  initArgument(&inst->destinations[0]);
  inst->destinations[0].registerType = REG_NONE;
  inst->destinations[0].registerNumber = 0;
  for (std::uint32_t k = 0; k < 2; ++k) {
    initArgument(&inst->sources[k]);
    inst->sources[k].registerType = REG_IMMEDIATE;
    // The encoded operand is the inverse of the mode, so the default pair {1, 0} is written as
    // immediates 0 and 1.
    inst->sources[k].registerNumber = 1 - pair->mode[k];
  }
  insertInstructionBefore(state, block, inst, before);
  return inst;
}

}  // namespace vorna
