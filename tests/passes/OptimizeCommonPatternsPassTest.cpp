// "optimize common patterns": each rule on a small expression whose result is stored, the
// block compared as printed after the pass.
#include <gtest/gtest.h>

#include <functional>
#include <initializer_list>

#include "PassFixture.h"
#include "ir/IrConstant.h"
#include "passes/OptimizeCommonPatternsPass.h"
#include "support/InternalError.h"

namespace vorna {
namespace {

using testing::PassTest;

// Holds the block that the current case builds into. The op helpers append to body_, so a case has
// to call startCase first, then build its expression, then call simplify.
class OptimizeCommonPatternsPassTest : public PassTest {
protected:
  // Each case gets a function of its own in the one module.
  void startCase() {
    // The entry block gets nothing but a branch to body, so the printed block holds the case's own
    // instructions and no terminator.
    main_ = function("main");
    body_ = block(main_, "body");
    br(main_->getEntryBlock(), body_);
  }

  // Builds one constant vector with a component per value. It takes one to four values, since the
  // component array has four slots.
  static IrValue* floats(std::initializer_list<double> values) {
    FloatConstant components[4];
    std::uint32_t n = 0;
    for (double v : values) components[n++].initFromDouble(FloatKind::FLOAT, v);
    return IrFloatVectorConstant::get(components, n);
  }
  // With isSigned false the constant prints as uint32 and makes a division unsigned, which decides
  // whether the pass may shift. The cast keeps the bits, so -1 becomes all ones and still prints
  // as int32{-1} in the signed kind.
  static IrValue* ints(std::initializer_list<std::int32_t> values, bool isSigned = true) {
    IntegerConstant components[4];
    std::uint32_t n = 0;
    for (std::int32_t v : values) {
      if (isSigned)
        components[n++].initSigned(32, static_cast<std::uint32_t>(v));
      else
        components[n++].initUnsigned(32, static_cast<std::uint32_t>(v));
    }
    return IrIntVectorConstant::get(components, n);
  }
  // Dot products pass f32(1) as the type, because their result is a single component while their
  // operands are wider. Other calls leave it null for the helper to settle.
  IrInstruction* op(IrOpcode opcode, IrValue* a, IrValue* b, IrType* type = nullptr) {
    return binary(body_, opcode, a, b, type);
  }
  IrInstruction* op(IrOpcode opcode, IrValue* a) { return unary(body_, opcode, a); }
  // The pass over the block after the value is stored, with the flag set.
  std::string simplify(IrValue* result) {
    // The store gives the result a use, so a replaced value shows up as the operand of ST in the
    // dump. Renumbering goes by first appearance and counts the ST itself, which is why a plain x
    // stored alone reads "%1 void ST %2, %3".
    store(body_, result, value(ptr(result->getType()), 9099));
    EXPECT_TRUE(runPass([](PassRef& p) { createOptimizeCommonPatternsPass(p, 1); }));
    return renumbered(lines(body_));
  }

  IrFunction* main_ = nullptr;
  IrBasicBlock* body_ = nullptr;
};

// build is a function because the expression must be created after startCase has set up the block;
// built earlier, it would land in the previous case's block.
struct PatternCase {
  const char* name;
  std::function<IrValue*()> build;
  const char* expected;
};

// Labels above any instruction id keep the inputs apart from the instructions.
TEST_F(OptimizeCommonPatternsPassTest, Identities) {
  IrValue* x = value(f32(4), 9001);
  IrValue* y = value(f32(4), 9002);
  IrValue* n = value(i32(1), 9003);
  const PatternCase cases[] = {
      {"x*1", [&] { return op(IrOpcode::MUL, x, f32Splat(1.0, 4)); }, "%1 void ST %2, %3\n"},
      {"0*x", [&] { return op(IrOpcode::MUL, f32Splat(0.0, 4), x); },
       "%1 void ST fp32{0.0, 0.0, 0.0, 0.0}, %2\n"},
      {"x*(1,1,1,0) over four components stays",
       [&] {
         // The constant is neither all ones nor all zeros. Returning x would lose the zero in the
         // last lane and returning zero would lose the first three, so the MUL has to stay.
         return op(IrOpcode::MUL, x, floats({1, 1, 1, 0}));
       },
       "%1 4/fp32 MUL %2, fp32{1.0, 1.0, 1.0, 0.0}\n%3 void ST %1, %4\n"},
      {"x+0 and x-0",
       [&] { return op(IrOpcode::SUB, op(IrOpcode::ADD, f32Splat(0.0, 4), x), f32Splat(0.0, 4)); },
       "%1 void ST %2, %3\n"},
      {"shift by zero", [&] { return op(IrOpcode::SHL, n, i32Splat(0, 1)); },
       "%1 void ST %2, %3\n"},
      {"x&0, then |0", [&] { return op(IrOpcode::OR, op(IrOpcode::AND, n, i32Splat(0, 1)), n); },
       "%1 void ST %2, %3\n"},
      {"x & all ones", [&] { return op(IrOpcode::AND, ints({-1}), n); }, "%1 void ST %2, %3\n"},
      {"x | all ones", [&] { return op(IrOpcode::OR, n, ints({-1})); },
       "%1 void ST int32{-1}, %2\n"},
      {"doubled FLR, FRC, RCP and NEG",
       [&] {
         // FLR and FRC give the same result when applied twice, so one of each is kept. RCP and
         // NEG undo themselves, so the store goes back to the FRC, %3. The inner RCP remains in
         // the dump as %4 with no user.
         IrValue* floor = op(IrOpcode::FLR, op(IrOpcode::FLR, x));
         IrValue* fraction = op(IrOpcode::FRC, op(IrOpcode::FRC, floor));
         IrValue* reciprocal = op(IrOpcode::RCP, op(IrOpcode::RCP, fraction));
         return op(IrOpcode::NEG, op(IrOpcode::NEG, reciprocal));
       },
       "%1 4/fp32 FLR %2\n%3 4/fp32 FRC %1\n%4 4/fp32 RCP %3\n%5 void ST %3, %6\n"},
      {"1/x is RCP", [&] { return op(IrOpcode::DIV, f32Splat(1.0, 4), y); },
       "%1 4/fp32 RCP %2\n%3 void ST %1, %4\n"},
      {"2/x stays", [&] { return op(IrOpcode::DIV, f32Splat(2.0, 4), y); },
       "%1 4/fp32 DIV fp32{2.0, 2.0, 2.0, 2.0}, %2\n%3 void ST %1, %4\n"},
  };
  for (const PatternCase& c : cases) {
    SCOPED_TRACE(c.name);
    startCase();
    // The argument is evaluated before simplify runs, so the expression is complete in the block
    // when the store is added.
    EXPECT_EQ(simplify(c.build()), c.expected);
  }
}

TEST_F(OptimizeCommonPatternsPassTest, SignsProductsAndPowers) {
  IrValue* x = value(f32(4), 9001);
  IrValue* y = value(f32(4), 9002);
  const PatternCase cases[] = {
      {"|y|*|y| is y*y and the ABS goes",
       [&] {
         // One ABS serves as both factors. For y = -3 both |y| * |y| and y * y give 9, so the MUL
         // can read y directly, and the ABS goes once it has no user.
         IrValue* abs = op(IrOpcode::ABS, y);
         return op(IrOpcode::MUL, abs, abs);
       },
       "%1 4/fp32 MUL %2, %2\n%3 void ST %1, %4\n"},
      {"-(a*b) negates a", [&] { return op(IrOpcode::NEG, op(IrOpcode::MUL, x, y)); },
       "%1 4/fp32 NEG %2\n%3 4/fp32 MUL %1, %4\n%5 void ST %3, %6\n"},
      {"-(a*(-c)) becomes a*c",
       [&] { return op(IrOpcode::NEG, op(IrOpcode::MUL, x, op(IrOpcode::NEG, y))); },
       "%1 4/fp32 MUL %2, %3\n%4 void ST %1, %5\n"},
      {"-rcp(a) is rcp(-a)", [&] { return op(IrOpcode::NEG, op(IrOpcode::RCP, x)); },
       "%1 4/fp32 NEG %2\n%3 4/fp32 RCP %1\n%4 void ST %3, %5\n"},
      {"a shared product keeps its NEG",
       [&] {
         // The product is used twice, by the NEG and by the ADD. Moving the sign into its factor
         // would negate the second use as well.
         IrValue* product = op(IrOpcode::MUL, x, y);
         return op(IrOpcode::ADD, op(IrOpcode::NEG, product), product);
       },
       "%1 4/fp32 MUL %2, %3\n%4 4/fp32 NEG %1\n%5 4/fp32 ADD %4, %1\n%6 void ST %5, %7\n"},
      {"|-x| is |x|", [&] { return op(IrOpcode::ABS, op(IrOpcode::NEG, x)); },
       "%1 4/fp32 ABS %2\n%3 void ST %1, %4\n"},
      {"max(x*x, 0) and abs(dot(v, v)) are dropped",
       [&] {
         // A square and the dot product of a vector with itself cannot be negative, so clamping at
         // zero or taking ABS changes nothing. Zero is the second operand in one MAX and the first
         // in the other, to cover both orders. The final MUL then takes the one-component DOT4
         // directly.
         IrValue* square = op(IrOpcode::MAX, op(IrOpcode::MUL, x, x), f32Splat(0.0, 4));
         IrValue* dot = op(IrOpcode::ABS, op(IrOpcode::DOT4, y, y, f32(1)));
         return op(IrOpcode::MUL, square, op(IrOpcode::MAX, f32Splat(0.0, 4), dot));
       },
       "%1 4/fp32 MUL %2, %2\n%3 1/fp32 DOT4 %4, %4\n%5 4/fp32 MUL %1, %3\n%6 void ST %5, %7\n"},
      {"max(x, 0) stays", [&] { return op(IrOpcode::MAX, x, f32Splat(0.0, 4)); },
       "%1 4/fp32 MAX %2, fp32{0.0, 0.0, 0.0, 0.0}\n%3 void ST %1, %4\n"},
      {"exp2(log2(x)*2)",
       [&] {
         // exp2(2 * log2(x)) is x squared: for x = 3 it is 9, the same as x * x. The LOG2 and the
         // first MUL stay in the dump without a user, as the rule replaces the EXP2 and nothing
         // before it.
         return op(IrOpcode::EXP2, op(IrOpcode::MUL, op(IrOpcode::LOG2, x), f32Splat(2.0, 4)));
       },
       "%1 4/fp32 LOG2 %2\n%3 4/fp32 MUL %1, fp32{2.0, 2.0, 2.0, 2.0}\n%4 4/fp32 MUL %2, %2\n%5 "
       "void ST %4, %6\n"},
      {"exp2(3*log2(x))",
       [&] {
         // The constant comes first here, so the rule must accept either operand order. An
         // exponent of 3 takes two products, x * x and then that times x.
         return op(IrOpcode::EXP2, op(IrOpcode::MUL, f32Splat(3.0, 4), op(IrOpcode::LOG2, x)));
       },
       "%1 4/fp32 LOG2 %2\n%3 4/fp32 MUL fp32{3.0, 3.0, 3.0, 3.0}, %1\n%4 4/fp32 MUL %2, %2\n%5 "
       "4/fp32 MUL %4, %2\n%6 void ST %5, %7\n"},
      {"exp2(log2(x)*(2,3)) stays",
       [&] {
         // The lanes ask for different powers, x squared in one and x cubed in the other, so no
         // single chain of products fits both.
         IrValue* x2 = value(f32(2), 9004);
         return op(IrOpcode::EXP2, op(IrOpcode::MUL, op(IrOpcode::LOG2, x2), floats({2, 3})));
       },
       "%1 2/fp32 LOG2 %2\n%3 2/fp32 MUL %1, fp32{2.0, 3.0}\n%4 2/fp32 EXP2 %3\n%5 void ST %4, "
       "%6\n"},
  };
  for (const PatternCase& c : cases) {
    SCOPED_TRACE(c.name);
    startCase();
    EXPECT_EQ(simplify(c.build()), c.expected);
  }
}

TEST_F(OptimizeCommonPatternsPassTest, DotProductsWithKnownLanes) {
  IrValue* v = value(f32(4), 9001);
  IrValue* v3 = value(f32(3), 9002);
  const PatternCase cases[] = {
      {"dot(v, (0, 0, 1)) is v.z",
       [&] {
         // With one lane left and a factor of 1 the sum is that lane itself, so a shuffle that
         // picks z is enough.
         return op(IrOpcode::DOT3, v3, floats({0, 0, 1}), f32(1));
       },
       "%1 1/fp32 SHUF %2.z\n%3 void ST %1, %4\n"},
      {"dot(v, (0, 2, 0)) is v.y * 2",
       [&] {
         // One lane is left but its factor is 2, so y is picked from both operands and multiplied.
         // For v = (5, 7, 9) the result is 7 * 2 = 14.
         return op(IrOpcode::DOT3, v3, floats({0, 2, 0}), f32(1));
       },
       "%1 1/fp32 SHUF %2.y\n%3 1/fp32 SHUF fp32{0.0, 2.0, 0.0}.y\n%4 1/fp32 MUL %1, %3\n%5 void "
       "ST %4, %6\n"},
      {"dot4(v, (1, 2, 3, 0)) is a DOT3",
       [&] {
         // The last lane adds v.w * 0, so the first three lanes carry the whole sum. The operands
         // keep their four components and just the opcode changes.
         return op(IrOpcode::DOT4, v, floats({1, 2, 3, 0}), f32(1));
       },
       "%1 1/fp32 DOT3 %2, fp32{1.0, 2.0, 3.0, 0.0}\n%3 void ST %1, %4\n"},
      {"dot(v, 0) is 0", [&] { return op(IrOpcode::DOT2, f32Splat(0.0, 2), v, f32(1)); },
       "%1 void ST fp32{0.0}, %2\n"},
      {"a zero lane computed from constants counts",
       [&] {
         // The zero is a SUB of two constants and not a constant itself, so the pass has to work
         // out its lanes. The SUB stays in the block while the store receives a constant 0.
         IrValue* zero = op(IrOpcode::SUB, f32Splat(1.0, 4), f32Splat(1.0, 4));
         return op(IrOpcode::DOT4, zero, v, f32(1));
       },
       "%1 4/fp32 SUB fp32{1.0, 1.0, 1.0, 1.0}, fp32{1.0, 1.0, 1.0, 1.0}\n%2 void ST fp32{0.0}, "
       "%3\n"},
      {"dot3 with one zero lane stays",
       [&] {
         // Two lanes, x and z, still count, so the single-lane form does not apply and the DOT3 is
         // left as it was.
         return op(IrOpcode::DOT3, v3, floats({1, 0, 2}), f32(1));
       },
       "%1 1/fp32 DOT3 %2, fp32{1.0, 0.0, 2.0}\n%3 void ST %1, %4\n"},
  };
  for (const PatternCase& c : cases) {
    SCOPED_TRACE(c.name);
    startCase();
    EXPECT_EQ(simplify(c.build()), c.expected);
  }
}

// Only a dividend that cannot be negative is shifted: -7 / 2 is -3, -7 >> 1 is -4.
TEST_F(OptimizeCommonPatternsPassTest, IntegerDivisionByPowersOfTwo) {
  IrVectorType* u32x2 = vec(IrScalarKind::UINT32, 2);
  IrValue* u = value(u32x2, 9001);
  IrValue* n = value(i32(1), 9002);
  // A masked value counts as non-negative: AND with 255 leaves 0 to 255 whatever the sign of n, so
  // dividing by 4 and shifting right by 2 agree.
  const PatternCase cases[] = {
      {"unsigned x / (4, 8)",
       [&] {
         // Each lane gets its own shift, log2 of its divisor: 4 gives 2 and 8 gives 3. For u =
         // (20, 40) both forms give (5, 5).
         return op(IrOpcode::DIV, u, ints({4, 8}, false));
       },
       "%1 2/uint32 SHR %2, uint32{2, 3}\n%3 void ST %1, %4\n"},
      {"a masked signed x / 4",
       [&] { return op(IrOpcode::DIV, op(IrOpcode::AND, n, ints({0xFF})), ints({4})); },
       "%1 1/int32 AND %2, int32{255}\n%3 1/int32 SHR %1, int32{2}\n%4 void ST %3, %5\n"},
      {"a signed x / 4 that may be negative stays", [&] { return op(IrOpcode::DIV, n, ints({4})); },
       "%1 1/int32 DIV %2, int32{4}\n%3 void ST %1, %4\n"},
      {"-7 / 2 stays", [&] { return op(IrOpcode::DIV, ints({-7}), ints({2})); },
       "%1 1/int32 DIV int32{-7}, int32{2}\n%2 void ST %1, %3\n"},
      {"a divisor of 0 or 3 stays",
       [&] {
         // Neither lane is a power of two, so there is no shift amount for either and the division
         // stays.
         return op(IrOpcode::DIV, u, ints({0, 3}, false));
       },
       "%1 2/uint32 DIV %2, uint32{0, 3}\n%3 void ST %1, %4\n"},
      {"a negative divisor stays",
       [&] { return op(IrOpcode::DIV, op(IrOpcode::AND, n, ints({0xFF})), ints({-4})); },
       "%1 1/int32 AND %2, int32{255}\n%3 1/int32 DIV %1, int32{-4}\n%4 void ST %3, %5\n"},
  };
  for (const PatternCase& c : cases) {
    SCOPED_TRACE(c.name);
    startCase();
    EXPECT_EQ(simplify(c.build()), c.expected);
  }

  // Without the flag the pass leaves integer divisions alone.
  startCase();
  // The same division as the first case, which is shifted when the flag is set. The pass is run
  // directly here because simplify always sets the flag.
  store(body_, op(IrOpcode::DIV, u, ints({4, 8}, false)), value(ptr(u32x2), 9099));
  EXPECT_TRUE(runPass([](PassRef& p) { createOptimizeCommonPatternsPass(p, 0); }));
  EXPECT_EQ(renumbered(lines(body_)), "%1 2/uint32 DIV %2, uint32{4, 8}\n%3 void ST %1, %4\n");
}

TEST_F(OptimizeCommonPatternsPassTest, PhisOfOneValue) {
  startCase();
  IrBasicBlock* left = block(main_, "left");
  IrBasicBlock* right = block(main_, "right");
  IrBasicBlock* join = block(main_, "join");
  IrValue* x = value(f32(4), 9001);
  // The compared constants do not matter; the branch is there to give join two predecessors, one
  // for each PHI operand.
  brc(body_, left, right, f32Splat(1.0, 1), f32Splat(2.0, 1));
  br(left, join);
  br(right, join);
  // Both edges bring x, so whichever way control came the PHI equals x and its uses can read x
  // instead.
  IrPhiInstruction* same = IrPhiInstruction::create(join, f32(4), 2, SourceLocation());
  same->setOperand(0, x);
  same->setOperand(1, x);
  // An empty operand is an undefined edge: that PHI is not x.
  IrPhiInstruction* undefinedEdge = IrPhiInstruction::create(join, f32(4), 2, SourceLocation());
  undefinedEdge->setOperand(0, x);
  // Redirects op() so that the ADD lands in the block that holds the PHIs.
  body_ = join;
  // The ADD uses both PHIs, so one line of the dump shows both outcomes: its first operand has
  // become x (%2), while its second is still the PHI (%1), whose empty operand prints as INVALID.
  store(join, op(IrOpcode::ADD, same, undefinedEdge), value(ptr(f32(4)), 9099));
  EXPECT_TRUE(runPass([](PassRef& p) { createOptimizeCommonPatternsPass(p, 1); }));
  EXPECT_EQ(renumbered(lines(join)),
            "%1 4/fp32 PHI %2, INVALID\n%3 4/fp32 ADD %2, %1\n%4 void ST %3, %5\n");
}

TEST_F(OptimizeCommonPatternsPassTest, CubeLookupsThroughANormalizedCoordinate) {
  // A cube lookup depends on the direction of its coordinate and not on its length, so the
  // normalisation can be skipped. A 2D lookup uses the coordinate as a position, where scaling
  // would fetch another texel, so the same code must be left alone.
  for (SamplerDimension dimension : {SamplerDimension::CUBE, SamplerDimension::DIM_2D}) {
    startCase();
    IrValue* sampler = value(IrSamplerType::get(dimension), 9001);
    IrValue* w = value(f32(3), 9002);
    // RSQ of dot(w, w) is 1 / |w|. For w = (0, 3, 4) the dot is 25 and the factor 0.2, so the
    // coordinate is (0, 0.6, 0.8), which points the same way as w.
    IrInstruction* rsq = op(IrOpcode::RSQ, op(IrOpcode::DOT3, w, w, f32(1)));
    // The RSQ has one component, so it is spread over three lanes before it multiplies w.
    IrInstruction* factor =
        IrShufInstruction::createSplat(body_, f32(3), {rsq, 0}, SourceLocation());
    IrInstruction* coordinate = op(IrOpcode::MUL, w, factor);
    IrInstruction* sample =
        IrTexLdInstruction::create(body_, IrOpcode::TEXLD, f32(4), 0, 0, SourceLocation());
    sample->setOperand(0, sampler);
    sample->setOperand(1, coordinate);
    simplify(sample);
    // Compares the operand itself and not the dump. The pass changes the lookup in place, so
    // sample can still be read after the run: its coordinate is w for a cube and the MUL
    // otherwise.
    EXPECT_EQ(sample->getOperand(1), dimension == SamplerDimension::CUBE ? w : coordinate);
  }
  // The sampler operand must have a sampler type.
  startCase();
  // Operand 0 is a float vector here, so the pass cannot read a dimension from it and must stop
  // with an internal error instead of skipping the lookup.
  IrInstruction* sample =
      IrTexLdInstruction::create(body_, IrOpcode::TEXLD, f32(4), 0, 0, SourceLocation());
  sample->setOperand(0, value(f32(4), 9003));
  sample->setOperand(1, value(f32(3), 9004));
  EXPECT_INTERNAL_ERROR(simplify(sample));
}

}  // namespace
}  // namespace vorna
