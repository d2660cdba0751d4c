// "convert to SSA": PHIs at joins in predecessor order, undefined edges, forwarding inside
// a block, clobbers by calls, by stores that may alias and by memory from outside the
// function, loads that may read a store, dynamic stores in loops, and unreachable blocks.
#include <gtest/gtest.h>

#include "PassFixture.h"
#include "passes/ConstantPropagationPass.h"
#include "passes/ConvertToSsaPass.h"
#include "passes/RemoveDeadCodePass.h"

namespace vorna {
namespace {

using testing::PassTest;

class ConvertToSsaPassTest : public PassTest {
protected:
  void SetUp() override {
    PassTest::SetUp();
    main_ = function("main");
    entry_ = main_->getEntryBlock();
  }

  // entry > head; head branches to left and right, both fall into join; join returns.
  void makeDiamond() {
    head_ = block(main_, "head");
    left_ = block(main_, "left");
    right_ = block(main_, "right");
    join_ = block(main_, "join");
    variable_ = local(entry_, f32(1));
    br(entry_, head_);
    brc(head_, left_, right_, f32Splat(0.0, 1), f32Splat(1.0, 1));
  }
  void finishDiamond() {
    br(left_, join_);
    br(right_, join_);
    ret(join_);
  }

  bool run() { return runPass(createConvertToSsaPass); }

  IrFunction* main_ = nullptr;
  IrBasicBlock* entry_ = nullptr;
  IrBasicBlock* head_ = nullptr;
  IrBasicBlock* left_ = nullptr;
  IrBasicBlock* right_ = nullptr;
  IrBasicBlock* join_ = nullptr;
  IrInstruction* variable_ = nullptr;
};

TEST_F(ConvertToSsaPassTest, StoresOnBothArmsMeetInAPhiInPredecessorOrder) {
  makeDiamond();
  store(left_, f32Splat(1.0, 1), variable_);
  store(right_, f32Splat(2.0, 1), variable_);
  unary(join_, IrOpcode::NEG, load(join_, variable_));
  finishDiamond();
  ASSERT_TRUE(run());
  EXPECT_EQ(dump(join_),
            "block:1 - join\n"
            "  <-- block:2, block:3\n"
            "  %4 1/fp32 'v': PHI fp32{1.0}, fp32{2.0}\n"
            "  %5 1/fp32 NEG %4\n"
            "  %6 void RET \n"
            "  --> block:7\n\n");
}

TEST_F(ConvertToSsaPassTest, AStoreOnOneArmLeavesTheOtherEdgeUndefined) {
  makeDiamond();
  store(left_, f32Splat(1.0, 1), variable_);
  IrTemp* out = IrTemp::create(module(), ptr(f32(1), 2), "out", SourceLocation());
  store(join_, unary(join_, IrOpcode::NEG, load(join_, variable_)), out);
  finishDiamond();
  ASSERT_TRUE(run());
  const char* expected =
      "%1 1/fp32 'v': PHI fp32{1.0}, INVALID\n"
      "%2 1/fp32 NEG %1\n"
      "%3 void ST %2, %4\n"
      "%5 void RET \n";
  EXPECT_EQ(renumbered(lines(join_)), expected);
  // The undefined edge is no constant and no fault to the passes that follow.
  ASSERT_TRUE(runPass(createConstantPropagationPass));
  ASSERT_TRUE(runPass(createRemoveDeadCodePass));
  EXPECT_EQ(renumbered(lines(join_)), expected);
}

TEST_F(ConvertToSsaPassTest, OneStoreReachesEveryLaterLoad) {
  makeDiamond();
  IrInstruction* kept = store(head_, f32Splat(3.0, 1), variable_);
  // The store is the last access before the branch, so it moves above it.
  head_->removeInstruction(kept);
  head_->insertInstructionBefore(head_->getFirstInstruction(), kept);
  IrInstruction* a = unary(left_, IrOpcode::NEG, load(left_, variable_));
  IrInstruction* b = unary(join_, IrOpcode::NEG, load(join_, variable_));
  finishDiamond();
  ASSERT_TRUE(run());
  EXPECT_EQ(a->getOperand(0), f32Splat(3.0, 1));
  EXPECT_EQ(b->getOperand(0), f32Splat(3.0, 1));
  EXPECT_EQ(kept->getBlock(), head_);
  EXPECT_EQ(left_->getInstructionCount(), 2u);
  EXPECT_EQ(join_->firstAfterPhis(), b);
}

TEST_F(ConvertToSsaPassTest, ALoadNeverStoredServesTheLoadsItDominates) {
  makeDiamond();
  IrInstruction* first = load(head_, variable_);
  head_->removeInstruction(first);
  head_->insertInstructionBefore(head_->getFirstInstruction(), first);
  IrInstruction* a = unary(left_, IrOpcode::NEG, load(left_, variable_));
  IrInstruction* b = unary(join_, IrOpcode::NEG, load(join_, variable_));
  finishDiamond();
  ASSERT_TRUE(run());
  EXPECT_EQ(first->getBlock(), head_);
  EXPECT_EQ(a->getOperand(0), first);
  EXPECT_EQ(b->getOperand(0), first);
  EXPECT_EQ(join_->getFirstInstruction(), b);
}

TEST_F(ConvertToSsaPassTest, ForwardingInsideOneBlock) {
  // Stores overwritten unread go; a load between two stores takes the first value and the
  // first store still goes; the last store stays.
  IrBasicBlock* body = block(main_, "body");
  IrInstruction* v = local(entry_, f32(1));
  br(entry_, body);
  store(body, f32Splat(1.0, 1), v);
  store(body, f32Splat(2.0, 1), v);
  unary(body, IrOpcode::NEG, load(body, v));
  store(body, f32Splat(3.0, 1), v);
  unary(body, IrOpcode::NEG, load(body, v));
  ret(body);
  ASSERT_TRUE(run());
  EXPECT_EQ(renumbered(lines(body)),
            "%1 1/fp32 NEG fp32{2.0}\n"
            "%2 void ST fp32{3.0}, %3\n"
            "%4 1/fp32 NEG fp32{3.0}\n"
            "%5 void RET \n");
}

TEST_F(ConvertToSsaPassTest, ACallPassingTheVariableClobbersIt) {
  IrFunction* callee = function("callee", 1);
  callee->addArgument(ptr(f32(1)), "p", ARGUMENT_IN | ARGUMENT_OUT, SourceLocation());
  br(callee->getEntryBlock(), callee->getExitBlock());
  IrBasicBlock* body = block(main_, "body");
  IrInstruction* v = local(entry_, f32(1));
  br(entry_, body);
  IrInstruction* kept = store(body, f32Splat(1.0, 1), v);
  IrCallInstruction::create(body, callee, SourceLocation())->setOperand(0, v);
  IrInstruction* first = load(body, v);
  IrInstruction* use = unary(body, IrOpcode::NEG, load(body, v));
  ret(body);
  ASSERT_TRUE(run());
  EXPECT_EQ(kept->getBlock(), body);
  EXPECT_EQ(first->getBlock(), body);
  EXPECT_EQ(use->getOperand(0), first);
}

TEST_F(ConvertToSsaPassTest, AStoreThatMayAliasClobbersOnlyVariablesThatMayAliasToo) {
  // a and b may alias other variables, c may not: the store to b clobbers a, whose load
  // stays, while c keeps its value; b's own load takes the stored value.
  IrBasicBlock* body = block(main_, "body");
  IrType* mayAlias = IrPointerType::get(f32(1), 0, 1);
  IrInstruction* a = IrInstaInstruction::create(entry_, mayAlias, SourceLocation());
  IrInstruction* b = IrInstaInstruction::create(entry_, mayAlias, SourceLocation());
  IrInstruction* c = local(entry_, f32(1));
  br(entry_, body);
  store(body, f32Splat(1.0, 1), a);
  store(body, f32Splat(3.0, 1), c);
  store(body, f32Splat(2.0, 1), b);
  unary(body, IrOpcode::NEG, load(body, a));
  unary(body, IrOpcode::NEG, load(body, b));
  unary(body, IrOpcode::NEG, load(body, c));
  ret(body);
  ASSERT_TRUE(run());
  EXPECT_EQ(renumbered(lines(body)),
            "%1 void ST fp32{1.0}, %2\n"
            "%3 void ST fp32{3.0}, %4\n"
            "%5 void ST fp32{2.0}, %6\n"
            "%7 1/fp32 LD %2\n"
            "%8 1/fp32 NEG %7\n"
            "%9 1/fp32 NEG fp32{2.0}\n"
            "%10 1/fp32 NEG fp32{3.0}\n"
            "%11 void RET \n");
}

TEST_F(ConvertToSsaPassTest, ALoadThatMayAliasKeepsTheStoreItMayRead) {
  // a[i] = 1; x = a[1]; a[i] = 2: the load may read the first store, which stays, while it
  // serves no load of the variable it only may alias.
  IrBasicBlock* body = block(main_, "body");
  IrType* mayAlias = IrPointerType::get(f32(1), 0, 1);
  IrInstruction* a = IrInstaInstruction::create(entry_, mayAlias, SourceLocation());
  IrInstruction* b = IrInstaInstruction::create(entry_, mayAlias, SourceLocation());
  br(entry_, body);
  store(body, f32Splat(1.0, 1), a);
  unary(body, IrOpcode::NEG, load(body, b));
  store(body, f32Splat(2.0, 1), a);
  unary(body, IrOpcode::NEG, load(body, a));
  ret(body);
  ASSERT_TRUE(run());
  EXPECT_EQ(renumbered(lines(body)),
            "%1 void ST fp32{1.0}, %2\n"
            "%3 1/fp32 LD %4\n"
            "%5 1/fp32 NEG %3\n"
            "%6 void ST fp32{2.0}, %2\n"
            "%7 1/fp32 NEG fp32{2.0}\n"
            "%8 void RET \n");
}

TEST_F(ConvertToSsaPassTest, MemoryFromOutsideIsIndeterminateOnEntry) {
  // Two loads of a module temp in the entry block: the implicit clobber of the entry lands
  // between them, so both stay; a later load is served by the second.
  IrTemp* temp = IrTemp::create(module(), ptr(f32(1)), "t", SourceLocation());
  IrBasicBlock* body = block(main_, "body");
  IrInstruction* first = load(entry_, temp);
  IrInstruction* second = load(entry_, temp);
  br(entry_, body);
  IrInstruction* use = unary(body, IrOpcode::NEG, load(body, temp));
  ret(body);
  ASSERT_TRUE(run());
  EXPECT_EQ(first->getBlock(), entry_);
  EXPECT_EQ(second->getBlock(), entry_);
  EXPECT_EQ(use->getOperand(0), second);
  EXPECT_EQ(body->getInstructionCount(), 2u);
}

TEST_F(ConvertToSsaPassTest, ADynamicStoreInALoopCarriesNoValueAroundIt) {
  // entry > pre > loop; loop > loop, done. The loop stores a scalar and an array element
  // with a variable index; only the scalar gets a PHI at the loop's header.
  IrBasicBlock* pre = block(main_, "pre");
  IrBasicBlock* loop = block(main_, "loop");
  IrBasicBlock* done = block(main_, "done");
  IrInstruction* scalar = local(entry_, f32(1), "s");
  IrInstruction* array = local(entry_, IrArrayType::get(4, f32(1)), "a");
  br(entry_, pre);
  IrInstruction* element = IrGetElemPtrInstruction::create(pre, ptr(f32(1)), 2, SourceLocation());
  element->setOperand(0, array);
  element->setOperand(1, i32Splat(0, 1));
  element->setOperand(2, load(pre, scalar));
  store(pre, f32Splat(0.0, 1), scalar);
  store(pre, f32Splat(0.0, 1), element);
  br(pre, loop);
  IrInstruction* s = load(loop, scalar);
  IrInstruction* e = load(loop, element);
  store(loop, binary(loop, IrOpcode::ADD, s, e), scalar);
  store(loop, s, element);
  brc(loop, loop, done, s, f32Splat(4.0, 1));
  ret(done);
  ASSERT_TRUE(run());
  EXPECT_EQ(renumbered(lines(loop)),
            "%1 1/fp32 's': PHI fp32{0.0}, %2\n"
            "%3 1/fp32 LD %4\n"
            "%2 1/fp32 ADD %1, %3\n"
            "%5 void ST %2, %6\n"
            "%7 void ST %1, %4\n"
            "%8 pred CMP.lt %1, fp32{4.0}\n"
            "%9 void BRC %8\n");
}

TEST_F(ConvertToSsaPassTest, AValueOfOneVariableNeverReachesTheLoadsOfAnother) {
  // entry > left, right; left > middle > join; right > join. The walk takes left before
  // right, but right comes first in block order, so `v` (first read in right) is renamed
  // after `p` (first stored in left): p's value leaving left must not serve v's load in
  // middle.
  IrBasicBlock* left = block(main_, "left");
  IrBasicBlock* middle = block(main_, "middle");
  IrBasicBlock* right = block(main_, "right");
  IrBasicBlock* join = block(main_, "join");
  IrInstruction* v = local(entry_, f32(1), "v");
  IrInstruction* p = local(entry_, f32(1), "p");
  brc(entry_, left, right, f32Splat(0.0, 1), f32Splat(1.0, 1));
  IrInstruction* inRight = unary(right, IrOpcode::NEG, load(right, v));
  br(right, join);
  store(left, f32Splat(1.0, 1), p);
  br(left, middle);
  IrInstruction* ofV = unary(middle, IrOpcode::NEG, load(middle, v));
  IrInstruction* ofP = unary(middle, IrOpcode::NEG, load(middle, p));
  br(middle, join);
  ret(join);
  ASSERT_TRUE(run());
  EXPECT_EQ(ofP->getOperand(0), f32Splat(1.0, 1));
  EXPECT_TRUE(ofV->getOperand(0)->isLdInstruction());
  EXPECT_TRUE(inRight->getOperand(0)->isLdInstruction());
  EXPECT_NE(ofV->getOperand(0), inRight->getOperand(0));
}

TEST_F(ConvertToSsaPassTest, BlocksUnreachableFromTheEntryAreLeftAlone) {
  IrBasicBlock* body = block(main_, "body");
  IrBasicBlock* island = block(main_, "island");
  IrInstruction* v = local(entry_, f32(1));
  br(entry_, body);
  store(body, f32Splat(1.0, 1), v);
  ret(body);
  store(island, f32Splat(2.0, 1), v);
  IrInstruction* use = unary(island, IrOpcode::NEG, load(island, v));
  br(island, body);
  ASSERT_TRUE(run());
  EXPECT_EQ(island->getInstructionCount(), 4u);
  EXPECT_TRUE(use->getOperand(0)->isLdInstruction());
}

}  // namespace
}  // namespace vorna
