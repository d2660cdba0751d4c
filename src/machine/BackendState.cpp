// Virtual-register numbering and small state operations of the back end.
#include "machine/BackendState.h"

#include <cstring>

#include "machine/BackendError.h"
#include "machine/BackendMemory.h"
#include "machine/SparseArray.h"

namespace vorna {

namespace {

// The information maps hold record pointers, so their elements are pointer-sized.
RegisterInfo* loadInfo(BackendState* state, SparseArray* map, std::uint32_t number) {
  std::uint8_t* slot = getSparseArraySlot(state, map, number);
  // A number the map has no slot for gives null, so looking a register up does not make a record
  // for it.
  if (slot == nullptr) return nullptr;
  RegisterInfo* info = nullptr;
  std::memcpy(&info, slot, sizeof info);
  return info;
}

}  // namespace

// Temporaries and predicates are numbered apart, each from its own counter, and the counter's
// value before the increment is the number handed out. Without a map the number is still given,
// and infoOut receives null.
std::uint32_t newRegister(BackendState* state, std::uint32_t registerType, RegisterInfo** infoOut) {
  std::uint32_t number;
  SparseArray* map;
  if (registerType == REG_TEMPORARY) {
    number = state->temporaryCount++;
    map = state->temporaryInfo;
  } else if (registerType == REG_PREDICATE) {
    number = state->predicateCount++;
    map = state->predicateInfo;
  } else {
    raiseBackendErrorInCore(state);
  }
  RegisterInfo* info = nullptr;
  if (map != nullptr) {
    info = allocateBackendArray<RegisterInfo>(state, 1);
    // A whole pointer is copied into the slot below, so elements of another size would be overrun
    // or left part filled.
    checkBackend(state, map->elementSize == sizeof info);
    std::uint8_t* slot = getOrCreateSparseArraySlot(state, map, number, true);
    std::memcpy(slot, &info, sizeof info);
  }
  if (infoOut) *infoOut = info;
  return number;
}

std::uint32_t newTemporary(BackendState* state) { return newRegister(state, REG_TEMPORARY, nullptr); }

std::uint32_t newTemporaryRange(BackendState* state, std::uint32_t n) {
  // The first register is made outside the loop, so n = 0 still takes one. The numbers are
  // consecutive because nothing else takes a temporary in between: with temporaryCount at 10, n =
  // 3 takes 10, 11 and 12 and returns 10.
  std::uint32_t first = newRegister(state, REG_TEMPORARY, nullptr);
  for (std::uint32_t i = 1; i < n; ++i) newRegister(state, REG_TEMPORARY, nullptr);
  return first;
}

std::uint32_t newPredicateRegister(BackendState* state) { return newRegister(state, REG_PREDICATE, nullptr); }

void makeTemporaryArgument(BackendState* state, std::uint32_t dataFormat, HwArgument* argument) {
  initArgument(argument);
  argument->registerType = REG_TEMPORARY;
  argument->registerNumber = newRegister(state, REG_TEMPORARY, &argument->registerInfo);
  argument->dataFormat = dataFormat;
}

void makePredicateArgument(BackendState* state, HwArgument* argument) {
  initArgument(argument);
  argument->registerType = REG_PREDICATE;
  argument->registerNumber = newRegister(state, REG_PREDICATE, &argument->registerInfo);
}

RegisterInfo* getRegisterInfo(BackendState* state, std::uint32_t registerType, std::uint32_t number) {
  if (registerType == REG_TEMPORARY) return loadInfo(state, state->temporaryInfo, number);
  if (registerType == REG_PREDICATE) return loadInfo(state, state->predicateInfo, number);
  return nullptr;
}

SparseArray* createRegisterInfoMap(BackendState* state) {
  // The element size is that of a record pointer, which newRegister checks before it stores one.
  return createSparseArray(state, 48, 0, sizeof(RegisterInfo*));
}

void clearOutputWriteBlock(BackendState* state) {
  state->flags &= ~std::uint32_t{STATE_OUTPUT_WRITE_BLOCK};
  state->outputWriteBlock = nullptr;
  state->outputWriteBlock2 = nullptr;
}

}  // namespace vorna
