// The back end's arena (pooled small blocks, listed large ones) and buffer reallocation.
#include "machine/BackendMemory.h"

#include <cstring>

#include "machine/BackendError.h"
#include "machine/BackendState.h"

namespace vorna {

namespace {

// Blocks up to POOL_LARGEST_BLOCK bytes (a register set's 512-byte chunk with its record
// among them) are carved from slabs in POOL_GRANULE steps; a freed one waits on the free
// list of its size class for the next request of that class. The word pair in front of
// every payload tells a pooled block (its size class) from a large one.
constexpr std::size_t POOL_GRANULE = 8;
constexpr std::size_t POOL_LARGEST_BLOCK = 1024;
constexpr std::size_t POOL_CLASS_COUNT = POOL_LARGEST_BLOCK / POOL_GRANULE + 1;
constexpr std::size_t POOL_SLAB_SIZE = 32768;
constexpr std::uint32_t POOLED_MARKER = 0x506F6F6Cu;
constexpr std::uint32_t LARGE_MARKER = 0x4C617267u;

struct BlockTag {
  std::uint32_t sizeClass;
  std::uint32_t marker;
};
static_assert(sizeof(BlockTag) == POOL_GRANULE);

struct LargeBlockHeader {
  ArenaBlockHeader links;
  BlockTag tag;
};

// A slab keeps the client's alignment for the blocks carved from it.
struct alignas(16) SlabHeader {
  SlabHeader* older;
};

// What the state's arenaHead points to, made with the first block.
struct ArenaRecord {
  ArenaBlockHeader* newestLarge;
  SlabHeader* newestSlab;
  char* next;  // the unused rest of the newest slab
  char* end;
  void* freeBlocks[POOL_CLASS_COUNT];  // linked through their payloads
  std::uint32_t liveBlocks;            // handed out and not freed, of both kinds
};

void* allocateClientBlock(BackendState* state, std::size_t size) {
  void* block = state->allocate(size);
  if (block == nullptr) raiseBackendError(state, BACKEND_ERROR_OUT_OF_MEMORY, nullptr, "", 0);
  return block;
}

ArenaRecord* getArenaRecord(BackendState* state) {
  if (state->arenaHead == nullptr) {
    auto* record = static_cast<ArenaRecord*>(allocateClientBlock(state, sizeof(ArenaRecord)));
    *record = ArenaRecord{};
    state->arenaHead = record;
  }
  return static_cast<ArenaRecord*>(state->arenaHead);
}

void unlinkAndFree(BackendState* state, ArenaRecord* arena, ArenaBlockHeader* block) {
  if (block->newer)
    block->newer->older = block->older;
  else
    arena->newestLarge = block->older;
  if (block->older) block->older->newer = block->newer;
  state->free(block);
}

void* allocatePooled(BackendState* state, ArenaRecord* arena, std::size_t sizeClass) {
  void*& freeBlock = arena->freeBlocks[sizeClass];
  if (freeBlock != nullptr) {
    void* payload = freeBlock;
    std::memcpy(&freeBlock, payload, sizeof(void*));
    return payload;
  }
  const std::size_t span = sizeof(BlockTag) + sizeClass * POOL_GRANULE;
  if (arena->next == nullptr || static_cast<std::size_t>(arena->end - arena->next) < span) {
    // The rest of the old slab stays unused: it is smaller than one block of this class.
    auto* slab = static_cast<SlabHeader*>(allocateClientBlock(state, POOL_SLAB_SIZE));
    slab->older = arena->newestSlab;
    arena->newestSlab = slab;
    arena->next = reinterpret_cast<char*>(slab + 1);
    arena->end = reinterpret_cast<char*>(slab) + POOL_SLAB_SIZE;
  }
  auto* tag = reinterpret_cast<BlockTag*>(arena->next);
  arena->next += span;
  *tag = BlockTag{static_cast<std::uint32_t>(sizeClass), POOLED_MARKER};
  return tag + 1;
}

}  // namespace

void* allocateArenaBlock(BackendState* state, std::size_t size) {
  if (size > SIZE_MAX - sizeof(LargeBlockHeader))
    raiseBackendError(state, BACKEND_ERROR_OUT_OF_MEMORY, nullptr, "", 0);
  ArenaRecord* arena = getArenaRecord(state);
  void* payload;
  if (size <= POOL_LARGEST_BLOCK) {
    // A zero-byte request still gets a block of its own.
    const std::size_t sizeClass = size == 0 ? 1 : (size + POOL_GRANULE - 1) / POOL_GRANULE;
    payload = allocatePooled(state, arena, sizeClass);
  } else {
    auto* block = static_cast<LargeBlockHeader*>(allocateClientBlock(state, size + sizeof(LargeBlockHeader)));
    ArenaBlockHeader* head = arena->newestLarge;
    block->links = ArenaBlockHeader{nullptr, head};
    block->tag = BlockTag{0, LARGE_MARKER};
    if (head) head->newer = &block->links;
    arena->newestLarge = &block->links;
    payload = block + 1;
  }
  ++arena->liveBlocks;
  return payload;
}

void* allocateBackendMemory(BackendState* state, std::size_t size) {
  if (size == 0) return nullptr;
  return allocateArenaBlock(state, size);
}

void freeBackendMemory(BackendState* state, void** slot) {
  void* payload = *slot;
  *slot = nullptr;
  if (payload == nullptr) return;
  auto* arena = static_cast<ArenaRecord*>(state->arenaHead);
  if (arena == nullptr || arena->liveBlocks == 0) raiseBackendErrorInCore(state);
  const BlockTag* tag = static_cast<const BlockTag*>(payload) - 1;
  if (tag->marker == POOLED_MARKER && tag->sizeClass != 0 && tag->sizeClass < POOL_CLASS_COUNT) {
    void*& freeBlock = arena->freeBlocks[tag->sizeClass];
    std::memcpy(payload, &freeBlock, sizeof(void*));
    freeBlock = payload;
  } else if (tag->marker == LARGE_MARKER) {
    unlinkAndFree(state, arena, &(static_cast<LargeBlockHeader*>(payload) - 1)->links);
  } else {
    raiseBackendErrorInCore(state);
  }
  --arena->liveBlocks;
}

void freeAllBackendMemory(BackendState* state) {
  auto* arena = static_cast<ArenaRecord*>(state->arenaHead);
  if (arena == nullptr) return;
  while (arena->newestLarge) unlinkAndFree(state, arena, arena->newestLarge);
  for (SlabHeader* slab = arena->newestSlab; slab != nullptr;) {
    SlabHeader* older = slab->older;
    state->free(slab);
    slab = older;
  }
  state->arenaHead = nullptr;
  state->free(arena);
}

std::uint32_t countArenaBlocks(const BackendState* state) {
  const auto* arena = static_cast<const ArenaRecord*>(state->arenaHead);
  return arena != nullptr ? arena->liveBlocks : 0;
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
