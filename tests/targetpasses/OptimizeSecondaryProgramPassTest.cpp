// "optimize secondary program": the uniform leaves of a chain of one commutative operation
// are combined first, in their old order, followed by the other leaves.
#include <gtest/gtest.h>

#include <string>

#include "ir/IrModule.h"
#include "targetpasses/OptimizeSecondaryProgramPass.h"
#include "targetpasses/TargetPassFixture.h"

namespace vorna {
namespace {

using testing::TargetPassTest;

class OptimizeSecondaryProgramPassTest : public TargetPassTest {
protected:
  // A load of a uniform of the default constant buffer.
  IrValue* uniform(const char* name) {
    IrConstantBuffer* buffer = module()->findConstantBuffer(IrConstantBuffer::DEFAULT_INDEX);
    return load(f32(1), IrGlobalConstant::create(buffer, ptr(f32(1)), name, SourceLocation()));
  }
  // A load of a varying input: not uniform.
  IrValue* varying(std::uint32_t label) { return load(f32(1), value(ptr(f32(1)), label)); }
  IrArgument* output() { return argument(f32(1), "o", ARGUMENT_OUT, SourceLocation()); }
  void run() {
    EXPECT_TRUE(runPass(createOptimizeSecondaryProgramPass()));
    verifyFunction(main_);
  }
};

// a * u1 * b * u2 becomes ((u1 * u2) * a) * b; the old products lose their users.
TEST_F(OptimizeSecondaryProgramPassTest, UniformLeavesCombineFirst) {
  makeEntry();
  IrValue* a = varying(90);
  IrValue* u1 = uniform("u1");
  IrValue* b = varying(91);
  IrValue* u2 = uniform("u2");
  store(op(IrOpcode::MUL, op(IrOpcode::MUL, op(IrOpcode::MUL, a, u1), b), u2), output());
  run();
  const IrInstruction* stored = nullptr;
  for (IrInstruction* instruction : *body_)
    if (instruction->isStInstruction()) stored = instruction;
  ASSERT_NE(stored, nullptr);
  const auto* last = cast<IrInstruction>(stored->getOperand(0));
  EXPECT_EQ(last->getOperand(1), b);
  const auto* middle = cast<IrInstruction>(last->getOperand(0));
  EXPECT_EQ(middle->getOperand(1), a);
  const auto* first = cast<IrInstruction>(middle->getOperand(0));
  EXPECT_EQ(first->getOperand(0), u1);
  EXPECT_EQ(first->getOperand(1), u2);
}

// Chains that already start with their uniform leaves, hold none or only uniform ones, and
// non-commutative operations stay as they are; a + u1 turns round.
TEST_F(OptimizeSecondaryProgramPassTest, OnlyChainsWithAUniformLeafBehindAnotherChange) {
  struct Case {
    const char* name;
    IrOpcode opcode;
    bool uniformFirst;
    bool uniformSecond;
    bool changes;
  };
  const Case cases[] = {
      {"u + a", IrOpcode::ADD, true, false, false},
      {"a + u", IrOpcode::ADD, false, true, true},
      {"a max u", IrOpcode::MAX, false, true, true},
      {"a + b", IrOpcode::ADD, false, false, false},
      {"u + u", IrOpcode::ADD, true, true, false},
      {"a - u", IrOpcode::SUB, false, true, false},
  };
  for (const Case& c : cases) {
    startCase();
    makeEntry();
    IrValue* x = c.uniformFirst ? uniform("x") : varying(90);
    IrValue* y = c.uniformSecond ? uniform("y") : varying(91);
    IrInstruction* root = op(c.opcode, x, y);
    store(root, output());
    ASSERT_TRUE(runPass(createOptimizeSecondaryProgramPass()));
    const IrInstruction* stored = body_->getLastInstruction()->getPrevious();
    const auto* now = cast<IrInstruction>(stored->getOperand(0));
    EXPECT_EQ(now != root, c.changes) << c.name;
    if (c.changes) {
      EXPECT_EQ(now->getOperand(0), y) << c.name;
      EXPECT_EQ(now->getOperand(1), x) << c.name;
    }
  }
}

// A fixed-point sum or product saturates at every step: a uniform leaf behind a varying
// one stays there. A fixed-point maximum, the same in any order, turns round.
TEST_F(OptimizeSecondaryProgramPassTest, FixedPointSumsAndProductsKeepTheirOrder) {
  IrVectorType* fixed = IrVectorType::get(IrScalarKind::FX10, 1);
  for (IrOpcode opcode : {IrOpcode::ADD, IrOpcode::MUL, IrOpcode::MAX}) {
    startCase();
    makeEntry();
    IrValue* a = load(fixed, value(ptr(fixed), 90));
    IrConstantBuffer* buffer = module()->findConstantBuffer(IrConstantBuffer::DEFAULT_INDEX);
    IrValue* u = load(fixed, IrGlobalConstant::create(buffer, ptr(fixed), "u", SourceLocation()));
    IrInstruction* root = op(opcode, a, u);
    store(root, argument(fixed, "o", ARGUMENT_OUT, SourceLocation()));
    ASSERT_TRUE(runPass(createOptimizeSecondaryProgramPass()));
    verifyFunction(main_);
    const IrInstruction* stored = body_->getLastInstruction()->getPrevious();
    EXPECT_EQ(stored->getOperand(0) == root, opcode != IrOpcode::MAX) << dump(body_);
  }
}

// An inner product with a second reader is a leaf of the outer chain and a root itself;
// texture-like and derivative results are never uniform, arithmetic on uniforms is.
TEST_F(OptimizeSecondaryProgramPassTest, UniformityFollowsOperands) {
  makeEntry();
  IrValue* u = uniform("u");
  IrValue* a = varying(90);
  auto pass = createOptimizeSecondaryProgramPass();
  auto& secondary = static_cast<OptimizeSecondaryProgramPass&>(*pass);
  EXPECT_TRUE(secondary.isUniformValue(op(IrOpcode::RCP, op(IrOpcode::MUL, u, u))));
  EXPECT_TRUE(secondary.isUniformValue(f32Splat(2.0, 1)));
  EXPECT_FALSE(secondary.isUniformValue(op(IrOpcode::DDX, u)));
  EXPECT_FALSE(secondary.isUniformValue(op(IrOpcode::ADD, u, a)));
  EXPECT_FALSE(secondary.isUniformValue(nullptr));

  IrInstruction* shared = op(IrOpcode::ADD, a, u);
  store(shared, output());
  store(op(IrOpcode::ADD, shared, u), output());
  ASSERT_TRUE(runPass(pass));
  verifyFunction(main_);
  // Both sums turned round: u + a, then u + (u + a).
  for (IrInstruction* instruction : *body_) {
    if (instruction->getOpcode() != IrOpcode::ADD || instruction->getUseCount() == 0) continue;
    EXPECT_EQ(instruction->getOperand(0), u) << dump(body_);
  }
}

}  // namespace
}  // namespace vorna
