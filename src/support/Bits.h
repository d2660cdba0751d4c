// Word-level bit routines shared by the numeric constants, containers and hashing.
#pragma once

#include <bit>
#include <cstdint>

namespace vorna {

// Zero bits above the highest one bit; 32 for 0.
constexpr std::uint32_t countLeadingZeros(std::uint32_t x) {
  return static_cast<std::uint32_t>(std::countl_zero(x));
}

// The smallest power of two not below x; 0 for 0 and for anything above 2^31, which
// callers treat as "no such size".
constexpr std::uint32_t roundUpToPowerOfTwo(std::uint32_t x) {
  x -= 1;
  x |= x >> 1;
  x |= x >> 2;
  x |= x >> 4;
  x |= x >> 8;
  x |= x >> 16;
  return x + 1;
}

}  // namespace vorna
