// Indexable register arrays: creation and the state's table.
#include "machine/IndexableArray.h"

#include "machine/BackendError.h"
#include "machine/BackendMemory.h"
#include "machine/BackendState.h"
#include "machine/HwArgument.h"

namespace vorna {

std::uint32_t createIndexableArray(BackendState* state, std::uint32_t backingKind, std::uint32_t sourceId,
                                   std::uint32_t sizeWord, std::uint32_t elementCount) {
  const std::uint32_t index = state->indexableArrayCount;
  void* table = state->indexableArrays;
  resizeBufferInPlace(state, sizeof(IndexableArray*) * index, sizeof(IndexableArray*) * (index + 1), &table);
  state->indexableArrays = static_cast<IndexableArray**>(table);
  state->indexableArrayCount = index + 1;
  auto* array = allocateBackendArray<IndexableArray>(state, 1);
  array->backingType = REG_TEMPORARY;
  array->backingKind = backingKind;
  array->sourceId = sourceId;
  array->sizeWord = sizeWord;
  array->elementCount = elementCount;
  array->firstTemporary = elementCount != 0 ? newTemporaryRange(state, elementCount) : state->temporaryCount;
  array->baseNumber = array->firstTemporary;
  state->indexableArrays[index] = array;
  return index;
}

std::uint32_t constantRangeLinkWord(bool isVector, std::uint32_t format) {
  constexpr std::uint32_t UNDECIDED_FORMAT = 9;
  return isVector ? format : UNDECIDED_FORMAT;
}

IndexableArray* getIndexableArray(BackendState* state, std::uint32_t index) {
  if (index >= state->indexableArrayCount || state->indexableArrays == nullptr ||
      state->indexableArrays[index] == nullptr)
    raiseBackendErrorInCore(state);
  return state->indexableArrays[index];
}

void freeIndexableArray(BackendState* state, std::uint32_t index) {
  IndexableArray* array = getIndexableArray(state, index);
  freeBackendBlock(state, array);
  state->indexableArrays[index] = nullptr;
}

}  // namespace vorna
