// The host's stand-ins for the console platform services the module runs on:
// per-thread slot block, lightweight mutex, process exit, clock, calendar time,
// console print and formatted printing.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>

namespace vorna::platform {

// Every thread owns a block of this many zero-initialised words.
inline constexpr unsigned THREAD_SLOT_COUNT = 32;
using ThreadSlotWord = std::uintptr_t;

// The calling thread's slot block; zero-filled when the thread first asks.
ThreadSlotWord* threadSlotBlock();

// Lightweight mutex. The holder may lock it again (the lock counts).
// The work area is plain storage so that instances need no constructor run.
struct LightweightMutex {
  alignas(8) unsigned char workArea[64];
};
// Each call answers 0 on success, a non-zero platform error otherwise.
int createLightweightMutex(LightweightMutex* mutex, const char* name, unsigned attributes,
                           int initialCount);
int deleteLightweightMutex(LightweightMutex* mutex);
int lockLightweightMutex(LightweightMutex* mutex, int count);
int unlockLightweightMutex(LightweightMutex* mutex, int count);

// Ends the process; used when a fatal error has nowhere to resume.
[[noreturn]] void exitProcess(int status);

// A free-running 64-bit clock in microseconds.
std::uint64_t readClockMicroseconds();

struct CalendarTime {
  int year;    // full year, e.g. 2026
  int month;   // 1..12
  int day;     // 1..31
  int hour;    // 0..23
  int minute;  // 0..59
  int second;  // 0..59
};
// The current local calendar time.
void currentLocalTime(CalendarTime* out);

// Writes text to the console (standard output of the host).
void consolePrint(const char* text, std::size_t length);

// vsnprintf-style formatted printing into a buffer; the result is always NUL-terminated
// when size is non-zero. Returns the length the full text would have.
int formatText(char* buffer, std::size_t size, const char* format, ...)
    __attribute__((format(printf, 3, 4)));
int formatTextV(char* buffer, std::size_t size, const char* format, std::va_list args);

}  // namespace vorna::platform
