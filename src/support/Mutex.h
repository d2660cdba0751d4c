// Locks and reference counts shared by the runtime.
#pragma once

#include <atomic>
#include <cstdint>

#include "platform/Platform.h"

namespace vorna {

// A platform lightweight mutex named "QevVornaMutex". Its holder may lock it again.
// Plain storage: a global instance needs no constructor, only create().
class Mutex {
public:
  void create();
  void destroy();
  void lock();
  void unlock();
  // Unlocks without the fatal path; false when the kernel refused.
  bool unlockQuietly() noexcept;
  bool isCreated() const { return kernel_ != nullptr; }

private:
  platform::LightweightMutex workArea_;
  platform::LightweightMutex* kernel_;
};

inline constexpr const char* MUTEX_NAME = "QevVornaMutex";

// Holds a mutex for a scope.
class MutexLock {
public:
  explicit MutexLock(Mutex* mutex);
  ~MutexLock();
  MutexLock(const MutexLock&) = delete;
  MutexLock& operator=(const MutexLock&) = delete;

private:
  Mutex* mutex_;
};

// Intrusive count of shared objects; the holder that brings it to 0 deletes the object.
using AtomicRefCount = std::atomic<std::uint32_t>;

inline std::uint32_t incrementRefCount(AtomicRefCount* count) {
  return count->fetch_add(1, std::memory_order_relaxed) + 1;
}
inline std::uint32_t decrementRefCount(AtomicRefCount* count) {
  return count->fetch_sub(1, std::memory_order_acq_rel) - 1;
}

}  // namespace vorna
