// Chain rewrites of a result and its only reader.
#include "vector/pairing/ChainRewrites.h"

#include <initializer_list>

#include "machine/BackendError.h"
#include "machine/BackendState.h"
#include "machine/HwInstruction.h"
#include "machine/HwOpcode.h"
#include "machine/HwPredicates.h"
#include "machine/OperandEditing.h"
#include "vector/pairing/DualBuilding.h"
#include "vector/pairing/PairingRecords.h"

namespace vorna {

// The handlers fold a multiply-add Y and the X whose result it adds into one dual instruction.
// Each takes the same arguments and works in two modes: with a null dual it only answers whether
// the rewrite is possible, and with a dual it repeats the same checks and then fills that
// instruction in. A handler first matches operands, then tests them against the three source slots
// through a SlotPlan, and only then writes the dual's words. Entries ending in 0 compute Y's whole
// value in the dual, while entries ending in 1 leave it as two parts that a later sum must join.
const ChainRewriteHandler CHAIN_REWRITE_HANDLERS[CHAIN_REWRITE_COUNT] = {
    {"fuseSharedFactorProducts", fuseSharedFactorProducts, 0},
    {"fuseSquareProducts", fuseSquareProducts, 0},
    {"fuseInternalRegisterProducts", fuseInternalRegisterProducts, 0},
    {"deferMultiplyAddSum", deferMultiplyAddSum, 1},
    {"deferDualSum", deferDualSum, 1},
    {"deferDualSumFlagged", deferDualSumFlagged, 1},
};

namespace {

// Bit i of a reader mask stands for source i, so this bit is source 2, the addend of a
// multiply-add.
constexpr std::uint32_t ADDEND_READER_BIT = 1u << 2;

// Which operand goes into each source slot of the dual.
struct SlotPlan {
  // A null owner marks a slot the plan leaves free; both fits and copy skip it.
  HwInstruction* inst[DUAL_SLOT_COUNT] = {nullptr, nullptr, nullptr};
  std::uint32_t source[DUAL_SLOT_COUNT] = {0, 0, 0};

  void put(std::uint32_t slot, HwInstruction* owner, std::uint32_t i) {
    inst[slot] = owner;
    source[slot] = i;
  }
  // Each occupied slot is tested on its own and nothing is written to the dual, so a failed plan
  // can be dropped and another tried.
  bool fits(BackendState* state, const PairingContext* context) const {
    for (std::uint32_t k = 0; k < DUAL_SLOT_COUNT; ++k)
      if (inst[k] != nullptr && !canPlaceDualSource(state, context->block, k, inst[k], source[k])) return false;
    return true;
  }
  void copy(BackendState* state, HwInstruction* dual) const {
    for (std::uint32_t k = 0; k < DUAL_SLOT_COUNT; ++k)
      if (inst[k] != nullptr) copySourceToDualSlot(state, dual, k, inst[k], source[k]);
  }
};

// Conditions every rewrite shares: Y is a multiply-add that reads X's result as its addend.
bool readsAsAddend(const HwInstruction* y, const ChainReads& reads) {
  // The equality demands that the addend is the sole reader: a mask of 5, where source 0 reads X's
  // result as well, is rejected, because X's value would then also be needed as a factor.
  return y->opcode == HwOpcode::MULTIPLY_ADD && reads.readerBit == ADDEND_READER_BIT;
}

// The four masks tell which sources of X and Y read result 1 or result 2; their OR is zero only
// when no source reads either.
bool noGroupReads(const ChainReads& reads) {
  return (reads.firstResult1 | reads.firstResult2 | reads.secondResult1 | reads.secondResult2) == 0;
}

// The answer of a rewrite that found no way; in apply mode the rewrite was accepted
// already, so that is a broken invariant.
bool refuse(BackendState* state, const HwInstruction* dual) {
  if (dual != nullptr) raiseBackendErrorInCore(state);
  return false;
}

// Relies on the word indices being consecutive: four values from DUAL_UNIT4_FIRST set both inputs
// of unit 4 and then of unit 5, and four from DUAL_UNIT2_FIRST do the same for units 2 and 3.
void setWords(std::uint32_t* w, std::uint32_t first, std::initializer_list<std::uint32_t> values) {
  for (std::uint32_t value : values) w[first++] = value;
}

// The start of the fusions: one result from unit 2, which adds the outputs of units 4 and 5
// into Y's destination.
void startFusedDual(BackendState* state, HwInstruction* dual, HwInstruction* y) {
  std::uint32_t* w = dualWords(dual);
  w[DUAL_TWO_RESULTS] = 0;
  // The dual takes over Y's destination, not X's, since X's value exists only as a term inside the
  // sum.
  transferDestinationArgument(state, dual, DUAL_SINGLE_RESULT, y, 0);
  w[DUAL_DESTINATION0_SOURCE] = DUAL_UNIT_ADD2;
  setWords(w, DUAL_UNIT2_FIRST, {SELECT_UNIT4, SELECT_UNIT5});
}

// Finds the first k in {0, 1} with a's source `aSource` equal to b's source k ignoring
// negation; the negation difference in `differs`.
bool findEqualIgnoringNegate(BackendState* state, const HwInstruction* a, std::uint32_t aSource,
                             const HwInstruction* b, std::uint32_t* k, bool* differs) {
  // Source 0 is tried first and wins if both match. The outputs mean something only when true is
  // returned.
  for (std::uint32_t i = 0; i < 2; ++i) {
    if (sameSourceIgnoringNegate(state, a, aSource, b, i, differs)) {
      *k = i;
      return true;
    }
  }
  return false;
}

// The layout of a finishing dual: unit 2 adds unit 4's product to slot 2 (or, with the core
// flag, slot 0) for result 1, unit 3 adds internal registers 1 and 0 for result 2.
bool hasFinishingLayout(const HwInstruction* x, bool coreFlag) {
  // The opcode is checked before the words are looked at, because they have this meaning only in a
  // dual.
  if (x->opcode != DUAL_OPCODE) return false;
  const std::uint32_t* w = dualWords(x);
  const std::uint32_t unit4[2] = {coreFlag ? SELECT_SLOT2 : SELECT_SLOT0, SELECT_SLOT1};
  const std::uint32_t unit2Second = coreFlag ? SELECT_SLOT0 : SELECT_SLOT2;
  // The core flag form must also have an unnegated unit 2 addend, because deferDualSumFlagged
  // overwrites that negate word, whereas deferDualSum carries it over from X.
  return w[DUAL_UNIT4_FIRST] == unit4[0] && w[DUAL_UNIT4_SECOND] == unit4[1] && w[DUAL_UNIT2_FIRST] == SELECT_UNIT4 &&
         w[DUAL_UNIT2_SECOND] == unit2Second && w[DUAL_UNIT3_FIRST] == SELECT_INTERNAL1 &&
         w[DUAL_UNIT3_SECOND] == SELECT_INTERNAL0 && (!coreFlag || w[DUAL_NEGATE_UNIT2_SECOND] == 0) &&
         w[DUAL_TWO_RESULTS] != 0 && w[DUAL_RESULT1_UNIT] == DUAL_UNIT_ADD2 && w[DUAL_RESULT2_UNIT] == DUAL_UNIT_ADD3 &&
         w[DUAL_RESULT1_TO_INTERNAL0] != 0 && w[DUAL_RESULT2_TO_INTERNAL1] != 0;
}

}  // namespace

bool fuseSharedFactorProducts(BackendState* state, const PairingContext* context, HwInstruction* x, HwInstruction* y,
                              const ChainReads& reads, HwInstruction* dual, std::uint32_t*) {
  if (!readsAsAddend(y, reads) || x->opcode != HwOpcode::MULTIPLY || !noGroupReads(reads)) return refuse(state, dual);
  const bool coreFlag = context->coreFlag != 0;
  SlotPlan plan;
  bool found = false;
  // Attempts 0 to 3 try the pairs (xs, ys) = (0,0), (0,1), (1,0), (1,1). For X = a*b and Y = c*a +
  // X, attempt 1 matches: a becomes the shared operand, b is X's other factor and c is Y's. A
  // match that does not fit the slots lets the search go on.
  for (std::uint32_t attempt = 0; attempt < 4 && !found; ++attempt) {
    const std::uint32_t xs = attempt / 2;
    const std::uint32_t ys = attempt % 2;
    if (!sameSourceOperand(state, x, xs, y, ys)) continue;
    plan = SlotPlan{};
    // The shared factor goes where units 4 and 5 both read it, slot 2 with the core flag and slot
    // 0 without, so four factors need only three slots.
    plan.put(coreFlag ? 2 : 0, x, xs);
    plan.put(coreFlag ? 0 : 1, x, 1 - xs);
    plan.put(coreFlag ? 1 : 2, y, 1 - ys);
    found = plan.fits(state, context);
  }
  if (!found) return refuse(state, dual);
  if (dual == nullptr) return true;

  startFusedDual(state, dual, y);
  requirePairingInfo(state, dual)->word5 = 1;
  const bool negatedAddend = isSourceNegated(state, y, 2) != 0;
  plan.copy(state, dual);
  std::uint32_t* w = dualWords(dual);
  // Unit 4 forms X's product, unit 5 Y's; a negated addend negates X's other factor.
  if (coreFlag)
    setWords(w, DUAL_UNIT4_FIRST, {SELECT_SLOT0, SELECT_SLOT2, SELECT_SLOT1, SELECT_SLOT2});
  else
    setWords(w, DUAL_UNIT4_FIRST, {SELECT_SLOT0, SELECT_SLOT1, SELECT_SLOT0, SELECT_SLOT2});
  // Y = c*d - a*b is formed as c*d + a*(-b). Negating the shared factor instead would flip both
  // products. The toggle comes after the copy so that it acts on the operand now in the slot.
  if (negatedAddend) toggleSourceNegate(state, dual, coreFlag ? 0 : 1);
  return true;
}

bool fuseSquareProducts(BackendState* state, const PairingContext* context, HwInstruction* x, HwInstruction* y,
                        const ChainReads& reads, HwInstruction* dual, std::uint32_t*) {
  if (!readsAsAddend(y, reads) || x->opcode != HwOpcode::MULTIPLY || !noGroupReads(reads)) return refuse(state, dual);
  const bool coreFlag = context->coreFlag != 0;
  const bool negatedAddend = isSourceNegated(state, y, 2) != 0;
  HwInstruction* square;
  HwInstruction* other;
  bool negateSecondSum = false;  // word 11: the square is subtracted
  bool negateOther = false;      // the other product is subtracted
  // X is tested first, so when both products are squares X's is the one treated as the square.
  if (sameSourceOperand(state, x, 0, x, 1)) {
    square = x;
    other = y;
    if (negatedAddend) {
      // Negating the factor cannot subtract a square, since (-a)*(-a) is still a*a. The minus sign
      // has to come from unit 2's second input, which this rewrite negates only with the core
      // flag.
      if (!coreFlag) return refuse(state, dual);
      negateSecondSum = true;
    }
  } else if (sameSourceOperand(state, y, 0, y, 1)) {
    square = y;
    other = x;
    // Here the subtracted term is X's ordinary product, so negating one of its factors is enough
    // and no core flag is needed.
    negateOther = negatedAddend;
  } else {
    return refuse(state, dual);
  }
  SlotPlan plan;
  // The square needs a single slot, read twice by unit 5, which leaves two slots for the other
  // product's factors.
  plan.put(coreFlag ? 2 : 0, square, 0);
  plan.put(coreFlag ? 0 : 1, other, 0);
  plan.put(coreFlag ? 1 : 2, other, 1);
  if (!plan.fits(state, context)) return refuse(state, dual);
  if (dual == nullptr) return true;

  startFusedDual(state, dual, y);
  requirePairingInfo(state, dual)->word5 = 1;
  plan.copy(state, dual);
  std::uint32_t* w = dualWords(dual);
  // Unit 5 forms the square, unit 4 the other product.
  if (coreFlag) {
    // Unit 2's second input is unit 5, the square, so this yields c*d - a*a.
    w[DUAL_NEGATE_UNIT2_SECOND] = negateSecondSum ? 1 : 0;
    setWords(w, DUAL_UNIT4_FIRST, {SELECT_SLOT1, SELECT_SLOT0, SELECT_SLOT2, SELECT_SLOT2});
  } else {
    setWords(w, DUAL_UNIT4_FIRST, {SELECT_SLOT1, SELECT_SLOT2, SELECT_SLOT0, SELECT_SLOT0});
  }
  if (negateOther) toggleSourceNegate(state, dual, coreFlag ? 0 : 1);
  return true;
}

bool fuseInternalRegisterProducts(BackendState* state, const PairingContext* context, HwInstruction* x,
                                  HwInstruction* y, const ChainReads& reads, HwInstruction* dual, std::uint32_t*) {
  // Unlike the other rewrites this one does not ask for noGroupReads: it depends on X and Y each
  // reading one of the two results.
  if (!readsAsAddend(y, reads) || x->opcode != HwOpcode::MULTIPLY) return refuse(state, dual);
  const bool coreFlag = context->coreFlag != 0;
  const std::uint32_t vSlot = coreFlag ? 2 : 0;
  // A mask of 1 or 2 names the one factor that reads a result; the other factor is free.
  auto freeFactor = [](std::uint32_t mask) { return mask == 1 ? 1u : 0u; };
  SlotPlan plan;
  std::uint32_t xSlot = 0;
  bool found = false;
  for (std::uint32_t attempt = 0; attempt < 4 && !found; ++attempt) {
    // p is the mask tried for X and q the one for Y. With firstResult1 = 2 and secondResult2 = 1,
    // attempt 2 (p = 2, q = 1) matches case A: X's source 0 goes to slot 1 and Y's source 1 to
    // vSlot.
    const std::uint32_t p = attempt / 2 + 1;
    const std::uint32_t q = attempt % 2 + 1;
    const bool caseA = reads.firstResult1 == p && reads.secondResult2 == q;
    const bool caseB = reads.firstResult2 == p && reads.secondResult1 == q;
    if (!caseA && !caseB) continue;
    // U reads result 1, V result 2.
    HwInstruction* u = caseB ? y : x;
    HwInstruction* v = caseB ? x : y;
    const std::uint32_t uMask = caseB ? q : p;
    const std::uint32_t vMask = caseB ? p : q;
    plan = SlotPlan{};
    plan.put(1, u, freeFactor(uMask));
    plan.put(vSlot, v, freeFactor(vMask));
    // Remembers which slot holds X's free factor, since a negated addend must flip X's product and
    // not Y's.
    xSlot = caseB ? vSlot : 1;
    found = plan.fits(state, context);
  }
  if (!found) return refuse(state, dual);
  if (dual == nullptr) return true;

  startFusedDual(state, dual, y);
  const bool negatedAddend = isSourceNegated(state, y, 2) != 0;
  plan.copy(state, dual);
  std::uint32_t* w = dualWords(dual);
  // Unit 4 multiplies U's factor by internal register 0, unit 5 V's by internal register 1.
  setSourceRegister(state, dual, coreFlag ? 0 : 2, REG_IMMEDIATE, 0, FORMAT_WORD);
  // The slot selectors are consecutive, so adding vSlot to SELECT_SLOT0 names V's slot.
  setWords(w, DUAL_UNIT4_FIRST, {SELECT_SLOT1, SELECT_INTERNAL0, vSlot + SELECT_SLOT0, SELECT_INTERNAL1});
  if (negatedAddend) toggleSourceNegate(state, dual, xSlot);
  return true;
}

bool deferMultiplyAddSum(BackendState* state, const PairingContext* context, HwInstruction* x, HwInstruction* y,
                         const ChainReads& reads, HwInstruction* dual, std::uint32_t* negateFinish) {
  // The two parts are later added to give Y, so Y has to add X; a negated addend is refused.
  if (!readsAsAddend(y, reads) || x->opcode != HwOpcode::MULTIPLY_ADD || isSourceNegated(state, y, 2) != 0 ||
      !noGroupReads(reads))
    return refuse(state, dual);
  const bool coreFlag = context->coreFlag != 0;
  std::uint32_t j = 0;
  std::uint32_t k = 0;
  bool d1 = false;
  bool d2 = false;
  // Y's factors must be X's addend and one of X's factors. For X = a*b + c and Y = a*c + X, j = 1
  // finds c and k = 0 finds a, so three operands serve both instructions.
  if (!findEqualIgnoringNegate(state, x, 2, y, &j, &d1) || !findEqualIgnoringNegate(state, y, 1 - j, x, &k, &d2))
    return refuse(state, dual);
  // Y's product differs in sign from the product of X's own operands only when exactly one factor
  // differs in negation; two differences cancel.
  const bool parity = d1 != d2;
  SlotPlan plan;
  plan.put(coreFlag ? 2 : 0, x, k);
  plan.put(1, x, 1 - k);
  plan.put(coreFlag ? 0 : 2, x, 2);
  if (!plan.fits(state, context)) return refuse(state, dual);
  if (dual == nullptr) return true;

  // A fresh parameter block: the dual leaves X in one internal register and Y's product in
  // the other, so that their sum is Y's value.
  setOpcodeWithDestinations(state, dual, DUAL_OPCODE, 5);
  std::uint32_t* w = dualWords(dual);
  w[DUAL_TWO_RESULTS] = 1;
  setDestinationRegister(state, dual, DUAL_SINGLE_RESULT, REG_TEMPORARY, newTemporary(state), FORMAT_WORD);
  plan.copy(state, dual);
  if (coreFlag) {
    setWords(w, DUAL_UNIT4_FIRST, {SELECT_SLOT0, SELECT_SLOT2, SELECT_SLOT1, SELECT_SLOT2});
    // With the core flag the split is different: unit 4 forms a*c, unit 2 adds c to it, and unit 5
    // forms a*b. The two results a*c + c and a*b still sum to Y.
    setWords(w, DUAL_UNIT2_FIRST, {SELECT_UNIT4, SELECT_SLOT0});
    if (parity) {
      // For odd parity, negating slot 0 turns a*c into -a*c but also flips the c that unit 2 adds;
      // negating unit 2's second input restores it, giving -a*c + c. The finishing sum then needs
      // no negation.
      toggleSourceNegate(state, dual, 0);
      w[DUAL_NEGATE_UNIT2_SECOND] = 1;
    }
  } else {
    setWords(w, DUAL_UNIT4_FIRST, {SELECT_SLOT0, SELECT_SLOT1, SELECT_SLOT0, SELECT_SLOT2});
    setWords(w, DUAL_UNIT2_FIRST, {SELECT_UNIT4, SELECT_SLOT2});
    // Here unit 2 yields X and unit 5 yields a*c, so odd parity can be left to the finishing sum,
    // which has to subtract the second result.
    if (negateFinish != nullptr) *negateFinish = parity ? 1 : 0;
  }
  setWords(w, DUAL_UNIT3_FIRST, {SELECT_INTERNAL1, SELECT_INTERNAL0});
  setDualResultUnits(state, dual, DUAL_UNIT_ADD2, DUAL_UNIT_MUL5);
  return true;
}

bool deferDualSum(BackendState* state, const PairingContext* context, HwInstruction* x, HwInstruction* y,
                  const ChainReads& reads, HwInstruction* dual, std::uint32_t* negateFinish) {
  if (context->coreFlag != 0 || !readsAsAddend(y, reads) || !hasFinishingLayout(x, false) ||
      isSourceNegated(state, y, 2) != 0 || !noGroupReads(reads))
    return refuse(state, dual);
  std::uint32_t j = 0;
  std::uint32_t v = 0;
  bool d1 = false;
  bool d2 = false;
  // The same operand match as in deferMultiplyAddSum, but on the slots of an X that is already a
  // dual: its slot 2 addend and one of its slot 0 or 1 factors.
  if (!findEqualIgnoringNegate(state, x, 2, y, &j, &d1) || !findEqualIgnoringNegate(state, y, 1 - j, x, &v, &d2))
    return refuse(state, dual);
  SlotPlan plan;
  plan.put(0, x, v);
  plan.put(1, x, 1 - v);
  plan.put(2, x, 2);
  if (!plan.fits(state, context)) return refuse(state, dual);
  if (dual == nullptr) return true;

  // Unit 2 repeats X's multiply-add (result 1), unit 5 forms Y's product (result 2), and
  // unit 3 keeps X's second result in destination 0.
  if (negateFinish != nullptr) *negateFinish = d1 != d2 ? 1 : 0;
  plan.copy(state, dual);
  std::uint32_t* w = dualWords(dual);
  const std::uint32_t* xw = dualWords(x);
  setWords(w, DUAL_UNIT4_FIRST, {SELECT_SLOT0, SELECT_SLOT1, SELECT_SLOT0, SELECT_SLOT2});
  setWords(w, DUAL_UNIT2_FIRST, {SELECT_UNIT4, SELECT_SLOT2, SELECT_INTERNAL1, SELECT_INTERNAL0});
  // X's own negations are kept, so both of its sums come out unchanged: result 1 in unit 2 and the
  // sum of the internal registers in unit 3.
  w[DUAL_NEGATE_UNIT2_SECOND] = xw[DUAL_NEGATE_UNIT2_SECOND];
  w[DUAL_NEGATE_UNIT3_FIRST] = xw[DUAL_NEGATE_UNIT3_FIRST];
  w[DUAL_TWO_RESULTS] = 0;
  w[DUAL_DESTINATION0_SOURCE] = DUAL_UNIT_ADD3;
  // X's second result moves to the single destination, because the dual's own two results are now
  // taken by the parts of Y.
  transferDestinationArgument(state, dual, DUAL_SINGLE_RESULT, x, DUAL_RESULT2);
  setDualResultUnits(state, dual, DUAL_UNIT_ADD2, DUAL_UNIT_MUL5);
  return true;
}

bool deferDualSumFlagged(BackendState* state, const PairingContext* context, HwInstruction* x, HwInstruction* y,
                         const ChainReads& reads, HwInstruction* dual, std::uint32_t* negateFinish) {
  if (context->coreFlag == 0 || !readsAsAddend(y, reads) || !hasFinishingLayout(x, true) ||
      isSourceNegated(state, y, 2) != 0 || !noGroupReads(reads))
    return refuse(state, dual);
  std::uint32_t a = 0;
  bool d1 = false;
  bool d2 = false;
  // With this layout X is s1*s2 + s0, so one factor of Y must equal the addend s0 and the other s2
  // or, failing that, s1.
  if (!findEqualIgnoringNegate(state, x, 0, y, &a, &d1)) return refuse(state, dual);
  const std::uint32_t b = 1 - a;
  std::uint32_t u;
  if (sameSourceIgnoringNegate(state, y, b, x, 2, &d2))
    u = 2;
  else if (sameSourceIgnoringNegate(state, y, b, x, 1, &d2))
    u = 1;
  else
    return refuse(state, dual);
  // The factor of X that Y does not share: 1 when u is 2, and 2 when u is 1.
  const std::uint32_t wSource = 3 - u;
  SlotPlan tested;
  // The fit is tested with X's sources although Y's are copied later for slots 0 and 2; the two
  // differ at most in negation.
  tested.put(2, x, u);
  tested.put(1, x, wSource);
  tested.put(0, x, 0);
  if (!tested.fits(state, context)) return refuse(state, dual);
  if (dual == nullptr) return true;

  // Y's factors take the places of the X sources they equal.
  SlotPlan plan;
  // Unit 4 then forms Y's product with its own signs, unit 2 adds s0 to it, and unit 5 forms X's
  // product from slots 1 and 2.
  plan.put(2, y, b);
  plan.put(1, x, wSource);
  plan.put(0, y, a);
  plan.copy(state, dual);
  std::uint32_t* w = dualWords(dual);
  // If Y's factor is -s0, negating it on its way into unit 2 gives back the s0 that X adds.
  w[DUAL_NEGATE_UNIT2_SECOND] = d1 ? 1 : 0;
  // If Y's other factor is the negated X factor, unit 5 delivers -s1*s2, and the finishing sum
  // must flip it. The flag is toggled, not assigned, so the caller's earlier value counts.
  if (d2 && negateFinish != nullptr) *negateFinish ^= 1;
  setWords(w, DUAL_UNIT4_FIRST, {SELECT_SLOT0, SELECT_SLOT2, SELECT_SLOT1, SELECT_SLOT2});
  setWords(w, DUAL_UNIT2_FIRST, {SELECT_UNIT4, SELECT_SLOT0, SELECT_INTERNAL1, SELECT_INTERNAL0});
  w[DUAL_NEGATE_UNIT3_FIRST] = dualWords(x)[DUAL_NEGATE_UNIT3_FIRST];
  w[DUAL_TWO_RESULTS] = 0;
  w[DUAL_DESTINATION0_SOURCE] = DUAL_UNIT_ADD3;
  transferDestinationArgument(state, dual, DUAL_SINGLE_RESULT, x, DUAL_RESULT2);
  setDualResultUnits(state, dual, DUAL_UNIT_ADD2, DUAL_UNIT_MUL5);
  return true;
}

}  // namespace vorna
