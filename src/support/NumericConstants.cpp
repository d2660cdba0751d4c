// The compile-time number records and the bit-exact half and fixed conversions.
#include "support/NumericConstants.h"

#include <cmath>
#include <cstring>

#include "platform/Platform.h"
#include "support/Bits.h"
#include "support/FatalError.h"

namespace vorna {

namespace {

// Holds compile-time integers and floats as small records and converts between them. A change of
// float kind widens the source to a double, then narrows it through a float, and integer
// arithmetic packs half and fixed patterns. Integer records store a bit pattern with a width, and
// the sign is worked out only on reading. Text output goes to a byte vector and ends with a NUL
// that is part of its contents.
constexpr std::uint32_t FLOAT_SIGN_BIT = 0x80000000;
constexpr std::uint16_t HALF_SIGN_BIT = 0x8000;
constexpr std::uint16_t FIXED_SIGN_BIT = 0x200;
constexpr std::uint16_t FIXED_MASK = 0x3FF;
constexpr std::uint16_t FIXED_PLUS_TWO = 510;
// Minus two in ten-bit two's complement: 1024 - 510 = 514.
constexpr std::uint16_t FIXED_MINUS_TWO = 514;
// |f| up to here (about 1/510) rounds to a fixed zero.
constexpr std::uint32_t FIXED_ZERO_LIMIT_BITS = 0x3B008087;

// One unsigned comparison covers the whole enum, so it relies on FIXED staying the highest value.
bool isKnownKind(FloatKind kind) {
  return static_cast<std::uint32_t>(kind) <= static_cast<std::uint32_t>(FloatKind::FIXED);
}

// The processor's float-to-integer conversion: toward zero, saturating, NaN to 0.
std::int32_t convertToInt32(double number) {
  if (std::isnan(number)) return 0;
  if (number >= 2147483648.0) return INT32_MAX;
  // The bound is one below INT32_MIN because -2147483648.5 still truncates into range. The range
  // checks must precede the cast, which is undefined for values that do not fit.
  if (number <= -2147483649.0) return INT32_MIN;
  return static_cast<std::int32_t>(number);
}

std::uint32_t widthMask(std::uint32_t width) {
  // Widths 0 and 32 keep every bit.
  if (width == 0 || width == 32) return 0xFFFFFFFF;
  // Width 8 shifts by 24 and leaves 0xFF. Width 0 has to return earlier, since a shift by 32 is
  // undefined.
  return 0xFFFFFFFFu >> (32 - width);
}

void appendString(InlineByteVector& out, const char* text) {
  out.append(text, text + std::strlen(text));
}

}  // namespace

// ---- Conversions ------------------------------------------------------------------------

std::uint16_t floatToHalfBits(float value) {
  const std::uint32_t bits = std::bit_cast<std::uint32_t>(value);
  // Both zeros give pattern 0, so the sign of a negative zero is dropped.
  if ((bits & ~FLOAT_SIGN_BIT) == 0) return 0;

  const std::uint32_t sign = (bits >> 16) & HALF_SIGN_BIT;
  const std::uint32_t exponent = (bits >> 23) & 0xFF;
  std::uint32_t mantissa = bits & 0x7FFFFF;

  if (exponent == 255) {
    if (mantissa == 0) return static_cast<std::uint16_t>(sign | 0x7C00);
    // Keep a NaN a NaN even when its payload lies wholly in the dropped bits.
    std::uint32_t payload = mantissa >> 13;
    if (payload == 0) payload = 1;
    return static_cast<std::uint16_t>(sign | 0x7C00 | payload);
  }

  // These magnitudes lie below the smallest normal half, 2^-14, so the implicit leading one is
  // made explicit and shifted into a subnormal mantissa. Exponent 102 is the lowest that can round
  // up: 2^-25 shifts to 0x1000, gains 0x2000 and yields 1, the smallest subnormal. Anything
  // smaller becomes 0 without its sign.
  if (exponent <= 112) {
    if (exponent < 102) return 0;
    std::uint32_t shifted = (mantissa | 0x800000) >> (113 - exponent);
    // Ties round away from zero. A carry out of the mantissa needs no special case: 0x7FFFFF grows
    // to 0x801FFF, and the shift gives 0x400, the smallest normal half.
    if (shifted & 0x1000) shifted += 0x2000;
    return static_cast<std::uint16_t>(sign | (shifted >> 13));
  }

  // Rebiases the exponent from 127 to 15, a difference of 112.
  std::uint32_t halfExponent = exponent - 112;
  if (mantissa & 0x1000) {
    mantissa += 0x2000;
    // Rounding overflowed the mantissa, so the value becomes the next power of two. This must
    // precede the range check: 65520 rounds up to half exponent 31 and turns into infinity, while
    // 65504 stays 0x7BFF.
    if (mantissa & 0x800000) {
      halfExponent = exponent - 111;
      mantissa = 0;
    }
  }
  if (halfExponent > 30) return static_cast<std::uint16_t>(sign | 0x7C00);
  return static_cast<std::uint16_t>(sign | halfExponent << 10 | mantissa >> 13);
}

float halfBitsToFloat(std::uint16_t bits) {
  const std::uint32_t sign = static_cast<std::uint32_t>(bits & HALF_SIGN_BIT) << 16;
  const std::uint32_t exponent = (bits >> 10) & 0x1F;
  const std::uint32_t mantissa = bits & 0x3FF;
  std::uint32_t result;
  if (exponent == 31) {
    result = sign | 0x7F800000 | mantissa << 13;
  } else if (exponent != 0) {
    result = sign | mantissa << 13 | (exponent + 112) << 23;
  } else if (mantissa != 0) {
    // A subnormal half is normalized by moving its top set bit to the implicit position, bit 23,
    // and masking it off. Mantissa 1 has 31 leading zeros, giving exponent 103 and an empty
    // mantissa, which is 2^-24.
    const std::uint32_t zeros = countLeadingZeros(mantissa);
    result = sign | (134 - zeros) << 23 | ((mantissa << (zeros - 8)) & 0x7FFFFF);
  } else {
    result = sign;
  }
  return std::bit_cast<float>(result);
}

std::uint16_t floatToFixedBits(float value) {
  const std::uint32_t bits = std::bit_cast<std::uint32_t>(value);
  const std::uint32_t exponent = (bits >> 23) & 0xFF;
  const bool negative = (bits & FLOAT_SIGN_BIT) != 0;

  // Infinities and NaNs become 0 rather than being clamped, and float subnormals are far too small
  // to matter.
  if (exponent == 255 || exponent == 0) return 0;
  if (exponent >= 128) return negative ? FIXED_MINUS_TWO : FIXED_PLUS_TWO;
  if ((bits & ~FLOAT_SIGN_BIT) <= FIXED_ZERO_LIMIT_BITS) return 0;
  // Here the magnitude is above half a unit but below 1/256, so it rounds to one unit; 0x3FF is
  // minus one.
  if (exponent <= 118) return negative ? FIXED_MASK : 1;

  // |f| * 255 + 0.5 in units of 2^-23, then ties to even.
  const std::uint32_t scaled = ((bits & 0x7FFFFF) | 0x800000) << (exponent - 119);
  // The scaled value is |f| * 256, and subtracting its 256th part leaves |f| * 255. For 1.0 that
  // is 0x80000000 - 0x800000, or 255 units. The largest input below 2 still fits in 32 bits.
  const std::uint32_t rounded = scaled - (scaled >> 8) + 0x400000;
  std::uint32_t units = rounded >> 23;
  // A zero fraction after adding the half means an exact tie. 0.5 is 127.5 units, becomes 128 and
  // stays, being even.
  if ((rounded & 0x7FFFFF) == 0) units &= ~1u;
  if (negative) units = (0u - units) & FIXED_MASK;
  return static_cast<std::uint16_t>(units);
}

float fixedBitsToFloat(std::uint16_t bits) {
  const std::uint32_t magnitude = bits & 511;
  if ((bits & FIXED_SIGN_BIT) == 0) return static_cast<float>(magnitude) / 255.0f;
  // Recovers the magnitude of a negative pattern: 0x301 has low bits 257, whose negation in nine
  // bits is 255, giving -1.0.
  return -(static_cast<float>((0u - magnitude) & 511) / 255.0f);
}

// ---- IntegerConstant -------------------------------------------------------------------

void IntegerConstant::assign(std::uint32_t newWidth, std::uint32_t newValue) {
  checkInternal(newWidth <= 32);
  width = static_cast<std::uint16_t>(newWidth);
  isSigned = 0;
  value = newValue & widthMask(newWidth);
}

void IntegerConstant::reset() {
  width = 0;
  isSigned = 0;
  value = 0;
}

void IntegerConstant::initZero() { assign(0, 0); }

void IntegerConstant::initUnsigned(std::uint32_t newWidth, std::uint32_t newValue) {
  assign(newWidth, newValue);
  isSigned = 0;
}

void IntegerConstant::initSigned(std::uint32_t newWidth, std::uint32_t newValue) {
  assign(newWidth, newValue);
  // Must follow assign, which clears the flag.
  isSigned = 1;
}

void IntegerConstant::initWithSignedness(const IntegerConstant& other, bool makeSigned) {
  width = other.width;
  value = other.value;
  isSigned = makeSigned ? 1 : 0;
}

void IntegerConstant::initSignedByte(std::uint32_t newValue) { initSigned(8, newValue); }

void IntegerConstant::initBool(std::uint32_t newValue) { initUnsigned(1, newValue); }

void IntegerConstant::initFromFloat(std::uint32_t newWidth, const FloatConstant& constant) {
  assign(newWidth, 0);
  isSigned = 1;
  value = static_cast<std::uint32_t>(convertToInt32(constant.toDouble()));
}

// Flipping the sign bit and subtracting it extends the sign without a branch: 0xFF at width 8
// becomes 0x7F - 0x80 = -1. Bits above the width must be 0 for this to hold. Width 0 returns the
// value unchanged.
std::int32_t IntegerConstant::getSignExtended() const {
  const std::uint32_t top = width == 0 ? 0 : 1u << (width - 1);
  return static_cast<std::int32_t>((value ^ top) - top);
}

void IntegerConstant::truncateToWidth() { value &= widthMask(width); }

std::int32_t IntegerConstant::countLeadingZeros() const {
  // Removes the zeros above the width: 0x10 at width 8 has 27 in 32 bits, less 24, so 3.
  return static_cast<std::int32_t>(vorna::countLeadingZeros(value)) - (32 - width);
}

std::int32_t IntegerConstant::countLeadingOnes() const {
  if (width == 0) return 0;
  // Move the width's top bit to bit 31; the vacated low bits are zeros, which stop the
  // count at the width when every bit of the value is set.
  const std::uint32_t aligned = value << (32 - width);
  return static_cast<std::int32_t>(vorna::countLeadingZeros(~aligned));
}

void IntegerConstant::appendText(InlineByteVector& out, std::uint32_t radix, bool asSigned,
                                 bool clearFirst) const {
  checkInternal(radix == 2 || radix == 8 || radix == 10 || radix == 16);
  if (clearFirst) out.clear();

  if (value == 0) {
    out.push_back('0');
  } else {
    std::uint32_t magnitude = value;
    if (asSigned) {
      const std::int32_t extended = getSignExtended();
      magnitude = static_cast<std::uint32_t>(extended);
      if (extended < 0) {
        out.push_back('-');
        // Negating as unsigned also handles INT32_MIN, whose magnitude 2147483648 has no signed
        // 32-bit form.
        magnitude = 0u - magnitude;
      }
    }
    static const char DIGITS[] = "0123456789ABCDEF";
    // Radix 2 needs the most digits, 32 for a full value. They are produced lowest first and then
    // appended in reverse.
    char digits[32];
    int count = 0;
    do {
      digits[count++] = DIGITS[magnitude % radix];
      magnitude /= radix;
    } while (magnitude != 0);
    while (count > 0)
      out.push_back(digits[--count]);
  }
  out.push_back('\0');
}

// ---- FloatConstant ---------------------------------------------------------------------

void FloatConstant::initZero() {
  kind = FloatKind::FLOAT;
  value.asDouble = 0.0;
}

void FloatConstant::initFromDouble(FloatKind newKind, double number) {
  kind = newKind;
  // Clears all eight bytes first, so the narrower members written below leave the rest of the
  // union 0.
  value.asDouble = 0.0;
  switch (newKind) {
  case FloatKind::DOUBLE:
    value.asDouble = number;
    break;
  case FloatKind::FLOAT:
    value.asFloat = static_cast<float>(number);
    break;
  case FloatKind::HALF:
    value.bits = floatToHalfBits(static_cast<float>(number));
    break;
  case FloatKind::FIXED:
    value.bits = floatToFixedBits(static_cast<float>(number));
    break;
  }
}

void FloatConstant::initFromInteger(FloatKind newKind, const IntegerConstant& integer) {
  // A double holds every 32-bit integer exactly, so rounding happens only in the narrowing. The
  // byte 0xFF gives -1.0 when signed and 255.0 otherwise.
  const double number = integer.isSigned ? static_cast<double>(integer.getSignExtended())
                                         : static_cast<double>(integer.value);
  initFromDouble(newKind, number);
}

FloatConstant FloatConstant::convertTo(FloatKind newKind) const {
  FloatConstant result;
  result.initFromDouble(newKind, toDouble());
  return result;
}

double FloatConstant::toDouble() const {
  switch (kind) {
  case FloatKind::DOUBLE:
    return value.asDouble;
  case FloatKind::FLOAT:
    return value.asFloat;
  case FloatKind::HALF:
    return halfBitsToFloat(value.bits);
  case FloatKind::FIXED:
    return fixedBitsToFloat(value.bits & FIXED_MASK);
  }
  return 0.0;
}

float FloatConstant::toFloat() const {
  switch (kind) {
  case FloatKind::DOUBLE:
    return static_cast<float>(value.asDouble);
  case FloatKind::FLOAT:
    return value.asFloat;
  case FloatKind::HALF:
    return halfBitsToFloat(value.bits);
  case FloatKind::FIXED:
    return fixedBitsToFloat(value.bits & FIXED_MASK);
  }
  return 0.0f;
}

std::uint16_t FloatConstant::toHalfBits() const {
  switch (kind) {
  case FloatKind::DOUBLE:
    return floatToHalfBits(static_cast<float>(value.asDouble));
  case FloatKind::FLOAT:
    return floatToHalfBits(value.asFloat);
  case FloatKind::HALF:
    // Returned without a round trip, so a negative zero 0x8000 survives here, whereas
    // convertTo(HALF) turns it into 0.
    return value.bits;
  case FloatKind::FIXED:
    return floatToHalfBits(fixedBitsToFloat(value.bits & FIXED_MASK));
  }
  return 0;
}

std::uint16_t FloatConstant::toFixedBits() const {
  switch (kind) {
  case FloatKind::DOUBLE:
    return floatToFixedBits(static_cast<float>(value.asDouble));
  case FloatKind::FLOAT:
    return floatToFixedBits(value.asFloat);
  case FloatKind::HALF:
    return floatToFixedBits(halfBitsToFloat(value.bits));
  case FloatKind::FIXED:
    return value.bits;
  }
  return 0;
}

// Half and fixed test the sign bit, so a half negative zero counts as negative, while a float or
// double one does not.
bool FloatConstant::isNegative() const {
  switch (kind) {
  case FloatKind::DOUBLE:
    return value.asDouble < 0;
  case FloatKind::FLOAT:
    return value.asFloat < 0;
  case FloatKind::HALF:
    return (value.bits & HALF_SIGN_BIT) != 0;
  case FloatKind::FIXED:
    return (value.bits & FIXED_SIGN_BIT) != 0;
  }
  raiseFatalError(FATAL_INTERNAL_ERROR);
}

void FloatConstant::setSign(bool negative) {
  switch (kind) {
  case FloatKind::DOUBLE:
    // Compared with "< 0", so a negative zero counts as positive here.
    if (negative != (value.asDouble < 0)) value.asDouble = -value.asDouble;
    break;
  case FloatKind::FLOAT:
    if (negative != (value.asFloat < 0)) value.asFloat = -value.asFloat;
    break;
  case FloatKind::HALF:
    if (negative != ((value.bits & HALF_SIGN_BIT) != 0)) value.bits ^= HALF_SIGN_BIT;
    break;
  case FloatKind::FIXED:
    // Only the sign bit flips; the pattern is not negated arithmetically.
    if (negative != ((value.bits & FIXED_SIGN_BIT) != 0)) value.bits ^= FIXED_SIGN_BIT;
    break;
  }
}

bool FloatConstant::fitsKind(FloatKind kind, double number) {
  switch (kind) {
  case FloatKind::DOUBLE:
    return true;
  case FloatKind::FLOAT:
    return -3.4028234663852886e38 <= number && number <= 3.4028234663852886e38;
  case FloatKind::HALF:
    // The limits apply before rounding: 65510 is rejected although floatToHalfBits would round it
    // to 65504.
    return -65504.0 <= number && number <= 65504.0;
  case FloatKind::FIXED:
    return -2.0 <= number && number <= 2.0;
  }
  raiseFatalError(FATAL_INTERNAL_ERROR);
}

void FloatConstant::toText(InlineByteVector& out) const {
  out.clear();
  const double number = isKnownKind(kind) ? toDouble() : 0.0;
  const double magnitude = std::fabs(number);

  char text[256] = {};
  if (magnitude != 0.0 && (magnitude < 1e-6 || magnitude > 1e6))
    platform::formatText(text, sizeof text, "%e", number);
  else
    platform::formatText(text, sizeof text, "%f", number);

  std::size_t length = std::strlen(text);
  char exponent[16] = {};
  // Cuts the exponent off before trimming, so that the zeros of "e+10" are not taken for fraction
  // zeros. At most 15 characters are copied, which keeps the buffer's last NUL.
  for (std::size_t i = length; i-- > 1;) {
    if (text[i] == 'e') {
      std::size_t exponentLength = length - i < 15 ? length - i : 15;
      std::memcpy(exponent, text + i, exponentLength);
      length = i;
      break;
    }
  }

  const char* suffix = "";
  if (std::memchr(text, '.', length) == nullptr) {
    suffix = ".0";
  } else {
    while (length > 1 && text[length - 1] == '0')
      --length;
    // Trimming stopped at the point, so one zero goes back: "2.000000" becomes "2." and then
    // "2.0". With an exponent, "1.500000e-07" ends as "1.5e-07".
    if (text[length - 1] == '.') suffix = "0";
  }

  out.append(text, text + length);
  appendString(out, suffix);
  appendString(out, exponent);
  out.push_back('\0');
}

}  // namespace vorna
