// Slabs of one size class each, a free list per slab, and the large blocks listed.
#include "support/BlockPool.h"

#include "support/FatalError.h"

namespace vorna {

namespace {

// Blocks are carved in POOL_GRANULE steps; a freed one waits on its slab's free list for
// the next request of its size class. The word pair in front of every payload tells a
// pooled block (its size class and the offset of its slab) from a large one.
//
// Each slab holds blocks of one size class, and a slab whose blocks are all free goes back
// to the owner. Phases of a compile use blocks of different sizes and lifetimes: a slab
// shared by every class stays as long as any of its blocks does, so that the freed blocks
// of one phase, kept for their class only, would add up over the phases. Small slabs of
// one class empty early, for a few more calls of the owner. Requests are served from the
// slab that most recently gained a free block, before a new block is carved.
constexpr std::size_t POOL_GRANULE = 8;
constexpr std::size_t POOL_CLASS_COUNT = POOL_LARGEST_BLOCK / POOL_GRANULE + 1;
// A free block holds the link of its slab's list.
constexpr std::size_t POOL_SMALLEST_CLASS = 1;
constexpr std::size_t POOL_SLAB_BLOCKS = 8;
// The largest slab the tag's offset half can name.
constexpr std::size_t POOL_LARGEST_SLAB = 0x10000;

// The placement word: the size class in the low half (0 for a large block), the distance of
// the tag from its slab's start in the high half.
struct BlockTag {
  std::uint32_t placement;
  std::uint32_t marker;
};
static_assert(sizeof(BlockTag) == POOL_GRANULE);

struct LargeBlockHeader {
  LargeBlockHeader* newer;
  LargeBlockHeader* older;
  BlockTag tag;
};
static_assert(sizeof(LargeBlockHeader) % POOL_GRANULE == 0);

// The owner's paths out. A function pointer cannot carry [[noreturn]], so a callback that
// returns after all ends the compile here rather than letting the pool go on.
[[noreturn]] void reportExhausted(const BlockPoolSource* source, void* owner) {
  source->exhausted(owner);
  raiseFatalError(FATAL_OUT_OF_MEMORY);
}

[[noreturn]] void reportMisuse(const BlockPoolSource* source, void* owner) {
  source->misuse(owner);
  raiseFatalError(FATAL_INTERNAL_ERROR);
}

struct FreeBlock {
  FreeBlock* next;
};

// Slabs may themselves be blocks of another pool, which are only 8-aligned: the header asks
// for no more than its pointers need.
struct SlabHeader {
  SlabHeader* older;  // every slab of the pool
  SlabHeader* newer;
  // The slabs of the class with a free block (exactly those whose freeBlocks is not null).
  SlabHeader* partialPrevious;
  SlabHeader* partialNext;
  FreeBlock* freeBlocks;
  char* carvedEnd;  // the end of the blocks carved so far
  BlockPool* pool;  // a block freed into another pool of the same kind is caught here
  std::uint32_t liveBlocks;  // carved and not freed
  std::uint32_t sizeClass;
  std::uint32_t bytes;  // the slab's size, header included
};

static_assert(alignof(SlabHeader) <= POOL_GRANULE && sizeof(SlabHeader) % POOL_GRANULE == 0);

constexpr std::size_t blockSpan(std::size_t sizeClass) { return sizeof(BlockTag) + sizeClass * POOL_GRANULE; }

// At least POOL_SLAB_BLOCKS blocks of the largest class fit the largest slab a tag can name.
static_assert(sizeof(SlabHeader) + POOL_SLAB_BLOCKS * blockSpan(POOL_CLASS_COUNT - 1) <= POOL_LARGEST_SLAB &&
                  POOL_CLASS_COUNT <= 0x10000,
              "a tag's halves hold these");

}  // namespace

struct BlockPool {
  const BlockPoolSource* source;
  void* owner;
  // The source's markers, read on every free.
  std::uint32_t pooledMarker;
  std::uint32_t largeMarker;
  LargeBlockHeader* newestLarge;
  SlabHeader* newestSlab;
  // Per size class: the slab blocks are carved from (null before the first), and the
  // slabs with a free block, the one that gained it last first.
  SlabHeader* carvingSlabs[POOL_CLASS_COUNT];
  SlabHeader* partialSlabs[POOL_CLASS_COUNT];
  std::uint32_t liveBlocks;  // handed out and not freed, of both kinds
  std::uint32_t ownerBlocks;  // slabs and large blocks
};

namespace {

void pushPartialSlab(BlockPool* pool, SlabHeader* slab) {
  SlabHeader*& head = pool->partialSlabs[slab->sizeClass];
  slab->partialPrevious = nullptr;
  slab->partialNext = head;
  if (head) head->partialPrevious = slab;
  head = slab;
}

void unlinkPartialSlab(BlockPool* pool, SlabHeader* slab) {
  if (slab->partialPrevious)
    slab->partialPrevious->partialNext = slab->partialNext;
  else
    pool->partialSlabs[slab->sizeClass] = slab->partialNext;
  if (slab->partialNext) slab->partialNext->partialPrevious = slab->partialPrevious;
}

// An emptied slab goes back to the owner; its class's carving slab is only carved again
// from its start.
[[gnu::noinline]] void releaseEmptySlab(BlockPool* pool, SlabHeader* slab) {
  if (slab->freeBlocks) unlinkPartialSlab(pool, slab);
  slab->freeBlocks = nullptr;
  if (slab == pool->carvingSlabs[slab->sizeClass]) {
    slab->carvedEnd = reinterpret_cast<char*>(slab + 1);
    return;
  }
  if (slab->newer)
    slab->newer->older = slab->older;
  else
    pool->newestSlab = slab->older;
  if (slab->older) slab->older->newer = slab->newer;
  --pool->ownerBlocks;
  pool->source->giveBack(pool->owner, slab);
}

// The slow paths stay out of line, so that taking a free block and giving one back need no
// frame of their own.
[[gnu::noinline]] void* carveBlock(BlockPool* pool, std::size_t sizeClass) {
  const std::size_t span = blockSpan(sizeClass);
  SlabHeader* slab = pool->carvingSlabs[sizeClass];
  if (slab == nullptr || static_cast<std::size_t>(reinterpret_cast<char*>(slab) + slab->bytes - slab->carvedEnd) < span) {
    // The rest of the old slab stays unused: it is smaller than one block.
    const BlockPoolSource* source = pool->source;
    std::size_t size = source->firstSlabBytes;
    std::size_t blocks = source->firstSlabBlocks;
    if (slab != nullptr) {
      size = 2 * slab->bytes < source->largestSlabBytes ? 2 * slab->bytes : source->largestSlabBytes;
      blocks = POOL_SLAB_BLOCKS;
    }
    if (size < sizeof(SlabHeader) + blocks * span) size = sizeof(SlabHeader) + blocks * span;
    slab = static_cast<SlabHeader*>(source->obtain(pool->owner, size));
    *slab = SlabHeader{pool->newestSlab, nullptr, nullptr, nullptr, nullptr, reinterpret_cast<char*>(slab + 1), pool, 0,
                       static_cast<std::uint32_t>(sizeClass), static_cast<std::uint32_t>(size)};
    if (pool->newestSlab) pool->newestSlab->newer = slab;
    pool->newestSlab = slab;
    pool->carvingSlabs[sizeClass] = slab;
    ++pool->ownerBlocks;
  }
  auto* tag = reinterpret_cast<BlockTag*>(slab->carvedEnd);
  const auto offset = static_cast<std::uint32_t>(slab->carvedEnd - reinterpret_cast<char*>(slab));
  slab->carvedEnd += span;
  *tag = BlockTag{static_cast<std::uint32_t>(sizeClass) | offset << 16, pool->pooledMarker};
  ++slab->liveBlocks;
  ++pool->liveBlocks;
  return tag + 1;
}

[[gnu::noinline]] void* allocateLargeBlock(BlockPool* pool, std::size_t size) {
  if (size > SIZE_MAX - sizeof(LargeBlockHeader)) reportExhausted(pool->source, pool->owner);
  auto* block = static_cast<LargeBlockHeader*>(pool->source->obtain(pool->owner, size + sizeof(LargeBlockHeader)));
  *block = LargeBlockHeader{nullptr, pool->newestLarge, BlockTag{0, pool->largeMarker}};
  if (pool->newestLarge) pool->newestLarge->newer = block;
  pool->newestLarge = block;
  ++pool->ownerBlocks;
  ++pool->liveBlocks;
  return block + 1;
}

[[gnu::noinline]] void releaseLargeBlock(BlockPool* pool, LargeBlockHeader* block) {
  if (block->newer)
    block->newer->older = block->older;
  else
    pool->newestLarge = block->older;
  if (block->older) block->older->newer = block->newer;
  --pool->ownerBlocks;
  pool->source->giveBack(pool->owner, block);
}

}  // namespace

BlockPool* createBlockPool(const BlockPoolSource* source, void* owner) {
  if (source->firstSlabBytes > source->largestSlabBytes || source->largestSlabBytes > POOL_LARGEST_SLAB ||
      source->firstSlabBlocks == 0 || source->firstSlabBlocks > POOL_SLAB_BLOCKS)
    reportMisuse(source, owner);
  auto* pool = static_cast<BlockPool*>(source->obtain(owner, sizeof(BlockPool)));
  *pool = BlockPool{};
  pool->source = source;
  pool->owner = owner;
  pool->pooledMarker = source->pooledMarker;
  pool->largeMarker = source->largeMarker;
  return pool;
}

void* allocatePoolBlock(BlockPool* pool, std::size_t size) {
  if (size > POOL_LARGEST_BLOCK) return allocateLargeBlock(pool, size);
  const std::size_t sizeClass = size > POOL_GRANULE ? (size + POOL_GRANULE - 1) / POOL_GRANULE : POOL_SMALLEST_CLASS;
  SlabHeader* partial = pool->partialSlabs[sizeClass];
  if (partial == nullptr) return carveBlock(pool, sizeClass);
  FreeBlock* block = partial->freeBlocks;
  partial->freeBlocks = block->next;
  ++partial->liveBlocks;
  ++pool->liveBlocks;
  if (block->next == nullptr) unlinkPartialSlab(pool, partial);
  return block;
}

void freePoolBlock(BlockPool* pool, void* payload) {
  if (payload == nullptr) return;
  BlockTag* tag = static_cast<BlockTag*>(payload) - 1;
  const std::uint32_t sizeClass = tag->placement & 0xFFFFu;
  const std::uint32_t offset = tag->placement >> 16;
  if (tag->marker == pool->pooledMarker && sizeClass >= POOL_SMALLEST_CLASS && sizeClass < POOL_CLASS_COUNT &&
      offset >= sizeof(SlabHeader) && offset + blockSpan(sizeClass) <= POOL_LARGEST_SLAB) {
    auto* slab = reinterpret_cast<SlabHeader*>(reinterpret_cast<char*>(tag) - offset);
    // The pool's count covers the slab's.
    if (slab->pool != pool || slab->sizeClass != sizeClass || offset + blockSpan(sizeClass) > slab->bytes ||
        slab->liveBlocks == 0)
      reportMisuse(pool->source, pool->owner);
    --pool->liveBlocks;
    if (--slab->liveBlocks == 0) return releaseEmptySlab(pool, slab);
    if (slab->freeBlocks == nullptr) pushPartialSlab(pool, slab);
    *static_cast<FreeBlock*>(payload) = FreeBlock{slab->freeBlocks};
    slab->freeBlocks = static_cast<FreeBlock*>(payload);
  } else if (tag->marker == pool->largeMarker && tag->placement == 0 && pool->liveBlocks != 0) {
    --pool->liveBlocks;
    releaseLargeBlock(pool, static_cast<LargeBlockHeader*>(payload) - 1);
  } else {
    reportMisuse(pool->source, pool->owner);
  }
}

std::uint32_t destroyBlockPool(BlockPool* pool) {
  const std::uint32_t left = pool->liveBlocks;
  const BlockPoolSource* source = pool->source;
  void* owner = pool->owner;
  while (pool->newestLarge) releaseLargeBlock(pool, pool->newestLarge);
  for (SlabHeader* slab = pool->newestSlab; slab != nullptr;) {
    SlabHeader* older = slab->older;
    source->giveBack(owner, slab);
    slab = older;
  }
  source->giveBack(owner, pool);
  return left;
}

std::uint32_t countPoolBlocks(const BlockPool* pool) { return pool->liveBlocks; }

std::uint32_t countPoolOwnerBlocks(const BlockPool* pool) { return pool->ownerBlocks + 1; }

}  // namespace vorna
