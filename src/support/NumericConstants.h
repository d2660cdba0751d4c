// The compile-time number records: floats in the four precisions of the language and
// integers of 1 to 32 bits, with the bit-exact half and fixed conversions.
#pragma once

#include <bit>
#include <cstdint>

#include "support/InlineVector.h"

namespace vorna {

// The largest finite float, as the bit pattern the constant library keeps.
inline constexpr std::uint32_t FLOAT_MAX_BITS = 0x7F7FFFFF;
inline constexpr float FLOAT_MAX = std::bit_cast<float>(FLOAT_MAX_BITS);

enum class FloatKind : std::uint32_t {
  DOUBLE = 0,
  FLOAT = 1,
  HALF = 2,
  // Ten-bit two's complement in units of 1/255, range -2 to +2.
  FIXED = 3,
};

// Conversions between the precisions. Their rounding is observable (folded constants,
// encoded immediates), so they are done in integer arithmetic rather than by the processor.
std::uint16_t floatToHalfBits(float value);
float halfBitsToFloat(std::uint16_t bits);
std::uint16_t floatToFixedBits(float value);
float fixedBitsToFloat(std::uint16_t bits);

struct FloatConstant;

// An integer of 1 to 32 bits; the value is kept masked to the width and sign extension
// gives the signed reading.
struct IntegerConstant {
  std::uint16_t width = 0;
  std::uint8_t isSigned = 0;
  std::uint32_t value = 0;

  // Sets width and masked value and clears the signed flag.
  void assign(std::uint32_t newWidth, std::uint32_t newValue);
  void reset();
  void initZero();
  void initUnsigned(std::uint32_t newWidth, std::uint32_t newValue);
  void initSigned(std::uint32_t newWidth, std::uint32_t newValue);
  void initWithSignedness(const IntegerConstant& other, bool makeSigned);
  void initSignedByte(std::uint32_t newValue);
  void initBool(std::uint32_t newValue);
  // Signed; the value converted toward zero and saturated to i32, not masked.
  void initFromFloat(std::uint32_t newWidth, const FloatConstant& constant);

  std::int32_t getSignExtended() const;
  void truncateToWidth();
  // Leading zero or one bits within the width.
  std::int32_t countLeadingZeros() const;
  std::int32_t countLeadingOnes() const;

  // Appends the digits in radix 2, 8, 10 or 16 (upper case, no prefix) and a NUL.
  void appendText(InlineByteVector& out, std::uint32_t radix, bool asSigned, bool clearFirst) const;
};

// A floating value in one of the four precisions; union parts the kind does not use are 0.
struct FloatConstant {
  FloatKind kind = FloatKind::FLOAT;
  union Value {
    double asDouble;
    float asFloat;
    // The binary16 pattern of HALF or the 10-bit pattern of FIXED.
    std::uint16_t bits;
  } value{0.0};

  void initZero();
  // Half and fixed are reached through a float, so a double rounds twice on the way.
  void initFromDouble(FloatKind newKind, double number);
  void initFromInteger(FloatKind newKind, const IntegerConstant& integer);
  FloatConstant convertTo(FloatKind newKind) const;

  double toDouble() const;
  float toFloat() const;
  std::uint16_t toHalfBits() const;
  std::uint16_t toFixedBits() const;

  bool isNegative() const;
  void setSign(bool negative);

  // Whether the value lies in the range of the kind; NaN fits DOUBLE only.
  static bool fitsKind(FloatKind kind, double number);

  // Replaces the vector's contents with the value's text and a NUL: "%f" or, for
  // magnitudes outside 1e-6..1e6, "%e", with trailing zeros trimmed to one.
  void toText(InlineByteVector& out) const;
};

}  // namespace vorna
