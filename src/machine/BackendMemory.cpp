// The back end's arena and buffer reallocation.
#include "machine/BackendMemory.h"

#include <cstring>

#include "machine/BackendError.h"
#include "machine/BackendState.h"

namespace vorna {

namespace {

ArenaBlockHeader* headerOf(void* payload) { return static_cast<ArenaBlockHeader*>(payload) - 1; }

void unlinkAndFree(BackendState* state, ArenaBlockHeader* block) {
  if (block->newer)
    block->newer->older = block->older;
  else
    state->arenaHead = block->older;
  if (block->older) block->older->newer = block->newer;
  state->free(block);
}

}  // namespace

void* allocateArenaBlock(BackendState* state, std::size_t size) {
  if (size > SIZE_MAX - sizeof(ArenaBlockHeader))
    raiseBackendError(state, BACKEND_ERROR_OUT_OF_MEMORY, nullptr, "", 0);
  auto* block = static_cast<ArenaBlockHeader*>(state->allocate(size + sizeof(ArenaBlockHeader)));
  if (block == nullptr) raiseBackendError(state, BACKEND_ERROR_OUT_OF_MEMORY, nullptr, "", 0);
  auto* head = static_cast<ArenaBlockHeader*>(state->arenaHead);
  block->newer = nullptr;
  block->older = head;
  if (head) head->newer = block;
  state->arenaHead = block;
  return block + 1;
}

void* allocateBackendMemory(BackendState* state, std::size_t size) {
  if (size == 0) return nullptr;
  return allocateArenaBlock(state, size);
}

void freeBackendMemory(BackendState* state, void** slot) {
  if (*slot != nullptr) unlinkAndFree(state, headerOf(*slot));
  *slot = nullptr;
}

void freeAllBackendMemory(BackendState* state) {
  while (state->arenaHead) unlinkAndFree(state, static_cast<ArenaBlockHeader*>(state->arenaHead));
}

std::uint32_t countArenaBlocks(const BackendState* state) {
  std::uint32_t count = 0;
  for (auto* block = static_cast<const ArenaBlockHeader*>(state->arenaHead); block; block = block->older)
    ++count;
  return count;
}

void reallocateBuffer(BackendState* state, void* oldBlock, std::size_t oldSize, std::size_t newSize,
                      void** out) {
  if (newSize == 0) {
    freeBackendMemory(state, &oldBlock);
    *out = nullptr;
    return;
  }
  void* block = allocateBackendMemory(state, newSize);
  if (newSize > oldSize) std::memset(block, 0, newSize);
  if (oldBlock) std::memcpy(block, oldBlock, oldSize < newSize ? oldSize : newSize);
  freeBackendMemory(state, &oldBlock);
  *out = block;
}

void resizeBufferInPlace(BackendState* state, std::size_t oldSize, std::size_t newSize, void** slot) {
  if (newSize == 0) {
    freeBackendMemory(state, slot);
    return;
  }
  // The callers only grow; copying the smaller size keeps a shrinking call in bounds.
  void* block = allocateBackendMemory(state, newSize);
  std::memset(block, 0, newSize);
  if (*slot) std::memcpy(block, *slot, oldSize < newSize ? oldSize : newSize);
  freeBackendMemory(state, slot);
  *slot = block;
}

}  // namespace vorna
