// The operation pattern of a dual instruction.
#include "vector/pairing/DualOperationPattern.h"

#include "vector/pairing/PairingRecords.h"

namespace vorna {

namespace {

// An operand pair of one unit, present only when its enable word is set.
struct OperandPair {
  bool present;
  std::uint32_t first, second;
  bool is(std::uint32_t a, std::uint32_t b) const { return present && first == a && second == b; }
};

// Bits 14-15: the multipliers (P unit 4, Q unit 5); operands are OperandSelector values.
int multiplierCode(const OperandPair& p, const OperandPair& q) {
  if (p.present) {
    if (p.is(6, 7) && (!q.present || q.is(6, 8))) return 0;
    if (p.is(6, 7) && q.is(6, 6)) return 1;
    if (p.is(7, 8) && (!q.present || q.is(6, 6))) return 2;
    if (p.is(7, 0) && (!q.present || q.is(6, 1))) return 3;
    return -1;
  }
  if (!q.present || q.is(6, 8)) return 0;
  if (q.is(6, 6)) return 1;
  if (q.is(6, 1)) return 3;
  return -1;
}

// Bits 16-17: the adders (R unit 2, S unit 3).
int adderCode(const OperandPair& r, const OperandPair& s) {
  if (r.present) {
    if (r.is(4, 5) && (!s.present || s.is(1, 0))) return 0;
    if (r.is(4, 8) && (!s.present || s.is(1, 0))) return 1;
    if (r.is(4, 0) && (!s.present || s.is(1, 5))) return 2;
    if (r.is(6, 7) && (!s.present || s.is(8, 6))) return 3;
    return -1;
  }
  if (!s.present || s.is(1, 0)) return 0;
  if (s.is(1, 5)) return 2;
  if (s.is(8, 6)) return 3;
  return -1;
}

// Bits 18-19: the units of the two results (T result 1, U result 2), each counted only
// when the result is kept in its internal register.
int resultCode(bool tPresent, std::uint32_t t, bool uPresent, std::uint32_t u) {
  if (tPresent) {
    if (t == 3 && (!uPresent || u == 2)) return 1;
    if (t == 4 && (!uPresent || u == 5)) return 2;
    if (t == 2 && u == 3) return 0;
    if (t == 2 && (!uPresent || u == 5)) return 3;
    return -1;
  }
  if (!uPresent || u == 3) return 0;
  if (u == 2) return 1;
  if (u == 5) return 2;
  return -1;
}

}  // namespace

bool findDualOperationPattern(const std::uint32_t* w, std::uint32_t* pattern) {
  if (w[DUAL_NEGATE_UNIT2_SECOND] != 0) return false;
  const OperandPair p{w[DUAL_UNIT4_USED] != 0, w[DUAL_UNIT4_FIRST], w[DUAL_UNIT4_SECOND]};
  const OperandPair q{w[DUAL_UNIT5_USED] != 0, w[DUAL_UNIT5_FIRST], w[DUAL_UNIT5_SECOND]};
  const OperandPair r{w[DUAL_UNIT2_USED] != 0, w[DUAL_UNIT2_FIRST], w[DUAL_UNIT2_SECOND]};
  const OperandPair s{w[DUAL_UNIT3_USED] != 0, w[DUAL_UNIT3_FIRST], w[DUAL_UNIT3_SECOND]};
  const bool tPresent = w[DUAL_RESULT1_TO_INTERNAL0] != 0;
  const bool uPresent = w[DUAL_RESULT2_TO_INTERNAL1] != 0;
  const int multipliers = multiplierCode(p, q);
  int adders = adderCode(r, s);
  const int results = resultCode(tPresent, w[DUAL_RESULT1_UNIT], uPresent, w[DUAL_RESULT2_UNIT]);
  if (multipliers < 0 || adders < 0 || results < 0) return false;

  std::uint32_t feed = 0;
  if (w[DUAL_TWO_RESULTS] == 0) {
    if (w[DUAL_DESTINATION0_SOURCE] > 3) return false;
    feed = w[DUAL_DESTINATION0_SOURCE];
  } else if (w[DUAL_READS_INTERNAL0] != 0) {
    feed = 0;
  } else if (w[DUAL_READS_INTERNAL1] != 0) {
    feed = 1;
  } else if (!tPresent && !uPresent) {
    return false;
  } else if (w[DUAL_UNIT2_USED] != 0) {
    feed = 2;
  } else if (w[DUAL_UNIT3_USED] != 0) {
    feed = 3;
  } else {
    feed = 2;
    adders = 3;
  }
  *pattern = (uPresent ? 1u << 9 : 0) | (tPresent ? 1u << 10 : 0) | static_cast<std::uint32_t>(multipliers) << 14 |
             static_cast<std::uint32_t>(adders) << 16 | static_cast<std::uint32_t>(results) << 18 | feed << 20 |
             (w[DUAL_NEGATE_UNIT3_FIRST] != 0 ? 1u << 22 : 0);
  return true;
}

}  // namespace vorna
