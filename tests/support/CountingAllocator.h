// Counting client allocator for tests: every block the module takes and returns passes
// through here, so a test can prove that nothing leaks and nothing bypasses the callbacks.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>

#include "support/FatalError.h"
#include "support/Memory.h"

namespace vorna::testing {

struct AllocationCounts {
  std::int64_t blocksOut = 0;    // live blocks
  std::int64_t bytesOut = 0;     // live bytes (as requested by the module)
  std::int64_t allocations = 0;  // calls of the allocation callback that succeeded
  std::int64_t frees = 0;        // calls of the free callback with a non-null block
  std::int64_t peakBytes = 0;    // the most bytes live at once since the last reset
  std::size_t lastRequest = 0;   // the size of the latest request
  // A running hash of the sizes of every request since the last reset, in order: two
  // compiles that asked for the same blocks in the same order have the same digest.
  std::uint64_t requestDigest = 0;
};

class CountingAllocator {
public:
  static void* allocate(std::size_t size);
  static void free(void* block);
  // Installs the two callbacks above as the module's allocation callbacks.
  static void install();
  static AllocationCounts counts();
  // Clears the totals (not the live counts) and disarms failures.
  static void resetTotals();
  // The allocation `n` requests from now (1 = the next) returns null; 0 disarms.
  static void failAfter(std::int64_t n);
  // With a nonzero seed, each block is placed after a pseudo-random gap, so that blocks
  // land at other addresses and in another order than they would; 0 turns it off.
  static void scatterBlocks(std::uint32_t seed);
};

// The tests that fail every allocation of a compile in turn split the allocation numbers
// into this many interleaved shards (shard k fails k+1, k+1+SHARDS, ...), so that each test
// stays short under the sanitizers while together they still fail every allocation.
constexpr int FAILURE_SHARDS = 8;

// Operator-new calls made by this process (counted by the test binaries' replacement of
// the global operator new); library code must never add to it.
std::int64_t globalNewCount();

// Installs the counting allocator, an allocator context and a recovery point (so a fatal
// error raises a FatalErrorSignal instead of ending the test program). At tear-down the
// test fails if any block the module took is still out.
class RuntimeTest : public ::testing::Test {
protected:
  void SetUp() override;
  void TearDown() override;

  AllocationCounts countsAtStart_;
  AllocatorContext context_;
  RecoveryPoint recoveryPoint_;
  AllocatorContext* previousContext_ = nullptr;
  RecoveryPoint* previousRecovery_ = nullptr;
  bool checkLeaks_ = true;
};

}  // namespace vorna::testing
