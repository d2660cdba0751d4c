// "constant propagation": chains folded in one run, pred results and the entry and exit
// blocks left alone unless a folded operand reaches them.
#include <gtest/gtest.h>

#include "PassFixture.h"
#include "passes/ConstantPropagationPass.h"

namespace vorna {
namespace {

using testing::PassTest;

class ConstantPropagationPassTest : public PassTest {};

TEST_F(ConstantPropagationPassTest, ChainsFoldAndReachTheExitBlock) {
  IrFunction* main = function("main");
  IrBasicBlock* entry = main->getEntryBlock();
  IrBasicBlock* exit = main->getExitBlock();
  IrBasicBlock* body = block(main, "body");
  IrTemp* out = IrTemp::create(module(), ptr(f32(2), 2), "out", SourceLocation());
  // The entry block's ADD has constant operands but is not scanned; the exit block's NEG
  // reads a folded value and folds in turn.
  IrInstruction* unscanned = binary(entry, IrOpcode::ADD, f32Splat(1.0, 1), f32Splat(1.0, 1));
  br(entry, body);
  IrInstruction* sum = binary(body, IrOpcode::ADD, f32Splat(1.0, 2), f32Splat(2.0, 2));
  IrInstruction* product = binary(body, IrOpcode::MUL, sum, f32Splat(2.0, 2));
  store(body, product, out);
  IrInstruction* reread = load(body, out);
  IrShufInstruction* shuffle = IrShufInstruction::create(body, f32(2), 2, SourceLocation());
  shuffle->setOperand(0, product);
  shuffle->setOperand(1, reread);
  shuffle->setSelector(1, ShufSelector{1, 0});
  IrValue* compare = brc(body, exit, exit, product, f32Splat(1.0, 2))->getOperand(0);
  store(exit, unary(exit, IrOpcode::NEG, product), out);
  store(exit, shuffle, out);
  IrRetInstruction::create(exit, SourceLocation());

  ASSERT_TRUE(runPass(createConstantPropagationPass));
  EXPECT_EQ(unscanned->getBlock(), entry);
  EXPECT_EQ(renumbered(lines(body)),
            "%1 void ST fp32{6.0, 6.0}, %2\n"
            "%3 2/fp32 LD %2\n"
            "%4 2/fp32 SHUF fp32{6.0, 6.0}.x-,  %3.-x\n"
            "%5 pred CMP.lt fp32{6.0, 6.0}, fp32{1.0, 1.0}\n"
            "%6 void BRC %5\n");
  EXPECT_TRUE(compare->isCmpInstruction());
  EXPECT_EQ(renumbered(lines(exit)),
            "%1 void ST fp32{-6.0, -6.0}, %2\n"
            "%3 void ST %4, %2\n"
            "%5 void RET \n");
}

TEST_F(ConstantPropagationPassTest, AFunctionWithoutBodyBlocksIsUnchanged) {
  IrFunction* main = function("main");
  IrInstruction* sum =
      binary(main->getEntryBlock(), IrOpcode::ADD, f32Splat(1.0, 1), f32Splat(1.0, 1));
  br(main->getEntryBlock(), main->getExitBlock());
  ASSERT_TRUE(runPass(createConstantPropagationPass));
  EXPECT_EQ(sum->getBlock(), main->getEntryBlock());
}

}  // namespace
}  // namespace vorna
