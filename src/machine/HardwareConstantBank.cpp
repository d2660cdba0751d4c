// The two layouts of the hardware constant bank and their lookups.
#include "machine/HardwareConstantBank.h"

#include <cstring>

#include "machine/BackendError.h"
#include "machine/BackendState.h"
#include "machine/CoreDescription.h"

namespace vorna {

// Translates between 32-bit patterns and indices of the hardware constant bank, in both
// directions. Two tables describe the two layouts, and core feature 27 selects one in every
// lookup, so an index means something only on a core with the same layout. A search by value
// returns the lowest index it may use, after shortcuts for the single-word patterns that have a
// preferred index. The reverse lookups check the index first and raise a back-end error when it is
// out of range or its row is reserved.
const std::uint32_t HARDWARE_CONSTANT_BANK[HARDWARE_CONSTANT_BANK_SIZE] = {
    0x00000000, 0x00000000, 0x00000000, 0x3F800000,  // 0-3: zeros, 1.0
    0x40000000, 0x40800000, 0x41000000, 0x41800000, 0x42000000,  // 4-13: 2^1 .. 2^10
    0x42800000, 0x43000000, 0x43800000, 0x44000000, 0x44800000,
    0x3F000000, 0x3E800000, 0x3E000000, 0x3D800000, 0x3D000000,  // 14-27: 2^-1 .. 2^-14
    0x3C800000, 0x3C000000, 0x3B800000, 0x3B000000, 0x3A800000,
    0x3A000000, 0x39800000, 0x39000000, 0x38800000,
    0x402DF854, 0x3EBC5AB2, 0x3FB504F3, 0x3F3504F3,  // 28-31: e, 1/e, sqrt 2, 1/sqrt 2
    0x3F490FDB, 0x3FC90FDB, 0x40490FDB, 0x3EA2F983,  // 32-35: pi/4, pi/2, pi, 1/pi
    0x3F22F983, 0x3FA2F983, 0x40C90FDB, 0x37800000,  // 36-39: 2/pi, 4/pi, 2pi, 2^-16
    0x35D00D01, 0x37B60B61, 0x39888889, 0x3B2AAAAB, 0x3CAAAAAB,  // 40-44: Taylor terms
    0x3E000000, 0x3F000000, 0x3F800000,              // 45-47
    0x00000000, 0x00000000, 0x00000000, 0x00000000,  // 48-51: a four-channel zero
    0x3F800000, 0x3F800000, 0x3F800000, 0x3F800000,  // 52-55: a four-channel one
};

// An index splits into row and half, so row 22 supplies indices 44 and 45. The zeros in reserved
// rows are filler, which is why both lookups test the flag before they use the values.
const HardwareConstantPairRow HARDWARE_CONSTANT_PAIR_BANK[HARDWARE_CONSTANT_PAIR_ROWS] = {
    {{0x00000000, 0x00000000}, 0}, {{0x00000000, 0x3F800000}, 0},
    {{0x3F800000, 0x00000000}, 0}, {{0x3F800000, 0x3F800000}, 0},
    // 4-11: 2^(2r-7), 2^(2r-6)
    {{0x40000000, 0x40800000}, 0}, {{0x41000000, 0x41800000}, 0},
    {{0x42000000, 0x42800000}, 0}, {{0x43000000, 0x43800000}, 0},
    {{0x44000000, 0x44800000}, 0}, {{0x45000000, 0x45800000}, 0},
    {{0x46000000, 0x46800000}, 0}, {{0x47000000, 0x47800000}, 0},
    // 12-19: 2^-(2r-23), 2^-(2r-22)
    {{0x3F000000, 0x3E800000}, 0}, {{0x3E000000, 0x3D800000}, 0},
    {{0x3D000000, 0x3C800000}, 0}, {{0x3C000000, 0x3B800000}, 0},
    {{0x3B000000, 0x3A800000}, 0}, {{0x3A000000, 0x39800000}, 0},
    {{0x39000000, 0x38800000}, 0}, {{0x38000000, 0x37800000}, 0},
    {{0x402DF854, 0x3EBC5AB2}, 0}, {{0x3FB504F3, 0x3F3504F3}, 0},  // 20-21
    {{0x40490FDB, 0x3FC90FDB}, 0}, {{0x3F490FDB, 0x3EC90FDB}, 0},  // 22-23
    {{0x40C90FDB, 0x41490FDB}, 0}, {{0x41C90FDB, 0x00000000}, 0},  // 24-25
    {{0x37800000, 0x38000000}, 0}, {{0x37800080, 0x38000100}, 0},  // 26-27
    {{0x35D00D01, 0x37B60B61}, 0}, {{0x39888889, 0x3B2AAAAB}, 0},  // 28-29
    {{0x3CAAAAAB, 0x3E000000}, 0}, {{0x3F000000, 0x3F800000}, 0},  // 30-31
    {{0x00000000, 0x3C000000}, 0}, {{0x00000000, 0x00000000}, 0},  // 32-33
    // 34-49: pairs of half-precision values
    {{0x3C003C00, 0x3C003C00}, 0}, {{0x44004000, 0x4C004800}, 0},
    {{0x54005000, 0x5C005800}, 0}, {{0x64006000, 0x6C006800}, 0},
    {{0x74007000, 0x00007800}, 0}, {{0x34003800, 0x2C003000}, 0},
    {{0x24002800, 0x1C002000}, 0}, {{0x14001800, 0x0C001000}, 0},
    {{0x04000800, 0x00000000}, 0}, {{0x35E2416F, 0x00000000}, 0},
    {{0x39A83DA8, 0x00000000}, 0}, {{0x3E484248, 0x36483A48}, 0},
    {{0x4A484648, 0x00004E48}, 0}, {{0x00000000, 0x00000000}, 0},
    {{0x00000000, 0x19550C44}, 0}, {{0x30002555, 0x3C003800}, 0},
    // 50-55: reserved
    {{0, 0}, 1}, {{0, 0}, 1}, {{0, 0}, 1}, {{0, 0}, 1}, {{0, 0}, 1}, {{0, 0}, 1},
    {{0xFFFFFFFF, 0}, 0}, {{0xFFFFFFFF, 0}, 0}, {{0xFFFFFFFF, 0}, 0}, {{0xFFFFFFFF, 0}, 0},  // 56-59
    {{0x7FFF7FFF, 0}, 0}, {{0x7FFF7FFF, 0}, 0}, {{0x7FFF7FFF, 0}, 0}, {{0x7FFF7FFF, 0}, 0},  // 60-63
};

namespace {

bool usesPairBank(const BackendState* state) { return hasCoreFeature(state->core, 27); }

}  // namespace

// On the paired bank each row is tried first half before second, and the first hit wins.
// 0x3F800000 gives index 3 (row 1, second half) with allowSecondHalf and index 4 (row 2, first
// half) without it.
std::int32_t findHardwareConstantIndex(BackendState* state, std::uint32_t value, bool allowSecondHalf) {
  if (usesPairBank(state)) {
    for (std::uint32_t row = 0; row < HARDWARE_CONSTANT_PAIR_ROWS; ++row) {
      const HardwareConstantPairRow& r = HARDWARE_CONSTANT_PAIR_BANK[row];
      if (r.reserved != 0) continue;
      // Skipping a fixed field does not end the search, because the pattern may stand elsewhere.
      // 0x37800000 sits at 39 and 52: with second halves allowed the result is 39, otherwise -1,
      // since 52 is a fixed field. 0x40C90FDB sits only at 48 and is never found.
      if (r.values[0] == value && !isFixedConstantField(2 * row)) return static_cast<std::int32_t>(2 * row);
      if (allowSecondHalf && r.values[1] == value && !isFixedConstantField(2 * row + 1))
        return static_cast<std::int32_t>(2 * row + 1);
    }
    return -1;
  }
  // The four-channel entries come first, so that a vector of zeros or ones can share them.
  if (value == 0x00000000) return 48;
  // The scan below would stop at index 3, which holds the same pattern but does not start a
  // four-channel group.
  if (value == 0x3F800000) return 52;
  // Index 56 lies just past the table, so the scan could not find this pattern.
  if (value == 0xFFFFFFFF) return HARDWARE_CONSTANT_ALL_ONES;
  // The lowest match wins, and that matters for 0x3E000000: it stands at 16 and 45, and only 16
  // reads back as that pattern, because getHardwareConstantValue answers 45 with 0x3C003C00.
  for (std::uint32_t i = 0; i < HARDWARE_CONSTANT_BANK_SIZE; ++i)
    if (HARDWARE_CONSTANT_BANK[i] == value) return static_cast<std::int32_t>(i);
  return -1;
}

std::uint32_t getHardwareConstantValue(BackendState* state, std::uint32_t index) {
  if (usesPairBank(state)) {
    // After allocation the late fix-ups renumber bank operands into encoder numbers, which
    // this bank's indices no longer describe.
    if (state->flags2 & STATE2_ALLOCATED) raiseBackendErrorInCore(state);
    // For example, index 97 is row 48, second half, and reads 0x19550C44.
    const std::uint32_t row = index / 2;
    if (row >= HARDWARE_CONSTANT_PAIR_ROWS || HARDWARE_CONSTANT_PAIR_BANK[row].reserved != 0)
      raiseBackendErrorInCore(state);
    return HARDWARE_CONSTANT_PAIR_BANK[row].values[index & 1];
  }
  // Both special indices must be answered before the table is used: the table holds a different
  // pattern at 45, and 56 would fail the range check.
  if (index == HARDWARE_CONSTANT_HALF_ONES) return 0x3C003C00;
  if (index == HARDWARE_CONSTANT_ALL_ONES) return 0xFFFFFFFF;
  if (index >= HARDWARE_CONSTANT_BANK_SIZE) raiseBackendErrorInCore(state);
  return HARDWARE_CONSTANT_BANK[index];
}

float getHardwareConstantFloat(BackendState* state, std::uint32_t index) {
  // The read below goes straight to the single-word table, so every index whose value comes from
  // somewhere else is refused here.
  if (usesPairBank(state) || index == HARDWARE_CONSTANT_HALF_ONES || index >= HARDWARE_CONSTANT_BANK_SIZE)
    raiseBackendErrorInCore(state);
  float value;
  // Copies the bits without converting the number: index 5 holds 0x40800000 and gives 4.0.
  std::memcpy(&value, &HARDWARE_CONSTANT_BANK[index], sizeof value);
  return value;
}

}  // namespace vorna
