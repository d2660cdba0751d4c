// Per-thread slots and the message language.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "support/CountingAllocator.h"
#include "support/MessageLanguage.h"
#include "support/ThreadSlots.h"

namespace vorna {
namespace {

// Checks the pool of 32 per-thread slots and the message language scope. A key is handed out once
// and shared, while the word behind it belongs to the calling thread. Tests that take keys give
// them back, since the pool outlives a single test.
class ThreadSlotsTest : public testing::RuntimeTest {};

// The values follow the order in which the runtime takes its keys, so another key taken earlier
// would shift them.
TEST_F(ThreadSlotsTest, RuntimeKeysTakeTheFirstSlotsInOrder) {
  EXPECT_EQ(messageLanguageKey, 0u);
  EXPECT_EQ(recoveryPointKey, 1u);
  EXPECT_EQ(allocatorContextKey, 2u);
  EXPECT_EQ(irContextKey, 3u);
}

TEST_F(ThreadSlotsTest, TheThirtyThirdSlotIsFatal) {
  std::vector<ThreadSlotKey> keys;
  for (;;) {
    ThreadSlotKey key = 0;
    try {
      allocateThreadSlot(&key);
    } catch (const FatalErrorSignal& signal) {
      EXPECT_EQ(signal.code, FATAL_INTERNAL_ERROR);
      // The key began as 0, a usable slot number, so the failing call must have overwritten it.
      EXPECT_EQ(key, INVALID_THREAD_SLOT_KEY);
      break;
    }
    keys.push_back(key);
    // Bounds the loop should the allocator fail to report exhaustion.
    ASSERT_LE(keys.size(), 32u);
  }
  // Whatever the runtime took, together with these, fills all 32.
  EXPECT_EQ(keys.back(), 31u);
  for (ThreadSlotKey& key : keys) freeThreadSlot(&key);
  ThreadSlotKey bad = 32;
  EXPECT_THROW(freeThreadSlot(&bad), FatalErrorSignal);
}

// Phase 1 allocates and phase 0 frees; another phase such as 5 leaves the key alone. The phase is
// returned in each case.
TEST_F(ThreadSlotsTest, ManageKeyIgnoresOtherPhases) {
  ThreadSlotKey key = 77;
  EXPECT_EQ(manageThreadSlotKey(&key, 5), 5);
  EXPECT_EQ(key, 77u);
  EXPECT_EQ(manageThreadSlotKey(&key, 1), 1);
  EXPECT_LT(key, 32u);
  EXPECT_EQ(manageThreadSlotKey(&key, 0), 0);
}

TEST_F(ThreadSlotsTest, ThreadsSeeOnlyTheirOwnSlots) {
  ThreadSlotKey key;
  allocateThreadSlot(&key);
  setThreadSlot(&key, 1);
  std::vector<ThreadSlotWord> seen(8);
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      EXPECT_EQ(getThreadSlot(&key), 0u);  // every thread's block starts at zero
      for (int i = 0; i < 1000; ++i) {
        setThreadSlot(&key, static_cast<ThreadSlotWord>(100 + t));
        std::this_thread::yield();
        // Leaving early keeps seen[t] at 0, which the comparison after the joins reports.
        if (getThreadSlot(&key) != static_cast<ThreadSlotWord>(100 + t)) return;
      }
      seen[t] = getThreadSlot(&key);
    });
  }
  for (auto& thread : threads) thread.join();
  for (int t = 0; t < 8; ++t) EXPECT_EQ(seen[t], static_cast<ThreadSlotWord>(100 + t));
  EXPECT_EQ(getThreadSlot(&key), 1u);
  freeThreadSlot(&key);
}

TEST_F(ThreadSlotsTest, MessageLanguageScope) {
  EXPECT_EQ(getMessageLanguage(), MESSAGE_LANGUAGE_NONE);
  {
    MessageLanguageScope scope;
    EXPECT_EQ(getMessageLanguage(), MESSAGE_LANGUAGE_ENGLISH);
    setMessageLanguage(&scope, MESSAGE_LANGUAGE_JAPANESE);
    EXPECT_EQ(getMessageLanguage(), MESSAGE_LANGUAGE_JAPANESE);
    // The scope object still answers its initial language; setMessageLanguage changes only what
    // getMessageLanguage returns.
    EXPECT_EQ(scope.language(), MESSAGE_LANGUAGE_ENGLISH);
    EXPECT_THROW(MessageLanguageScope nested, FatalErrorSignal);
    // The failed nested scope leaves the outer one in force.
    EXPECT_EQ(getMessageLanguage(), MESSAGE_LANGUAGE_JAPANESE);
  }
  EXPECT_EQ(getMessageLanguage(), MESSAGE_LANGUAGE_NONE);
}

}  // namespace
}  // namespace vorna
