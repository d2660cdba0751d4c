// Clock readings through the platform's 64-bit microsecond clock.
#include "support/Timer.h"

#include "platform/Platform.h"

namespace vorna {

void captureTimestamp(Timestamp* timestamp) {
  timestamp->value = static_cast<double>(platform::readClockMicroseconds());
}

double elapsedMilliseconds(const Timestamp& later, const Timestamp& earlier) {
  return (later.value - earlier.value) / 1000.0;
}

}  // namespace vorna
