// Block edges, terminators and joins: both ends of every edge and the join sources stay in
// step through every edit, and the terminators count divergent branches.
#include <gtest/gtest.h>

#include <random>

#include "machine/BackendMemory.h"
#include "machine/BlockEdges.h"
#include "machine/HwFunction.h"
#include "machine/HwParamClasses.h"
#include "machine/InstructionPlacement.h"
#include "machine/OperandEditing.h"
#include "support/MachineBuilder.h"
#include "support/MachineDump.h"
#include "support/MachineInvariants.h"
#include "support/MachineTestKit.h"

namespace vorna {
namespace {

using testing::dumpBlock;
using testing::dumpFunction;

// The tests draw small control-flow graphs from text, edit them through the block-edge functions,
// and compare block dumps, predecessor lists, join instructions and the divergent branch count
// with the expected state. A dump entry such as b1/0 names the source block and the successor slot
// of an edge, and source i of a join belongs to predecessor entry i, so an edit has to change both
// together. Block ids follow first mention in the text, with the exit as b0. Calls that break a
// precondition must raise a backend internal error. The last test applies random edits and checks
// the invariants after each step.
class BlockEdgesTest : public testing::BackendTest {
protected:
  // The builder is made with a null state first and replaced here, because it needs the state_
  // that holds once the base SetUp has run.
  void SetUp() override {
    BackendTest::SetUp();
    build = testing::MachineBuilder(state_);
  }
  testing::MachineBuilder build{nullptr};
};

TEST_F(BlockEdgesTest, BranchesToOneTargetBecomeJumps) {
  testing::BuiltFunction f = build.buildFunction("entry: a; a: exit; exit:");
  setBlockConditional(state_, f["entry"], f["a"], f["a"], 0);
  EXPECT_EQ(dumpBlock(f["entry"]), "b1 entry jump b2\n");
  setBlockPredicatedBranch(state_, f["entry"], 4, f["a"], f["a"], 0);
  EXPECT_EQ(dumpBlock(f["entry"]), "b1 entry jump b2\n");
  EXPECT_EQ(state_->divergentBranchCount, 0u);  // the uniform flag was ignored
  // With two different targets the branch stays two-way: the predicate register p4 shows in the
  // dump, and the final argument 0 makes it count as divergent.
  setBlockPredicatedBranch(state_, f["entry"], 4, f["a"], f["exit"], 0);
  EXPECT_EQ(dumpBlock(f["entry"]), "b1 entry branch p4 b2 b0\n");
  EXPECT_EQ(f["entry"]->conditionEntry.kind, ENTRY_BRANCH_CONDITION);
  EXPECT_EQ(state_->divergentBranchCount, 1u);
  // An all-ones register number is rejected. The full dump below still shows a ending in its jump
  // to b0, so the failed call leaves that edge in place.
  EXPECT_BACKEND_INTERNAL_ERROR(setBlockPredicatedBranch(state_, f["a"], 0xFFFFFFFFu, f["entry"], f["exit"], 1));
  setBlockJump(state_, f["entry"], f["a"]);  // resetting the divergent branch uncounts it
  EXPECT_EQ(state_->divergentBranchCount, 0u);
  // The exit lists only b2/0: the jump also took away the entry's former edge b1/1, along with its
  // predecessor entry.
  EXPECT_EQ(dumpFunction(f.function),
            "b0 exit preds(b2/0) exit\n"
            "b1 entry jump b2\n"
            "b2 preds(b1/0) jump b0\n");
  EXPECT_MACHINE_VALID(state_);
}

TEST_F(BlockEdgesTest, DivergentBranchesAreNotCountedUnderTheOptionOnCapableCores) {
  testing::BuiltFunction f = build.buildFunction("entry: a exit; a: exit; exit:");
  state_->optionBits2 = 1;  // the test core has feature bit 27 and lacks errata bit 22
  setBlockPredicatedBranch(state_, f["entry"], 1, f["a"], f["exit"], 0);
  EXPECT_EQ(state_->divergentBranchCount, 0u);
  // The same option bit is still set, so the errata bit alone makes the next branch count.
  useErrata(1u << 22);
  setBlockPredicatedBranch(state_, f["a"], 1, f["entry"], f["exit"], 0);
  EXPECT_EQ(state_->divergentBranchCount, 1u);
  // A switch counts whatever the configuration, even with no targets.
  HwArgument* selector = allocateBackendArray<HwArgument>(state_, 1);
  // Setting a terminator first resets the old one, so the count goes from 1 to 0 for the branch
  // and back to 1 for the switch. The edges a had to entry and exit disappear too, while its own
  // predecessor b1/0 stays.
  setBlockSwitch(state_, f["a"], 0, nullptr, selector, 0, nullptr);
  EXPECT_EQ(state_->divergentBranchCount, 1u);  // the branch went, the switch came
  EXPECT_EQ(dumpBlock(f["a"]), "b2 preds(b1/0) switch\n");
  // A switch without targets has no edges to mark, so no mark table is allocated.
  EXPECT_EQ(f["a"]->edgeMarkTable, nullptr);
  EXPECT_EQ(f["a"]->selectorEntries.registerEntry.kind, ENTRY_SWITCH_SELECTOR);
  EXPECT_NE(state_->flags3 & 0x8, 0u);
  // Resetting a divergent branch whose count is already 0 is an internal error.
  state_->divergentBranchCount = 0;
  EXPECT_BACKEND_INTERNAL_ERROR(resetBlockTerminator(state_, f["a"]));
}

TEST_F(BlockEdgesTest, CollapsingATwiceTakenBranchKeepsTheChosenEdge) {
  testing::BuiltFunction f = build.buildFunction("entry: t; c: t; t: exit; exit:");
  HwBlock* entry = f["entry"];
  HwBlock* t = f["t"];
  // Both edges of a two-way branch lead to t: the branch must be set up by hand, as
  // setBlockConditional folds equal targets.
  setBlockConditional(state_, entry, t, f["exit"], 1);
  // Slot 1 moves from the exit to t, which gives t two predecessor entries from the same block,
  // told apart only by their slot.
  retargetBlockEdge(state_, entry, 1, t);
  // Setting the branch removed the entry's old edge and appended the new one, so c's b3/0 comes
  // first, then b1/0, and the retargeted b1/1 goes last.
  EXPECT_EQ(dumpBlock(t), "b2 preds(b3/0 b1/0 b1/1) jump b0\n");
  // One of the two entries from b1 must go, not both. The surviving edge is listed under slot 0,
  // the only slot a jump has.
  collapseBranchToJump(state_, entry, 1);
  EXPECT_EQ(dumpBlock(t), "b2 preds(b3/0 b1/0) jump b0\n");
  EXPECT_EQ(dumpBlock(entry), "b1 entry jump b2\n");
  EXPECT_MACHINE_VALID(state_);
  EXPECT_BACKEND_INTERNAL_ERROR(collapseBranchToJump(state_, entry, 0));  // no longer two-way
}

TEST_F(BlockEdgesTest, DroppingAndSwappingBranchEdges) {
  testing::BuiltFunction f = build.buildFunction("entry: a b; a: b; b: exit; exit:");
  // Opcode 3 is the join. When it is appended, b is entered through b1/1 and b2/0, so t1 belongs
  // to the entry's edge and t2 to a's.
  HwInstruction* join = build("3 t5 = t1, t2");
  appendInstruction(state_, f["b"], join);
  swapBranchTargets(state_, f["entry"]);
  EXPECT_EQ(dumpBlock(f["entry"]), "b1 entry branch b3 b2\n");
  // The swap only renumbers the slot, from b1/1 to b1/0. The entry keeps its place in the
  // predecessor list, so the join sources need no reordering.
  EXPECT_EQ(dumpBlock(f["b"]), "b3 preds(b1/0 b2/0) jump b0\n  3 t5 = t1, t2\n");
  dropBranchEdge(state_, f["entry"], 0);  // the edge to b: its join source goes, the join becomes a move
  // The edge to a was in slot 1 after the swap and becomes b1/0, as the remaining edge of a jump
  // must be in slot 0.
  EXPECT_EQ(dumpFunction(f.function),
            "b0 exit preds(b3/0) exit\n"
            "b1 entry jump b2\n"
            "b2 preds(b1/0) jump b3\n"
            "b3 preds(b2/0) jump b0\n"
            "  1 t5 = t2\n");
  EXPECT_MACHINE_VALID(state_);
  EXPECT_BACKEND_INTERNAL_ERROR(swapBranchTargets(state_, f["entry"]));
}

// Each case removes source 1. With two or more sources left the join stays a join; with one left
// it turns into a move whose opcode depends on the destination: 1 for a temporary, 2 for a
// predicate, 171 when w3 of the join is set.
TEST_F(BlockEdgesTest, JoinsLosingSources) {
  struct Case {
    const char* join;
    std::uint32_t vector;
    const char* expected;
  } cases[] = {
      {"3 t9 = t1, t2, t3", 0, "3 t9 = t1, t3"},
      {"3 t9 = t1, t2", 0, "1 t9 = t1"},
      {"3 p9 = p1, p2", 0, "2 p9 = p1"},
      {"3 t9.xy = t1, t2", 1, "171 t9.xy = t1, v, v, v, v {w0=1672"},
  };
  for (const Case& c : cases) {
    HwInstruction* join = build(c.join);
    static_cast<JoinParams*>(join->params)->w3 = c.vector;
    join->liveMasks[0] = 3;
    removeJoinSource(state_, join, 1);
    // Only the prefix as long as the expected text is compared, so parameters printed after it do
    // not matter here.
    EXPECT_EQ(testing::dumpInstruction(join, true).substr(0, std::string(c.expected).size()), c.expected) << c.join;
    if (c.vector) {
      // The vector move writes just the components that were live in the join: live mask 3 becomes
      // write mask 3. Its parameter word 12 carries the data format of the destination.
      EXPECT_EQ(join->writeMasks[0], 3u);
      EXPECT_EQ(paramWords(join)[12], join->destinations[0].dataFormat);
    }
    // The joins of this loop are never inserted in a block, so each one is freed here.
    freeInstruction(state_, join);
  }
  // A join cannot lose its only source, as nothing would be left to move from.
  HwInstruction* lonely = build("3 t9 = t1");
  EXPECT_BACKEND_INTERNAL_ERROR(removeJoinSource(state_, lonely, 0));
}

// Block b has two predecessors but its join has three sources, so no source can be matched to the
// edge. Clearing the successors of a reaches that join through the edge to b and has to stop.
TEST_F(BlockEdgesTest, JoinWithTheWrongSourceCountStopsAnEdgeRemoval) {
  testing::BuiltFunction f = build.buildFunction("entry: a b; a: b; b: exit; exit:");
  appendInstruction(state_, f["b"], build("3 t5 = t1, t2, t3"));
  EXPECT_BACKEND_INTERNAL_ERROR(clearBlockSuccessors(state_, f["a"]));
}

TEST_F(BlockEdgesTest, CountsBeforeListsAreBuiltThenExactArrays) {
  // The false argument leaves the predecessor lists unbuilt. The blocks then hold only counts,
  // dumped as preds#2, and a null array, so an operation that needs the list entries must fail.
  testing::BuiltFunction f = build.buildFunction("entry: a b; a: b; b: exit; exit:", false);
  EXPECT_EQ(dumpBlock(f["b"]), "b3 preds#2 jump b0\n");
  EXPECT_EQ(f["b"]->predecessors, nullptr);
  EXPECT_BACKEND_INTERNAL_ERROR(redirectBlockPredecessors(state_, f["b"], f["a"], 0));
  testing::buildAllPredecessorLists(state_);
  EXPECT_EQ(dumpFunction(f.function),
            "b0 exit preds(b3/0) exit\n"
            "b1 entry branch b2 b3\n"
            "b2 preds(b1/0) jump b3\n"
            "b3 preds(b1/1 b2/0) jump b0\n");
  EXPECT_MACHINE_VALID(state_);
}

TEST_F(BlockEdgesTest, MoreEdgesThanCountedAreAnInternalError) {
  testing::BuiltFunction f = build.buildFunction("entry: a; a: exit; exit:", false);
  f["a"]->predecessorCount = 0;  // a count that went wrong: building would write past the array
  f["exit"]->predecessorCount = 1;
  // The edge is changed by hand, past the functions that keep counts. Now both entry and a lead to
  // the exit, whose count of 1 gives room for one entry.
  f["entry"]->successors[0].block = f["exit"];
  // This records the outgoing edge of a and fills the single place at the exit; the entry's edge
  // would be the second and must be refused.
  buildPredecessorLists(state_, f["a"]);
  EXPECT_BACKEND_INTERNAL_ERROR(buildPredecessorLists(state_, f["entry"]));
}

TEST_F(BlockEdgesTest, BulkMovesSplitsAndBypasses) {
  testing::BuiltFunction f = build.buildFunction("entry: a b; a: c; b: c; c: exit; exit:");
  HwBlock* c = f["c"];
  appendInstruction(state_, c, build("3 t5 = t1, t2"));
  // The index 1 selects a predecessor entry of c, here b3/0. The new block takes over that same
  // place as b5/0, so t2 still belongs to the path from b.
  HwBlock* middle = splitIncomingEdge(state_, c, 1);  // b -> middle -> c, the join keeps its sources
  EXPECT_EQ(dumpBlock(middle), "b5 preds(b3/0) jump b4\n");
  EXPECT_EQ(dumpBlock(c), "b4 preds(b2/0 b5/0) jump b0\n  3 t5 = t1, t2\n");
  // Slot 0 of b leads to the middle block, which jumps to c, so the edge can go straight to c. The
  // last argument must be where the jump really leads, which the failing call below violates.
  bypassJumpBlock(state_, f["b"], 0, c);  // and back again
  EXPECT_EQ(dumpBlock(c), "b4 preds(b2/0 b3/0) jump b0\n  3 t5 = t1, t2\n");
  EXPECT_EQ(f.function->blockCount, 5u);  // the split block went
  EXPECT_BACKEND_INTERNAL_ERROR(bypassJumpBlock(state_, f["entry"], 0, f["exit"]));  // a leads to c

  // Everything that entered `entry` now enters a new front block; a marks its edges.
  HwBlock* front = createBlock(state_, f.function);
  redirectBlockPredecessors(state_, f["entry"], front, 1);
  EXPECT_EQ(f.function->entryBlock, front);
  // Changing the entry block makes the stored block order stale, so its tag is cleared.
  EXPECT_EQ(f.function->orderTag, nullptr);
  // The edges move together with their predecessor entries, b1/0 becoming b6/0 in a. The
  // terminator kinds are then set by hand, so that front with two edges is a branch and the old
  // entry with none is unset.
  moveBlockSuccessors(state_, f["entry"], front);
  front->terminatorKind = TERMINATOR_BRANCH;
  f["entry"]->terminatorKind = TERMINATOR_UNSET;
  EXPECT_EQ(dumpBlock(front), "b6 entry branch b2 b3\n");
  EXPECT_EQ(dumpBlock(f["a"]), "b2 preds(b6/0) jump b4\n");
  // The old entry has no predecessors and is no longer the function's entry block, so it can be
  // removed.
  EXPECT_EQ(removeBlockIfUnreachable(state_, f["entry"]), 1u);
  EXPECT_MACHINE_VALID(state_);
}

TEST_F(BlockEdgesTest, EdgeMarksByTerminatorKind) {
  testing::BuiltFunction f = build.buildFunction("entry: a b; a: exit; b: c d e; c: exit; d: exit; e: exit; exit:");
  markBlockEdge(state_, f["entry"], 1);
  markBlockEdge(state_, f["a"], 0);
  markBlockEdge(state_, f["b"], 2);
  // A two-way branch keeps its marks as bits, so slot 1 gives 1 << 1 = 2. A jump has a single
  // flag, and a switch has one table element per target.
  EXPECT_EQ(f["entry"]->edgeMarks, 2u);
  EXPECT_EQ(f["a"]->edgeMark, 1u);
  EXPECT_EQ(f["b"]->edgeMarkTable[2], 1u);
  EXPECT_EQ(f["b"]->edgeMarkTable[0], 0u);
  // Marking fails where the edge does not exist: the exit has no successors, a jump has only slot
  // 0, and an unset block has no terminator.
  EXPECT_BACKEND_INTERNAL_ERROR(markBlockEdge(state_, f["exit"], 0));
  EXPECT_BACKEND_INTERNAL_ERROR(markBlockEdge(state_, f["a"], 1));
  HwBlock* unset = createBlock(state_, f.function);
  EXPECT_BACKEND_INTERNAL_ERROR(markBlockEdge(state_, unset, 0));
}

TEST_F(BlockEdgesTest, TestConditionCodes) {
  const std::uint32_t expected[9] = {0, 2, 4, 3, 5, 7, 6, 0, 0};
  for (std::uint32_t n = 0; n < 9; ++n) {
    // The record is filled with 99 so that the zero check on words 1 and 2 proves they are
    // written, not merely left alone. Numbers up to 8 are accepted and 9 is an error.
    std::uint32_t record[3] = {99, 99, 99};
    encodeTestCondition(state_, n, record);
    EXPECT_EQ(record[0], expected[n]) << n;
    EXPECT_EQ(record[1] | record[2], 0u);
  }
  std::uint32_t record[3] = {};
  EXPECT_BACKEND_INTERNAL_ERROR(encodeTestCondition(state_, 9, record));
}

// Random edits over a graph whose joins get one new source for each edge a test adds,
// as a pass would: the edge ends and the join source counts must stay consistent.
TEST_F(BlockEdgesTest, RandomEditsKeepEdgesAndJoinsConsistent) {
  testing::BuiltFunction f =
      build.buildFunction("entry: a b; a: c d; b: c d; c: e; d: e; e: f g; f: exit; g: exit; exit:");
  std::vector<HwBlock*> blocks;
  // The list is taken once and stays valid, because the only blocks created in the loop are split
  // blocks that are bypassed and removed in the same step.
  for (std::uint32_t i = 0; i < f.function->blockCount; ++i) blocks.push_back(f.function->blocks[i]);
  // The fixed seed makes a run repeatable, so a reported step can be reached again.
  std::mt19937 random(1234);
  auto pick = [&](std::size_t n) { return static_cast<std::size_t>(random() % n); };
  std::uint32_t temporary = 100;
  std::uint32_t joinsMade = 0;
  // New edges go to the end of the predecessor list, so the matching join sources are appended at
  // the end as well, each with a fresh temporary. This must run after the edge edit, since the
  // edit itself drops the sources of removed edges.
  auto addSources = [&](HwBlock* target, std::uint32_t added) {
    for (JoinParams* p = target->joinHead; p; p = p->next) {
      HwInstruction* join = p->owner;
      const std::uint32_t old = join->sourceCount;
      setSourceCount(state_, join, old + added);
      for (std::uint32_t i = old; i < old + added; ++i) setSourceRegister(state_, join, i, REG_TEMPORARY, temporary++, 0);
    }
    // A block with several predecessors and no join gets one, sized from the current predecessor
    // count. That count already includes the new edge, so nothing is added for it separately.
    if (target->joinHead == nullptr && target->predecessorCount >= 2) {
      HwInstruction* join = build("3 t1 =");
      setSourceCount(state_, join, target->predecessorCount);
      insertInstructionBefore(state_, target, join, target->firstInstruction);
      ++joinsMade;
    }
  };
  for (int step = 0; step < 600; ++step) {
    HwBlock* block = blocks[pick(blocks.size())];
    // The exit must keep its own terminator; it may still be picked as a target.
    if (block == f["exit"]) continue;
    HwBlock* t0 = blocks[pick(blocks.size())];
    HwBlock* t1 = blocks[pick(blocks.size())];
    switch (pick(5)) {
      case 0:
        setBlockJump(state_, block, t0);
        addSources(t0, 1);
        break;
      case 1:
        setBlockConditional(state_, block, t0, t1, 1);
        addSources(t0, 1);
        // Equal targets are folded into one jump, which adds a single edge, so a second source
        // would leave the join with one too many.
        if (t1 != t0) addSources(t1, 1);
        break;
      case 2:
        if (block->terminatorKind == TERMINATOR_BRANCH) dropBranchEdge(state_, block, pick(2));
        break;
      case 3:
        if (block->terminatorKind == TERMINATOR_BRANCH) swapBranchTargets(state_, block);
        break;
      case 4:
        if (block->predecessorCount) {
          HwBlock* middle = splitIncomingEdge(state_, block, static_cast<std::uint32_t>(pick(block->predecessorCount)));
          // The split block has one predecessor entry, which names the block and slot of the
          // original edge. Bypassing through it undoes the split and should leave every join as it
          // was.
          bypassJumpBlock(state_, middle->predecessors[0].block, middle->predecessors[0].slot, block);
        }
        break;
    }
    // Checking after each step, not only at the end, ties a broken edge or join to the edit that
    // caused it.
    std::vector<std::string> problems = testing::checkFunctionInvariants(state_, f.function);
    ASSERT_EQ(problems, std::vector<std::string>{}) << "step " << step;
  }
  EXPECT_GT(joinsMade, 20u);  // joins came and went (each one that lost its last edge but one became a move)
  EXPECT_MACHINE_VALID(state_);
}

}  // namespace
}  // namespace vorna
