// "lower normalize": NRM expanded into DOT, RSQ, broadcast and MUL, with the special forms
// for unused, one-component, nested, negated and fx10 normalisations.
#include <gtest/gtest.h>

#include "BlockPassFixture.h"
#include "passes/LowerNormalizePass.h"
#include "support/InternalError.h"

namespace vorna {
namespace {

using testing::BlockPassTest;

PassRef makeLowerNormalize() {
  PassRef pass;
  createLowerNormalizePass(pass);
  return pass;
}

class LowerNormalizePassTest : public BlockPassTest {};

// The vector (3, 0, 4) has the dot product 25 and the reciprocal root 0.2, so the product is (0.6,
// 0, 0.8). The SHUF repeats the scalar in each component, because MUL takes two operands of the
// same width.
TEST_F(LowerNormalizePassTest, NormalizeBecomesReciprocalLengthTimesVector) {
  IrValue* v = input(f32(3), "v");
  use(un(IrOpcode::NRM, v));
  ASSERT_TRUE(run(makeLowerNormalize()));
  EXPECT_EQ(body(),
            "%1 3/fp32 LD %2\n"
            "%3 1/fp32 DOT3 %1, %1\n"
            "%4 1/fp32 RSQ %3\n"
            "%5 3/fp32 SHUF %4.xxx\n"
            "%6 3/fp32 MUL %1, %5\n"
            "%7 void ST %6, %8\n");
}

// All forms share one block, so the expected text also shows what has to be absent. There is a
// single DOT4, since both the unused NRM and the inner nested one vanish. The load of s remains
// although the stored 1.0 no longer depends on it. For the negated input, DOT2 reads w itself, as
// both signs cancel in the square, while MUL still takes the negated vector.
TEST_F(LowerNormalizePassTest, SpecialForms) {
  IrValue* v = input(f32(4), "v");
  IrValue* w = input(f32(2), "w");
  un(IrOpcode::NRM, v);                                  // unused: deleted
  use(un(IrOpcode::NRM, input(f32(1), "s")));            // one component: 1
  use(un(IrOpcode::NRM, un(IrOpcode::NRM, v)));          // nested: one expansion over v,
                                                         // the inner NRM left unused
  use(un(IrOpcode::NRM, un(IrOpcode::NEG, w)));          // negated: the dot skips the sign
  ASSERT_TRUE(run(makeLowerNormalize()));
  EXPECT_EQ(body(),
            "%1 4/fp32 LD %2\n"
            "%3 2/fp32 LD %4\n"
            "%5 1/fp32 LD %6\n"
            "%7 void ST fp32{1.0}, %8\n"
            "%9 1/fp32 DOT4 %1, %1\n"
            "%10 1/fp32 RSQ %9\n"
            "%11 4/fp32 SHUF %10.xxxx\n"
            "%12 4/fp32 MUL %1, %11\n"
            "%13 void ST %12, %14\n"
            "%15 2/fp32 NEG %3\n"
            "%16 1/fp32 DOT2 %3, %3\n"
            "%17 1/fp32 RSQ %16\n"
            "%18 2/fp32 SHUF %17.xx\n"
            "%19 2/fp32 MUL %15, %18\n"
            "%20 void ST %19, %21\n");
}

// Fixed point ends at 2, but the dot product of (1.5, 1.5, 1.5) with itself is 6.75. The vector is
// therefore converted to fp16 before the dot, and only the finished result, whose components lie
// within -1 and 1, is converted back.
TEST_F(LowerNormalizePassTest, FixedPointGoesThroughHalfPrecision) {
  IrValue* v = input(vec(IrScalarKind::FX10, 3), "v");
  use(un(IrOpcode::NRM, v));
  ASSERT_TRUE(run(makeLowerNormalize()));
  EXPECT_EQ(body(),
            "%1 3/fx10 LD %2\n"
            "%3 3/fp16 CONV %1\n"
            "%4 1/fp16 DOT3 %3, %3\n"
            "%5 1/fp16 RSQ %4\n"
            "%6 3/fp16 SHUF %5.xxx\n"
            "%7 3/fp16 MUL %3, %6\n"
            "%8 3/fx10 CONV %7\n"
            "%9 void ST %8, %10\n");
}

// The expansions above use DOT2, DOT3 and DOT4. Five components are beyond these, so the pass
// stops with an internal error.
TEST_F(LowerNormalizePassTest, WideVectorIsAnInternalError) {
  use(un(IrOpcode::NRM, input(f32(5), "v")));
  EXPECT_INTERNAL_ERROR(run(makeLowerNormalize()));
}

}  // namespace
}  // namespace vorna
