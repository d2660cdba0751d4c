// "lower DIV/MOD instructions": float division by reciprocal, float remainder with the sign
// of the dividend, integer forms kept or refused.
#include <gtest/gtest.h>

#include "BlockPassFixture.h"
#include "passes/LowerDivModPass.h"
#include "support/InternalError.h"

namespace vorna {
namespace {

using testing::BlockPassTest;

// The div and mod flags turn on the lowering of the float forms. The fail flags concern integer
// forms only: set, they make such an instruction an internal error, and clear, as by default, they
// leave it in place.
PassRef makeLowerDivMod(std::uint32_t div, std::uint32_t mod, std::uint32_t failDiv = 0,
                        std::uint32_t failMod = 0) {
  PassRef pass;
  createLowerDivModPass(pass, div, mod, failDiv, failMod);
  return pass;
}

class LowerDivModPassTest : public BlockPassTest {};

// a / b becomes a * RCP(b). In the expected text %2, %4 and %8 are addresses, numbered where they
// first appear as operands.
TEST_F(LowerDivModPassTest, FloatDivisionBecomesReciprocalAndProduct) {
  IrValue* a = input(f32(3), "a");
  IrValue* b = input(f32(3), "b");
  use(bin(IrOpcode::DIV, a, b));
  ASSERT_TRUE(run(makeLowerDivMod(1, 1)));
  EXPECT_EQ(body(),
            "%1 3/fp32 LD %2\n"
            "%3 3/fp32 LD %4\n"
            "%5 3/fp32 RCP %3\n"
            "%6 3/fp32 MUL %1, %5\n"
            "%7 void ST %6, %8\n");
}

// For -7 mod 3 the quotient is about -2.333, its absolute value has the fraction 0.333, and
// multiplying by 3 gives 1. The dividend is not greater than zero, so CMOV picks the negated
// value, -1.
TEST_F(LowerDivModPassTest, FloatRemainderTakesTheSignOfTheDividend) {
  IrValue* a = input(f32(2), "a");
  IrValue* b = input(f32(2), "b");
  use(bin(IrOpcode::MOD, a, b));
  ASSERT_TRUE(run(makeLowerDivMod(1, 1)));
  EXPECT_EQ(body(),
            "%1 2/fp32 LD %2\n"
            "%3 2/fp32 LD %4\n"
            "%5 2/fp32 RCP %3\n"
            "%6 2/fp32 MUL %1, %5\n"
            "%7 2/fp32 ABS %6\n"
            "%8 2/fp32 FRC %7\n"
            "%9 2/fp32 ABS %3\n"
            "%10 2/fp32 MUL %8, %9\n"
            "%11 2/fp32 NEG %10\n"
            "%12 2/fp32 CMOV.gt (%1, fp32{0.0, 0.0}) %10, %11\n"
            "%13 void ST %12, %14\n");
}

TEST_F(LowerDivModPassTest, FloatRemainderWithoutDivisionLoweringDivides) {
  IrValue* a = input(f32(1), "a");
  IrValue* b = input(f32(1), "b");
  use(bin(IrOpcode::MOD, a, b));
  ASSERT_TRUE(run(makeLowerDivMod(0, 1)));
  // Only the start of the expansion is checked: with the div flag clear, the quotient comes from
  // one DIV in place of RCP and MUL.
  EXPECT_NE(body().find("%5 1/fp32 DIV %1, %3\n%6 1/fp32 ABS %5\n"), std::string::npos) << body();
}

TEST_F(LowerDivModPassTest, LoweredRemainderFoldsToTruncatingRemainder) {
  struct Case {
    double a, b, remainder;
  };
  // The pairs cover each combination of signs, a zero dividend and a fractional one. The result
  // follows the dividend: -7 mod 3 is -1 and 7 mod -3 is 1.
  const Case cases[] = {{-7, 3, -1}, {7, -3, 1}, {7, 3, 1}, {-7, -3, -1}, {0, 3, 0}, {5.5, 2, 1.5}};
  for (const Case& c : cases) {
    std::string trace = ::testing::PrintToString(c.a);
    trace.append(" mod ").append(::testing::PrintToString(c.b));
    SCOPED_TRACE(trace);
    IrInstruction* out = use(bin(IrOpcode::MOD, f32Splat(c.a, 1), f32Splat(c.b, 1)));
    ASSERT_TRUE(run(makeLowerDivMod(1, 1)));
    // The quotient goes through a rounded reciprocal such as 1/3, so the result is compared with a
    // tolerance.
    EXPECT_NEAR(folded(out), c.remainder, 1e-5);
    EXPECT_EQ(body().find("MOD"), std::string::npos);
  }
}

TEST_F(LowerDivModPassTest, IntegerFormsAreKeptOrRefusedByTheFlags) {
  IrValue* a = input(i32(1), "a");
  IrValue* b = input(i32(1), "b");
  use(bin(IrOpcode::DIV, a, b));
  use(bin(IrOpcode::MOD, a, b));
  const std::string before = body();
  ASSERT_TRUE(run(makeLowerDivMod(1, 1, 0, 0)));
  EXPECT_EQ(body(), before);
  EXPECT_INTERNAL_ERROR(run(makeLowerDivMod(1, 1, 1, 0)));
  // The DIV comes first in the block and its fail flag is clear, so the error has to come from the
  // MOD.
  EXPECT_INTERNAL_ERROR(run(makeLowerDivMod(1, 1, 0, 1)));
}

TEST_F(LowerDivModPassTest, ClearFlagsAndNonVectorResultsLeaveTheBlockAlone) {
  IrValue* a = input(f32(4), "a");
  IrValue* b = input(f32(4), "b");
  use(bin(IrOpcode::DIV, a, b));
  use(bin(IrOpcode::MOD, a, b));
  const std::string before = body();
  // The fail flags are set on purpose: they must not affect float forms, even when the lowering of
  // those forms is off.
  ASSERT_TRUE(run(makeLowerDivMod(0, 0, 1, 1)));
  EXPECT_EQ(body(), before);

  // A MOD whose result is a pointer is not arithmetic to lower, whatever the flags.
  IrValue* p = value(ptr(f32(4)), 1);
  IrInstruction* pointerMod = bin(IrOpcode::MOD, p, p);
  PassRef pass = makeLowerDivMod(1, 1, 1, 1);
  // The instruction is passed straight to the method, so the check covers this one decision and
  // not the walk over the block. A return of true with the instruction still in its block means
  // that it was left alone.
  EXPECT_TRUE(static_cast<LowerDivModPass&>(*pass).lowerInstruction(pointerMod));
  EXPECT_EQ(pointerMod->getBlock(), body_);
  pointerMod->eraseFromBlock();
}

}  // namespace
}  // namespace vorna
