// The block-local register allocation of one block: operand loads, barriers that move up
// or cut a value, and the whole per-block run.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "machine/HwFunction.h"
#include "machine/HwInstruction.h"
#include "machine/HwOpcode.h"
#include "machine/InstructionPlacement.h"
#include "machine/RegisterChain.h"
#include "regalloc/BlockLocalAssignment.h"
#include "regalloc/BlockLocalBlockAllocation.h"
#include "regalloc/BlockLocalCandidates.h"
#include "regalloc/BlockLocalFixture.h"
#include "regalloc/BlockLocalVectorVariant.h"
#include "machine/vector/VectorModel.h"
#include "support/MachineDump.h"
#include "support/MachineTestKit.h"

namespace vorna {
namespace {

bool refuseOpcode6(BackendState*, BlockLocalAllocationContext*, BlockLocalBlockLists*, std::uint32_t*,
                   HwInstruction* inst, std::uint32_t, bool checkOnly) {
  EXPECT_TRUE(checkOnly || inst->opcode != 6);
  return inst->opcode != 6;
}
bool fitAll(BackendState*, BlockLocalAllocationContext*, BlockLocalBlockLists*, std::uint32_t*, HwInstruction*,
            std::uint32_t, std::uint32_t, bool, std::uint32_t*) {
  return true;
}
void lowerToMove(BackendState* state, HwInstruction* marker) { setOpcode(state, marker, HwOpcode::MOVE); }
// A core whose instructions other than opcode 6 read any register, and whose markers
// become moves.
const BlockLocalVariant PLAIN_VARIANT = {&refuseOpcode6, &fitAll, nullptr, &lowerToMove, &lowerToMove,
                                         {3, 12}, HwOpcode::MOVE, false, nullptr, nullptr};

class BlockLocalBlockAllocationTest : public testing::BlockLocalFixture {
protected:
  void SetUp() override {
    BlockLocalFixture::SetUp();
    context.variant = &VECTOR_BLOCK_LOCAL_VARIANT;
    state_->descriptionParameterA = ~0u;  // no distance limit
  }
  void TearDown() override {
    releaseBlockLists(state_, &lists);
    BlockLocalFixture::TearDown();
  }

  BlockLocalCandidate* pending(std::uint32_t temporary) {
    BlockLocalCandidate* c = createBlockCandidate(state_, &context, &lists, chain(temporary), chain(temporary));
    addPendingCandidate(state_, &lists, c);
    return c;
  }

  // Every instruction of the entry block keeps the channels it writes live, and its vector
  // sources read 32-bit values.
  void keepWrittenChannelsLive() {
    for (HwInstruction* inst = function["entry"]->firstInstruction; inst; inst = inst->blockNext) {
      for (std::uint32_t d = 0; d < inst->destinationCount; ++d) inst->liveMasks[d] = inst->writeMasks[d];
      if (inst->params != nullptr && inst->opcode >= 150)
        for (std::uint32_t s = 0; s < 4; ++s) paramWords(inst)[12 + s] = 0;
    }
  }

  std::vector<RegisterChain*> pendingChains() {
    std::vector<RegisterChain*> out;
    for (BlockLocalCandidate* c = lists.firstPending; c; c = c->pendingNext) out.push_back(c->chain);
    return out;
  }

  BlockLocalBlockLists lists{};
};

TEST_F(BlockLocalBlockAllocationTest, OperandsThatAreNoTemporariesAreLoadedAndShared) {
  program({"153 t30.xyz = t1, v, v, v, v, r6.8, v, v, v, v",
           "153 t31.xyz = t30, v, v, v, v, r6.8, v, v, v, v",
           "153 t32.xyz = t31, v, v, v, v, v, #1, #2, #3, #4",
           "1 r6.8 = t5",
           "153 t33.xyz = t32, v, v, v, v, r6.8, v, v, v, v",
           // The copied sources of the gradients are left alone.
           "159 t34.xyz = r6.9, v, v, v, v"});
  keepWrittenChannelsLive();
  createOperandLoadMarkers(state_, &context, &lists, function["entry"]);
  // The second reader shares the first one's load; once r6.8 is written, the last loads
  // it again.
  EXPECT_EQ(block(),
            "261 t40.xyz = r6.8, v, v, v, v\n"
            "153 t30.xyz = t1, v, v, v, v, t40, v, v, v, v\n"
            "153 t31.xyz = t30, v, v, v, v, t40, v, v, v, v\n"
            "261 t41.xyz = v, #1, #2, #3, #4\n"
            "153 t32.xyz = t31, v, v, v, v, t41, v, v, v, v\n"
            "1 r6.8 = t5\n"
            "261 t42.xyz = r6.8, v, v, v, v\n"
            "153 t33.xyz = t32, v, v, v, v, t42, v, v, v, v\n"
            "159 t34.xyz = r6.9, v, v, v, v");
  EXPECT_EQ(pendingChains(), (std::vector<RegisterChain*>{chain(40), chain(41), chain(42)}));
  const BlockLocalCandidate* load = lists.firstPending;
  EXPECT_EQ(load->origin, nullptr);
  EXPECT_TRUE(load->loadFed);
  EXPECT_EQ(load->operandCount, 1u);
  EXPECT_EQ(load->operandForm, 1u);
  EXPECT_EQ(load->pendingNext->operandCount, 4u);
  EXPECT_EQ(load->pendingNext->operandForm, 0u);
}

TEST_F(BlockLocalBlockAllocationTest, AnOperandLoadIsLoadedAgainFromItsCopies) {
  program({"153 t30.xyz = t1, v, v, v, v, v, #1, #2, #3, #4", "171 t5 = t30, v, v, v, v",
           "153 t31.xyz = t5, v, v, v, v, t30, v, v, v, v"});
  keepWrittenChannelsLive();
  createOperandLoadMarkers(state_, &context, &lists, function["entry"]);
  BlockLocalCandidate* load = lists.firstPending;
  // The load's reader moves behind a second load made from the copied operands.
  ChainEntry* use = load->chain->lastEntry;
  BlockLocalCandidate* again = createLoadMarker(state_, &context, &lists, function["entry"], load, use, use);
  EXPECT_EQ(block(),
            "261 t40.xyz = v, #1, #2, #3, #4\n"
            "261 t41.xyz = v, #1, #2, #3, #4\n"
            "153 t30.xyz = t1, v, v, v, v, t41, v, v, v, v\n"
            "171 t5 = t30, v, v, v, v\n"
            "153 t31.xyz = t5, v, v, v, v, t30, v, v, v, v");
  EXPECT_EQ(again->origin, nullptr);
  EXPECT_EQ(again->operandCount, 4u);
}

TEST_F(BlockLocalBlockAllocationTest, ABarrierMovesAboveTheValuesItWouldSplit) {
  struct Case {
    std::uint32_t limit;
    const char* expected;
  } cases[] = {
      // The fence depends on neither move: it goes to the top, where nothing is live.
      {~0u, "49 - = #0, #0\n1 t1 = r3.0\n1 t2 = r3.1\n1 t5 = t1, t2"},
      // Within one place of where it stood it finds no such point and stays.
      {1, "1 t11 = r3.0\n1 t12 = r3.1\n49 - = #0, #0\n1 t15 = t11, t12"},
  };
  std::uint32_t base = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.limit);
    function = build.buildFunction("entry: exit; exit:");
    releaseBlockLists(state_, &lists);
    state_->descriptionParameterA = c.limit;
    auto t = [&](std::uint32_t n) { return "t" + std::to_string(base + n); };
    program({"1 " + t(1) + " = r3.0", "1 " + t(2) + " = r3.1", "49 - = #0, #0",
             "1 " + t(5) + " = " + t(1) + ", " + t(2)});
    pending(base + 1);
    pending(base + 2);
    hoistBarriers(state_, &lists, function["entry"]);
    EXPECT_EQ(block(), c.expected);
    base += 10;
  }
}

TEST_F(BlockLocalBlockAllocationTest, ABarrierStopsAtWhatItDependsOn) {
  state_->divergentBranchCount = 1;
  // The gradient reads t2: it cannot move above t2's definition, where t1 is live.
  const std::string lines =
      "171 t1 = r3.0, v, v, v, v\n171 t2 = r3.1, v, v, v, v\n159 t9 = t2, v, v, v, v\n171 t5 = t1, v, v, v, v";
  program({"171 t1 = r3.0, v, v, v, v", "171 t2 = r3.1, v, v, v, v", "159 t9 = t2, v, v, v, v",
           "171 t5 = t1, v, v, v, v"});
  pending(1);
  hoistBarriers(state_, &lists, function["entry"]);
  EXPECT_EQ(block(), lines);
}

TEST_F(BlockLocalBlockAllocationTest, AValueIsCutAtABarrier) {
  state_->divergentBranchCount = 1;
  // A value of the block alone: the part before the gradient writes the value's own
  // register, which the gradient reads, and a load serves the rest.
  program({"171 t1 = r3.0, v, v, v, v", "171 t4 = t1, v, v, v, v", "159 t9 = t1, v, v, v, v",
           "171 t5 = t1, v, v, v, v"});
  pending(1);
  cutAtBarriers(state_, &context, &lists, function["entry"]);
  EXPECT_EQ(block(),
            "171 t40 = r3.0, v, v, v, v\n171 t4 = t40, v, v, v, v\n257 t1 = t40\n159 t9 = t1, v, v, v, v\n"
            "258 t41 = t1\n171 t5 = t41, v, v, v, v");
  EXPECT_EQ(pendingChains(), (std::vector<RegisterChain*>{chain(40), chain(41)}));
  EXPECT_EQ(lists.lastPending->origin, chain(1));
}

TEST_F(BlockLocalBlockAllocationTest, ALoadedOrStoredValueIsCutAtABarrier) {
  state_->divergentBranchCount = 1;
  // A loaded value: the gradient reads the register it is loaded from.
  program({"171 t1 = r3.0, v, v, v, v", "171 t3 = t1, v, v, v, v", "159 t9 = t1, v, v, v, v",
           "171 t4 = t1, v, v, v, v"});
  BlockLocalCandidate* value = createCandidate(state_, &context, CANDIDATE_OPTIONAL, chain(1));
  createLoadMarker(state_, &context, &lists, function["entry"], value, chain(1)->firstEntry->next,
                   chain(1)->lastEntry);
  cutAtBarriers(state_, &context, &lists, function["entry"]);
  EXPECT_EQ(block(),
            "171 t1 = r3.0, v, v, v, v\n258 t40 = t1\n171 t3 = t40, v, v, v, v\n159 t9 = t1, v, v, v, v\n"
            "258 t41 = t1\n171 t4 = t41, v, v, v, v");
  EXPECT_EQ(pendingChains(), (std::vector<RegisterChain*>{chain(40), chain(41)}));

  // A stored value: its store marker moves up to just after its last entry before the
  // gradient.
  function = build.buildFunction("entry: exit; exit:");
  releaseBlockLists(state_, &lists);
  program({"171 t2 = r3.0, v, v, v, v", "171 t6 = t2, v, v, v, v", "159 t19 = t2, v, v, v, v",
           "171 t7 = t2, v, v, v, v"});
  BlockLocalCandidate* stored = createStoreMarker(state_, &context, &lists, function["entry"], chain(2), 0,
                                                  chain(2)->firstEntry, chain(2)->lastEntry, false);
  addPendingCandidate(state_, &lists, stored);
  ASSERT_EQ(block(),
            "171 t42 = r3.0, v, v, v, v\n171 t6 = t42, v, v, v, v\n159 t19 = t42, v, v, v, v\n"
            "171 t7 = t42, v, v, v, v\n257 t2 = t42");
  cutAtBarriers(state_, &context, &lists, function["entry"]);
  EXPECT_EQ(block(),
            "171 t42 = r3.0, v, v, v, v\n171 t6 = t42, v, v, v, v\n257 t2 = t42\n159 t19 = t2, v, v, v, v\n"
            "258 t43 = t2\n171 t7 = t43, v, v, v, v");
  EXPECT_EQ(pendingChains(), (std::vector<RegisterChain*>{chain(42), chain(43)}));
}

TEST_F(BlockLocalBlockAllocationTest, ValuesAcrossSeveralBarriersAreCutAtEach) {
  state_->divergentBranchCount = 1;
  // t1 and t2 both live across two gradients, with a third value between them: each cut
  // makes a piece the walk comes back to, and the pieces wait in the order they start.
  program({"171 t1 = r3.0, v, v, v, v", "171 t2 = r3.1, v, v, v, v", "171 t3 = r3.2, v, v, v, v",
           "171 t4 = t1, v, v, v, v", "159 t9 = t1, v, v, v, v", "171 t5 = t2, v, v, v, v",
           "171 t6 = t3, v, v, v, v", "159 t10 = t2, v, v, v, v", "171 t7 = t1, v, v, v, v",
           "171 t8 = t2, v, v, v, v"});
  pending(1);
  pending(2);
  pending(3);
  cutAtBarriers(state_, &context, &lists, function["entry"]);
  EXPECT_EQ(block(),
            "171 t40 = r3.0, v, v, v, v\n171 t42 = r3.1, v, v, v, v\n257 t2 = t42\n171 t44 = r3.2, v, v, v, v\n"
            "257 t3 = t44\n171 t4 = t40, v, v, v, v\n257 t1 = t40\n159 t9 = t1, v, v, v, v\n258 t43 = t2\n"
            "171 t5 = t43, v, v, v, v\n258 t45 = t3\n171 t6 = t45, v, v, v, v\n159 t10 = t2, v, v, v, v\n"
            "258 t41 = t1\n171 t7 = t41, v, v, v, v\n258 t46 = t2\n171 t8 = t46, v, v, v, v");
  // t2's load (t43) is cut again at the second gradient, which reads t2 itself.
  EXPECT_EQ(pendingChains(),
            (std::vector<RegisterChain*>{chain(40), chain(42), chain(44), chain(43), chain(45), chain(41), chain(46)}));
}

TEST_F(BlockLocalBlockAllocationTest, ABarrierThatReadsOrWritesAValueLastDoesNotCutIt) {
  state_->divergentBranchCount = 1;
  // The fence reads t1 last; the gradient, which has no ordering effect of its own,
  // defines t2.
  const std::string lines = "1 t1 = r3.0\n49 - = t1, #0\n159 t2 = r3.1, v, v, v, v\n171 t5 = t2, v, v, v, v";
  program({"1 t1 = r3.0", "49 - = t1, #0", "159 t2 = r3.1, v, v, v, v", "171 t5 = t2, v, v, v, v"});
  pending(1);
  pending(2);
  cutAtBarriers(state_, &context, &lists, function["entry"]);
  EXPECT_EQ(block(), lines);
  EXPECT_EQ(pendingChains(), (std::vector<RegisterChain*>{chain(1), chain(2)}));
}

TEST_F(BlockLocalBlockAllocationTest, AnOccupantWhoseStoreMarkerIsItsNextEntryGivesWayWithoutAReload) {
  useCore(testing::TEST_CORE.featureWord0 & ~(1u << 27), testing::TEST_CORE.featureWord1);
  releaseBlockLocalContext(state_, &context);
  initBlockLocalContext(&context, 1);
  context.variant = &PLAIN_VARIANT;
  // t30 holds the only register until its store marker, after t2's definition; t2 must
  // have the register for opcode 6. t30 is served by its own register from the start,
  // which drops the marker, its one entry after t2's definition.
  std::vector<HwInstruction*> p =
      program({"1 t30 = r3.0", "1 t6 = t30", "1 t2 = r3.1", "257 t1 = t30", "6 t5 = t2, t2"});
  p[3]->liveMasks[0] = 1;
  BlockLocalCandidate* stored = createBlockCandidate(state_, &context, &lists, chain(30), chain(1));
  stored->marker = p[3];
  addPendingCandidate(state_, &lists, stored);
  pending(2);
  assignPendingCandidates(state_, &context, &lists, function["entry"]);
  rewriteAssignedCandidates(state_, &context, &lists, function["entry"]);
  EXPECT_EQ(block(), "1 t1 = r3.0\n1 t6 = t1\n1 r7.0 = r3.1\n6 t5 = r7.0, r7.0");
}

TEST_F(BlockLocalBlockAllocationTest, OneBlockRunsFromGatheringToLowering) {
  useCore(testing::TEST_CORE.featureWord0 & ~(1u << 27), testing::TEST_CORE.featureWord1);
  context.variant = &PLAIN_VARIANT;
  function = build.buildFunction("entry: next; next: exit; exit:");
  state_->mainFunction = function.function;
  const char* entry[] = {"1 t1 = r3.0", "1 t2 = r3.1", "6 t3 = t1, t2", "1 t6 = t3"};
  for (const char* line : entry) appendInstruction(state_, function["entry"], build(line));
  const char* next[] = {"1 t7 = t6", "6 t8 = t6, t6"};
  for (const char* line : next) appendInstruction(state_, function["next"], build(line));
  for (std::uint32_t t : {1u, 2u, 3u, 6u}) createCandidate(state_, &context, CANDIDATE_OPTIONAL, chain(t));
  allocateBlockLocalRegistersInBlock(state_, &context, function["entry"]);
  // Opcode 6 reads t1 and t2 only from block-local registers. t3 and t6 need none: t6's
  // store marker saves nothing and goes.
  EXPECT_EQ(testing::dumpBlock(function["entry"]),
            "b3 entry jump b4\n  1 r7.0 = r3.0\n  1 r7.1 = r3.1\n  6 t3 = r7.0, r7.1\n  1 t6 = t3\n");
  allocateBlockLocalRegistersInBlock(state_, &context, function["next"]);
  // t6 comes in through a load into a block-local register, which the move reads too.
  EXPECT_EQ(testing::dumpBlock(function["next"]),
            "b4 preds(b3/0) jump b2\n  1 r7.0 = t6\n  1 t7 = r7.0\n  6 t8 = r7.0, r7.0\n");
}

TEST_F(BlockLocalBlockAllocationTest, ABlockThatOnlyCallsIsLeftAlone) {
  useCore(testing::TEST_CORE.featureWord0 & ~(1u << 27), testing::TEST_CORE.featureWord1);
  context.variant = &PLAIN_VARIANT;
  function = build.buildFunction("entry: call; call: after; after: exit; exit:");
  state_->mainFunction = function.function;
  appendInstruction(state_, function["entry"], build("1 t1 = r3.0"));
  appendInstruction(state_, function["call"], build("107"));
  appendInstruction(state_, function["after"], build("1 t5 = t1"));
  createCandidate(state_, &context, CANDIDATE_OPTIONAL, chain(1));
  const std::string before = testing::dumpBlock(function["call"]);
  allocateBlockLocalRegistersInBlock(state_, &context, function["call"]);
  EXPECT_EQ(testing::dumpBlock(function["call"]), before);
}

}  // namespace
}  // namespace vorna

namespace vorna {
namespace {

class BlockMoveFoldingTest : public BlockLocalBlockAllocationTest {};

// A swizzling move between temporaries folds into its vector reader, whose swizzle takes
// the move's in; the move's result gives up the register it held. A negated move, or one
// whose reader cannot take the swizzle (a store marker), stays.
TEST_F(BlockMoveFoldingTest, SwizzlingMovesFoldIntoTheirReaders) {
  std::vector<HwInstruction*> p = program({"171 t1 = r3.0, v, v, v, v", "171 t2 = t1, v, v, v, v",
                                           "155 t3 = t2, v, v, v, v, t2, v, v, v, v", "171 t4 = t1, v, v, v, v",
                                           "257 r3.1 = t4", "171 t5 = t1, v, v, v, v",
                                           "155 t6 = t5, v, v, v, v, t3, v, v, v, v"});
  keepWrittenChannelsLive();
  paramWords(p[1])[0] = 0x249;  // y, y, y, y
  paramWords(p[5])[4] = 1;      // negated
  BlockLocalCandidate* moved = createBlockCandidate(state_, &context, &lists, chain(2), chain(2));
  assignBlockCandidate(state_, &context, &lists, moved, 1);
  context.occupants[1] = moved;
  EXPECT_EQ(foldBlockVectorMoves(state_, &context, &lists, function["entry"]), 1u);
  EXPECT_EQ(p[2]->sources[0].registerNumber, 1u);
  EXPECT_EQ(p[2]->sources[5].registerNumber, 1u);
  EXPECT_EQ(paramWords(p[2])[0] & 0xFFF, 0x249u);
  EXPECT_EQ(moved->state, static_cast<std::uint32_t>(CANDIDATE_UNLISTED));
  EXPECT_EQ(moved->sortEntry, nullptr);
  EXPECT_EQ(lists.firstAssigned, nullptr);
  EXPECT_EQ(context.occupants[1], nullptr);
  EXPECT_EQ(p[3]->block, function["entry"]);
  EXPECT_EQ(p[5]->block, function["entry"]);
}

}  // namespace
}  // namespace vorna

namespace vorna {
namespace {

class VectorMarkerPairingTest : public BlockLocalBlockAllocationTest {};

// An add reading two loads: its second source, read from both register pairs, divides
// the add into halves that read the loaded registers in place, the upper half through its
// upper-pair flag; the first half's result joins the pending values. The first source is
// read from both pairs by the opcode and stays whole.
TEST_F(VectorMarkerPairingTest, ASourceReadFromBothPairsSplitsItsReader) {
  std::vector<HwInstruction*> p =
      program({"258 t2 = r3.0", "258 t3 = r3.1", "155 t1 = t2, v, v, v, v, t3, v, v, v, v", "171 r3.2 = t1, v, v, v, v"});
  keepWrittenChannelsLive();
  BlockLocalCandidate* result = pending(1);
  ASSERT_TRUE(tryVectorMarkerPairing(state_, &context, &lists, p[2], (1u << 0) | (1u << 5), true));
  HwInstruction* lower = p[1]->blockNext;
  HwInstruction* upper = lower->blockNext;
  ASSERT_EQ(upper->blockNext, p[3]);
  EXPECT_EQ(lower->writeMasks[0], 3u);
  EXPECT_EQ(upper->writeMasks[0], 12u);
  for (HwInstruction* half : {lower, upper}) {
    EXPECT_EQ(half->sources[0].registerType, 3u);
    EXPECT_EQ(half->sources[5].registerNumber, 1u);
  }
  EXPECT_EQ(paramWords(lower)[VP_UPPER_PAIR], 0u);
  EXPECT_EQ(paramWords(upper)[VP_UPPER_PAIR], 2u);
  EXPECT_EQ((paramWords(upper)[1] >> 6) & 0x3F, 0x08u);  // z and w read x and y of the upper pair
  EXPECT_EQ(paramWords(upper)[0] & 0xFFF, 0x688u);
  ASSERT_NE(upper->preservedSources[0], nullptr);
  EXPECT_EQ(upper->preservedSources[0]->registerNumber, lower->destinations[0].registerNumber);
  EXPECT_EQ(upper->destinations[0].registerNumber, 1u);
  std::vector<RegisterChain*> waiting = pendingChains();
  ASSERT_EQ(waiting.size(), 2u);
  EXPECT_EQ(waiting[0]->registerNumber, lower->destinations[0].registerNumber);
  EXPECT_EQ(waiting[1], result->chain);
}

// A source that reads one pair only gives nothing to divide: the reader stays whole and
// reads the loaded registers in place, with no new value.
TEST_F(VectorMarkerPairingTest, AReaderOfOnePairStaysWhole) {
  std::vector<HwInstruction*> p =
      program({"258 t2 = r3.0", "258 t3 = r3.1", "155 t1 = t2, v, v, v, v, t3, v, v, v, v"});
  keepWrittenChannelsLive();
  paramWords(p[2])[1] = 0x208;
  pending(1);
  ASSERT_TRUE(tryVectorMarkerPairing(state_, &context, &lists, p[2], (1u << 0) | (1u << 5), true));
  EXPECT_EQ(block(), "258 t2 = r3.0\n258 t3 = r3.1\n155 t1 = r3.0, v, v, v, v, r3.1, v, v, v, v");
  EXPECT_EQ(pendingChains().size(), 1u);
}

// A result the scan declined stays in its temporary: nothing to split for.
TEST_F(VectorMarkerPairingTest, ADeclinedResultKeepsItsLoads) {
  std::vector<HwInstruction*> p =
      program({"258 t2 = r3.0", "258 t3 = r3.1", "155 t1 = t2, v, v, v, v, t3, v, v, v, v"});
  keepWrittenChannelsLive();
  pending(1)->state = CANDIDATE_DECLINED;
  lists.firstPending = lists.lastPending = nullptr;
  const std::string before = block();
  EXPECT_FALSE(tryVectorMarkerPairing(state_, &context, &lists, p[2], (1u << 0) | (1u << 5), true));
  EXPECT_EQ(block(), before);
}

// The narrow add cannot divide its second source between two halves.
TEST_F(VectorMarkerPairingTest, AForbiddingSourceRefusesTheSplit) {
  std::vector<HwInstruction*> p =
      program({"258 t2 = r3.0", "258 t3 = r3.1", "156 t1.xyz = t2, v, v, v, v, t3, v, v, v, v"});
  keepWrittenChannelsLive();
  pending(1);
  const std::string before = block();
  EXPECT_FALSE(tryVectorMarkerPairing(state_, &context, &lists, p[2], (1u << 0) | (1u << 5), true));
  EXPECT_EQ(block(), before);
}

}  // namespace
}  // namespace vorna
