// Host implementation of the platform services over POSIX.
#include "platform/Platform.h"

#include <pthread.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <new>
#include <unistd.h>

namespace vorna::platform {

// Maps the platform services onto POSIX threads and the C and C++ libraries. The mutex calls share
// one native mutex built inside the caller's work area, so create must succeed before lock, unlock
// or delete is used. The slot block is thread-local: each thread gets its own zeroed words, and
// the pointer is valid only while that thread lives.
ThreadSlotWord* threadSlotBlock() {
  thread_local ThreadSlotWord block[THREAD_SLOT_COUNT] = {};
  return block;
}

namespace {
// The native mutex is constructed in the raw work area; a larger one would overwrite what follows,
// so such a host fails to compile.
static_assert(sizeof(pthread_mutex_t) <= sizeof(LightweightMutex::workArea));

pthread_mutex_t* nativeMutex(LightweightMutex* mutex) {
  return reinterpret_cast<pthread_mutex_t*>(mutex->workArea);
}
}  // namespace

int createLightweightMutex(LightweightMutex* mutex, const char* /*name*/, unsigned attributes,
                           int initialCount) {
  // The mutex can only be created unlocked and without attributes; other requests are refused
  // before anything is initialised.
  if (mutex == nullptr || attributes != 0 || initialCount != 0) return -1;
  pthread_mutexattr_t attr;
  if (pthread_mutexattr_init(&attr) != 0) return -1;
  // Recursive, because a lock with count 3 takes the mutex three times from one thread.
  int result = pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
  if (result == 0) {
    new (mutex->workArea) pthread_mutex_t;
    result = pthread_mutex_init(nativeMutex(mutex), &attr);
  }
  // Needed on success and failure alike; an initialised mutex no longer depends on the attribute
  // object.
  pthread_mutexattr_destroy(&attr);
  return result;
}

int deleteLightweightMutex(LightweightMutex* mutex) {
  if (mutex == nullptr) return -1;
  return pthread_mutex_destroy(nativeMutex(mutex));
}

int lockLightweightMutex(LightweightMutex* mutex, int count) {
  if (mutex == nullptr || count <= 0) return -1;
  for (int i = 0; i < count; ++i) {
    int result = pthread_mutex_lock(nativeMutex(mutex));
    if (result != 0) return result;
  }
  return 0;
}

int unlockLightweightMutex(LightweightMutex* mutex, int count) {
  if (mutex == nullptr || count <= 0) return -1;
  for (int i = 0; i < count; ++i) {
    int result = pthread_mutex_unlock(nativeMutex(mutex));
    if (result != 0) return result;
  }
  return 0;
}

void exitProcess(int status) {
  // _Exit runs no exit handlers or static destructors and need not flush streams, so pending
  // output is written first.
  std::fflush(stdout);
  std::_Exit(status);
}

std::uint64_t readClockMicroseconds() {
  // A steady clock does not jump when the wall time is set; only differences between readings have
  // meaning.
  auto now = std::chrono::steady_clock::now().time_since_epoch();
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::microseconds>(now).count());
}

void currentLocalTime(CalendarTime* out) {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  // tm counts years from 1900 and months from 0: 126 and 0 become 2026 and 1.
  out->year = local.tm_year + 1900;
  out->month = local.tm_mon + 1;
  out->day = local.tm_mday;
  out->hour = local.tm_hour;
  out->minute = local.tm_min;
  out->second = local.tm_sec;
}

void consolePrint(const char* text, std::size_t length) {
  std::fwrite(text, 1, length, stdout);
  std::fflush(stdout);
}

int formatText(char* buffer, std::size_t size, const char* format, ...) {
  std::va_list args;
  va_start(args, format);
  int result = formatTextV(buffer, size, format, args);
  va_end(args);
  return result;
}

int formatTextV(char* buffer, std::size_t size, const char* format, std::va_list args) {
  return std::vsnprintf(buffer, size, format, args);
}

}  // namespace vorna::platform
