// Per-thread slots: 32 words of thread-local state named by process-wide keys.
#pragma once

#include <cstdint>

#include "platform/Platform.h"

namespace vorna {

using ThreadSlotKey = std::uint32_t;
using ThreadSlotWord = platform::ThreadSlotWord;

inline constexpr ThreadSlotKey INVALID_THREAD_SLOT_KEY = 0xFFFFFFFF;

// Keys of the runtime, allocated at start-up in this order (slots 0 to 3).
extern ThreadSlotKey messageLanguageKey;
extern ThreadSlotKey recoveryPointKey;
extern ThreadSlotKey allocatorContextKey;
extern ThreadSlotKey irContextKey;

void allocateThreadSlot(ThreadSlotKey* key);
void freeThreadSlot(ThreadSlotKey* key);
void setThreadSlot(const ThreadSlotKey* key, ThreadSlotWord value);
ThreadSlotWord getThreadSlot(const ThreadSlotKey* key);

// phase 1 allocates the key's slot, phase 0 frees it; any other phase does nothing and
// is returned unchanged.
int manageThreadSlotKey(ThreadSlotKey* key, int phase);

template <typename T>
T* getThreadSlotPointer(const ThreadSlotKey* key) {
  return reinterpret_cast<T*>(getThreadSlot(key));
}
template <typename T>
void setThreadSlotPointer(const ThreadSlotKey* key, T* value) {
  setThreadSlot(key, reinterpret_cast<ThreadSlotWord>(value));
}

// Runs the runtime's start-up steps once per process (slot keys of the message language,
// recovery point, allocator context and IR context, and the console streams), in that
// order. Safe to call again and from several threads.
void startSupportRuntime();

}  // namespace vorna
