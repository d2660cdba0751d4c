// Sparse arrays and the chunk lookup shared with sparse bit sets.
#include "machine/SparseArray.h"

#include <algorithm>
#include <cstring>

#include "machine/BackendError.h"
#include "machine/BackendMemory.h"

namespace vorna {

namespace {

// Keeps fixed-size elements in a sorted, doubly linked list of chunks; an index without a chunk
// reads as the array's default value. A lookup tries the chunk of the last lookup, then the
// directory, which maps chunk numbers to chunks, then walks the list from the cached chunk. Reads
// share this path with writes but create nothing, while a creating access links in a new chunk
// filled with the default. Extent, cached chunk, chunk count and directory all describe the one
// list, so code that adds or frees chunks must keep them in step.
bool holds(const ArrayChunk* chunk, std::uint32_t index, std::uint32_t chunkLength) {
  return index >= chunk->startIndex && index - chunk->startIndex < chunkLength;
}

// A null `after` puts the chunk at the front. The successor is taken from the old link before that
// link is overwritten. Sorted order rests on the caller's choice of `after`; nothing here compares
// start indices.
void linkAfter(ArrayChunk** headSlot, ArrayChunk* after, ArrayChunk* chunk) {
  chunk->previous = after;
  if (after) {
    chunk->next = after->next;
    if (after->next) after->next->previous = chunk;
    after->next = chunk;
  } else {
    chunk->next = *headSlot;
    if (*headSlot) (*headSlot)->previous = chunk;
    *headSlot = chunk;
  }
}

// The word starts at zero, so the bytes a narrower element does not fill stay zero. Of an element
// wider than four bytes, the first four are read.
std::uint32_t readWord(const std::uint8_t* element, std::uint32_t size) {
  std::uint32_t word = 0;
  std::memcpy(&word, element, size < 4 ? size : 4);
  return word;
}

void writeWord(std::uint8_t* element, std::uint32_t size, std::uint32_t word) {
  std::memcpy(element, &word, size < 4 ? size : 4);
}

// The sum and product are 64-bit because a high extent can push the limit past 32 bits. With
// extent 3 and 16 elements per chunk the limit is 64, one chunk more than the extent covers.
std::uint64_t readableLimit(const SparseArray* array) {
  return (std::uint64_t{array->extent} + 1) * array->elementsPerChunk;
}

// The directory covers chunk numbers up to this limit (32 KiB), and only for arrays of a
// few chunks at least, while it holds no more than a few entries per chunk: short lists
// are walked at once, and arrays whose indices lie far apart keep walking theirs instead
// of paying for a mostly empty directory.
constexpr std::uint32_t DIRECTORY_LIMIT = 4096;
constexpr std::uint32_t DIRECTORY_MIN_CHUNKS = 4;
constexpr std::uint32_t DIRECTORY_ENTRIES_PER_CHUNK = 8;

// Widens the directory to cover chunk number `number` when it stays dense enough.
void widenDirectory(BackendState* state, SparseArray* array, std::uint32_t number) {
  if (array->chunkCount < DIRECTORY_MIN_CHUNKS) return;
  // Doubling from 16 keeps the number of rebuilds small as the chunk numbers grow.
  std::uint32_t size = array->directorySize != 0 ? array->directorySize : 16;
  while (size <= number) size *= 2;
  // With 4 chunks the density bound is 8 * 4 + 16 = 48: chunk number 20 gets a directory of 32
  // entries, but number 40 would need 64 and stays with the list walk until there are 6 chunks.
  if (size > DIRECTORY_LIMIT || size > DIRECTORY_ENTRIES_PER_CHUNK * array->chunkCount + 16) return;
  ArrayChunk** directory = allocateBackendArray<ArrayChunk*>(state, size);
  // The whole list is entered again, the newly linked chunk included, because findSlotElsewhere
  // takes a null entry below directorySize as proof that no chunk exists there.
  for (ArrayChunk* chunk = array->firstChunk; chunk; chunk = chunk->next) {
    const std::uint32_t n = chunk->startIndex / array->elementsPerChunk;
    if (n < size) directory[n] = chunk;
  }
  freeBackendBlock(state, array->directory);
  array->directory = directory;
  array->directorySize = size;
}

void freeChunks(BackendState* state, ArrayChunk* chunk) {
  while (chunk) {
    // The link lies inside the record, so it is read before the record is freed.
    ArrayChunk* next = chunk->next;
    freeArrayChunk(state, chunk);
    chunk = next;
  }
}

}  // namespace

// NOT ignores the operand, and ADD and SUB wrap modulo 2^32. The two tests answer with a full mask
// or zero, so a caller can store the result as a word or check it against zero. An unknown
// operation gives 0.
std::uint32_t applyWordOp(std::uint32_t op, std::uint32_t oldWord, std::uint32_t operand) {
  switch (op) {
    case WORD_OP_NOT: return ~oldWord;
    case WORD_OP_AND: return oldWord & operand;
    case WORD_OP_OR: return oldWord | operand;
    case WORD_OP_ADD: return oldWord + operand;
    case WORD_OP_SUB: return oldWord - operand;
    case WORD_OP_EQUAL: return oldWord == operand ? 0xFFFFFFFFu : 0;
    case WORD_OP_DISJOINT: return (oldWord & operand) == 0 ? 0xFFFFFFFFu : 0;
    default: return 0;
  }
}

// Record and storage are one allocation. Start index and links come back as zero and null, and the
// caller sets them when it places the chunk in a list.
ArrayChunk* createArrayChunk(BackendState* state, std::uint32_t storageSize, std::uint32_t fillValue) {
  auto* chunk = static_cast<ArrayChunk*>(allocateBackendMemory(state, sizeof(ArrayChunk) + storageSize));
  *chunk = ArrayChunk{0, storageSize, nullptr, nullptr};
  if (storageSize != 0) {
    if (fillValue == 0 || fillValue == 255 || fillValue == 0xFFFFFFFFu) {
      std::memset(chunk->data(), fillValue == 0 ? 0 : 0xFF, storageSize);
    } else {
      for (std::uint32_t offset = 0; offset + 4 <= storageSize; offset += 4)
        std::memcpy(chunk->data() + offset, &fillValue, 4);
    }
  }
  return chunk;
}

// Frees the storage along with the record, as both are one block. The chunk is not unlinked, so
// the caller must already have dropped it from its list or be discarding the list.
void freeArrayChunk(BackendState* state, ArrayChunk* chunk) {
  void* record = chunk;
  freeBackendMemory(state, &record);
}

ArrayChunk* findOrCreateArrayChunk(BackendState* state, ArrayChunk** cachedSlot, ArrayChunk** headSlot,
                                   std::uint32_t index, std::uint32_t chunkLength,
                                   std::uint32_t storageSize, std::uint32_t fillValue, bool create) {
  if (headSlot == nullptr) raiseBackendErrorInCore(state);
  // The list can be walked both ways, so the search starts at the cached chunk and goes towards
  // the index. Without a cached chunk it starts at the head.
  ArrayChunk* start = (cachedSlot && *cachedSlot) ? *cachedSlot : *headSlot;
  ArrayChunk* found = nullptr;
  ArrayChunk* insertAfter = nullptr;  // the created chunk's predecessor (null: first)
  if (start == nullptr) {
    insertAfter = nullptr;
  } else if (holds(start, index, chunkLength)) {
    found = start;
  } else if (index < start->startIndex) {
    ArrayChunk* chunk = start;
    while (true) {
      ArrayChunk* previous = chunk->previous;
      if (previous == nullptr) {
        insertAfter = nullptr;
        break;
      }
      if (holds(previous, index, chunkLength)) {
        found = previous;
        break;
      }
      // The index lies past this chunk's end but before the next one's start, so the gap is here.
      // With length 64, chunks at 128 and 320 and index 200, the new chunk goes after 128 and
      // starts at 200 - 200 % 64 = 192.
      if (index >= previous->startIndex) {
        insertAfter = previous;
        break;
      }
      chunk = previous;
    }
  } else {
    ArrayChunk* chunk = start;
    while (true) {
      ArrayChunk* next = chunk->next;
      // Either the list ends or the next chunk starts beyond the index, so the sorted order rules
      // out a match further on.
      if (next == nullptr || index < next->startIndex) {
        insertAfter = chunk;
        break;
      }
      if (holds(next, index, chunkLength)) {
        found = next;
        break;
      }
      chunk = next;
    }
  }
  if (found == nullptr) {
    // A miss leaves the cached chunk as it was, so it still serves as the start of the next
    // search.
    if (!create) return nullptr;
    found = createArrayChunk(state, storageSize, fillValue);
    found->startIndex = index - index % chunkLength;
    linkAfter(headSlot, insertAfter, found);
  }
  if (cachedSlot) *cachedSlot = found;
  return found;
}

SparseArray* createSparseArray(BackendState* state, std::uint32_t elementsPerChunk,
                               std::uint32_t defaultValue, std::uint32_t elementSize) {
  // Chunk storage sizes are computed in 32 bits later, so the product has to fit; the elements per
  // chunk must also be nonzero because lookups divide by them.
  checkBackend(state, elementsPerChunk != 0 && elementSize != 0 &&
                          std::uint64_t{elementsPerChunk} * elementSize <= 0xFFFFFFFFu);
  auto* array = static_cast<SparseArray*>(allocateBackendMemory(state, sizeof(SparseArray)));
  *array = SparseArray{0, elementsPerChunk, elementSize, defaultValue, nullptr, nullptr, 0, nullptr, 0};
  return array;
}

// The chunks and the directory are reachable through the record alone, so they go first. The
// caller's pointer is nulled, which makes a second call a no-op.
void destroySparseArray(BackendState* state, SparseArray** slot) {
  if (*slot == nullptr) return;
  freeChunks(state, (*slot)->firstChunk);
  freeBackendBlock(state, (*slot)->directory);
  void* record = *slot;
  freeBackendMemory(state, &record);
  *slot = nullptr;
}

void clearSparseArray(BackendState* state, SparseArray* array, SparseElementCallback callback) {
  if (array == nullptr) return;
  // The callback runs over every stored chunk before any is freed, so it can still release what
  // the elements point to.
  if (callback) {
    if (array->elementSize != 4 && array->elementSize != sizeof(void*)) raiseBackendErrorInCore(state);
    for (ArrayChunk* chunk = array->firstChunk; chunk; chunk = chunk->next) {
      for (std::uint32_t i = 0; i < array->elementsPerChunk; ++i)
        callback(state, chunk->data() + std::size_t{array->elementSize} * i);
    }
  }
  // Default value, chunk shape and directory allocation survive, so the array can be filled again
  // at once.
  freeChunks(state, array->firstChunk);
  array->firstChunk = nullptr;
  array->cachedChunk = nullptr;
  array->chunkCount = 0;
  // No chunk numbered at or past the extent was ever made.
  if (array->directory != nullptr)
    std::memset(array->directory, 0,
                std::min(array->extent, array->directorySize) * sizeof(ArrayChunk*));
  // Reset last, because the directory clearing above uses the old extent to know how many entries
  // may be set.
  array->extent = 0;
}

namespace {

// A lookup the last chunk does not answer: through the directory or the list.
[[gnu::noinline]] std::uint8_t* findSlotElsewhere(BackendState* state, SparseArray* array, std::uint32_t index,
                                                  bool create) {
  const std::uint32_t number = index / array->elementsPerChunk;
  const std::uint32_t storageSize = array->elementsPerChunk * array->elementSize;
  ArrayChunk* chunk = nullptr;
  if (number < array->directorySize) {
    chunk = array->directory[number];
    if (chunk != nullptr) {
      array->cachedChunk = chunk;
    } else {
      // The null entry already proves the chunk absent, so a read ends here without walking the
      // list.
      if (!create) return nullptr;
      chunk = findOrCreateArrayChunk(state, &array->cachedChunk, &array->firstChunk, index, array->elementsPerChunk,
                                     storageSize, array->defaultValue, true);
      array->directory[number] = chunk;
      ++array->chunkCount;
    }
  } else {
    // Beyond the directory a chunk may still exist in the list, so it is searched first without
    // creating. That tells a new chunk from an old one and keeps chunkCount exact.
    chunk = findOrCreateArrayChunk(state, &array->cachedChunk, &array->firstChunk, index, array->elementsPerChunk,
                                   storageSize, array->defaultValue, false);
    if (chunk == nullptr) {
      if (!create) return nullptr;
      chunk = findOrCreateArrayChunk(state, &array->cachedChunk, &array->firstChunk, index, array->elementsPerChunk,
                                     storageSize, array->defaultValue, true);
      ++array->chunkCount;
      // The count is raised before this call, so the density test includes the new chunk.
      if (number < DIRECTORY_LIMIT) widenDirectory(state, array, number);
    }
  }
  if (!chunk->hasStorage()) raiseBackendErrorInCore(state);
  if (number + 1 > array->extent) array->extent = number + 1;
  return chunk->data() + std::size_t{array->elementSize} * (index - chunk->startIndex);
}

}  // namespace

// Null for a null array, or when the chunk is absent and `create` is off. The pointer reaches into
// the chunk and stays good until the array is cleared or destroyed.
std::uint8_t* getOrCreateSparseArraySlot(BackendState* state, SparseArray* array, std::uint32_t index,
                                         bool create) {
  if (array == nullptr) return nullptr;
  // Lookups come in runs over one chunk: the chunk of the last lookup answers first.
  if (ArrayChunk* cached = array->cachedChunk; cached != nullptr && holds(cached, index, array->elementsPerChunk)) {
    const std::uint32_t number = cached->startIndex / array->elementsPerChunk;
    if (number + 1 > array->extent) array->extent = number + 1;
    return cached->data() + std::size_t{array->elementSize} * (index - cached->startIndex);
  }
  return findSlotElsewhere(state, array, index, create);
}

std::uint8_t* getSparseArraySlot(BackendState* state, SparseArray* array, std::uint32_t index) {
  // Indices at or past the limit are answered without a search, since no chunk was made there.
  if (array == nullptr || index >= readableLimit(array)) return nullptr;
  return getOrCreateSparseArraySlot(state, array, index, false);
}

// A null array reads as 0, not as a default value.
std::uint32_t getSparseArrayElement(BackendState* state, SparseArray* array, std::uint32_t index) {
  if (array == nullptr) return 0;
  std::uint8_t* slot = getSparseArraySlot(state, array, index);
  return slot ? readWord(slot, array->elementSize) : array->defaultValue;
}

SparseArray* setSparseArrayElement(BackendState* state, SparseArray* array, std::uint32_t index,
                                   std::uint32_t value) {
  // Writing the default to an index without a chunk creates nothing, as it reads that way already.
  // An existing chunk is still written, which lets an element return to the default.
  std::uint8_t* slot = getOrCreateSparseArraySlot(state, array, index, value != array->defaultValue);
  if (slot) writeWord(slot, array->elementSize, value);
  return array;
}

SparseArray* applySparseArrayWordOp(BackendState* state, SparseArray* array, std::uint32_t op,
                                    std::uint32_t index, std::uint32_t operand) {
  // Creates the chunk whatever the operation, so an untouched element enters it with the default
  // value as its old word.
  std::uint8_t* slot = getOrCreateSparseArraySlot(state, array, index, true);
  if (slot) writeWord(slot, array->elementSize, applyWordOp(op, readWord(slot, array->elementSize), operand));
  return array;
}

// Counts by walking the list, independently of chunkCount; a null array gives 0.
std::uint32_t countSparseArrayChunks(const SparseArray* array) {
  std::uint32_t count = 0;
  for (const ArrayChunk* chunk = array ? array->firstChunk : nullptr; chunk; chunk = chunk->next) ++count;
  return count;
}

}  // namespace vorna
