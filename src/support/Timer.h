// Clock readings for the driver's and the pass manager's timing.
#pragma once

namespace vorna {

// A reading of the platform clock, in its own units (microseconds).
struct Timestamp {
  double value = 0.0;
};

void captureTimestamp(Timestamp* timestamp);

// Milliseconds between two readings.
double elapsedMilliseconds(const Timestamp& later, const Timestamp& earlier);

}  // namespace vorna
