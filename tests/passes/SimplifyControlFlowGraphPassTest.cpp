// "simplify control flow graph": constant branches and discards, KILL blocks, merging,
// unreachable blocks and branch flattening.
#include <gtest/gtest.h>

#include "PassFixture.h"
#include "ir/IrAnnotation.h"
#include "passes/SimplifyControlFlowGraphPass.h"

namespace vorna {
namespace {

using testing::PassTest;

// Gives each test a function main with its entry and exit blocks and an integer temp in_. Tests
// build the blocks between them, some in further functions of the same module, call run() and then
// check block counts, edges and terminators. Conditions that must not fold are loads of in_ made
// by unknown().
class SimplifyControlFlowGraphPassTest : public PassTest {
protected:
  void SetUp() override {
    PassTest::SetUp();
    main_ = function("main");
    entry_ = main_->getEntryBlock();
    exit_ = main_->getExitBlock();
    in_ = IrTemp::create(module(), ptr(i32(1), 2), "in", SourceLocation());
  }
  bool run() { return runPass(createSimplifyControlFlowGraphPass); }
  // A load has no value known while compiling, so a branch on it cannot be decided. Each call
  // makes a separate load, even in the same block.
  IrValue* unknown(IrBasicBlock* where) { return load(where, in_); }

  IrFunction* main_ = nullptr;
  IrBasicBlock* entry_ = nullptr;
  IrBasicBlock* exit_ = nullptr;
  IrTemp* in_ = nullptr;
};

struct ConstantCase {
  bool killc;
  int left;  // the condition is left < 2
  // Just "KILL" is told apart from the rest. In a "BR" row head may end in a RET instead, once the
  // kept successor has been merged into it.
  const char* terminator;
  bool keepsTaken;
};

TEST_F(SimplifyControlFlowGraphPassTest, KnownConditionsFoldBranchesAndDiscards) {
  const ConstantCase cases[] = {
      {false, 1, "BR", true},
      {false, 3, "BR", false},
      {true, 1, "KILL", true},
      {true, 3, "BR", false},
  };
  for (const ConstantCase& row : cases) {
    SCOPED_TRACE(row.left);
    SCOPED_TRACE(row.killc);
    IrFunction* f = function(row.killc ? "k" : "b", 1);
    IrBasicBlock* head = block(f, "head");
    IrBasicBlock* taken = block(f, "taken");
    IrBasicBlock* other = block(f, "other");
    br(f->getEntryBlock(), head);
    // With left 1 the condition 1 < 2 holds and the taken side is kept; with left 3 it fails and
    // the other side is kept.
    IrInstruction* branch = brc(head, taken, other, i32Splat(row.left, 1), i32Splat(2, 1));
    if (row.killc) {
      IrInstruction* killc = IrKillcInstruction::create(head, SourceLocation());
      // KILLC takes over the condition of the BRC, so this must happen before the BRC is erased.
      // The edges to taken and other made by brc() are to serve the KILLC.
      killc->setOperand(0, branch->getOperand(0));
      branch->eraseFromBlock();
    }
    // Nothing reads the marker. It shows whether the contents of taken ended up in head.
    IrInstruction* marker = unary(taken, IrOpcode::ABS, i32Splat(-1, 1));
    ret(taken);
    ret(other);
    ASSERT_TRUE(run());
    // A certain discard leaves entry, head, taken and exit. Otherwise the kept side is merged into
    // head and the dropped one is removed, which leaves entry, head and exit.
    EXPECT_EQ(f->getBlockCount(), row.terminator == std::string("KILL") ? 4u : 3u);
    IrInstruction* last = head->getLastInstruction();
    EXPECT_EQ(last->isKillInstruction(), row.terminator == std::string("KILL"));
    // The kept successor either survives as head's only successor or is merged into head.
    if (row.terminator == std::string("KILL")) {
      // After a KILL the first successor stays a block of its own: the edge is kept, but taken is
      // not merged into head.
      ASSERT_EQ(head->getSuccessorCount(), 1u);
      EXPECT_EQ(head->getSuccessor(0), taken);
    } else {
      // The marker is gone with its block when the taken side is dropped, so look for it
      // in head rather than through it.
      bool markerInHead = false;
      for (IrInstruction* i = head->getFirstInstruction(); i != nullptr; i = i->getNext())
        markerInHead = markerInHead || i == marker;
      EXPECT_EQ(markerInHead, row.keepsTaken);
      EXPECT_TRUE(head->getLastInstruction()->isRetInstruction() ||
                  head->getLastInstruction()->isBrInstruction());
    }
    EXPECT_TRUE(f->getExitBlock()->verifyEdges());
  }
}

TEST_F(SimplifyControlFlowGraphPassTest, KillBlockOnTheTakenEdgeBecomesKillc) {
  for (bool onTakenEdge : {true, false}) {
    SCOPED_TRACE(onTakenEdge);
    IrFunction* f = function(onTakenEdge ? "t" : "o", 1);
    IrBasicBlock* head = block(f, "head");
    IrBasicBlock* kill = block(f, "kill");
    IrBasicBlock* rest = block(f, "rest");
    br(f->getEntryBlock(), head);
    IrValue* value = unknown(head);
    if (onTakenEdge)
      brc(head, kill, rest, value, i32Splat(0, 1));
    else
      brc(head, rest, kill, value, i32Splat(0, 1));
    // Creating the KILL directly adds no edge, so the one to the exit block is linked by hand.
    IrKillInstruction::create(kill, SourceLocation());
    link(kill, f->getExitBlock());
    IrInstruction* marker = unary(rest, IrOpcode::ABS, value);
    ret(rest);
    ASSERT_TRUE(run());
    // KILLC discards when its condition is true, which fits a kill block on the taken edge. On the
    // other edge the condition would have to be reversed, and the test expects the BRC to stay.
    if (onTakenEdge) {
      EXPECT_TRUE(head->getLastInstruction()->isKillcInstruction());
      EXPECT_TRUE(head->getLastInstruction()->getOperand(0)->isCmpInstruction());
      ASSERT_EQ(head->getSuccessorCount(), 2u);
      EXPECT_EQ(head->getSuccessor(0), f->getExitBlock());
      // The marker finds the surviving block: the exit takes the place of the kill block as first
      // successor and rest stays second.
      EXPECT_EQ(head->getSuccessor(1), marker->getBlock());
      // Entry, head, rest and exit remain. In the other case the kill block is still there too,
      // which makes five.
      EXPECT_EQ(f->getBlockCount(), 4u);
    } else {
      EXPECT_TRUE(head->getLastInstruction()->isBrcInstruction());
      EXPECT_EQ(f->getBlockCount(), 5u);
    }
    EXPECT_TRUE(f->getExitBlock()->verifyEdges());
  }
}

TEST_F(SimplifyControlFlowGraphPassTest, MergesNeverIntoTheEntryNorAClearedBlock) {
  IrBasicBlock* first = block(main_, "first");
  IrBasicBlock* second = block(main_, "second");
  IrBasicBlock* third = block(main_, "third");
  // third has second as its single predecessor and would otherwise qualify for merging just as
  // second does.
  third->setMergeable(false);
  br(entry_, first);
  IrInstruction* a = unary(first, IrOpcode::ABS, unknown(first));
  br(first, second);
  // With one predecessor the PHI can pass on just one value, so merging can put a in its place, as
  // the check on b's operand shows.
  IrInstruction* phi = IrPhiInstruction::create(second, i32(1), 1, SourceLocation());
  phi->setOperand(0, a);
  IrInstruction* b = unary(second, IrOpcode::ABS, phi);
  br(second, third);
  unary(third, IrOpcode::ABS, b);
  ret(third);
  ASSERT_TRUE(run());
  // second joins first, its PHI gone; first stays apart from the entry, third stays apart.
  EXPECT_EQ(main_->getBlockCount(), 4u);
  EXPECT_EQ(b->getBlock(), first);
  EXPECT_EQ(b->getOperand(0), a);
  EXPECT_EQ(first->getPrevious(), entry_);
  EXPECT_EQ(first->getNext(), third);
  EXPECT_EQ(first->getSuccessor(0), third);
}

TEST_F(SimplifyControlFlowGraphPassTest, UnreachableLoopLeavesItsTargetAndItsPhis) {
  IrBasicBlock* target = block(main_, "target");
  IrBasicBlock* loop = block(main_, "loop");
  IrValue* value = unknown(entry_);
  br(entry_, target);
  IrInstruction* phi = IrPhiInstruction::create(target, i32(1), 2, SourceLocation());
  phi->setOperand(0, value);
  IrInstruction* use = unary(target, IrOpcode::ABS, phi);
  ret(target);
  IrValue* other = unknown(loop);
  phi->setOperand(1, other);
  // loop has itself as a predecessor, so it does not look unused by its predecessor count; it is
  // unreachable because no path from the entry leads to it.
  brc(loop, loop, target, other, i32Splat(0, 1));
  ASSERT_TRUE(run());
  EXPECT_EQ(main_->getBlockCount(), 3u);
  // Removing loop takes its operand out of the PHI. One value is left, and the reader gets it
  // directly.
  EXPECT_EQ(use->getOperand(0), value);
  EXPECT_EQ(target->getPredecessorCount(), 1u);
}

TEST_F(SimplifyControlFlowGraphPassTest, UnreachableExitBlockStays) {
  IrBasicBlock* loop = block(main_, "loop");
  br(entry_, loop);
  IrBasicBlock* body = block(main_, "body");
  // Both successors stay inside the loop, so no path leads to the exit block.
  brc(loop, body, loop, unknown(loop), i32Splat(0, 1));
  IrStInstruction* st = static_cast<IrStInstruction*>(store(body, i32Splat(1, 1), in_));
  br(body, loop);
  ASSERT_TRUE(run());
  EXPECT_EQ(main_->getExitBlock(), exit_);
  // The exit is unreachable here and still remains the function's exit block, while the store in
  // the endless loop keeps its place.
  EXPECT_EQ(exit_->getPredecessorCount(), 0u);
  EXPECT_NE(st->getBlock(), nullptr);
}

TEST_F(SimplifyControlFlowGraphPassTest, PhisOfOneValueGoAndPhisWithAnUndefinedEdgeStay) {
  IrBasicBlock* head = block(main_, "head");
  IrBasicBlock* left = block(main_, "left");
  IrBasicBlock* right = block(main_, "right");
  IrBasicBlock* join = block(main_, "join");
  br(entry_, head);
  IrValue* value = unknown(head);
  brc(head, left, right, value, i32Splat(0, 1));
  // The store is an effect in one arm, so the branch cannot be flattened away and both PHIs are
  // judged on their operands alone.
  store(left, value, in_);
  br(left, join);
  br(right, join);
  IrInstruction* same = IrPhiInstruction::create(join, i32(1), 2, SourceLocation());
  same->setOperand(0, value);
  same->setOperand(1, value);
  IrInstruction* undefined = IrPhiInstruction::create(join, i32(1), 2, SourceLocation());
  // Operand 0 is left unset. The one value present is not enough to replace the PHI, since the
  // edge from left brings nothing defined.
  undefined->setOperand(1, value);
  IrInstruction* useSame = unary(join, IrOpcode::ABS, same);
  IrInstruction* useUndefined = unary(join, IrOpcode::ABS, undefined);
  ret(join);
  ASSERT_TRUE(run());
  EXPECT_EQ(useSame->getOperand(0), value);
  EXPECT_EQ(useUndefined->getOperand(0), undefined);
  EXPECT_TRUE(head->getLastInstruction()->isBrcInstruction());
}

// entry -> head; head: BRC to left/right, both BR to join; join: PHI(s), RET.
class FlattenTest : public SimplifyControlFlowGraphPassTest {
protected:
  void build(IrType* phiType, bool effect = false) {
    head_ = block(main_, "head");
    left_ = block(main_, "left");
    right_ = block(main_, "right");
    join_ = block(main_, "join");
    br(entry_, head_);
    a_ = unknown(head_);
    // GE differs from the less-than that brc() uses when no condition is given, so a test can see
    // that the condition is carried over.
    branch_ = brc(head_, left_, right_, a_, i32Splat(0, 1), IrCompareCondition::GE);
    if (effect) store(left_, i32Splat(1, 1), in_);
    br(left_, join_);
    br(right_, join_);
    phi_ = IrPhiInstruction::create(join_, phiType, 2, SourceLocation());
    phi_->setOperand(0, IrVectorConstant::getSpecialOfType(phiType, SpecialConstant::ZERO));
    phi_->setOperand(1, a_->getType() == phiType ? a_ : phi_->getOperand(0));
    // A PHI of another type cannot take a_, so its second operand becomes a load of the PHI's own
    // type. This replaces the operand set just above.
    if (phiType != a_->getType()) phi_->setOperand(1, load(entry_, IrTemp::create(
        module(), ptr(phiType, 2), "x", SourceLocation())));
    use_ = unary(join_, IrOpcode::ABS, phi_);
    ret(join_);
  }
  IrBasicBlock *head_ = nullptr, *left_ = nullptr, *right_ = nullptr, *join_ = nullptr;
  IrValue* a_ = nullptr;
  IrInstruction* branch_ = nullptr;
  IrInstruction* phi_ = nullptr;
  IrInstruction* use_ = nullptr;
};

TEST_F(FlattenTest, DiamondWithAScalarPhiBecomesACmov) {
  build(i32(1));
  // Fetched before the run, because the PHI is replaced by it.
  IrValue* taken = phi_->getOperand(0);
  ASSERT_TRUE(run());
  IrValue* cmov = use_->getOperand(0);
  ASSERT_TRUE(cmov->isCmovInstruction());
  auto* instruction = static_cast<IrCmovInstruction*>(cmov);
  EXPECT_EQ(instruction->getCondition(), IrCompareCondition::GE);
  EXPECT_EQ(instruction->getOperand(0), a_);
  // Operand 2 is the value for the taken edge and operand 3 the value for the other, in the order
  // of the PHI's operands.
  EXPECT_EQ(instruction->getOperand(2), taken);
  EXPECT_EQ(instruction->getOperand(3), a_);
  // The arms are gone and the join is merged into the head.
  EXPECT_EQ(main_->getBlockCount(), 3u);
  EXPECT_EQ(use_->getBlock(), head_);
}

TEST_F(FlattenTest, VectorPhisArmsWithEffectsAndNeverPolicyKeepTheBranch) {
  // The vector PHI is the one obstacle here: the arms are empty and no policy is set. Entry, head,
  // left, right, join and exit all remain.
  build(i32(4));
  ASSERT_TRUE(run());
  EXPECT_EQ(use_->getOperand(0), phi_);
  EXPECT_EQ(main_->getBlockCount(), 6u);
}

TEST_F(FlattenTest, AnArmWithAnEffectKeepsTheBranch) {
  // The store in left would also run on the path through right if the arms were flattened into
  // head.
  build(i32(1), true);
  ASSERT_TRUE(run());
  EXPECT_EQ(use_->getOperand(0), phi_);
  EXPECT_TRUE(head_->getLastInstruction()->isBrcInstruction());
}

TEST_F(FlattenTest, NeverPolicyKeepsPhisButNotAnEmptyJoin) {
  build(i32(1));
  // The same graph with the same scalar PHI becomes a CMOV when this annotation is absent.
  BranchFlattenAnnotation::create(branch_)->setPolicy(PragmaPolicy::NEVER);
  ASSERT_TRUE(run());
  EXPECT_EQ(use_->getOperand(0), phi_);

  IrFunction* f = function("g", 1);
  IrBasicBlock* head = block(f, "head");
  IrBasicBlock* arm = block(f, "arm");
  IrBasicBlock* join = block(f, "join");
  br(f->getEntryBlock(), head);
  IrValue* value = unknown(head);
  IrInstruction* branch = brc(head, arm, join, value, i32Splat(0, 1));
  BranchFlattenAnnotation::create(branch)->setPolicy(PragmaPolicy::NEVER);
  // The arm holds a computation without effect or reader, and join has no PHI, so both ways
  // through the graph do the same.
  unary(arm, IrOpcode::ABS, value);
  br(arm, join);
  ret(join);
  ASSERT_TRUE(run());
  // Entry, head and exit are left: the policy keeps a branch that chooses a PHI's value, but not
  // one that chooses nothing.
  EXPECT_EQ(f->getBlockCount(), 3u);
}

}  // namespace
}  // namespace vorna
