// Operand editing of machine instructions.
#include "machine/OperandEditing.h"

#include "machine/BackendError.h"
#include "machine/BackendMemory.h"
#include "machine/HwFunction.h"
#include "machine/HwInstruction.h"
#include "machine/AllocatorServices.h"
#include "machine/ChainEntryMoves.h"
#include "machine/ChannelUsage.h"
#include "machine/CoreDescription.h"
#include "machine/HwOpcodeDescriptor.h"
#include "machine/HwPredicates.h"
#include "machine/ImplicitRegisterGroup.h"
#include "machine/IndexableArray.h"
#include "machine/InstructionPlacement.h"
#include "machine/OperandRegisterGroups.h"
#include "machine/RegisterChain.h"

namespace vorna {

namespace {

// Replaces, moves and copies the operands of machine instructions while keeping the register
// chains in step with them. A setter here checks the slot, takes the old register and index
// entries out of their chains, writes the new argument, then records the new register as a use or
// a definition. An index register has an entry of its own and counts as a use even on a
// destination. Copies of sources go through setSourceArgument, which picks the setter by register
// type, while the transfer functions hand the existing chain entries over to the new slot. The
// order matters, because the same entry serves the old and the new register.
ChainEntryPair* slotEntries(BackendState* state, HwInstruction* inst, std::uint32_t kind, std::uint32_t i) {
  switch (kind) {
    case ENTRY_SOURCE_INDEX:
      if (i >= inst->sourceCount) raiseBackendErrorInCore(state);
      return &inst->sourceEntries[i];
    case ENTRY_DESTINATION_INDEX:
      if (i >= inst->destinationCount) raiseBackendErrorInCore(state);
      return &inst->destinationEntries[i];
    case ENTRY_PRESERVED_SOURCE_INDEX:
      if (i >= inst->destinationCount || inst->preservedSources[i] == nullptr) raiseBackendErrorInCore(state);
      return inst->preservedSourceEntries[i];
    default: raiseBackendErrorInCore(state);
  }
}

// Does no range check of its own: setArgumentIndex calls slotEntries first, which raises on a bad
// slot or an absent preserved source. Kinds other than the two listed are taken as preserved
// sources.
HwArgument* slotArgument(HwInstruction* inst, std::uint32_t kind, std::uint32_t i) {
  switch (kind) {
    case ENTRY_SOURCE_INDEX: return &inst->sources[i];
    case ENTRY_DESTINATION_INDEX: return &inst->destinations[i];
    default: return inst->preservedSources[i];
  }
}

// Touches only the chain entries, not the operand. Setters call it before adding the new use or
// definition, since they link the same register entry again.
void leaveChains(BackendState* state, ChainEntryPair* pair) {
  removeChainEntry(state, &pair->registerEntry);
  removeChainEntry(state, pair->indexEntry);
}

void checkSource(BackendState* state, const HwInstruction* inst, std::uint32_t i) {
  if (i >= inst->sourceCount) raiseBackendErrorInCore(state);
}

void checkDestination(BackendState* state, const HwInstruction* inst, std::uint32_t i) {
  if (i >= inst->destinationCount) raiseBackendErrorInCore(state);
}

}  // namespace

// Decides whether an operand's register stays out of the chains. The tests run in order and the
// first match settles it: a detached instruction, a block-local register, and a predicate under
// flags2 bit 0x200 keep their bookkeeping whatever the later tests would say. For example, with
// flags2 at 0x240 a predicate without a binding returns false at the third test, while with 0x40
// in the main program it reaches the binding test and returns true.
bool skipsChainBookkeeping(const BackendState* state, const HwInstruction* inst, const HwArgument* argument) {
  if (inst->block == nullptr) return false;
  if (argument->registerType == REG_BLOCK_LOCAL) return false;
  if (argument->registerType == REG_PREDICATE && (state->flags2 & 0x200)) return false;
  // Inside the secondary update function bit 27 of flags alone decides; the binding and flags2 bit
  // 6 are not looked at.
  if (state->secondaryUpdateFunction != nullptr && inst->block->function == state->secondaryUpdateFunction)
    return (state->flags & (1u << 27)) != 0;
  // A register with a binding keeps its chain even after flags2 bit 6 is set; only one without a
  // record or a binding drops out.
  const RegisterInfo* info = argument->registerInfo;
  if (info == nullptr || info->binding == nullptr) return (state->flags2 & (1u << 6)) != 0;
  return false;
}

namespace {

// Colouring leaves the hardware register's number on the operands of the main program that
// it resolves, under the temporary type and without their record. A copy of one names the
// same hardware register and, like it, joins no chain: looked up again, the number would
// find whichever temporary shares it, and with a binding that temporary keeps its chain.
bool isResolvedTemporary(const BackendState* state, const HwInstruction* inst, const HwArgument& argument) {
  // The same flags2 bit that skipsChainBookkeeping tests for registers without a binding.
  constexpr std::uint32_t MAIN_COLOURED = 1u << 6;
  // A temporary that still has its record is not resolved and takes the ordinary path. A detached
  // instruction also does, because without a block there is no telling which function it belongs
  // to.
  if (argument.registerType != REG_TEMPORARY || argument.registerInfo != nullptr ||
      (state->flags2 & MAIN_COLOURED) == 0 || inst->block == nullptr)
    return false;
  // Without a secondary update function, each block counts as part of the main program.
  return state->secondaryUpdateFunction == nullptr || inst->block->function != state->secondaryUpdateFunction;
}

}  // namespace

void makeRegisterArgument(BackendState* state, std::uint32_t registerType, std::uint32_t number,
                          std::uint32_t dataFormat, HwArgument* out) {
  initArgument(out);
  out->registerType = registerType;
  out->registerNumber = number;
  out->dataFormat = dataFormat;
  // skipsChainBookkeeping reads the binding through this record, so it has to be filled in before
  // a setter decides about the chain.
  out->registerInfo = getRegisterInfo(state, registerType, number);
}

// Makes the slot a plain register operand. An index on the old operand is lost along with its
// chain entry, so a caller that wants one must set it afterwards, as setSourceArgument does.
void setSourceRegister(BackendState* state, HwInstruction* inst, std::uint32_t i, std::uint32_t registerType,
                       std::uint32_t number, std::uint32_t dataFormat) {
  checkSource(state, inst, i);
  leaveChains(state, &inst->sourceEntries[i]);
  HwArgument& source = inst->sources[i];
  makeRegisterArgument(state, registerType, number, dataFormat, &source);
  if (!skipsChainBookkeeping(state, inst, &source))
    addChainUse(state, &inst->sourceEntries[i].registerEntry, registerType, number);
}

// The register number names the array and the offset picks the element. The chain use is recorded
// with type and array number only, so offsets 0 and 5 of array 3 are the same register to the
// chains. The use is added without asking skipsChainBookkeeping.
void setSourceArrayElement(BackendState* state, HwInstruction* inst, std::uint32_t i, std::uint32_t array,
                           std::uint32_t offset, std::uint32_t dataFormat) {
  checkSource(state, inst, i);
  leaveChains(state, &inst->sourceEntries[i]);
  HwArgument& source = inst->sources[i];
  initArgument(&source);
  source.registerType = REG_ARRAY_ELEMENT;
  source.registerNumber = array;
  source.elementOffset = offset;
  source.dataFormat = dataFormat;
  addChainUse(state, &inst->sourceEntries[i].registerEntry, REG_ARRAY_ELEMENT, array);
}

void setSourceArrayImmediate(BackendState* state, HwInstruction* inst, std::uint32_t i, std::uint32_t array,
                             std::uint32_t offset) {
  checkSource(state, inst, i);
  leaveChains(state, &inst->sourceEntries[i]);
  HwArgument& source = inst->sources[i];
  initArgument(&source);
  source.registerType = REG_ARRAY_IMMEDIATE;
  source.registerNumber = array;
  source.elementOffset = offset;
  addChainUse(state, &inst->sourceEntries[i].registerEntry, REG_ARRAY_IMMEDIATE, array);
}

// Rebuilds the operand from the argument's type, number, offset, format and index instead of
// copying the whole structure, so the register records are looked up afresh. The exception is a
// resolved temporary, whose number is written straight into the slot with no lookup and no chain
// use.
void setSourceArgument(BackendState* state, HwInstruction* inst, std::uint32_t i, const HwArgument* argument) {
  HwArgument copy = *argument;  // the argument may be a slot of the same instruction
  if (isResolvedTemporary(state, inst, copy)) {
    checkSource(state, inst, i);
    leaveChains(state, &inst->sourceEntries[i]);
    HwArgument& source = inst->sources[i];
    initArgument(&source);
    source.registerType = copy.registerType;
    source.registerNumber = copy.registerNumber;
    source.dataFormat = copy.dataFormat;
  } else if (copy.registerType == REG_ARRAY_ELEMENT)
    setSourceArrayElement(state, inst, i, copy.registerNumber, copy.elementOffset, copy.dataFormat);
  else if (copy.registerType == REG_ARRAY_IMMEDIATE)
    // Rebuilt as a plain register it would lose its element offset, and with it its value.
    setSourceArrayImmediate(state, inst, i, copy.registerNumber, copy.elementOffset);
  else
    setSourceRegister(state, inst, i, copy.registerType, copy.registerNumber, copy.dataFormat);
  // Has to come last: each branch above resets the operand and unlinks the old index, so an index
  // set earlier would be wiped.
  setArgumentIndex(state, inst, ENTRY_SOURCE_INDEX, i, copy.indexType, copy.indexNumber, copy.indexWord0,
                   copy.indexWord1);
}

// Changes only the index part of an operand; its register and that register's chain entry stay as
// they are. NO_INDEX_REGISTER removes the index, since the old use is dropped and no new one is
// added.
void setArgumentIndex(BackendState* state, HwInstruction* inst, std::uint32_t kind, std::uint32_t i,
                      std::uint32_t indexType, std::uint32_t indexNumber, std::uint32_t indexWord0,
                      std::uint32_t indexWord1) {
  ChainEntryPair* pair = slotEntries(state, inst, kind, i);
  removeChainEntry(state, pair->indexEntry);
  HwArgument* argument = slotArgument(inst, kind, i);
  argument->indexType = indexType;
  argument->indexNumber = indexNumber;
  argument->indexWord0 = indexWord0;
  // All ones means that the slot keeps its present second word; setArgumentBySlot relies on this
  // because it has no such word to pass.
  if (indexWord1 != 0xFFFFFFFFu) argument->indexWord1 = indexWord1;
  argument->indexRegisterInfo = getRegisterInfo(state, indexType, indexNumber);
  // The pair itself is passed because it may have no index entry yet, as with one just built by
  // setPreservedSource.
  if (indexType != NO_INDEX_REGISTER) addChainUse(state, getIndexEntry(state, pair), indexType, indexNumber);
}

// The slot stays in place and the source count does not change; the operand just stops naming a
// register and belongs to no chain.
void resetSourceArgument(BackendState* state, HwInstruction* inst, std::uint32_t i) {
  checkSource(state, inst, i);
  leaveChains(state, &inst->sourceEntries[i]);
  initArgument(&inst->sources[i]);
  inst->sources[i].registerType = REG_IMMEDIATE_VECTOR;
}

// Copies the whole argument, register record included, where setSourceArgument rebuilds it. The
// caller must therefore supply a record that matches the type and number, because
// skipsChainBookkeeping reads it from the copy.
void setDestination(BackendState* state, HwInstruction* inst, std::uint32_t i, const HwArgument* argument) {
  checkDestination(state, inst, i);
  HwArgument copy = *argument;
  ChainEntryPair& pair = inst->destinationEntries[i];
  leaveChains(state, &pair);
  inst->destinations[i] = copy;
  if (!skipsChainBookkeeping(state, inst, &copy))
    addChainDefinition(state, &pair.registerEntry, copy.registerType, copy.registerNumber);
  // The index register is read to find where to write, so it is a use although the operand is a
  // destination. It is recorded even when the destination register itself skips its chain.
  if (copy.indexType != NO_INDEX_REGISTER)
    addChainUse(state, getIndexEntry(state, &pair), copy.indexType, copy.indexNumber);
}

void setDestinationRegister(BackendState* state, HwInstruction* inst, std::uint32_t i,
                            std::uint32_t registerType, std::uint32_t number, std::uint32_t dataFormat) {
  HwArgument argument;
  makeRegisterArgument(state, registerType, number, dataFormat, &argument);
  setDestination(state, inst, i, &argument);
}

// Keeps the destination count, so later destinations and the preserved sources keep their
// positions.
void clearDestination(BackendState* state, HwInstruction* inst, std::uint32_t i) {
  checkDestination(state, inst, i);
  leaveChains(state, &inst->destinationEntries[i]);
  initArgument(&inst->destinations[i]);
  inst->destinations[i].registerType = REG_NO_CHANNELS;
}

void freePreservedSource(BackendState* state, HwInstruction* inst, std::uint32_t i) {
  // The entries lie in the same allocation as the operand, so they must be released before that
  // memory is freed.
  if (inst->preservedSourceEntries[i]) releaseEntryPair(state, inst->preservedSourceEntries[i]);
  freeBackendBlock(state, inst->preservedSources[i]);
  inst->preservedSourceEntries[i] = nullptr;
}

// Preserved sources run parallel to the destinations, which is why the index is checked against
// the destination count. With a null argument the function stops after releasing the old operand.
void setPreservedSource(BackendState* state, HwInstruction* inst, std::uint32_t i, const HwArgument* argument) {
  checkDestination(state, inst, i);
  HwArgument copy;
  // Taken before anything is released, since the argument may point into the very block that is
  // freed below.
  if (argument) copy = *argument;
  if (inst->preservedSources[i] != nullptr) {
    leaveChains(state, inst->preservedSourceEntries[i]);
    freePreservedSource(state, inst, i);
  } else if (inst->preservedSourceEntries[i] != nullptr) {
    // Entries without an operand mean the two parallel arrays disagree, which is an internal
    // error.
    raiseBackendErrorInCore(state);
  }
  if (argument == nullptr) return;
  // The operand and its entry pair share one block, freed through the operand.
  auto* block = static_cast<unsigned char*>(allocateBackendMemory(state, sizeof(HwArgument) + sizeof(ChainEntryPair)));
  auto* record = reinterpret_cast<HwArgument*>(block);
  *record = copy;
  auto* pair = reinterpret_cast<ChainEntryPair*>(block + sizeof(HwArgument));
  // A new entry needs its instruction, kind and slot before it can join a chain.
  initChainEntry(&pair->registerEntry, inst, ENTRY_PRESERVED_SOURCE, i);
  pair->indexEntry = nullptr;
  inst->preservedSources[i] = record;
  inst->preservedSourceEntries[i] = pair;
  if (!skipsChainBookkeeping(state, inst, record)) {
    addChainUse(state, &pair->registerEntry, record->registerType, record->registerNumber);
    if (record->indexType != NO_INDEX_REGISTER)
      addChainUse(state, getIndexEntry(state, pair), record->indexType, record->indexNumber);
  }
}

// Moves an operand with its index and chain entries. The giving slot is left as an initialised
// argument and its instruction keeps its source count.
void transferSourceArgument(BackendState* state, HwInstruction* inst, std::uint32_t i, HwInstruction* other,
                            std::uint32_t j) {
  checkSource(state, inst, i);
  checkSource(state, other, j);
  // Moving a slot onto itself would first unlink its entries and then wipe the operand, so it has
  // to stop here.
  if (inst == other && i == j) return;
  leaveChains(state, &inst->sourceEntries[i]);
  // Kept as a local copy because moveArgumentEntries still needs the operand's registers after the
  // giving slot has been reset.
  const HwArgument moved = other->sources[j];
  inst->sources[i] = moved;
  initArgument(&other->sources[j]);
  // The entries keep their places: the register's chains never see the slot empty.
  moveArgumentEntries(state, &moved, &other->sourceEntries[j], &inst->sourceEntries[i]);
}

void swapSourceArguments(BackendState* state, HwInstruction* inst, std::uint32_t i, HwInstruction* other,
                         std::uint32_t j) {
  checkSource(state, inst, i);
  checkSource(state, other, j);
  // Both operands are read before either is written, as the first call overwrites one of them.
  // Unlike a transfer, this unlinks the entries and adds new uses.
  HwArgument first = inst->sources[i];
  HwArgument second = other->sources[j];
  setSourceArgument(state, inst, i, &second);
  setSourceArgument(state, other, j, &first);
}

// The condition belongs to the block, not to an instruction, and has a single chain entry with no
// index. A block that does not end in a branch raises an error.
void setBlockBranchPredicate(BackendState* state, HwBlock* block, std::uint32_t predicate) {
  if (block->terminatorKind != TERMINATOR_BRANCH) raiseBackendErrorInCore(state);
  removeChainEntry(state, &block->conditionEntry);
  makeRegisterArgument(state, REG_PREDICATE, predicate, FORMAT_WORD, &block->condition);
  addChainUse(state, &block->conditionEntry, REG_PREDICATE, predicate);
}

}  // namespace vorna

namespace vorna {

// Checks only the slot it reads; setSourceArgument checks the target. Both slots may be on the
// same instruction.
void copySourceArgument(BackendState* state, HwInstruction* inst, std::uint32_t i, const HwInstruction* other,
                        std::uint32_t j) {
  checkSource(state, other, j);
  setSourceArgument(state, inst, i, &other->sources[j]);
}

// Turns an instruction into another opcode in place. Both opcodes must share a parameter class,
// because the parameter words are left as they are. The source count follows the new descriptor,
// so going from three sources to two passes 2 to setSourceCount; destinations are not adjusted
// here.
void changeOpcodeKeepingParams(BackendState* state, HwInstruction* inst, std::uint32_t opcode) {
  const std::uint32_t old = inst->opcode;
  if (old == HwOpcode::UNSET || old == HW_OPCODE_NONE || opcode == HW_OPCODE_NONE) raiseBackendErrorInCore(state);
  const HwOpcodeDescriptor& from = getOpcodeDescriptor(state, old);
  const HwOpcodeDescriptor& to = getOpcodeDescriptor(state, opcode);
  if (from.paramClass != to.paramClass) raiseBackendErrorInCore(state);
  setSourceCount(state, inst, to.sourceCount);
  // The instruction has one opcode link, so it must leave the old opcode's list before it can be
  // appended to the new one.
  removeFromList(&state->opcodeLists[old], &inst->opcodeLink);
  inst->opcode = opcode;
  appendToList(&state->opcodeLists[opcode], &inst->opcodeLink);
}

}  // namespace vorna

namespace vorna {

void setSourceIndex(BackendState* state, HwInstruction* inst, std::uint32_t i, std::uint32_t indexType,
                    std::uint32_t indexNumber, std::uint32_t indexWord0, std::uint32_t indexWord1) {
  setArgumentIndex(state, inst, ENTRY_SOURCE_INDEX, i, indexType, indexNumber, indexWord0, indexWord1);
}

void setDestinationIndex(BackendState* state, HwInstruction* inst, std::uint32_t i, std::uint32_t indexType,
                         std::uint32_t indexNumber, std::uint32_t indexWord0, std::uint32_t indexWord1) {
  setArgumentIndex(state, inst, ENTRY_DESTINATION_INDEX, i, indexType, indexNumber, indexWord0, indexWord1);
}

// The preserved source must already exist, otherwise slotEntries raises an error.
void setPreservedSourceIndex(BackendState* state, HwInstruction* inst, std::uint32_t i, std::uint32_t indexType,
                             std::uint32_t indexNumber, std::uint32_t indexWord0, std::uint32_t indexWord1) {
  setArgumentIndex(state, inst, ENTRY_PRESERVED_SOURCE_INDEX, i, indexType, indexNumber, indexWord0, indexWord1);
}

void setDestinationOrSourceRegister(BackendState* state, HwInstruction* inst, bool isDestination, std::uint32_t i,
                                    std::uint32_t registerType, std::uint32_t number, std::uint32_t dataFormat) {
  if (isDestination)
    setDestinationRegister(state, inst, i, registerType, number, dataFormat);
  else
    setSourceRegister(state, inst, i, registerType, number, dataFormat);
}

// Writes an argument to whichever place a slot names. For the index kinds the argument describes
// the index register itself: temporary 7 with element offset 2 becomes index type temporary, index
// number 7 and first index word 2. Only ENTRY_PRESERVED_SOURCE accepts a null argument, as the
// other handled kinds read through it.
void setArgumentBySlot(BackendState* state, const OperandSlot& slot, const HwArgument* argument) {
  switch (slot.kind) {
    case ENTRY_PRESERVED_SOURCE: setPreservedSource(state, slot.inst, slot.index, argument); return;
    case ENTRY_PRESERVED_SOURCE_INDEX:
    case ENTRY_DESTINATION_INDEX:
    case ENTRY_SOURCE_INDEX:
      setArgumentIndex(state, slot.inst, slot.kind, slot.index, argument->registerType, argument->registerNumber,
                       argument->elementOffset, 0xFFFFFFFFu);
      return;
    case ENTRY_SOURCE: setSourceArgument(state, slot.inst, slot.index, argument); return;
    default: raiseBackendErrorInCore(state);
  }
}

void setPreservedSourceRegister(BackendState* state, HwInstruction* inst, std::uint32_t i,
                                std::uint32_t registerType, std::uint32_t number, std::uint32_t dataFormat) {
  HwArgument argument;
  makeRegisterArgument(state, registerType, number, dataFormat, &argument);
  setPreservedSource(state, inst, i, &argument);
}

// An absent preserved source is copied too: the target's own one is then dropped instead of being
// kept.
void copyPreservedSource(BackendState* state, HwInstruction* inst, std::uint32_t i, const HwInstruction* other,
                         std::uint32_t j) {
  checkDestination(state, other, j);
  const HwArgument* preserved = other->preservedSources[j];
  if (preserved == nullptr) {
    setPreservedSource(state, inst, i, nullptr);
    return;
  }
  HwArgument copy = *preserved;
  setPreservedSource(state, inst, i, &copy);
}

void movePreservedSource(BackendState* state, HwInstruction* inst, std::uint32_t i, HwInstruction* other,
                         std::uint32_t j) {
  // The copy must come first, since the next call releases the block it reads from.
  copyPreservedSource(state, inst, i, other, j);
  setPreservedSource(state, other, j, nullptr);
}

// Unlike movePreservedSource, this hands over the existing chain entries. The preserved operand
// must exist; it is reset in place and its block is not freed here.
void movePreservedSourceToSource(BackendState* state, HwInstruction* inst, std::uint32_t i, HwInstruction* other,
                                 std::uint32_t j) {
  checkSource(state, inst, i);
  checkDestination(state, other, j);
  HwArgument* preserved = other->preservedSources[j];
  checkBackend(state, preserved != nullptr);
  leaveChains(state, &inst->sourceEntries[i]);
  const HwArgument moved = *preserved;
  inst->sources[i] = moved;
  initArgument(preserved);
  moveArgumentEntries(state, &moved, other->preservedSourceEntries[j], &inst->sourceEntries[i]);
}

void transferDestinationArgument(BackendState* state, HwInstruction* inst, std::uint32_t i, HwInstruction* other,
                                 std::uint32_t j) {
  checkDestination(state, inst, i);
  checkDestination(state, other, j);
  if (inst == other && i == j) return;
  removeDestinationEntries(state, inst, i);
  inst->destinations[i] = other->destinations[j];
  transferDestinationEntries(state, inst, i, other, j);
  // transferDestinationEntries receives instructions and slots, not a copy of the argument, so the
  // giving operand is reset only after it has run.
  initArgument(&other->destinations[j]);
}

void transferArgument(BackendState* state, HwInstruction* inst, bool isDestination, std::uint32_t i,
                      HwInstruction* other, std::uint32_t j) {
  if (isDestination)
    transferDestinationArgument(state, inst, i, other, j);
  else
    transferSourceArgument(state, inst, i, other, j);
}

// The destination form mirrors setSourceArrayElement but records a definition. That definition
// covers the array number without the offset, so a write to one element counts as a definition of
// the array.
void setDestinationOrSourceArrayElement(BackendState* state, HwInstruction* inst, bool isDestination,
                                        std::uint32_t i, std::uint32_t array, std::uint32_t offset,
                                        std::uint32_t dataFormat) {
  if (!isDestination) {
    setSourceArrayElement(state, inst, i, array, offset, dataFormat);
    return;
  }
  checkDestination(state, inst, i);
  leaveChains(state, &inst->destinationEntries[i]);
  HwArgument& destination = inst->destinations[i];
  initArgument(&destination);
  destination.registerType = REG_ARRAY_ELEMENT;
  destination.registerNumber = array;
  destination.elementOffset = offset;
  destination.dataFormat = dataFormat;
  addChainDefinition(state, &inst->destinationEntries[i].registerEntry, REG_ARRAY_ELEMENT, array);
}

}  // namespace vorna
