// The back end's arena: individually freeable blocks, small ones pooled in slabs, all of
// them reached from the BackendState's arena record, so that whatever is left can go at the end.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vorna {

struct BackendState;

// The links in front of each large payload: {newer, older}. Small blocks are carved from
// slabs and go back to a free list of their size: no client call each.
struct ArenaBlockHeader {
  ArenaBlockHeader* newer;
  ArenaBlockHeader* older;
};

// size bytes from the pool or, when large, through the state's allocate callback; never
// null (a failure is BACKEND_ERROR_OUT_OF_MEMORY). The payload is not cleared, 8-aligned.
void* allocateArenaBlock(BackendState* state, std::size_t size);
// Null for size 0, else allocateArenaBlock.
void* allocateBackendMemory(BackendState* state, std::size_t size);
// Frees the block whose payload the slot holds (nothing for null) and clears the slot.
void freeBackendMemory(BackendState* state, void** slot);

template <typename T>
void freeBackendBlock(BackendState* state, T*& slot) {
  void* block = slot;
  freeBackendMemory(state, &block);
  slot = nullptr;
}

// Frees every block still out, the slabs and the arena record; the state's release calls it
// last, and the code generator after an error exit abandoned the back end's frames.
void freeAllBackendMemory(BackendState* state);
// Number of blocks handed out and not yet freed.
std::uint32_t countArenaBlocks(const BackendState* state);

// A new size of 0 frees the old block and stores null. Otherwise a new block: zero-filled
// when it grows, the smaller size copied from the old block, the old block freed.
void reallocateBuffer(BackendState* state, void* oldBlock, std::size_t oldSize, std::size_t newSize,
                      void** out);
// The same on a slot, for sizes that never shrink (except to 0, which frees).
void resizeBufferInPlace(BackendState* state, std::size_t oldSize, std::size_t newSize, void** slot);

// count zero-filled elements of a trivial type (null for count 0).
template <typename T>
T* allocateBackendArray(BackendState* state, std::size_t count);
// The same left unfilled, for scratch arrays written before they are read.
template <typename T>
T* allocateScratchArray(BackendState* state, std::size_t count);

}  // namespace vorna

#include "machine/BackendError.h"

#include <cstring>
#include <type_traits>

namespace vorna {

template <typename T>
T* allocateScratchArray(BackendState* state, std::size_t count) {
  static_assert(std::is_trivially_copyable_v<T>, "arena arrays hold plain records");
  static_assert(alignof(T) <= alignof(ArenaBlockHeader), "over-aligned arena record");
  if (count == 0) return nullptr;
  if (count > SIZE_MAX / sizeof(T)) raiseBackendError(state, BACKEND_ERROR_OUT_OF_MEMORY, nullptr, "", 0);
  return static_cast<T*>(allocateBackendMemory(state, count * sizeof(T)));
}

template <typename T>
T* allocateBackendArray(BackendState* state, std::size_t count) {
  T* array = allocateScratchArray<T>(state, count);
  if (array != nullptr) std::memset(static_cast<void*>(array), 0, count * sizeof(T));
  return array;
}

}  // namespace vorna
