// Temporary maps and the rewrite of function interfaces and call arguments through them.
#include "machine/TemporaryMap.h"

#include <cstring>

#include "machine/BackendCallees.h"
#include "machine/BackendError.h"
#include "machine/BackendMemory.h"
#include "machine/BackendState.h"
#include "machine/ChainEntry.h"
#include "machine/HwFunction.h"
#include "machine/HwInstruction.h"
#include "machine/HwParamClasses.h"
#include "machine/OperandEditing.h"

namespace vorna {

namespace {

// Splits the fourth channel of packed interface slots off into temporaries of their own, in each
// function's lists and at its calls. Both sides go through one TemporaryMap, so an old temporary
// gets the same replacement wherever it turns up. A function's lists are rebuilt first, then its
// calls are rewritten against the old lists, which are freed only after that. The two sides must
// agree on entry order: collectInterfaceEntries lays entries out front to back, and
// rewriteCallArguments fills the same positions back to front.
constexpr std::uint32_t CHANNEL_W = 8;

// Counts the new entries with a null target, then fills an array of exactly that size. The
// references alias the function's own fields, so assigning them updates the function; the caller
// must have saved the old slot pointer and count beforehand.
void rebuildInterfaceList(BackendState* state, TemporaryMap* map, HwFunction* function, bool inputs,
                          std::uint32_t keepMask) {
  std::uint32_t& count = inputs ? function->inputCount : function->outputCount;
  HwInterfaceSlot*& slots = inputs ? function->inputRegisters : function->outputRegisters;
  ChainEntry*& entries = inputs ? function->inputEntries : function->outputEntries;
  std::uint32_t newCount = collectInterfaceEntries(state, map, slots, count, nullptr, keepMask);
  // Entries leave their chains before their array is freed, or the chains would still point into
  // it.
  for (std::uint32_t i = 0; i < count; ++i)
    if (entries) removeChainEntry(state, &entries[i]);
  freeBackendBlock(state, entries);
  auto* newSlots = allocateBackendArray<HwInterfaceSlot>(state, newCount);
  std::uint32_t filled = collectInterfaceEntries(state, map, slots, count, newSlots, keepMask);
  checkBackend(state, filled == newCount);
  auto* newEntries = allocateBackendArray<ChainEntry>(state, newCount);
  // The old slot array stays with the caller until the call sites are rewritten. The
  // function takes the new lists first: a chain reads an entry's format through them.
  slots = newSlots;
  entries = newEntries;
  count = newCount;
  for (std::uint32_t i = 0; i < newCount; ++i) {
    initChainEntry(&newEntries[i], function, inputs ? ENTRY_FUNCTION_INPUT : ENTRY_FUNCTION_OUTPUT, i);
    // A function receives its inputs, so they enter the chains as definitions; its outputs are
    // read when it ends and enter as uses.
    if (inputs)
      addChainDefinition(state, &newEntries[i], newSlots[i].registerType, newSlots[i].registerNumber);
    else
      addChainUse(state, &newEntries[i], newSlots[i].registerType, newSlots[i].registerNumber);
  }
}

void setArgument(BackendState* state, HwInstruction* call, bool destinations, std::uint32_t position,
                 const HwArgument* argument, std::uint32_t writeMask) {
  if (destinations) {
    setDestination(state, call, position, argument);
    call->writeMasks[position] = writeMask;
  } else {
    setSourceArgument(state, call, position, argument);
  }
}

// Hands out positions downwards from newCount - 1 while walking the old slots from last to first.
// With a packed slot of mask 15, then a plain one, and keepMask 7, newCount is 3: the plain
// argument lands at 2, the fourth channel at 1 and the kept channels at 0. Position is then -1, as
// the closing check demands; any other value means this walk and collectInterfaceEntries disagree.
void rewriteCallArguments(BackendState* state, TemporaryMap* map, bool destinations, HwInstruction* call,
                          std::uint32_t newCount, const HwInterfaceSlot* oldList, std::uint32_t oldCount,
                          const HwArgument* oldArguments, const std::uint32_t* oldMasks, std::uint32_t keepMask) {
  std::int32_t position = static_cast<std::int32_t>(newCount) - 1;
  for (std::uint32_t j = oldCount; j-- > 0;) {
    const HwInterfaceSlot& slot = oldList[j];
    const HwArgument& old = oldArguments[j];
    std::uint32_t oldMask = destinations ? oldMasks[j] : 0;
    if (slot.groupWord != 0) {
      position = backendCallees().expandCallArgument(state, map, destinations ? 1 : 0, call, position,
                                                              &slot, j, keepMask);
      continue;
    }
    if (slot.dataFormat != FORMAT_PACKED) {
      checkBackend(state, position >= 0);
      setArgument(state, call, destinations, static_cast<std::uint32_t>(position--), &old, oldMask);
      continue;
    }
    if ((slot.channelMask & CHANNEL_W) != 0) {
      checkBackend(state, position >= 0);
      HwArgument mapped;
      // An immediate has no register to map and is passed on as it is. Any other argument has to
      // be a temporary, since the map is indexed by temporary numbers.
      if (old.registerType == REG_IMMEDIATE) {
        mapped = old;
      } else {
        checkBackend(state, old.registerType == REG_TEMPORARY);
        makeRegisterArgument(state, REG_TEMPORARY, getMappedTemporary(state, map, old.registerNumber),
                             old.dataFormat, &mapped);
      }
      mapped.dataFormat = old.dataFormat;
      setArgument(state, call, destinations, static_cast<std::uint32_t>(position--), &mapped, oldMask & CHANNEL_W);
    }
    if ((slot.channelMask & keepMask) != 0) {
      checkBackend(state, position >= 0);
      setArgument(state, call, destinations, static_cast<std::uint32_t>(position--), &old, oldMask & keepMask);
    }
  }
  checkBackend(state, position == -1);
}

// The call's current arguments of one side, copied before the side is resized.
HwArgument* snapshotArguments(BackendState* state, const HwArgument* arguments, std::uint32_t count) {
  auto* copy = allocateBackendArray<HwArgument>(state, count);
  for (std::uint32_t i = 0; i < count; ++i) copy[i] = arguments[i];
  return copy;
}

}  // namespace

void initTemporaryMap(BackendState* state, TemporaryMap* map) {
  map->slotCount = state->temporaryCount;
  map->slots = allocateBackendArray<std::uint32_t>(state, map->slotCount);
  // Filling every byte with 0xFF makes each slot equal to UNMAPPED_TEMPORARY.
  if (map->slots) std::memset(map->slots, 0xFF, sizeof(std::uint32_t) * map->slotCount);
}

// The range length matters only on the first lookup of an index. If index 5 was first asked for
// with n = 4 and got 100, later lookups of 5 return 100 whatever n they pass. An index at or above
// slotCount fails the check.
std::uint32_t getMappedTemporaryRange(BackendState* state, TemporaryMap* map, std::uint32_t index,
                                      std::uint32_t n) {
  checkBackend(state, index < map->slotCount && map->slots != nullptr);
  if (map->slots[index] == UNMAPPED_TEMPORARY) map->slots[index] = newTemporaryRange(state, n);
  return map->slots[index];
}

std::uint32_t getMappedTemporary(BackendState* state, TemporaryMap* map, std::uint32_t index) {
  return getMappedTemporaryRange(state, map, index, 1);
}

void freeTemporaryMap(BackendState* state, TemporaryMap* map) { freeBackendBlock(state, map->slots); }

// With keepMask 7, a packed slot of mask 15 becomes two entries, one of mask 8 only the mapped
// entry, and one of mask 0 disappears. For packed slots, mapped temporaries are requested only in
// the filling pass.
std::uint32_t collectInterfaceEntries(BackendState* state, TemporaryMap* map, const HwInterfaceSlot* oldList,
                                      std::uint32_t oldCount, HwInterfaceSlot* target, std::uint32_t keepMask) {
  std::uint32_t count = 0;
  for (std::uint32_t i = 0; i < oldCount; ++i) {
    const HwInterfaceSlot& slot = oldList[i];
    if (slot.groupWord != 0) {
      count = backendCallees().expandFunctionSlot(state, map, &slot, target, count, keepMask);
      continue;
    }
    if (slot.dataFormat != FORMAT_PACKED) {
      if (target) target[count] = slot;
      ++count;
      continue;
    }
    if ((slot.channelMask & keepMask) != 0) {
      if (target) {
        target[count] = slot;
        target[count].channelMask = slot.channelMask & keepMask;
      }
      ++count;
    }
    if ((slot.channelMask & CHANNEL_W) != 0) {
      if (target)
        target[count] = HwInterfaceSlot{slot.registerType, getMappedTemporary(state, map, slot.registerNumber),
                                        FORMAT_PACKED, 1, 0};
      ++count;
    }
  }
  return count;
}

void remapFunctionInterfaces(BackendState* state, TemporaryMap* map, std::uint32_t keepMask) {
  for (HwFunction* function = state->firstFunction; function; function = function->next) {
    // Saved before the rebuild replaces them; the calls still have the old shape and are matched
    // against these.
    std::uint32_t oldInputCount = function->inputCount;
    std::uint32_t oldOutputCount = function->outputCount;
    HwInterfaceSlot* oldInputs = function->inputRegisters;
    HwInterfaceSlot* oldOutputs = function->outputRegisters;
    rebuildInterfaceList(state, map, function, true, keepMask);
    rebuildInterfaceList(state, map, function, false, keepMask);
    for (HwInstruction* call = function->calls; call; call = static_cast<CallParams*>(call->params)->nextCall) {
      checkBackend(state, call->destinationCount == oldOutputCount && call->sourceCount == oldInputCount);
      // Resizing and rewriting change the call's own arrays, so the old arguments and masks are
      // read from copies.
      HwArgument* oldDestinations = snapshotArguments(state, call->destinations, oldOutputCount);
      auto* oldMasks = allocateBackendArray<std::uint32_t>(state, oldOutputCount);
      for (std::uint32_t i = 0; i < oldOutputCount; ++i) oldMasks[i] = call->writeMasks[i];
      HwArgument* oldSources = snapshotArguments(state, call->sources, oldInputCount);
      setDestinationCount(state, call, function->outputCount);
      rewriteCallArguments(state, map, true, call, function->outputCount, oldOutputs, oldOutputCount,
                           oldDestinations, oldMasks, keepMask);
      setSourceCount(state, call, function->inputCount);
      rewriteCallArguments(state, map, false, call, function->inputCount, oldInputs, oldInputCount, oldSources,
                           nullptr, keepMask);
      freeBackendBlock(state, oldDestinations);
      freeBackendBlock(state, oldMasks);
      freeBackendBlock(state, oldSources);
    }
    freeBackendBlock(state, oldInputs);
    freeBackendBlock(state, oldOutputs);
  }
}

}  // namespace vorna
