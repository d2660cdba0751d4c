// Per-thread slots and the runtime's start-up.
#include "support/ThreadSlots.h"

#include <cstring>
#include <mutex>

#include "support/FatalError.h"

namespace vorna {

ThreadSlotKey messageLanguageKey = INVALID_THREAD_SLOT_KEY;
ThreadSlotKey recoveryPointKey = INVALID_THREAD_SLOT_KEY;
ThreadSlotKey allocatorContextKey = INVALID_THREAD_SLOT_KEY;
ThreadSlotKey irContextKey = INVALID_THREAD_SLOT_KEY;

namespace {
// Process-wide in-use map of the slots. The lock only matters to tests that take slots
// from several threads; the module itself takes them at start-up.
std::mutex slotMapLock;
bool slotMapInitialised = false;
unsigned char slotInUse[platform::THREAD_SLOT_COUNT];
}  // namespace

void allocateThreadSlot(ThreadSlotKey* key) {
  bool full = false;
  {
    std::lock_guard<std::mutex> guard(slotMapLock);
    if (!slotMapInitialised) {
      slotMapInitialised = true;
      std::memset(slotInUse, 0, sizeof slotInUse);
      std::memset(platform::threadSlotBlock(), 0,
                  sizeof(ThreadSlotWord) * platform::THREAD_SLOT_COUNT);
    }
    ThreadSlotKey index = 0;
    while (index < platform::THREAD_SLOT_COUNT && slotInUse[index]) ++index;
    if (index == platform::THREAD_SLOT_COUNT) {
      *key = INVALID_THREAD_SLOT_KEY;
      full = true;
    } else {
      slotInUse[index] = 1;
      *key = index;
    }
  }
  if (full) raiseFatalError(FATAL_INTERNAL_ERROR);
}

void freeThreadSlot(ThreadSlotKey* key) {
  bool bad = false;
  {
    std::lock_guard<std::mutex> guard(slotMapLock);
    if (!slotMapInitialised || *key >= platform::THREAD_SLOT_COUNT) {
      bad = true;
    } else {
      platform::threadSlotBlock()[*key] = 0;
      slotInUse[*key] = 0;
    }
  }
  if (bad) raiseFatalError(FATAL_INTERNAL_ERROR);
}

void setThreadSlot(const ThreadSlotKey* key, ThreadSlotWord value) {
  // A key that was never allocated must not write outside the block.
  if (*key >= platform::THREAD_SLOT_COUNT) raiseFatalError(FATAL_INTERNAL_ERROR);
  platform::threadSlotBlock()[*key] = value;
}

ThreadSlotWord getThreadSlot(const ThreadSlotKey* key) {
  if (*key >= platform::THREAD_SLOT_COUNT) return 0;
  return platform::threadSlotBlock()[*key];
}

int manageThreadSlotKey(ThreadSlotKey* key, int phase) {
  if (phase == 1) {
    allocateThreadSlot(key);
  } else if (phase == 0) {
    freeThreadSlot(key);
  }
  return phase;
}

void startConsoleStreams();

void startSupportRuntime() {
  static const bool started = [] {
    manageThreadSlotKey(&messageLanguageKey, 1);
    startConsoleStreams();
    manageThreadSlotKey(&recoveryPointKey, 1);
    manageThreadSlotKey(&allocatorContextKey, 1);
    manageThreadSlotKey(&irContextKey, 1);
    return true;
  }();
  (void)started;
}

namespace {
// The host loader has no module-start call of its own: take the slots when the library
// is loaded, before any exported function can run.
[[gnu::constructor]] void startAtLoad() { startSupportRuntime(); }
}  // namespace

}  // namespace vorna
