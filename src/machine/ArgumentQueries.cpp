// Operand questions over register types and the indexable-array table.
#include "machine/ArgumentQueries.h"

#include "machine/BackendError.h"
#include "machine/BackendState.h"
#include "machine/IndexableArray.h"

namespace vorna {

namespace {

const IndexableArray* arrayOf(BackendState* state, std::uint32_t number) {
  if (number >= state->indexableArrayCount || state->indexableArrays == nullptr ||
      state->indexableArrays[number] == nullptr)
    raiseBackendErrorInCore(state);
  return state->indexableArrays[number];
}

bool isArrayType(std::uint32_t type) { return type == REG_ARRAY_ELEMENT || type == REG_ARRAY_IMMEDIATE; }

bool isSpecialRegister(BackendState* state, std::uint32_t type, std::uint32_t number) {
  if (type == REG_BLOCK_LOCAL) return true;
  if (!isArrayType(type)) return false;
  const std::uint32_t kind = arrayOf(state, number)->backingKind;
  return kind == 0 || kind == 4;
}

}  // namespace

bool isProgramConstantOperand(BackendState* state, const HwArgument* argument) {
  switch (argument->registerType) {
    case REG_IMMEDIATE:
    case REG_IMMEDIATE_VECTOR:
    case REG_HARDWARE_CONSTANT: return true;
    case REG_ARRAY_ELEMENT:
    case REG_ARRAY_IMMEDIATE: {
      const std::uint32_t kind = arrayOf(state, argument->registerNumber)->backingKind;
      return kind == 5 || kind == 6;
    }
    default: return false;
  }
}

bool isType7OrSpecialArrayArgument(BackendState* state, const HwArgument* argument) {
  return isSpecialRegister(state, argument->registerType, argument->registerNumber) ||
         (argument->isIndexed() && isSpecialRegister(state, argument->indexType, argument->indexNumber));
}

}  // namespace vorna
