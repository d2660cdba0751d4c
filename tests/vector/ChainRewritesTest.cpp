// The chain rewrites of a result and its only reader, checked by what the dual computes.
#include <gtest/gtest.h>

#include <string>

#include "machine/HwPredicates.h"
#include "machine/OperandEditing.h"
#include "machine/ScalarCoreFixture.h"
#include "vector/DualEvaluation.h"
#include "vector/pairing/ChainRewrites.h"
#include "vector/pairing/DualBuilding.h"
#include "vector/pairing/DualUnitFlags.h"
#include "vector/pairing/PairingRecords.h"

namespace vorna {
namespace {

using testing::dumpInstruction;

// The first four fields are bit masks of sources, bit i for source i: X's reads of the group
// dual's result 1 and result 2, then Y's reads of the same two. The fifth holds Y's reads of X's
// result. Here 4 is bit 2, the addend of a multiply-add, and nothing reads the group dual.
constexpr ChainReads ADDEND_ONLY = {0, 0, 0, 0, 4};

// Each rewrite is judged by arithmetic: X and then Y are evaluated one after the other, and the
// dual that replaces them must give the same number. A test calls useLayout before apply or
// accepts, as both pass the context it initialises.
class ChainRewritesTest : public testing::ScalarCoreTest {
protected:
  void SetUp() override {
    ScalarCoreTest::SetUp();
    // t1 to t8 become 3, 5, 7 and so on up to 17. Distinct small integers keep the products and
    // sums exact in double, so results can be compared with EXPECT_EQ, and a swapped operand tends
    // to show.
    for (std::uint32_t t = 1; t <= 8; ++t) values.temporaries[t] = 1 + 2 * t;
    // t30 and t31 mirror the two internal registers, so X and Y can be evaluated as ordinary
    // instructions while the dual reads the internal registers themselves.
    values.temporaries[30] = values.internal[0];
    values.temporaries[31] = values.internal[1];
  }
  void useLayout(bool second) {
    useSecondSlotLayout(second);
    initPairingContext(state_, block_, &context);
  }
  // The value the reader Y computes once X's result (t10) is known.
  double readerValue(HwInstruction* x, HwInstruction* y) {
    // Works only for an X that writes t10 and a Y that reads it. The value stays in t10
    // afterwards.
    values.temporaries[10] = values.operation(state_, x);
    return values.operation(state_, y);
  }
  // Applies the rewrite to a fresh dual, which it returns after deriving its words.
  HwInstruction* apply(ChainRewrite rewrite, HwInstruction* x, HwInstruction* y, const ChainReads& reads,
                       std::uint32_t* negateFinish = nullptr) {
    // Built after X and Y are placed and before the dual is created, then released below so that
    // the next call can build it afresh.
    buildGraph();
    std::uint32_t node = 0;
    HwInstruction* dual = createDualInstruction(state_, block_, -1, -1, &node, nullptr);
    EXPECT_TRUE(rewrite(state_, &context, x, y, reads, dual, negateFinish));
    // The rewrite does not leave the dual complete: the words derived from its operands and
    // selections are worked out here, before a test evaluates or dumps it.
    recomputeDualUnitFlags(state_, dual);
    releaseBlockDependencyGraph(state_, block_);
    return dual;
  }
  bool accepts(ChainRewrite rewrite, HwInstruction* x, HwInstruction* y, const ChainReads& reads = ADDEND_ONLY) {
    std::uint32_t flag = 0;
    // A null dual turns the call into a question: the rewrite says whether it applies and has
    // nothing to write into.
    return rewrite(state_, &context, x, y, reads, nullptr, &flag);
  }

  testing::DualValues values;
  PairingContext context{};
};

TEST_F(ChainRewritesTest, FusionsComputeTheReaderInOneResult) {
  struct Case {
    const char* name;
    ChainRewrite rewrite;
    const char* x;
    const char* y;
    bool negatedAddend;
    bool secondLayout;
  };
  // With the fixture's values the first case is 3 * 7 + 15 = 36, which one dual can form as 3 * (5
  // + 7). The second is 7 * 5 - 15 = 20, or 5 * (7 - 3). The square cases have no shared factor: 3
  // * 7 + 81 = 102, and 11 * 11 - 15 = 106.
  const Case cases[] = {
      {"shared first factors", fuseSharedFactorProducts, "8 t10 = t1, t2", "9 t20 = t1, t3, t10", false, false},
      {"shared second factor", fuseSharedFactorProducts, "8 t10 = t1, t2", "9 t20 = t3, t2, t10", true, false},
      {"shared factor, second layout", fuseSharedFactorProducts, "8 t10 = t1, t2", "9 t20 = t2, t3, t10", true, true},
      {"square producer", fuseSquareProducts, "8 t10 = t4, t4", "9 t20 = t1, t3, t10", false, false},
      {"square producer subtracted", fuseSquareProducts, "8 t10 = t4, t4", "9 t20 = t1, t3, t10", true, true},
      {"square reader", fuseSquareProducts, "8 t10 = t1, t2", "9 t20 = t5, t5, t10", true, false},
      {"square reader, second layout", fuseSquareProducts, "8 t10 = t1, t2", "9 t20 = t5, t5, t10", true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The cases reuse t10 and t20, so the previous pair must be gone before the next dependency
    // graph is built.
    removeAllInstructions(state_, block_);
    useLayout(c.secondLayout);
    HwInstruction* x = place(c.x);
    HwInstruction* y = place(c.y);
    // Source 2 is the addend, so the reader now subtracts X's product instead of adding it.
    if (c.negatedAddend) toggleSourceNegate(state_, y, 2);
    const double expected = readerValue(x, y);
    HwInstruction* dual = apply(c.rewrite, x, y, ADDEND_ONLY);
    // The dual takes over the reader's destination; t10 is no longer written, as its only reader
    // has been absorbed.
    EXPECT_EQ(dual->destinations[DUAL_SINGLE_RESULT].registerNumber, 20u);
    EXPECT_EQ(values.dual(state_, dual, DUAL_SINGLE_RESULT), expected) << dumpInstruction(dual, true);
    EXPECT_EQ(pairingInfoOf(dual)->word5, 1u);
  }
}

TEST_F(ChainRewritesTest, FusionLayoutsByCoreFlag) {
  useLayout(false);
  HwInstruction* x = place("8 t10 = t1, t2");
  HwInstruction* y = place("9 t20 = t1, t3, t10");
  // The shared factor t1 sits in slot 0 here, with the two factors to be added, t2 and t3, in
  // slots 1 and 2.
  EXPECT_EQ(dumpInstruction(apply(fuseSharedFactorProducts, x, y, ADDEND_ONLY), true),
            "26 t20, _, _, _, _ = t1, t2, t3, v, v {w0=2 w3=4 w4=5 w7=6 w8=7 w9=6 w10=8 w14=1 w15=1 w16=1}");
  removeAllInstructions(state_, block_);
  useLayout(true);
  x = place("8 t10 = t1, t2");
  y = place("9 t20 = t1, t3, t10");
  // The same pair in the second layout: t1 moves to slot 2, t2 and t3 to slots 0 and 1, and the
  // selecting words w8 and w9 follow them.
  EXPECT_EQ(dumpInstruction(apply(fuseSharedFactorProducts, x, y, ADDEND_ONLY), true),
            "26 t20, _, _, _, _ = t2, t3, t1, v, v {w0=2 w3=4 w4=5 w7=6 w8=8 w9=7 w10=8 w14=1 w15=1 w16=1}");
}

TEST_F(ChainRewritesTest, ProductsWithoutACommonOrRepeatedFactorAreNotFused) {
  useLayout(false);
  HwInstruction* x = place("8 t10 = t1, t2");
  HwInstruction* y = place("9 t20 = t3, t4, t10");
  EXPECT_FALSE(accepts(fuseSharedFactorProducts, x, y));
  EXPECT_FALSE(accepts(fuseSquareProducts, x, y));
  // A shared factor with different modifiers is not the same source.
  HwInstruction* z = place("9 t21 = t1, t4, t10");
  // t1 is 3, so the absolute value changes nothing in the result. The refusal comes from comparing
  // the operands with their modifiers, not their values.
  setSourceAbsolute(state_, z, 0, 1);
  EXPECT_FALSE(accepts(fuseSharedFactorProducts, x, z));
}

TEST_F(ChainRewritesTest, SquareSubtractedFromTheReaderNeedsTheSecondLayout) {
  useLayout(false);
  HwInstruction* x = place("8 t10 = t4, t4");
  HwInstruction* y = place("9 t20 = t1, t3, t10");
  toggleSourceNegate(state_, y, 2);
  EXPECT_FALSE(accepts(fuseSquareProducts, x, y));
  // Only the context changes; X and Y stay as they are, so the different answer is due to the
  // layout alone.
  useLayout(true);
  ASSERT_TRUE(accepts(fuseSquareProducts, x, y));
  EXPECT_EQ(dualWords(apply(fuseSquareProducts, x, y, ADDEND_ONLY))[DUAL_NEGATE_UNIT2_SECOND], 1u);
}

TEST_F(ChainRewritesTest, CommonConditionsAndSlotFits) {
  useSecondaryRegisters(16);
  useLayout(false);
  HwInstruction* x = place("8 t10 = t1, t2");
  HwInstruction* y = place("9 t20 = t1, t3, t10");
  HwInstruction* sum = place("6 t21 = t1, t10");
  // The same operands fuse when the mask is 4. Mask 2 says that X's result is read as a factor,
  // and then the product cannot be folded into the sum.
  EXPECT_FALSE(accepts(fuseSharedFactorProducts, x, y, {0, 0, 0, 0, 2}));
  // The reader is opcode 6, a plain sum with no product of its own to share a factor with.
  EXPECT_FALSE(accepts(fuseSharedFactorProducts, x, sum, {0, 0, 0, 0, 4}));
  // Bit 0 of the first field says that X reads an internal result; this fusion leaves such pairs
  // to fuseInternalRegisterProducts.
  EXPECT_FALSE(accepts(fuseSharedFactorProducts, x, y, {1, 0, 0, 0, 4}));
  // The shared factor goes to slot 0, which no immediate reaches: the next equality is tried.
  HwInstruction* xi = place("8 t10 = #3, t2");
  HwInstruction* yi = place("9 t20 = #3, t2, t10");
  ASSERT_TRUE(accepts(fuseSharedFactorProducts, xi, yi));
  HwInstruction* dual = apply(fuseSharedFactorProducts, xi, yi, ADDEND_ONLY);
  // X and Y have both #3 and t2 in common. #3 is compared first but cannot go to slot 0, so t2
  // becomes the shared factor there.
  EXPECT_EQ(dual->sources[0].registerNumber, 2u);
  // A rewrite that does not apply must not be applied.
  buildGraph();
  std::uint32_t node = 0;
  HwInstruction* empty = createDualInstruction(state_, block_, -1, -1, &node, nullptr);
  // With a null dual the same refusal is a plain false. Once a dual is passed it is an internal
  // error, so a caller has to ask first and apply only after a true.
  EXPECT_BACKEND_INTERNAL_ERROR(fuseSharedFactorProducts(state_, &context, x, sum, ADDEND_ONLY, empty, nullptr));
}

TEST_F(ChainRewritesTest, InternalRegisterProductsReadBothResultsOfTheGroupDual) {
  struct Case {
    const char* name;
    const char* x;
    const char* y;
    ChainReads reads;
    bool negatedAddend;
    bool secondLayout;
  };
  // The masks follow the operands: in the first case X's source 0 is t30 (result 1, mask 1) and
  // Y's source 1 is t31 (result 2, mask 2). With i0 and i1 for the internal registers, the
  // expected values are 5 * i0 + 7 * i1, then 7 * i0 - 5 * i1, then 7 * i1 - 5 * i0.
  const Case cases[] = {
      {"X reads result 1", "8 t10 = t30, t2", "9 t20 = t3, t31, t10", {1, 0, 0, 2, 4}, false, false},
      {"X reads result 2", "8 t10 = t2, t31", "9 t20 = t30, t3, t10", {0, 2, 1, 0, 4}, true, false},
      {"second layout", "8 t10 = t30, t2", "9 t20 = t31, t3, t10", {1, 0, 0, 1, 4}, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    removeAllInstructions(state_, block_);
    useLayout(c.secondLayout);
    HwInstruction* x = place(c.x);
    HwInstruction* y = place(c.y);
    if (c.negatedAddend) toggleSourceNegate(state_, y, 2);
    const double expected = readerValue(x, y);
    HwInstruction* dual = apply(fuseInternalRegisterProducts, x, y, c.reads);
    EXPECT_EQ(values.dual(state_, dual, DUAL_SINGLE_RESULT), expected) << dumpInstruction(dual, true);
    // The two fusions tested above leave 1 in this word; the one over internal registers leaves 0.
    EXPECT_EQ(pairingInfoOf(dual)->word5, 0u);
  }
}

TEST_F(ChainRewritesTest, InternalRegisterProductsNeedOneResultEach) {
  useLayout(false);
  HwInstruction* x = place("8 t10 = t30, t2");
  HwInstruction* y = place("9 t20 = t30, t3, t10");
  // X and Y stay the same for all four calls and only the masks vary, so the answers depend on the
  // recorded reads and not on the operand text. Mask 3 is sources 0 and 1 together.
  EXPECT_FALSE(accepts(fuseInternalRegisterProducts, x, y, {1, 0, 1, 0, 4}));   // the same result
  EXPECT_FALSE(accepts(fuseInternalRegisterProducts, x, y, {3, 0, 0, 2, 4}));   // X reads it twice
  EXPECT_FALSE(accepts(fuseInternalRegisterProducts, x, y, {1, 2, 0, 0, 4}));   // X reads both
  EXPECT_TRUE(accepts(fuseInternalRegisterProducts, x, y, {1, 0, 0, 1, 4}));
}

TEST_F(ChainRewritesTest, DeferredSumLeavesTwoValuesThatAddUpToTheReader) {
  struct Case {
    const char* name;
    const char* y;
    std::uint32_t negatedYSources;  // bit i: Y's source i
    std::uint32_t negatedXSources;
    bool secondLayout;
    std::uint32_t expectedFlag;
  };
  // X = t1 * t2 + t3; Y multiplies X's addend by one of X's factors.
  const Case cases[] = {
      {"no difference", "9 t20 = t3, t1, t10", 0, 0, false, 0},
      {"one difference", "9 t20 = t3, t1, t10", 1, 0, false, 1},
      {"two differences", "9 t20 = t3, t1, t10", 1, 1, false, 0},
      {"factor first", "9 t20 = t2, t3, t10", 2, 0, false, 1},
      {"second layout", "9 t20 = t3, t1, t10", 0, 0, true, 0},
      {"second layout, one difference", "9 t20 = t2, t3, t10", 1, 0, true, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    removeAllInstructions(state_, block_);
    useLayout(c.secondLayout);
    HwInstruction* x = place("9 t10 = t1, t2, t3");
    HwInstruction* y = place(c.y);
    for (std::uint32_t i = 0; i < 3; ++i) {
      if ((c.negatedYSources >> i) & 1) toggleSourceNegate(state_, y, i);
      if ((c.negatedXSources >> i) & 1) toggleSourceNegate(state_, x, i);
    }
    const double expected = readerValue(x, y);
    // Neither 0 nor 1, so the check below fails in the first layout if the rewrite leaves the flag
    // unwritten.
    std::uint32_t flag = 7;
    HwInstruction* dual = apply(deferMultiplyAddSum, x, y, ADDEND_ONLY, &flag);
    const double i0 = values.internalResult(state_, dual, 0);
    const double i1 = values.internalResult(state_, dual, 1);
    // In the first layout a set flag means that the finishing sum must subtract the second value.
    // In the second layout the two values are added as they stand, whatever the flag holds.
    const bool negateSecond = !c.secondLayout && flag != 0;
    EXPECT_EQ(i0 + (negateSecond ? -i1 : i1), expected) << dumpInstruction(dual, true);
    if (!c.secondLayout) {
      EXPECT_EQ(flag, c.expectedFlag);
    }
    EXPECT_EQ(dual->destinations[DUAL_SINGLE_RESULT].registerType, REG_TEMPORARY);
    EXPECT_EQ(dualWords(dual)[DUAL_TWO_RESULTS], 1u);
  }
}

TEST_F(ChainRewritesTest, DeferredSumRefusals) {
  useLayout(false);
  HwInstruction* x = place("9 t10 = t1, t2, t3");
  HwInstruction* y = place("9 t20 = t3, t1, t10");
  // Y subtracts X's result here, and the deferred form takes it only as a plain addend.
  toggleSourceNegate(state_, y, 2);
  EXPECT_FALSE(accepts(deferMultiplyAddSum, x, y));
  // Y multiplies X's addend t3 by t5, which is not one of X's factors.
  HwInstruction* other = place("9 t21 = t3, t5, t10");
  EXPECT_FALSE(accepts(deferMultiplyAddSum, x, other));
  HwInstruction* product = place("8 t11 = t1, t2");
  EXPECT_FALSE(accepts(deferMultiplyAddSum, product, other));
}

// A finishing dual X: unit 2 forms t1 * t2 + t3 for result 1 (t35), unit 3 adds the
// internal registers for result 2 (t36).
class FinishingDualRewritesTest : public ChainRewritesTest {
protected:
  HwInstruction* finishingDual(bool secondLayout) {
    // Unit 4 multiplies t1 by t2 and unit 2 adds t3, giving 22 in both layouts. Only the slots
    // differ: the second layout has t3 in slot 0 and t1 in slot 2, and the selections below are
    // swapped to match.
    HwInstruction* x = place(secondLayout ? "26 _, t35, t36, _, _ = t3, t2, t1, r7.0, r7.1"
                                          : "26 _, t35, t36, _, _ = t1, t2, t3, r7.0, r7.1");
    std::uint32_t* w = dualWords(x);
    const std::uint32_t unit4[2] = {secondLayout ? SELECT_SLOT2 : SELECT_SLOT0, SELECT_SLOT1};
    w[DUAL_UNIT4_FIRST] = unit4[0];
    w[DUAL_UNIT4_SECOND] = unit4[1];
    w[DUAL_UNIT2_FIRST] = SELECT_UNIT4;
    w[DUAL_UNIT2_SECOND] = secondLayout ? SELECT_SLOT0 : SELECT_SLOT2;
    w[DUAL_UNIT3_FIRST] = SELECT_INTERNAL1;
    w[DUAL_UNIT3_SECOND] = SELECT_INTERNAL0;
    // With internal register 1 as unit 3's first operand, this negation makes result 2 the
    // difference i0 - i1, so a rewrite that lost the sign or swapped the operands would give
    // another value.
    w[DUAL_NEGATE_UNIT3_FIRST] = 1;
    w[DUAL_TWO_RESULTS] = 1;
    setDualResultUnits(state_, x, DUAL_UNIT_ADD2, DUAL_UNIT_ADD3);
    return x;
  }
};

TEST_F(FinishingDualRewritesTest, ReaderOfAFinishingDualGetsItsProductBesideTheRepeatedSum) {
  for (const bool secondLayout : {false, true}) {
    SCOPED_TRACE(secondLayout ? "second layout" : "first layout");
    removeAllInstructions(state_, block_);
    useLayout(secondLayout);
    HwInstruction* x = finishingDual(secondLayout);
    HwInstruction* y = place("9 t20 = t1, t3, t35");
    toggleSourceNegate(state_, y, 1);
    const double result1 = values.dual(state_, x, DUAL_RESULT1);
    const double result2 = values.dual(state_, x, DUAL_RESULT2);
    // Set by hand, since readerValue evaluates X as a single operation into t10, and this X is a
    // dual whose result 1 goes to t35. The reader is then 3 * -7 + 22 = 1.
    values.temporaries[35] = result1;
    const double expected = values.operation(state_, y);
    const ChainRewrite rewrite = secondLayout ? deferDualSumFlagged : deferDualSum;
    // Each of the two rewrites takes one layout only, so the one meant for the other layout must
    // refuse this pair.
    EXPECT_FALSE(accepts(secondLayout ? deferDualSum : deferDualSumFlagged, x, y));
    std::uint32_t flag = 0;
    HwInstruction* dual = apply(rewrite, x, y, ADDEND_ONLY, &flag);
    // The new dual writes X's second result, t36, itself. X's first result and the reader's
    // product are left as two values in the internal registers for a later sum.
    EXPECT_EQ(dual->destinations[DUAL_SINGLE_RESULT].registerNumber, 36u);
    EXPECT_EQ(values.dual(state_, dual, DUAL_SINGLE_RESULT), result2) << dumpInstruction(dual, true);
    const double i0 = values.internalResult(state_, dual, 0);
    const double i1 = values.internalResult(state_, dual, 1);
    // Unlike in the multiply-add test, the flag decides the sign of the second value in both
    // layouts.
    EXPECT_EQ(i0 + (flag != 0 ? -i1 : i1), expected) << dumpInstruction(dual, true);
  }
}

TEST_F(FinishingDualRewritesTest, OnlyTheFinishingLayoutIsTakenAsX) {
  useLayout(false);
  HwInstruction* x = finishingDual(false);
  HwInstruction* y = place("9 t20 = t1, t3, t35");
  // Shows that the unchanged dual is accepted; without it the refusals in the loop would prove
  // nothing.
  ASSERT_TRUE(accepts(deferDualSum, x, y));
  const std::uint32_t words[] = {DUAL_UNIT4_FIRST, DUAL_UNIT2_SECOND, DUAL_UNIT3_FIRST, DUAL_RESULT2_UNIT,
                                 DUAL_TWO_RESULTS, DUAL_RESULT1_TO_INTERNAL0};
  for (std::uint32_t word : words) {
    const std::uint32_t saved = dualWords(x)[word];
    // Swaps zero and non-zero, so the word is sure to differ from what the layout asks for. It is
    // restored at the end of each pass, so every refusal is due to a single word.
    dualWords(x)[word] = saved == 0 ? 1 : 0;
    EXPECT_FALSE(accepts(deferDualSum, x, y)) << word;
    dualWords(x)[word] = saved;
  }
  // All words are restored by now. These rewrites refuse X because they start from a single
  // product or multiply-add and not from a dual.
  EXPECT_FALSE(accepts(deferMultiplyAddSum, x, y));
  EXPECT_FALSE(accepts(fuseSharedFactorProducts, x, y));
}

TEST(ChainRewriteHandlersTest, TriedInOrderWithTheirFinishingFlags) {
  std::string text;
  for (const ChainRewriteHandler& handler : CHAIN_REWRITE_HANDLERS)
    text += std::string(handler.name) + ":" + std::to_string(handler.needsFinishing) + " ";
  // Both the order and the flags are fixed by this text. The three entries marked 1 are the ones
  // whose tests above had to add two internal values to get the reader's result; the fusions
  // marked 0 deliver it directly.
  EXPECT_EQ(text,
            "fuseSharedFactorProducts:0 fuseSquareProducts:0 fuseInternalRegisterProducts:0 deferMultiplyAddSum:1 "
            "deferDualSum:1 deferDualSumFlagged:1 ");
}

}  // namespace
}  // namespace vorna
