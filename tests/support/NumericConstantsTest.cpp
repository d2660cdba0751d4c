// Float and integer constants and the bit-exact half and fixed conversions.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>

#include "support/CountingAllocator.h"
#include "support/FatalError.h"
#include "support/NumericConstants.h"

namespace vorna {
namespace {

// Checks numeric constants against exact bit patterns, values and texts, so a change of one unit
// in the last place fails a row. Free conversions between float, half and ten-bit fixed are tested
// first, then the float constant that stores through them, then the integer constant. Most tests
// walk a table of cases and run each row through one operation, with small helpers that build a
// constant by conversion or from raw bits. Both fixtures also expose a recovery point, whose code
// is read after a call that must raise a fatal error.
constexpr double INF = std::numeric_limits<double>::infinity();
constexpr double NaN = std::numeric_limits<double>::quiet_NaN();
// A kind beside the four the tables use, for reaching the fallback paths. Those paths differ:
// storing, reading, setSign and toText tolerate it, while isNegative and fitsKind raise a fatal
// error.
const FloatKind UNKNOWN_KIND = static_cast<FloatKind>(4);

float floatFromBits(std::uint32_t bits) { return std::bit_cast<float>(bits); }
std::uint32_t bitsOf(float value) { return std::bit_cast<std::uint32_t>(value); }
std::uint64_t bitsOf(double value) { return std::bit_cast<std::uint64_t>(value); }

// The text of a vector whose last byte must be the terminating NUL.
std::string textOf(const InlineByteVector& out) {
  // An EXPECT does not leave the function, so the explicit return below is what keeps back() from
  // running on an empty vector.
  EXPECT_FALSE(out.empty());
  if (out.empty()) return {};
  EXPECT_EQ(out.back(), '\0');
  // strlen stops at the first NUL, so equality with size() - 1 also rules out a NUL inside the
  // text.
  EXPECT_EQ(std::strlen(out.data()), out.size() - 1) << "one NUL, at the end";
  return std::string(out.data(), out.size() - 1);
}

FloatConstant makeFloat(FloatKind kind, double number) {
  FloatConstant constant;
  constant.initFromDouble(kind, number);
  return constant;
}

// Stores the pattern without any conversion, which allows patterns that converting a number does
// not produce, such as the half 0x8000 or the fixed 0x7FF.
FloatConstant makeBits(FloatKind kind, std::uint16_t bits) {
  FloatConstant constant;
  constant.kind = kind;
  // The double covers the whole value, so this clears the bytes that the sixteen bits written next
  // leave untouched. Tests that compare asDouble as bits rely on it.
  constant.value.asDouble = 0.0;
  constant.value.bits = bits;
  return constant;
}

// Both initialisers mask to the width, so the constant may hold less than was passed: width 8 with
// 0x1FF stores 0xFF.
IntegerConstant makeInteger(std::uint32_t width, std::uint32_t value, bool isSigned) {
  IntegerConstant constant;
  if (isSigned)
    constant.initSigned(width, value);
  else
    constant.initUnsigned(width, value);
  return constant;
}

// A half keeps 10 of the float's 23 mantissa bits, so bit 12 is the highest one dropped and
// decides the rounding. 0x3F801000 has just that bit set and goes up to 0x3C01, where ties-to-even
// would give 0x3C00. In the subnormal range the unit is 2^-24: 0x34200000 is 2.5 units and becomes
// 3.
TEST(HalfConversionTest, FloatToHalfRoundsHalfUpOnBitTwelve) {
  struct Case {
    std::uint32_t floatBits;
    std::uint16_t half;
    const char* what;
  } cases[] = {
      {0x00000000, 0x0000, "zero"},
      {0x80000000, 0x0000, "negative zero loses its sign"},
      {bitsOf(-1e-10f), 0x0000, "tiny negative flushes to unsigned zero"},
      {0x3F800000, 0x3C00, "one"},
      {0xC0000000, 0xC000, "minus two"},
      {bitsOf(65504.0f), 0x7BFF, "largest half"},
      {bitsOf(65520.0f), 0x7C00, "rounds up into exponent 31: infinity"},
      {0x477FEFFF, 0x7BFF, "just below 65520 stays finite"},
      {bitsOf(1e6f), 0x7C00, "overflow"},
      {bitsOf(-1e6f), 0xFC00, "negative overflow"},
      {0x3F801000, 0x3C01, "a tie rounds up, not to even"},
      {0x3F800FFF, 0x3C00, "below the tie rounds down"},
      {0x3F803000, 0x3C02, "tie from an odd last bit"},
      {0x38800000, 0x0400, "smallest normal 2^-14"},
      {0x38000000, 0x0200, "subnormal 2^-15"},
      {0x33800000, 0x0001, "smallest subnormal 2^-24"},
      {0x33000000, 0x0001, "2^-25 rounds up to 2^-24"},
      {0x32800000, 0x0000, "2^-26 is below the subnormal range"},
      {0x34200000, 0x0003, "2.5 subnormal units round up to 3"},
      {0xB4200000, 0x8003, "negative subnormal keeps its sign"},
      {0x387FF000, 0x0400, "subnormal rounding carries into the normal range"},
      {0x7F800000, 0x7C00, "infinity"},
      {0xFF800000, 0xFC00, "minus infinity"},
      {0x7FC00000, 0x7E00, "quiet NaN keeps its payload"},
      {0x7F800001, 0x7C01, "NaN whose payload is dropped stays a NaN"},
      {0xFF800001, 0xFC01, "negative NaN"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(floatToHalfBits(floatFromBits(c.floatBits)), c.half) << c.what;
}

// The comparison is on bits because NaN never equals itself and the two zeros compare equal.
// Subnormal halves become normal floats, as 0x0001 does with 0x33800000, and a NaN payload moves
// up by 13 bits, from 0x7C01 to 0x7F802000.
TEST(HalfConversionTest, HalfToFloatIsExact) {
  struct Case {
    std::uint16_t half;
    std::uint32_t floatBits;
  } cases[] = {
      {0x0000, 0x00000000}, {0x8000, 0x80000000}, {0x0001, 0x33800000}, {0x03FF, 0x387FC000},
      {0x0400, 0x38800000}, {0x3C00, 0x3F800000}, {0xC000, 0xC0000000}, {0x7BFF, 0x477FE000},
      {0x7C00, 0x7F800000}, {0xFC00, 0xFF800000}, {0x7E00, 0x7FC00000}, {0x7C01, 0x7F802000},
  };
  for (const Case& c : cases)
    EXPECT_EQ(bitsOf(halfBitsToFloat(c.half)), c.floatBits) << std::hex << c.half;
  EXPECT_EQ(halfBitsToFloat(0x0001), std::ldexp(1.0f, -24));
}

TEST(HalfConversionTest, EveryHalfSurvivesTheRoundTripExceptNegativeZero) {
  // The counter is wider than a half on purpose: a sixteen-bit one would wrap from 0xFFFF to 0 and
  // the loop would not end.
  for (std::uint32_t half = 0; half <= 0xFFFF; ++half) {
    std::uint16_t expected = half == 0x8000 ? 0 : static_cast<std::uint16_t>(half);
    // ASSERT stops at the first mismatch, so a broken conversion does not report up to 65536
    // failures.
    ASSERT_EQ(floatToHalfBits(halfBitsToFloat(static_cast<std::uint16_t>(half))), expected)
        << std::hex << half;
  }
}

// One is 255 steps, so the scaled value is value * 255, clamped to 510 steps either way and stored
// in ten bits: -1.5 gives -382.5, ties to -382 and is stored as 1024 - 382 = 0x282. The switch
// from zero to one step is pinned to two adjacent floats slightly above 1/510, so a plain round of
// value * 255 would fail the 0x3B008087 row. Infinities give 0 instead of saturating.
TEST(FixedConversionTest, FloatToFixedRoundsToNearestWithTiesToEven) {
  struct Case {
    float value;
    std::uint16_t fixed;
    const char* what;
  } cases[] = {
      {1.0f, 255, "one"},
      {-1.0f, 0x301, "minus one"},
      {2.0f, 510, "plus two"},
      {-3.0f, 514, "saturates at minus two"},
      {100.0f, 510, "saturates at plus two"},
      {1.9999999f, 510, "rounds up to two"},
      {0.5f, 128, "127.5 ties to even"},
      {1.5f, 382, "382.5 ties to even"},
      {-1.5f, 0x282, "negative tie"},
      {0.001f, 0, "below 1/510"},
      {0.003f, 1, "smallest step"},
      {-0.003f, 0x3FF, "smallest negative step"},
      {floatFromBits(0x3B008087), 0, "the last value that rounds to zero"},
      {floatFromBits(0x3B008088), 1, "the first value that rounds to one step"},
      {floatFromBits(0xBB008087), 0, "negative near-zero is plain zero"},
      {0.00390625f, 1, "2^-8 enters the scaled path"},
      {0.0f, 0, "zero"},
      {-0.0f, 0, "negative zero"},
      {floatFromBits(0x00000001), 0, "subnormal"},
      {floatFromBits(0x7F800000), 0, "infinity"},
      {floatFromBits(0xFF800000), 0, "minus infinity"},
      {floatFromBits(0x7FC00000), 0, "NaN"},
  };
  for (const Case& c : cases) EXPECT_EQ(floatToFixedBits(c.value), c.fixed) << c.what;
}

// Patterns from 514 up stand for the pattern minus 1024, divided by 255: 514 reads as -510 / 255 =
// -2.0.
TEST(FixedConversionTest, FixedToFloatReadsTenBitTwosComplement) {
  struct Case {
    std::uint16_t fixed;
    float value;
  } cases[] = {
      {0, 0.0f},     {1, 1.0f / 255.0f}, {255, 1.0f},
      {510, 2.0f},   {514, -2.0f},       {0x301, -1.0f},
      {0x3FF, -(1.0f / 255.0f)},         {0x282, -(382.0f / 255.0f)},
  };
  for (const Case& c : cases) EXPECT_EQ(fixedBitsToFloat(c.fixed), c.value) << c.fixed;
  // Needs the bits, since a float comparison would accept plain zero as well.
  EXPECT_EQ(bitsOf(fixedBitsToFloat(0x200)), 0x80000000u) << "0x200 is minus zero";
}

TEST(FixedConversionTest, EveryProducedPatternSurvivesTheRoundTrip) {
  for (std::uint16_t fixed = 0; fixed <= 0x3FF; ++fixed) {
    // Saturation at 510 steps either way leaves 511, 512 and 513 unproduced, as -510 is stored as
    // 514. Decoding those and encoding again cannot return the same pattern.
    bool produced = fixed <= 510 || fixed >= 514;
    if (!produced || fixed == 0x200) continue;
    EXPECT_EQ(floatToFixedBits(fixedBitsToFloat(fixed)), fixed) << fixed;
  }
}

// Uses the runtime fixture because some calls must end in a fatal error, which arrives here as a
// FatalErrorSignal with its code in recoveryPoint_.
class FloatConstantTest : public testing::RuntimeTest {};

TEST_F(FloatConstantTest, InitialisersStoreEachKindAndClearTheRest) {
  // Starts as a double so that the high bytes are nonzero. Without that, the check after the HALF
  // store could not tell cleared bytes from ones that were zero already.
  FloatConstant constant = makeFloat(FloatKind::DOUBLE, 1.0);
  constant.initFromDouble(FloatKind::HALF, 1.0);
  EXPECT_EQ(constant.kind, FloatKind::HALF);
  EXPECT_EQ(bitsOf(constant.value.asDouble), 0x3C00u) << "the unused bytes are zero";

  constant.initFromDouble(FloatKind::FIXED, -1.0);
  EXPECT_EQ(bitsOf(constant.value.asDouble), 0x301u);

  constant.initFromDouble(FloatKind::FLOAT, 0.1);
  EXPECT_EQ(constant.value.asFloat, 0.1f);

  // An unknown kind is no error here: zero is stored, and each reader below answers zero too.
  constant.initFromDouble(UNKNOWN_KIND, 5.0);
  EXPECT_EQ(bitsOf(constant.value.asDouble), 0u);
  EXPECT_EQ(constant.toDouble(), 0.0);
  EXPECT_EQ(constant.toFloat(), 0.0f);
  EXPECT_EQ(constant.toHalfBits(), 0);
  EXPECT_EQ(constant.toFixedBits(), 0);

  // Zero also resets the kind, to FLOAT, whatever the constant held before.
  constant.initZero();
  EXPECT_EQ(constant.kind, FloatKind::FLOAT);
  EXPECT_EQ(bitsOf(constant.value.asDouble), 0u);
}

TEST_F(FloatConstantTest, DoubleReachesHalfThroughFloat) {
  // 1 + 2^-11 - 2^-30 rounds to the float 1 + 2^-11, a half tie that rounds up; a direct
  // conversion would have given 1.0.
  double number = 1.0 + std::ldexp(1.0, -11) - std::ldexp(1.0, -30);
  // The float step at 1.0 is 2^-23, so the missing 2^-30 is lost on the way and the half
  // conversion sees 0x3F801000, an exact tie. Storing as HALF and reading a DOUBLE as half must
  // both take this route.
  EXPECT_EQ(makeFloat(FloatKind::HALF, number).value.bits, 0x3C01);
  EXPECT_EQ(makeFloat(FloatKind::DOUBLE, number).toHalfBits(), 0x3C01);
}

// The source's width and sign flag decide the number: 0xFF in 8 bits is -1 when signed and 255
// when not, and 3 in 2 bits is -1. The target kind may then round, as 16777217 is 2^24 + 1, which
// a float cannot hold, and becomes 16777216.
TEST_F(FloatConstantTest, InitFromIntegerHonoursSignedness) {
  struct Case {
    IntegerConstant integer;
    FloatKind kind;
    double expected;
  } cases[] = {
      {makeInteger(8, 0xFF, true), FloatKind::DOUBLE, -1.0},
      {makeInteger(8, 0xFF, false), FloatKind::DOUBLE, 255.0},
      {makeInteger(32, 0xFFFFFFFF, false), FloatKind::DOUBLE, 4294967295.0},
      {makeInteger(32, 0x80000000, true), FloatKind::DOUBLE, -2147483648.0},
      {makeInteger(32, 16777217, false), FloatKind::FLOAT, 16777216.0},
      {makeInteger(2, 3, true), FloatKind::FIXED, -1.0},
      {makeInteger(16, 3, false), FloatKind::HALF, 3.0},
  };
  for (const Case& c : cases) {
    FloatConstant constant;
    constant.initFromInteger(c.kind, c.integer);
    EXPECT_EQ(constant.kind, c.kind);
    EXPECT_EQ(constant.toDouble(), c.expected) << c.integer.value;
  }
}

// Each reader starts from the stored kind, so one row shows what the stored precision costs. The
// half 0x3555 is 0.333251953125, about 84.98 fixed steps, and still reads as 85. The double
// 65520.0 overflows to half infinity but saturates to 510 in fixed.
TEST_F(FloatConstantTest, ReadersConvertEachKind) {
  struct Case {
    FloatConstant constant;
    double asDouble;
    float asFloat;
    std::uint16_t half;
    std::uint16_t fixed;
  } cases[] = {
      {makeFloat(FloatKind::DOUBLE, 65520.0), 65520.0, 65520.0f, 0x7C00, 510},
      {makeFloat(FloatKind::DOUBLE, 1.0 / 3.0), 1.0 / 3.0, 1.0f / 3.0f, 0x3555, 85},
      {makeFloat(FloatKind::FLOAT, -1.0), -1.0, -1.0f, 0xBC00, 0x301},
      {makeBits(FloatKind::HALF, 0xBC00), -1.0, -1.0f, 0xBC00, 0x301},
      {makeBits(FloatKind::HALF, 0x3555), 0.333251953125, 0.333251953125f, 0x3555, 85},
      {makeBits(FloatKind::FIXED, 510), 2.0, 2.0f, 0x4000, 510},
      // Readers mask a fixed pattern to ten bits; toFixedBits hands the stored bits out.
      {makeBits(FloatKind::FIXED, 0x7FF), -(1.0f / 255.0f), -(1.0f / 255.0f), 0x9C04, 0x7FF},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.asDouble);
    EXPECT_EQ(c.constant.toDouble(), c.asDouble);
    EXPECT_EQ(c.constant.toFloat(), c.asFloat);
    EXPECT_EQ(c.constant.toHalfBits(), c.half);
    EXPECT_EQ(c.constant.toFixedBits(), c.fixed);
  }
}

// A conversion cannot restore precision lost earlier: a third stored as half comes back to double
// as 0.333251953125. Fixed holds it as 85 steps, since 255 / 3 is 85.
TEST_F(FloatConstantTest, ConvertToReadsAsDoubleAndStoresAgain) {
  FloatConstant third = makeFloat(FloatKind::DOUBLE, 1.0 / 3.0);
  FloatConstant fixed = third.convertTo(FloatKind::FIXED);
  EXPECT_EQ(fixed.kind, FloatKind::FIXED);
  EXPECT_EQ(fixed.value.bits, 85);
  EXPECT_EQ(fixed.convertTo(FloatKind::FLOAT).value.asFloat, 85.0f / 255.0f);
  FloatConstant half = third.convertTo(FloatKind::HALF);
  EXPECT_EQ(half.value.bits, 0x3555);
  EXPECT_EQ(half.convertTo(FloatKind::DOUBLE).value.asDouble, 0.333251953125);
  EXPECT_EQ(third.kind, FloatKind::DOUBLE) << "the source is unchanged";
}

// The kinds disagree on negative zero. Floats and doubles are compared with zero, so -0.0 is not
// negative, while half and fixed test the sign bit, so 0x8000 and 0x200 are.
TEST_F(FloatConstantTest, IsNegativeReadsTheSignOfEachKind) {
  struct Case {
    FloatConstant constant;
    bool negative;
    const char* what;
  } cases[] = {
      {makeFloat(FloatKind::DOUBLE, -1.0), true, "double"},
      {makeFloat(FloatKind::DOUBLE, -0.0), false, "negative zero compares as zero"},
      {makeFloat(FloatKind::DOUBLE, -NaN), false, "NaN is never negative"},
      {makeFloat(FloatKind::FLOAT, -2.0), true, "float"},
      {makeFloat(FloatKind::FLOAT, 2.0), false, "positive float"},
      {makeBits(FloatKind::HALF, 0x8000), true, "half sign bit alone"},
      {makeBits(FloatKind::HALF, 0x7C00), false, "half infinity"},
      {makeBits(FloatKind::FIXED, 0x200), true, "fixed bit 9"},
      {makeBits(FloatKind::FIXED, 0x1FF), false, "fixed without bit 9"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.constant.isNegative(), c.negative) << c.what;

  FloatConstant unknown = makeBits(UNKNOWN_KIND, 0);
  EXPECT_THROW(unknown.isNegative(), FatalErrorSignal);
  EXPECT_EQ(recoveryPoint_.code, FATAL_INTERNAL_ERROR);
}

// The present sign is judged as isNegative does, and a difference flips it. A double -0.0 counts
// as not negative, so asking for negative turns it into +0.0. Fixed flips only bit 9: 255 becomes
// 0x2FF, which reads as 767 - 1024 = -257 steps and not as -255.
TEST_F(FloatConstantTest, SetSignFlipsOnlyWhenTheSignDiffers) {
  struct Case {
    FloatConstant constant;
    bool negative;
    std::uint64_t bitsAfter;
    const char* what;
  } cases[] = {
      {makeFloat(FloatKind::DOUBLE, 1.5), true, bitsOf(-1.5), "double negated"},
      {makeFloat(FloatKind::DOUBLE, -1.5), true, bitsOf(-1.5), "already negative"},
      {makeFloat(FloatKind::DOUBLE, -0.0), true, bitsOf(0.0), "negative zero turns positive"},
      {makeFloat(FloatKind::DOUBLE, -0.0), false, bitsOf(-0.0), "negative zero stays"},
      {makeFloat(FloatKind::FLOAT, -2.0), false, bitsOf(2.0f), "float"},
      {makeBits(FloatKind::HALF, 0x3C00), true, 0xBC00, "half"},
      {makeBits(FloatKind::HALF, 0xBC00), false, 0x3C00, "half made positive"},
      {makeBits(FloatKind::FIXED, 255), true, 0x2FF, "fixed flips bit 9, does not negate"},
      {makeBits(FloatKind::FIXED, 0x301), false, 0x101, "fixed made positive"},
      {makeBits(UNKNOWN_KIND, 0x1234), true, 0x1234, "unknown kind is left alone"},
  };
  // Not const, because setSign changes the row's constant in place.
  for (Case& c : cases) {
    c.constant.setSign(c.negative);
    // A float is compared through its own four bytes. The other kinds use all eight, so a half or
    // fixed flip that touched bytes beyond its pattern would show.
    std::uint64_t bits = c.constant.kind == FloatKind::FLOAT ? bitsOf(c.constant.value.asFloat)
                                                             : bitsOf(c.constant.value.asDouble);
    EXPECT_EQ(bits, c.bitsAfter) << c.what;
  }
}

// The range is checked on the number before rounding: 65505.0 does not fit HALF, though converting
// it would round down to 65504. Limits are inclusive, and NaN fits only DOUBLE.
TEST_F(FloatConstantTest, FitsKindChecksTheRangeOfEachKind) {
  struct Case {
    FloatKind kind;
    double number;
    bool fits;
  } cases[] = {
      {FloatKind::DOUBLE, INF, true},
      {FloatKind::DOUBLE, NaN, true},
      {FloatKind::FLOAT, 3.4028234663852886e38, true},
      {FloatKind::FLOAT, -3.4028234663852886e38, true},
      {FloatKind::FLOAT, 3.4028235e38, false},
      {FloatKind::FLOAT, NaN, false},
      {FloatKind::HALF, 65504.0, true},
      {FloatKind::HALF, -65504.0, true},
      {FloatKind::HALF, 65505.0, false},
      {FloatKind::HALF, NaN, false},
      {FloatKind::FIXED, 2.0, true},
      {FloatKind::FIXED, -2.0, true},
      {FloatKind::FIXED, 2.0000001, false},
      {FloatKind::FIXED, -2.0000001, false},
      {FloatKind::FIXED, NaN, false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(FloatConstant::fitsKind(c.kind, c.number), c.fits)
        << static_cast<int>(c.kind) << " " << c.number;

  EXPECT_THROW(FloatConstant::fitsKind(UNKNOWN_KIND, 0.0), FatalErrorSignal);
  EXPECT_EQ(recoveryPoint_.code, FATAL_INTERNAL_ERROR);
}

TEST_F(FloatConstantTest, ToTextTrimsZerosAndSwitchesToExponentOutsideTheMillionRange) {
  struct Case {
    FloatConstant constant;
    const char* text;
  } cases[] = {
      {makeFloat(FloatKind::FLOAT, 1.5), "1.5"},
      {makeFloat(FloatKind::DOUBLE, 2.0), "2.0"},
      {makeFloat(FloatKind::DOUBLE, 0.0), "0.0"},
      {makeFloat(FloatKind::DOUBLE, -0.0), "-0.0"},
      {makeFloat(FloatKind::DOUBLE, -0.25), "-0.25"},
      {makeFloat(FloatKind::DOUBLE, 123.456), "123.456"},
      {makeFloat(FloatKind::FLOAT, 0.1), "0.1"},
      {makeFloat(FloatKind::DOUBLE, 1e-7), "1.0e-07"},
      {makeFloat(FloatKind::DOUBLE, 1e-6), "0.000001"},
      {makeFloat(FloatKind::DOUBLE, 1.25e-300), "1.25e-300"},
      {makeFloat(FloatKind::DOUBLE, 2.5e7), "2.5e+07"},
      {makeFloat(FloatKind::DOUBLE, -2.5e7), "-2.5e+07"},
      {makeFloat(FloatKind::DOUBLE, 1000000.0), "1000000.0"},
      {makeFloat(FloatKind::DOUBLE, 1000001.0), "1.000001e+06"},
      {makeFloat(FloatKind::DOUBLE, 10000000.0), "1.0e+07"},
      {makeFloat(FloatKind::DOUBLE, INF), "inf.0"},
      {makeFloat(FloatKind::DOUBLE, -INF), "-inf.0"},
      {makeFloat(FloatKind::DOUBLE, NaN), "nan.0"},
      {makeBits(FloatKind::FIXED, 255), "1.0"},
      {makeBits(FloatKind::FIXED, 0x3FF), "-0.003922"},
      {makeBits(FloatKind::HALF, 0x3C00), "1.0"},
      {makeBits(FloatKind::HALF, 0x3555), "0.333252"},
      {makeBits(UNKNOWN_KIND, 0x3C00), "0.0"},
  };
  InlineByteVector out;
  for (const Case& c : cases) {
    out.push_back('x');  // toText replaces what the vector held
    c.constant.toText(out);
    EXPECT_EQ(textOf(out), c.text);
  }
}

TEST_F(FloatConstantTest, LargestFiniteFloatConstant) {
  EXPECT_EQ(FLOAT_MAX, std::numeric_limits<float>::max());
  // Keeps the two constants in step: the bit pattern must be that of the value checked above.
  EXPECT_EQ(bitsOf(FLOAT_MAX), FLOAT_MAX_BITS);
}

class IntegerConstantTest : public testing::RuntimeTest {};

// The width limits the stored value at once: 0x12345 in 16 bits keeps 0x2345. Width 0 is accepted
// and masks nothing.
TEST_F(IntegerConstantTest, AssignMasksToTheWidth) {
  struct Case {
    std::uint32_t width;
    std::uint32_t value;
    std::uint32_t stored;
  } cases[] = {
      {8, 0x1FF, 0xFF},
      {1, 3, 1},
      {16, 0x12345, 0x2345},
      {31, 0xFFFFFFFF, 0x7FFFFFFF},
      {32, 0xFFFFFFFF, 0xFFFFFFFF},
      {0, 5, 5},  // the reset width keeps every bit
  };
  for (const Case& c : cases) {
    IntegerConstant constant;
    // Set beforehand so that the check for 0 below proves the flag was cleared by assign.
    constant.isSigned = 1;
    constant.assign(c.width, c.value);
    EXPECT_EQ(constant.width, c.width);
    EXPECT_EQ(constant.value, c.stored) << c.width;
    EXPECT_EQ(constant.isSigned, 0) << "assign clears the signed flag";
  }

  IntegerConstant constant;
  EXPECT_THROW(constant.assign(33, 0), FatalErrorSignal);
  // 65536 cut to sixteen bits would be 0, an accepted width, so the range check has to see the
  // full argument.
  EXPECT_THROW(constant.assign(65536, 0), FatalErrorSignal);
  EXPECT_EQ(recoveryPoint_.code, FATAL_INTERNAL_ERROR);
}

TEST_F(IntegerConstantTest, InitialisersSetWidthAndSignedness) {
  IntegerConstant signedByte;
  signedByte.initSignedByte(0x180);
  IntegerConstant boolean;
  boolean.initBool(1);
  // Starts with a nonzero width, value and sign flag, as the zero constant below does, so that
  // clearing each field is visible.
  IntegerConstant wasReset = makeInteger(8, 7, true);
  wasReset.reset();
  IntegerConstant zero = makeInteger(8, 7, true);
  zero.initZero();
  IntegerConstant copied;
  // Width and value come from the source and only the sign flag from the argument, so 0xABC stays
  // as it is.
  copied.initWithSignedness(makeInteger(12, 0xABC, false), true);

  struct Case {
    IntegerConstant constant;
    std::uint16_t width;
    std::uint8_t isSigned;
    std::uint32_t value;
    const char* what;
  } cases[] = {
      {makeInteger(8, 0x1FF, true), 8, 1, 0xFF, "signed"},
      {makeInteger(8, 0x1FF, false), 8, 0, 0xFF, "unsigned"},
      {signedByte, 8, 1, 0x80, "signed byte"},
      {boolean, 1, 0, 1, "bool"},
      {wasReset, 0, 0, 0, "reset"},
      {zero, 0, 0, 0, "zero"},
      {copied, 12, 1, 0xABC, "with signedness"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.constant.width, c.width) << c.what;
    EXPECT_EQ(c.constant.isSigned, c.isSigned) << c.what;
    EXPECT_EQ(c.constant.value, c.value) << c.what;
  }
}

// The number is cut toward zero and clamped to the signed 32-bit range, and NaN gives 0. The width
// is recorded but not applied: -3.7 with width 8 stores 0xFFFFFFFD, so code that needs eight bits
// must truncate afterwards.
TEST_F(IntegerConstantTest, InitFromFloatTruncatesAndSaturatesWithoutMasking) {
  struct Case {
    double number;
    std::uint32_t width;
    std::uint32_t value;
  } cases[] = {
      {3.7, 32, 3},
      {-3.7, 32, 0xFFFFFFFD},
      {-3.7, 8, 0xFFFFFFFD},  // not masked to the width
      {1e10, 32, 0x7FFFFFFF},
      {-1e10, 32, 0x80000000},
      {2147483647.9, 32, 0x7FFFFFFF},
      {-2147483648.9, 32, 0x80000000},
      {INF, 32, 0x7FFFFFFF},
      {NaN, 32, 0},
  };
  for (const Case& c : cases) {
    IntegerConstant constant;
    constant.initFromFloat(c.width, makeFloat(FloatKind::DOUBLE, c.number));
    EXPECT_EQ(constant.width, c.width);
    EXPECT_EQ(constant.isSigned, 1);
    EXPECT_EQ(constant.value, c.value) << c.number;
  }
  IntegerConstant fromHalf;
  // The fraction is dropped toward zero, giving -2 where rounding down would give -3.
  fromHalf.initFromFloat(32, makeBits(FloatKind::HALF, 0xC100));  // -2.5
  EXPECT_EQ(fromHalf.getSignExtended(), -2);
}

// The top bit within the width is the sign, so 0x8000 in 16 bits is -32768. Widths 0 and 32 return
// the value unchanged.
TEST_F(IntegerConstantTest, SignExtensionAndTruncation) {
  struct Case {
    std::uint32_t width;
    std::uint32_t value;
    std::int32_t extended;
  } cases[] = {
      {8, 0xFF, -1},  {8, 0x7F, 127}, {16, 0x8000, -32768}, {1, 1, -1},
      {32, 0x80000000, INT32_MIN}, {32, 5, 5}, {0, 5, 5},
  };
  for (const Case& c : cases)
    EXPECT_EQ(makeInteger(c.width, c.value, true).getSignExtended(), c.extended) << c.width;

  IntegerConstant constant = makeInteger(8, 0, false);
  // Written directly, since the initialisers mask and would leave truncateToWidth nothing to cut.
  constant.value = 0x1234;
  constant.truncateToWidth();
  EXPECT_EQ(constant.value, 0x34u);
  // Full width needs its own check: a mask built by shifting a 32-bit value by 32 is undefined in
  // C++.
  constant = makeInteger(32, 0, false);
  constant.value = 0xDEADBEEF;
  constant.truncateToWidth();
  EXPECT_EQ(constant.value, 0xDEADBEEFu);
}

// Counting starts at the top bit of the width, not of the 32-bit storage: 1 has 7 leading zeros in
// 8 bits and 31 in 32. A value of all zeros or all ones counts the full width.
TEST_F(IntegerConstantTest, LeadingZerosAndOnesCountWithinTheWidth) {
  struct Case {
    std::uint32_t width;
    std::uint32_t value;
    std::int32_t zeros;
    std::int32_t ones;
  } cases[] = {
      {32, 0xFFFFFFFE, 0, 31}, {32, 0xFFFFFFFF, 0, 32}, {32, 0, 32, 0},
      {32, 1, 31, 0},          {8, 0xF0, 0, 4},         {8, 0xFF, 0, 8},
      {8, 0, 8, 0},            {8, 1, 7, 0},            {16, 0x7FFF, 1, 0},
      {16, 0xC000, 0, 2},      {1, 1, 0, 1},            {1, 0, 1, 0},
  };
  for (const Case& c : cases) {
    IntegerConstant constant = makeInteger(c.width, c.value, true);
    EXPECT_EQ(constant.countLeadingZeros(), c.zeros) << c.width << " " << std::hex << c.value;
    EXPECT_EQ(constant.countLeadingOnes(), c.ones) << c.width << " " << std::hex << c.value;
  }
}

// Signed text is a minus sign and the magnitude in any radix: 0xABC in 12 bits is 2748 - 4096 =
// -1348, or -544 in hexadecimal. Hexadecimal digits are upper case.
TEST_F(IntegerConstantTest, AppendTextWritesDigitsAndANul) {
  struct Case {
    std::uint32_t width;
    std::uint32_t value;
    std::uint32_t radix;
    bool asSigned;
    const char* text;
  } cases[] = {
      {8, 0x80, 10, true, "-128"},
      {8, 0x80, 16, false, "80"},
      {8, 0x7F, 10, true, "127"},
      {8, 0xFF, 2, false, "11111111"},
      {8, 0xFF, 8, false, "377"},
      {12, 0xABC, 16, false, "ABC"},
      {12, 0xABC, 16, true, "-544"},
      {32, 0, 10, true, "0"},
      {32, 0x80000000, 10, true, "-2147483648"},
      {32, 0xFFFFFFFF, 10, false, "4294967295"},
      {32, 0xFFFFFFFF, 16, true, "-1"},
      {32, 0xFFFFFFFF, 2, false, "11111111111111111111111111111111"},
  };
  // Shared by all rows, so the final argument, true, has to clear it. Otherwise the previous row's
  // text and NUL would stay in front and textOf would fail.
  InlineByteVector out;
  for (const Case& c : cases) {
    // The signedness comes from the call, not from the constant.
    makeInteger(c.width, c.value, !c.asSigned).appendText(out, c.radix, c.asSigned, true);
    EXPECT_EQ(textOf(out), c.text);
  }
}

TEST_F(IntegerConstantTest, AppendTextExtendsWhatIsThereWithoutClearing) {
  InlineByteVector out;
  const char prefix[] = "value = ";
  // Copies eight characters and leaves out the literal's NUL, which would otherwise end the text
  // early.
  out.append(prefix, prefix + 8);
  makeInteger(16, 42, false).appendText(out, 10, false, false);
  EXPECT_EQ(textOf(out), "value = 42");

  // A caller that goes on steps back over the NUL; the text outgrows the inline room.
  std::string expected = "value = 42";
  for (int i = 0; i < 20; ++i) {
    // Removes the NUL that the previous append wrote, so that the new digits join the text. Twenty
    // rounds of eight digits bring it to 170 characters.
    out.pop_back();
    makeInteger(32, 0xFFFFFFFF, false).appendText(out, 16, false, false);
    expected += "FFFFFFFF";
  }
  // Confirms that the loop really left the inline storage; if that room grew, the test would no
  // longer cover growth.
  EXPECT_FALSE(out.isInline());
  EXPECT_EQ(textOf(out), expected);
}

TEST_F(IntegerConstantTest, AppendTextRejectsOtherRadixes) {
  InlineByteVector out;
  // Only 2, 8, 10 and 16 appear as valid radixes above. 0 and 1 cannot form digits, and 3 and 36
  // show that other usable bases are refused too.
  for (std::uint32_t radix : {0u, 1u, 3u, 36u}) {
    EXPECT_THROW(makeInteger(8, 1, false).appendText(out, radix, false, true), FatalErrorSignal)
        << radix;
  }
  EXPECT_EQ(recoveryPoint_.code, FATAL_INTERNAL_ERROR);
}

}  // namespace
}  // namespace vorna
