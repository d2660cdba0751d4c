// The back end's arena (pooled small blocks, listed large ones) and buffer reallocation.
#include "machine/BackendMemory.h"

#include <cstring>

#include "machine/BackendError.h"
#include "machine/BackendState.h"

namespace vorna {

namespace {

// Blocks up to POOL_LARGEST_BLOCK bytes (a register set's 512-byte chunk with its record
// among them) are carved from slabs in POOL_GRANULE steps; a freed one waits on its slab's
// free list for the next request of its size class. The word pair in front of every
// payload tells a pooled block (its size class and the offset of its slab) from a large one.
//
// Each slab holds blocks of one size class, and a slab whose blocks are all free goes back
// to the client. Phases of the back end use blocks of different sizes (the liveness sets'
// chunks, then the interference graph's words, ...) and different lifetimes: a slab shared
// by every class stays as long as any of its blocks does, so that the freed blocks of one
// phase, kept for their class only, would add up over the phases. Small slabs of one class
// empty early: on a long program the peak is about a sixth lower than with shared 32 KiB
// slabs, for a few thousand more client calls. Requests are served from the slab that
// most recently gained a free block, before a new block is carved.
constexpr std::size_t POOL_GRANULE = 8;
constexpr std::size_t POOL_LARGEST_BLOCK = 1024;
constexpr std::size_t POOL_CLASS_COUNT = POOL_LARGEST_BLOCK / POOL_GRANULE + 1;
// A free block holds the link of its slab's list.
constexpr std::size_t POOL_SMALLEST_CLASS = 1;
// A slab spans at least POOL_SLAB_BYTES and at least POOL_SLAB_BLOCKS blocks.
constexpr std::size_t POOL_SLAB_BYTES = 2048;
constexpr std::size_t POOL_SLAB_BLOCKS = 8;
constexpr std::uint32_t POOLED_MARKER = 0x506F6F6Cu;
constexpr std::uint32_t LARGE_MARKER = 0x4C617267u;

// The placement word: the size class in the low half (0 for a large block), the distance of the tag
// from its slab's start in the high half.
struct BlockTag {
  std::uint32_t placement;
  std::uint32_t marker;
};
static_assert(sizeof(BlockTag) == POOL_GRANULE);

struct LargeBlockHeader {
  ArenaBlockHeader links;
  BlockTag tag;
};

struct FreeBlock {
  FreeBlock* next;
};

// A slab keeps the client's alignment for the blocks carved from it.
struct alignas(16) SlabHeader {
  SlabHeader* older;  // every slab of the arena
  SlabHeader* newer;
  // The slabs of the class with a free block (exactly those whose freeBlocks is not null).
  SlabHeader* partialPrevious;
  SlabHeader* partialNext;
  FreeBlock* freeBlocks;
  char* carvedEnd;  // the end of the blocks carved so far
  std::uint32_t liveBlocks;  // carved and not freed
  std::uint32_t sizeClass;
};

std::size_t blockSpan(std::size_t sizeClass) { return sizeof(BlockTag) + sizeClass * POOL_GRANULE; }

constexpr std::size_t slabSize(std::size_t sizeClass) {
  const std::size_t byBlocks = sizeof(SlabHeader) + POOL_SLAB_BLOCKS * (sizeof(BlockTag) + sizeClass * POOL_GRANULE);
  return byBlocks > POOL_SLAB_BYTES ? byBlocks : POOL_SLAB_BYTES;
}
static_assert(slabSize(POOL_CLASS_COUNT - 1) <= 0x10000 && POOL_CLASS_COUNT <= 0x10000, "a tag's halves hold these");

// What the state's arenaHead points to, made with the first block.
struct ArenaRecord {
  ArenaBlockHeader* newestLarge;
  SlabHeader* newestSlab;
  // Per size class: the slab blocks are carved from (null before the first), and the
  // slabs with a free block, the one that gained it last first.
  SlabHeader* carvingSlabs[POOL_CLASS_COUNT];
  SlabHeader* partialSlabs[POOL_CLASS_COUNT];
  std::uint32_t liveBlocks;  // handed out and not freed, of both kinds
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

void pushPartialSlab(ArenaRecord* arena, SlabHeader* slab) {
  SlabHeader*& head = arena->partialSlabs[slab->sizeClass];
  slab->partialPrevious = nullptr;
  slab->partialNext = head;
  if (head) head->partialPrevious = slab;
  head = slab;
}

void unlinkPartialSlab(ArenaRecord* arena, SlabHeader* slab) {
  if (slab->partialPrevious)
    slab->partialPrevious->partialNext = slab->partialNext;
  else
    arena->partialSlabs[slab->sizeClass] = slab->partialNext;
  if (slab->partialNext) slab->partialNext->partialPrevious = slab->partialPrevious;
}

SlabHeader* slabOf(BlockTag* tag) {
  return reinterpret_cast<SlabHeader*>(reinterpret_cast<char*>(tag) - (tag->placement >> 16));
}

// An emptied slab goes back to the client; its class's carving slab is only carved again
// from its start.
void releaseEmptySlab(BackendState* state, ArenaRecord* arena, SlabHeader* slab) {
  if (slab->freeBlocks) unlinkPartialSlab(arena, slab);
  slab->freeBlocks = nullptr;
  if (slab == arena->carvingSlabs[slab->sizeClass]) {
    slab->carvedEnd = reinterpret_cast<char*>(slab + 1);
    return;
  }
  if (slab->newer)
    slab->newer->older = slab->older;
  else
    arena->newestSlab = slab->older;
  if (slab->older) slab->older->newer = slab->newer;
  state->free(slab);
}

void* allocatePooled(BackendState* state, ArenaRecord* arena, std::size_t sizeClass) {
  if (SlabHeader* partial = arena->partialSlabs[sizeClass]) {
    FreeBlock* block = partial->freeBlocks;
    partial->freeBlocks = block->next;
    if (partial->freeBlocks == nullptr) unlinkPartialSlab(arena, partial);
    ++partial->liveBlocks;
    return block;
  }
  const std::size_t span = blockSpan(sizeClass);
  const std::size_t size = slabSize(sizeClass);
  SlabHeader* slab = arena->carvingSlabs[sizeClass];
  if (slab == nullptr || static_cast<std::size_t>(reinterpret_cast<char*>(slab) + size - slab->carvedEnd) < span) {
    // The rest of the old slab stays unused: it is smaller than one block.
    slab = static_cast<SlabHeader*>(allocateClientBlock(state, size));
    *slab = SlabHeader{arena->newestSlab, nullptr, nullptr, nullptr, nullptr, reinterpret_cast<char*>(slab + 1), 0,
                       static_cast<std::uint32_t>(sizeClass)};
    if (arena->newestSlab) arena->newestSlab->newer = slab;
    arena->newestSlab = slab;
    arena->carvingSlabs[sizeClass] = slab;
  }
  auto* tag = reinterpret_cast<BlockTag*>(slab->carvedEnd);
  const auto offset = static_cast<std::uint32_t>(slab->carvedEnd - reinterpret_cast<char*>(slab));
  slab->carvedEnd += span;
  *tag = BlockTag{static_cast<std::uint32_t>(sizeClass) | offset << 16, POOLED_MARKER};
  ++slab->liveBlocks;
  return tag + 1;
}

}  // namespace

void* allocateArenaBlock(BackendState* state, std::size_t size) {
  if (size > SIZE_MAX - sizeof(LargeBlockHeader))
    raiseBackendError(state, BACKEND_ERROR_OUT_OF_MEMORY, nullptr, "", 0);
  ArenaRecord* arena = getArenaRecord(state);
  void* payload;
  if (size <= POOL_LARGEST_BLOCK) {
    std::size_t sizeClass = (size + POOL_GRANULE - 1) / POOL_GRANULE;
    if (sizeClass < POOL_SMALLEST_CLASS) sizeClass = POOL_SMALLEST_CLASS;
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
  BlockTag* tag = static_cast<BlockTag*>(payload) - 1;
  const std::uint32_t sizeClass = tag->placement & 0xFFFFu;
  const std::uint32_t offset = tag->placement >> 16;
  if (tag->marker == POOLED_MARKER && sizeClass >= POOL_SMALLEST_CLASS && sizeClass < POOL_CLASS_COUNT &&
      offset >= sizeof(SlabHeader) && offset + blockSpan(sizeClass) <= slabSize(sizeClass)) {
    SlabHeader* slab = slabOf(tag);
    if (slab->liveBlocks == 0 || slab->sizeClass != sizeClass) raiseBackendErrorInCore(state);
    if (--slab->liveBlocks == 0) {
      releaseEmptySlab(state, arena, slab);
    } else {
      if (slab->freeBlocks == nullptr) pushPartialSlab(arena, slab);
      *static_cast<FreeBlock*>(payload) = FreeBlock{slab->freeBlocks};
      slab->freeBlocks = static_cast<FreeBlock*>(payload);
    }
  } else if (tag->marker == LARGE_MARKER && tag->placement == 0) {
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
