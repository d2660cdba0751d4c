// Small tests and rewrites the optimiser's passes share.
#include "machineopt/simplify/OptimiserHelpers.h"

#include "machine/BackendError.h"
#include "machine/BackendState.h"
#include "machine/ChainEntryMoves.h"
#include "machine/HardwareConstantBank.h"
#include "machine/HwInstruction.h"
#include "machine/InstructionPlacement.h"
#include "machine/InstructionWorklist.h"
#include "machine/RegisterChain.h"

namespace vorna {

namespace {

bool canServeAsIndex(BackendState* state, const HwArgument* value) {
  if (value->isIndexed()) return false;
  const std::uint32_t type = value->registerType;
  if (type != REG_ARRAY_ELEMENT && type != REG_TEMPORARY && type != REG_IMMEDIATE) return false;
  return !isArrayWithBackingNumber0Or4(state, value);
}

}  // namespace

void queueInstructionOnce(BackendState* state, InstructionWorklist* worklist, HwInstruction* inst) {
  if (inst->flags & INST_QUEUED) return;
  inst->flags |= INST_QUEUED;
  pushInstructionWorklist(state, worklist, inst);
}

std::uint32_t substituteValueThroughCallback(BackendState* state, const HwArgument* value, const HwArgument* reg,
                                             ValueUseCallback callback, void* context, std::uint32_t check,
                                             RegisterChain* chain) {
  ChainEntry* entry = chain->firstEntry;
  while (entry != nullptr) {
    if (entry == chain->definition) {
      entry = entry->next;
      continue;
    }
    if (entry->kind == ENTRY_IMPLICIT_USE || entry->kind == ENTRY_FUNCTION_OUTPUT ||
        entry->kind == ENTRY_SWITCH_SELECTOR) {
      checkBackend(state, check != 0);
      return 0;
    }
    checkBackend(state, entry->kind >= ENTRY_PRESERVED_SOURCE && entry->kind <= ENTRY_SOURCE_INDEX);
    auto* user = static_cast<HwInstruction*>(entry->owner);
    UseSet uses;
    initSourceSlotSet(state, &uses.sources, user->sourceCount);
    bool possible = true;
    while (entry != nullptr && entry->owner == user) {
      ChainEntry* next = entry->next;
      if (entry == chain->definition) {
        entry = next;
        continue;
      }
      switch (entry->kind) {
        case ENTRY_SOURCE: addSourceSlot(&uses.sources, entry->index); break;
        case ENTRY_PRESERVED_SOURCE: uses.preservedUse = 1; break;
        case ENTRY_PRESERVED_SOURCE_INDEX:
        case ENTRY_DESTINATION_INDEX:
        case ENTRY_SOURCE_INDEX:
          if (!canServeAsIndex(state, value)) {
            possible = false;
          } else {
            if (!check) rewriteArgumentRegister(state, chain, entry, value);
            uses.indexUse = 1;
          }
          break;
        default: raiseBackendErrorInCore(state);
      }
      entry = next;
    }
    if (possible) possible = callback(state, user->block, user, &uses, value, reg, context, check) != 0;
    releaseSourceSlotSet(state, &uses.sources);
    if (!possible) {
      checkBackend(state, check != 0);
      return 0;
    }
  }
  return 1;
}

std::uint32_t forwardValueThroughCallback(BackendState* state, HwBlock* block, HwInstruction* inst,
                                          const HwArgument* value, const HwArgument* reg, ValueUseCallback callback,
                                          void* context) {
  if (reg->registerType != REG_TEMPORARY) return 0;
  RegisterChain* chain = findRegisterChainOrNone(state, REG_TEMPORARY, chainRegisterNumber(state, reg));
  checkBackend(state, chain != nullptr && chain->definition != nullptr);
  const ChainEntry* definition = chain->definition;
  checkBackend(state, definition->kind == ENTRY_DESTINATION && definition->owner == inst && definition->index == 0);
  if (value->registerType == REG_HARDWARE_9 || isArrayWithBackingNumber0Or4(state, value)) return 0;
  if (!substituteValueThroughCallback(state, value, reg, callback, context, 1, chain)) return 0;
  substituteValueThroughCallback(state, value, reg, callback, context, 0, chain);
  removeInstruction(state, block, inst);
  freeInstruction(state, inst);
  return 1;
}

std::uint32_t isIndexRegisterOf(std::uint32_t type, std::uint32_t number, const HwArgument* argument) {
  return argument->indexType == type && argument->indexNumber == number ? 1 : 0;
}

std::uint32_t getImmediateValue(BackendState* state, const HwArgument* argument, std::uint32_t* value) {
  switch (argument->registerType) {
    case REG_HARDWARE_CONSTANT: *value = getHardwareConstantValue(state, argument->registerNumber); return 1;
    case REG_IMMEDIATE: *value = argument->registerNumber; return 1;
    default: *value = 0; return 0;
  }
}

}  // namespace vorna
