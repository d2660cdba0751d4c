// The constant-evaluation vector and the per-opcode folding rules.
#include "ir/ConstantEvaluation.h"

#include <cmath>
#include <cstring>

#include "ir/IrConstant.h"
#include "ir/IrInstructions.h"
#include "ir/IrType.h"
#include "support/Casting.h"
#include "support/FatalError.h"
#include "support/OutputStream.h"

namespace vorna {

namespace {

// Magnitudes from here on hold no fraction in a double.
constexpr double NO_FRACTION_LIMIT = 4503599627370496.0;  // 2^52

// Does not return, which lets callers use it in a `default` or at the end of a function without
// producing a value.
[[noreturn]] void internalError() { raiseFatalError(FATAL_INTERNAL_ERROR); }

// Keeps the low `width` bits: for width 8 the mask is 0xFFFFFFFF >> 24, or 0xFF, so 0x1FF becomes
// 0xFF. Widths 0 and 32 or more return the value unchanged, which also keeps the shift count below
// 32, where C++ defines it.
std::uint32_t maskToWidth(std::uint32_t value, std::uint32_t width) {
  if (width == 0 || width >= 32) return value;
  return value & (0xFFFFFFFFu >> (32 - width));
}

// Conversions toward zero that saturate, NaN giving 0: the target's float-to-integer rule.
std::int32_t toInt32Saturating(double number) {
  // NaN and the two bounds are handled before the cast because casting a double outside the
  // integer's range is undefined in C++. Both bounds are exact in a double.
  if (std::isnan(number)) return 0;
  if (number >= 2147483647.0) return INT32_MAX;
  if (number <= -2147483648.0) return INT32_MIN;
  return static_cast<std::int32_t>(number);
}

std::uint32_t toUint32Saturating(double number) {
  // Negative numbers saturate at 0 as well, so -3.5 gives 0 just as NaN does.
  if (std::isnan(number) || number <= 0.0) return 0;
  if (number >= 4294967295.0) return UINT32_MAX;
  return static_cast<std::uint32_t>(number);
}

// Result integers take the first operand's width and signed flag.
IntegerConstant makeInteger(const IntegerConstant& model, std::uint32_t value) {
  IntegerConstant result;
  result.assign(model.width, value);
  result.isSigned = model.isSigned;
  return result;
}

// The folds of sums and products pass each intermediate result through here, so that it is held in
// the operand's kind and not carried on as a plain double.
FloatConstant makeReal(FloatKind kind, double number) {
  FloatConstant result;
  result.initFromDouble(kind, number);
  return result;
}

// Checks the upper bound only; a negative count passes and is read as zero lanes by lanesOf.
void requireLaneCount(std::int32_t laneCount) {
  if (laneCount > static_cast<std::int32_t>(ConstEvalVector::MAX_LANES)) internalError();
}

// Loop bounds go through here because a negative count converted directly would become huge: -1
// would turn into 4294967295.
std::uint32_t lanesOf(std::int32_t laneCount) {
  return laneCount < 0 ? 0 : static_cast<std::uint32_t>(laneCount);
}

// For values that must have components; any other type is an internal error.
const IrVectorType* requireVectorType(const IrType* type) {
  const auto* vector = dyn_cast<IrVectorType>(type);
  if (vector == nullptr) internalError();
  return vector;
}

// Bool vectors travel in INT lanes. The BOOL lane kind is used for predicates and for the results
// of comparisons.
ConstEvalKind laneKindOf(IrScalarKind kind) {
  return isFloatScalarKind(kind) ? ConstEvalKind::FLOAT : ConstEvalKind::INT;
}

// The index that an INSCOEFF or EXTRCOEFF reads from its determined index lane.
std::int32_t readIndex(const ConstEvalVector& index) {
  // An integer index is reinterpreted as signed, so 0xFFFFFFFF reads as -1. A float index is cut
  // toward zero, so 2.9 selects lane 2. The caller must have checked that lane 0 is known.
  const ConstEvalLane& lane = index.lane(0);
  if (index.getKind() == ConstEvalKind::INT) return static_cast<std::int32_t>(lane.integer.value);
  return toInt32Saturating(std::trunc(static_cast<double>(lane.real.toFloat())));
}

// Called before the index is known to be determined, so a wrong kind is caught even when no lane
// gets read.
void requireNumericIndex(const ConstEvalVector& index) {
  if (index.getKind() != ConstEvalKind::INT && index.getKind() != ConstEvalKind::FLOAT)
    internalError();
}

}  // namespace

// ---- ConstEvalVector --------------------------------------------------------------------

void ConstEvalLane::clear() { std::memset(static_cast<void*>(this), 0, sizeof(*this)); }

// A fresh vector is one undetermined lane of no kind, so it can be inspected before a rule fills
// it.
ConstEvalVector::ConstEvalVector() { initWith(1, ConstEvalKind::UNSET); }

// Wipes all storage, including lanes past `laneCount`, so that nothing from an earlier use shows
// through. The evaluate functions call this on `out` before reading their operands, hence `out`
// must not be one of the operands.
void ConstEvalVector::initWith(std::int32_t laneCount, ConstEvalKind kind) {
  for (ConstEvalLane& l : lanes_) l.clear();
  kind_ = kind;
  laneCount_ = laneCount;
}

ConstEvalLane& ConstEvalVector::lane(std::uint32_t i) {
  // The limit is the storage size and not the lane count. Reading a lane past the count but within
  // storage is allowed and finds it undetermined unless it was set.
  if (i >= MAX_LANES) internalError();
  return lanes_[i];
}

const ConstEvalLane& ConstEvalVector::lane(std::uint32_t i) const {
  if (i >= MAX_LANES) internalError();
  return lanes_[i];
}

void ConstEvalVector::setInteger(std::uint32_t i, const IntegerConstant& value) {
  // Marks the lane as known along with storing the value. The vector's kind is not checked or
  // changed here, so it must have been set to INT by initWith.
  ConstEvalLane& l = lane(i);
  l.state = 1;
  l.integer = value;
}

void ConstEvalVector::setReal(std::uint32_t i, const FloatConstant& value) {
  ConstEvalLane& l = lane(i);
  l.state = 1;
  l.real = value;
}

void ConstEvalVector::setFlag(std::uint32_t i, bool value) {
  ConstEvalLane& l = lane(i);
  l.state = 1;
  // Stored as exactly 0 or 1, which lets lanesEqual compare flags directly.
  l.flag = value ? 1 : 0;
}

// True for a vector with no lanes. The walk covers the vector's whole lane count, not just the
// lanes a caller is about to read.
bool ConstEvalVector::allLanesKnown() const {
  for (std::uint32_t i = 0, n = lanesOf(laneCount_); i < n; ++i)
    if (!lane(i).isKnown()) return false;
  return true;
}

bool ConstEvalVector::lanesEqual(std::uint32_t i, const ConstEvalVector& other,
                                 std::uint32_t j) const {
  const ConstEvalLane& a = lane(i);
  const ConstEvalLane& b = other.lane(j);
  // The kind of this vector alone decides which field is compared, so both vectors have to be of
  // the same kind. Whether the lanes are known is left to lanesKnownAndEqual.
  switch (kind_) {
  case ConstEvalKind::INT:
    // Width and signedness count too: an unsigned 5 and a signed 5 are different constants.
    return a.integer.isSigned == b.integer.isSigned && a.integer.width == b.integer.width &&
           a.integer.value == b.integer.value;
  case ConstEvalKind::FLOAT:
    // This is a numeric comparison, so a NaN is not equal even to itself and two NaN lanes never
    // merge.
    return a.real.kind == b.real.kind && a.real.toDouble() == b.real.toDouble();
  case ConstEvalKind::BOOL: return a.flag == b.flag;
  case ConstEvalKind::UNSET: return false;
  }
  return false;
}

bool ConstEvalVector::lanesKnownAndEqual(std::uint32_t i, const ConstEvalVector& other,
                                         std::uint32_t j) const {
  // The known tests have to come first, because undetermined lanes hold cleared storage and two of
  // them would compare equal.
  return lane(i).isKnown() && other.lane(j).isKnown() && lanesEqual(i, other, j);
}

void ConstEvalVector::copyLane(std::uint32_t i, const ConstEvalVector& other, std::uint32_t j) {
  // The state travels with the value, so copying an undetermined lane leaves the destination
  // undetermined. Kinds are not compared.
  lane(i) = other.lane(j);
}

// True when one known value fills the vector, which lets evaluateExtrCoeff answer without knowing
// the index. A vector with no lanes counts as a splat, and a single lane needs only to be known.
bool ConstEvalVector::isKnownSplat() const {
  if (laneCount_ < 1) return true;
  if (!lane(0).isKnown()) return false;
  for (std::uint32_t i = 1, n = lanesOf(laneCount_); i < n; ++i)
    if (!lanesKnownAndEqual(i, *this, 0)) return false;
  return true;
}

bool ConstEvalVector::lanesKnownEqualTo(std::uint32_t first, std::uint32_t count,
                                        std::uint32_t number) const {
  // An empty range is true for any kind, so this test stands ahead of the kind check.
  if (count == 0) return true;
  // BOOL and UNSET lanes never match a number. As a result the zero shortcut in evaluateBinary
  // does not apply to BOOL lanes.
  if (kind_ != ConstEvalKind::INT && kind_ != ConstEvalKind::FLOAT) return false;
  for (std::uint32_t i = first; i < first + count; ++i) {
    const ConstEvalLane& l = lane(i);
    if (!l.isKnown()) return false;
    // Integers are compared by their stored bits, floats by numeric value, so -0.0 counts as zero.
    bool equal = kind_ == ConstEvalKind::INT ? l.integer.value == number
                                             : l.real.toDouble() == static_cast<double>(number);
    if (!equal) return false;
  }
  return true;
}

bool ConstEvalVector::lanesKnownZero(std::uint32_t first, std::uint32_t count) const {
  return lanesKnownEqualTo(first, count, 0);
}

bool ConstEvalVector::lanesKnownOne(std::uint32_t first, std::uint32_t count) const {
  return lanesKnownEqualTo(first, count, 1);
}

// Writes the kind and then the lanes in brackets, with a question mark for an undetermined one.
// Signed 32-bit lanes holding 5 and an unknown come out as INT[s32 5, ?].
void ConstEvalVector::print(OutputStream& stream) const {
  static const char* const KIND_NAMES[] = {"INT", "FLOAT", "BOOL", "UNSET"};
  static const char* const REAL_KIND_NAMES[] = {"f64", "f32", "f16", "fx"};
  // The enum value indexes the name table, so the order of the names has to follow the enum. The
  // mask keeps the index within the four entries.
  stream << KIND_NAMES[static_cast<std::uint32_t>(kind_) & 3] << '[';
  // Bounded by the storage as well as by the count, so printing a vector with an oversized count
  // does not raise an error.
  for (std::uint32_t i = 0, n = lanesOf(laneCount_); i < n && i < MAX_LANES; ++i) {
    if (i != 0) stream << ", ";
    const ConstEvalLane& l = lanes_[i];
    if (!l.isKnown()) {
      stream << '?';
      continue;
    }
    InlineByteVector text;
    switch (kind_) {
    case ConstEvalKind::INT:
      stream << (l.integer.isSigned ? 's' : 'u') << static_cast<std::uint32_t>(l.integer.width)
             << ' ';
      l.integer.appendText(text, 10, l.integer.isSigned != 0, true);
      // The last byte of the converted text is left out of the output. The conversion must
      // therefore have appended at least one byte, or the length would wrap.
      stream.writeBytes(text.data(), text.size() - 1);
      break;
    case ConstEvalKind::FLOAT:
      stream << REAL_KIND_NAMES[static_cast<std::uint32_t>(l.real.kind) & 3] << ' ';
      // NaN and the infinities are spelled here, so the text conversion below is given finite
      // numbers only.
      if (std::isnan(l.real.toDouble())) {
        stream << "nan";
        break;
      }
      if (std::isinf(l.real.toDouble())) {
        stream << (l.real.toDouble() < 0 ? "-inf" : "inf");
        break;
      }
      l.real.toText(text);
      stream.writeBytes(text.data(), text.size() - 1);
      break;
    case ConstEvalKind::BOOL: stream << (l.flag ? "true" : "false"); break;
    case ConstEvalKind::UNSET: stream << "unset"; break;
    }
  }
  stream << ']';
}

// ---- Vectors of values and constants -----------------------------------------------------

void makeUnknownConstEvalVectorOfType(ConstEvalVector& out, const IrType* type) {
  // The lanes take their number and kind from the type and all start undetermined.
  if (const auto* vector = dyn_cast<IrVectorType>(type)) {
    out.initWith(static_cast<std::int32_t>(vector->getComponentCount()),
                 laneKindOf(vector->getScalarKind()));
  } else if (type != nullptr && type->isPred()) {
    out.initWith(1, ConstEvalKind::BOOL);
  } else {
    // A null type or one that is neither a vector nor a predicate gets a single lane of no kind,
    // which most folding rules refuse.
    out.initWith(1, ConstEvalKind::UNSET);
  }
}

void makeUnknownConstEvalVector(ConstEvalVector& out, const IrValue* value) {
  if (value == nullptr) internalError();
  makeUnknownConstEvalVectorOfType(out, value->getType());
}

void constEvalVectorFromConstant(ConstEvalVector& out, const IrValue* constant) {
  if (constant == nullptr) internalError();
  const IrVectorType* type = requireVectorType(constant->getType());
  auto count = type->getComponentCount();
  // Checked before any lane is written, so an oversized constant fails here and not halfway
  // through the copy.
  requireLaneCount(static_cast<std::int32_t>(count));
  if (const auto* real = dyn_cast<IrFloatVectorConstant>(constant)) {
    out.initWith(static_cast<std::int32_t>(count), ConstEvalKind::FLOAT);
    for (std::uint32_t i = 0; i < count; ++i) out.setReal(i, *real->getComponent(i));
  } else if (const auto* integer = dyn_cast<IrIntVectorConstant>(constant)) {
    out.initWith(static_cast<std::int32_t>(count), ConstEvalKind::INT);
    const bool isBool = type->getScalarKind() == IrScalarKind::BOOL;
    for (std::uint32_t i = 0; i < count; ++i) {
      // Taken as a copy because a bool component is rewritten below without touching the pooled
      // constant.
      IntegerConstant component = *integer->getComponent(i);
      // Brings each bool lane to one width and to unsigned, so that the width and sign checks of
      // the binary rules see matching operands.
      if (isBool) component.initUnsigned(BOOL_LANE_BITS, component.value);
      out.setInteger(i, component);
    }
  } else {
    // A vector constant that is neither float nor integer has no lane form.
    internalError();
  }
}

// ---- Scalar rules -----------------------------------------------------------------------

void foldIntegerUnary(IntegerConstant& out, IrOpcode opcode, const IntegerConstant& a) {
  switch (opcode) {
  case IrOpcode::ABS:
    // The signed flag is tested first because the top bit of an unsigned number is part of its
    // magnitude.
    if (!a.isSigned || a.getSignExtended() >= 0) {
      out = a;
    } else {
      // Negation in unsigned arithmetic avoids signed overflow. At width 32, 0xFFFFFFFB (-5)
      // becomes 5, and 0x80000000 maps to itself because its positive counterpart does not fit.
      out = makeInteger(a, 0u - a.value);
    }
    return;
  case IrOpcode::NEG: out = makeInteger(a, 0u - a.value); return;
  case IrOpcode::NOT: out = makeInteger(a, ~a.value); return;
  default: internalError();
  }
}

void foldFloatUnary(FloatConstant& out, IrOpcode opcode, const FloatConstant& a) {
  const double x = a.toDouble();
  // The functions SIN, COS, EXP2 and LOG2 work on this single-precision copy; the other rules use
  // the full double.
  const auto xf = static_cast<float>(x);
  double result = 0.0;
  switch (opcode) {
  case IrOpcode::ABS: result = x > 0.0 ? x : -x; break;
  case IrOpcode::NEG: result = -x; break;
  case IrOpcode::COS: result = std::cos(xf); break;
  case IrOpcode::SIN: result = std::sin(xf); break;
  case IrOpcode::EXP2: {
    // Spelled out in single precision so that folded and run-time results agree.
    const float e = 2.7182817f;
    // The logarithm of 2 to the base e is about 0.693, and this is its inverse, about 1.443. For
    // an input of 3 the exponent is 3 / 1.443, or about 2.079, and e to that power is about 8.
    const float log2OfE = std::log(e) / std::log(2.0f);
    result = std::pow(e, xf / log2OfE);
    break;
  }
  // The natural logarithm scaled to base 2: for 8 it is 2.079 / 0.693, or about 3.
  case IrOpcode::LOG2: result = std::log(xf) / std::log(2.0f); break;
  case IrOpcode::FRC:
    // Infinities and NaN have no fraction to speak of and give NaN. From 2^52 on a double is a
    // whole number, so the fraction is 0 without subtracting.
    if (!std::isfinite(x)) {
      result = std::nan("");
    } else if (std::fabs(x) >= NO_FRACTION_LIMIT) {
      result = 0.0;
    } else {
      result = x - std::trunc(x);
    }
    break;
  case IrOpcode::FLR:
    // Infinities, NaN and numbers that are whole by size pass through unchanged; others round
    // down, so -1.5 gives -2.
    result = (!std::isfinite(x) || std::fabs(x) >= NO_FRACTION_LIMIT) ? x : std::floor(x);
    break;
  // A zero input is not special: floating-point division turns it into an infinity here and in
  // RSQ. A negative input to RSQ gives NaN through the square root.
  case IrOpcode::RCP: result = 1.0 / x; break;
  case IrOpcode::RSQ: result = 1.0 / std::sqrt(x); break;
  default: internalError();
  }
  // The result returns to the kind of the operand, whatever precision the rule used.
  out.initFromDouble(a.kind, result);
}

void foldIntegerBinary(IntegerConstant& out, IrOpcode opcode, const IntegerConstant& a,
                       const IntegerConstant& b) {
  const bool sameWidth = a.width == b.width;
  const bool sameSign = a.isSigned == b.isSigned;
  switch (opcode) {
  case IrOpcode::ADD:
  case IrOpcode::SUB:
  case IrOpcode::MUL: {
    // Signedness may differ for these three, because wrapping addition, subtraction and
    // multiplication give the same bits either way. The result takes its flag from `a`.
    if (!sameWidth) internalError();
    std::uint32_t value = opcode == IrOpcode::ADD   ? a.value + b.value
                          : opcode == IrOpcode::SUB ? a.value - b.value
                                                    : a.value * b.value;
    out = makeInteger(a, value);
    return;
  }
  case IrOpcode::DIV:
  case IrOpcode::MOD: {
    // Here the sign changes the answer, so both operands have to agree on it as well as on the
    // width.
    if (!sameWidth || !sameSign) internalError();
    // evaluateBinary leaves a zero divisor undetermined; no caller reaches this with one.
    if (b.value == 0) internalError();
    std::uint32_t value;
    if (a.isSigned) {
      std::int32_t x = a.getSignExtended();
      std::int32_t y = b.getSignExtended();
      // The one signed quotient that does not fit in 32 bits, and undefined in C++ for both
      // operators. It is spelled out as wrapping to INT32_MIN with remainder 0.
      if (x == INT32_MIN && y == -1) {
        value = opcode == IrOpcode::DIV ? static_cast<std::uint32_t>(INT32_MIN) : 0;
      } else {
        // C++ division cuts toward zero and the remainder takes the dividend's sign: -7 / 2 is -3
        // and -7 % 2 is -1.
        value = static_cast<std::uint32_t>(opcode == IrOpcode::DIV ? x / y : x % y);
      }
    } else {
      value = opcode == IrOpcode::DIV ? a.value / b.value : a.value % b.value;
    }
    out = makeInteger(a, value);
    return;
  }
  case IrOpcode::MIN:
  case IrOpcode::MAX: {
    if (!sameWidth || !sameSign) internalError();
    // The bits alone do not tell the order: 0xFFFFFFFF is above 1 when unsigned but below it when
    // signed at width 32.
    bool greater = a.isSigned ? a.getSignExtended() > b.getSignExtended() : a.value > b.value;
    if (opcode == IrOpcode::MIN) {
      out = greater ? b : a;
    } else {
      out = greater ? a : b;
    }
    return;
  }
  case IrOpcode::SHL:
  case IrOpcode::SHR: {
    if (!sameWidth) internalError();
    // C++ leaves a shift of a 32-bit value by 32 or more undefined, so the amount is held at 31 at
    // most.
    std::uint32_t shift = b.value > 31 ? 31 : b.value;
    out = makeInteger(a, opcode == IrOpcode::SHL ? a.value << shift : a.value >> shift);
    return;
  }
  case IrOpcode::AND:
  case IrOpcode::XOR:
  case IrOpcode::OR: {
    if (!sameWidth) internalError();
    std::uint32_t value = opcode == IrOpcode::AND   ? a.value & b.value
                          : opcode == IrOpcode::XOR ? a.value ^ b.value
                                                    : a.value | b.value;
    out = makeInteger(a, value);
    return;
  }
  default: internalError();
  }
}

void foldFloatBinary(FloatConstant& out, IrOpcode opcode, const FloatConstant& a,
                     const FloatConstant& b) {
  // Mixed kinds are an internal error; operands are expected to have been converted beforehand.
  if (a.kind != b.kind) internalError();
  const double x = a.toDouble();
  const double y = b.toDouble();
  switch (opcode) {
  case IrOpcode::ADD: out.initFromDouble(a.kind, x + y); return;
  case IrOpcode::SUB: out.initFromDouble(a.kind, x - y); return;
  case IrOpcode::MUL: out.initFromDouble(a.kind, x * y); return;
  case IrOpcode::DIV: out.initFromDouble(a.kind, x / y); return;
  case IrOpcode::MOD: {
    // The remainder is x - y * trunc(x / y): for 7.5 and 2 the quotient 3.75 is cut to 3, leaving
    // 1.5. A quotient of 2^52 or more is whole already, and a zero divisor gives NaN.
    double quotient = x / y;
    if (std::isfinite(quotient) && std::fabs(quotient) < NO_FRACTION_LIMIT)
      quotient = std::trunc(quotient);
    out.initFromDouble(a.kind, y == 0.0 ? std::nan("") : x - y * quotient);
    return;
  }
  case IrOpcode::MIN: out = x > y ? b : a; return;
  case IrOpcode::MAX: out = x > y ? a : b; return;
  case IrOpcode::AND:
  case IrOpcode::OR: {
    const float p = a.toFloat();
    const float q = b.toFloat();
    // On floats the logical operators are defined for the truth values 0 and 1 alone; any other
    // operand is an internal error.
    if ((p != 0.0f && p != 1.0f) || (q != 0.0f && q != 1.0f)) internalError();
    bool result = opcode == IrOpcode::AND ? (p == 1.0f && q == 1.0f) : (p == 1.0f || q == 1.0f);
    out.initFromDouble(a.kind, result ? 1.0 : 0.0);
    return;
  }
  default: internalError();
  }
}

bool compareIntegerConstants(IrCompareCondition condition, const IntegerConstant& a,
                             const IntegerConstant& b) {
  // Equality looks at the stored bits only, so these two conditions accept operands that differ in
  // width or sign. The ordered conditions below do not.
  if (condition == IrCompareCondition::EQ) return a.value == b.value;
  if (condition == IrCompareCondition::NE) return a.value != b.value;
  if (a.isSigned != b.isSigned || a.width != b.width) internalError();
  // Generic so that one switch serves both signed and unsigned operands; the return statement
  // below picks the reading from the common flag.
  auto relate = [condition](auto x, auto y) {
    switch (condition) {
    case IrCompareCondition::LT: return x < y;
    case IrCompareCondition::GT: return x > y;
    case IrCompareCondition::LE: return x <= y;
    case IrCompareCondition::GE: return x >= y;
    default: internalError();
    }
  };
  return a.isSigned ? relate(a.getSignExtended(), b.getSignExtended()) : relate(a.value, b.value);
}

bool compareFloatConstants(IrCompareCondition condition, const FloatConstant& a,
                           const FloatConstant& b) {
  if (a.kind != b.kind) internalError();
  const double x = a.toDouble();
  const double y = b.toDouble();
  // If either side is NaN, NE holds and the other five conditions are false.
  switch (condition) {
  case IrCompareCondition::EQ: return x == y;
  case IrCompareCondition::NE: return x != y;
  case IrCompareCondition::LT: return x < y;
  case IrCompareCondition::GT: return x > y;
  case IrCompareCondition::LE: return x <= y;
  case IrCompareCondition::GE: return x >= y;
  }
  // Reached only by a condition value outside the six handled above.
  internalError();
}

// ---- Vector rules -----------------------------------------------------------------------

namespace {

void evaluateNormalize(ConstEvalVector& out, std::int32_t laneCount,
                       const ConstEvalVector& operand) {
  if (operand.getKind() != ConstEvalKind::FLOAT) internalError();
  out.initWith(laneCount, ConstEvalKind::FLOAT);
  const std::uint32_t n = lanesOf(laneCount);
  // The length depends on all components, so one undetermined lane leaves the whole result
  // undetermined.
  for (std::uint32_t i = 0; i < n; ++i)
    if (!operand.lane(i).isKnown()) return;
  // Lane 0 supplies the kind of the sum, so there must be at least one lane from here on.
  if (n == 0) return;
  const FloatKind sumKind = operand.lane(0).real.kind;
  FloatConstant sum = makeReal(sumKind, 0.0);
  for (std::uint32_t i = 0; i < n; ++i) {
    const FloatConstant& x = operand.lane(i).real;
    FloatConstant square = makeReal(x.kind, x.toDouble() * x.toDouble());
    if (square.kind != sum.kind) internalError();
    sum = makeReal(sum.kind, sum.toDouble() + square.toDouble());
  }
  // For (3, 4) the sum is 25 and the scale 0.2, giving about (0.6, 0.8). A zero vector makes the
  // scale infinite, and zero times infinity yields NaN lanes.
  FloatConstant scale = makeReal(sum.kind, 1.0 / std::sqrt(sum.toDouble()));
  for (std::uint32_t i = 0; i < n; ++i) {
    const FloatConstant& x = operand.lane(i).real;
    if (x.kind != scale.kind) internalError();
    out.setReal(i, makeReal(x.kind, x.toDouble() * scale.toDouble()));
  }
}

void evaluateDot(ConstEvalVector& out, std::uint32_t terms, std::int32_t laneCount,
                 const ConstEvalVector& a, const ConstEvalVector& b) {
  // A dot product yields exactly one lane, and both operands need at least as many lanes as there
  // are terms.
  if (laneCount != 1 || a.getLaneCount() < static_cast<std::int32_t>(terms) ||
      b.getLaneCount() < static_cast<std::int32_t>(terms))
    internalError();
  out.initWith(1, a.getKind());

  // A zero term in every position makes the sum zero whatever the other lanes hold.
  const ConstEvalLane* lastZero = nullptr;
  // Each position needs a known zero on one side or the other. For DOT2, (0, ?) and (?, 0) give 0
  // although half of the lanes are undetermined.
  bool everyTermZero = true;
  for (std::uint32_t i = 0; i < terms && everyTermZero; ++i) {
    bool zero = false;
    if (a.lanesKnownZero(i, 1)) {
      lastZero = &a.lane(i);
      zero = true;
    }
    if (b.lanesKnownZero(i, 1)) {
      lastZero = &b.lane(i);
      zero = true;
    }
    everyTermZero = zero;
  }
  // `lastZero` is set here, since there are at least two terms and each of them found a zero. It
  // supplies the width and sign, or the float kind, of the resulting zero.
  if (everyTermZero) {
    if (a.getKind() == ConstEvalKind::INT) {
      out.setInteger(0, makeInteger(lastZero->integer, 0));
    } else {
      out.setReal(0, makeReal(lastZero->real.kind, 0.0));
    }
    return;
  }
  // This asks for all lanes of both operands, so an undetermined lane beyond the summed terms also
  // leaves the result undetermined.
  if (!a.allLanesKnown() || !b.allLanesKnown()) return;

  if (a.getKind() == ConstEvalKind::INT) {
    // The sum starts at zero with the width and sign of the first lane, and each product must
    // match that width. Products and sums wrap in 32-bit unsigned arithmetic.
    IntegerConstant sum = makeInteger(a.lane(0).integer, 0);
    for (std::uint32_t i = 0; i < terms; ++i) {
      const IntegerConstant& x = a.lane(i).integer;
      const IntegerConstant& y = b.lane(i).integer;
      if (x.width != y.width) internalError();
      IntegerConstant product = makeInteger(x, x.value * y.value);
      if (product.width != sum.width) internalError();
      sum = makeInteger(sum, sum.value + product.value);
    }
    out.setInteger(0, sum);
  } else if (a.getKind() == ConstEvalKind::FLOAT) {
    FloatConstant sum = makeReal(a.lane(0).real.kind, 0.0);
    for (std::uint32_t i = 0; i < terms; ++i) {
      const FloatConstant& x = a.lane(i).real;
      const FloatConstant& y = b.lane(i).real;
      if (x.kind != y.kind) internalError();
      FloatConstant product = makeReal(x.kind, x.toDouble() * y.toDouble());
      if (product.kind != sum.kind) internalError();
      sum = makeReal(sum.kind, sum.toDouble() + product.toDouble());
    }
    out.setReal(0, sum);
  } else {
    internalError();
  }
}

}  // namespace

void evaluateUnary(ConstEvalVector& out, IrOpcode opcode, std::int32_t laneCount,
                   const ConstEvalVector& operand) {
  requireLaneCount(laneCount);
  // These two are never folded: the result is undetermined whatever the operand holds, and the
  // operand is not read.
  if (opcode == IrOpcode::DDX || opcode == IrOpcode::DDY) {
    out.initWith(laneCount, ConstEvalKind::FLOAT);
    return;
  }
  // Handled apart from the loop below because each result lane depends on all the operand's lanes.
  if (opcode == IrOpcode::NRM) {
    evaluateNormalize(out, laneCount, operand);
    return;
  }
  const ConstEvalKind kind = operand.getKind();
  if (kind != ConstEvalKind::INT && kind != ConstEvalKind::FLOAT) internalError();
  out.initWith(laneCount, kind);
  for (std::uint32_t i = 0, n = lanesOf(laneCount); i < n; ++i) {
    const ConstEvalLane& source = operand.lane(i);
    // The lane stays undetermined in the result, as initWith left it, while its neighbours can
    // still be folded.
    if (!source.isKnown()) continue;
    if (kind == ConstEvalKind::INT) {
      IntegerConstant result;
      foldIntegerUnary(result, opcode, source.integer);
      out.setInteger(i, result);
    } else {
      FloatConstant result;
      foldFloatUnary(result, opcode, source.real);
      out.setReal(i, result);
    }
  }
}

void evaluateBinary(ConstEvalVector& out, IrOpcode opcode, std::int32_t laneCount,
                    const ConstEvalVector& a, const ConstEvalVector& b) {
  requireLaneCount(laneCount);
  // Dot products collapse the operands into a single lane, so they leave before the lane-by-lane
  // loop.
  switch (opcode) {
  case IrOpcode::DOT2: evaluateDot(out, 2, laneCount, a, b); return;
  case IrOpcode::DOT3: evaluateDot(out, 3, laneCount, a, b); return;
  case IrOpcode::DOT4: evaluateDot(out, 4, laneCount, a, b); return;
  default: break;
  }
  // The first operand's kind governs the whole evaluation: the fields read from `b` are chosen by
  // it, so both operands have to be of one kind.
  const ConstEvalKind kind = a.getKind();
  out.initWith(laneCount < 1 ? 0 : laneCount, kind);
  for (std::uint32_t i = 0, n = lanesOf(laneCount); i < n; ++i) {
    const ConstEvalLane& x = a.lane(i);
    const ConstEvalLane& y = b.lane(i);
    if (!x.isKnown() || !y.isKnown()) {
      // A determined zero decides a product or a bitwise and on its own.
      if (opcode == IrOpcode::MUL || opcode == IrOpcode::AND) {
        // With one side undetermined, a known zero on the other is copied as the result, keeping
        // its width or float kind. If neither side is a known zero the lane stays undetermined.
        if (a.lanesKnownZero(i, 1)) {
          out.copyLane(i, a, i);
        } else if (b.lanesKnownZero(i, 1)) {
          out.copyLane(i, b, i);
        }
      }
      continue;
    }
    switch (kind) {
    case ConstEvalKind::FLOAT: {
      FloatConstant result;
      foldFloatBinary(result, opcode, x.real, y.real);
      out.setReal(i, result);
      break;
    }
    case ConstEvalKind::INT: {
      // Integer division by zero has no value to fold to, so the lane stays undetermined. Without
      // this test foldIntegerBinary would raise an internal error.
      if ((opcode == IrOpcode::DIV || opcode == IrOpcode::MOD) && y.integer.value == 0) break;
      IntegerConstant result;
      foldIntegerBinary(result, opcode, x.integer, y.integer);
      out.setInteger(i, result);
      break;
    }
    case ConstEvalKind::BOOL:
      // BOOL lanes come from predicates, for which AND and OR are the supported operators.
      if (opcode == IrOpcode::AND) {
        out.setFlag(i, x.flag != 0 && y.flag != 0);
      } else if (opcode == IrOpcode::OR) {
        out.setFlag(i, x.flag != 0 || y.flag != 0);
      } else {
        internalError();
      }
      break;
    case ConstEvalKind::UNSET: internalError();
    }
  }
}

void evaluateCompare(ConstEvalVector& out, IrCompareCondition condition, std::int32_t laneCount,
                     const ConstEvalVector& a, const ConstEvalVector& b) {
  requireLaneCount(laneCount);
  const ConstEvalKind kind = a.getKind();
  if (kind != ConstEvalKind::INT && kind != ConstEvalKind::FLOAT) internalError();
  // The result holds flags whatever kind was compared, and a lane is decided only where both
  // operands are known.
  out.initWith(laneCount, ConstEvalKind::BOOL);
  for (std::uint32_t i = 0, n = lanesOf(laneCount); i < n; ++i) {
    const ConstEvalLane& x = a.lane(i);
    const ConstEvalLane& y = b.lane(i);
    if (!x.isKnown() || !y.isKnown()) continue;
    out.setFlag(i, kind == ConstEvalKind::INT
                       ? compareIntegerConstants(condition, x.integer, y.integer)
                       : compareFloatConstants(condition, x.real, y.real));
  }
}

void evaluateCmov(ConstEvalVector& out, const IrCmovInstruction& cmov, const ConstEvalVector& a,
                  const ConstEvalVector& b, const ConstEvalVector& c, const ConstEvalVector& d) {
  const auto n = static_cast<std::int32_t>(requireVectorType(cmov.getType())->getComponentCount());
  requireLaneCount(n);
  ConstEvalVector comparison;
  // The first two operands are compared lane by lane, and each flag then selects between `c` and
  // `d` for its own lane.
  evaluateCompare(comparison, cmov.getCondition(), n, a, b);
  out.initWith(n, c.getKind());
  for (std::uint32_t i = 0; i < lanesOf(n); ++i) {
    const ConstEvalLane& decided = comparison.lane(i);
    // An undecided comparison leaves the lane undetermined without looking at whether `c` and `d`
    // agree.
    if (!decided.isKnown()) continue;
    // Only the chosen side matters: if it is known, the lane is known even when the other side is
    // not.
    out.copyLane(i, decided.flag ? c : d, i);
  }
}

void evaluateShuf(ConstEvalVector& out, const IrShufInstruction& shuf,
                  const ConstEvalVector* operands) {
  const auto n = static_cast<std::int32_t>(requireVectorType(shuf.getType())->getComponentCount());
  requireLaneCount(n);
  if (shuf.getOperandCount() == 0) internalError();
  // `operands` runs parallel to the SHUF's operand list, and the first entry sets the kind for the
  // result, so the sources should share one kind.
  out.initWith(n, operands[0].getKind());
  for (std::uint32_t i = 0; i < lanesOf(n); ++i) {
    ShufSelector selector = shuf.getSelector(i);
    if (selector.operand >= shuf.getOperandCount()) internalError();
    // A selector of operand 1, component 2 at position 0 puts lane 2 of the second operand into
    // lane 0. Undetermined lanes are carried over as such.
    out.copyLane(i, operands[selector.operand], selector.component);
  }
}

void evaluateInsCoeff(ConstEvalVector& out, const IrInsCoeffInstruction&,
                      const ConstEvalVector& vector, const ConstEvalVector& element,
                      const ConstEvalVector& index) {
  requireNumericIndex(index);
  out.initWith(vector.getLaneCount(), vector.getKind());
  // With an unknown position any lane might be the replaced one, so all of them stay undetermined.
  if (!index.lane(0).isKnown()) return;
  const std::int32_t position = readIndex(index);
  if (position >= vector.getLaneCount()) internalError();
  // Rebuilds the vector with one lane exchanged: inserting 9 at position 1 of (1, 2, 3) gives (1,
  // 9, 3). Undetermined lanes elsewhere do not affect the known ones.
  for (std::uint32_t i = 0, n = lanesOf(vector.getLaneCount()); i < n; ++i) {
    if (static_cast<std::int32_t>(i) == position) {
      out.copyLane(i, element, 0);
    } else {
      out.copyLane(i, vector, i);
    }
  }
}

void evaluateExtrCoeff(ConstEvalVector& out, const IrExtrCoeffInstruction&,
                       const ConstEvalVector& vector, const ConstEvalVector& index) {
  requireNumericIndex(index);
  out.initWith(1, vector.getKind());
  if (index.lane(0).isKnown()) {
    const std::int32_t position = readIndex(index);
    // A known index outside the vector is an internal error, which also makes the conversion to
    // unsigned below valid.
    if (position < 0 || position >= vector.getLaneCount()) internalError();
    // The lane is copied with its state, so a known index into an undetermined lane gives an
    // undetermined result.
    out.copyLane(0, vector, static_cast<std::uint32_t>(position));
  } else if (vector.isKnownSplat()) {
    // If all lanes hold the same known value the index does not matter, and lane 0 stands for any
    // of them.
    out.copyLane(0, vector, 0);
  }
}

void evaluatePhi(ConstEvalVector& out, const IrPhiInstruction& phi,
                 const ConstEvalVector* incoming, std::uint32_t incomingCount) {
  const auto* type = dyn_cast<IrVectorType>(phi.getType());
  // Values that are not vectors, such as predicates, are not merged; they get undetermined lanes
  // of their own type.
  if (type == nullptr) {
    makeUnknownConstEvalVector(out, &phi);
    return;
  }
  if (incomingCount == 0) internalError();
  const auto n = static_cast<std::int32_t>(type->getComponentCount());
  requireLaneCount(n);
  out.initWith(n, laneKindOf(type->getScalarKind()));
  // Starts from the first incoming value and then strikes out lanes that disagree with a later
  // one.
  for (std::uint32_t i = 0; i < lanesOf(n); ++i) out.copyLane(i, incoming[0], i);
  // For incoming (1, 2) and (1, 3) the result is (1, ?). A lane once struck out stays so, because
  // lanesKnownAndEqual demands a known lane on both sides.
  for (std::uint32_t j = 1; j < incomingCount; ++j)
    for (std::uint32_t i = 0; i < lanesOf(n); ++i)
      if (!out.lanesKnownAndEqual(i, incoming[j], i)) out.lane(i).state = 0;
}

void evaluateConv(ConstEvalVector& out, const IrConvInstruction& conv,
                  const ConstEvalVector& operand) {
  const IrType* resultType = conv.getType();
  // Pointers have no lane form, so the result is a single lane of no kind.
  if (resultType != nullptr && resultType->isPointer()) {
    out.initWith(1, ConstEvalKind::UNSET);
    return;
  }
  const IrVectorType* type = requireVectorType(resultType);
  const IrScalarKind target = type->getScalarKind();
  const auto n = static_cast<std::int32_t>(type->getComponentCount());
  requireLaneCount(n);
  out.initWith(n, laneKindOf(target));

  const IrValue* converted = conv.getOperandCount() != 0 ? conv.getOperand(0) : nullptr;
  if (converted == nullptr) internalError();
  // Neither a reinterpretation of bits nor a conversion from a pointer is folded. The result still
  // has the target's lane count and kind, with the lanes undetermined.
  if (conv.isReinterpret() ||
      (converted->getType() != nullptr && converted->getType()->isPointer()))
    return;
  const ConstEvalKind kind = operand.getKind();
  if (kind != ConstEvalKind::INT && kind != ConstEvalKind::FLOAT) internalError();

  // A bool widens as the unsigned byte it is.
  const bool fromBool = converted->getType() != nullptr && converted->getType()->isVector() &&
                        cast<IrVectorType>(converted->getType())->getScalarKind() == IrScalarKind::BOOL;
  const bool toFloat = isFloatScalarKind(target);
  // The float kind and the integer width are each meaningful for one sort of target only; for the
  // other sort they hold 0 and are not used.
  const auto floatKind = static_cast<FloatKind>(toFloat ? getFloatScalarKindIndex(target) : 0);
  const std::uint32_t width = toFloat ? 0 : getIntegerScalarKindBits(target);
  const bool toSigned = !toFloat && isSignedScalarKind(target);

  for (std::uint32_t i = 0; i < lanesOf(n); ++i) {
    const ConstEvalLane& source = operand.lane(i);
    if (!source.isKnown()) continue;
    if (toFloat) {
      // The sign flag decides how the integer bits are read: at width 32, 0xFFFFFFFF becomes -1.0
      // when signed and 4294967295.0 when unsigned.
      double number = kind == ConstEvalKind::FLOAT
                          ? source.real.toDouble()
                          : (source.integer.isSigned
                                 ? static_cast<double>(source.integer.getSignExtended())
                                 : static_cast<double>(source.integer.value));
      // Out of the target's range the value is left undetermined rather than clamped.
      if (!FloatConstant::fitsKind(floatKind, number)) continue;
      FloatConstant result;
      // `number` served the range check alone. The result is converted directly from the source
      // constant, float or integer, into the target kind.
      if (kind == ConstEvalKind::FLOAT) {
        result = source.real.convertTo(floatKind);
      } else {
        result.initFromInteger(floatKind, source.integer);
      }
      out.setReal(i, result);
      continue;
    }
    std::uint32_t bits;
    if (kind == ConstEvalKind::FLOAT) {
      double number = source.real.toDouble();
      bits = toSigned ? static_cast<std::uint32_t>(toInt32Saturating(number))
                      : toUint32Saturating(number);
    } else {
      bits = toSigned && !fromBool ? static_cast<std::uint32_t>(source.integer.getSignExtended())
                                   : source.integer.value;
    }
    // `bits` is a full 32-bit pattern, so it is cut to the target width before it is stored. An
    // integer 300 converted to 8 unsigned bits keeps 300 & 0xFF, which is 44.
    IntegerConstant result;
    if (toSigned) {
      result.initSigned(width, maskToWidth(bits, width));
    } else {
      result.initUnsigned(width, maskToWidth(bits, width));
    }
    out.setInteger(i, result);
  }
}

}  // namespace vorna
