// "break critical edges": blocks that both join and branch are split after their first
// instruction that is not a PHI.
#include <gtest/gtest.h>

#include "PassFixture.h"
#include "passes/BreakCriticalEdgesPass.h"

namespace vorna {
namespace {

using testing::PassTest;

// Builds small control flow graphs by hand, runs the pass through the fixture's runPass and checks
// the block count, and in the loop case the edges too. Both cases use a loop header with two
// predecessors and two successors, the shape the pass looks for. They differ in what follows the
// PHI: a compare that can stay behind while the branch moves, or the branch itself, which leaves
// nothing to move.
class BreakCriticalEdgesPassTest : public PassTest {
protected:
  bool run() { return runPass(createBreakCriticalEdgesPass); }
};

TEST_F(BreakCriticalEdgesPassTest, LoopHeaderKeepsPhisAndCompareAndBranchesFromANewBlock) {
  IrFunction* main = function("main");
  IrBasicBlock* entry = main->getEntryBlock();
  IrBasicBlock* header = block(main, "header");
  IrBasicBlock* latch = block(main, "latch");
  IrBasicBlock* after = block(main, "after");
  br(entry, header);
  IrInstruction* phi = IrPhiInstruction::create(header, i32(1), 2, SourceLocation());
  IrInstruction* branch = brc(header, latch, after, phi, i32Splat(4, 1));
  IrInstruction* next = binary(latch, IrOpcode::ADD, phi, i32Splat(1, 1));
  br(latch, header);
  // The PHI is made before its loop value exists, so its operands are filled in once the latch
  // holds the ADD.
  phi->setOperand(0, i32Splat(0, 1));
  phi->setOperand(1, next);
  ret(after);
  // A join with one successor and a branch with one predecessor stay whole.
  const std::uint32_t blocks = main->getBlockCount();

  ASSERT_TRUE(run());
  EXPECT_EQ(main->getBlockCount(), blocks + 1);
  IrBasicBlock* split = branch->getBlock();
  EXPECT_NE(split, header);
  // The new block goes to the end of the list, just before the exit block, not next to the header.
  EXPECT_EQ(split->getNext(), main->getExitBlock());
  // PHI, compare and the new BR to the split block; the old BRC has moved out.
  EXPECT_EQ(header->getInstructionCount(), 3u);
  EXPECT_TRUE(header->getLastInstruction()->isBrInstruction());
  ASSERT_EQ(header->getSuccessorCount(), 1u);
  EXPECT_EQ(header->getSuccessor(0), split);
  ASSERT_EQ(split->getSuccessorCount(), 2u);
  EXPECT_EQ(split->getSuccessor(0), latch);
  EXPECT_EQ(split->getSuccessor(1), after);
  EXPECT_EQ(latch->getPredecessor(0), split);
  EXPECT_EQ(after->getPredecessor(0), split);
  EXPECT_TRUE(main->getExitBlock()->verifyEdges());
}

TEST_F(BreakCriticalEdgesPassTest, ABlockOfPhisAndItsBranchIsLeftWhole) {
  IrFunction* main = function("main");
  IrBasicBlock* entry = main->getEntryBlock();
  IrBasicBlock* header = block(main, "header");
  IrBasicBlock* latch = block(main, "latch");
  IrBasicBlock* after = block(main, "after");
  // Loading the condition in the entry block keeps a compare out of the header, so the first
  // instruction after its PHI is the BRC.
  IrValue* condition = pred(entry);
  br(entry, header);
  IrInstruction* phi = IrPhiInstruction::create(header, i32(1), 2, SourceLocation());
  link(header, latch);
  link(header, after);
  IrBrcInstruction::create(header, SourceLocation())->setOperand(0, condition);
  phi->setOperand(0, i32Splat(0, 1));
  phi->setOperand(1, binary(latch, IrOpcode::ADD, phi, i32Splat(1, 1)));
  br(latch, header);
  ret(after);
  const std::uint32_t blocks = main->getBlockCount();
  ASSERT_TRUE(run());
  EXPECT_EQ(main->getBlockCount(), blocks);
}

}  // namespace
}  // namespace vorna
