// The back end's arena (the module's block pool over the state's callbacks) and buffer
// reallocation.
#include "machine/BackendMemory.h"

#include <cstring>

#include "machine/BackendError.h"
#include "machine/BackendState.h"
#include "support/BlockPool.h"

namespace vorna {

namespace {

// The blocks come from the module's block pool with the back end's own policy: a class's
// first slab spans 256 bytes (or one block), later ones double up to 2 KiB and at least
// eight blocks, and no slab grows past that. Phases of the back end use blocks of different
// sizes (the liveness sets' chunks, then the interference graph's words, ...) and different
// lifetimes: small slabs of one class empty early, so that on a long program the peak is
// about a sixth lower than with shared 32 KiB slabs, for a few thousand more client calls.
// A short program uses a few blocks of each of some thirty classes: starting every class
// at 2 KiB gave the smallest compiles 40 KB more heap, all of it new pages.
void* obtainStateBlock(void* owner, std::size_t size) {
  auto* state = static_cast<BackendState*>(owner);
  void* block = state->allocate(size);
  if (block == nullptr) raiseBackendError(state, BACKEND_ERROR_OUT_OF_MEMORY, nullptr, "", 0);
  return block;
}

void giveBackStateBlock(void* owner, void* block) { static_cast<BackendState*>(owner)->free(block); }

[[noreturn]] void arenaExhausted(void* owner) {
  raiseBackendError(static_cast<BackendState*>(owner), BACKEND_ERROR_OUT_OF_MEMORY, nullptr, "", 0);
}

[[noreturn]] void arenaMisused(void* owner) { raiseBackendErrorInCore(static_cast<BackendState*>(owner)); }

constexpr BlockPoolSource ARENA_POOL_SOURCE = {
    obtainStateBlock, giveBackStateBlock, arenaExhausted, arenaMisused, 256, 1, 2048, 0x506F6F6Cu, 0x4C617267u};

}  // namespace

void* allocateArenaBlock(BackendState* state, std::size_t size) {
  // What the state's arenaHead points to is made with the first block.
  if (state->arenaHead == nullptr) state->arenaHead = createBlockPool(&ARENA_POOL_SOURCE, state);
  return allocatePoolBlock(static_cast<BlockPool*>(state->arenaHead), size);
}

void* allocateBackendMemory(BackendState* state, std::size_t size) {
  if (size == 0) return nullptr;
  return allocateArenaBlock(state, size);
}

void freeBackendMemory(BackendState* state, void** slot) {
  void* payload = *slot;
  *slot = nullptr;
  if (payload == nullptr) return;
  if (state->arenaHead == nullptr) raiseBackendErrorInCore(state);
  freePoolBlock(static_cast<BlockPool*>(state->arenaHead), payload);
}

void freeAllBackendMemory(BackendState* state) {
  auto* pool = static_cast<BlockPool*>(state->arenaHead);
  if (pool == nullptr) return;
  state->arenaHead = nullptr;
  destroyBlockPool(pool);
}

std::uint32_t countArenaBlocks(const BackendState* state) {
  const auto* pool = static_cast<const BlockPool*>(state->arenaHead);
  return pool != nullptr ? countPoolBlocks(pool) : 0;
}

void reallocateBuffer(BackendState* state, void* oldBlock, std::size_t oldSize, std::size_t newSize,
                      void** out) {
  if (newSize == 0) {
    freeBackendMemory(state, &oldBlock);
    *out = nullptr;
    return;
  }
  void* block = allocateBackendMemory(state, newSize);
  // Only the grown tail is cleared: the head is the old contents (zeros without an old block).
  const std::size_t kept = oldBlock ? (oldSize < newSize ? oldSize : newSize) : 0;
  if (kept != 0) std::memcpy(block, oldBlock, kept);
  if (newSize > oldSize) std::memset(static_cast<unsigned char*>(block) + kept, 0, newSize - kept);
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
