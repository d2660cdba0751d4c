// The derived words of the dual parameter block.
#include "vector/pairing/DualUnitFlags.h"

#include <initializer_list>

#include "machine/BackendError.h"
#include "machine/OperandEditing.h"
#include "vector/pairing/PairingRecords.h"

namespace vorna {

namespace {

// Turns the selector words of a dual into the flags, source slots and internal-register sources
// that have to agree with them. The flags are cleared and then only set: first from the result
// words, then from the operands of the running units, adders before multipliers. DerivedUse writes
// the flags straight into the dual's own words and collects the slots read on the side. At the end
// the slots left unmarked are emptied, and sources 3 and 4 follow the two internal-read flags.
struct DerivedUse {
  BackendState* state;
  std::uint32_t* w;
  bool slotUsed[DUAL_SLOT_COUNT] = {false, false, false};

  void fail() const { raiseBackendErrorInCore(state); }
  void markUnit(std::uint32_t unit) {
    switch (unit) {
      case DUAL_UNIT_ADD2: w[DUAL_UNIT2_USED] = 1; break;
      case DUAL_UNIT_ADD3: w[DUAL_UNIT3_USED] = 1; break;
      case DUAL_UNIT_MUL4: w[DUAL_UNIT4_USED] = 1; break;
      case DUAL_UNIT_MUL5: w[DUAL_UNIT5_USED] = 1; break;
      default: fail();
    }
  }
  // Marks what an operand selector reads when `allowed` names it (bit per selector value).
  void markOperand(std::uint32_t selector, std::uint32_t allowed) {
    // The range test short-circuits the shift, which would be undefined for a count of 32 or more.
    if (selector > SELECT_SLOT2 || ((allowed >> selector) & 1) == 0) fail();
    switch (selector) {
      case SELECT_INTERNAL0: w[DUAL_READS_INTERNAL0] = 1; break;
      case SELECT_INTERNAL1: w[DUAL_READS_INTERNAL1] = 1; break;
      case SELECT_UNIT4: w[DUAL_UNIT4_USED] = 1; break;
      case SELECT_UNIT5: w[DUAL_UNIT5_USED] = 1; break;
      default: slotUsed[selector - SELECT_SLOT0] = true; break;
    }
  }
};

// Selector values 2 and 4, for example, give 1 << 2 | 1 << 4 = 20, and markOperand then accepts
// just those two.
constexpr std::uint32_t bits(std::initializer_list<std::uint32_t> selectors) {
  std::uint32_t mask = 0;
  for (std::uint32_t s : selectors) mask |= 1u << s;
  return mask;
}

// The operands each unit may take (unit 5 takes only the listed pairs).
constexpr std::uint32_t UNIT2_FIRST = bits({SELECT_UNIT4, SELECT_SLOT0});
constexpr std::uint32_t UNIT2_SECOND = bits({SELECT_INTERNAL0, SELECT_UNIT5, SELECT_SLOT0, SELECT_SLOT1, SELECT_SLOT2});
constexpr std::uint32_t UNIT3_FIRST = bits({SELECT_SLOT1, SELECT_SLOT2, SELECT_INTERNAL1});
constexpr std::uint32_t UNIT3_SECOND = bits({SELECT_INTERNAL0, SELECT_UNIT5, SELECT_SLOT0, SELECT_SLOT2});
constexpr std::uint32_t UNIT4_FIRST = bits({SELECT_SLOT0, SELECT_SLOT1, SELECT_SLOT2});
constexpr std::uint32_t UNIT4_SECOND = bits({SELECT_INTERNAL0, SELECT_SLOT0, SELECT_SLOT1, SELECT_SLOT2});
// The order within a pair counts: slot 0 with slot 1 is listed, slot 1 with slot 0 is not, and
// slot 1 cannot be squared here.
constexpr std::uint32_t UNIT5_PAIRS[][2] = {
    {SELECT_SLOT0, SELECT_INTERNAL1}, {SELECT_SLOT0, SELECT_SLOT0}, {SELECT_SLOT0, SELECT_SLOT1},
    {SELECT_SLOT0, SELECT_SLOT2},     {SELECT_SLOT1, SELECT_SLOT2}, {SELECT_SLOT2, SELECT_SLOT2},
    {SELECT_SLOT2, SELECT_INTERNAL1},
};

}  // namespace

void recomputeDualUnitFlags(BackendState* state, HwInstruction* dual) {
  checkBackend(state, dual->opcode == DUAL_OPCODE);
  std::uint32_t* w = dualWords(dual);
  // The steps below only set flags, so without this a unit that is no longer read would stay on
  // and keep its slots.
  for (std::uint32_t i = DUAL_UNIT4_USED; i <= DUAL_READS_INTERNAL1; ++i) w[i] = 0;
  DerivedUse use{state, w};

  if (w[DUAL_RESULT1_TO_INTERNAL0] != 0) {
    if (w[DUAL_RESULT1_UNIT] == DUAL_UNIT_MUL5) use.fail();
    use.markUnit(w[DUAL_RESULT1_UNIT]);
  }
  if (w[DUAL_RESULT2_TO_INTERNAL1] != 0) {
    if (w[DUAL_RESULT2_UNIT] == DUAL_UNIT_MUL4) use.fail();
    use.markUnit(w[DUAL_RESULT2_UNIT]);
  }
  // A single result names its source: an internal register (0 or 1) or an adder. If that is unit 2
  // reading unit 4 and slot 2, and unit 4 reads slots 0 and 1, units 2 and 4 end up on and all
  // three slots are kept.
  if (w[DUAL_TWO_RESULTS] == 0) {
    switch (w[DUAL_DESTINATION0_SOURCE]) {
      case 0: w[DUAL_READS_INTERNAL0] = 1; break;
      case 1: w[DUAL_READS_INTERNAL1] = 1; break;
      case DUAL_UNIT_ADD2: case DUAL_UNIT_ADD3: use.markUnit(w[DUAL_DESTINATION0_SOURCE]); break;
      default: use.fail();
    }
  }
  // Adders first: an adder that reads a multiplier turns it on before the multiplier's turn.
  if (w[DUAL_UNIT2_USED] != 0) {
    use.markOperand(w[DUAL_UNIT2_FIRST], UNIT2_FIRST);
    use.markOperand(w[DUAL_UNIT2_SECOND], UNIT2_SECOND);
  }
  if (w[DUAL_UNIT3_USED] != 0) {
    use.markOperand(w[DUAL_UNIT3_FIRST], UNIT3_FIRST);
    use.markOperand(w[DUAL_UNIT3_SECOND], UNIT3_SECOND);
  }
  // Unit 2 may have turned unit 4 on just above. Tested earlier, the multiplier would look idle
  // and its slots could be emptied.
  if (w[DUAL_UNIT4_USED] != 0) {
    use.markOperand(w[DUAL_UNIT4_FIRST], UNIT4_FIRST);
    use.markOperand(w[DUAL_UNIT4_SECOND], UNIT4_SECOND);
  }
  if (w[DUAL_UNIT5_USED] != 0) {
    bool allowed = false;
    for (const auto& pair : UNIT5_PAIRS)
      allowed = allowed || (pair[0] == w[DUAL_UNIT5_FIRST] && pair[1] == w[DUAL_UNIT5_SECOND]);
    if (!allowed) use.fail();
    // The pair list has already judged both operands together, so the mask excludes nothing.
    use.markOperand(w[DUAL_UNIT5_FIRST], ~0u);
    use.markOperand(w[DUAL_UNIT5_SECOND], ~0u);
  }

  for (std::uint32_t k = 0; k < DUAL_SLOT_COUNT; ++k) {
    if (use.slotUsed[k]) continue;
    resetSourceArgument(state, dual, k);
    for (std::uint32_t m = 0; m < 3; ++m) w[DUAL_SLOT_MODIFIERS + 3 * k + m] = 0;
  }
  if (w[DUAL_READS_INTERNAL0] != 0)
    setSourceRegister(state, dual, DUAL_INTERNAL0_READ, REG_BLOCK_LOCAL, 0, FORMAT_WORD);
  else
    resetSourceArgument(state, dual, DUAL_INTERNAL0_READ);
  if (w[DUAL_READS_INTERNAL1] != 0)
    setSourceRegister(state, dual, DUAL_INTERNAL1_READ, REG_BLOCK_LOCAL, 1, FORMAT_WORD);
  else
    resetSourceArgument(state, dual, DUAL_INTERNAL1_READ);
}

}  // namespace vorna
