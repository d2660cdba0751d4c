// Indexable register arrays: creation and the state's table.
#include "machine/IndexableArray.h"

#include "machine/BackendError.h"
#include "machine/BackendMemory.h"
#include "machine/BackendState.h"
#include "machine/HwArgument.h"

namespace vorna {

// Keeps the state's table of indexable register arrays, where a position once given out is the
// array's identity, and each array's own table of base terms, which are named by entry number.
// Creation appends a slot and reserves consecutive temporaries. Base terms are recorded with
// findOrAddArrayOffset and become numbers in resolveArrayOffset, once the first register is known.
// Freeing an array empties its slot without closing the gap, so the indices of the other arrays
// stay valid.
std::uint32_t createIndexableArray(BackendState* state, std::uint32_t backingKind, std::uint32_t sourceId,
                                   std::uint32_t sizeWord, std::uint32_t elementCount) {
  const std::uint32_t index = state->indexableArrayCount;
  void* table = state->indexableArrays;
  resizeBufferInPlace(state, sizeof(IndexableArray*) * index, sizeof(IndexableArray*) * (index + 1), &table);
  state->indexableArrays = static_cast<IndexableArray**>(table);
  // The slot counts from here on but receives its pointer only at the end, so nothing in between
  // may look this index up.
  state->indexableArrayCount = index + 1;
  auto* array = allocateBackendArray<IndexableArray>(state, 1);
  array->backingType = REG_TEMPORARY;
  array->backingKind = backingKind;
  array->sourceId = sourceId;
  array->sizeWord = sizeWord;
  array->elementCount = elementCount;
  // An array without elements reserves nothing and just notes the current temporary count as its
  // position.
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

std::uint32_t findOrAddArrayOffset(BackendState* state, std::uint32_t index, std::uint32_t unit,
                                   std::uint32_t lowestBase, std::uint32_t factor) {
  IndexableArray* array = getIndexableArray(state, index);
  const std::uint32_t count = array->offsetEntryCount;
  for (std::uint32_t n = 0; n < count; ++n) {
    const ArrayOffsetEntry& entry = array->offsetEntries[n];
    // All three fields have to match. Entries are only ever appended, so a number handed out
    // earlier keeps its meaning.
    if (entry.unit == unit && entry.lowestBase == lowestBase && entry.factor == factor) return n;
  }
  // Growing may give the table a new address, so hold on to entry numbers and not to pointers into
  // it.
  void* table = array->offsetEntries;
  resizeBufferInPlace(state, sizeof(ArrayOffsetEntry) * count, sizeof(ArrayOffsetEntry) * (count + 1), &table);
  array->offsetEntries = static_cast<ArrayOffsetEntry*>(table);
  array->offsetEntries[count] = ArrayOffsetEntry{unit, lowestBase, factor};
  array->offsetEntryCount = count + 1;
  return count;
}

std::uint32_t resolveArrayOffset(BackendState* state, const IndexableArray& array, std::uint32_t entry,
                                 std::uint32_t firstRegister) {
  if (entry >= array.offsetEntryCount || array.offsetEntries == nullptr) raiseBackendErrorInCore(state);
  const ArrayOffsetEntry& offset = array.offsetEntries[entry];
  // Counted in 64 bits so that the multiplication by 4 cannot wrap.
  const std::uint64_t bytes = std::uint64_t{firstRegister} * 4;
  if (offset.unit == 0 || bytes % offset.unit != 0) raiseBackendErrorInCore(state);
  // For unit 8, lowest base 1 and factor 2, first register 6 gives (24 / 8 + 1) x 2 = 8. Register
  // 5 would give 20 bytes, which 8 does not divide, and has already raised the error.
  const std::uint64_t value = (bytes / offset.unit + offset.lowestBase) * offset.factor;
  if (value > 0xFFFFFFFFu) raiseBackendErrorInCore(state);
  return static_cast<std::uint32_t>(value);
}

void releaseIndexableArrayTables(BackendState* state, IndexableArray* array) {
  if (array->offsetEntries != nullptr) freeBackendBlock(state, array->offsetEntries);
  array->offsetEntryCount = 0;
}

void freeIndexableArray(BackendState* state, std::uint32_t index) {
  IndexableArray* array = getIndexableArray(state, index);
  // The tables go first, since their pointer lives in the record freed next. The emptied slot
  // makes any later lookup of this index raise an error.
  releaseIndexableArrayTables(state, array);
  freeBackendBlock(state, array);
  state->indexableArrays[index] = nullptr;
}

}  // namespace vorna
