// "simplify math expression trees": constant regrouping of single nodes, then the flattened
// trees with their folding, cancellation, repeated terms, common factors and idempotent
// duplicates. Each result is stored; the block is printed without the instructions no store reads.
#include <gtest/gtest.h>

#include <functional>
#include <set>

#include "PassFixture.h"
#include "ir/IrAnnotation.h"
#include "ir/IrConstant.h"
#include "ir/IrFunction.h"
#include "ir/ProgramBinding.h"
#include "passes/SimplifyMathExpressionTreesPass.h"

namespace vorna {
namespace {

using testing::PassTest;

// Each case builds an expression in a new block body_, and simplify() stores its result, runs the
// pass and returns the block as text to compare. startCase() must come first, since op() and
// simplify() add to body_.
class SimplifyMathExpressionTreesPassTest : public PassTest {
protected:
  void startCase() {
    main_ = function("main");
    body_ = block(main_, "body");
    br(main_->getEntryBlock(), body_);
  }
  IrInstruction* op(IrOpcode opcode, IrValue* a, IrValue* b) { return binary(body_, opcode, a, b); }
  IrInstruction* op(IrOpcode opcode, IrValue* a) { return unary(body_, opcode, a); }
  std::string simplify(IrValue* result, IrValue* output = nullptr) {
    // The store is the root that liveLines() starts from. Without it the expression would have no
    // reader and would not be printed.
    store(body_, result, output != nullptr ? output : value(ptr(result->getType()), 9099));
    // EXPECT and not ASSERT, because a failing ASSERT returns without a value and this function
    // has to return a string.
    EXPECT_TRUE(runPass([](PassRef& p) { createSimplifyMathExpressionTreesPass(p); }));
    // Numbers follow first appearance in the text, so expected strings do not depend on real ids,
    // and a number that appears twice means the same value.
    return renumbered(liveLines(body_));
  }
  // The instructions that the stores read, directly or not: the inner nodes of a rebuilt
  // tree stay for a later dead-code pass.
  static std::string liveLines(const IrBasicBlock* block) {
    std::set<const IrValue*> live;
    // Operands stand before their readers in a block, so one walk from the end has seen all
    // readers of an instruction in it before reaching the instruction itself.
    for (IrInstruction* i = block->getLastInstruction(); i != nullptr; i = i->getPrevious()) {
      if (!i->hasSideEffects() && live.count(i) == 0) continue;
      live.insert(i);
      for (std::uint32_t k = 0; k < i->getOperandCount(); ++k) live.insert(i->getOperand(k));
    }
    std::string text;
    // A second walk, now forwards, prints what was marked in block order.
    for (IrInstruction* i : *block)
      if (live.count(i) != 0) text += printed(i, 0) + "\n";
    return text;
  }

  IrFunction* main_ = nullptr;
  IrBasicBlock* body_ = nullptr;
};

struct TreeCase {
  const char* name;
  // The expression is built when this is called and not when the table is made, so its
  // instructions go into the body_ that startCase() has just set.
  std::function<IrValue*()> build;
  const char* expected;
};

// The inputs are made first, so their ids sort before every instruction's.
TEST_F(SimplifyMathExpressionTreesPassTest, ConstantsAndDistribution) {
  IrValue* x = value(f32(1), 9001);
  IrValue* y = value(f32(1), 9002);
  // A constant is expected as the second operand whatever side it was written on. In the first
  // case 2 and 3 fold to 5 and one ADD is left of two.
  const TreeCase cases[] = {
      {"(a + 2) + 3 is 5 + a",
       [&] { return op(IrOpcode::ADD, op(IrOpcode::ADD, x, f32Splat(2.0, 1)), f32Splat(3.0, 1)); },
       "%1 1/fp32 ADD %2, fp32{5.0}\n%3 void ST %1, %4\n"},
      {"x - 3 is -3 + x", [&] { return op(IrOpcode::SUB, x, f32Splat(3.0, 1)); },
       "%1 1/fp32 ADD %2, fp32{-3.0}\n%3 void ST %1, %4\n"},
      {"2 * (x + 3) is 6 + 2 * x",
       [&] {
         // The factor is multiplied into the constant, 2 * 3 = 6, so there are still one MUL and
         // one ADD. With x + y in the sum, distribution would need a second MUL, and the next case
         // keeps the product.
         return op(IrOpcode::MUL, f32Splat(2.0, 1), op(IrOpcode::ADD, x, f32Splat(3.0, 1)));
       },
       "%1 1/fp32 MUL %2, fp32{2.0}\n%3 1/fp32 ADD %1, fp32{6.0}\n%4 void ST %3, %5\n"},
      {"2 * (x + y) stays a product of a sum",
       [&] { return op(IrOpcode::MUL, f32Splat(2.0, 1), op(IrOpcode::ADD, x, y)); },
       "%1 1/fp32 ADD %2, %3\n%4 1/fp32 MUL %1, fp32{2.0}\n%5 void ST %4, %6\n"},
      {"x * 0 is 0", [&] { return op(IrOpcode::MUL, x, f32Splat(0.0, 1)); },
       "%1 void ST fp32{0.0}, %2\n"},
      {"x + 0 and x * 1 are x",
       [&] {
         // The sum reduces to x first, then the product of x and 1 does, so the store reads x
         // itself and no arithmetic is left.
         return op(IrOpcode::MUL, op(IrOpcode::ADD, x, f32Splat(0.0, 1)), f32Splat(1.0, 1));
       },
       "%1 void ST %2, %3\n"},
  };
  for (const TreeCase& c : cases) {
    SCOPED_TRACE(c.name);
    startCase();
    EXPECT_EQ(simplify(c.build()), c.expected);
  }
}

TEST_F(SimplifyMathExpressionTreesPassTest, LeavesCancelCombineAndFactor) {
  IrValue* a = value(f32(4), 9001);
  IrValue* b = value(f32(4), 9002);
  IrValue* c = value(f32(4), 9003);
  IrValue* d = value(f32(4), 9004);
  // Terms are counted: three of a become a MUL by 3, while two stay one ADD, since a MUL would
  // save nothing. A NEG counts against its operand, so a + a + NEG a leaves 2 - 1 = 1, plain a.
  // When no term is left, the result is 0 for a sum and 1 for a product, made by converting an
  // integer constant.
  const TreeCase cases[] = {
      {"x + x + x is x * 3",
       [&] { return op(IrOpcode::ADD, op(IrOpcode::ADD, a, a), a); },
       "%1 4/fp32 MUL %2, fp32{3.0, 3.0, 3.0, 3.0}\n%3 void ST %1, %4\n"},
      {"x + x stays", [&] { return op(IrOpcode::ADD, a, a); },
       "%1 4/fp32 ADD %2, %2\n%3 void ST %1, %4\n"},
      {"(x - y) + y is x",
       [&] { return op(IrOpcode::ADD, op(IrOpcode::SUB, a, b), b); }, "%1 void ST %2, %3\n"},
      {"a SUB without an ADD next to it stays", [&] { return op(IrOpcode::SUB, a, b); },
       "%1 4/fp32 SUB %2, %3\n%4 void ST %1, %5\n"},
      {"x + NEG x is the integer 0 converted",
       [&] { return op(IrOpcode::ADD, a, op(IrOpcode::NEG, a)); },
       "%1 4/fp32 CONV int32{0, 0, 0, 0}\n%2 void ST %1, %3\n"},
      {"x * RCP x is the integer 1 converted",
       [&] { return op(IrOpcode::MUL, op(IrOpcode::RCP, a), a); },
       "%1 4/fp32 CONV int32{1, 1, 1, 1}\n%2 void ST %1, %3\n"},
      {"one NEG cancels one x",
       [&] { return op(IrOpcode::ADD, op(IrOpcode::ADD, a, a), op(IrOpcode::NEG, a)); },
       "%1 void ST %2, %3\n"},
      {"a * b + a * c is a * (b + c)",
       [&] { return op(IrOpcode::ADD, op(IrOpcode::MUL, a, b), op(IrOpcode::MUL, a, c)); },
       "%1 4/fp32 ADD %2, %3\n%4 4/fp32 MUL %5, %1\n%6 void ST %4, %7\n"},
      {"a * b + c * d stays unfactored",
       [&] { return op(IrOpcode::ADD, op(IrOpcode::MUL, a, b), op(IrOpcode::MUL, c, d)); },
       "%1 4/fp32 MUL %2, %3\n%4 4/fp32 MUL %5, %6\n%7 4/fp32 ADD %1, %4\n%8 void ST %7, %9\n"},
      {"MIN(a, a, b) is MIN(a, b)",
       [&] { return op(IrOpcode::MIN, op(IrOpcode::MIN, a, b), a); },
       "%1 4/fp32 MIN %2, %3\n%4 void ST %1, %5\n"},
      {"an inner node with two uses is a leaf",
       [&] {
         IrInstruction* shared = op(IrOpcode::ADD, a, b);
         // This store is a second reader, so the value of shared is needed whatever happens to the
         // outer tree. Its ADD is printed once, and the outer tree adds c and d first and then
         // shared as a single leaf.
         store(body_, shared, value(ptr(f32(4)), 9098));
         return op(IrOpcode::ADD, op(IrOpcode::ADD, shared, d), c);
       },
       "%1 4/fp32 ADD %2, %3\n%4 void ST %1, %5\n%6 4/fp32 ADD %7, %8\n"
       "%9 4/fp32 ADD %6, %1\n%10 void ST %9, %11\n"},
  };
  for (const TreeCase& c : cases) {
    SCOPED_TRACE(c.name);
    startCase();
    EXPECT_EQ(simplify(c.build()), c.expected);
  }
}

// Bools count on their byte lanes, and a bool constant holds one bit: a count of bools
// stays a sum, and a cancelled sum is the bool zero, since nothing converts to bool.
TEST_F(SimplifyMathExpressionTreesPassTest, BoolCountsStaySums) {
  IrVectorType* bool1 = vec(IrScalarKind::BOOL, 1);
  IrValue* x = value(bool1, 9001);
  IrValue* t = IrVectorConstant::getOfTypeFromInt(bool1, 1);
  // Folding true + true would need the value 2, which one bit cannot hold, so both constants stay
  // as separate terms. In the last case the zero is stored directly, without the CONV seen for
  // floats.
  const TreeCase cases[] = {
      {"x + x + x stays three terms", [&] { return op(IrOpcode::ADD, op(IrOpcode::ADD, x, x), x); },
       "%1 1/bool ADD %2, %2\n%3 1/bool ADD %1, %2\n%4 void ST %3, %5\n"},
      {"(x + true) + true keeps both constants",
       [&] { return op(IrOpcode::ADD, op(IrOpcode::ADD, x, t), t); },
       "%1 1/bool ADD %2, bool{1}\n%3 1/bool ADD %1, bool{1}\n%4 void ST %3, %5\n"},
      {"x + NEG x is false", [&] { return op(IrOpcode::ADD, x, op(IrOpcode::NEG, x)); },
       "%1 void ST bool{0}, %2\n"},
  };
  for (const TreeCase& c : cases) {
    SCOPED_TRACE(c.name);
    startCase();
    EXPECT_EQ(simplify(c.build()), c.expected);
  }
}

TEST_F(SimplifyMathExpressionTreesPassTest, XorKeepsDuplicates) {
  startCase();
  IrValue* n = value(i32(1), 9001);
  // XOR is not idempotent like MIN: MIN(5, 5) is 5 but 5 XOR 5 is 0, so dropping one of two equal
  // operands would change the result. The pair is left as it is.
  EXPECT_EQ(simplify(op(IrOpcode::XOR, n, n)), "%1 1/int32 XOR %2, %2\n%3 void ST %1, %4\n");
}

// Fixed-point values and arithmetic saturate at -2 and 2: x + x + x made x * 3 would multiply
// by the constant 3 saturated to 2, and (x + x) - y regrouped as x + (x - y) is 2, not 1,
// for x = 1.5 and y = 1. Its trees keep their shape.
TEST_F(SimplifyMathExpressionTreesPassTest, FixedPointTreesKeepTheirShape) {
  IrVectorType* fixed = vec(IrScalarKind::FX10, 1);
  IrValue* x = value(fixed, 9001);
  IrValue* y = value(fixed, 9002);
  // Cancelling is wrong here as well. For x = -1.5 and y = 1, x - y saturates to -2 and adding y
  // gives -1, while the cancelled form would give -1.5.
  const TreeCase cases[] = {
      {"x + x + x", [&] { return op(IrOpcode::ADD, op(IrOpcode::ADD, x, x), x); },
       "%1 1/fx10 ADD %2, %2\n%3 1/fx10 ADD %1, %2\n%4 void ST %3, %5\n"},
      {"(x + x) - y", [&] { return op(IrOpcode::SUB, op(IrOpcode::ADD, x, x), y); },
       "%1 1/fx10 ADD %2, %2\n%3 1/fx10 SUB %1, %4\n%5 void ST %3, %6\n"},
      {"(x - y) + y", [&] { return op(IrOpcode::ADD, op(IrOpcode::SUB, x, y), y); },
       "%1 1/fx10 SUB %2, %3\n%4 1/fx10 ADD %1, %3\n%5 void ST %4, %6\n"},
  };
  for (const TreeCase& c : cases) {
    SCOPED_TRACE(c.name);
    startCase();
    EXPECT_EQ(simplify(c.build()), c.expected);
  }
}

// A value stored into an invariant output is neither regrouped nor rebuilt.
TEST_F(SimplifyMathExpressionTreesPassTest, InvariantOutputsAreLeftAlone) {
  startCase();
  IrArgument* position =
      main_->addArgument(ptr(f32(4)), "position", ARGUMENT_OUT, SourceLocation());
  // The POSITION binding is attached before simplify() runs the pass, so the pass can find it on
  // the argument that the result is stored to.
  VaryingBinding::create(BindingListAnnotation::create(position, BindingCategory::VARYING),
                         VaryingSemantic::POSITION, 0, 0, SourceLocation(), 0, 0, 1, "position",
                         SourceLocation());
  IrValue* a = value(f32(4), 9001);
  IrValue* b = value(f32(4), 9002);
  // Elsewhere this would fold to a + 5, as in the scalar case (a + 2) + 3 above.
  IrInstruction* sum = op(IrOpcode::ADD, op(IrOpcode::ADD, a, f32Splat(2.0, 4)), f32Splat(3.0, 4));
  // Elsewhere b would cancel and leave a.
  IrInstruction* difference = op(IrOpcode::SUB, op(IrOpcode::ADD, a, b), b);
  IrInstruction* result = op(IrOpcode::MUL, sum, difference);
  // All five operations remain as written. The rule thus covers the whole expression behind the
  // stored value, including sum and difference, which reach the output through the MUL.
  EXPECT_EQ(simplify(result, position),
            "%1 4/fp32 ADD %2, fp32{2.0, 2.0, 2.0, 2.0}\n%3 4/fp32 ADD %1, fp32{3.0, 3.0, 3.0, 3.0}\n"
            "%4 4/fp32 ADD %2, %5\n%6 4/fp32 SUB %4, %5\n%7 4/fp32 MUL %3, %6\n%8 void ST %7, %9\n");
}

}  // namespace
}  // namespace vorna
