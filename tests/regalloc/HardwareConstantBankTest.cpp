// The hardware constant bank: lookups by value and by index on the single-word bank of
// scalar cores and the paired bank of vector cores.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>

#include "machine/HardwareConstantBank.h"
#include "support/MachineTestKit.h"

namespace vorna {
namespace {

class HardwareConstantBankTest : public testing::BackendTest {
protected:
  void useSingleWordBank() { useCore(testing::TEST_CORE.featureWord0 & ~(1u << 27), testing::TEST_CORE.featureWord1); }
};

TEST_F(HardwareConstantBankTest, SingleWordBankLookups) {
  useSingleWordBank();
  struct Case {
    std::uint32_t value;
    std::int32_t index;
  } cases[] = {
      {0x00000000, 48}, {0x3F800000, 52}, {0xFFFFFFFF, 56}, {0x40000000, 4},  {0x3F000000, 14},
      {0x3E000000, 16},  // 0.125 is also word 45, which reads as two half ones
      {0xBF800000, -1}, {0x80000000, -1}, {0x3C003C00, -1}, {0x402DF854, 28}, {0x3CAAAAAB, 44},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(findHardwareConstantIndex(state_, c.value, false), c.index) << std::hex << c.value;
    EXPECT_EQ(findHardwareConstantIndex(state_, c.value, true), c.index) << std::hex << c.value;
  }
  EXPECT_EQ(getHardwareConstantValue(state_, 45), 0x3C003C00u);
  EXPECT_EQ(getHardwareConstantValue(state_, 56), 0xFFFFFFFFu);
  EXPECT_EQ(getHardwareConstantValue(state_, 13), 0x44800000u);
  EXPECT_EQ(getHardwareConstantValue(state_, 27), 0x38800000u);
  EXPECT_BACKEND_INTERNAL_ERROR(getHardwareConstantValue(state_, 57));
  // Every entry found by value comes back as that value.
  for (std::uint32_t i = 0; i < HARDWARE_CONSTANT_BANK_SIZE; ++i) {
    std::int32_t index = findHardwareConstantIndex(state_, HARDWARE_CONSTANT_BANK[i], false);
    ASSERT_GE(index, 0);
    if (index != static_cast<std::int32_t>(HARDWARE_CONSTANT_HALF_ONES)) {
      EXPECT_EQ(getHardwareConstantValue(state_, static_cast<std::uint32_t>(index)), HARDWARE_CONSTANT_BANK[i]);
    }
  }
  // Powers of two and the named constants hold what their names say.
  for (std::uint32_t i = 4; i <= 13; ++i) EXPECT_EQ(getHardwareConstantFloat(state_, i), std::ldexp(1.0f, int(i) - 3));
  for (std::uint32_t i = 14; i <= 27; ++i) EXPECT_EQ(getHardwareConstantFloat(state_, i), std::ldexp(1.0f, 13 - int(i)));
  EXPECT_FLOAT_EQ(getHardwareConstantFloat(state_, 34), 3.14159265f);
  EXPECT_FLOAT_EQ(getHardwareConstantFloat(state_, 40), 1.0f / 645120.0f);
  EXPECT_BACKEND_INTERNAL_ERROR(getHardwareConstantFloat(state_, 45));
  EXPECT_BACKEND_INTERNAL_ERROR(getHardwareConstantFloat(state_, 56));
}

TEST_F(HardwareConstantBankTest, PairedBankLookups) {
  struct Case {
    std::uint32_t value;
    std::int32_t first;   // without the second half
    std::int32_t second;  // with it
  } cases[] = {
      {0x3F800000, 4, 3},     // row 2 value 0, or row 1 value 1
      {0x00000000, 0, 0},
      {0x3C003C00, 68, 68},   // h(1, 1)
      {0xFFFFFFFF, 112, 112},
      {0x40800000, -1, 9},    // 4.0 is only a second value
      {0x47800000, -1, 23},   // 65536.0
      {0x7FFF7FFF, 120, 120},
      {0xBF800000, -1, -1},
      // Fields 45, 48 and 52 read as the late fix-ups' fixed constants: pi/2 (row 22's
      // second value) and 2 pi (row 24's first) are not found, 2^-16 (row 26's first) only
      // as row 19's second, and their row neighbours still are.
      {0x3FC90FDB, -1, -1},
      {0x40C90FDB, -1, -1},
      {0x37800000, -1, 39},
      {0x40490FDB, 44, 44},   // pi
      {0x41490FDB, -1, 49},   // 4 pi
      {0x38000000, 38, 38},   // 2^-15
  };
  for (const Case& c : cases) {
    EXPECT_EQ(findHardwareConstantIndex(state_, c.value, false), c.first) << std::hex << c.value;
    EXPECT_EQ(findHardwareConstantIndex(state_, c.value, true), c.second) << std::hex << c.value;
  }
  EXPECT_EQ(getHardwareConstantValue(state_, 52), 0x37800000u);  // row 26: 2^-16
  EXPECT_EQ(getHardwareConstantValue(state_, 45), 0x3FC90FDBu);  // row 22: pi/2
  EXPECT_EQ(getHardwareConstantValue(state_, 99), 0x3C003800u);
  for (std::uint32_t index = 100; index <= 111; ++index)
    EXPECT_BACKEND_INTERNAL_ERROR(getHardwareConstantValue(state_, index));
  EXPECT_BACKEND_INTERNAL_ERROR(getHardwareConstantValue(state_, 128));
  EXPECT_BACKEND_INTERNAL_ERROR(getHardwareConstantFloat(state_, 4));
  // Once registers are allocated bank operands hold encoder numbers: reading them by
  // bank index is a broken invariant.
  state_->flags2 |= STATE2_ALLOCATED;
  EXPECT_BACKEND_INTERNAL_ERROR(getHardwareConstantValue(state_, 4));
  state_->flags2 &= ~std::uint32_t{STATE2_ALLOCATED};
  // Rows 4-19 are exact powers of two; the found index reads back its value.
  for (std::uint32_t row = 4; row <= 19; ++row)
    for (std::uint32_t half = 0; half < 2; ++half) {
      const int exponent = row <= 11 ? int(2 * row) - 7 + int(half) : -(int(2 * row) - 23 + int(half));
      const std::uint32_t bits = std::bit_cast<std::uint32_t>(std::ldexp(1.0f, exponent));
      EXPECT_EQ(getHardwareConstantValue(state_, 2 * row + half), bits) << row << " " << half;
    }
  // Every other value is found where it reads back, and never at a fixed field.
  for (std::uint32_t index = 0; index < 128; ++index) {
    if (index / 2 >= 50 && index / 2 <= 55) continue;
    const std::int32_t found = findHardwareConstantIndex(state_, getHardwareConstantValue(state_, index), true);
    if (index == 45 || index == 48) {
      EXPECT_EQ(found, -1) << index;
      continue;
    }
    ASSERT_GE(found, 0) << index;
    EXPECT_FALSE(isFixedConstantField(static_cast<std::uint32_t>(found))) << index;
    EXPECT_EQ(getHardwareConstantValue(state_, static_cast<std::uint32_t>(found)),
              getHardwareConstantValue(state_, index));
  }
}

}  // namespace
}  // namespace vorna
