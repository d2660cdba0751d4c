// "legalize killc": a single-use CMP whose inverse is its exact negation stays with its
// KILLC, inverted; every other condition, ordered float comparisons included (NaN makes them
// false either way), turns the KILLC into a BRC to a new "kill" block.
#include <gtest/gtest.h>

#include <vector>

#include "support/Casting.h"
#include "support/InternalError.h"
#include "targetpasses/LegalizeKillcPass.h"
#include "targetpasses/TargetPassFixture.h"

namespace vorna {
namespace {

using testing::TargetPassTest;

// Builds small functions out of chained blocks whose discards are KILLC instructions, runs the
// pass over them and checks which form each discard ends up in. A case starts with chain, adds
// blocks with nextBlock, fills them through compare and discardOn, and closes with finish before
// run legalises and verifies the whole module. The order matters: nextBlock and finish look at a
// block's last instruction to decide whether it still needs a BR, so a discard has to be in place
// before the following block is linked.
class LegalizeKillcPassTest : public TargetPassTest {
protected:
  // A chain entry -> ... -> exit in a new function; blocks that discard also lead to the
  // exit, which is their first successor.
  struct Chain {
    IrFunction* function;
    // The block still open at the end of the chain: its edge to a follower is added by the next
    // nextBlock or finish.
    IrBasicBlock* last;
  };

  void SetUp() override {
    TargetPassTest::SetUp();
    x_ = value(f32(1), 90);
    n_ = value(i32(1), 92);
  }

  // The entry block is the first open block, so the first nextBlock ends it with a BR and the
  // test's own code starts in a block of its own.
  Chain chain(const char* name) {
    IrFunction* function = makeFunction(name);
    return {function, function->getEntryBlock()};
  }
  // Links the new block behind the open one. After discardOn the exit is already successor 0, so
  // the new block becomes successor 1, the path taken when nothing is discarded. Called before
  // discardOn, it would swap the two edges and leave a BR ahead of the KILLC.
  IrBasicBlock* nextBlock(Chain& chain, const char* name) {
    IrBasicBlock* block = IrBasicBlock::create(chain.function, name, SourceLocation());
    link(chain.last, block);
    // A discarding block already ends in its KILLC.
    IrInstruction* end = chain.last->getLastInstruction();
    // A block without instructions, such as a fresh entry, returns null here and needs the BR too.
    if (end == nullptr || !end->isKillcInstruction())
      IrBrInstruction::create(chain.last, SourceLocation());
    chain.last = block;
    return block;
  }
  // x against 0.0, or with `integer` n against 0.
  IrCmpInstruction* compare(IrBasicBlock* block, IrCompareCondition condition, bool integer = false) {
    IrCmpInstruction* cmp = IrCmpInstruction::create(block, condition, SourceLocation());
    cmp->setOperand(0, integer ? n_ : x_);
    // The cast gives both arms of the conditional one common pointer type.
    cmp->setOperand(1, integer ? static_cast<IrValue*>(i32Splat(0, 1)) : f32Splat(0.0, 1));
    return cmp;
  }
  // As written here, the KILLC discards where the condition is true. The pass turns that around: a
  // KILLC it keeps discards where its compare is false, which is why the compare has to be
  // negated.
  static void discardOn(IrBasicBlock* block, IrValue* condition) {
    link(block, block->getFunction()->getExitBlock());
    IrKillcInstruction::create(block, SourceLocation())->setOperand(0, condition);
  }
  // When the last block discards, the exit becomes its successor twice: once from discardOn for
  // the discard and once here for the path that goes on.
  static void finish(Chain& chain) {
    link(chain.last, chain.function->getExitBlock());
    IrInstruction* end = chain.last->getLastInstruction();
    if (end == nullptr || !end->isKillcInstruction())
      IrBrInstruction::create(chain.last, SourceLocation());
  }
  void run(bool fastmath = false) {
    ASSERT_TRUE(runPassWithAnalyses(createLegalizeKillcPass(fastmath)));
    // One run covers every function in the module, so each one is verified, not just the last one
    // built.
    for (IrFunction* f = module()->getFirstFunction(); f != nullptr; f = f->getNext())
      verifyFunction(f);
  }

  IrValue* x_ = nullptr;
  IrValue* n_ = nullptr;
};

TEST_F(LegalizeKillcPassTest, ASingleUseCompareIsInvertedInPlace) {
  struct Case {
    IrCompareCondition condition;
    bool integer;
    const char* before;
    const char* after;
  };
  // Integers have no unordered values, so LT and GE are exact opposites: for n = 0, n < 0 is false
  // and n >= 0 is true. For floats only EQ and NE are: with x = NaN, x == 0 is false and x != 0 is
  // true.
  const Case cases[] = {
      {IrCompareCondition::LT, true, "CMP.lt", "CMP.ge"},
      {IrCompareCondition::LE, true, "CMP.le", "CMP.gt"},
      {IrCompareCondition::EQ, false, "CMP.eq", "CMP.ne"},
      {IrCompareCondition::NE, false, "CMP.ne", "CMP.eq"},
  };
  // One function per case, all legalised by one run.
  std::vector<std::pair<IrFunction*, std::string>> expected;
  for (const Case& c : cases) {
    Chain main = chain(getCompareConditionName(c.condition));
    IrBasicBlock* body = nextBlock(main, "body");
    discardOn(body, compare(body, c.condition, c.integer));
    nextBlock(main, "after");
    finish(main);
    // Taken before the run. Only the condition is then replaced, so the later comparison also
    // proves that blocks, edges and the KILLC itself stay as they were.
    std::string text = dump(main.function);
    ASSERT_NE(text.find(c.before), std::string::npos);
    // Both spellings are six characters long, as in CMP.lt and CMP.ge.
    text.replace(text.find(c.before), 6, c.after);
    expected.emplace_back(main.function, text);
  }
  run();
  for (const auto& [function, text] : expected) EXPECT_EQ(dump(function), text);
}

// kill if x > 0 kept as a KILLC on x <= 0 would discard where x is NaN: the ordered float
// comparisons stay as they are, behind a branch to a kill block.
TEST_F(LegalizeKillcPassTest, AnOrderedFloatCompareBecomesABranch) {
  struct Discard {
    IrCompareCondition condition;
    IrBasicBlock* body;
    IrCmpInstruction* cmp;
  };
  std::vector<Discard> discards;
  for (IrCompareCondition condition : {IrCompareCondition::LT, IrCompareCondition::GT,
                                       IrCompareCondition::LE, IrCompareCondition::GE}) {
    Chain main = chain(getCompareConditionName(condition));
    IrBasicBlock* body = nextBlock(main, "body");
    IrCmpInstruction* cmp = compare(body, condition);
    discardOn(body, cmp);
    nextBlock(main, "after");
    finish(main);
    discards.push_back({condition, body, cmp});
  }
  run();
  for (const Discard& d : discards) {
    EXPECT_EQ(d.cmp->getCondition(), d.condition);
    ASSERT_TRUE(d.body->getLastInstruction()->isBrcInstruction()) << getCompareConditionName(d.condition);
    // The branch reads the compare uninverted, so its first successor, taken when the compare is
    // true, has to be the kill block.
    EXPECT_EQ(d.body->getLastInstruction()->getOperand(0), d.cmp);
    EXPECT_STREQ(d.body->getSuccessor(0)->getName(), "kill");
  }
}

// Fast math assumes no NaN operand, so the float comparison is inverted in place after all.
TEST_F(LegalizeKillcPassTest, UnderFastMathAnOrderedFloatCompareIsInvertedInPlace) {
  Chain main = chain("main");
  IrBasicBlock* body = nextBlock(main, "body");
  IrCmpInstruction* cmp = compare(body, IrCompareCondition::GT);
  discardOn(body, cmp);
  nextBlock(main, "after");
  finish(main);
  run(true);
  // With NaN ruled out, x > 0 and x <= 0 are exact opposites and no kill block is needed.
  EXPECT_EQ(cmp->getCondition(), IrCompareCondition::LE);
  EXPECT_TRUE(body->getLastInstruction()->isKillcInstruction());
}

TEST_F(LegalizeKillcPassTest, ACompareFromADominatingBlockMovesToItsKillc) {
  Chain main = chain("main");
  IrBasicBlock* head = nextBlock(main, "head");
  // An integer compare with a single use, so it can be inverted; only its place, one block above
  // the KILLC, differs from the simple case.
  IrCmpInstruction* cmp = compare(head, IrCompareCondition::GT, true);
  IrBasicBlock* body = nextBlock(main, "body");
  discardOn(body, cmp);
  finish(main);
  run();
  EXPECT_EQ(cmp->getBlock(), body);
  // Directly in front of the KILLC, with nothing in between.
  EXPECT_EQ(cmp->getNext(), body->getLastInstruction());
  EXPECT_EQ(cmp->getCondition(), IrCompareCondition::LE);
  // Entry, head, body and exit: no kill block was added.
  EXPECT_EQ(main.function->getBlockCount(), 4u);
}

TEST_F(LegalizeKillcPassTest, OtherConditionsBecomeABranchToAKillBlock) {
  // One function per condition; each keeps its comparisons as they were.
  Chain twoUses = chain("two uses");
  IrBasicBlock* twoUsesBody = nextBlock(twoUses, "body");
  IrCmpInstruction* shared = compare(twoUsesBody, IrCompareCondition::LT);
  // Reading `shared` as its combine operand gives it a second use besides the KILLC. Inverting it
  // in place would change the result of this comparison as well.
  compare(twoUsesBody, IrCompareCondition::EQ)->setCombine(shared, CompareCombine::AND);
  discardOn(twoUsesBody, shared);

  Chain combined = chain("combined");
  IrBasicBlock* combinedBody = nextBlock(combined, "body");
  IrCmpInstruction* inner = compare(combinedBody, IrCompareCondition::GT);
  IrCmpInstruction* outer = compare(combinedBody, IrCompareCondition::LT);
  // The KILLC reads x < 0 OR x > 0. Flipping the condition of `outer` alone would not negate the
  // whole expression, so neither comparison may change.
  outer->setCombine(inner, CompareCombine::OR);
  discardOn(combinedBody, outer);

  Chain notCompare = chain("not a compare");
  IrBasicBlock* notCompareBody = nextBlock(notCompare, "body");
  // A plain value of the predicate type: there is no compare whose condition could be inverted.
  IrValue* flag = value(shared->getType(), 91);
  discardOn(notCompareBody, flag);

  for (Chain* c : {&twoUses, &combined, &notCompare}) {
    nextBlock(*c, "after");
    finish(*c);
  }
  run();

  // Numbers are given in order of first mention, blocks and values alike, so the kill block is 8
  // because the BRC names it before `after`, although it is printed later. The body's edge to the
  // exit is gone; the kill block now holds it.
  EXPECT_EQ(dump(twoUses.function), R"(func:two uses
  arguments:
    none

  body:
    block:1 - entry
      <-- 
      %2 void BR 
      --> block:3

    block:3 - body
      <-- block:1
      %4 pred CMP.lt %5, fp32{0.0}
      %6 pred CMP.eq %5, fp32{0.0} AND %4
      %7 void BRC %4
      --> block:8, block:9

    block:9 - after
      <-- block:3
      %10 void BR 
      --> block:11

    block:8 - kill
      <-- block:3
      %12 void KILL 
      --> block:11

    block:11 - exit
      <-- block:9, block:8
      --> 


)");
  EXPECT_EQ(inner->getCondition(), IrCompareCondition::GT);
  EXPECT_EQ(outer->getCondition(), IrCompareCondition::LT);
  EXPECT_TRUE(combinedBody->getLastInstruction()->isBrcInstruction());
  EXPECT_STREQ(combinedBody->getSuccessor(0)->getName(), "kill");
  EXPECT_TRUE(notCompareBody->getLastInstruction()->isBrcInstruction());
  EXPECT_EQ(notCompareBody->getLastInstruction()->getOperand(0), flag);
  EXPECT_STREQ(notCompareBody->getSuccessor(0)->getName(), "kill");
}

TEST_F(LegalizeKillcPassTest, EachDiscardIsHandledOnItsOwnInBlockIdOrder) {
  Chain main = chain("main");
  IrBasicBlock* first = nextBlock(main, "first");
  IrCmpInstruction* firstCondition = compare(first, IrCompareCondition::LT);
  discardOn(first, firstCondition);
  IrBasicBlock* second = nextBlock(main, "second");
  // EQ would be inverted in place if the KILLC were its only user; the combination in the third
  // block prevents that.
  IrCmpInstruction* secondCondition = compare(second, IrCompareCondition::EQ);
  discardOn(second, secondCondition);
  // Both are shared with a later comparison, so both discards become branches.
  IrBasicBlock* third = nextBlock(main, "third");
  compare(third, IrCompareCondition::NE)->setCombine(firstCondition, CompareCombine::AND);
  compare(third, IrCompareCondition::NE)->setCombine(secondCondition, CompareCombine::AND);
  // This compare has no other user and is on integers, so GE becomes LT and the KILLC stays.
  discardOn(third, compare(third, IrCompareCondition::GE, true));
  finish(main);
  run();
  // The kill blocks follow the discarding blocks' ids; the third keeps its KILLC.
  IrBasicBlock* killOfFirst = first->getSuccessor(0);
  IrBasicBlock* killOfSecond = second->getSuccessor(0);
  EXPECT_STREQ(killOfFirst->getName(), "kill");
  EXPECT_STREQ(killOfSecond->getName(), "kill");
  EXPECT_LT(killOfFirst->getId(), killOfSecond->getId());
  // Neighbours in the block list too: the first discard's kill block comes directly before the
  // second's.
  EXPECT_EQ(killOfFirst->getNext(), killOfSecond);
  EXPECT_TRUE(third->getLastInstruction()->isKillcInstruction());
  EXPECT_EQ(cast<IrCmpInstruction>(third->getLastInstruction()->getOperand(0))->getCondition(),
            IrCompareCondition::LT);
}

TEST_F(LegalizeKillcPassTest, ACompareCombinedWithAnythingButACompareIsAnInternalError) {
  Chain main = chain("main");
  IrBasicBlock* body = nextBlock(main, "body");
  IrCmpInstruction* cmp = compare(body, IrCompareCondition::LT);
  // The combine operand has the right type but is no compare. The pass treats this as a broken
  // program representation and not as a user error, so no diagnostic is expected.
  cmp->setCombine(value(cmp->getType(), 91), CompareCombine::AND);
  discardOn(body, cmp);
  finish(main);
  EXPECT_INTERNAL_ERROR(runPassWithAnalyses(createLegalizeKillcPass(false)));
}

}  // namespace
}  // namespace vorna
