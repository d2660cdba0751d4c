// Constant-evaluation vectors and the per-opcode folding rules: scalar tables, partly
// determined vectors, conversions, the instruction-shaped rules and their internal errors.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "ir/ConstantEvaluation.h"
#include "support/InternalError.h"
#include "support/IrBuilders.h"
#include "support/OutputStream.h"

namespace vorna {
namespace {

using testing::IrTest;
using Int = std::optional<std::int64_t>;
using Real = std::optional<double>;
// One nullopt serves integer, real and flag lists alike, because it converts to an empty optional
// of whichever lane type the builder takes.
constexpr std::nullopt_t U = std::nullopt;  // an undetermined lane

// The value is narrowed to its low 32 bits before either init call, so a negative value arrives as
// its two's complement pattern and 0xFFFFFFFF, which needs the 64-bit parameter, keeps all its
// bits.
IntegerConstant integer(std::uint32_t width, bool isSigned, std::int64_t value) {
  IntegerConstant c;
  if (isSigned) {
    c.initSigned(width, static_cast<std::uint32_t>(value));
  } else {
    c.initUnsigned(width, static_cast<std::uint32_t>(value));
  }
  return c;
}

FloatConstant real(FloatKind kind, double value) {
  FloatConstant c;
  c.initFromDouble(kind, value);
  return c;
}

// Lanes given as U are skipped, so they stay in the undetermined state that initWith leaves, which
// prints as "?". Width and signedness belong to each lane's constant; the vector itself records
// only INT and the lane count.
ConstEvalVector ints(std::uint32_t width, bool isSigned, std::vector<Int> lanes) {
  ConstEvalVector v;
  v.initWith(static_cast<std::int32_t>(lanes.size()), ConstEvalKind::INT);
  for (std::uint32_t i = 0; i < lanes.size(); ++i)
    if (lanes[i]) v.setInteger(i, integer(width, isSigned, *lanes[i]));
  return v;
}

// The vector's kind is FLOAT whatever the FloatKind; the precision is stored with each lane. That
// is why a test can later overwrite one lane with another precision.
ConstEvalVector reals(FloatKind kind, std::vector<Real> lanes) {
  ConstEvalVector v;
  v.initWith(static_cast<std::int32_t>(lanes.size()), ConstEvalKind::FLOAT);
  for (std::uint32_t i = 0; i < lanes.size(); ++i)
    if (lanes[i]) v.setReal(i, real(kind, *lanes[i]));
  return v;
}

ConstEvalVector f32s(std::vector<Real> lanes) { return reals(FloatKind::FLOAT, lanes); }
ConstEvalVector s32s(std::vector<Int> lanes) { return ints(32, true, lanes); }

// BOOL lanes hold plain flags and are a different kind from INT lanes of width 1, which the
// evaluator uses for the BOOL scalar type. Many rules below accept one and reject the other.
ConstEvalVector flags(std::vector<std::optional<bool>> lanes) {
  ConstEvalVector v;
  v.initWith(static_cast<std::int32_t>(lanes.size()), ConstEvalKind::BOOL);
  for (std::uint32_t i = 0; i < lanes.size(); ++i)
    if (lanes[i]) v.setFlag(i, *lanes[i]);
  return v;
}

// Comparing the printed text checks the vector's kind, the lane count, each lane's constant type
// and value, and which lanes are undetermined, all in one expectation. It also tells 0.0 from
// -0.0, which lanesEqual does not.
std::string show(const ConstEvalVector& v) {
  StringOutputStream stream;
  v.print(stream);
  return std::string(stream.str());
}

// Supplies a function's entry block for the tests that must create real instructions. GoogleTest
// builds a new fixture for each test, so instructions added by one test are not seen through
// another's block.
class ConstantEvaluationTest : public IrTest {
protected:
  void SetUp() override {
    IrTest::SetUp();
    block_ = makeFunction("f")->getEntryBlock();
  }

  // Null until SetUp has run. Conversion, CMOV, SHUF, coefficient and phi tests create their
  // instructions here; the table tests on bare vectors do not touch it.
  IrBasicBlock* block_ = nullptr;
};

TEST_F(ConstantEvaluationTest, LaneQueries) {
  ConstEvalVector fresh;
  // A default-constructed vector prints one undetermined lane and has no value kind, so its lane
  // does not even compare equal to itself.
  EXPECT_EQ(show(fresh), "UNSET[?]");
  EXPECT_FALSE(fresh.lanesEqual(0, fresh, 0));

  ConstEvalVector mixed = f32s({0.0, -0.0, 1.0, U});
  EXPECT_EQ(show(mixed), "FLOAT[f32 0.0, f32 -0.0, f32 1.0, ?]");
  // The arguments are a first lane and a count. Lanes 0 and 1 hold 0.0 and -0.0, and both signs
  // count as zero; the next range starts at lane 1 and fails on the 1.0 in lane 2.
  EXPECT_TRUE(mixed.lanesKnownZero(0, 2));
  EXPECT_FALSE(mixed.lanesKnownZero(1, 2));
  EXPECT_TRUE(mixed.lanesKnownOne(2, 1));
  // An empty range holds trivially, although lane 3, where it starts, is undetermined.
  EXPECT_TRUE(mixed.lanesKnownZero(3, 0));
  EXPECT_FALSE(mixed.allLanesKnown());
  EXPECT_TRUE(mixed.lanesEqual(0, mixed, 1));
  // States are not consulted by lanesEqual, only by lanesKnownAndEqual.
  ConstEvalVector other = f32s({0.0});
  // Clearing the state makes the lane undetermined but leaves its stored 0.0 behind, which is what
  // separates the two comparisons that follow.
  other.lane(0).state = 0;
  EXPECT_TRUE(mixed.lanesEqual(0, other, 0));
  EXPECT_FALSE(mixed.lanesKnownAndEqual(0, other, 0));
  // Floats of different kinds and integers of different widths are different values.
  EXPECT_FALSE(mixed.lanesEqual(2, reals(FloatKind::HALF, {1.0}), 0));
  EXPECT_FALSE(s32s({5}).lanesEqual(0, ints(16, true, {5}), 0));

  EXPECT_TRUE(s32s({7, 7, 7}).isKnownSplat());
  // An undetermined lane defeats the splat even when all the determined ones agree.
  EXPECT_FALSE(s32s({7, 7, U}).isKnownSplat());
  EXPECT_FALSE(s32s({7, 8}).isKnownSplat());
  // A false flag is not a known zero. The AND rule for BOOL vectors depends on this: false
  // combined with an undetermined flag is not decided.
  EXPECT_FALSE(flags({false}).lanesKnownZero(0, 1));

  ConstEvalVector copy = s32s({1, 2});
  // copyLane names the destination lane first and the source lane last, so lane 0 receives 9.
  // copyLaneFrom uses one index on both sides, and it copies the undetermined state too, replacing
  // the determined 2.
  copy.copyLane(0, s32s({U, 9}), 1);
  copy.copyLaneFrom(1, s32s({3, U}));
  EXPECT_EQ(show(copy), "INT[s32 9, ?]");
  EXPECT_INTERNAL_ERROR(copy.lane(4));
}

TEST_F(ConstantEvaluationTest, UnknownVectorsFollowTheValueType) {
  // The kind comes from the value's type and the lane count from its width. A vector of BOOL
  // scalars gives INT lanes; only the predicate type gives BOOL. Pointers and void have no lane
  // kind and fall back to a single UNSET lane.
  struct Case {
    IrType* type;
    const char* expected;
  } cases[] = {
      {f32(3), "FLOAT[?, ?, ?]"},
      {vec(IrScalarKind::FX10, 1), "FLOAT[?]"},
      {vec(IrScalarKind::BOOL, 2), "INT[?, ?]"},
      {vec(IrScalarKind::UINT8, 4), "INT[?, ?, ?, ?]"},
      {IrPredType::get(), "BOOL[?]"},
      {ptr(f32(4)), "UNSET[?]"},
      {IrVoidType::get(), "UNSET[?]"},
  };
  for (const Case& c : cases) {
    ConstEvalVector v;
    makeUnknownConstEvalVector(v, value(c.type, 1));
    EXPECT_EQ(show(v), c.expected);
  }
  ConstEvalVector v;
  EXPECT_INTERNAL_ERROR(makeUnknownConstEvalVector(v, nullptr));
  // The same vector is filled twice, first as two INT lanes and then as one FLOAT lane, so the
  // call must replace kind and lane count as well as values.
  constEvalVectorFromConstant(v, i32Splat(-4, 2));
  EXPECT_EQ(show(v), "INT[s32 -4, s32 -4]");
  constEvalVectorFromConstant(v, f32Splat(0.5, 1));
  EXPECT_EQ(show(v), "FLOAT[f32 0.5]");
  // Only constants can be read; a plain value of a suitable type is an internal error, not an
  // undetermined vector.
  EXPECT_INTERNAL_ERROR(constEvalVectorFromConstant(v, value(f32(1), 1)));
}

TEST_F(ConstantEvaluationTest, FloatUnaryRules) {
  const double inf = std::numeric_limits<double>::infinity();
  // FRC removes the whole part by truncation and keeps the sign, so -1.25 gives -0.25, while FLR
  // rounds down to -2.0. The DOUBLE operand rounds to 2^53 as a literal, a whole number with
  // fraction 0. The fraction of infinity is NaN, and RCP of zero is infinity, not an error.
  struct Case {
    IrOpcode opcode;
    FloatKind kind;
    double operand;
    const char* expected;
  } cases[] = {
      {IrOpcode::FRC, FloatKind::FLOAT, -1.25, "FLOAT[f32 -0.25]"},
      {IrOpcode::FRC, FloatKind::FLOAT, 2.75, "FLOAT[f32 0.75]"},
      {IrOpcode::FRC, FloatKind::DOUBLE, 9007199254740993.0, "FLOAT[f64 0.0]"},
      {IrOpcode::FRC, FloatKind::FLOAT, inf, "FLOAT[f32 nan]"},
      {IrOpcode::FLR, FloatKind::FLOAT, -1.25, "FLOAT[f32 -2.0]"},
      {IrOpcode::FLR, FloatKind::FLOAT, -inf, "FLOAT[f32 -inf]"},
      {IrOpcode::ABS, FloatKind::HALF, -0.5, "FLOAT[f16 0.5]"},
      {IrOpcode::NEG, FloatKind::FIXED, 1.0, "FLOAT[fx -1.0]"},
      {IrOpcode::RCP, FloatKind::FLOAT, 4.0, "FLOAT[f32 0.25]"},
      {IrOpcode::RCP, FloatKind::FLOAT, 0.0, "FLOAT[f32 inf]"},
      {IrOpcode::RSQ, FloatKind::FLOAT, 16.0, "FLOAT[f32 0.25]"},
      {IrOpcode::COS, FloatKind::FLOAT, 0.0, "FLOAT[f32 1.0]"},
      {IrOpcode::SIN, FloatKind::FLOAT, 0.0, "FLOAT[f32 0.0]"},
      {IrOpcode::EXP2, FloatKind::FLOAT, 0.0, "FLOAT[f32 1.0]"},
      {IrOpcode::LOG2, FloatKind::FLOAT, 8.0, "FLOAT[f32 3.0]"},
  };
  for (const Case& c : cases) {
    ConstEvalVector out;
    evaluateUnary(out, c.opcode, 1, reals(c.kind, {c.operand}));
    EXPECT_EQ(show(out), c.expected) << getOpcodeName(c.opcode) << " " << c.operand;
  }
  // 2^3 in single-precision steps lands within a few units of the last place.
  FloatConstant eight;
  // The scalar fold is called directly here because a tolerance needs the number itself; the
  // printed text could only be matched exactly.
  foldFloatUnary(eight, IrOpcode::EXP2, real(FloatKind::FLOAT, 3.0));
  EXPECT_NEAR(eight.toDouble(), 8.0, 1e-5);

  FloatConstant out;
  // NOT has no float rule. NRM needs the length of the whole vector, so the one-lane fold rejects
  // it and only evaluateUnary handles it.
  EXPECT_INTERNAL_ERROR(foldFloatUnary(out, IrOpcode::NOT, real(FloatKind::FLOAT, 1.0)));
  EXPECT_INTERNAL_ERROR(foldFloatUnary(out, IrOpcode::NRM, real(FloatKind::FLOAT, 1.0)));
}

TEST_F(ConstantEvaluationTest, IntegerUnaryRules) {
  // Results wrap to the operand's width. Unsigned 200 is already its own ABS and is not read as
  // -56. In s8, 128 does not exist, so ABS of -128 stays -128. NEG of u8 1 is 256 - 1 = 255, and
  // NOT on u1 flips the single bit only.
  struct Case {
    IrOpcode opcode;
    ConstEvalVector operand;
    const char* expected;
  } cases[] = {
      {IrOpcode::ABS, ints(8, false, {200}), "INT[u8 200]"},
      {IrOpcode::ABS, ints(8, true, {-5}), "INT[s8 5]"},
      {IrOpcode::ABS, ints(8, true, {-128}), "INT[s8 -128]"},
      {IrOpcode::NEG, ints(8, false, {1}), "INT[u8 255]"},
      {IrOpcode::NOT, ints(16, true, {0}), "INT[s16 -1]"},
      {IrOpcode::NOT, ints(1, false, {1}), "INT[u1 0]"},
  };
  for (const Case& c : cases) {
    ConstEvalVector out;
    evaluateUnary(out, c.opcode, 1, c.operand);
    EXPECT_EQ(show(out), c.expected) << getOpcodeName(c.opcode);
  }
  IntegerConstant out;
  // FRC has meaning for floats only, so the integer fold reports an internal error.
  EXPECT_INTERNAL_ERROR(foldIntegerUnary(out, IrOpcode::FRC, integer(32, true, 1)));
}

TEST_F(ConstantEvaluationTest, UnaryVectors) {
  ConstEvalVector out;
  // The lane count comes from the result, which may be narrower than the operand.
  evaluateUnary(out, IrOpcode::NEG, 2, s32s({1, U, 3}));
  EXPECT_EQ(show(out), "INT[s32 -1, ?]");
  // A derivative stays undetermined even when every operand lane is known, but the result still
  // takes the operand's FLOAT kind.
  evaluateUnary(out, IrOpcode::DDX, 2, f32s({1.0, 2.0}));
  EXPECT_EQ(show(out), "FLOAT[?, ?]");
  // The length of (3, 4) is 5, giving 3/5 and 4/5. Each result lane depends on that length, so in
  // the next case one undetermined lane makes both results undetermined.
  evaluateUnary(out, IrOpcode::NRM, 2, f32s({3.0, 4.0}));
  EXPECT_EQ(show(out), "FLOAT[f32 0.6, f32 0.8]");
  evaluateUnary(out, IrOpcode::NRM, 2, f32s({3.0, U}));
  EXPECT_EQ(show(out), "FLOAT[?, ?]");

  // NRM accepts FLOAT lanes only, and NEG has no rule for flags.
  EXPECT_INTERNAL_ERROR(evaluateUnary(out, IrOpcode::NRM, 1, s32s({1})));
  EXPECT_INTERNAL_ERROR(evaluateUnary(out, IrOpcode::NEG, 1, flags({true})));
  // An UNSET operand is rejected here although its lane is undetermined; evaluateBinary is more
  // lenient and lets two UNSET operands through.
  EXPECT_INTERNAL_ERROR(evaluateUnary(out, IrOpcode::NEG, 1, ConstEvalVector()));
  // Mixed kinds in one normalisation are an inconsistency.
  ConstEvalVector mixed = f32s({3.0, 4.0});
  // Overwrites only lane 1, leaving a FLOAT vector whose two lanes differ in precision.
  mixed.setReal(1, real(FloatKind::HALF, 4.0));
  EXPECT_INTERNAL_ERROR(evaluateUnary(out, IrOpcode::NRM, 2, mixed));
}

TEST_F(ConstantEvaluationTest, IntegerBinaryRules) {
  // Sums, differences and products wrap: 200 + 100 = 300 - 256 = 44, and 90000 - 65536 = 24464.
  // DIV truncates toward zero, so -7 / 2 is -3 with remainder -1. INT32_MIN by -1 gives INT32_MIN
  // and remainder 0, a case where native C++ signed division is undefined. A shift by 40 acts as
  // 31, since masking would give 1 << 8. SHR fills with zeros even for s32: 0xFFFFFFF8 becomes
  // 0x7FFFFFFC.
  struct Case {
    IrOpcode opcode;
    IntegerConstant a;
    IntegerConstant b;
    const char* expected;
  } cases[] = {
      {IrOpcode::ADD, integer(8, false, 200), integer(8, false, 100), "INT[u8 44]"},
      {IrOpcode::SUB, integer(8, true, -100), integer(8, true, 100), "INT[s8 56]"},
      {IrOpcode::MUL, integer(16, true, 300), integer(16, true, 300), "INT[s16 24464]"},
      {IrOpcode::DIV, integer(32, true, -7), integer(32, true, 2), "INT[s32 -3]"},
      {IrOpcode::MOD, integer(32, true, -7), integer(32, true, 2), "INT[s32 -1]"},
      {IrOpcode::DIV, integer(32, true, INT32_MIN), integer(32, true, -1), "INT[s32 -2147483648]"},
      {IrOpcode::MOD, integer(32, true, INT32_MIN), integer(32, true, -1), "INT[s32 0]"},
      {IrOpcode::DIV, integer(8, false, 250), integer(8, false, 7), "INT[u8 35]"},
      {IrOpcode::MIN, integer(8, true, -1), integer(8, true, 1), "INT[s8 -1]"},
      {IrOpcode::MIN, integer(8, false, 255), integer(8, false, 1), "INT[u8 1]"},
      {IrOpcode::MAX, integer(8, true, -1), integer(8, true, 1), "INT[s8 1]"},
      {IrOpcode::SHL, integer(32, false, 1), integer(32, false, 40), "INT[u32 2147483648]"},
      {IrOpcode::SHL, integer(8, false, 3), integer(8, false, 7), "INT[u8 128]"},
      {IrOpcode::SHR, integer(32, true, -8), integer(32, true, 1), "INT[s32 2147483644]"},
      {IrOpcode::AND, integer(8, false, 0xF0), integer(8, false, 0x3C), "INT[u8 48]"},
      {IrOpcode::XOR, integer(8, false, 0xF0), integer(8, false, 0x3C), "INT[u8 204]"},
      {IrOpcode::OR, integer(8, false, 0xF0), integer(8, false, 0x3C), "INT[u8 252]"},
  };
  for (const Case& c : cases) {
    ConstEvalVector a, b, out;
    // The lanes are filled by hand because the table already holds finished constants, each with
    // its own width and signedness, which the ints helper would have to be told again.
    a.initWith(1, ConstEvalKind::INT);
    b.initWith(1, ConstEvalKind::INT);
    a.setInteger(0, c.a);
    b.setInteger(0, c.b);
    evaluateBinary(out, c.opcode, 1, a, b);
    EXPECT_EQ(show(out), c.expected) << getOpcodeName(c.opcode);
  }

  IntegerConstant out;
  // These pairs break a precondition of the scalar fold: widths that differ, signedness that
  // differs, a zero divisor, or an opcode that needs several lanes. The zero divisor is an error
  // only at this level; evaluateBinary turns such a lane into an undetermined one.
  struct Bad {
    IrOpcode opcode;
    IntegerConstant a;
    IntegerConstant b;
  } bad[] = {
      {IrOpcode::ADD, integer(8, true, 1), integer(16, true, 1)},
      {IrOpcode::DIV, integer(32, true, 1), integer(32, false, 1)},
      {IrOpcode::MIN, integer(32, true, 1), integer(32, false, 1)},
      {IrOpcode::DIV, integer(32, true, 1), integer(32, true, 0)},
      {IrOpcode::DOT2, integer(32, true, 1), integer(32, true, 1)},
  };
  for (const Bad& c : bad) EXPECT_INTERNAL_ERROR(foldIntegerBinary(out, c.opcode, c.a, c.b));
}

TEST_F(ConstantEvaluationTest, FloatBinaryRules) {
  // The sum is rounded to the operands' kind: half-precision values just above 1.0 are about 0.001
  // apart, so adding 0.0001 changes nothing. MOD takes the sign of the dividend, giving 1.0 for 7
  // by -2 and -1.5 for -7.5 by 2. Division by zero yields a signed infinity and MOD by zero NaN.
  // MIN keeps a NaN in its first operand, where std::fmin would return 2.0.
  struct Case {
    IrOpcode opcode;
    FloatKind kind;
    double a;
    double b;
    const char* expected;
  } cases[] = {
      {IrOpcode::ADD, FloatKind::HALF, 1.0, 0.0001, "FLOAT[f16 1.0]"},
      {IrOpcode::DIV, FloatKind::FLOAT, 1.0, 0.0, "FLOAT[f32 inf]"},
      {IrOpcode::DIV, FloatKind::FLOAT, -1.0, 0.0, "FLOAT[f32 -inf]"},
      {IrOpcode::MOD, FloatKind::FLOAT, 7.0, -2.0, "FLOAT[f32 1.0]"},
      {IrOpcode::MOD, FloatKind::FLOAT, -7.5, 2.0, "FLOAT[f32 -1.5]"},
      {IrOpcode::MOD, FloatKind::FLOAT, 7.0, 0.0, "FLOAT[f32 nan]"},
      {IrOpcode::MIN, FloatKind::FLOAT, 3.0, 2.0, "FLOAT[f32 2.0]"},
      {IrOpcode::MIN, FloatKind::FLOAT, std::nan(""), 2.0, "FLOAT[f32 nan]"},
      {IrOpcode::MAX, FloatKind::FLOAT, 3.0, 2.0, "FLOAT[f32 3.0]"},
      {IrOpcode::AND, FloatKind::FLOAT, 1.0, 0.0, "FLOAT[f32 0.0]"},
      {IrOpcode::OR, FloatKind::FLOAT, 1.0, 0.0, "FLOAT[f32 1.0]"},
  };
  for (const Case& c : cases) {
    ConstEvalVector out;
    evaluateBinary(out, c.opcode, 1, reals(c.kind, {c.a}), reals(c.kind, {c.b}));
    EXPECT_EQ(show(out), c.expected) << getOpcodeName(c.opcode) << " " << c.a << " " << c.b;
  }
  FloatConstant out;
  // Both operands must have the same precision; the fold does not widen the HALF one.
  EXPECT_INTERNAL_ERROR(foldFloatBinary(out, IrOpcode::ADD, real(FloatKind::FLOAT, 1.0),
                                        real(FloatKind::HALF, 1.0)));
  // Float AND treats its operands as truth values and accepts 0.0 and 1.0, as in the table; 0.5 is
  // neither, so it is an error.
  EXPECT_INTERNAL_ERROR(foldFloatBinary(out, IrOpcode::AND, real(FloatKind::FLOAT, 0.5),
                                        real(FloatKind::FLOAT, 1.0)));
  EXPECT_INTERNAL_ERROR(foldFloatBinary(out, IrOpcode::SHL, real(FloatKind::FLOAT, 1.0),
                                        real(FloatKind::FLOAT, 1.0)));
}

TEST_F(ConstantEvaluationTest, PartlyDeterminedBinaryVectors) {
  // A zero settles only products and AND: 0.0 plus an undetermined lane stays undetermined.
  // Integer DIV and MOD by zero leave just their own lane undetermined, so 7 / 2 beside one still
  // folds to 3. DOT3 gives 4 + 10 + 18 = 32. The u8 DOT4 sums 128 + 128 + 1 + 0 = 257, which wraps
  // to 1. A lane count of 0 gives an empty vector that keeps its INT kind.
  struct Case {
    IrOpcode opcode;
    std::int32_t laneCount;
    ConstEvalVector a;
    ConstEvalVector b;
    const char* expected;
  } cases[] = {
      // A determined zero decides a product; the zero lane is copied, kind included.
      {IrOpcode::MUL, 2, f32s({U, 2.0}), reals(FloatKind::HALF, {0.0, U}), "FLOAT[f16 0.0, ?]"},
      {IrOpcode::MUL, 1, ints(16, false, {0}), s32s({U}), "INT[u16 0]"},
      {IrOpcode::AND, 1, s32s({U}), s32s({0}), "INT[s32 0]"},
      {IrOpcode::ADD, 2, f32s({0.0, 1.0}), f32s({U, 2.0}), "FLOAT[?, f32 3.0]"},
      {IrOpcode::DIV, 2, s32s({7, 7}), s32s({0, 2}), "INT[?, s32 3]"},
      {IrOpcode::MOD, 1, s32s({7}), s32s({0}), "INT[?]"},
      // The zero rule does not apply to BOOL lanes.
      {IrOpcode::AND, 2, flags({false, true}), flags({U, true}), "BOOL[?, true]"},
      {IrOpcode::OR, 1, flags({false}), flags({true}), "BOOL[true]"},
      {IrOpcode::ADD, 0, s32s({1}), s32s({2}), "INT[]"},
      {IrOpcode::DOT3, 1, f32s({0.0, 0.0, 0.0}), f32s({U, U, U}), "FLOAT[f32 0.0]"},
      // Each term zero on one side or the other; the last zero met gives the kind.
      {IrOpcode::DOT2, 1, ints(16, true, {0, U}), ints(8, false, {U, 0}), "INT[u8 0]"},
      {IrOpcode::DOT2, 1, f32s({1.0, 2.0, U}), f32s({3.0, 4.0, 5.0}), "FLOAT[?]"},
      {IrOpcode::DOT3, 1, f32s({1.0, 2.0, 3.0}), f32s({4.0, 5.0, 6.0}), "FLOAT[f32 32.0]"},
      {IrOpcode::DOT4, 1, ints(8, false, {16, 16, 1, 0}), ints(8, false, {8, 8, 1, 9}),
       "INT[u8 1]"},
  };
  for (const Case& c : cases) {
    ConstEvalVector out;
    evaluateBinary(out, c.opcode, c.laneCount, c.a, c.b);
    EXPECT_EQ(show(out), c.expected) << getOpcodeName(c.opcode);
  }
  ConstEvalVector out;
  // A dot product produces a single lane, so a result count of 2 is an error.
  EXPECT_INTERNAL_ERROR(evaluateBinary(out, IrOpcode::DOT3, 2, f32s({1, 2, 3}), f32s({1, 2, 3})));
  // DOT3 needs three lanes on both sides; the missing third lane is an error and is not treated as
  // undetermined.
  EXPECT_INTERNAL_ERROR(evaluateBinary(out, IrOpcode::DOT3, 1, f32s({1, 2}), f32s({1, 2, 3})));
  // Flags support AND and OR in the table above, but not arithmetic.
  EXPECT_INTERNAL_ERROR(evaluateBinary(out, IrOpcode::SUB, 1, flags({true}), flags({true})));
  // UNSET lanes are an error only once both sides are determined.
  evaluateBinary(out, IrOpcode::ADD, 1, ConstEvalVector(), ConstEvalVector());
  EXPECT_EQ(show(out), "UNSET[?]");
}

TEST_F(ConstantEvaluationTest, Comparisons) {
  ConstEvalVector out;
  // Lanes are decided one by one: -1 < 1 is true, 5 < 5 is false, and the undetermined lane stays
  // so. The result kind is BOOL whatever the operand kind.
  evaluateCompare(out, IrCompareCondition::LT, 3, s32s({-1, 5, U}), s32s({1, 5, 1}));
  EXPECT_EQ(show(out), "BOOL[true, false, ?]");
  // Ordering respects signedness. As u8, 255 < 1 is false; the same bits read as s8 would be -1
  // and give true.
  evaluateCompare(out, IrCompareCondition::LT, 1, ints(8, false, {255}), ints(8, false, {1}));
  EXPECT_EQ(show(out), "BOOL[false]");
  // eq and ne compare stored values alone.
  evaluateCompare(out, IrCompareCondition::EQ, 1, ints(8, true, {-1}), ints(16, false, {255}));
  EXPECT_EQ(show(out), "BOOL[true]");
  const double nan = std::nan("");
  // NaN follows the IEEE rules: it is unequal to itself, and an ordered comparison with it is
  // false, not undetermined, as the GE case shows.
  evaluateCompare(out, IrCompareCondition::NE, 1, f32s({nan}), f32s({nan}));
  EXPECT_EQ(show(out), "BOOL[true]");
  evaluateCompare(out, IrCompareCondition::GE, 2, f32s({nan, 2.0}), f32s({1.0, 2.0}));
  EXPECT_EQ(show(out), "BOOL[false, true]");

  // Unlike EQ, which matched s8 -1 with u16 255 by their stored bits, an ordered comparison needs
  // both sides to agree on signedness.
  EXPECT_INTERNAL_ERROR(
      evaluateCompare(out, IrCompareCondition::LT, 1, ints(8, true, {1}), ints(8, false, {1})));
  // The freedom EQ gives to integers does not extend to floats: the value is 1 on both sides, but
  // the precisions differ.
  EXPECT_INTERNAL_ERROR(
      evaluateCompare(out, IrCompareCondition::EQ, 1, f32s({1}), reals(FloatKind::HALF, {1})));
  EXPECT_INTERNAL_ERROR(evaluateCompare(out, IrCompareCondition::EQ, 1, flags({true}),
                                        flags({true})));
}

TEST_F(ConstantEvaluationTest, Conversions) {
  const double nan = std::nan("");
  // Float to integer truncates and clamps to 32 bits, with NaN giving 0, and then keeps the
  // target's low bits: 300 becomes 44 and 2.0 becomes u1 0. Widening an integer follows the
  // target's signedness, not the source's: u8 200 becomes s16 -56 and s8 -1 becomes u16 255. A
  // value outside the target's float range, such as 70000 for FP16 with its maximum of 65504, is
  // left undetermined and does not become infinity.
  struct Case {
    IrScalarKind target;
    ConstEvalVector operand;
    const char* expected;
  } cases[] = {
      {IrScalarKind::UINT8, f32s({300.0}), "INT[u8 44]"},
      {IrScalarKind::BOOL, f32s({2.0}), "INT[u1 0]"},
      {IrScalarKind::UINT32, f32s({-1.0}), "INT[u32 0]"},
      {IrScalarKind::UINT32, f32s({5e9}), "INT[u32 4294967295]"},
      {IrScalarKind::INT32, f32s({-2.9}), "INT[s32 -2]"},
      {IrScalarKind::INT32, f32s({3e9}), "INT[s32 2147483647]"},
      {IrScalarKind::INT8, f32s({nan}), "INT[s8 0]"},
      {IrScalarKind::INT16, ints(8, false, {200}), "INT[s16 -56]"},
      {IrScalarKind::UINT16, ints(8, true, {-1}), "INT[u16 255]"},
      {IrScalarKind::UINT8, s32s({-1}), "INT[u8 255]"},
      {IrScalarKind::FP16, f32s({70000.0}), "FLOAT[?]"},
      {IrScalarKind::FP16, f32s({0.5}), "FLOAT[f16 0.5]"},
      {IrScalarKind::FX10, f32s({2.5}), "FLOAT[?]"},
      {IrScalarKind::FP32, s32s({-3}), "FLOAT[f32 -3.0]"},
      {IrScalarKind::FP32, ints(32, false, {0xFFFFFFFF}), "FLOAT[f32 4.294967e+09]"},
      {IrScalarKind::FP16, s32s({70000}), "FLOAT[?]"},
      {IrScalarKind::FP64, f32s({0.25, U}), "FLOAT[f64 0.25, ?]"},
  };
  for (const Case& c : cases) {
    const std::uint32_t n = static_cast<std::uint32_t>(c.operand.getLaneCount());
    IrConvInstruction* conv = IrConvInstruction::create(block_, vec(c.target, n), SourceLocation());
    // The operand is declared FP32 or INT32 even when the lanes are 8 bits wide, so the width that
    // gives -56 for u8 200 must come from the lane constants, not from the operand's declared
    // type.
    IrScalarKind sourceKind =
        c.operand.getKind() == ConstEvalKind::FLOAT ? IrScalarKind::FP32 : IrScalarKind::INT32;
    conv->setOperand(0, value(vec(sourceKind, n), 1));
    ConstEvalVector out;
    evaluateConv(out, *conv, c.operand);
    EXPECT_EQ(show(out), c.expected) << getScalarKindName(c.target);
  }

  ConstEvalVector out;
  IrConvInstruction* bits = IrConvInstruction::create(block_, i32(1), SourceLocation());
  bits->setOperand(0, value(f32(1), 1));
  // Reinterpreting bits is not folded, even for a determined 1.0; only the kind, INT, is taken
  // from the target type.
  bits->setReinterpret(true);
  evaluateConv(out, *bits, f32s({1.0}));
  EXPECT_EQ(show(out), "INT[?]");
  IrConvInstruction* toPointer = IrConvInstruction::create(block_, ptr(f32(1)), SourceLocation());
  toPointer->setOperand(0, value(vec(IrScalarKind::UINT32, 1), 1));
  // Pointers have no lane kind, so converting to one gives UNSET even from a determined 16.
  // Converting from one gives an undetermined lane of the target's kind and accepts the UNSET
  // operand.
  evaluateConv(out, *toPointer, ints(32, false, {16}));
  EXPECT_EQ(show(out), "UNSET[?]");
  IrConvInstruction* fromPointer =
      IrConvInstruction::create(block_, vec(IrScalarKind::UINT32, 1), SourceLocation());
  fromPointer->setOperand(0, value(ptr(f32(1)), 1));
  evaluateConv(out, *fromPointer, ConstEvalVector());
  EXPECT_EQ(show(out), "INT[?]");

  IrConvInstruction* wide =
      IrConvInstruction::create(block_, vec(IrScalarKind::INT64, 1), SourceLocation());
  wide->setOperand(0, value(i32(1), 1));
  // A 64-bit integer target is an internal error here, not an undetermined result.
  EXPECT_INTERNAL_ERROR(evaluateConv(out, *wide, s32s({1})));
  // A reinterpretation is undetermined before the operand's kind is looked at.
  evaluateConv(out, *bits, flags({true}));
  EXPECT_EQ(show(out), "INT[?]");
  // With the flag cleared, the same instruction and the same BOOL operand become an error, so the
  // flag alone decided the previous outcome.
  bits->setReinterpret(false);
  EXPECT_INTERNAL_ERROR(evaluateConv(out, *bits, flags({true})));
}

TEST_F(ConstantEvaluationTest, CmovShufAndCoefficients) {
  ConstEvalVector out;
  // Each lane compares the first two vectors and takes the third where the condition holds,
  // otherwise the fourth: 1 < 2 picks 10, and 5 < 2 fails and picks -30.
  IrCmovInstruction* cmov =
      IrCmovInstruction::create(block_, f32(3), IrCompareCondition::LT, SourceLocation());
  // Lane 1's comparison is undetermined, so it stays undetermined though c and d agree.
  evaluateCmov(out, *cmov, s32s({1, U, 5}), s32s({2, 2, 2}), f32s({10, 20, 30}),
               f32s({-10, 20, -30}));
  EXPECT_EQ(show(out), "FLOAT[f32 10.0, ?, f32 -30.0]");

  IrShufInstruction* shuf = IrShufInstruction::create(block_, i32(3), 2, SourceLocation());
  // A selector is {operand, component}: lane 0 reads component 0 of operand 1, which is 7, lane 1
  // reads component 2 of operand 0, which is 3, and lane 2 reads the undetermined component of
  // operand 1.
  shuf->setSelector(0, {1, 0});
  shuf->setSelector(1, {0, 2});
  shuf->setSelector(2, {1, 1});
  // The array follows the instruction's operand numbering, and its vectors may differ in lane
  // count. The instruction's own operands are never set here; it contributes its type and
  // selectors.
  ConstEvalVector operands[2] = {s32s({1, 2, 3}), s32s({7, U})};
  evaluateShuf(out, *shuf, operands);
  EXPECT_EQ(show(out), "INT[s32 7, s32 3, ?]");

  IrInsCoeffInstruction* insert = IrInsCoeffInstruction::create(block_, i32(4), SourceLocation());
  // A float index is truncated, so 1.9 replaces lane 1. Index -1 matches no lane and leaves the
  // vector unchanged. With an undetermined index any lane might be the one replaced, so none stays
  // known.
  struct InsertCase {
    ConstEvalVector index;
    const char* expected;
  } inserts[] = {
      {s32s({2}), "INT[s32 1, s32 2, s32 5, s32 4]"},
      {f32s({1.9}), "INT[s32 1, s32 5, s32 3, s32 4]"},
      {s32s({-1}), "INT[s32 1, s32 2, s32 3, s32 4]"},
      {s32s({U}), "INT[?, ?, ?, ?]"},
  };
  for (const InsertCase& c : inserts) {
    evaluateInsCoeff(out, *insert, s32s({1, 2, 3, 4}), s32s({5}), c.index);
    EXPECT_EQ(show(out), c.expected);
  }
  // Index 2 lies inside the four-lane result but past the two-lane vector passed in; that is an
  // internal error, whereas -1 above was tolerated.
  EXPECT_INTERNAL_ERROR(evaluateInsCoeff(out, *insert, s32s({1, 2}), s32s({5}), s32s({2})));
  EXPECT_INTERNAL_ERROR(evaluateInsCoeff(out, *insert, s32s({1, 2}), s32s({5}), flags({true})));

  IrExtrCoeffInstruction* extract =
      IrExtrCoeffInstruction::create(block_, i32(1), SourceLocation());
  // An undetermined index still gives a result when every lane holds the same known value, since
  // the choice cannot matter. One differing or undetermined lane removes that certainty.
  struct ExtractCase {
    ConstEvalVector vector;
    ConstEvalVector index;
    const char* expected;
  } extracts[] = {
      {s32s({1, 2, 3}), s32s({1}), "INT[s32 2]"},
      {s32s({4, 4, 4}), s32s({U}), "INT[s32 4]"},
      {s32s({4, 4, 5}), s32s({U}), "INT[?]"},
      {s32s({4, 4, U}), f32s({U}), "INT[?]"},
  };
  for (const ExtractCase& c : extracts) {
    evaluateExtrCoeff(out, *extract, c.vector, c.index);
    EXPECT_EQ(show(out), c.expected);
  }
  // Extraction is stricter than insertion: a determined index outside the vector, on either side,
  // is an internal error because there is no lane to return.
  EXPECT_INTERNAL_ERROR(evaluateExtrCoeff(out, *extract, s32s({1, 2}), s32s({2})));
  EXPECT_INTERNAL_ERROR(evaluateExtrCoeff(out, *extract, s32s({1, 2}), s32s({-1})));
}

TEST_F(ConstantEvaluationTest, PhiMerge) {
  IrPhiInstruction* phi = IrPhiInstruction::create(block_, i32(2), 3, SourceLocation());
  // Lanes merge independently. Lane 0 is 1 in all three vectors and survives; lane 1 sees 2, 3 and
  // 2, and the disagreement makes it undetermined.
  ConstEvalVector incoming[3] = {s32s({1, 2}), s32s({1, 3}), s32s({1, 2})};
  ConstEvalVector out;
  evaluatePhi(out, *phi, incoming, 3);
  EXPECT_EQ(show(out), "INT[s32 1, ?]");
  incoming[2] = s32s({U, 3});
  // The count argument limits what is read, not the phi's three operands, so the entry just
  // changed is not consulted and the result is as before.
  evaluatePhi(out, *phi, incoming, 2);
  EXPECT_EQ(show(out), "INT[s32 1, ?]");
  // A single incoming vector has nothing to disagree with and passes through, its undetermined
  // lane included.
  evaluatePhi(out, *phi, incoming + 2, 1);
  EXPECT_EQ(show(out), "INT[?, s32 3]");

  // The result kind comes from the phi's type. A sampler has no lane kind, so the result is UNSET
  // even though the incoming vector holds integers.
  IrPhiInstruction* samplers = IrPhiInstruction::create(
      block_, IrSamplerType::get(SamplerDimension::DIM_2D), 1, SourceLocation());
  evaluatePhi(out, *samplers, incoming, 1);
  EXPECT_EQ(show(out), "UNSET[?]");
}

}  // namespace
}  // namespace vorna
