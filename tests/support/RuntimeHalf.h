// fp16 values, minima and maxima as a running program makes them.
#pragma once

#include <cmath>
#include <cstdint>

#include "support/NumericConstants.h"

namespace vorna::testing {

// The fp16 bits of a value a program computes. The compiler's conversion of constants drops
// the sign of a zero; IEEE arithmetic keeps it: -0.0, and a negative value too small for
// fp16, give 0x8000, so that 1 / -0 stays -infinity.
inline std::uint16_t runtimeHalfBits(double value) {
  const std::uint16_t bits = floatToHalfBits(static_cast<float>(value));
  return bits == 0 && std::signbit(value) ? std::uint16_t{0x8000} : bits;
}

// The machine's minimum and maximum: a NaN operand gives the other operand, and of two
// equal operands (zeros of either sign) the second. std::fmin and std::fmax leave the zero
// to the library or the compiler's inline form, which disagree.
inline double runtimeMinimum(double x, double y) {
  if (std::isnan(x)) return y;
  if (std::isnan(y)) return x;
  return x < y ? x : y;
}

inline double runtimeMaximum(double x, double y) {
  if (std::isnan(x)) return y;
  if (std::isnan(y)) return x;
  return x > y ? x : y;
}

}  // namespace vorna::testing
