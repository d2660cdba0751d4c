// Instruction placement: positions, counts, join lists and the two placement rules (a call
// stands alone; nothing goes in front of a stand-alone instruction).
#include <gtest/gtest.h>

#include <vector>

#include "machine/BackendMemory.h"
#include "machine/BlockEdges.h"
#include "machine/HwFunction.h"
#include "machine/HwParamClasses.h"
#include "machine/InstructionPlacement.h"
#include "machine/InstructionPosition.h"
#include "machine/RegisterChain.h"
#include "support/MachineBuilder.h"
#include "support/MachineDump.h"
#include "support/MachineInvariants.h"
#include "support/MachineTestKit.h"

namespace vorna {
namespace {

using testing::dumpBlock;
using testing::dumpFunction;

class InstructionPlacementTest : public testing::BackendTest {
protected:
  void SetUp() override {
    BackendTest::SetUp();
    build = testing::MachineBuilder(state_);
  }
  testing::MachineBuilder build{nullptr};
};

TEST_F(InstructionPlacementTest, PositionsCountsAndFlagsFollowEveryEdit) {
  testing::BuiltFunction f = build.buildFunction("entry: m x; x: m; m: exit; exit:");
  HwBlock* block = f["m"];
  HwInstruction* a = build("1 t1 = t2");
  HwInstruction* b = build("1 t3 = t1");
  HwInstruction* c = build("1 t4 = t3");
  HwInstruction* d = build("3 t5 = t6, t7");
  insertInstructionAfter(state_, block, b, nullptr);  // an empty block: an append
  insertInstructionBefore(state_, block, a, b);
  insertInstructionAfter(state_, block, c, b);
  insertInstructionAfter(state_, block, d, nullptr);  // at the start
  EXPECT_EQ(dumpBlock(block), "b2 preds(b1/0 b3/0) jump b0\n  3 t5 = t6, t7\n  1 t1 = t2\n  1 t3 = t1\n  1 t4 = t3\n");
  EXPECT_EQ(block->joinHead->owner, d);
  EXPECT_NE(block->flags & BLOCK_INSTRUCTIONS_CHANGED, 0u);
  EXPECT_MACHINE_VALID(state_);  // positions 0..3 in list order, the join listed

  block->flags = 0;
  f.function->blockEmptied = 0;
  removeInstruction(state_, block, d);
  removeInstruction(state_, block, b);
  EXPECT_EQ(block->joinHead, nullptr);
  EXPECT_EQ(instructionPosition(d), -1);
  EXPECT_EQ(d->block, nullptr);
  EXPECT_EQ(f.function->blockEmptied, 0u);
  EXPECT_NE(block->flags & BLOCK_INSTRUCTIONS_CHANGED, 0u);
  EXPECT_EQ(instructionPosition(c), 1);
  removeAllInstructions(state_, block);
  EXPECT_EQ(f.function->blockEmptied, 1u);  // only the last removal empties the block
  EXPECT_EQ(block->instructionCount, 0u);
  EXPECT_MACHINE_VALID(state_);
  for (HwInstruction* inst : {a, b, c, d}) freeInstruction(state_, inst);
}

TEST_F(InstructionPlacementTest, MisplacementsAreInternalErrors) {
  testing::BuiltFunction f = build.buildFunction("entry: a; a: exit; exit:");
  HwInstruction* inst = build("1 t1 = t2");
  appendInstruction(state_, f["entry"], inst);
  EXPECT_BACKEND_INTERNAL_ERROR(appendInstruction(state_, f["a"], inst));
  EXPECT_BACKEND_INTERNAL_ERROR(removeInstruction(state_, f["a"], inst));
  HwInstruction* call = build("107");
  appendInstruction(state_, f["a"], call);
  EXPECT_BACKEND_INTERNAL_ERROR(insertInstructionBefore(state_, f["a"], build("1 t2 = t3"), inst));  // only in front of the call
  f["a"]->terminatorKind = TERMINATOR_BRANCH;  // a call block must end in a jump
  EXPECT_EQ(isJumpOnlyBlock(state_, f["entry"]), 0u);
  EXPECT_BACKEND_INTERNAL_ERROR(isJumpOnlyBlock(state_, f["a"]));
  f["a"]->terminatorKind = TERMINATOR_JUMP;
  EXPECT_EQ(isJumpOnlyBlock(state_, f["a"]), 1u);
  EXPECT_EQ(startsWithCallOrStandAlone(state_, f["a"]), 1u);
  EXPECT_EQ(startsWithCallOrStandAlone(state_, f["entry"]), 0u);
}

TEST_F(InstructionPlacementTest, AppendingToACallBlockUsesANewBlockAfterIt) {
  testing::BuiltFunction f = build.buildFunction("entry: c; c: exit; exit:");
  HwInstruction* call = build("107");
  appendInstruction(state_, f["c"], call);
  EXPECT_EQ(f["c"]->blockCallCount, 1u);
  EXPECT_EQ(f.function->callCount, 1u);
  EXPECT_EQ(static_cast<CallParams*>(call->params)->callingBlock, f["c"]);
  appendInstruction(state_, f["c"], build("1 t1 = t2"));
  EXPECT_EQ(dumpFunction(f.function),
            "b0 exit preds(b3/0) exit\n"
            "b1 entry jump b2\n"
            "b2 preds(b1/0) jump b3\n"
            "  107 - =\n"
            "b3 preds(b2/0) jump b0\n"
            "  1 t1 = t2\n");
  EXPECT_MACHINE_VALID(state_);
}

TEST_F(InstructionPlacementTest, AppendingToACallBlockWhoseSuccessorHasJoinsIsAnInternalError) {
  // The new edge into the successor brings no join source, so removing the old edge finds
  // joins whose source count no longer matches.
  testing::BuiltFunction f = build.buildFunction("entry: c m; c: m; m: exit; exit:");
  appendInstruction(state_, f["c"], build("107"));
  appendInstruction(state_, f["m"], build("3 t5 = t1, t2"));
  EXPECT_BACKEND_INTERNAL_ERROR(appendInstruction(state_, f["c"], build("1 t1 = t2")));
}

TEST_F(InstructionPlacementTest, InsertingBeforeACallPutsTheInstructionInANewBlockInFront) {
  testing::BuiltFunction f = build.buildFunction("entry: a c; a: c; c: exit; exit:");
  HwInstruction* call = build("107");
  appendInstruction(state_, f["c"], call);
  insertInstructionBefore(state_, f["c"], build("1 t1 = t2"), call);
  EXPECT_EQ(dumpFunction(f.function),
            "b0 exit preds(b3/0) exit\n"
            "b1 entry branch b2 b4\n"
            "b2 preds(b1/0) jump b4\n"
            "b3 preds(b4/0) jump b0\n"
            "  107 - =\n"
            "b4 preds(b1/1 b2/0) jump b3\n"
            "  1 t1 = t2\n");
  EXPECT_MACHINE_VALID(state_);
}

TEST_F(InstructionPlacementTest, AppendingAfterAStandAloneInstructionMovesItIntoABlockInFront) {
  testing::BuiltFunction f = build.buildFunction("entry: s; s: exit; exit:");
  HwBlock* s = f["s"];
  appendInstruction(state_, s, build("262 t1 = t2, t3, t4, t5"));
  appendInstruction(state_, s, build("1 t6 = t7"));
  // The second append finds the block starting with opcode 262.
  EXPECT_EQ(dumpFunction(f.function),
            "b0 exit preds(b2/0) exit\n"
            "b1 entry jump b3\n"
            "b2 preds(b3/0) jump b0\n"
            "  1 t6 = t7\n"
            "b3 preds(b1/0) jump b2\n"
            "  262 t1 = t2, t3, t4, t5\n");
  EXPECT_MACHINE_VALID(state_);
}

TEST_F(InstructionPlacementTest, DeletingInstructionsFreesTheirChainedGroups) {
  testing::BuiltFunction f = build.buildFunction("entry: exit; exit:");
  const std::uint32_t arenaBefore = countArenaBlocks(state_);
  HwInstruction* leader = build("1 t1 = t2");
  HwInstruction* member = build("1 t3 = t4");
  HwInstruction* loose = build("1 t5 = t6");
  appendInstruction(state_, f["entry"], leader);
  appendInstruction(state_, f["entry"], member);
  appendInstruction(state_, f["entry"], loose);
  appendToInstructionGroup(state_, leader, leader, member);
  EXPECT_EQ(member->block, nullptr);
  EXPECT_EQ(member->groupLeader, leader);
  EXPECT_EQ(member->groupDepth, 1u);
  EXPECT_EQ(dumpBlock(f["entry"]), "b1 entry jump b0\n  1 t1 = t2\n  1 t5 = t6\n");
  EXPECT_EQ(instructionPosition(loose), 1);
  deleteAllInstructions(state_, f["entry"]);
  EXPECT_EQ(countArenaBlocks(state_), arenaBefore);
}

// Positions are numbered lazily and order is compared by gapped keys: a long mixed run of
// edits, with positions read between some of them only, must keep both in step with the
// list. Repeated insertions at one place use up the gaps there and make the keys spread.
TEST_F(InstructionPlacementTest, PositionsAndOrderStayRightThroughLongRunsOfEdits) {
  testing::BuiltFunction f = build.buildFunction("entry: exit; exit:");
  HwBlock* block = f["entry"];
  std::vector<HwInstruction*> list;
  std::uint32_t seed = 12345;
  auto next = [&](std::uint32_t bound) {
    seed = seed * 1103515245u + 12345u;
    return (seed >> 16) % bound;
  };
  for (int step = 0; step < 600; ++step) {
    const std::uint32_t kind = list.size() < 4 ? 0 : next(6);
    if (kind == 5) {
      const std::uint32_t at = next(static_cast<std::uint32_t>(list.size()));
      removeInstruction(state_, block, list[at]);
      freeInstruction(state_, list[at]);
      list.erase(list.begin() + at);
    } else {
      HwInstruction* inst = build("1 t1 = t2");
      // Kinds 0 and 1 append and insert at the front; 2 inserts after the first
      // instruction again and again; 3 and 4 insert anywhere.
      const std::uint32_t at = kind == 0   ? static_cast<std::uint32_t>(list.size())
                               : kind == 1 ? 0
                               : kind == 2 ? 1
                                           : next(static_cast<std::uint32_t>(list.size()) + 1);
      insertInstructionBefore(state_, block, inst, at < list.size() ? list[at] : nullptr);
      list.insert(list.begin() + at, inst);
    }
    if (list.empty() || next(3) != 0) continue;
    const std::uint32_t a = next(static_cast<std::uint32_t>(list.size()));
    const std::uint32_t b = next(static_cast<std::uint32_t>(list.size()));
    ASSERT_EQ(instructionPosition(list[a]), static_cast<std::int32_t>(a)) << "step " << step;
    EXPECT_EQ(compareInstructionOrder(list[a], list[b]), a < b ? -1 : a > b ? 1 : 0) << "step " << step;
  }
  ASSERT_EQ(block->instructionCount, list.size());
  for (std::size_t i = 0; i < list.size(); ++i) {
    EXPECT_EQ(instructionPosition(list[i]), static_cast<std::int32_t>(i));
    if (i > 0) {
      EXPECT_EQ(compareInstructionOrder(list[i - 1], list[i]), -1);
    }
  }
  EXPECT_MACHINE_VALID(state_);
}

// A whole block moved in front of another: the list, positions, order and counts as
// moving each instruction would leave them, and every chain its entries join in order
// (the entries of a block between the two stay where they are).
TEST_F(InstructionPlacementTest, MovingABlockInFrontOfAnotherKeepsPositionsOrderAndChains) {
  struct Case {
    const char* name;
    int toInstructions;  // already in the target block, each inserted at its front
  } cases[] = {{"into an empty block", 0},
               {"in front of two", 2},
               {"with just room below the first order key", 31},
               {"with no room below the first order key", 32}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::BuiltFunction f = build.buildFunction("entry: from; from: mid; mid: to; to: exit; exit:");
    HwBlock* from = f["from"];
    HwBlock* to = f["to"];
    std::vector<HwInstruction*> expected;
    for (const char* line : {"1 t1 = t0", "3 t6 = t7", "1 t2 = t1", "1 t3 = t2"}) {
      expected.push_back(build(line));
      appendInstruction(state_, from, expected.back());
    }
    appendInstruction(state_, f["mid"], build("1 t5 = t1"));
    std::vector<HwInstruction*> already;
    for (int i = 0; i < c.toInstructions; ++i) {
      already.insert(already.begin(), build("1 t4 = t3"));
      insertInstructionBefore(state_, to, already.front(), to->firstInstruction);
    }
    expected.insert(expected.end(), already.begin(), already.end());
    f.function->blockEmptied = 0;
    moveInstructionsToFront(state_, from, to);
    EXPECT_EQ(from->firstInstruction, nullptr);
    EXPECT_EQ(from->instructionCount, 0u);
    EXPECT_EQ(f.function->blockEmptied, 1u);
    ASSERT_EQ(to->instructionCount, expected.size());
    std::size_t i = 0;
    for (HwInstruction* inst = to->firstInstruction; inst; inst = inst->blockNext, ++i) {
      ASSERT_EQ(inst, expected[i]) << i;
      EXPECT_EQ(inst->block, to);
      EXPECT_EQ(instructionPosition(inst), static_cast<std::int32_t>(i));
      if (i > 0) {
        EXPECT_EQ(compareInstructionOrder(expected[i - 1], inst), -1) << i;
      }
    }
    EXPECT_EQ(to->lastInstruction, expected.back());
    // The join went from one block's list of joins to the other's.
    EXPECT_EQ(from->joinHead, nullptr);
    ASSERT_NE(to->joinTail, nullptr);
    EXPECT_EQ(to->joinTail->owner, expected[1]);
    for (std::uint32_t number = 0; number <= 8; ++number) {
      RegisterChain* chain = findRegisterChainOrNone(state_, REG_TEMPORARY, number);
      if (chain == nullptr) continue;
      for (const ChainEntry* entry = chain->firstEntry; entry && entry->next; entry = entry->next)
        EXPECT_LT(compareChainEntries(entry, entry->next), 0) << "t" << number;
    }
    EXPECT_MACHINE_VALID(state_);
  }
}

}  // namespace
}  // namespace vorna
