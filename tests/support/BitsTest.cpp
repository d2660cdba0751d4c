// Leading-zero counts and rounding up to a power of two.
#include <gtest/gtest.h>

#include "support/Bits.h"

namespace vorna {
namespace {

// Checks countLeadingZeros and roundUpToPowerOfTwo against tables of inputs and expected results
// that include both ends of the 32-bit range.
TEST(BitsTest, CountLeadingZeros) {
  struct Case {
    std::uint32_t value;
    std::uint32_t zeros;
  } cases[] = {{0, 32}, {1, 31}, {0x3FF, 22}, {0x8000, 16}, {0x7FFFFFFF, 1}, {0x80000000, 0}};
  for (const Case& c : cases) EXPECT_EQ(countLeadingZeros(c.value), c.zeros) << c.value;
}

TEST(BitsTest, RoundUpToPowerOfTwo) {
  struct Case {
    std::uint32_t value;
    std::uint32_t rounded;
  } cases[] = {
      {0, 0},           {1, 1},          {2, 2},           {3, 4},
      {16, 16},         {17, 32},        {0x80000000, 0x80000000},
      {0x80000001, 0},  {0xFFFFFFFF, 0},
  };
  // Above 0x80000000 no power of two fits 32 bits, so the expected result is 0.
  for (const Case& c : cases) EXPECT_EQ(roundUpToPowerOfTwo(c.value), c.rounded) << c.value;
}

}  // namespace
}  // namespace vorna
