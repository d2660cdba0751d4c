// CFG edits: removing a predecessor with its PHI operands, pre-exit blocks, moving an
// instruction to an earlier point, and expanding CMOVs into branches.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <utility>

#include "ir/CfgEditing.h"
#include "ir/DominanceQuery.h"
#include "IrEditFixture.h"
#include "support/Casting.h"
#include "support/InternalError.h"

namespace vorna {
namespace {

using testing::IrEditTest;

// Dominance given as a list of (dominator, dominated) pairs; every block dominates itself.
class PairDominance final : public DominanceQuery {
public:
  // Pairs are directed and not extended: adding (a, b) and (b, c) does not make a dominate c. A
  // test has to list each relation it relies on.
  void add(const IrBasicBlock* a, const IrBasicBlock* b) { pairs_.insert({a, b}); }
  // Holds for a block and itself without an entry. Anything else that was not added counts as not
  // dominated, which lets a test leave out a pair on purpose.
  bool dominates(const IrBasicBlock* a, const IrBasicBlock* b) const override {
    return a == b || pairs_.count({a, b}) != 0;
  }

private:
  std::set<std::pair<const IrBasicBlock*, const IrBasicBlock*>> pairs_;
};

// Each test lays out blocks by hand in function_, applies one edit and checks the printed result
// or the changed instructions. Block() creates a block without edges, branch() adds an edge and
// its BR, and link() adds an edge alone. PHI operands are matched to predecessors by position, so
// the order in which a test adds edges decides which operand belongs to which block.
class CfgEditingTest : public IrEditTest {
protected:
  void SetUp() override {
    IrEditTest::SetUp();
    function_ = makeFunction("f");
    entry_ = function_->getEntryBlock();
    exit_ = function_->getExitBlock();
  }

  IrBasicBlock* block(const char* name) {
    return IrBasicBlock::create(function_, name, SourceLocation());
  }
  // Returns the BR so a test can use it as an insertion point. Nothing may be appended to the
  // block afterwards, since the BR has to stay last.
  IrInstruction* branch(IrBasicBlock* from, IrBasicBlock* to) {
    link(from, to);
    return IrBrInstruction::create(from, SourceLocation());
  }
  // Takes its type from the operand. Tests use it as a visible user, to see what a PHI or CMOV was
  // replaced by.
  IrInstruction* negate(IrBasicBlock* where, IrValue* operand) {
    IrInstruction* instruction =
        IrUnaryInstruction::create(where, IrOpcode::NEG, operand->getType(), SourceLocation());
    instruction->setOperand(0, operand);
    return instruction;
  }

  IrFunction* function_ = nullptr;
  IrBasicBlock* entry_ = nullptr;
  IrBasicBlock* exit_ = nullptr;
};

TEST_F(CfgEditingTest, RemovingOneOfTwoPredecessorsReplacesThePhi) {
  IrBasicBlock* left = block("left");
  IrBasicBlock* right = block("right");
  IrBasicBlock* join = block("join");
  link(entry_, left);
  link(entry_, right);
  IrValue* condition = pred(entry_);
  IrBrcInstruction::create(entry_, SourceLocation())->setOperand(0, condition);
  // Linking left before right makes left predecessor 0 of the join, so PHI operand 0 belongs to
  // it.
  branch(left, join);
  branch(right, join);
  IrInstruction* merged = IrPhiInstruction::create(join, i32(1), 2, SourceLocation());
  merged->setOperand(0, i32Splat(1, 1));
  merged->setOperand(1, i32Splat(2, 1));
  IrInstruction* user = negate(join, merged);
  branch(join, exit_);

  // Dropping left removes operand 0 and leaves int32{2} as the one input. A PHI with a single
  // input is that value, so its users take the constant directly.
  removePredecessorUpdatingPhis(join, left);
  // Compares pointers, which works because equal constants are one object.
  EXPECT_EQ(user->getOperand(0), i32Splat(2, 1));
  EXPECT_EQ(renumbered(printed(join)),
            "block:1 - join\n"
            "  <-- block:2\n"
            "  %3 1/int32 NEG int32{2}\n"
            "  %4 void BR \n"
            "  --> block:5\n\n");
  // The edge is gone after the first call, so asking again names a block that is not a
  // predecessor.
  EXPECT_INTERNAL_ERROR(removePredecessorUpdatingPhis(join, left));
}

TEST_F(CfgEditingTest, APhiLeftFeedingOnlyItselfIsKept) {
  // A loop header loses its entry edge: the PHI's only remaining input is the PHI itself,
  // which cannot stand in for it, so the PHI is rebuilt with that one operand.
  IrBasicBlock* header = block("header");
  // The edge from the entry is added before the loop edge, so operand 0 is the start value and
  // operand 1 the value from the loop.
  branch(entry_, header);
  link(header, header);
  link(header, exit_);
  IrInstruction* counter = IrPhiInstruction::create(header, i32(1), 2, SourceLocation());
  counter->setOperand(0, i32Splat(0, 1));
  counter->setOperand(1, counter);
  IrValue* condition = pred(header);
  IrBrcInstruction::create(header, SourceLocation())->setOperand(0, condition);

  removePredecessorUpdatingPhis(header, entry_);
  auto* rebuilt = cast<IrInstruction>(header->getFirstInstruction());
  ASSERT_TRUE(rebuilt->isPhiInstruction());
  // Asserted before operand 0 is read. Two operands would mean that the entry's input had been
  // left in place.
  ASSERT_EQ(rebuilt->getOperandCount(), 1u);
  // The self reference must name the rebuilt PHI and not the one it replaces.
  EXPECT_EQ(rebuilt->getOperand(0), rebuilt);
}

TEST_F(CfgEditingTest, RemovingOneOfThreePredecessorsRebuildsEachPhiOnce) {
  IrBasicBlock* a = block("a");
  IrBasicBlock* b = block("b");
  IrBasicBlock* c = block("c");
  IrBasicBlock* join = block("join");
  for (IrBasicBlock* from : {a, b, c}) branch(from, join);
  IrInstruction* first = IrPhiInstruction::create(join, i32(1), 3, SourceLocation());
  IrInstruction* second = IrPhiInstruction::create(join, f32(1), 3, SourceLocation());
  for (std::uint32_t i = 0; i < 3; ++i) {
    first->setOperand(i, i32Splat(static_cast<std::int32_t>(i), 1));
    // The third operand of this PHI is left empty, which prints as INVALID. It checks that an
    // undefined input survives the rebuild in its place.
    second->setOperand(i, i == 2 ? nullptr : f32Splat(i + 0.5, 1));
  }
  // The two NEGs show whether the users were moved over to the rebuilt PHIs.
  negate(join, first);
  negate(join, second);
  branch(join, exit_);

  // Block b is predecessor 1, so each PHI loses its middle operand and keeps 0 and 2 in order. For
  // the integers that leaves int32{0} and int32{2}.
  removePredecessorUpdatingPhis(join, b);
  EXPECT_EQ(renumbered(printed(join)),
            "block:1 - join\n"
            "  <-- block:2, block:3\n"
            "  %4 1/int32 PHI int32{0}, int32{2}\n"
            "  %5 1/fp32 PHI fp32{0.5}, INVALID\n"
            "  %6 1/int32 NEG %4\n"
            "  %7 1/fp32 NEG %5\n"
            "  %8 void BR \n"
            "  --> block:9\n\n");

  // Down to one edge: a PHI whose surviving operand is empty (undefined) is kept.
  removePredecessorUpdatingPhis(join, a);
  // The integer PHI is down to int32{2} and disappears into its user. The float PHI has just the
  // empty operand left, and with no value to put in its place it stays.
  EXPECT_EQ(renumbered(printed(join)),
            "block:1 - join\n"
            "  <-- block:2\n"
            "  %3 1/fp32 PHI INVALID\n"
            "  %4 1/int32 NEG int32{2}\n"
            "  %5 1/fp32 NEG %3\n"
            "  %6 void BR \n"
            "  --> block:7\n\n");
}

TEST_F(CfgEditingTest, PreExitBlocks) {
  struct Case {
    bool separateKills;
    // Counts the shared block plus, with separateKills, one block for each of the two discarding
    // predecessors: 1 + 2 = 3.
    std::size_t created;
    const char* expected;
  } cases[] = {
      // The shared block takes the BR and the RET (now a BR); each discard gets its own
      // block, the KILLC becoming a BRC on the same condition.
      {true, 3, R"(block:1 - entry
      <-- 
      --> 

    block:2 - branches
      <-- block:3
      %4 void BR 
      --> block:5

    block:6 - returns
      <-- 
      %7 void BR 
      --> block:5

    block:8 - discards
      <-- 
      %9 void BR 
      --> block:10

    block:3 - kills
      <-- 
      %11 pred CMP.lt fp32{1.0}, fp32{2.0}
      %12 void BRC %11
      --> block:13, block:2

    block:5 - preexit
      <-- block:2, block:6
      %14 void BR 
      --> block:15

    block:10 - preexit-kill
      <-- block:8
      %16 void KILL 
      --> block:15

    block:13 - preexit-kill
      <-- block:3
      %17 void KILL 
      --> block:15

    block:15 - exit
      <-- block:5, block:5, block:10, block:13
      --> 


)"},
      // Without separate blocks the discarding predecessors keep their edges to the exit.
      {false, 1, R"(block:1 - entry
      <-- 
      --> 

    block:2 - branches
      <-- block:3
      %4 void BR 
      --> block:5

    block:6 - returns
      <-- 
      %7 void BR 
      --> block:5

    block:8 - discards
      <-- 
      %9 void KILL 
      --> block:10

    block:3 - kills
      <-- 
      %11 pred CMP.lt fp32{1.0}, fp32{2.0}
      %12 void KILLC %11
      --> block:10, block:2

    block:5 - preexit
      <-- block:2, block:6
      %13 void BR 
      --> block:10

    block:10 - exit
      <-- block:5, block:5, block:8, block:3
      --> 


)"},
  };
  for (const Case& c : cases) {
    // The edit changes edges and terminators in place, so both settings need a function of their
    // own.
    IrFunction* function = makeFunction(c.separateKills ? "separate" : "shared");
    IrBasicBlock* exit = function->getExitBlock();
    IrBasicBlock* branches = IrBasicBlock::create(function, "branches", SourceLocation());
    IrBasicBlock* returns = IrBasicBlock::create(function, "returns", SourceLocation());
    IrBasicBlock* discards = IrBasicBlock::create(function, "discards", SourceLocation());
    IrBasicBlock* kills = IrBasicBlock::create(function, "kills", SourceLocation());
    // The exit's predecessors in order end in a BR, a RET, a KILL and a KILLC.
    for (IrBasicBlock* from : {branches, returns, discards, kills}) link(from, exit);
    // Added after the edge to the exit, so it is the second successor: the KILLC discards when its
    // condition is true and goes on to branches otherwise.
    link(kills, branches);
    IrBrInstruction::create(branches, SourceLocation());
    IrRetInstruction::create(returns, SourceLocation());
    IrKillInstruction::create(discards, SourceLocation());
    IrValue* condition = pred(kills);
    IrKillcInstruction::create(kills, SourceLocation())->setOperand(0, condition);

    Vector<IrBasicBlock*> created;
    insertPreExitBlocks(function, created, c.separateKills);
    // Asserted because the next line reads the first entry of the list.
    ASSERT_EQ(created.size(), c.created);
    // The shared block comes first in the list, ahead of the blocks made for discards.
    EXPECT_STREQ(created[0]->getName(), "preexit");
    verifyFunction(function);
    std::string body = renumbered(printed(function));
    body = body.substr(body.find("block:"));
    EXPECT_EQ(body, c.expected) << c.separateKills;
  }
}

// Movability depends on the kind of instruction, on the other accesses to the same variable and on
// where the users are. The test sets up one instruction per situation, asks about each without
// moving it, and then performs a real move.
TEST_F(CfgEditingTest, MovingAnInstructionEarlier) {
  IrBasicBlock* body = block("body");
  IrBasicBlock* other = block("other");
  IrInstruction* entryBranch = branch(entry_, body);
  branch(body, exit_);
  link(other, exit_);
  IrBrInstruction::create(other, SourceLocation());
  // The entry dominates the other three blocks. Body does not dominate other, though an
  // instruction in body is used there.
  PairDominance dominance;
  dominance.add(entry_, body);
  dominance.add(entry_, exit_);
  dominance.add(entry_, other);

  IrArgument* onlyRead = function_->addArgument(ptr(f32(1)), "r", ARGUMENT_IN, SourceLocation());
  IrArgument* written = function_->addArgument(ptr(f32(1)), "w", ARGUMENT_OUT, SourceLocation());
  IrArgument* onlyWritten =
      function_->addArgument(ptr(f32(1)), "o", ARGUMENT_OUT, SourceLocation());
  IrInstruction* local = IrInstaInstruction::create(entry_, ptr(f32(1)), SourceLocation());
  // The variable was appended behind the entry's BR, so it is taken out and put back ahead of it
  // to keep the branch last.
  entry_->removeInstruction(local);
  entry_->insertInstructionBefore(entryBranch, local);
  // Inserts ahead of the body's BR, so the block keeps its terminator at the end however many
  // accesses are added.
  auto load = [&](IrValue* address) {
    IrInstruction* instruction = IrLdInstruction::createBefore(
        body->getLastInstruction(), f32(1), SourceLocation());
    instruction->setOperand(0, address);
    return instruction;
  };
  auto store = [&](IrValue* stored, IrValue* address) {
    IrInstruction* instruction =
        IrStInstruction::createBefore(body->getLastInstruction(), SourceLocation());
    instruction->setOperand(0, stored);
    instruction->setOperand(1, address);
    return instruction;
  };
  IrInstruction* readOnly = load(onlyRead);
  IrInstruction* readWritten = load(written);
  // This store makes the argument both read and written, so the load above may not move: an
  // earlier load could see a different value.
  store(f32Splat(1.0, 1), written);
  // The argument has no load, so no read could notice that the store happens earlier.
  IrInstruction* storeOnly = store(f32Splat(2.0, 1), onlyWritten);
  IrInstruction* readLocal = load(local);
  IrInstruction* storeLocal = store(f32Splat(3.0, 1), local);
  IrInstruction* sample = IrTexLdInstruction::createBefore(body->getLastInstruction(),
                                                          IrOpcode::TEXLD, f32(4), 0, 0,
                                                          SourceLocation());
  sample->setOperand(0, value(IrSamplerType::get(SamplerDimension::DIM_2D), 1));
  sample->setOperand(1, f32Splat(0.5, 2));
  IrInstruction* merged = IrPhiInstruction::create(body, f32(1), 1, SourceLocation());
  merged->setOperand(0, f32Splat(0.0, 1));
  IrInstruction* usedElsewhere =
      IrUnaryInstruction::createBefore(body->getLastInstruction(), IrOpcode::NEG, f32(1),
                                       SourceLocation());
  usedElsewhere->setOperand(0, f32Splat(1.0, 1));
  IrInstruction* outside =
      IrUnaryInstruction::createBefore(other->getLastInstruction(), IrOpcode::NEG, f32(1),
                                       SourceLocation());
  // Puts a use into the block other. The move is fine only if the target block dominates that one
  // as well.
  outside->setOperand(0, usedElsewhere);

  struct Case {
    const char* name;
    IrInstruction* instruction;
    bool movable;
  } cases[] = {
      {"LD of an argument that is only read", readOnly, true},
      {"LD of an argument that is also written", readWritten, false},
      {"ST to an argument that is never read", storeOnly, true},
      {"LD of a local", readLocal, false},
      {"ST to a local", storeLocal, false},
      {"texture sample", sample, true},
      {"PHI", merged, false},
      {"used in another block the target dominates", usedElsewhere, true},
  };
  for (const Case& c : cases) {
    // The insertion point is passed by reference and can be changed by the call, so it is set
    // again for each case.
    IrInstruction* where = entryBranch;
    // With true as the last argument the call only answers whether the move is possible. The
    // checks below confirm that the instruction stays in its block.
    EXPECT_EQ(moveInstructionBefore(c.instruction, dominance, where, true), c.movable) << c.name;
    EXPECT_EQ(where, entryBranch) << c.name;
    EXPECT_EQ(c.instruction->getBlock(), body) << c.name;
  }
  // Without the entry dominating the user's block the instruction stays.
  PairDominance narrow;
  // Lists just the pair for the body, so the entry no longer counts as dominating the block that
  // holds the user.
  narrow.add(entry_, body);
  IrInstruction* where = entryBranch;
  EXPECT_FALSE(moveInstructionBefore(usedElsewhere, narrow, where, false));
  EXPECT_EQ(usedElsewhere->getBlock(), body);

  // A user in the target block ahead of the requested point becomes the insertion point.
  IrInstruction* early =
      IrUnaryInstruction::createBefore(entryBranch, IrOpcode::NEG, f32(4), SourceLocation());
  // This user now stands in the entry ahead of the BR, so placing the sample right before the BR
  // would put it behind its own use.
  early->setOperand(0, sample);
  where = entryBranch;
  // Asking without moving already reports the adjusted point, although the sample remains in the
  // body.
  EXPECT_TRUE(moveInstructionBefore(sample, dominance, where, true));
  EXPECT_EQ(where, early);
  EXPECT_EQ(sample->getBlock(), body);
  where = entryBranch;
  EXPECT_TRUE(moveInstructionBefore(sample, dominance, where, false));
  EXPECT_EQ(where, early);
  // The sample lands directly ahead of its user, so the value is defined before it is read.
  EXPECT_EQ(sample->getNext(), early);
  EXPECT_EQ(sample->getBlock(), entry_);

  // A PHI of the target block that uses the instruction stops the move.
  IrInstruction* phiUser = IrPhiInstruction::create(entry_, f32(1), 0, SourceLocation());
  // The entry has no predecessors, so the PHI is created without operands and then grown to one,
  // just to hold a use.
  phiUser->setOperandCount(1);
  phiUser->setOperand(0, readOnly);
  where = entryBranch;
  // This load was movable in the table above, so the new PHI is what stops it. PHIs lead their
  // block, which leaves no room for a definition ahead of one. The insertion point must come back
  // unchanged.
  EXPECT_FALSE(moveInstructionBefore(readOnly, dominance, where, false));
  EXPECT_EQ(where, entryBranch);

  // An insertion point is required even when the call is only asked whether the move is possible.
  IrInstruction* none = nullptr;
  EXPECT_INTERNAL_ERROR(moveInstructionBefore(readOnly, dominance, none, true));
}

TEST_F(CfgEditingTest, OneComponentCmovBecomesADiamond) {
  IrInstruction* cmov = IrCmovInstruction::create(entry_, f32(1), IrCompareCondition::LT,
                                                  SourceLocation());
  // Gives operands 1.0 to 4.0. The first two are compared, and the result is 3.0 if 1.0 is less
  // than 2.0 and 4.0 otherwise.
  for (std::uint32_t i = 0; i < 4; ++i) cmov->setOperand(i, f32Splat(i + 1.0, 1));
  // Comes after the CMOV, so it has to move to the join along with the BR and read the PHI there.
  negate(entry_, cmov);
  branch(entry_, exit_);

  expandCmovToBranches(cast<IrCmovInstruction>(cmov));
  verifyFunction(function_);
  std::string body = renumbered(printed(function_));
  // The join is placed right behind the entry, ahead of its two arms. The true arm is the first
  // predecessor, which pairs it with PHI operand 0, fp32{3.0}.
  EXPECT_EQ(body.substr(body.find("block:")), R"(block:1 - entry
      <-- 
      %2 pred CMP.lt fp32{1.0}, fp32{2.0}
      %3 void BRC %2
      --> block:4, block:5

    block:6
      <-- block:4, block:5
      %7 1/fp32 PHI fp32{3.0}, fp32{4.0}
      %8 1/fp32 NEG %7
      %9 void BR 
      --> block:10

    block:4
      <-- block:1
      %11 void BR 
      --> block:6

    block:5
      <-- block:1
      %12 void BR 
      --> block:6

    block:10 - exit
      <-- block:6
      --> 


)");
  // A CMOV that yields a predicate cannot be expanded and must be rejected. This comes after the
  // dump has been compared, because it appends another instruction to the entry.
  EXPECT_INTERNAL_ERROR(expandCmovToBranches(IrCmovInstruction::create(
      entry_, IrPredType::get(), IrCompareCondition::EQ, SourceLocation())));
}

TEST_F(CfgEditingTest, WideCmovBecomesOneDiamondPerComponent) {
  IrInstruction* cmov = IrCmovInstruction::create(entry_, f32(4), IrCompareCondition::GE,
                                                  SourceLocation());
  // The operands print as %1 to %4: %1 and %2 are compared, %3 is picked when the condition holds
  // and %4 when it does not. The checks below identify them by these numbers.
  for (std::uint32_t i = 0; i < 4; ++i) cmov->setOperand(i, value(f32(4), i + 1));
  IrInstruction* user = negate(entry_, cmov);
  branch(entry_, exit_);

  // The expansion creates twelve blocks, yet it must not go through global new.
  const std::int64_t newBefore = testing::globalNewCount();
  expandCmovToBranches(cast<IrCmovInstruction>(cmov));
  EXPECT_EQ(testing::globalNewCount(), newBefore);
  verifyFunction(function_);
  // The entry and exit, and per component a true block, a false block and a join.
  EXPECT_EQ(function_->getBlockCount(), 2u + 4u * 3u);
  // The user now reads a SHUF that puts the four PHI results back together into one vector.
  auto* gather = cast<IrShufInstruction>(user->getOperand(0));
  ASSERT_EQ(gather->getOperandCount(), 4u);
  // The block the next diamond starts from: the entry at first, then the join of the diamond
  // before it.
  IrBasicBlock* head = entry_;
  for (std::uint32_t component = 0; component < 4; ++component) {
    // Each diamond hangs off the join of the one before.
    EXPECT_EQ(gather->getSelector(component), (ShufSelector{component, 0}));
    // Operand n of the SHUF is the PHI of component n, so following the operands visits the
    // diamonds in chain order.
    auto* phi = cast<IrPhiInstruction>(gather->getOperand(component));
    IrBasicBlock* join = phi->getBlock();
    ASSERT_EQ(join->getPredecessorCount(), 2u);
    // Predecessor 0 is the true block, and it has to be successor 0 of the head too. PHI operand 0
    // and the taken branch then mean the same case.
    IrBasicBlock* whenTrue = join->getPredecessor(0);
    EXPECT_EQ(whenTrue->getPredecessor(0), head);
    EXPECT_EQ(head->getSuccessor(0), whenTrue);
    auto* branchOn = cast<IrBrcInstruction>(head->getLastInstruction());
    auto* compare = cast<IrCmpInstruction>(branchOn->getOperand(0));
    EXPECT_EQ(compare->getCondition(), IrCompareCondition::GE);
    // The compared values and the picked ones are component `component` of the operands.
    auto* picked = cast<IrShufInstruction>(phi->getOperand(0));
    EXPECT_EQ(picked->getSelector(0), (ShufSelector{0, component}));
    // Operand 0 of the PHI must come from %3, the value for a true condition. Swapped arms would
    // show %4 here.
    EXPECT_EQ(printed(picked->getOperand(0), 0, true), "%3");
    EXPECT_EQ(printed(cast<IrShufInstruction>(compare->getOperand(1))->getOperand(0), 0, true),
              "%2");
    // Moves on to the join, where the comparison and branch of the next component are found.
    head = join;
  }
  // After four rounds head is the last join. The code that followed the CMOV has to be there,
  // since all four components are known only at that point.
  EXPECT_EQ(user->getBlock(), head);
}

}  // namespace
}  // namespace vorna
