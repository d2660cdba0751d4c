// The program-wide candidates of the block-local register allocation: which temporaries
// become candidates, and how register constraints narrow them, copy them apart or make
// operands required candidates.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "machine/HwFunction.h"
#include "machine/HwInstruction.h"
#include "machine/ChainQueries.h"
#include "machine/InstructionPlacement.h"
#include "machine/OperandEditing.h"
#include "machine/ProgramDescription.h"
#include "machine/RegisterChain.h"
#include "regalloc/BlockLocalCandidates.h"
#include "regalloc/BlockLocalVectorVariant.h"
#include "regalloc/BlockLocalFixture.h"
#include "support/MachineBuilder.h"
#include "support/MachineDump.h"
#include "support/MachineTestKit.h"

namespace vorna {
namespace {

class BlockLocalCandidatesTest : public testing::BlockLocalFixture {
protected:
  BlockLocalCandidate* candidate(std::uint32_t temporary) { return findCandidate(&context, temporary); }
};

TEST_F(BlockLocalCandidatesTest, TheChainFilterOfTheVectorCore) {
  program({"1 t1 = t2", "1 t3 = t1", "1 r3.4 = t3"});
  struct Case {
    std::uint32_t format;
    bool accepted;
  } cases[] = {{FORMAT_WORD, true}, {FORMAT_HALF, true}, {FORMAT_UNSETTLED, false}};
  for (const Case& c : cases) {
    chain(1)->dataFormat = c.format;
    EXPECT_EQ(isVectorCandidateChain(state_, chain(1)) != nullptr, c.accepted) << c.format;
  }
  EXPECT_EQ(isVectorCandidateChain(state_, findRegisterChainOrNone(state_, 3, 4)), nullptr);
  // Four channels in one register do not belong on the vector chain list.
  chain(1)->dataFormat = FORMAT_PACKED;
  EXPECT_BACKEND_INTERNAL_ERROR(isVectorCandidateChain(state_, chain(1)));
}

TEST_F(BlockLocalCandidatesTest, TemporariesOfNoKnownFormatGetNoCandidate) {
  // Both values are read as vector sources; the one of no known format stays out.
  program({"171 t3 = t1, v, v, v, v", "171 t4 = t2, v, v, v, v"});
  chain(2)->dataFormat = FORMAT_UNSETTLED;
  context.variant = &VECTOR_BLOCK_LOCAL_VARIANT;
  createProgramCandidates(state_, &context);
  ASSERT_NE(candidate(1), nullptr);
  EXPECT_EQ(candidate(2), nullptr);
  EXPECT_EQ(candidate(1)->kind, CANDIDATE_OPTIONAL);
  EXPECT_EQ(candidate(1)->allowedRegisters, 7u);
  EXPECT_EQ(candidate(1)->assignedRegister, -1);
  // Ordered by its first use or definition.
  ASSERT_NE(candidate(1)->sortEntry, nullptr);
  EXPECT_EQ(candidate(1)->sortEntry->kind, ENTRY_SOURCE);
}

TEST_F(BlockLocalCandidatesTest, OverlappingRestrictionsNarrowDisjointOnesCopy) {
  std::vector<HwInstruction*> p =
      program({"171 t9 = r3.0, v, v, v, v", "171 t2 = t1, v, v, v, v", "171 t3 = t1, v, v, v, v"});
  createCandidate(state_, &context, CANDIDATE_OPTIONAL, chain(1));
  restrictCandidateRegisters(state_, &context, p[1], ARGUMENT_SOURCE, 0, 3);
  EXPECT_EQ(candidate(1)->allowedRegisters, 3u);
  restrictCandidateRegisters(state_, &context, p[1], ARGUMENT_SOURCE, 0, 1);
  EXPECT_EQ(candidate(1)->allowedRegisters, 1u);
  // Register 2 is outside what t1 may take: the second reader reads a vector copy, whose
  // temporary is a candidate of its own for register 2 alone.
  restrictCandidateRegisters(state_, &context, p[2], ARGUMENT_SOURCE, 0, 4);
  EXPECT_EQ(block(),
            "171 t9 = r3.0, v, v, v, v\n171 t2 = t1, v, v, v, v\n171 t40 = t1, v, v, v, v\n"
            "171 t3 = t40, v, v, v, v");
  EXPECT_EQ(candidate(1)->allowedRegisters, 1u);
  ASSERT_NE(candidate(40), nullptr);
  EXPECT_EQ(candidate(40)->allowedRegisters, 4u);
  EXPECT_EQ(candidate(40)->kind, CANDIDATE_OPTIONAL);
  // A restriction on a value without a candidate breaks the set-up.
  EXPECT_BACKEND_INTERNAL_ERROR(restrictCandidateRegisters(state_, &context, p[0], ARGUMENT_SOURCE, 0, 1));
}

TEST_F(BlockLocalCandidatesTest, DisjointRestrictionsOfARequiredValueCopyByAMove) {
  std::vector<HwInstruction*> p = program({"1 t1 = r3.0", "1 t2 = t1", "1 t3 = t1"});
  createCandidate(state_, &context, CANDIDATE_REQUIRED, chain(1));
  restrictCandidateRegisters(state_, &context, p[1], ARGUMENT_SOURCE, 0, 1);
  restrictCandidateRegisters(state_, &context, p[2], ARGUMENT_SOURCE, 0, 2);
  EXPECT_EQ(block(), "1 t1 = r3.0\n1 t2 = t1\n1 t40 = t1\n1 t3 = t40");
  EXPECT_EQ(candidate(1)->allowedRegisters, 1u);
  ASSERT_NE(candidate(40), nullptr);
  EXPECT_EQ(candidate(40)->allowedRegisters, 2u);
  EXPECT_EQ(candidate(40)->kind, CANDIDATE_REQUIRED);
}

TEST_F(BlockLocalCandidatesTest, RequiredOperands) {
  std::vector<HwInstruction*> p = program({"1 t1 = r3.0", "16 t2, t3 = t1", "171 t4 = v, t2, t3, v, v"});
  // No register to name: nothing to require.
  requireBlockLocalOperand(state_, &context, p[2], ARGUMENT_SOURCE, 0, 2);
  EXPECT_EQ(context.candidateCount, 0u);
  // A register that is no temporary is copied into one first; the width limits the
  // registers it may take.
  requireBlockLocalOperand(state_, &context, p[0], ARGUMENT_SOURCE, 0, 2);
  EXPECT_EQ(block(), "1 t40 = r3.0\n1 t1 = t40\n16 t2, t3 = t1\n171 t4 = v, t2, t3, v, v");
  ASSERT_NE(candidate(40), nullptr);
  EXPECT_EQ(candidate(40)->kind, CANDIDATE_REQUIRED);
  EXPECT_EQ(candidate(40)->allowedRegisters, 3u);
  // A destination: a width of all registers leaves the mask whole.
  requireBlockLocalOperand(state_, &context, p[1], ARGUMENT_DESTINATION, 1, 3);
  ASSERT_NE(candidate(3), nullptr);
  EXPECT_EQ(candidate(3)->allowedRegisters, 7u);
}

TEST_F(BlockLocalCandidatesTest, ARequiredSourceRequiresTheValuesItsPartialWritesKeep) {
  std::vector<HwInstruction*> p = program({"1 t1 = r3.0", "1 t2.x = r3.4", "1 t5 = t2"});
  HwArgument kept = build.argument("t1");
  setPreservedSource(state_, p[1], 0, &kept);
  p[1]->liveMasks[0] = 15;
  requireBlockLocalOperand(state_, &context, p[2], ARGUMENT_SOURCE, 0, 3);
  ASSERT_NE(candidate(2), nullptr);
  ASSERT_NE(candidate(1), nullptr);
  EXPECT_EQ(candidate(1)->kind, CANDIDATE_REQUIRED);
  EXPECT_EQ(context.candidateCount, 2u);
}

TEST_F(BlockLocalCandidatesTest, SecondDestinationsOfWideProductsAreRequired) {
  // The second result of opcode 140 lives in one of the first three registers, that of
  // opcode 52 and its source 3 in one of the first two.
  program({"140 t1, t2 = r3.0, r3.1, r3.2", "52 t3, t4 = r3.0, #48, #0, t6", "1 t5 = t2, t4"});
  context.variant = &VECTOR_BLOCK_LOCAL_VARIANT;
  createProgramCandidates(state_, &context);
  ASSERT_NE(candidate(2), nullptr);
  ASSERT_NE(candidate(4), nullptr);
  ASSERT_NE(candidate(6), nullptr);
  EXPECT_EQ(candidate(2)->allowedRegisters, 7u);
  EXPECT_EQ(candidate(4)->allowedRegisters, 3u);
  EXPECT_EQ(candidate(6)->allowedRegisters, 3u);
  EXPECT_EQ(candidate(1), nullptr);
}

// The entries of a chain in order.
std::vector<ChainEntry*> entriesOf(RegisterChain* chain) {
  std::vector<ChainEntry*> out;
  for (ChainEntry* entry = chain->firstEntry; entry; entry = entry->next) out.push_back(entry);
  return out;
}

// The markers' operands count as vector accesses on the vector core; these programs of
// moves run on a core without vector instructions.
TEST_F(BlockLocalCandidatesTest, StoreMarkersCutAValueAfterItsBlockPart) {
  useCore(testing::TEST_CORE.featureWord0 & ~(1u << 27), testing::TEST_CORE.featureWord1);
  program({"1 t1 = r3.0", "1 t2 = t1", "1 t3 = t1", "1 t4.yz = t1"});
  std::vector<ChainEntry*> entries = entriesOf(chain(1));
  ASSERT_EQ(entries.size(), 4u);
  BlockLocalBlockLists lists{};
  BlockLocalCandidate* cut =
      createStoreMarker(state_, &context, &lists, function["entry"], chain(1), CANDIDATE_OPTIONAL, entries[0],
                        entries[2], false);
  EXPECT_EQ(block(), "1 t40 = r3.0\n1 t2 = t40\n1 t3 = t40\n257 t1 = t40\n1 t4.yz = t1");
  ASSERT_NE(cut->marker, nullptr);
  EXPECT_EQ(cut->marker->liveMasks[0], 6u);  // what the later reader reads
  EXPECT_EQ(cut->chain, chain(40));
  EXPECT_EQ(cut->origin, chain(1));
  EXPECT_EQ(cut->state, CANDIDATE_UNLISTED);
  // A required value is stored by the required marker.
  entries = entriesOf(chain(40));
  createStoreMarker(state_, &context, &lists, function["entry"], chain(40), CANDIDATE_REQUIRED, entries[0],
                    entries[1], true);
  EXPECT_EQ(block(), "1 t41 = r3.0\n259 t40 = t41\n1 t2 = t41\n1 t3 = t40\n257 t1 = t40\n1 t4.yz = t1");
  releaseBlockLists(state_, &lists);
}

TEST_F(BlockLocalCandidatesTest, AStoreMarkerRangeThatLeavesTheBlockBreaksTheCut) {
  function = build.buildFunction("entry: next; next: exit; exit:", true, "g");
  appendInstruction(state_, function["entry"], build("1 t1 = r3.0"));
  appendInstruction(state_, function["next"], build("1 t2 = t1"));
  std::vector<ChainEntry*> entries = entriesOf(chain(1));
  BlockLocalBlockLists lists{};
  EXPECT_BACKEND_INTERNAL_ERROR(createStoreMarker(state_, &context, &lists, function["entry"], chain(1),
                                                  CANDIDATE_OPTIONAL, entries[0], entries[1], false));
  releaseBlockLists(state_, &lists);
}

TEST_F(BlockLocalCandidatesTest, LoadMarkersServeLaterUsesAndWaitInFirstEntryOrder) {
  useCore(testing::TEST_CORE.featureWord0 & ~(1u << 27), testing::TEST_CORE.featureWord1);
  program({"1 t1 = r3.0", "1 t2.x = t1", "1 t3.y = t1", "1 t4.z = t1", "1 t5.x = t1"});
  BlockLocalCandidate* value = createCandidate(state_, &context, CANDIDATE_OPTIONAL, chain(1));
  value->allowedRegisters = 6;
  std::vector<ChainEntry*> entries = entriesOf(chain(1));
  BlockLocalBlockLists lists{};
  BlockLocalCandidate* late =
      createLoadMarker(state_, &context, &lists, function["entry"], value, entries[3], entries[4]);
  BlockLocalCandidate* early =
      createLoadMarker(state_, &context, &lists, function["entry"], value, entries[1], entries[2]);
  EXPECT_EQ(block(),
            "1 t1 = r3.0\n258 t41 = t1\n1 t2.x = t41\n1 t3.y = t41\n258 t40 = t1\n1 t4.z = t40\n1 t5.x = t40");
  EXPECT_EQ(getDefiningInstruction(late->chain, nullptr)->liveMasks[0], 5u);
  EXPECT_EQ(getDefiningInstruction(early->chain, nullptr)->liveMasks[0], 3u);
  EXPECT_EQ(lists.firstPending, early);
  EXPECT_EQ(lists.lastPending, late);
  EXPECT_EQ(late->state, CANDIDATE_PENDING);
  EXPECT_TRUE(late->loadFed);
  EXPECT_EQ(late->allowedRegisters, 6u);
  EXPECT_EQ(late->origin, chain(1));
  // A load marker starts at a use.
  EXPECT_BACKEND_INTERNAL_ERROR(
      createLoadMarker(state_, &context, &lists, function["entry"], value, chain(1)->firstEntry, nullptr));
  releaseBlockLists(state_, &lists);
}

TEST_F(BlockLocalCandidatesTest, DetachingFollowsTheCandidatesState) {
  useCore(testing::TEST_CORE.featureWord0 & ~(1u << 27), testing::TEST_CORE.featureWord1);
  program({"1 t1 = r3.0", "1 t2 = r3.1", "1 t3 = r3.2", "1 t4 = t1, t2, t3"});
  BlockLocalBlockLists lists{};
  BlockLocalCandidate* a = createBlockCandidate(state_, &context, &lists, chain(1), chain(1));
  BlockLocalCandidate* b = createBlockCandidate(state_, &context, &lists, chain(2), chain(2));
  BlockLocalCandidate* c = createBlockCandidate(state_, &context, &lists, chain(3), chain(3));
  addPendingCandidate(state_, &lists, a);
  assignBlockCandidate(state_, &context, &lists, b, 1);
  assignBlockCandidate(state_, &context, &lists, c, 1);
  EXPECT_EQ(context.registerLists[1], b);
  EXPECT_EQ(b->registerNext, c);
  detachBlockCandidate(state_, &context, &lists, a);
  detachBlockCandidate(state_, &context, &lists, b);
  EXPECT_EQ(lists.firstPending, nullptr);
  EXPECT_EQ(lists.firstAssigned, c);
  EXPECT_EQ(lists.lastAssigned, c);
  EXPECT_EQ(context.registerLists[1], c);
  EXPECT_EQ(a->state, CANDIDATE_UNLISTED);
  EXPECT_EQ(b->state, CANDIDATE_UNLISTED);
  // An unlisted candidate is in no list to leave; a declined one holds no register.
  EXPECT_BACKEND_INTERNAL_ERROR(detachBlockCandidate(state_, &context, &lists, a));
  releaseBlockLists(state_, &lists);
}

TEST_F(BlockLocalCandidatesTest, RootsAndUsesOfPartialWrites) {
  useCore(testing::TEST_CORE.featureWord0 & ~(1u << 27), testing::TEST_CORE.featureWord1);
  std::vector<HwInstruction*> p =
      program({"1 t1 = r3.0", "1 t2.x = r3.4", "1 t3 = t2", "257 t5 = t2", "1 t4 = t1", "1 t6 = t2"});
  HwArgument kept = build.argument("t1");
  setPreservedSource(state_, p[1], 0, &kept);
  // From the block's start the value t2 goes back to t1's definition.
  PartialDefinitionRoot root = findRootPartialDefinition(state_, function["entry"], chain(2), p[0]);
  EXPECT_EQ(root.chain, chain(1));
  EXPECT_EQ(root.definition, p[0]);
  EXPECT_EQ(root.destination, 0);
  // A value defined before the instruction is its own root; a partial write that keeps a
  // value from before it is not a root.
  root = findRootPartialDefinition(state_, function["entry"], chain(1), p[2]);
  EXPECT_EQ(root.chain, chain(1));
  EXPECT_EQ(root.definition, nullptr);
  EXPECT_BACKEND_INTERNAL_ERROR(findRootPartialDefinition(state_, function["entry"], chain(2), p[1]));
  // t1 is read by the partial write's kept value, and then as t2 twice beside the store
  // marker; t1's own later reader counts as well.
  EXPECT_EQ(countValueUses(state_, chain(2)), 3u);
  EXPECT_EQ(countValueUses(state_, chain(1)), 3u);
}

TEST_F(BlockLocalCandidatesTest, SourcesFedByLoadMarkers) {
  useCore(testing::TEST_CORE.featureWord0 & ~(1u << 27), testing::TEST_CORE.featureWord1);
  std::vector<HwInstruction*> p = program({"258 t1 = t9", "1 t2 = r3.0", "6 t3 = t1, t2", "258 t4.x = t9",
                                           "6 t5 = t4, t2"});
  EXPECT_EQ(getMarkerFedSourceMask(state_, p[2], false, 3), 1u);
  EXPECT_EQ(getMarkerFedSourceMask(state_, p[2], false, 2), 0u);
  // A marker that leaves channels the reader reads unwritten cannot feed it.
  EXPECT_BACKEND_INTERNAL_ERROR(getMarkerFedSourceMask(state_, p[4], false, 1));
}

}  // namespace
}  // namespace vorna
