// Clock readings and their differences in milliseconds.
#include <gtest/gtest.h>

#include "support/Timer.h"

namespace vorna {
namespace {

// Checks that the difference is first reading minus second, in milliseconds: (500 - 2000) / 1000
// is -1.5, so the sign shows swapped arguments.
TEST(TimerTest, ElapsedMillisecondsDividesMicrosecondsByAThousand) {
  EXPECT_EQ(elapsedMilliseconds(Timestamp{2500.0}, Timestamp{500.0}), 2.0);
  EXPECT_EQ(elapsedMilliseconds(Timestamp{500.0}, Timestamp{2000.0}), -1.5);
}

// Two adjacent readings may be equal, so zero elapsed time passes.
TEST(TimerTest, ReadingsDoNotGoBackwards) {
  Timestamp earlier;
  Timestamp later;
  captureTimestamp(&earlier);
  captureTimestamp(&later);
  EXPECT_GT(earlier.value, 0.0);
  EXPECT_GE(elapsedMilliseconds(later, earlier), 0.0);
}

}  // namespace
}  // namespace vorna
