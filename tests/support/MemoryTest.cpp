// Client-callback memory, the arena and the fatal-error path.
#include <gtest/gtest.h>

#include <thread>

#include "support/CountingAllocator.h"
#include "support/FatalError.h"
#include "support/InlineVector.h"
#include "support/Memory.h"
#include "support/Mutex.h"
#include "support/ThreadSlots.h"

namespace vorna {
namespace {

using testing::CountingAllocator;

class MemoryTest : public testing::RuntimeTest {};

TEST_F(MemoryTest, AllocationAsksTheClientForFourMoreBytes) {
  struct Case {
    std::size_t request;
    std::size_t asked;
  } cases[] = {{0, 4}, {1, 5}, {100, 104}};
  for (const Case& c : cases) {
    void* block = allocateMemory(getCurrentAllocator(), c.request);
    EXPECT_EQ(CountingAllocator::counts().lastRequest, c.asked) << c.request;
    freeMemory(block);
  }
}

TEST_F(MemoryTest, ImpossibleSizeIsOutOfMemory) {
  EXPECT_THROW(allocateMemory(getCurrentAllocator(), SIZE_MAX - 2), FatalErrorSignal);
  EXPECT_EQ(recoveryPoint_.code, FATAL_OUT_OF_MEMORY);
}

TEST_F(MemoryTest, NullFromTheClientResumesAtTheRecoveryPoint) {
  CountingAllocator::failAfter(1);
  EXPECT_THROW(allocateMemory(getCurrentAllocator(), 16), FatalErrorSignal);
  EXPECT_EQ(recoveryPoint_.code, FATAL_OUT_OF_MEMORY);
}

TEST_F(MemoryTest, FreeAndCurrentAllocatorNeedAContext) {
  void* block = allocateMemory(getCurrentAllocator(), 8);
  setCurrentAllocator(nullptr);
  EXPECT_FALSE(hasCurrentAllocator());
  EXPECT_THROW(getCurrentAllocator(), FatalErrorSignal);
  EXPECT_THROW(freeMemory(block), FatalErrorSignal);
  EXPECT_EQ(recoveryPoint_.code, FATAL_INTERNAL_ERROR);
  setCurrentAllocator(&context_);
  freeMemory(block);
}

TEST_F(MemoryTest, ArenaChunking) {
  // Each step: request size, then the arena's total and the bytes left in its chunk.
  struct Step {
    std::size_t request;
    std::size_t total;
    std::size_t remaining;
  };
  const Step steps[] = {
      {1, 64, 64 - 8 - 4},      // the first request opens a minimum chunk; 1 byte takes 4
      {4, 64, 64 - 8 - 8},      // 4 bytes take 4
      {3, 64, 64 - 8 - 12},
      {100, 64 + 108, 0},       // above the minimum: exactly the aligned request + 8
      {1, 64 + 108 + 64, 52},   // the next request, however small, opens another chunk
  };
  Arena arena(64);
  for (const Step& step : steps) {
    arena.allocate(step.request);
    EXPECT_EQ(arena.totalBytes(), step.total) << step.request;
    EXPECT_EQ(arena.remainingInChunk(), step.remaining) << step.request;
  }
  EXPECT_EQ(CountingAllocator::counts().blocksOut - countsAtStart_.blocksOut, 3);
  arena.releaseAll();
  EXPECT_EQ(arena.totalBytes(), 0u);
  EXPECT_EQ(CountingAllocator::counts().blocksOut, countsAtStart_.blocksOut);
  // Still usable after release; an untouched arena releases nothing.
  arena.allocate(8);
  arena.releaseAll();
  Arena unused(256);
  unused.releaseAll();
  EXPECT_EQ(CountingAllocator::counts().blocksOut, countsAtStart_.blocksOut);
}

TEST_F(MemoryTest, ArenaTypedRecordsAreAligned) {
  struct Record {
    void* pointer;
    int value;
  };
  Arena arena(128);
  arena.allocate(4);
  for (int i = 0; i < 20; ++i) {
    Record* record = arena.make<Record>(Record{nullptr, i});
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(record) % alignof(Record), 0u);
    arena.allocate(1);
  }
}

TEST_F(MemoryTest, MakeObjectReturnsTheBlockWhenTheConstructorFails) {
  struct Failing {
    Failing() { raiseFatalError(FATAL_INTERNAL_ERROR); }
  };
  EXPECT_THROW(makeObject<Failing>(), FatalErrorSignal);
  EXPECT_EQ(CountingAllocator::counts().blocksOut, countsAtStart_.blocksOut);
}

// A fatal error deep inside a locked, allocating path unwinds to the recovery point with
// the lock open and every owned block returned.
TEST_F(MemoryTest, FatalErrorLeavesNoLockHeldAndNothingUnfreed) {
  Mutex mutex;
  mutex.create();
  auto lockedWork = [&] {
    MutexLock lock(&mutex);
    UniquePtr<int> owned = makeUnique<int>(7);
    InlineVector<int, 2> grown;
    for (int i = 0; i < 100; ++i) grown.push_back(i);
    Arena arena(32);
    arena.allocate(100);
    raiseFatalError(FATAL_INTERNAL_ERROR);
  };
  EXPECT_THROW(lockedWork(), FatalErrorSignal);
  EXPECT_EQ(CountingAllocator::counts().blocksOut, countsAtStart_.blocksOut);
  // Another thread can take the lock: it was released on the way out.
  bool taken = false;
  std::thread other([&] {
    MutexLock lock(&mutex);
    taken = true;
  });
  other.join();
  EXPECT_TRUE(taken);
  mutex.destroy();
}

TEST_F(MemoryTest, MutexAdmitsReentryByItsHolder) {
  Mutex mutex;
  mutex.create();
  {
    MutexLock outer(&mutex);
    MutexLock inner(&mutex);
  }
  mutex.destroy();
}

TEST(RefCountTest, CountsAreAtomic) {
  AtomicRefCount count{0};
  std::thread a([&] {
    for (int i = 0; i < 10000; ++i) incrementRefCount(&count);
  });
  std::thread b([&] {
    for (int i = 0; i < 10000; ++i) incrementRefCount(&count);
  });
  a.join();
  b.join();
  EXPECT_EQ(count.load(), 20000u);
  EXPECT_EQ(decrementRefCount(&count), 19999u);
}

}  // namespace
}  // namespace vorna
