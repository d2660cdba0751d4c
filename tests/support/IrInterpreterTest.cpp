// The test interpreter on hand-built functions: conversions and the rounding to each
// kind, and the runs it must refuse. Bodies compiled from Cg run through it in
// tests/ir/StandardLibraryBodiesTest.cpp.
#include "support/IrInterpreter.h"

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

#include "support/Casting.h"
#include "support/IrBuilders.h"

namespace vorna {
namespace {

using testing::IrRunResult;
using testing::IrRuntimeValue;
using testing::IrTest;
using testing::runIrFunction;

class IrInterpreterTest : public IrTest {
protected:
  // f(in x, out r): r = op(LD x), one block between entry and exit.
  IrFunction* oneOperation(IrType* from, IrType* to,
                           const std::function<IrInstruction*(IrBasicBlock*, IrValue*)>& make) {
    IrFunction* f = makeFunction("f");
    IrArgument* x = f->addArgument(ptr(from), "x", ARGUMENT_IN, SourceLocation());
    IrArgument* r = f->addArgument(ptr(to), "r", ARGUMENT_OUT, SourceLocation());
    IrBasicBlock* entry = f->getEntryBlock();
    IrLdInstruction* load = IrLdInstruction::create(entry, from, SourceLocation());
    load->setOperand(0, x);
    IrInstruction* result = make(entry, load);
    IrStInstruction* store = IrStInstruction::create(entry, SourceLocation());
    store->setOperand(0, result);
    store->setOperand(1, r);
    IrRetInstruction::create(entry, SourceLocation());
    link(entry, f->getExitBlock());
    return f;
  }

  static void link(IrBasicBlock* from, IrBasicBlock* to) {
    from->addSuccessor(to);
    to->addPredecessor(from);
  }

  static IrInstruction* conversion(IrBasicBlock* block, IrValue* operand, IrType* to,
                                   bool reinterpret) {
    IrConvInstruction* conv = IrConvInstruction::create(block, to, SourceLocation());
    conv->setReinterpret(reinterpret);
    conv->setOperand(0, operand);
    return conv;
  }
};

TEST_F(IrInterpreterTest, ConversionsRoundSaturateAndReinterpret) {
  constexpr double INF = std::numeric_limits<double>::infinity();
  struct Case {
    IrScalarKind from;
    IrScalarKind to;
    bool reinterpret;
    double input;
    double output;
  };
  const Case cases[] = {
      {IrScalarKind::FP32, IrScalarKind::INT32, false, -1.75, -1},
      {IrScalarKind::FP32, IrScalarKind::INT32, false, 3e9, 2147483647},
      {IrScalarKind::FP32, IrScalarKind::UINT32, false, -1, 0},
      {IrScalarKind::FP32, IrScalarKind::UINT8, false, 300, 44},
      {IrScalarKind::FP32, IrScalarKind::FP16, false, 1.0 / 3, 0.333251953125},
      {IrScalarKind::FP32, IrScalarKind::FP16, false, 70000, INF},
      // The fixed format: steps of 1/255, ties to even, saturating at +-2, infinity to 0.
      {IrScalarKind::FP32, IrScalarKind::FX10, false, 0.5, 128.0f / 255.0f},
      {IrScalarKind::FP32, IrScalarKind::FX10, false, -3, -2},
      {IrScalarKind::FP32, IrScalarKind::FX10, false, INF, 0},
      {IrScalarKind::INT32, IrScalarKind::FP32, false, 16777217, 16777216},
      {IrScalarKind::INT32, IrScalarKind::INT8, false, 200, -56},
      {IrScalarKind::FP32, IrScalarKind::INT32, true, 1.0, 0x3F800000},
      {IrScalarKind::INT32, IrScalarKind::FP32, true, -1082130432, -1.0},
  };
  for (const Case& c : cases) {
    IrFunction* f = oneOperation(vec(c.from, 2), vec(c.to, 2), [&](IrBasicBlock* b, IrValue* x) {
      return conversion(b, x, vec(c.to, 2), c.reinterpret);
    });
    const IrRunResult run =
        runIrFunction(*f, {IrRuntimeValue::vector(c.from, {c.input, 0}), IrRuntimeValue()});
    ASSERT_TRUE(run.completed);
    EXPECT_EQ(run.arguments[1].flatten(), (std::vector<double>{c.output, 0}))
        << getScalarKindName(c.from) << " " << c.input << " to " << getScalarKindName(c.to);
  }
}

TEST_F(IrInterpreterTest, ArithmeticRoundsOnceToTheResultKind) {
  // 1/3 + 1/3 in half: each operand is already half, the sum rounds once.
  IrFunction* f = oneOperation(vec(IrScalarKind::FP16, 1), vec(IrScalarKind::FP16, 1),
                               [](IrBasicBlock* b, IrValue* x) {
                                 IrBinaryInstruction* add = IrBinaryInstruction::create(
                                     b, IrOpcode::ADD, vec(IrScalarKind::FP16, 1), SourceLocation());
                                 add->setOperand(0, x);
                                 add->setOperand(1, x);
                                 return add;
                               });
  const IrRunResult run =
      runIrFunction(*f, {IrRuntimeValue::vector(IrScalarKind::FP16, {1.0 / 3}), IrRuntimeValue()});
  ASSERT_TRUE(run.completed);
  EXPECT_EQ(run.arguments[1].flatten(), std::vector<double>{0.66650390625});
}

TEST_F(IrInterpreterTest, RightShiftCopiesTheSignBitOnlyIntoSignedValues) {
  // The code generator makes SHR of a signed value an arithmetic shift and of an unsigned
  // one a logical shift; counts above 31 stop at 31.
  struct Case {
    IrScalarKind kind;
    double value;
    std::int32_t count;
    double expected;
  };
  const Case cases[] = {
      {IrScalarKind::INT32, -8, 1, -4},
      {IrScalarKind::INT32, -1, 40, -1},
      {IrScalarKind::INT32, 64, 3, 8},
      {IrScalarKind::UINT32, 4294967288.0, 1, 2147483644.0},
  };
  for (const Case& c : cases) {
    IrFunction* f = oneOperation(vec(c.kind, 1), vec(c.kind, 1), [&](IrBasicBlock* b, IrValue* x) {
      // The count has the shifted value's kind: a converted constant for unsigned values.
      IrValue* count = i32Splat(c.count, 1);
      if (c.kind != IrScalarKind::INT32) count = conversion(b, count, vec(c.kind, 1), false);
      IrBinaryInstruction* shift =
          IrBinaryInstruction::create(b, IrOpcode::SHR, vec(c.kind, 1), SourceLocation());
      shift->setOperand(0, x);
      shift->setOperand(1, count);
      return shift;
    });
    const IrRunResult run =
        runIrFunction(*f, {IrRuntimeValue::vector(c.kind, {c.value}), IrRuntimeValue()});
    ASSERT_TRUE(run.completed) << c.value;
    EXPECT_EQ(run.arguments[1].flatten(), std::vector<double>{c.expected}) << c.value << " >> " << c.count;
  }
}

// A bool is an unsigned 8-bit lane holding 0 or 1 when a comparison made it: arithmetic
// on it computes on the lane as the byte instructions do, so that a sum of comparisons
// counts them (true + true is 2) and a difference wraps at 8 bits.
TEST_F(IrInterpreterTest, BoolArithmeticComputesOnByteLanes) {
  struct Case {
    IrOpcode opcode;
    std::vector<double> z;
    std::vector<double> expected;  // of op(x + y, z); empty: the run fails
  };
  // x + y is (2, 2, 1, 0).
  const std::vector<double> x = {1, 1, 1, 0};
  const std::vector<double> y = {1, 1, 0, 0};
  const Case cases[] = {
      {IrOpcode::ADD, {1, 0, 1, 1}, {3, 2, 2, 1}},
      {IrOpcode::SUB, {1, 0, 1, 1}, {1, 2, 0, 255}},
      {IrOpcode::MUL, {1, 0, 1, 1}, {2, 0, 1, 0}},
      {IrOpcode::SHL, {1, 0, 1, 1}, {4, 2, 2, 0}},
      {IrOpcode::SHR, {1, 0, 1, 1}, {1, 2, 0, 0}},
      {IrOpcode::AND, {1, 0, 1, 1}, {0, 0, 1, 0}},
      {IrOpcode::OR, {1, 0, 1, 1}, {3, 2, 1, 1}},
      {IrOpcode::XOR, {1, 0, 1, 1}, {3, 2, 0, 1}},
      {IrOpcode::MIN, {1, 0, 1, 1}, {1, 0, 1, 0}},
      {IrOpcode::MAX, {1, 0, 1, 1}, {2, 2, 1, 1}},
      {IrOpcode::DIV, {1, 1, 1, 1}, {2, 2, 1, 0}},
      {IrOpcode::MOD, {1, 1, 1, 1}, {0, 0, 0, 0}},
      {IrOpcode::DIV, {1, 0, 1, 1}, {}},
  };
  IrVectorType* bool4 = vec(IrScalarKind::BOOL, 4);
  for (const Case& c : cases) {
    SCOPED_TRACE(getOpcodeName(c.opcode));
    IrFunction* f = makeFunction("f");
    IrArgument* arguments[4];
    const char* names[4] = {"x", "y", "z", "r"};
    for (std::uint32_t i = 0; i < 4; ++i)
      arguments[i] = f->addArgument(ptr(bool4), names[i], i < 3 ? ARGUMENT_IN : ARGUMENT_OUT,
                                    SourceLocation());
    IrBasicBlock* entry = f->getEntryBlock();
    IrLdInstruction* loads[3];
    for (std::uint32_t i = 0; i < 3; ++i) {
      loads[i] = IrLdInstruction::create(entry, bool4, SourceLocation());
      loads[i]->setOperand(0, arguments[i]);
    }
    IrBinaryInstruction* sum = IrBinaryInstruction::create(entry, IrOpcode::ADD, bool4, SourceLocation());
    sum->setOperand(0, loads[0]);
    sum->setOperand(1, loads[1]);
    IrBinaryInstruction* op = IrBinaryInstruction::create(entry, c.opcode, bool4, SourceLocation());
    op->setOperand(0, sum);
    op->setOperand(1, loads[2]);
    IrStInstruction* store = IrStInstruction::create(entry, SourceLocation());
    store->setOperand(0, op);
    store->setOperand(1, arguments[3]);
    IrRetInstruction::create(entry, SourceLocation());
    link(entry, f->getExitBlock());
    testing::IrRunOptions options;
    options.reportFailures = false;
    const IrRunResult run = runIrFunction(
        *f,
        {IrRuntimeValue::vector(IrScalarKind::BOOL, x), IrRuntimeValue::vector(IrScalarKind::BOOL, y),
         IrRuntimeValue::vector(IrScalarKind::BOOL, c.z), {}},
        options);
    if (c.expected.empty()) {
      EXPECT_FALSE(run.completed);
      EXPECT_NE(run.error.find("division by zero"), std::string::npos) << run.error;
      continue;
    }
    ASSERT_TRUE(run.completed) << run.error;
    EXPECT_EQ(run.arguments[3].flatten(), c.expected);
  }
}

// The complement and the negation of a bool act on its byte; widening it to a float or an
// integer gives the lane's number.
TEST_F(IrInterpreterTest, BoolUnaryAndConversionReadTheByte) {
  IrVectorType* bool4 = vec(IrScalarKind::BOOL, 4);
  struct Case {
    const char* name;
    IrType* to;
    std::function<IrInstruction*(IrBasicBlock*, IrValue*)> make;
    std::vector<double> expected;  // of op(x + x) with x = (1, 0, 1, 0) and (1, 1, 0, 0)
  };
  auto unary = [bool4](IrOpcode opcode) {
    return [bool4, opcode](IrBasicBlock* b, IrValue* v) -> IrInstruction* {
      IrUnaryInstruction* u = IrUnaryInstruction::create(b, opcode, bool4, SourceLocation());
      u->setOperand(0, v);
      return u;
    };
  };
  const Case cases[] = {
      {"NOT", bool4, unary(IrOpcode::NOT), {253, 254, 254, 255}},
      {"NEG", bool4, unary(IrOpcode::NEG), {254, 255, 255, 0}},
      {"to float", f32(4), [](IrBasicBlock* b, IrValue* v) { return conversion(b, v, f32(4), false); },
       {2, 1, 1, 0}},
      {"to int", vec(IrScalarKind::INT32, 4),
       [](IrBasicBlock* b, IrValue* v) { return conversion(b, v, vec(IrScalarKind::INT32, 4), false); },
       {2, 1, 1, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    IrFunction* f = makeFunction("f");
    IrArgument* x = f->addArgument(ptr(bool4), "x", ARGUMENT_IN, SourceLocation());
    IrArgument* y = f->addArgument(ptr(bool4), "y", ARGUMENT_IN, SourceLocation());
    IrArgument* r = f->addArgument(ptr(c.to), "r", ARGUMENT_OUT, SourceLocation());
    IrBasicBlock* entry = f->getEntryBlock();
    IrLdInstruction* loadX = IrLdInstruction::create(entry, bool4, SourceLocation());
    loadX->setOperand(0, x);
    IrLdInstruction* loadY = IrLdInstruction::create(entry, bool4, SourceLocation());
    loadY->setOperand(0, y);
    IrBinaryInstruction* sum = IrBinaryInstruction::create(entry, IrOpcode::ADD, bool4, SourceLocation());
    sum->setOperand(0, loadX);
    sum->setOperand(1, loadY);
    IrInstruction* result = c.make(entry, sum);
    IrStInstruction* store = IrStInstruction::create(entry, SourceLocation());
    store->setOperand(0, result);
    store->setOperand(1, r);
    IrRetInstruction::create(entry, SourceLocation());
    link(entry, f->getExitBlock());
    const IrRunResult run = runIrFunction(
        *f, {IrRuntimeValue::vector(IrScalarKind::BOOL, {1, 0, 1, 0}),
             IrRuntimeValue::vector(IrScalarKind::BOOL, {1, 1, 0, 0}), {}});
    ASSERT_TRUE(run.completed) << run.error;
    EXPECT_EQ(run.arguments[2].flatten(), c.expected);
  }
}

// Under fast math the execution checks leave out a run that makes an infinity or NaN; one
// that only carries one along (an unwritten lane, an input) is still compared.
TEST_F(IrInterpreterTest, ReportsAnInfinityOrNaNMadeFromFiniteOperands) {
  IrFunction* f = oneOperation(f32(1), f32(1), [](IrBasicBlock* b, IrValue* x) {
    IrUnaryInstruction* rcp = IrUnaryInstruction::create(b, IrOpcode::RCP, f32(1), SourceLocation());
    rcp->setOperand(0, x);
    return rcp;
  });
  const struct {
    double input;
    bool nonFinite;
  } cases[] = {{2, false}, {0, true}, {std::numeric_limits<double>::quiet_NaN(), false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    const IrRunResult run =
        runIrFunction(*f, {IrRuntimeValue::vector(IrScalarKind::FP32, {c.input}), IrRuntimeValue()});
    ASSERT_TRUE(run.completed);
    EXPECT_EQ(run.nonFinite, c.nonFinite);
  }
}

// fp16 arithmetic keeps the sign of a zero, which the compiler's conversion of constants
// drops: 1 / -(0) is minus infinity, also when a negative result underflows to zero.
TEST_F(IrInterpreterTest, HalfArithmeticKeepsTheSignOfZero) {
  constexpr double INF = std::numeric_limits<double>::infinity();
  IrVectorType* half = vec(IrScalarKind::FP16, 1);
  IrFunction* f = oneOperation(half, half, [&](IrBasicBlock* b, IrValue* x) {
    IrUnaryInstruction* neg = IrUnaryInstruction::create(b, IrOpcode::NEG, half, SourceLocation());
    neg->setOperand(0, x);
    IrBinaryInstruction* tiny = IrBinaryInstruction::create(b, IrOpcode::MUL, half, SourceLocation());
    tiny->setOperand(0, neg);
    tiny->setOperand(1, x);
    IrUnaryInstruction* rcp = IrUnaryInstruction::create(b, IrOpcode::RCP, half, SourceLocation());
    rcp->setOperand(0, tiny);
    return rcp;
  });
  // -(0) * 0 and -(2^-14) * 2^-14 are both -0 in fp16.
  for (double input : {0.0, 1.0 / 16384}) {
    const IrRunResult run =
        runIrFunction(*f, {IrRuntimeValue::vector(IrScalarKind::FP16, {input}), IrRuntimeValue()});
    ASSERT_TRUE(run.completed);
    EXPECT_EQ(run.arguments[1].flatten(), std::vector<double>{-INF}) << input;
  }
}

TEST_F(IrInterpreterTest, MinimumAndMaximumCommuteAlsoForNaN) {
  // MIN and MAX are commutative operations: a pass may exchange their operands, so a NaN
  // operand must give the same result on either side (the other operand).
  const double nan = std::numeric_limits<double>::quiet_NaN();
  for (IrOpcode opcode : {IrOpcode::MIN, IrOpcode::MAX})
    for (bool nanFirst : {true, false}) {
      IrFunction* f = oneOperation(f32(1), f32(1), [&](IrBasicBlock* b, IrValue* x) {
        IrBinaryInstruction* op = IrBinaryInstruction::create(b, opcode, f32(1), SourceLocation());
        op->setOperand(nanFirst ? 0 : 1, x);
        op->setOperand(nanFirst ? 1 : 0, f32Splat(0.5, 1));
        return op;
      });
      const IrRunResult run =
          runIrFunction(*f, {IrRuntimeValue::vector(IrScalarKind::FP32, {nan}), IrRuntimeValue()});
      ASSERT_TRUE(run.completed);
      EXPECT_EQ(run.arguments[1].flatten(), std::vector<double>{0.5}) << nanFirst;
    }
}

// A product less its own absolute value is 0, but a perturbed run takes one use of the
// product unrounded into the subtraction, as a multiply-add does, and finds the rounding
// error there (whichever operand each seed prefers). An exact product has none, and a
// value less itself stays 0: the optimiser folds it before anything is fused.
TEST_F(IrInterpreterTest, PerturbedRunsFuseAProductIntoTheAdditionThatTakesIt) {
  constexpr double SIZE = 1.0 / (1 << 21);
  const struct {
    bool absolute;
    double input;
    double perturbation;
    std::uint32_t seed;
    bool zero;
  } cases[] = {{true, 1.0 / 3, 0, 0, true},      {true, 1.0 / 3, SIZE, 1, false}, {true, 1.0 / 3, SIZE, 2, false},
               {true, 0.5, SIZE, 1, true},       {true, 0.5, SIZE, 2, true},      {false, 1.0 / 3, SIZE, 1, true},
               {false, 1.0 / 3, SIZE, 2, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.input << (c.absolute ? " less its absolute" : " less itself")
                                      << ", seed " << c.seed);
    IrFunction* f = oneOperation(f32(1), f32(1), [&](IrBasicBlock* b, IrValue* x) {
      IrBinaryInstruction* product = IrBinaryInstruction::create(b, IrOpcode::MUL, f32(1), SourceLocation());
      product->setOperand(0, x);
      product->setOperand(1, x);
      IrValue* other = product;
      if (c.absolute) {
        IrUnaryInstruction* absolute = IrUnaryInstruction::create(b, IrOpcode::ABS, f32(1), SourceLocation());
        absolute->setOperand(0, product);
        other = absolute;
      }
      IrBinaryInstruction* difference = IrBinaryInstruction::create(b, IrOpcode::SUB, f32(1), SourceLocation());
      difference->setOperand(0, product);
      difference->setOperand(1, other);
      return difference;
    });
    testing::IrRunOptions options;
    options.perturbation = c.perturbation;
    options.perturbationSeed = c.seed;
    const IrRunResult run =
        runIrFunction(*f, {IrRuntimeValue::vector(IrScalarKind::FP32, {c.input}), IrRuntimeValue()}, options);
    ASSERT_TRUE(run.completed);
    EXPECT_EQ(run.arguments[1].flatten()[0] == 0, c.zero) << run.arguments[1].print();
  }
}

// A fixed-point quotient is held to the range (1.5 / 0.5 gives 2), so 1.5 less it is -0.5;
// the back end's blends take the product with the reciprocal unheld into the subtraction,
// which a perturbed run does as well (-1.5), so that the difference shows as ill-conditioned.
TEST_F(IrInterpreterTest, PerturbedRunsFuseAFixedPointQuotientUnheldIntoTheSubtraction) {
  IrVectorType* fixed = vec(IrScalarKind::FX10, 1);
  IrFunction* f = oneOperation(fixed, fixed, [&](IrBasicBlock* b, IrValue* x) {
    IrInstruction* half = conversion(b, f32Splat(0.5, 1), fixed, false);
    IrBinaryInstruction* quotient = IrBinaryInstruction::create(b, IrOpcode::DIV, fixed, SourceLocation());
    quotient->setOperand(0, x);
    quotient->setOperand(1, half);
    IrBinaryInstruction* difference = IrBinaryInstruction::create(b, IrOpcode::SUB, fixed, SourceLocation());
    difference->setOperand(0, x);
    difference->setOperand(1, quotient);
    return difference;
  });
  for (const double perturbation : {0.0, 1.0 / (1 << 21)}) {
    testing::IrRunOptions options;
    options.perturbation = perturbation;
    // Seed 1 prefers operand 1 of the subtraction: the quotient.
    options.perturbationSeed = 1;
    const IrRunResult run =
        runIrFunction(*f, {IrRuntimeValue::vector(IrScalarKind::FX10, {1.5}), IrRuntimeValue()}, options);
    ASSERT_TRUE(run.completed);
    EXPECT_NEAR(run.arguments[1].flatten()[0], perturbation == 0 ? -0.5 : -1.5, 0.02) << perturbation;
  }
}

// A comparison of two sides equal up to a rounding, at least one of them rounded and not the
// same value, is a tie the rewrites of fast math may break: the run names it, and a run that
// breaks ties takes the other outcome. Sides the kind holds exactly, one value against itself
// or its absolute value, a value less itself (0 in any rewrite), and sides more than a
// rounding apart make no tie.
TEST_F(IrInterpreterTest, ComparisonsOfSidesEqualUpToARoundingAreTies) {
  // The sides: lane x or y of the product of the input and the scale, the absolute value of
  // lane x, the constant 1, lane x less itself and lane x less lane y (each side made anew).
  enum class Side { X, Y, ABS_X, ONE, X_LESS_X, X_LESS_Y };
  const struct {
    double scale, x, y;
    Side left, right;
    bool tie;
  } cases[] = {
      // 3 times fp32(1/3) rounds to 1 in both lanes.
      {1.0 / 3, 3, 3, Side::X, Side::Y, true},
      {1.0 / 3, 3, 3, Side::X, Side::ONE, true},
      // One ulp of 3 above: the products lie an ulp of 1 apart.
      {1.0 / 3, 3, 3 + 1.0 / (1 << 22), Side::X, Side::Y, true},
      {1.0 / 3, 3, 3.01, Side::X, Side::Y, false},
      {0.5, 3, 3, Side::X, Side::Y, false},
      {1.0 / 3, 3, 3, Side::X, Side::X, false},
      {1.0 / 3, 3, 3, Side::X, Side::ABS_X, false},
      {1.0 / 3, 3, 3, Side::X_LESS_X, Side::X_LESS_X, false},
      // Two rounded values that cancel to 0 may leave a rounding once rewritten.
      {1.0 / 3, 3, 3, Side::X_LESS_Y, Side::X_LESS_X, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << "scale " << c.scale << ", input (" << c.x << ", " << c.y << "), sides "
                                      << static_cast<int>(c.left) << " " << static_cast<int>(c.right));
    IrFunction* f = oneOperation(f32(2), f32(1), [&](IrBasicBlock* b, IrValue* x) {
      IrBinaryInstruction* product = IrBinaryInstruction::create(b, IrOpcode::MUL, f32(2), SourceLocation());
      product->setOperand(0, x);
      product->setOperand(1, f32Splat(c.scale, 2));
      const auto laneOf = [&](std::uint32_t component) {
        IrShufInstruction* lane = IrShufInstruction::create(b, f32(1), 1, SourceLocation());
        lane->setOperand(0, product);
        lane->setSelector(0, {0, component});
        return lane;
      };
      const auto side = [&](Side which) -> IrValue* {
        if (which == Side::ONE) return f32Splat(1, 1);
        if (which == Side::X_LESS_X || which == Side::X_LESS_Y) {
          IrValue* first = laneOf(0);
          IrValue* second = laneOf(which == Side::X_LESS_Y ? 1 : 0);
          IrBinaryInstruction* difference = IrBinaryInstruction::create(b, IrOpcode::SUB, f32(1), SourceLocation());
          difference->setOperand(0, first);
          difference->setOperand(1, second);
          return difference;
        }
        IrShufInstruction* lane = laneOf(which == Side::Y ? 1u : 0u);
        if (which != Side::ABS_X) return lane;
        IrUnaryInstruction* absolute = IrUnaryInstruction::create(b, IrOpcode::ABS, f32(1), SourceLocation());
        absolute->setOperand(0, lane);
        return absolute;
      };
      IrValue* left = side(c.left);
      IrValue* right = side(c.right);
      IrCmovInstruction* select = IrCmovInstruction::create(b, f32(1), IrCompareCondition::GE, SourceLocation());
      select->setOperand(0, left);
      select->setOperand(1, right);
      select->setOperand(2, f32Splat(1, 1));
      select->setOperand(3, f32Splat(0, 1));
      return select;
    });
    const std::vector<IrRuntimeValue> arguments = {IrRuntimeValue::vector(IrScalarKind::FP32, {c.x, c.y}),
                                                   IrRuntimeValue()};
    const IrRunResult run = runIrFunction(*f, arguments);
    testing::IrRunOptions broken;
    broken.breakRoundingTies = true;
    const IrRunResult other = runIrFunction(*f, arguments, broken);
    ASSERT_TRUE(run.completed && other.completed);
    EXPECT_EQ(!run.roundingTie.empty(), c.tie) << run.roundingTie;
    EXPECT_EQ(other.arguments[1].flatten() != run.arguments[1].flatten(), c.tie);
  }
}

// A variable written on one arm of a branch only leaves the PHI at the join without an
// operand for the other edge: reached from there, it holds what unwritten memory holds.
TEST_F(IrInterpreterTest, AnEmptyPhiOperandIsAnUnwrittenValue) {
  // f(in x, out r, out n): r, n = x > 0 ? (x, 7) : (undefined, undefined).
  IrFunction* f = makeFunction("f");
  IrArgument* x = f->addArgument(ptr(f32(1)), "x", ARGUMENT_IN, SourceLocation());
  IrArgument* r = f->addArgument(ptr(f32(1)), "r", ARGUMENT_OUT, SourceLocation());
  IrArgument* n = f->addArgument(ptr(i32(1)), "n", ARGUMENT_OUT, SourceLocation());
  IrBasicBlock* entry = f->getEntryBlock();
  IrBasicBlock* written = IrBasicBlock::create(f, "written", SourceLocation());
  IrBasicBlock* join = IrBasicBlock::create(f, "join", SourceLocation());
  IrLdInstruction* load = IrLdInstruction::create(entry, f32(1), SourceLocation());
  load->setOperand(0, x);
  IrCmpInstruction* positive = IrCmpInstruction::create(entry, IrCompareCondition::GT, SourceLocation());
  positive->setOperand(0, load);
  positive->setOperand(1, f32Splat(0, 1));
  IrBrcInstruction::create(entry, SourceLocation())->setOperand(0, positive);
  link(entry, written);
  link(entry, join);
  IrBrInstruction::create(written, SourceLocation());
  link(written, join);
  // Predecessor 0 of the join is the entry block, whose edge brings nothing.
  IrPhiInstruction* real = IrPhiInstruction::create(join, f32(1), 2, SourceLocation());
  real->setOperand(1, load);
  IrPhiInstruction* integer = IrPhiInstruction::create(join, i32(1), 2, SourceLocation());
  integer->setOperand(1, i32Splat(7, 1));
  for (const auto& [value, to] : {std::pair<IrValue*, IrValue*>{real, r}, {integer, n}}) {
    IrStInstruction* store = IrStInstruction::create(join, SourceLocation());
    store->setOperand(0, value);
    store->setOperand(1, to);
  }
  IrRetInstruction::create(join, SourceLocation());
  link(join, f->getExitBlock());

  const IrRunResult defined =
      runIrFunction(*f, {IrRuntimeValue::vector(IrScalarKind::FP32, {2}), {}, {}});
  ASSERT_TRUE(defined.completed) << defined.error;
  EXPECT_EQ(defined.arguments[1].flatten(), std::vector<double>{2});
  EXPECT_EQ(defined.arguments[2].flatten(), std::vector<double>{7});

  // The out arguments start unwritten too: the undefined PHIs hold the same.
  const IrRunResult undefined =
      runIrFunction(*f, {IrRuntimeValue::vector(IrScalarKind::FP32, {-2}), {}, {}});
  ASSERT_TRUE(undefined.completed) << undefined.error;
  EXPECT_TRUE(std::isnan(undefined.arguments[1].flatten().at(0)));
  const IrRunResult unwritten = runIrFunction(*oneOperation(i32(1), i32(1), [](IrBasicBlock*, IrValue* v) {
    return static_cast<IrInstruction*>(cast<IrLdInstruction>(v));
  }), {IrRuntimeValue(), IrRuntimeValue()});
  ASSERT_TRUE(unwritten.completed) << unwritten.error;
  EXPECT_EQ(undefined.arguments[2].flatten(), unwritten.arguments[1].flatten());
}

TEST_F(IrInterpreterTest, RunsItCannotModelStopWithATestFailure) {
  IrFunction* intrinsic = oneOperation(f32(1), f32(1), [&](IrBasicBlock* b, IrValue* x) {
    IrIntrinInstruction::create(b, 7, "target op", 0, 0, 0, f32(1), SourceLocation());
    return static_cast<IrInstruction*>(cast<IrLdInstruction>(x));
  });
  EXPECT_NONFATAL_FAILURE(
      {
        const IrRunResult run =
            runIrFunction(*intrinsic, {IrRuntimeValue::vector(IrScalarKind::FP32, {1}), {}});
        EXPECT_FALSE(run.completed);
        EXPECT_TRUE(run.notCovered);
      },
      "not covered: the intrinsic target op");

  IrFunction* derivative = oneOperation(f32(1), f32(1), [&](IrBasicBlock* b, IrValue* x) {
    IrUnaryInstruction* ddx = IrUnaryInstruction::create(b, IrOpcode::DDX, f32(1), SourceLocation());
    ddx->setOperand(0, x);
    return ddx;
  });
  EXPECT_NONFATAL_FAILURE(
      runIrFunction(*derivative, {IrRuntimeValue::vector(IrScalarKind::FP32, {1}), {}}),
      "no derivative");

  // An element index past the end of an array argument.
  IrFunction* outside = makeFunction("h");
  IrArgument* array = outside->addArgument(ptr(IrArrayType::get(2, f32(4))), "m", ARGUMENT_IN,
                                           SourceLocation());
  IrBasicBlock* entry = outside->getEntryBlock();
  IrGetElemPtrInstruction* element =
      IrGetElemPtrInstruction::create(entry, ptr(f32(4)), 2, SourceLocation());
  element->setOperand(0, array);
  element->setOperand(1, i32Splat(0, 1));
  element->setOperand(2, i32Splat(2, 1));
  IrLdInstruction::create(entry, f32(4), SourceLocation())->setOperand(0, element);
  IrRetInstruction::create(entry, SourceLocation());
  link(entry, outside->getExitBlock());
  EXPECT_NONFATAL_FAILURE(
      runIrFunction(*outside, {IrRuntimeValue::ofType(IrArrayType::get(2, f32(4)),
                                                      {1, 2, 3, 4, 5, 6, 7, 8})}),
      "index 2 outside an aggregate of 2 elements");

  // A block that branches to itself.
  IrFunction* endless = makeFunction("e");
  IrBasicBlock* loop = IrBasicBlock::create(endless, "loop", SourceLocation());
  link(endless->getEntryBlock(), loop);
  IrBrInstruction::create(loop, SourceLocation());
  link(loop, loop);
  testing::IrRunOptions options;
  options.stepLimit = 1000;
  EXPECT_NONFATAL_FAILURE(runIrFunction(*endless, {}, options), "passed 1000 steps");
}

// A uniform whose samplers were all split off points at void, and the addresses into it
// stay until dead-code removal: forming one is no failure, loading through one is.
TEST_F(IrInterpreterTest, AddressesIntoAUniformThatHoldsNothingFailOnlyWhenRead) {
  IrGlobalConstant* emptied = IrGlobalConstant::create(module()->getFirstConstantBuffer(),
                                                       ptr(IrVoidType::get(), 1), "P", SourceLocation());
  const auto run = [&](bool load) {
    IrFunction* f = makeFunction(load ? "read" : "dead");
    IrBasicBlock* entry = f->getEntryBlock();
    IrGetElemPtrInstruction* address =
        IrGetElemPtrInstruction::create(entry, ptr(f32(4), 1), 2, SourceLocation());
    address->setOperand(0, emptied);
    address->setOperand(1, i32Splat(0, 1));
    address->setOperand(2, i32Splat(1, 1));
    if (load) IrLdInstruction::create(entry, f32(4), SourceLocation())->setOperand(0, address);
    IrRetInstruction::create(entry, SourceLocation());
    link(entry, f->getExitBlock());
    return runIrFunction(*f, {});
  };
  EXPECT_TRUE(run(false).completed);
  EXPECT_NONFATAL_FAILURE(EXPECT_FALSE(run(true).completed), "steps into a value that is not an array or struct");
}

}  // namespace
}  // namespace vorna
