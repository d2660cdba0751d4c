// Slot formats of vector instructions beside block-local operands, and the secondary-register
// copies that make 16-bit program constants readable next to them.
#include "regalloc/BlockLocalVectorOperands.h"

#include "machine/ArgumentQueries.h"
#include "machine/BackendError.h"
#include "machine/BackendSetUp.h"
#include "machine/BackendState.h"
#include "machine/ChainQueries.h"
#include "machine/ChannelUsage.h"
#include "machine/HwArgument.h"
#include "machine/HwFunction.h"
#include "machine/HwInstruction.h"
#include "machine/HwOpcode.h"
#include "machine/HwOpcodeDescriptor.h"
#include "machine/InstructionPlacement.h"
#include "machine/OperandEditing.h"
#include "machine/RedBlackTree.h"
#include "machine/RegisterChain.h"
#include "machine/RegisterSet.h"
#include "machine/Swizzle.h"
#include "machine/vector/VectorSources.h"
#include "regalloc/BlockLocalAllocation.h"
#include "regalloc/BlockLocalCandidates.h"
#include "regalloc/BlockLocalVectorVariant.h"
#include "regalloc/ConstantBindings.h"
#include "regalloc/SecondaryRegisters.h"

namespace vorna {

namespace {

constexpr std::uint32_t ARGUMENTS_PER_SOURCE = 5;
// Descriptor word 1: the opcode reads 16-bit and 32-bit sources side by side as long as
// none of them is 16-bit outside a block-local register.
constexpr std::uint32_t OPCODE1_MIXED_SOURCE_FORMATS = 1u << 7;
// The secondary register a copy starts at, and the channels one copy takes.
constexpr std::uint32_t COPY_SECONDARY_INDEX = 2;
constexpr std::uint32_t COPY_CHANNELS = 4;
constexpr std::uint32_t SWIZZLE_ZWZW = 0x69A;
// Word 34 + k of opcode 186: source k is read from a block-local register whatever it names.
constexpr std::uint32_t OPCODE186_SOURCE_BANKS = 34;
constexpr std::uint32_t BANK_BLOCK_LOCAL = 2;

bool isListedBlockLocal(BackendState* state, const BlockLocalAllocationContext* context, const HwArgument& argument) {
  return argument.registerType == REG_BLOCK_LOCAL || isBlockLocalArgument(state, context, &argument, nullptr);
}

// The slots that are not block-local, by format: bit f set when one has format f.
std::uint32_t formatsOutsideBlockLocal(const SlotFormatList& list, bool destinations) {
  std::uint32_t seen = 0;
  const std::uint32_t count = destinations ? list.destinationCount : list.sourceCount;
  const SlotFormat* slots = destinations ? list.destinations : list.sources;
  for (std::uint32_t i = 0; i < count; ++i)
    if (!slots[i].blockLocal && slots[i].format < 32) seen |= 1u << slots[i].format;
  return seen;
}

// Where the value of a source that the secondary update program copies is read: the
// source itself (a register, or an immediate vector whose channels are each a program
// constant), or the source of the load marker that feeds it.
struct ProgramConstantValue {
  const HwInstruction* reader = nullptr;
  std::uint32_t source = 0;
  bool throughLoad = false;

  const HwArgument& head() const {
    return reader->sources[throughLoad ? 0 : ARGUMENTS_PER_SOURCE * source];
  }
};

// Copies of 16-bit values are computed by the secondary update program: the value must be
// the same for the whole program, read directly or through a load from its register.
bool findProgramConstantValue(BackendState* state, const HwInstruction* inst, std::uint32_t k,
                              ProgramConstantValue* value) {
  const HwArgument& head = inst->sources[ARGUMENTS_PER_SOURCE * k];
  if (isProgramConstantVectorSource(state, inst, k)) {
    *value = ProgramConstantValue{inst, k, false};
    return true;
  }
  if (head.registerType != REG_TEMPORARY) return false;
  const RegisterChain* chain = findRegisterChainOrNone(state, REG_TEMPORARY, head.registerNumber);
  std::uint32_t d = 0;
  const HwInstruction* load = chain != nullptr ? getDefiningInstruction(chain, &d) : nullptr;
  if (load == nullptr || load->opcode != HwOpcode::LOAD_MARKER || d != 0 ||
      !isProgramConstantOperand(state, &load->sources[0]))
    return false;
  *value = ProgramConstantValue{load, 0, true};
  return true;
}

HwInstruction* createdMoveFor(const BlockLocalAllocationContext* context, const ProgramConstantValue& value) {
  const HwArgument& head = value.head();
  if (head.registerType != REG_TEMPORARY || context->secondMap == nullptr) return nullptr;
  const std::uint32_t position = lookupWordMap(context->secondMap, head.registerNumber);
  return position == 0 ? nullptr : context->createdMoves[position - 1];
}

HwInstruction* appendConversionMove(BackendState* state, BlockLocalAllocationContext* context, HwBlock* exit,
                                    const ProgramConstantValue& value, std::uint32_t temporary, std::uint32_t mask,
                                    std::uint32_t swizzle, std::uint32_t offset) {
  HwInstruction* move = createInstruction(state);
  setOpcode(state, move, HwOpcode::VECTOR_MOVE);
  std::uint32_t* words = paramWords(move);
  words[12] = FORMAT_HALF;
  if (value.throughLoad) {
    setSourceArgument(state, move, 0, &value.head());
    for (std::uint32_t a = 1; a < ARGUMENTS_PER_SOURCE; ++a) resetSourceArgument(state, move, a);
  } else {
    // An immediate vector carries its value in its channel records.
    copyVectorSourceArguments(state, move, 0, value.reader, value.source);
  }
  setDestinationRegister(state, move, 0, REG_TEMPORARY, temporary, FORMAT_WORD);
  move->writeMasks[0] = mask;
  move->liveMasks[0] = 0;
  words[0] = swizzle;
  words[17] = offset;
  appendInstruction(state, exit, move);
  context->createdMoves.push_back(move);
  return move;
}

// Two moves widen the 16-bit value into a new 32-bit temporary, x and y first and then z
// and w over them; the second is the copy the readers read.
HwInstruction* makeSecondaryCopy(BackendState* state, BlockLocalAllocationContext* context,
                                 const ProgramConstantValue& value) {
  HwFunction* secondary = state->secondaryUpdateFunction;
  if (secondary == nullptr || secondary->exitBlock == nullptr) raiseBackendErrorInCore(state);
  const std::uint32_t low = newTemporary(state);
  const std::uint32_t copy = newTemporary(state);
  appendConversionMove(state, context, secondary->exitBlock, value, low, 3, SWIZZLE_XYZW, 0);
  HwInstruction* second =
      appendConversionMove(state, context, secondary->exitBlock, value, copy, 12, SWIZZLE_ZWZW, 2);
  HwArgument kept{};
  kept.registerType = REG_TEMPORARY;
  kept.registerNumber = low;
  kept.dataFormat = FORMAT_WORD;
  setPreservedSource(state, second, 0, &kept);
  if (value.head().registerType == REG_TEMPORARY) {
    if (context->secondMap == nullptr) context->secondMap = createWordMap(state);
    insertIntoWordMap(state, context->secondMap, value.head().registerNumber,
                      static_cast<std::uint32_t>(context->createdMoves.size()));
  }
  createConstantBinding(state, FORMAT_WORD, 1, 0, getValueRegisterCount(state, 1, FORMAT_WORD), copy, 15,
                        BINDING_COMPUTED, 0);
  return second;
}

}  // namespace

void collectOperandFormats(BackendState* state, const BlockLocalAllocationContext* context, const HwInstruction* inst,
                           std::int32_t destination, std::uint32_t sourceMask, SlotFormatList* list) {
  *list = SlotFormatList{};
  if (inst->opcode != HwOpcode::VECTOR_TEST_BYTE_MASK) {
    for (std::uint32_t d = 0; d < inst->destinationCount; ++d) {
      const HwArgument& written = inst->destinations[d];
      if (written.registerType == REG_NO_CHANNELS || written.registerType == REG_PREDICATE) continue;
      if (list->destinationCount == SLOT_FORMAT_MAX) raiseBackendErrorInCore(state);
      SlotFormat& slot = list->destinations[list->destinationCount++];
      slot.format = written.dataFormat;
      slot.blockLocal = static_cast<std::int32_t>(d) != destination && isListedBlockLocal(state, context, written);
      if (slot.blockLocal) slot.format = FORMAT_WORD;
    }
  }
  const std::uint32_t count = getVectorSourceCount(state, inst);
  if (count > SLOT_FORMAT_MAX || (count != 0 && inst->params == nullptr)) raiseBackendErrorInCore(state);
  list->sourceCount = count;
  for (std::uint32_t k = 0; k < count; ++k) {
    SlotFormat& slot = list->sources[k];
    const bool masked = ((sourceMask >> k) & 1) != 0;
    slot.format = paramWords(inst)[12 + k];
    if (inst->opcode == HwOpcode::VECTOR_TWO_DESTINATION_GROUPS && paramWords(inst)[OPCODE186_SOURCE_BANKS + k] == BANK_BLOCK_LOCAL) {
      if (masked) raiseBackendErrorInCore(state);
      slot = SlotFormat{true, FORMAT_WORD};
      continue;
    }
    if (inst->opcode == HwOpcode::OPCODE_174_UNNAMED && k == 0) {
      slot = SlotFormat{false, FORMAT_UNSETTLED};
      continue;
    }
    if (!masked && isListedBlockLocal(state, context, inst->sources[ARGUMENTS_PER_SOURCE * k]))
      slot = SlotFormat{true, FORMAT_WORD};
  }
}

bool legalizeVectorSources(BackendState* state, BlockLocalAllocationContext* context, std::uint32_t* reservation,
                           SlotFormatList* list, HwInstruction* inst, std::uint32_t* formatOneMask, bool checkOnly) {
  const std::uint32_t halfBit = 1u << FORMAT_HALF;
  const std::uint32_t wordBit = 1u << FORMAT_WORD;
  const std::uint32_t sources = formatsOutsideBlockLocal(*list, false);
  const std::uint32_t all = sources | formatsOutsideBlockLocal(*list, true);
  if ((getOpcodeDescriptor(state, inst->opcode).flags1 & OPCODE1_MIXED_SOURCE_FORMATS) != 0) {
    if ((all & halfBit) == 0) return true;
  } else if ((all & (halfBit | wordBit)) != (halfBit | wordBit)) {
    return true;
  }
  if ((formatsOutsideBlockLocal(*list, true) & halfBit) != 0) return false;
  if ((state->optionBits & OPTION_SECONDARY_HOISTING) == 0) return false;
  // The copies are made at the end of the update program and the main program reads them
  // as secondary registers; a reader inside the update program would run before its copy
  // exists, so the update program's own instructions are not served.
  if (inst->block == nullptr || owningFunction(inst->block) == state->secondaryUpdateFunction ||
      state->secondaryUpdateFunction == nullptr)
    return false;
  for (std::uint32_t k = 0; k < list->sourceCount; ++k) {
    SlotFormat& slot = list->sources[k];
    if (slot.format != FORMAT_HALF || slot.blockLocal) continue;
    const std::uint32_t read = getSourceReadMask(state, inst, ARGUMENTS_PER_SOURCE * k) & 15;
    if (read == 0) {
      if (!checkOnly) {
        setSourceRegister(state, inst, ARGUMENTS_PER_SOURCE * k, REG_TEMPORARY, newTemporary(state), FORMAT_WORD);
        paramWords(inst)[12 + k] = FORMAT_WORD;
      }
    } else {
      // The copy is a 32-bit operand in an ordinary register: a slot that can read such an
      // operand past channel y only from a block-local register cannot take it.
      if (mustReadWordFromBlockLocalRegister(state, inst, k)) return false;
      ProgramConstantValue value;
      if (!findProgramConstantValue(state, inst, k, &value)) return false;
      HwInstruction* copy = createdMoveFor(context, value);
      if (copy == nullptr) {
        const std::uint32_t wanted = checkOnly ? *reservation + COPY_CHANNELS : COPY_CHANNELS;
        if (hasSecondaryRegisterRoom(state, COPY_SECONDARY_INDEX, wanted, 1) == 0) return false;
        if (checkOnly) *reservation += COPY_CHANNELS;
        else copy = makeSecondaryCopy(state, context, value);
      }
      if (!checkOnly) replaceSourceAndWidenLiveness(state, inst, k, copy);
    }
    slot.format = FORMAT_WORD;
    if (formatOneMask != nullptr) *formatOneMask &= ~(1u << k);
  }
  return true;
}

void replaceSourceAndWidenLiveness(BackendState* state, HwInstruction* inst, std::uint32_t k, HwInstruction* copyMove) {
  if (copyMove->destinationCount == 0 || inst->params == nullptr) raiseBackendErrorInCore(state);
  const std::uint32_t a = ARGUMENTS_PER_SOURCE * k;
  const HwArgument copy = copyMove->destinations[0];
  setSourceRegister(state, inst, a, REG_TEMPORARY, copy.registerNumber, FORMAT_WORD);
  for (std::uint32_t c = 1; c < ARGUMENTS_PER_SOURCE; ++c) resetSourceArgument(state, inst, a + c);
  paramWords(inst)[12 + k] = FORMAT_WORD;
  std::uint32_t needed = getSourceReadMask(state, inst, a) & 15;
  const std::uint32_t channels = needed;
  for (HwInstruction* move = copyMove; move != nullptr && needed != 0;) {
    move->liveMasks[0] |= needed & 15;
    needed &= getDestinationPassThroughChannels(state, move, 0);
    if (needed == 0) break;
    const HwArgument* kept = move->preservedSources != nullptr ? move->preservedSources[0] : nullptr;
    if (kept == nullptr || kept->registerType != REG_TEMPORARY) raiseBackendErrorInCore(state);
    const RegisterChain* chain = findRegisterChainOrNone(state, REG_TEMPORARY, kept->registerNumber);
    std::uint32_t d = 0;
    move = chain != nullptr ? getDefiningInstruction(chain, &d) : nullptr;
    if (move == nullptr || d != 0) raiseBackendErrorInCore(state);
  }
  // The copy is delivered by the update program: its binding keeps the channels read.
  markUpdateProgramLiveOut(state, REG_TEMPORARY, copy.registerNumber, channels);
  HwFunction* secondary = state->secondaryUpdateFunction;
  if (secondary != nullptr && secondary->exitBlock != nullptr && secondary->exitBlock->registers != nullptr)
    addRegisterChannels(state, secondary->exitBlock->registers, REG_TEMPORARY, copy.registerNumber, 0, channels);
}

void trimCreatedMoves(BackendState* state, BlockLocalAllocationContext* context) {
  for (HwInstruction* move : context->createdMoves) {
    if (move->opcode != HwOpcode::VECTOR_MOVE || move->block == nullptr ||
        owningFunction(move->block) != state->secondaryUpdateFunction)
      raiseBackendErrorInCore(state);
    const std::uint32_t live = move->writeMasks[0] & move->liveMasks[0];
    if (live == 0) {
      expandPreservedSourcesBeforeInstruction(state, move);
      removeInstruction(state, move->block, move);
      freeInstruction(state, move);
      continue;
    }
    move->writeMasks[0] = live;
    if (getDestinationPassThroughChannels(state, move, 0) == 0 && move->preservedSources != nullptr &&
        move->preservedSources[0] != nullptr)
      setPreservedSource(state, move, 0, nullptr);
  }
  context->createdMoves.reset();
}

}  // namespace vorna
