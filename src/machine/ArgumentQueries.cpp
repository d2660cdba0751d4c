// Operand questions over register types and the indexable-array table.
#include "machine/ArgumentQueries.h"

#include "machine/BackendError.h"
#include "machine/BackendState.h"
#include "machine/AllocatorServices.h"
#include "machine/HwFunction.h"
#include "machine/HwInstruction.h"
#include "machine/ImplicitRegisterGroup.h"
#include "machine/IndexableArray.h"
#include "machine/RegisterChain.h"

namespace vorna {

namespace {

// Answers yes-or-no questions about instruction operands from three facts: the register type, the
// backing kind of an array the operand names, and the register's chain of definitions and uses.
// Array questions share one lookup, which raises the internal error for a number without a table
// entry, so its callers read the result unchecked. Chain questions either inspect the single
// definition or walk the entries until one settles the answer. An operand with no chain gets the
// cautious answer: not constant, and used elsewhere.
const IndexableArray* arrayOf(BackendState* state, std::uint32_t number) {
  if (number >= state->indexableArrayCount || state->indexableArrays == nullptr ||
      state->indexableArrays[number] == nullptr)
    raiseBackendErrorInCore(state);
  return state->indexableArrays[number];
}

bool isArrayType(std::uint32_t type) { return type == REG_ARRAY_ELEMENT || type == REG_ARRAY_IMMEDIATE; }

bool isSpecialRegister(BackendState* state, std::uint32_t type, std::uint32_t number) {
  if (type == REG_BLOCK_LOCAL) return true;
  // Other types must leave before the lookup: their number is no index into the array table and
  // could raise the error there.
  if (!isArrayType(type)) return false;
  const std::uint32_t kind = arrayOf(state, number)->backingKind;
  return kind == 0 || kind == 4;
}

}  // namespace

bool isChainDefinedInSecondaryProgram(BackendState* state, const RegisterChain* chain) {
  (void)state;
  const ChainEntry* definition = chain ? chain->definition : nullptr;
  if (definition == nullptr) return false;
  // The entry's kind decides what its owner points to, so it must be tested before either cast: an
  // instruction for a destination, a register group for an implicit definition.
  if (definition->kind == ENTRY_DESTINATION) {
    const auto* inst = static_cast<const HwInstruction*>(definition->owner);
    return inst->block != nullptr && state->secondaryUpdateFunction != nullptr &&
           owningFunction(inst->block) == state->secondaryUpdateFunction;
  }
  return definition->kind == ENTRY_IMPLICIT_DEFINITION &&
         static_cast<const ImplicitRegisterGroup*>(definition->owner)->program == 0;
}

bool isProgramConstantOperand(BackendState* state, const HwArgument* argument) {
  // The index can pick a different register at run time, so even an element of a constant-backed
  // array is not claimed as fixed.
  if (argument->isIndexed()) return false;
  switch (argument->registerType) {
    case REG_IMMEDIATE:
    case REG_IMMEDIATE_VECTOR:
    case REG_HARDWARE_CONSTANT: return true;
    case REG_ARRAY_ELEMENT:
    case REG_ARRAY_IMMEDIATE: {
      const std::uint32_t kind = arrayOf(state, argument->registerNumber)->backingKind;
      return kind == 5 || kind == 6;
    }
    case REG_TEMPORARY: {
      // Without chains (not kept in this phase) nothing names the definition: not claimed.
      const RegisterInfo* info = argument->registerInfo;
      return info != nullptr && isChainDefinedInSecondaryProgram(state, info->chain);
    }
    default: return false;
  }
}

bool isType7OrSpecialArrayArgument(BackendState* state, const HwArgument* argument) {
  return isSpecialRegister(state, argument->registerType, argument->registerNumber) ||
         (argument->isIndexed() && isSpecialRegister(state, argument->indexType, argument->indexNumber));
}

bool isArgumentUsedOutsideBlock(BackendState* state, const HwArgument* argument, const HwBlock* block) {
  if (argument->registerType == REG_ARRAY_ELEMENT) return true;
  if (argument->registerType == REG_BLOCK_LOCAL) return false;
  const RegisterChain* chain =
      findRegisterChainOrNone(state, argument->registerType, chainRegisterNumber(state, argument));
  // Without a chain nothing says where else the register is read or written.
  if (chain == nullptr) return true;
  // One foreign entry settles it. With a write and a read in block B and a branch condition owned
  // by block C, the answer for B is true; without that condition it is false.
  for (const ChainEntry* entry = chain->firstEntry; entry; entry = entry->next) {
    if (const HwInstruction* inst = getChainEntryInstruction(entry)) {
      // A grouped instruction is located by its leader's block, not by its own block field.
      const HwInstruction* leader = inst->groupLeader ? inst->groupLeader : inst;
      if (leader->block != block) return true;
    } else if (entry->kind != ENTRY_SWITCH_SELECTOR && entry->kind != ENTRY_BRANCH_CONDITION) {
      // An entry with neither an instruction nor a block as owner cannot be placed inside this
      // block, so it counts as outside use.
      return true;
    } else if (entry->owner != block) {
      return true;
    }
  }
  return false;
}

bool touchesSpecialRegisters(BackendState* state, const HwInstruction* inst) {
  for (std::uint32_t i = 0; i < inst->destinationCount; ++i) {
    const HwArgument& destination = inst->destinations[i];
    if (destination.registerType != REG_TEMPORARY && destination.registerType != REG_PREDICATE) return true;
    if (destination.isIndexed() && isSpecialRegister(state, destination.indexType, destination.indexNumber))
      return false;
    // Preserved sources run parallel to the destinations, and a destination may have none.
    if (const HwArgument* preserved = inst->preservedSources[i])
      if (isType7OrSpecialArrayArgument(state, preserved)) return true;
  }
  for (std::uint32_t s = 0; s < inst->sourceCount; ++s)
    if (isType7OrSpecialArrayArgument(state, &inst->sources[s])) return true;
  return false;
}

bool isDirectRegisterOperand(BackendState* state, const HwInstruction* inst, const HwArgument* argument) {
  if (argument->isIndexed()) return false;
  std::uint32_t type = argument->registerType;
  // Without installed services the operand's own type decides; with them, a grouped operand is
  // judged by the register type it stands for.
  if (const AllocatorServices* services = getAllocatorServices(state, false))
    type = services->effectiveRegisterType(state, inst, type, argument->registerNumber);
  return type == REG_TEMPORARY || type == REG_HARDWARE_2 || type == REG_BLOCK_LOCAL || type == REG_ARRAY_ELEMENT ||
         type == REG_PLAIN_BANK;
}

bool isSpecialMoveSource(const HwInstruction* inst) {
  // The count is tested before destination 0 is read, so an instruction without destinations gives
  // false.
  return (inst->opcode == HwOpcode::OPCODE_75_UNNAMED || inst->opcode == HwOpcode::HALF_SELECT ||
          inst->opcode == HwOpcode::OPCODE_91_UNNAMED) &&
         inst->destinationCount != 0 && inst->destinations[0].registerType != REG_BLOCK_LOCAL;
}

}  // namespace vorna
