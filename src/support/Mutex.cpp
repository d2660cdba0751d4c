// Kernel-backed mutexes.
#include "support/Mutex.h"

#include "support/FatalError.h"

namespace vorna {

void Mutex::create() {
  if (platform::createLightweightMutex(&workArea_, MUTEX_NAME, 0, 0) != 0)
    raiseFatalError(FATAL_INTERNAL_ERROR);
  kernel_ = &workArea_;
}

void Mutex::destroy() {
  if (platform::deleteLightweightMutex(kernel_) != 0) raiseFatalError(FATAL_INTERNAL_ERROR);
  kernel_ = nullptr;
}

void Mutex::lock() {
  if (platform::lockLightweightMutex(kernel_, 1) != 0) raiseFatalError(FATAL_INTERNAL_ERROR);
}

void Mutex::unlock() {
  if (platform::unlockLightweightMutex(kernel_, 1) != 0) raiseFatalError(FATAL_INTERNAL_ERROR);
}

MutexLock::MutexLock(Mutex* mutex) : mutex_(mutex) { mutex_->lock(); }

MutexLock::~MutexLock() {
  // A destructor must not raise: an unlock the kernel refuses leaves nothing sound to
  // resume, so the process ends as a fatal error without recovery point would.
  if (!mutex_->unlockQuietly()) platform::exitProcess(128 + FATAL_INTERNAL_ERROR);
}

bool Mutex::unlockQuietly() noexcept {
  return platform::unlockLightweightMutex(kernel_, 1) == 0;
}

}  // namespace vorna
