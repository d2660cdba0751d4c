// Maps from 32-bit indices to fixed-size elements that spend memory only on the chunks
// written, and the chunk lookup they share with the sparse bit sets.
#pragma once

#include <cstdint>

namespace vorna {

struct BackendState;

// A run of consecutive indices from startIndex (a multiple of the chunk length). The
// storage follows the record in the same block: a register set holds thousands of small
// chunks, and a pointer to it would cost each of them a word.
struct ArrayChunk {
  std::uint32_t startIndex;
  std::uint32_t storageSize;  // bytes after the record; 0 for a chunk without storage
  ArrayChunk* previous;
  ArrayChunk* next;

  bool hasStorage() const { return storageSize != 0; }
  std::uint8_t* data() { return reinterpret_cast<std::uint8_t*>(this + 1); }
  const std::uint8_t* data() const { return reinterpret_cast<const std::uint8_t*>(this + 1); }
};
static_assert(sizeof(ArrayChunk) % 8 == 0, "pointer-sized elements follow the record aligned");

struct SparseArray {
  std::uint32_t extent;  // one more than the highest chunk number a creating access reached
  std::uint32_t elementsPerChunk;
  std::uint32_t elementSize;
  std::uint32_t defaultValue;
  ArrayChunk* firstChunk;
  ArrayChunk* cachedChunk;
  std::uint32_t chunkCount;
  // Every chunk of the list numbered below directorySize, at its chunk number, so that a
  // lookup does not walk the list: registers and group nodes are looked up at random.
  ArrayChunk** directory;
  std::uint32_t directorySize;
};

// The word operations of applySparseArrayWordOp and combineSparseBitSets.
enum WordOp : std::uint32_t {
  WORD_OP_NOT = 0,
  WORD_OP_AND = 1,
  WORD_OP_OR = 2,
  WORD_OP_ADD = 3,
  WORD_OP_SUB = 4,
  WORD_OP_EQUAL = 5,
  WORD_OP_DISJOINT = 6,
};
std::uint32_t applyWordOp(std::uint32_t op, std::uint32_t oldWord, std::uint32_t operand);

// A chunk record with storageSize bytes filled with fillValue (0 and 255 fill bytes, all
// ones fills bytes 0xFF, anything else every word).
ArrayChunk* createArrayChunk(BackendState* state, std::uint32_t storageSize, std::uint32_t fillValue);
void freeArrayChunk(BackendState* state, ArrayChunk* chunk);

// The chunk holding `index` in a sorted chunk list, created when `create` is set; the
// found or created chunk becomes the cached chunk. Null only without `create`.
ArrayChunk* findOrCreateArrayChunk(BackendState* state, ArrayChunk** cachedSlot, ArrayChunk** headSlot,
                                   std::uint32_t index, std::uint32_t chunkLength,
                                   std::uint32_t storageSize, std::uint32_t fillValue, bool create);

SparseArray* createSparseArray(BackendState* state, std::uint32_t elementsPerChunk,
                               std::uint32_t defaultValue, std::uint32_t elementSize);
void destroySparseArray(BackendState* state, SparseArray** slot);
// The callback sees every element, default-valued ones included; elements are words, or
// pointer-sized where a map holds records.
using SparseElementCallback = void (*)(BackendState* state, void* element);
void clearSparseArray(BackendState* state, SparseArray* array, SparseElementCallback callback);

std::uint8_t* getSparseArraySlot(BackendState* state, SparseArray* array, std::uint32_t index);
std::uint8_t* getOrCreateSparseArraySlot(BackendState* state, SparseArray* array, std::uint32_t index,
                                         bool create);
std::uint32_t getSparseArrayElement(BackendState* state, SparseArray* array, std::uint32_t index);
SparseArray* setSparseArrayElement(BackendState* state, SparseArray* array, std::uint32_t index,
                                   std::uint32_t value);
SparseArray* applySparseArrayWordOp(BackendState* state, SparseArray* array, std::uint32_t op,
                                    std::uint32_t index, std::uint32_t operand);

// Number of chunks in the array's list (tests and statistics).
std::uint32_t countSparseArrayChunks(const SparseArray* array);

}  // namespace vorna
