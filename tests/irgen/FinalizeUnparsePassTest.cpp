// The pass "finalize unparse": predecessor links, unreachable blocks, boolean conversions,
// void arguments and the promotion of shared entry arguments.
#include <gtest/gtest.h>

#include <string>

#include "ir/AggregateAddressing.h"
#include "irgen/FinalizeUnparsePass.h"
#include "support/IrBuilders.h"

namespace vorna {
namespace {

using testing::IrTest;

// Builds control flow by hand. A terminator and its edge are separate things here, so each helper
// that ends a block adds the instruction and the successor entry together; a test that creates a
// terminator directly has to add the edges itself.
class FinalizeUnparsePassTest : public IrTest {
protected:
  // Makes a new pass for each function, so nothing kept in a pass object carries over from one
  // call to the next. The result true is expected even for a function without blocks.
  void run(IrFunction* function) {
    PassRef pass = createFinalizeUnparsePass();
    EXPECT_STREQ(pass->getName(), "finalize unparse");
    EXPECT_TRUE(static_cast<FunctionPass*>(pass.get())->runOnFunction(*function));
  }
  static IrBasicBlock* block(IrFunction* function) {
    return IrBasicBlock::create(function, StringRef(), SourceLocation());
  }
  static void branch(IrBasicBlock* from, IrBasicBlock* to) {
    IrBrInstruction::create(from, SourceLocation());
    from->addSuccessor(to);
  }
  // A return is also an edge to the function's exit block, which is how that block comes to have
  // predecessors.
  static void ret(IrBasicBlock* from) {
    IrRetInstruction::create(from, SourceLocation());
    from->addSuccessor(from->getFunction()->getExitBlock());
  }
  // Keeps the order of the list and repeats duplicates, so a comparison with this text checks
  // both.
  static std::string predecessors(const IrBasicBlock* block) {
    std::string text;
    for (IrBasicBlock* predecessor : block->getPredecessors())
      text.append(text.empty() ? "" : ",").append(std::to_string(predecessor->getId()));
    return text;
  }
};

// The live path is entry, head, latch, then back to head or on to after, and from there to the
// exit. The blocks dead and deadToo hang together but nothing live leads to them.
TEST_F(FinalizeUnparsePassTest, LinksPredecessorsOnceAndDeletesWhatTheWalkMisses) {
  IrFunction* entry = makeFunction("entry");
  IrFunction* function = makeFunction("f");
  IrBasicBlock* head = block(function);
  IrBasicBlock* latch = block(function);
  IrBasicBlock* after = block(function);
  IrBasicBlock* dead = block(function);
  IrBasicBlock* deadToo = block(function);
  branch(function->getEntryBlock(), head);
  branch(head, latch);
  IrBrcInstruction* loop = IrBrcInstruction::create(latch, SourceLocation());
  loop->setOperand(0, pred(latch));
  latch->addSuccessor(head);
  latch->addSuccessor(after);
  ret(after);
  // deadToo does have a predecessor, so having one is not enough to keep a block: it must be
  // reachable from the entry block. Its edge to the exit must vanish with it.
  branch(dead, deadToo);
  ret(deadToo);
  run(entry);
  run(function);

  // Seven blocks less the two dead ones: entry, exit, head, latch and after.
  EXPECT_EQ(function->getBlockCount(), 5u);
  // Compares addresses only, since the two removed blocks must not be read any more.
  for (IrBasicBlock* b = function->getFirstBlock(); b != nullptr; b = b->getNext())
    EXPECT_TRUE(b != dead && b != deadToo);
  // The loop head is reached from outside and by the back edge, and lists each source once, the
  // entry block first.
  EXPECT_EQ(predecessors(head), std::to_string(function->getEntryBlock()->getId()) + "," +
                                    std::to_string(latch->getId()));
  EXPECT_EQ(predecessors(function->getExitBlock()), std::to_string(after->getId()));
  // A function without blocks is left alone.
  IrFunction* declared = IrFunction::create(module(), "g", 1, nullptr, SourceLocation());
  run(declared);
  EXPECT_EQ(declared->getBlockCount(), 0u);
}

TEST_F(FinalizeUnparsePassTest, BoolConversionsBecomeComparisonsWithZero) {
  makeFunction("entry");
  IrFunction* function = makeFunction("f");
  IrBasicBlock* body = block(function);
  branch(function->getEntryBlock(), body);
  IrValue* x = value(f32(4), 1);
  // Both conversions read the same x, so only the result type can decide which one is rewritten:
  // the one to bool goes, the one to int32 stays.
  IrConvInstruction* toBool = IrConvInstruction::create(body, vec(IrScalarKind::BOOL, 4), SourceLocation());
  toBool->setOperand(0, x);
  IrConvInstruction* toInt = IrConvInstruction::create(body, i32(4), SourceLocation());
  toInt->setOperand(0, x);
  // Reads the old conversion, to show that its users are moved over to the replacement.
  IrShufInstruction* user = IrShufInstruction::create(body, vec(IrScalarKind::BOOL, 4), 1, SourceLocation());
  user->setOperand(0, toBool);
  ret(body);
  run(function);

  const std::string dump = printed(body);
  // The comparison works by component and picks 1 where x differs from zero, else 0. For x = (0,
  // 2, 0, -1) the result is (0, 1, 0, 1).
  EXPECT_NE(dump.find("4/bool CMOV.ne (%1, fp32{0.0, 0.0, 0.0, 0.0}) bool{1, 1, 1, 1}, "
                      "bool{0, 0, 0, 0}"),
            std::string::npos)
      << dump;
  EXPECT_EQ(dump.find("4/bool CONV"), std::string::npos) << dump;
  EXPECT_NE(dump.find("4/int32 CONV"), std::string::npos) << dump;
  EXPECT_TRUE(user->getOperand(0)->isCmovInstruction());
}

TEST_F(FinalizeUnparsePassTest, VoidArgumentsLeaveTheFunctionAndItsCalls) {
  makeFunction("entry");
  IrFunction* callee = makeFunction("g");
  callee->addArgument(ptr(f32(1)), "a", ARGUMENT_IN, SourceLocation());
  callee->addArgument(ptr(IrVoidType::get()), "s", ARGUMENT_IN, SourceLocation());
  callee->addArgument(ptr(f32(2)), "b", ARGUMENT_IN, SourceLocation());
  ret(callee->getEntryBlock());
  IrFunction* caller = makeFunction("f");
  IrBasicBlock* body = block(caller);
  branch(caller->getEntryBlock(), body);
  IrCallInstruction* call = IrCallInstruction::create(body, callee, SourceLocation());
  // The operands are numbered 10, 11 and 12 in argument order, so 11 belongs to the void argument
  // s and is the one that must be missing later.
  for (std::uint32_t i = 0; i < 3; ++i) call->setOperand(i, value(ptr(f32(1)), 10 + i));
  ret(body);
  // Only the callee is run, yet the call inside f has to change too, because operands and
  // arguments are matched by position.
  run(callee);

  EXPECT_EQ(callee->getArgumentCount(), 2u);
  EXPECT_STREQ(callee->getArgument(1)->getName(), "b");
  // Fetched from the block again, as the call with three operands has been replaced by a new
  // instruction.
  IrInstruction* rebuilt = body->getFirstInstruction();
  ASSERT_TRUE(rebuilt->isCallInstruction());
  ASSERT_EQ(rebuilt->getOperandCount(), 2u);
  EXPECT_EQ(printed(rebuilt->getOperand(0), 0, true), "%10");
  EXPECT_EQ(printed(rebuilt->getOperand(1), 0, true), "%12");
  // The new call and the RET; the old call must not remain beside them.
  EXPECT_EQ(body->getInstructionCount(), 2u);
}

TEST_F(FinalizeUnparsePassTest, ASharedEntryOutputIsCopiedBackBeforeReturnsButNotKills) {
  IrFunction* entry = makeFunction("main");
  IrArgument* output = entry->addArgument(ptr(f32(4)), "o", ARGUMENT_OUT, SourceLocation());
  IrBasicBlock* returns = block(entry);
  IrBasicBlock* kills = block(entry);
  IrBrcInstruction* choice = IrBrcInstruction::create(entry->getEntryBlock(), SourceLocation());
  choice->setOperand(0, pred(entry->getEntryBlock()));
  entry->getEntryBlock()->addSuccessor(returns);
  entry->getEntryBlock()->addSuccessor(kills);
  ret(returns);
  IrKillInstruction::create(kills, SourceLocation());
  // The killing block leads to the exit block just as the returning one does, so the edge alone
  // cannot tell them apart; the terminator does.
  kills->addSuccessor(entry->getExitBlock());
  IrFunction* helper = makeFunction("h");
  IrBasicBlock* body = block(helper);
  branch(helper->getEntryBlock(), body);
  IrStInstruction* store = IrStInstruction::create(body, SourceLocation());
  store->setOperand(0, f32Splat(1.0, 4));
  // The helper h writes straight to an argument of main. This use from another function is what
  // makes the argument shared.
  store->setOperand(1, output);
  ret(body);
  run(entry);

  ASSERT_EQ(module()->getTempCount(), 1u);
  IrTemp* temporary = module()->getFirstTemp();
  // The store in h is redirected although the pass ran on main only.
  EXPECT_EQ(store->getOperand(1), temporary);
  // Before the RET: a load of the temporary and a store into the argument.
  IrInstruction* copy = returns->getLastInstruction()->getPrevious();
  ASSERT_NE(copy, nullptr);
  EXPECT_TRUE(copy->isStInstruction());
  EXPECT_EQ(getPointerRoot(copy->getOperand(1)), output);
  // Just the KILL: no copy was put in front of it.
  EXPECT_EQ(kills->getInstructionCount(), 1u);
}

}  // namespace
}  // namespace vorna
