// Creation of indexable register arrays.
#include "machine/IndexableArray.h"

#include "machine/BackendMemory.h"
#include "machine/BackendState.h"
#include "machine/HwArgument.h"

namespace vorna {

std::uint32_t createIndexableArray(BackendState* state, std::uint32_t backingKind, std::uint32_t sourceId,
                                   std::uint32_t sizeWord, std::uint32_t elementCount) {
  std::uint32_t index = state->indexableArrayCount++;
  void* table = state->indexableArrays;
  resizeBufferInPlace(state, sizeof(IndexableArray*) * index, sizeof(IndexableArray*) * (index + 1), &table);
  state->indexableArrays = static_cast<IndexableArray**>(table);
  auto* array = allocateBackendArray<IndexableArray>(state, 1);
  array->sourceId = sourceId;
  array->sizeWord = sizeWord;
  array->backingType = REG_TEMPORARY;
  array->baseNumber = elementCount != 0 ? newTemporaryRange(state, elementCount) : state->temporaryCount;
  array->elementCount = elementCount;
  array->backingKind = backingKind;
  state->indexableArrays[index] = array;
  return index;
}

}  // namespace vorna
