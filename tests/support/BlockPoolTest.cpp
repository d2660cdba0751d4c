// The pool of a pooling allocator context: small blocks from slabs, large ones listed,
// everything back to the client when the context is destroyed, misuse caught.
#include <gtest/gtest.h>

#include <cstring>
#include <utility>
#include <vector>

#include "support/BlockPool.h"
#include "support/Containers.h"
#include "support/CountingAllocator.h"
#include "support/Memory.h"
#include "support/PooledMemory.h"

namespace vorna {
namespace {

using testing::CountingAllocator;

// A pooling context for a scope: registered at construction, its pool given back at the end
// even when a test stops early.
struct ScopedPoolingContext : PoolingAllocatorContext {
  ScopedPoolingContext() { initPoolingAllocatorContext(this); }
  ~ScopedPoolingContext() { destroyAllocatorContext(this); }
  ScopedPoolingContext(const ScopedPoolingContext&) = delete;
  ScopedPoolingContext& operator=(const ScopedPoolingContext&) = delete;
};

class BlockPoolTest : public testing::RuntimeTest {
protected:
  void SetUp() override {
    RuntimeTest::SetUp();
    setCurrentAllocator(&pooled_);
  }
  void TearDown() override {
    setCurrentAllocator(&context_);
    destroyAllocatorContext(&pooled_);
    RuntimeTest::TearDown();
  }
  std::int64_t clientBlocksOut() const { return CountingAllocator::counts().blocksOut - countsAtStart_.blocksOut; }

  ScopedPoolingContext pooled_;
};

TEST_F(BlockPoolTest, SmallBlocksShareSlabsAndKeepTheirContents) {
  // Sizes of class boundaries and between them, each block filled with its own byte.
  std::vector<std::pair<unsigned char*, std::size_t>> blocks;
  for (int round = 0; round < 40; ++round) {
    for (std::size_t size : {std::size_t{0}, std::size_t{1}, std::size_t{8}, std::size_t{9}, std::size_t{44},
                             std::size_t{200}, POOL_LARGEST_BLOCK}) {
      auto* block = static_cast<unsigned char*>(allocate(size));
      EXPECT_EQ(reinterpret_cast<std::uintptr_t>(block) % 8, 0u) << size;
      std::memset(block, static_cast<int>(blocks.size() & 0xFF), size);
      blocks.emplace_back(block, size);
    }
  }
  EXPECT_EQ(countPoolBlocks(pooled_.pool), blocks.size());
  // 280 blocks of five classes (0, 1 and 8 bytes share one) from a few slabs each, every
  // slab of a class twice the one before. The pool's record is a client block too.
  EXPECT_EQ(clientBlocksOut(), static_cast<std::int64_t>(countPoolOwnerBlocks(pooled_.pool)));
  EXPECT_LE(clientBlocksOut(), 1 + 5 * 6);
  for (std::size_t i = 0; i < blocks.size(); ++i)
    for (std::size_t k = 0; k < blocks[i].second; ++k)
      ASSERT_EQ(blocks[i].first[k], static_cast<unsigned char>(i & 0xFF)) << i << " " << k;
  // Freed in an order unlike the allocation's: emptied slabs go back to the client, all
  // but the one each class carves from.
  for (std::size_t i = 0; i < blocks.size(); i += 2) freeMemory(blocks[i].first);
  for (std::size_t i = 1; i < blocks.size(); i += 2) freeMemory(blocks[i].first);
  EXPECT_EQ(countPoolBlocks(pooled_.pool), 0u);
  // The record, and the carving slab of each of the five classes.
  EXPECT_EQ(clientBlocksOut(), 1 + 5);
  const std::uint64_t reclaimed = countReclaimedPoolBlocks();
  destroyAllocatorContext(&pooled_);
  EXPECT_EQ(countReclaimedPoolBlocks(), reclaimed);
  EXPECT_EQ(clientBlocksOut(), 0);
}

TEST_F(BlockPoolTest, AFreedBlockServesTheNextRequestOfItsClass) {
  // The class's first slab holds one block: the next two share the second slab, which
  // stays in use when one of them is freed.
  void* keep = allocate(40);
  void* first = allocate(40);
  void* second = allocate(40);
  void* otherClass = allocate(48);
  const std::int64_t calls = CountingAllocator::counts().allocations;
  freeMemory(first);
  EXPECT_EQ(allocate(33), first);  // 33 and 40 bytes share a class
  freeMemory(otherClass);
  EXPECT_NE(allocate(40), otherClass);
  EXPECT_EQ(CountingAllocator::counts().allocations, calls);
  (void)keep;
  (void)second;
}

TEST_F(BlockPoolTest, LargeBlocksGoToTheClientAndBackAtOnce) {
  void* small = allocate(16);
  const std::int64_t before = clientBlocksOut();
  void* large = allocate(POOL_LARGEST_BLOCK + 1);
  EXPECT_EQ(clientBlocksOut(), before + 1);
  EXPECT_GT(CountingAllocator::counts().lastRequest, POOL_LARGEST_BLOCK + 1);
  std::memset(large, 0x5A, POOL_LARGEST_BLOCK + 1);
  freeMemory(large);
  EXPECT_EQ(clientBlocksOut(), before);
  freeMemory(small);
}

TEST_F(BlockPoolTest, DestroyingTheContextFreesWhatIsStillOut) {
  Vector<int> numbers;
  for (int i = 0; i < 1000; ++i) numbers.push_back(i);
  for (int i = 0; i < 30; ++i) allocate(24);
  allocate(5000);
  const std::uint64_t reclaimed = countReclaimedPoolBlocks();
  // The vector's block is still out too.
  destroyAllocatorContext(&pooled_);
  EXPECT_EQ(countReclaimedPoolBlocks(), reclaimed + 32);
  EXPECT_EQ(clientBlocksOut(), 0);
  // The vector's storage went with the pool: it must not be freed again.
  new (&numbers) Vector<int>();
}

TEST_F(BlockPoolTest, AFailedClientCallIsOutOfMemoryAndLeavesThePoolWhole) {
  void* block = allocate(64);
  struct Case {
    const char* what;
    std::size_t size;
  } cases[] = {{"a new class's slab", 300}, {"a large block", 3000}};
  for (const Case& c : cases) {
    CountingAllocator::failAfter(1);
    EXPECT_THROW(allocate(c.size), FatalErrorSignal) << c.what;
    EXPECT_EQ(recoveryPoint_.code, FATAL_OUT_OF_MEMORY) << c.what;
    CountingAllocator::failAfter(0);
    void* again = allocate(c.size);
    freeMemory(again);
  }
  EXPECT_THROW(allocate(SIZE_MAX - 4), FatalErrorSignal);
  EXPECT_EQ(recoveryPoint_.code, FATAL_OUT_OF_MEMORY);
  freeMemory(block);
  EXPECT_EQ(countPoolBlocks(pooled_.pool), 0u);
}

TEST_F(BlockPoolTest, FreeingABlockThatIsNotTheContextsIsAnInternalError) {
  void* block = allocate(64);
  void* large = allocate(2000);
  ScopedPoolingContext other;
  void* foreignPooled = allocateMemory(&other, 64);
  alignas(8) unsigned char stack[32] = {};
  struct Case {
    const char* what;
    void* block;
  } cases[] = {
      {"a block of another pool", foreignPooled},
      {"memory of no pool", stack + 16},
      {"the middle of a block", static_cast<char*>(large) + 64},
  };
  for (const Case& c : cases) {
    EXPECT_THROW(freeMemory(c.block), FatalErrorSignal) << c.what;
    EXPECT_EQ(recoveryPoint_.code, FATAL_INTERNAL_ERROR) << c.what;
  }
  freeMemory(large);
  freeMemory(block);
  // The pool is empty: any block freed now is one too many.
  EXPECT_THROW(freeMemory(block), FatalErrorSignal);
  setCurrentAllocator(&other);
  freeMemory(foreignPooled);
  setCurrentAllocator(&pooled_);
}

}  // namespace
}  // namespace vorna
