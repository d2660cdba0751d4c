// A pool of individually freeable blocks: small ones carved from slabs of one size class
// each, large ones listed, all of them drawn from and given back to an owner's callbacks,
// so that many short-lived blocks take few calls of the owner and whatever is left can go
// at once. A compile's module memory and the back end's arena are both built on it.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vorna {

struct BlockPool;

// Where a pool's slabs and large blocks come from, and what a pool that finds itself
// misused does. Each pool of one kind shares one constant record of these.
struct BlockPoolSource {
  // A block of at least `size` bytes, aligned as the client's blocks are (16); never null:
  // a failure leaves through the owner's error path.
  void* (*obtain)(void* owner, std::size_t size);
  void (*giveBack)(void* owner, void* block);
  // A request no block can meet: the owner's out-of-memory path. Never returns.
  void (*exhausted)(void* owner);
  // A block freed twice, into another pool, or never from a pool: a broken invariant.
  // Never returns.
  void (*misuse)(void* owner);
  // A class's first slab spans firstSlabBytes and at least firstSlabBlocks blocks, each
  // later one twice its carving slab up to largestSlabBytes (at most 64 KiB) and at least
  // eight blocks: a class that serves a few blocks takes little memory, one that serves
  // thousands few calls.
  std::size_t firstSlabBytes;
  std::size_t firstSlabBlocks;
  std::size_t largestSlabBytes;
  // Told apart in every block's tag, so that a block of one kind of pool freed into the
  // other kind is caught even before its slab is looked at.
  std::uint32_t pooledMarker;
  std::uint32_t largeMarker;
};

// Blocks of at most this many bytes come from slabs; larger ones are blocks of their own.
constexpr std::size_t POOL_LARGEST_BLOCK = 1024;

// An empty pool whose record is a block of the owner's.
BlockPool* createBlockPool(const BlockPoolSource* source, void* owner);
// At least `size` bytes (a block for size 0 too), 8-aligned, not cleared; never null.
void* allocatePoolBlock(BlockPool* pool, std::size_t size);
// Returns a block of this pool; null is ignored.
void freePoolBlock(BlockPool* pool, void* block);
// Gives every slab, every large block and the record back to the owner, whether or not
// their blocks were freed. Returns the number of blocks that were still out.
std::uint32_t destroyBlockPool(BlockPool* pool);
// Blocks handed out and not yet freed.
std::uint32_t countPoolBlocks(const BlockPool* pool);
// Blocks of the owner the pool holds: its slabs, its large blocks and its record.
std::uint32_t countPoolOwnerBlocks(const BlockPool* pool);

}  // namespace vorna
