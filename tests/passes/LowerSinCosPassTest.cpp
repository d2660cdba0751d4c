// "lower SIN/COS instructions": the shape and constants of both series, their precision
// per kind, and the values they compute.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <set>

#include "BlockPassFixture.h"
#include "passes/LowerSinCosPass.h"
#include "support/Casting.h"
#include "support/InternalError.h"

namespace vorna {
namespace {

using testing::BlockPassTest;

// A value of 0 selects the long series and 1 the short one, which uses fewer instructions and is
// less accurate.
PassRef makeLowerSinCos(std::uint32_t shortSeries) {
  PassRef pass;
  createLowerSinCosPass(pass, shortSeries);
  return pass;
}

// The single-precision patterns of the reduction constants and of the series.
const std::set<std::uint32_t> REDUCTION = {0x3E22F983, 0x3F000000, 0x40C90FDB, 0xC0490FDB,
                                           0x3F800000};
// The short series must not contain these patterns. The sets are compared for equality, so a stray
// constant fails the test just like a missing one.
const std::set<std::uint32_t> LONG_ONLY = {0x2D57322B, 0x2F93F27E, 0x31B8EF1D, 0x33D00D01};
const std::set<std::uint32_t> BOTH = {0x35D00D01, 0x37B60B61, 0x39888889,
                                      0x3B2AAAAB, 0x3CAAAAAB, 0x3E000000};

class LowerSinCosPassTest : public BlockPassTest {
protected:
  // Describes one expansion by its instruction count, its constants and how many of them are
  // negated. The patterns in LONG_ONLY and BOTH have a clear sign bit, so a minus sign in the
  // series shows up only in the count of NEG instructions.
  struct Shape {
    std::uint32_t instructions = 0;
    std::uint32_t negatedConstants = 0;
    std::set<std::uint32_t> constants;  // as single-precision patterns
  };
  // What lies between the input's load and the store of the result.
  Shape shapeBetween(IrInstruction* first, IrInstruction* store, IrVectorType* type) {
    Shape shape;
    // Both ends are left out of the count. The store has to follow the first instruction in the
    // same block, otherwise the walk runs off the end of the list.
    for (IrInstruction* i = first->getNext(); i != store; i = i->getNext()) {
      ++shape.instructions;
      EXPECT_EQ(i->getType(), type) << printed(i);
      for (std::uint32_t o = 0; o < i->getOperandCount(); ++o) {
        auto* constant = dyn_cast<IrFloatVectorConstant>(i->getOperand(o));
        if (constant == nullptr) continue;
        EXPECT_EQ(constant->getType(), type);
        // Only the first component is recorded, which stands for the whole vector as long as the
        // constants are splats. Comparing bit patterns makes the check exact, with no tolerance
        // for rounding.
        shape.constants.insert(std::bit_cast<std::uint32_t>(constant->getComponent(0)->toFloat()));
        if (i->getOpcode() == IrOpcode::NEG) ++shape.negatedConstants;
      }
    }
    return shape;
  }
};

TEST_F(LowerSinCosPassTest, SeriesShapeAndConstantsAreExact) {
  for (IrOpcode opcode : {IrOpcode::SIN, IrOpcode::COS}) {
    for (std::uint32_t shortSeries : {0u, 1u}) {
      std::string trace = getOpcodeName(opcode);
      trace.append(shortSeries ? " short" : " long");
      SCOPED_TRACE(trace);
      // Each round loads a new input and measures from that load to its own store, so expansions
      // left in the block by earlier rounds are not counted.
      IrInstruction* x = static_cast<IrInstruction*>(input(f32(3), "x"));
      IrInstruction* out = use(un(opcode, x));
      ASSERT_TRUE(run(makeLowerSinCos(shortSeries)));
      Shape shape = shapeBetween(x, out, f32(3));
      std::set<std::uint32_t> expected = REDUCTION;
      // Sine and cosine are expected to use the same set of constants, so one expectation serves
      // both opcodes.
      expected.insert(BOTH.begin(), BOTH.end());
      if (shortSeries == 0) expected.insert(LONG_ONLY.begin(), LONG_ONLY.end());
      // The long form has 12 instructions more than the short one, and 4 of them are negations of
      // constants.
      EXPECT_EQ(shape.instructions, shortSeries ? 27u : 39u);
      EXPECT_EQ(shape.negatedConstants, shortSeries ? 2u : 6u);
      EXPECT_EQ(shape.constants, expected);
    }
  }
}

TEST_F(LowerSinCosPassTest, HalfVectorsUseHalfPrecisionSplats) {
  IrInstruction* x = static_cast<IrInstruction*>(input(f16(4), "x"));
  IrInstruction* out = use(un(IrOpcode::SIN, x));
  ASSERT_TRUE(run(makeLowerSinCos(0)));
  for (IrInstruction* i = x->getNext(); i != out; i = i->getNext()) {
    EXPECT_EQ(i->getType(), f16(4)) << printed(i);
    for (std::uint32_t o = 0; o < i->getOperandCount(); ++o) {
      auto* constant = dyn_cast<IrFloatVectorConstant>(i->getOperand(o));
      if (constant == nullptr) continue;
      EXPECT_EQ(constant->getType(), f16(4));
      // The vector type alone does not show how a component is stored, so the kind of the scalar
      // constant is checked as well.
      EXPECT_EQ(constant->getComponent(0)->kind, FloatKind::HALF);
    }
  }
  // 2 pi rounds to the nearest half, 6.28125.
  EXPECT_NE(body().find("6.28125"), std::string::npos) << body();
}

TEST_F(LowerSinCosPassTest, ExpansionsComputeSineAndCosineOfAnyAngle) {
  // The folder's FRC keeps the sign of its operand, so folded angles stay above -pi.
  const double angles[] = {0.0, 0.5, -1.25, -3.0, 3.0, 7.0, 20.0, 100.0};
  for (std::uint32_t shortSeries : {0u, 1u}) {
    const double tolerance = shortSeries ? 2e-3 : 2e-5;
    for (double angle : angles) {
      std::string trace = ::testing::PrintToString(angle);
      trace.append(shortSeries ? " short" : " long");
      SCOPED_TRACE(trace);
      IrInstruction* sine = use(un(IrOpcode::SIN, f32Splat(angle, 1)));
      IrInstruction* cosine = use(un(IrOpcode::COS, f32Splat(angle, 1)));
      ASSERT_TRUE(run(makeLowerSinCos(shortSeries)));
      // The error of the reduction grows with the angle, so the tolerance grows too. At 100 the
      // factor is 11, which allows 2.2e-4 for the long series and 2.2e-2 for the short one.
      EXPECT_NEAR(folded(sine), std::sin(angle), tolerance * (1 + std::fabs(angle) / 10));
      EXPECT_NEAR(folded(cosine), std::cos(angle), tolerance * (1 + std::fabs(angle) / 10));
    }
  }
}

// Fixed point ends at 2, below pi: the series runs in fp16 between two conversions.
TEST_F(LowerSinCosPassTest, FixedPointAnglesRunThroughHalf) {
  const double angles[] = {0.0, 0.5, -1.25, 1.9, -2.0};
  for (double angle : angles) {
    SCOPED_TRACE(angle);
    // The angle passes through a conversion to fx10, so the series receives the rounded
    // fixed-point value and not the original constant.
    IrConvInstruction* fixed =
        IrConvInstruction::create(body_, vec(IrScalarKind::FX10, 1), SourceLocation());
    fixed->setOperand(0, f32Splat(angle, 1));
    IrInstruction* sine = use(un(IrOpcode::SIN, fixed));
    IrInstruction* cosine = use(un(IrOpcode::COS, fixed));
    ASSERT_TRUE(run(makeLowerSinCos(0)));
    // The reference is computed from the nearest 255th. For 0.5 the product is 127.5, which rounds
    // to 128 and gives about 0.50196. Comparing with the unrounded angle would mix the input's
    // rounding into the error of the series.
    const double rounded = std::round(angle * 255) / 255;
    EXPECT_NEAR(folded(sine), std::sin(rounded), 3.0 / 255);
    EXPECT_NEAR(folded(cosine), std::cos(rounded), 3.0 / 255);
  }
  // The numbers %1 to %3 tie this text to the first expansion in the block, where the fp16
  // conversion directly follows the fixed-point one.
  EXPECT_NE(body().find("1/fp16 CONV %1\n%3 1/fp16 MUL fp16{0.15918}, %2"), std::string::npos)
      << body();
}

TEST_F(LowerSinCosPassTest, ReductionMovesTheAngleByWholeTurns) {
  IrInstruction* out = use(un(IrOpcode::SIN, f32Splat(7.0, 1)));
  ASSERT_TRUE(run(makeLowerSinCos(0)));
  // t0, t1, t2, t3, then y.
  IrInstruction* y = body_->getFirstInstruction();
  // The input is a constant, so no load comes first and the expansion starts the block. Four steps
  // lead to the fifth instruction, the reduced angle; a change in the order of the reduction has
  // to be matched here.
  for (int i = 0; i < 4; ++i) y = y->getNext();
  ConstEvalMemo memo;
  IrVectorConstant* reduced = foldToConstant(memo, y, true);
  ASSERT_NE(reduced, nullptr);
  // 7 lies just above one full turn, so the reduced angle is 7 - 2 pi, about 0.7168.
  EXPECT_NEAR(static_cast<IrFloatVectorConstant*>(reduced)->getComponent(0)->toDouble(),
              7.0 - 2 * M_PI, 1e-5);
  EXPECT_NE(out, nullptr);
}

TEST_F(LowerSinCosPassTest, NonFloatOperandOrResultIsAnInternalError) {
  // Integers have no series to expand into, so the pass reports an internal error and does not
  // leave the SIN in place.
  use(un(IrOpcode::SIN, input(i32(2), "n")));
  EXPECT_INTERNAL_ERROR(run(makeLowerSinCos(0)));
}

}  // namespace
}  // namespace vorna
