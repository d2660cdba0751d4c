// "schedule inter block": where computations end up in small graphs (a diamond, a loop),
// loads against the stores on their way, and the copies of cheap negations and swizzles.
#include <gtest/gtest.h>

#include <string>

#include "PassFixture.h"
#include "passes/ScheduleInterBlockPass.h"
#include "support/Memory.h"

namespace vorna::testing {
namespace {

// The pipeline's factory: it makes the subclass that copies negations and one-source swizzles.
void makeScheduler(PassRef& out) { createScheduleInterBlockPass(out); }

// Builds small graphs by hand, runs the scheduler over them and checks which block an instruction
// ended in. A test first fills top with its computations, then calls diamond() or adds its own
// blocks, places readers with use(), closes the blocks and calls run(). The members are public
// because the table lambdas reach them through a ScheduleInterBlockPassTest reference, which the
// class that TEST_F derives could not do with protected members.
class ScheduleInterBlockPassTest : public PassTest {
public:
  void SetUp() override {
    PassTest::SetUp();
    fresh();
  }
  // Starts a new function; the earlier ones stay in the module.
  void fresh() {
    // After this, then_, else_ and join_ still point into the previous function, so a case that
    // needs them must call diamond() after fresh().
    main_ = function("main");
    top_ = block(main_, "top");
    br(main_->getEntryBlock(), top_);
  }

  // A load of a fresh module temp.
  IrInstruction* input(IrBasicBlock* where, IrType* type = f32(4), const char* name = "in") {
    // The temp is new on each call, so no store made by use() writes the place this load reads,
    // and such stores cannot hold the load back.
    return load(where, temp(type, name));
  }
  IrTemp* temp(IrType* type, const char* name) {
    return IrTemp::create(module(), ptr(type, 2), name, SourceLocation());
  }
  IrInstruction* use(IrBasicBlock* where, IrValue* value) {
    // The store ties the value to this block as a reader. Its own new destination keeps it from
    // standing in the way of a load.
    return store(where, value, temp(value->getType(), "out"));
  }
  // top branches to then and else, which join in join; join returns.
  void diamond() {
    then_ = block(main_, "then");
    else_ = block(main_, "else");
    join_ = block(main_, "join");
    IrValue* p = input(top_, f32(1), "p");
    // This branch ends top, so tests create top's computations before calling diamond(). The other
    // blocks stay open for the readers still to come.
    brc(top_, then_, else_, p, f32Splat(0, 1));
  }
  void closeDiamond() {
    br(then_, join_);
    br(else_, join_);
    ret(join_);
  }
  bool run() { return runPass(makeScheduler); }
  // An instruction without a block gives an empty name, so the comparison fails with a readable
  // message instead of following a null pointer.
  static std::string where(const IrInstruction* instruction) {
    return instruction->getBlock() != nullptr ? instruction->getBlock()->getName() : "";
  }

  IrFunction* main_ = nullptr;
  IrBasicBlock* top_ = nullptr;
  IrBasicBlock* then_ = nullptr;
  IrBasicBlock* else_ = nullptr;
  IrBasicBlock* join_ = nullptr;
};

TEST_F(ScheduleInterBlockPassTest, AValueGoesToTheBranchThatUsesIt) {
  IrValue* a = input(top_);
  IrInstruction* product = binary(top_, IrOpcode::MUL, a, a);
  IrInstruction* sum = binary(top_, IrOpcode::ADD, product, a);
  diamond();
  // This is the one reader of sum. Once sum has moved, product has no reader left in top, and once
  // product has moved too, neither has a.
  IrInstruction* user = use(then_, sum);
  closeDiamond();
  ASSERT_TRUE(run());
  // The sum moves first, then the product and the load follow it to the start of the
  // branch.
  EXPECT_EQ(where(sum), "then");
  EXPECT_EQ(where(product), "then");
  EXPECT_EQ(then_->getFirstInstruction(), a);
  EXPECT_EQ(static_cast<IrInstruction*>(a)->getNext(), product);
  EXPECT_EQ(product->getNext(), sum);
  EXPECT_EQ(sum->getNext(), user);
}

TEST_F(ScheduleInterBlockPassTest, WhatCannotMoveStays) {
  struct Case {
    const char* title;
    // Builds the graph and answers the instruction that must stay in top.
    IrInstruction* (*build)(ScheduleInterBlockPassTest&);
  };
  const Case cases[] = {
      {"used in both branches",
       [](ScheduleInterBlockPassTest& t) {
         IrValue* a = t.input(t.top_);
         IrInstruction* sum = binary(t.top_, IrOpcode::ADD, a, a);
         t.diamond();
         // With a reader on each side, neither branch alone can hold sum; top is the nearest block
         // that lies on the way to both.
         t.use(t.then_, sum);
         t.use(t.else_, sum);
         t.closeDiamond();
         return sum;
       }},
      {"read only by a PHI",
       [](ScheduleInterBlockPassTest& t) {
         IrValue* a = t.input(t.top_);
         IrInstruction* sum = binary(t.top_, IrOpcode::ADD, a, a);
         t.diamond();
         br(t.then_, t.join_);
         br(t.else_, t.join_);
         IrInstruction* phi = IrPhiInstruction::create(t.join_, f32(4), 2, SourceLocation());
         // The PHI takes sum on the edge from then, so sum must exist before join begins and a
         // place inside join would be too late.
         phi->setOperand(0, sum);
         phi->setOperand(1, a);
         t.use(t.join_, phi);
         ret(t.join_);
         return sum;
       }},
      {"a PHI user's block is no target",
       [](ScheduleInterBlockPassTest& t) {
         IrValue* a = t.input(t.top_);
         IrInstruction* sum = binary(t.top_, IrOpcode::ADD, a, a);
         t.diamond();
         br(t.then_, t.join_);
         br(t.else_, t.join_);
         IrInstruction* phi = IrPhiInstruction::create(t.join_, f32(4), 2, SourceLocation());
         phi->setOperand(0, sum);
         phi->setOperand(1, a);
         // The MUL is an ordinary reader and by itself would make join a candidate. The PHI at the
         // start of join reads sum as well, so sum has to be ready earlier.
         t.use(t.join_, binary(t.join_, IrOpcode::MUL, phi, sum));
         ret(t.join_);
         return sum;
       }},
      {"a load with a store to its place on the way",
       [](ScheduleInterBlockPassTest& t) {
         IrTemp* place = t.temp(f32(4), "place");
         IrInstruction* loaded = load(t.top_, place);
         t.diamond();
         // then is reached straight from top and also through else. On the second path this store
         // comes between the load and its reader, so a load moved into then would read 1 instead
         // of the old value.
         store(t.else_, f32Splat(1, 4), place);
         br(t.else_, t.then_);
         IrBasicBlock* last = block(t.main_, "last");
         t.use(t.then_, loaded);
         br(t.then_, last);
         ret(last);
         return loaded;
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    fresh();
    IrInstruction* staying = c.build(*this);
    // The result is expected to be true although the checked instruction stays, so it does not
    // tell whether something moved.
    ASSERT_TRUE(run());
    EXPECT_EQ(where(staying), "top") << dump(main_);
  }
}

TEST_F(ScheduleInterBlockPassTest, LoadsPassStoresElsewhere) {
  IrTemp* place = temp(f32(4), "place");
  IrInstruction* loaded = load(top_, place);
  diamond();
  // The graph is that of the blocked load above, again with a store on the path through else. It
  // writes another temp, so the loaded value is the same at either place.
  store(else_, f32Splat(1, 4), temp(f32(4), "other"));
  br(else_, then_);
  IrBasicBlock* last = block(main_, "last");
  use(then_, loaded);
  br(then_, last);
  ret(last);
  ASSERT_TRUE(run());
  EXPECT_EQ(where(loaded), "then") << dump(main_);
}

// A move pays for one value it keeps live into the branch (its own ends earlier there), not
// for two: a sum of two values that top reads anyway stays, while one of such a value and
// a constant moves, and so does a sum whose operands only it reads, since they move with it.
TEST_F(ScheduleInterBlockPassTest, AMoveKeepsAtMostOneMoreValueLive) {
  IrValue* a = input(top_, f32(4), "a");
  IrValue* b = input(top_, f32(4), "b");
  IrValue* e = input(top_, f32(4), "e");
  // These three stores hold a, b and e in top. Without them the loads could follow their reader
  // into then, as c and d do below, and the move of both would cost nothing.
  use(top_, a);
  use(top_, b);
  use(top_, e);
  IrInstruction* both = binary(top_, IrOpcode::ADD, a, b);
  // Moving this one trades the product for e, one live value for another, while moving both would
  // trade one sum for a and b.
  IrInstruction* one = binary(top_, IrOpcode::MUL, e, f32Splat(2, 4));
  IrValue* c = input(top_, f32(4), "c");
  IrValue* d = input(top_, f32(4), "d");
  IrInstruction* own = binary(top_, IrOpcode::ADD, c, d);
  diamond();
  use(then_, both);
  use(then_, one);
  use(then_, own);
  closeDiamond();
  ASSERT_TRUE(run());
  EXPECT_EQ(where(both), "top") << dump(main_);
  EXPECT_EQ(where(one), "then") << dump(main_);
  EXPECT_EQ(where(own), "then") << dump(main_);
  EXPECT_EQ(where(static_cast<IrInstruction*>(c)), "then") << dump(main_);
}

TEST_F(ScheduleInterBlockPassTest, LoopsKeepTheirDepth) {
  // top -> header <-> body; header -> after.
  IrBasicBlock* header = block(main_, "header");
  IrBasicBlock* body = block(main_, "body");
  IrBasicBlock* after = block(main_, "after");
  IrValue* a = input(top_);
  // Its reader is in body, inside the loop. Moved there, the sum would be computed again on each
  // iteration instead of once.
  IrInstruction* before = binary(top_, IrOpcode::ADD, a, a);
  br(top_, header);
  // The opposite direction: the product is computed in the loop but read after it, so moving it to
  // after takes it out of the loop.
  IrInstruction* inLoop = binary(header, IrOpcode::MUL, a, a);
  brc(header, body, after, input(header, f32(1), "p"), f32Splat(0, 1));
  use(body, before);
  br(body, header);
  use(after, inLoop);
  ret(after);
  ASSERT_TRUE(run());
  EXPECT_EQ(where(before), "top") << dump(main_);
  EXPECT_EQ(where(inLoop), "after") << dump(main_);
}

TEST_F(ScheduleInterBlockPassTest, NegationsAreCopiedIntoEachUsingBlock) {
  IrValue* a = input(top_);
  IrInstruction* negated = unary(top_, IrOpcode::NEG, a);
  // A reader in top keeps the original negation needed there, so the copies come in addition to
  // it.
  IrInstruction* local = use(top_, negated);
  diamond();
  IrInstruction* thenUse = use(then_, negated);
  IrInstruction* thenSecond = use(then_, negated);
  IrInstruction* elseUse = use(else_, negated);
  br(then_, join_);
  br(else_, join_);
  IrInstruction* phi = IrPhiInstruction::create(join_, f32(4), 2, SourceLocation());
  // The PHI reads negated on the edge from then. It is expected to keep the original even though
  // then gets a copy for its own stores.
  phi->setOperand(0, negated);
  phi->setOperand(1, a);
  IrInstruction* joinUse = use(join_, negated);
  ret(join_);
  ASSERT_TRUE(run());
  EXPECT_EQ(where(negated), "top");
  EXPECT_EQ(local->getOperand(0), negated);
  EXPECT_EQ(phi->getOperand(0), negated);
  for (IrInstruction* user : {thenUse, thenSecond, elseUse, joinUse}) {
    auto* copy = static_cast<IrInstruction*>(user->getOperand(0));
    // Stops here if the user still reads the original, since the checks below are meant for a
    // copy.
    ASSERT_NE(copy, negated) << dump(main_);
    EXPECT_EQ(copy->getOpcode(), IrOpcode::NEG);
    EXPECT_EQ(copy->getBlock(), user->getBlock());
    EXPECT_EQ(copy->getOperand(0), a);
  }
  // Two readers in one block share one copy, so there is one per block and not one per use.
  EXPECT_EQ(thenUse->getOperand(0), thenSecond->getOperand(0));
  // The copy stands after the join's PHI.
  EXPECT_EQ(join_->getFirstInstruction(), phi);
  EXPECT_EQ(phi->getNext(), joinUse->getOperand(0));
}

TEST_F(ScheduleInterBlockPassTest, WhichInstructionsAreCopied) {
  // The pass is not run here: its decision function is asked directly about single instructions.
  TargetScheduleInterBlockPass pass;
  struct Case {
    IrScalarKind kind;
    IrOpcode opcode;
    std::uint32_t operands;
    bool copied;
  };
  using K = IrScalarKind;
  // NEG is copied for each kind listed, integers and bools included. SHUF is copied for the
  // floating-point kinds with one source, and not for INT32, FX10 or two sources. ABS is not
  // copied.
  const Case cases[] = {
      {K::FP32, IrOpcode::NEG, 1, true},   {K::FP16, IrOpcode::NEG, 1, true},
      {K::FP64, IrOpcode::SHUF, 1, true},  {K::FP32, IrOpcode::SHUF, 1, true},
      {K::FP32, IrOpcode::SHUF, 2, false}, {K::FP32, IrOpcode::ABS, 1, false},
      {K::INT32, IrOpcode::NEG, 1, true},  {K::INT32, IrOpcode::SHUF, 1, false},
      {K::BOOL, IrOpcode::NEG, 1, true},   {K::FX10, IrOpcode::SHUF, 1, false},
      {K::UINT16, IrOpcode::ABS, 1, false},
  };
  IrBasicBlock* scratch = block(main_, "scratch");
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(getOpcodeName(c.opcode)) + " " + std::to_string(int(c.kind)) +
                 " " + std::to_string(c.operands));
    // The operands are left unset, so the answer has to come from opcode, kind and operand count.
    // The operand count reaches SHUF alone; the cast gives both arms of the conditional one
    // pointer type.
    IrInstruction* made =
        c.opcode == IrOpcode::SHUF
            ? static_cast<IrInstruction*>(
                  IrShufInstruction::create(scratch, vec(c.kind, 2), c.operands, SourceLocation()))
            : IrUnaryInstruction::create(scratch, c.opcode, vec(c.kind, 2), SourceLocation());
    EXPECT_EQ(pass.shouldDuplicate(made), c.copied);
  }
  EXPECT_FALSE(pass.shouldDuplicate(IrStInstruction::create(scratch, SourceLocation())));
}

TEST_F(ScheduleInterBlockPassTest, PostOrderFollowsTheFirstEdgeFirst) {
  // The edge to then is added before the edge to else. The walk therefore finishes exit, join and
  // then before it turns to else, finds join already visited, and ends with top and the entry.
  diamond();
  closeDiamond();
  BlockList order;
  collectBlocksPostOrder(order, main_->getEntryBlock(), false);
  std::string names;
  // A block without a name is written as a question mark, here and in the expected text, so the
  // test does not depend on the entry and exit having names.
  for (IrBasicBlock* b : order) names += std::string(b->getName() ? b->getName() : "?") + " ";
  EXPECT_EQ(names, std::string(main_->getExitBlock()->getName() ? main_->getExitBlock()->getName()
                                                                 : "?") +
                       " join then else top " +
                       (main_->getEntryBlock()->getName() ? main_->getEntryBlock()->getName()
                                                          : "?") +
                       " ");
}

}  // namespace
}  // namespace vorna::testing
