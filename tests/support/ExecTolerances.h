// How far two runs of one program may differ and still agree, for every scalar kind, with
// the reason for each figure. The execution checks read these and nothing else.
#pragma once

#include <cmath>
#include <cstdint>

#include "ir/IrVocabulary.h"
#include "support/NumericConstants.h"

namespace vorna::testing {

struct ExecTolerance {
  // |a - b| <= absolute + relative * max(|a|, |b|); NaN agrees with NaN only, an infinity
  // with the same infinity only.
  double relative;
  double absolute;
};

// Derivatives and the levels of detail taken from them have no figure of their own: a
// derivative is the difference of two pixels' values (QuadDerivatives.h), each computed with
// the freedom above, and the slopes of the inputs (1/64 to 1/16) keep that difference at
// least about 1/64 of the values' scale, so the few ulps each side may move stay within the
// fp32 figure. Where a program's derivative cancels further, the stability runs (which move
// each pixel of the quad by a rounding of its own) find the vector ill-conditioned and it
// is left out.
inline ExecTolerance toleranceOf(IrScalarKind kind) {
  switch (kind) {
  // Passes may legally change the rounding of fp32 arithmetic: a division becomes a
  // multiplication by the reciprocal, a normalise a reciprocal square root and products,
  // constants fold in double, dot products lose or gain a rounding. Each costs at most two
  // ulps (2^-22 relative) on one operation, and a program chains up to about a hundred
  // roundings between an input and an output: 2^-14 relative. The absolute part covers
  // sums that cancel to near zero, whose rounding error is relative to the terms, not to
  // the result (terms of the test inputs stay below 2^4 in magnitude).
  case IrScalarKind::FP32:
  case IrScalarKind::FP64:
    return {1.0 / (1 << 14), 1.0 / (1 << 10)};
  // fp16 keeps 11 significant bits: a rewrite costs a few ulps of 2^-10.
  case IrScalarKind::FP16:
    return {1.0 / (1 << 7), 1.0 / (1 << 7)};
  // The fixed format steps by 1/255: a rewrite may move a value by two steps.
  case IrScalarKind::FX10:
    return {0, 2.0 / 255};
  // Integers, bools and every comparison are exact.
  default:
    return {0, 0};
  }
}

// A vertex output the program declares half is written as fp32: its fp16 rounding is
// an allowance of the type, not a step the program must take, and the back end drops a
// round trip through fp16 that nothing reads in between. `rounded`, what the IR gives, is
// the rounding of the exact value; `written` agrees with it when it is that rounding, or
// when, within the fp32 figure, it is a value that rounds to it: one that lies between the
// midpoints to the neighbouring fp16 values. No wider: a value two fp16 steps away, or
// the rounding of another value, still differs.
inline bool agreesUpToHalfRounding(double rounded, double written) {
  if (!std::isfinite(rounded) || !std::isfinite(written)) return false;
  const std::uint16_t bits = floatToHalfBits(static_cast<float>(rounded));
  if (static_cast<double>(halfBitsToFloat(bits)) != rounded || (bits & 0x7C00) == 0x7C00) return false;
  // The neighbours by magnitude; a zero's lower neighbour is the smallest value of the
  // other sign, which lies as far away as its upper one.
  const std::uint16_t magnitude = bits & 0x7FFF;
  const double size = std::fabs(rounded);
  const double down =
      magnitude == 0 ? -halfBitsToFloat(1) : halfBitsToFloat(static_cast<std::uint16_t>(magnitude - 1));
  // Above the largest value lies the infinity: what rounds down to it reaches as far up
  // as its step down.
  const double up = magnitude == 0x7BFF ? 2 * size - down : halfBitsToFloat(static_cast<std::uint16_t>(magnitude + 1));
  const double sign = std::signbit(rounded) ? -1.0 : 1.0;
  const double a = sign * (size + down) / 2, b = sign * (size + up) / 2;
  const double low = std::fmin(a, b), high = std::fmax(a, b);
  const double distance = written < low ? low - written : written > high ? written - high : 0;
  const ExecTolerance tolerance = toleranceOf(IrScalarKind::FP32);
  return distance <= tolerance.absolute + tolerance.relative * std::fmax(std::fabs(written), size);
}

} // namespace vorna::testing
