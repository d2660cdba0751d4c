// The hardware constant bank: the read-only registers of fixed numbers, in the
// single-word layout of scalar cores and the paired layout of vector cores, with the
// lookups from a value to a bank index and from an index to its value.
#pragma once

#include <cstdint>

namespace vorna {

struct BackendState;

inline constexpr std::uint32_t HARDWARE_CONSTANT_BANK_SIZE = 56;
inline constexpr std::uint32_t HARDWARE_CONSTANT_PAIR_ROWS = 64;

// Index 48 of the single-word bank reads as zero, 52 as 1.0, 45 as two half-precision
// ones and 56 as all ones. The first three are also the fixed constants the late fix-ups
// write into the hardware forms as encoder fields, on every core.
inline constexpr std::uint32_t HARDWARE_CONSTANT_ZERO = 48;
inline constexpr std::uint32_t HARDWARE_CONSTANT_ONE = 52;
inline constexpr std::uint32_t HARDWARE_CONSTANT_HALF_ONES = 45;
inline constexpr std::uint32_t HARDWARE_CONSTANT_ALL_ONES = 56;

// On the paired bank an index is 2 x row + half, and the encoder writes indices below 64
// as they are. Fields 45, 48 and 52 are therefore both a pair-bank value (pi/2, 2 pi and
// 2^-16) and one of the late fix-ups' fixed constants, and the hardware reads one thing
// there: the fixed constant. A lookup by value never names them, so that every such field
// in a program means what the late fix-ups put there.
// The encoder's constant field names indices below 64 only: on the paired bank the rows
// from 32 on (half-precision pairs, all ones, 0x7FFF7FFF) are found by value but cannot
// be an operand, so a caller that puts an index into an operand checks it here and
// otherwise takes its fallback as for a value the bank does not hold.
inline constexpr std::uint32_t ENCODABLE_HARDWARE_CONSTANTS = 64;
inline constexpr bool isEncodableHardwareConstant(std::int32_t index) {
  return index >= 0 && static_cast<std::uint32_t>(index) < ENCODABLE_HARDWARE_CONSTANTS;
}

inline constexpr bool isFixedConstantField(std::uint32_t index) {
  return index == HARDWARE_CONSTANT_HALF_ONES || index == HARDWARE_CONSTANT_ZERO || index == HARDWARE_CONSTANT_ONE;
}

struct HardwareConstantPairRow {
  std::uint32_t values[2];
  std::uint32_t reserved;  // non-zero: the row is not usable
};

extern const std::uint32_t HARDWARE_CONSTANT_BANK[HARDWARE_CONSTANT_BANK_SIZE];
extern const HardwareConstantPairRow HARDWARE_CONSTANT_PAIR_BANK[HARDWARE_CONSTANT_PAIR_ROWS];

// The bank index that holds the 32-bit pattern (compared bit for bit), or -1. On the
// paired bank odd indices (a row's second value) are found only with `allowSecondHalf`.
std::int32_t findHardwareConstantIndex(BackendState* state, std::uint32_t value, bool allowSecondHalf);
// The 32-bit pattern a bank operand of that index reads; an index outside the active bank
// or on a reserved row stops the back end.
std::uint32_t getHardwareConstantValue(BackendState* state, std::uint32_t index);
// The single-precision value of a single-word bank entry (not 45 or 56, not on vector cores).
float getHardwareConstantFloat(BackendState* state, std::uint32_t index);

}  // namespace vorna
