// The per-block part of the block-local register allocation: marker costs, the pending
// values live at a point, values already in block-local registers, the rewrite of
// assigned values and the vector core's block-local and format tests.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "machine/HwFunction.h"
#include "machine/HwInstruction.h"
#include "machine/HwOpcode.h"
#include "machine/ChainQueries.h"
#include "machine/InstructionPlacement.h"
#include "machine/OperandEditing.h"
#include "machine/ProgramDescription.h"
#include "machine/RegisterChain.h"
#include "regalloc/BlockLocalAssignment.h"
#include "regalloc/BlockLocalCandidates.h"
#include "regalloc/BlockLocalFixture.h"
#include "regalloc/BlockLocalVectorVariant.h"
#include "support/MachineBuilder.h"
#include "support/MachineDump.h"
#include "support/MachineTestKit.h"
#include "vector/dual/DualIssue.h"

namespace vorna {
namespace {

class BlockLocalAssignmentTest : public testing::BlockLocalFixture {
protected:
  void SetUp() override {
    BlockLocalFixture::SetUp();
    context.variant = &VECTOR_BLOCK_LOCAL_VARIANT;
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

  BlockLocalBlockLists lists{};
};

TEST_F(BlockLocalAssignmentTest, MarkerCosts) {
  useCore(testing::TEST_CORE.featureWord0 & ~(1u << 27), testing::TEST_CORE.featureWord1);
  const BlockLocalVariant scalarGroups = {nullptr, nullptr, nullptr,        nullptr, nullptr,
                                          {7, 8},  HwOpcode::MOVE, false, nullptr, nullptr};
  struct Case {
    std::uint32_t opcode;
    std::uint32_t liveMask;
    std::uint32_t vectorCost;
    std::uint32_t scalarCost;
  } cases[] = {
      {257, 3, 1, 1}, {257, 12, 1, 2}, {257, 5, 2, 1}, {257, 15, 2, 2}, {257, 0, 0, 0},
      // A required value moves by one plain move whatever its channels.
      {259, 15, 1, 1},
  };
  std::uint32_t destination = 20;
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::numbered("opcode ", c.opcode) + testing::numbered(" live ", c.liveMask));
    HwInstruction* marker =
        program({std::to_string(c.opcode) + " t" + std::to_string(destination++) + " = t1"})[0];
    marker->liveMasks[0] = c.liveMask;
    EXPECT_EQ(getStoreMarkerCost(state_, &VECTOR_BLOCK_LOCAL_VARIANT, marker), c.vectorCost);
    EXPECT_EQ(getStoreMarkerCost(state_, &scalarGroups, marker), c.scalarCost);
  }
  EXPECT_BACKEND_INTERNAL_ERROR(getStoreMarkerCost(state_, &VECTOR_BLOCK_LOCAL_VARIANT, program({"258 t21 = t1"})[0]));
}

TEST_F(BlockLocalAssignmentTest, LoadMarkerCosts) {
  useCore(testing::TEST_CORE.featureWord0 & ~(1u << 27), testing::TEST_CORE.featureWord1);
  std::vector<HwInstruction*> p = program({"1 t1 = r3.0", "258 t2 = t1", "260 t3 = t1", "1 t4 = t2, t3"});
  BlockLocalCandidate* value = pending(2);
  std::uint32_t cost = 7;
  EXPECT_FALSE(getLoadMarkerCost(state_, value, p[0], &cost));
  EXPECT_EQ(cost, 7u);
  EXPECT_TRUE(getLoadMarkerCost(state_, value, p[1], &cost));
  EXPECT_EQ(cost, 1u);
  // A piece of a value is still a transfer in the main function.
  value->partial = true;
  EXPECT_TRUE(getLoadMarkerCost(state_, value, p[2], &cost));
  EXPECT_EQ(cost, 1u);
  // Elsewhere a piece of a constant is read where it is; a whole value still loads.
  testing::BuiltFunction other = build.buildFunction("entry: exit; exit:", true, "g");
  HwInstruction* constant = build("258 t30 = r6.2");
  appendInstruction(state_, other["entry"], constant);
  EXPECT_TRUE(getLoadMarkerCost(state_, value, constant, &cost));
  EXPECT_EQ(cost, 0u);
  value->partial = false;
  EXPECT_TRUE(getLoadMarkerCost(state_, value, constant, &cost));
  EXPECT_EQ(cost, 1u);
}

TEST_F(BlockLocalAssignmentTest, CandidatesLiveAcrossAPosition) {
  // Positions: t1 defined at 1, read at 4 and 6; t2 defined at 3, read at 4; t3 defined
  // at 7, read at 8.
  std::vector<HwInstruction*> p =
      program({"1 t1 = r3.0", "1 t2 = r3.1", "1 t9 = t1, t2", "1 t3 = t1", "1 t8 = t3"});
  pending(1);
  pending(2);
  pending(3);
  struct Case {
    std::uint32_t position;
    bool inclusive;
    std::uint32_t count;
  } cases[] = {
      {1, false, 0}, {2, false, 1}, {4, false, 1}, {4, true, 2}, {5, false, 1}, {6, false, 0},
      {6, true, 1},  {7, true, 0},  {8, false, 0}, {8, true, 1}, {9, true, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::numbered("position ", c.position) + (c.inclusive ? " inclusive" : ""));
    EXPECT_EQ(countCandidatesLiveAcross(state_, c.position, &lists, c.inclusive, true, nullptr), c.count);
    EXPECT_EQ(countCandidatesLiveAcross(state_, c.position, &lists, c.inclusive, false, nullptr), c.count != 0);
  }
  // A value that starts at the excluded instruction does not count.
  EXPECT_EQ(countCandidatesLiveAcross(state_, 8, &lists, true, true, p[3]), 0u);
  EXPECT_EQ(getChainEntryPosition(chain(3)->firstEntry), 7u);
}

TEST_F(BlockLocalAssignmentTest, ValuesAlreadyInBlockLocalRegistersGetRequiredCandidates) {
  program({"1 r7.1 = r3.0", "1 t5 = r7.1", "1 r7.1.x = r3.1", "1 t6 = r7.1", "1 r7.2 = r3.2", "1 t7 = r7.2"});
  createAlreadyBlockLocalCandidates(state_, &context, &lists, function["entry"]);
  EXPECT_EQ(block(), "1 t40 = r3.0\n1 t5 = t40\n1 t41.x = r3.1\n1 t6 = t41\n1 t42 = r3.2\n1 t7 = t42");
  std::vector<std::uint32_t> seen;
  for (const BlockLocalCandidate* c = lists.firstPending; c; c = c->pendingNext) {
    EXPECT_EQ(c->kind, CANDIDATE_ALREADY_BLOCK_LOCAL);
    EXPECT_EQ(c->state, CANDIDATE_PENDING);
    seen.push_back(c->chain->registerNumber);
    seen.push_back(c->allowedRegisters);
  }
  EXPECT_EQ(seen, (std::vector<std::uint32_t>{40, 2, 41, 2, 42, 4}));
  EXPECT_TRUE(isBlockLocalArgument(state_, &context, &function["entry"]->firstInstruction->destinations[0], nullptr));
}

TEST_F(BlockLocalAssignmentTest, AReadOfABlockLocalRegisterBeforeItsDefinitionBreaksTheBlock) {
  program({"1 t5 = r7.0", "1 r7.0 = r3.0"});
  EXPECT_BACKEND_INTERNAL_ERROR(createAlreadyBlockLocalCandidates(state_, &context, &lists, function["entry"]));
}

TEST_F(BlockLocalAssignmentTest, AssignedValuesMoveIntoTheirRegisters) {
  std::vector<HwInstruction*> p = program({"171 t1 = r3.0, v, v, v, v", "171 t2:h = r3.1:h, v, v, v, v",
                                           "167 t9.x = t1, v, v, v, v, t2:h, v, v, v, v",
                                           "171 t3 = t1, v, v, v, v"});
  paramWords(p[2])[12] = FORMAT_WORD;
  paramWords(p[2])[13] = FORMAT_HALF;
  BlockLocalCandidate* word = pending(1);
  BlockLocalCandidate* half = pending(2);
  pending(9);
  detachBlockCandidate(state_, &context, &lists, word);
  detachBlockCandidate(state_, &context, &lists, half);
  assignBlockCandidate(state_, &context, &lists, word, 2);
  assignBlockCandidate(state_, &context, &lists, half, 0);
  rewriteAssignedCandidates(state_, &context, &lists, function["entry"]);
  // A 16-bit value is held like a 32-bit one, and the vector source that reads it says so.
  EXPECT_EQ(block(),
            "171 r7.2 = r3.0, v, v, v, v\n171 r7.0 = r3.1:h, v, v, v, v\n"
            "167 t9.x = r7.2, v, v, v, v, r7.0, v, v, v, v\n171 t3 = r7.2, v, v, v, v");
  EXPECT_EQ(paramWords(p[2])[13], FORMAT_WORD);
  EXPECT_EQ(lists.firstAssigned, nullptr);
  EXPECT_EQ(word->state, CANDIDATE_UNLISTED);
  EXPECT_EQ(context.registerLists[2], nullptr);
  EXPECT_EQ(lists.firstPending->chain, chain(9));
}

TEST_F(BlockLocalAssignmentTest, RequiredValuesFollowTheOperandRules) {
  std::vector<HwInstruction*> p = program({"1 t1 = r3.0", "1 t2 = t1"});
  BlockLocalCandidate* value = pending(1);
  value->kind = CANDIDATE_REQUIRED;
  std::uint32_t reservation = 0;
  EXPECT_TRUE(checkInstructionOperands(state_, &context, &lists, &reservation, value, p[1], 1, true));
  // An optional value asks the core's variant, which must answer.
  value->kind = CANDIDATE_OPTIONAL;
  const BlockLocalVariant silent = {nullptr, nullptr, nullptr,        nullptr, nullptr,
                                    {3, 12}, HwOpcode::MOVE, false, nullptr, nullptr};
  context.variant = &silent;
  EXPECT_BACKEND_INTERNAL_ERROR(checkInstructionOperands(state_, &context, &lists, &reservation, value, p[1], 1, true));
}

TEST_F(BlockLocalAssignmentTest, TheVectorCoreRefusesOrdinaryRegistersOnlyToSlotsThatMustReadBlockLocalOnes) {
  std::vector<HwInstruction*> p = program({"171 t1 = r3.0, v, v, v, v", "171 t2 = t1, v, v, v, v", "257 t3 = t1",
                                           "167 t30.x = t4, v, v, v, v, t1, v, v, v, v"});
  for (std::uint32_t s = 0; s < 2; ++s) paramWords(p[3])[12 + s] = 0;
  std::uint32_t reservation = 0;
  // The second source of a three-channel dot product reaches one register pair only: a
  // 32-bit value it reads past channel y must sit in a block-local register.
  struct Case {
    std::uint32_t inst;
    std::uint32_t mask;
    bool accepted;
  } cases[] = {{2, 1, true}, {1, 1, true}, {3, 1, true}, {3, 1u << 5, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.inst * 100 + c.mask);
    EXPECT_EQ(checkVectorInstructionOperands(state_, &context, &lists, &reservation, p[c.inst], c.mask, true),
              c.accepted);
  }
  // A commit follows a yes only.
  EXPECT_BACKEND_INTERNAL_ERROR(
      checkVectorInstructionOperands(state_, &context, &lists, &reservation, p[3], 1u << 5, false));
  // Vector definitions write ordinary registers; the halving by register pairs splits
  // them later.
  EXPECT_TRUE(fitVectorCandidate(state_, &context, &lists, &reservation, p[0], 0, 0, true, nullptr));

  // A 32-bit product is halved by register pairs, each half reading one pair of t1; a
  // product kept in a block-local register is not, and reads t1 whole.
  HwInstruction* product = program({"153 t31.xyz = t1, v, v, v, v, t1, v, v, v, v"})[0];
  product->liveMasks[0] = 7;
  for (std::uint32_t s = 0; s < 2; ++s) paramWords(product)[12 + s] = 0;
  EXPECT_TRUE(checkVectorInstructionOperands(state_, &context, &lists, &reservation, product, 1u << 5, true));
  pending(31);
  EXPECT_FALSE(checkVectorInstructionOperands(state_, &context, &lists, &reservation, product, 1u << 5, true));
}

TEST_F(BlockLocalAssignmentTest, AFreeRegisterForTheDualIssueMergerIsOneNoOtherValueHoldsAtTheInstruction) {
  std::vector<HwInstruction*> p =
      program({"171 t1 = r3.0, v, v, v, v", "171 t2 = r3.1, v, v, v, v",
               "153 t5 = t1, v, v, v, v, t2, v, v, v, v", "171 t3 = t1, v, v, v, v", "171 t4 = r3.2, v, v, v, v",
               "171 t6 = t4, v, v, v, v"});
  auto assigned = [&](std::uint32_t temporary, std::uint32_t r) {
    BlockLocalCandidate* c = createBlockCandidate(state_, &context, &lists, chain(temporary), chain(temporary));
    assignBlockCandidate(state_, &context, &lists, c, r);
    return c;
  };
  // Register 0 holds t1 past the product; register 1 holds the served value t2 itself, and
  // t4 only from after the product, which is where a new value would join its list.
  assigned(1, 0);
  BlockLocalCandidate* served = assigned(2, 1);
  BlockLocalCandidate* later = assigned(4, 1);
  FreeBlockLocalRegister free = findFreeBlockLocalRegister(state_, &context, served, p[2], false);
  EXPECT_TRUE(free.known);
  EXPECT_EQ(free.reg, 1);
  EXPECT_EQ(free.next, later);
  // Seen from t1's read by the last move, t4 is live in register 1 and t1 is over.
  free = findFreeBlockLocalRegister(state_, &context, nullptr, p[5], false);
  EXPECT_EQ(free.reg, 0);
  EXPECT_EQ(free.next, nullptr);
  // Every register busy at the product.
  context.fullMask = 1;
  free = findFreeBlockLocalRegister(state_, &context, served, p[2], false);
  EXPECT_TRUE(free.known);
  EXPECT_EQ(free.reg, -1);
  context.fullMask = 7;

  // A candidate placed before another keeps the register's list in order of definition.
  BlockLocalCandidate* between = createBlockCandidate(state_, &context, &lists, chain(3), chain(3));
  assignBlockCandidate(state_, &context, &lists, between, 1, later);
  EXPECT_EQ(served->registerNext, between);
  EXPECT_EQ(between->registerNext, later);

  // A value with no definition in the block breaks the lists: no answer in a check, an
  // internal error in a commit.
  program({"171 t8 = t7, v, v, v, v"});
  assigned(7, 2);
  context.fullMask = 4;
  EXPECT_FALSE(findFreeBlockLocalRegister(state_, &context, served, p[2], true).known);
  EXPECT_BACKEND_INTERNAL_ERROR(findFreeBlockLocalRegister(state_, &context, served, p[2], false));
}

TEST_F(BlockLocalAssignmentTest, NoSingleInstructionTakesADualIssueFormForItsBlockLocalSources) {
  // The dot product's second source reaches one register pair only and refuses the value;
  // the merger takes no form for it either, even with every register free, and a source
  // still waiting for its register ends the check with a plain no.
  std::vector<HwInstruction*> p = program({"171 t1 = r3.0, v, v, v, v", "167 t30.x = t4, v, v, v, v, t1, v, v, v, v"});
  for (std::uint32_t s = 0; s < 2; ++s) paramWords(p[1])[12 + s] = 0;
  pending(1);
  pending(4);
  const std::string before = block();
  std::uint32_t reservation = 0;
  EXPECT_FALSE(checkVectorInstructionOperands(state_, &context, &lists, &reservation, p[1], 1u << 5, true));
  EXPECT_EQ(block(), before);
  const std::int32_t view[5] = {0, 2, -1, -1, -1};
  HwInstruction* replacement = nullptr;
  HwArgument* introduced = nullptr;
  EXPECT_EQ(mergeWithBlockLocalSources(state_, p[1], view, 2, true, true, &replacement, &introduced), 0u);
  EXPECT_EQ(replacement, nullptr);
  EXPECT_EQ(introduced, nullptr);
}

// A core that reads block-local operands anywhere except in opcode 6, and whose
// definitions write both channel groups by two instructions.
bool acceptAllButOpcode6(BackendState*, BlockLocalAllocationContext*, BlockLocalBlockLists*, std::uint32_t* reservation,
                         HwInstruction* inst, std::uint32_t, bool) {
  ++*reservation;
  return inst->opcode != 6;
}
bool fitBySplitting(BackendState*, BlockLocalAllocationContext*, BlockLocalBlockLists*, std::uint32_t*,
                    HwInstruction* definition, std::uint32_t d, std::uint32_t, bool, std::uint32_t* bothGroups) {
  if ((definition->liveMasks[d] & 3) != 0 && (definition->liveMasks[d] & 12) != 0) ++*bothGroups;
  return true;
}
const BlockLocalVariant STUB_VARIANT = {&acceptAllButOpcode6, &fitBySplitting, nullptr, nullptr, nullptr,
                                        {3, 12}, HwOpcode::MOVE, false, nullptr, nullptr};

TEST_F(BlockLocalAssignmentTest, AStoredValueCanDoWithoutItsStoreMarker) {
  useCore(testing::TEST_CORE.featureWord0 & ~(1u << 27), testing::TEST_CORE.featureWord1);
  context.variant = &STUB_VARIANT;
  std::vector<HwInstruction*> p = program({"1 t2 = r3.0", "1 t6 = t2", "1 t7 = t6"});
  std::vector<ChainEntry*> entries;
  for (ChainEntry* e = chain(2)->firstEntry; e; e = e->next) entries.push_back(e);
  BlockLocalCandidate* stored =
      createStoreMarker(state_, &context, &lists, function["entry"], chain(2), 0, entries[0], entries[1], false);
  HwInstruction* marker = stored->marker;
  marker->liveMasks[0] = 15;
  addPendingCandidate(state_, &lists, stored);
  ASSERT_EQ(block(), "1 t40 = r3.0\n1 t6 = t40\n257 t2 = t40\n1 t7 = t6");
  const CandidateRange range{chain(40), chain(40), p[0], 0, p[0], p[2]};
  std::int32_t markers = 9;
  std::uint32_t reservation = 0;
  // The marker saves both channel groups; the definition needs two writes instead.
  EXPECT_TRUE(checkCandidateRange(state_, &context, &lists, range, true, &markers, &reservation, 3));
  EXPECT_EQ(markers, -1);
  EXPECT_EQ(reservation, 4u);
  bool withoutMarkers = false;
  EXPECT_EQ(estimateMarkerSavings(state_, &context, &lists, function["entry"], stored, p[1], &withoutMarkers), -1);
  EXPECT_TRUE(withoutMarkers);
  EXPECT_TRUE(checkCandidateRange(state_, &context, &lists, range, false, &markers, nullptr, 0));
  EXPECT_EQ(block(), "1 t2 = r3.0\n1 t6 = t2\n1 t7 = t6");
  EXPECT_EQ(stored->state, CANDIDATE_UNLISTED);
  EXPECT_EQ(lists.firstPending, nullptr);
}

// A core whose commit makes the first reader read a copy instead, as an encoding through
// a copied operand does: its entries leave the value's chain.
std::vector<HwInstruction*> committedReaders;
bool readCopyInstead(BackendState* state, BlockLocalAllocationContext*, BlockLocalBlockLists*, std::uint32_t*,
                     HwInstruction* inst, std::uint32_t, bool checkOnly) {
  if (checkOnly) return true;
  if (committedReaders.empty()) setSourceRegister(state, inst, 0, REG_TEMPORARY, newTemporary(state), FORMAT_WORD);
  committedReaders.push_back(inst);
  return true;
}

TEST_F(BlockLocalAssignmentTest, EveryReaderIsCommittedWhenACommitTakesOneOffTheChain) {
  useCore(testing::TEST_CORE.featureWord0 & ~(1u << 27), testing::TEST_CORE.featureWord1);
  const BlockLocalVariant copying = {&readCopyInstead, &fitBySplitting, nullptr, nullptr, nullptr,
                                     {3, 12}, HwOpcode::MOVE, false, nullptr, nullptr};
  context.variant = &copying;
  std::vector<HwInstruction*> p = program({"1 t1 = r3.0", "1 t2 = t1", "1 t3 = t1", "1 t4 = t1"});
  pending(1);
  committedReaders.clear();
  const CandidateRange range{chain(1), chain(1), p[0], 0, p[0], p[3]};
  EXPECT_TRUE(checkCandidateRange(state_, &context, &lists, range, false, nullptr, nullptr, 0));
  EXPECT_EQ(committedReaders, (std::vector<HwInstruction*>{p[1], p[2], p[3]}));
}

TEST_F(BlockLocalAssignmentTest, APartialWritePastTheRangeKeepsItsStoreMarker) {
  useCore(testing::TEST_CORE.featureWord0 & ~(1u << 27), testing::TEST_CORE.featureWord1);
  context.variant = &STUB_VARIANT;
  // t2 keeps t1's x and is stored back by its marker; a range over t1's write alone must
  // leave that marker, or t2's register would never receive the value.
  std::vector<HwInstruction*> p = program({"1 t1.x = r3.0", "1 t2.y = r3.1", "1 t6 = t2"});
  const HwArgument kept = build.argument("t1");
  setPreservedSource(state_, p[1], 0, &kept);
  p[1]->liveMasks[0] = 3;
  createCandidate(state_, &context, CANDIDATE_OPTIONAL, chain(1));
  std::vector<ChainEntry*> entries;
  for (ChainEntry* e = chain(2)->firstEntry; e; e = e->next) entries.push_back(e);
  BlockLocalCandidate* stored =
      createStoreMarker(state_, &context, &lists, function["entry"], chain(2), 0, entries[0], entries[1], false);
  stored->marker->liveMasks[0] = 3;
  addPendingCandidate(state_, &lists, stored);
  ASSERT_EQ(block(), "1 t1.x = r3.0\n1 t40.y = r3.1\n1 t6 = t40\n257 t2 = t40");
  const CandidateRange range{chain(1), chain(1), p[0], 0, p[0], p[0]};
  EXPECT_TRUE(checkCandidateRange(state_, &context, &lists, range, false, nullptr, nullptr, 0));
  EXPECT_EQ(block(), "1 t1.x = r3.0\n1 t40.y = r3.1\n1 t6 = t40\n257 t2 = t40");
  EXPECT_EQ(stored->marker, function["entry"]->lastInstruction);
}

TEST_F(BlockLocalAssignmentTest, ALoadedValueCanBeReadFromItsOrigin) {
  useCore(testing::TEST_CORE.featureWord0 & ~(1u << 27), testing::TEST_CORE.featureWord1);
  context.variant = &STUB_VARIANT;
  std::vector<HwInstruction*> p = program({"1 t1 = r3.0", "1 t3 = t1", "1 t4 = t1", "6 t5 = t1, t1"});
  BlockLocalCandidate* value = createCandidate(state_, &context, CANDIDATE_OPTIONAL, chain(1));
  std::vector<ChainEntry*> entries;
  for (ChainEntry* e = chain(1)->firstEntry; e; e = e->next) entries.push_back(e);
  BlockLocalCandidate* loaded =
      createLoadMarker(state_, &context, &lists, function["entry"], value, entries[1], entries[4]);
  ASSERT_EQ(block(), "1 t1 = r3.0\n258 t40 = t1\n1 t3 = t40\n1 t4 = t40\n6 t5 = t40, t40");
  HwInstruction* load = p[1]->blockPrevious;
  // Over the whole block the reader of opcode 6 refuses; without it the load saves one.
  std::int32_t markers = 0;
  const CandidateRange whole{chain(40), chain(40), load, 0, load, p[3]};
  EXPECT_FALSE(checkCandidateRange(state_, &context, &lists, whole, true, &markers, nullptr, 0));
  EXPECT_BACKEND_INTERNAL_ERROR(checkCandidateRange(state_, &context, &lists, whole, false, &markers, nullptr, 0));
  const CandidateRange head{chain(40), chain(40), load, 0, load, p[2]};
  EXPECT_TRUE(checkCandidateRange(state_, &context, &lists, head, true, &markers, nullptr, 0));
  EXPECT_EQ(markers, -1);
  bool withoutMarkers = true;
  // Up to the refusing reader the load costs its one transfer.
  EXPECT_EQ(estimateMarkerSavings(state_, &context, &lists, function["entry"], loaded, p[3], &withoutMarkers), 1);
  EXPECT_FALSE(withoutMarkers);
  EXPECT_TRUE(checkCandidateRange(state_, &context, &lists, head, false, &markers, nullptr, 0));
  EXPECT_EQ(block(), "1 t1 = r3.0\n1 t3 = t1\n1 t4 = t1\n6 t5 = t40, t40");
  EXPECT_EQ(loaded->state, CANDIDATE_UNLISTED);
}

TEST_F(BlockLocalAssignmentTest, TheLinearScanReusesRegistersWhoseValuesEnded) {
  useCore(testing::TEST_CORE.featureWord0 & ~(1u << 27), testing::TEST_CORE.featureWord1);
  context.variant = &STUB_VARIANT;
  program({"1 t1 = r3.0", "1 t2 = r3.1", "1 t5 = t2", "1 t3 = r3.2", "1 t6 = t3, t1"});
  BlockLocalCandidate* values[] = {pending(1), pending(2), pending(3)};
  assignPendingCandidates(state_, &context, &lists, function["entry"]);
  // t3 takes t2's register, whose value ended; between two free registers the lower wins.
  const std::int32_t expected[] = {0, 1, 1};
  for (std::uint32_t k = 0; k < 3; ++k) {
    EXPECT_EQ(values[k]->state, CANDIDATE_ASSIGNED);
    EXPECT_EQ(values[k]->assignedRegister, expected[k]);
  }
  EXPECT_EQ(context.registerLists[1], values[1]);
  EXPECT_EQ(values[1]->registerNext, values[2]);
  rewriteAssignedCandidates(state_, &context, &lists, function["entry"]);
  EXPECT_EQ(block(), "1 r7.0 = r3.0\n1 r7.1 = r3.1\n1 t5 = r7.1\n1 r7.1 = r3.2\n1 t6 = r7.1, r7.0");
}

TEST_F(BlockLocalAssignmentTest, AFullRegisterIsFreedByServingItsValueElsewhere) {
  useCore(testing::TEST_CORE.featureWord0 & ~(1u << 27), testing::TEST_CORE.featureWord1);
  releaseBlockLocalContext(state_, &context);
  initBlockLocalContext(&context, 1);
  context.variant = &STUB_VARIANT;
  program({"1 t1 = r3.0", "1 t2 = r3.1", "1 t5 = t1, t2"});
  BlockLocalCandidate* first = pending(1);
  BlockLocalCandidate* second = pending(2);
  assignPendingCandidates(state_, &context, &lists, function["entry"]);
  // t1 gives its register up and is read where it is; t2 takes the register.
  EXPECT_EQ(first->state, CANDIDATE_UNLISTED);
  EXPECT_EQ(second->state, CANDIDATE_ASSIGNED);
  EXPECT_EQ(second->assignedRegister, 0);
  rewriteAssignedCandidates(state_, &context, &lists, function["entry"]);
  EXPECT_EQ(block(), "1 t1 = r3.0\n1 r7.0 = r3.1\n1 t5 = t1, r7.0");
}

TEST_F(BlockLocalAssignmentTest, LoadsThatSaveNothingAreDroppedFewestUsesFirst) {
  useCore(testing::TEST_CORE.featureWord0 & ~(1u << 27), testing::TEST_CORE.featureWord1);
  context.variant = &STUB_VARIANT;
  program({"1 t1 = r3.0", "1 t2 = r3.1", "1 t3 = t1", "6 t4 = t2, t2", "1 t5 = t2"});
  BlockLocalCandidate* values[] = {createCandidate(state_, &context, CANDIDATE_OPTIONAL, chain(1)),
                                   createCandidate(state_, &context, CANDIDATE_OPTIONAL, chain(2))};
  for (BlockLocalCandidate* value : values) {
    std::vector<ChainEntry*> entries;
    for (ChainEntry* e = value->chain->firstEntry; e; e = e->next) entries.push_back(e);
    createLoadMarker(state_, &context, &lists, function["entry"], value, entries[1], entries.back());
  }
  ASSERT_EQ(block(), "1 t1 = r3.0\n1 t2 = r3.1\n258 t40 = t1\n1 t3 = t40\n258 t41 = t2\n6 t4 = t41, t41\n"
                     "1 t5 = t41");
  orderAndAssignMarkers(state_, &context, &lists, function["entry"]);
  // t1's readers take it where it is; opcode 6 cannot, so t2 keeps its load.
  EXPECT_EQ(block(), "1 t1 = r3.0\n1 t2 = r3.1\n1 t3 = t1\n258 t41 = t2\n6 t4 = t41, t41\n1 t5 = t41");
  EXPECT_EQ(lists.firstPending, lists.lastPending);
  EXPECT_EQ(lists.firstPending->chain, chain(41));
}

// Reads the loads of the group from where they come.
bool readLoadsInPlace(BackendState* state, BlockLocalAllocationContext*, BlockLocalBlockLists*, HwInstruction* inst,
                      std::uint32_t mask, bool firstAttempt) {
  if (!firstAttempt) return false;
  for (std::uint32_t s = 0; s < inst->sourceCount; ++s) {
    if (((mask >> s) & 1) == 0) continue;
    std::uint32_t d = 0;
    const HwInstruction* load = getDefiningInstruction(
        findRegisterChainOrNone(state, REG_TEMPORARY, inst->sources[s].registerNumber), &d);
    setSourceArgument(state, inst, s, &load->sources[0]);
  }
  return true;
}

TEST_F(BlockLocalAssignmentTest, LoadsReadTogetherAreOfferedForPairing) {
  useCore(testing::TEST_CORE.featureWord0 & ~(1u << 27), testing::TEST_CORE.featureWord1);
  const BlockLocalVariant pairing = {&acceptAllButOpcode6, &fitBySplitting, &readLoadsInPlace, nullptr, nullptr,
                                     {3, 12}, HwOpcode::MOVE, false, nullptr, nullptr};
  context.variant = &pairing;
  program({"1 t1 = r3.0", "1 t2 = r3.1", "258 t10 = t1", "258 t11 = t2", "6 t12 = t10, t11", "6 t13 = t12, t12"});
  BlockLocalCandidate* result = pending(12);
  EXPECT_EQ(result->state, CANDIDATE_PENDING);
  orderAndAssignMarkers(state_, &context, &lists, function["entry"]);
  EXPECT_EQ(block(), "1 t1 = r3.0\n1 t2 = r3.1\n6 t12 = t1, t2\n6 t13 = t12, t12");
}

TEST_F(BlockLocalAssignmentTest, ValuesAreCutAtTheBlocksBorders) {
  useCore(testing::TEST_CORE.featureWord0 & ~(1u << 27), testing::TEST_CORE.featureWord1);
  function = build.buildFunction("entry: next; next: exit; exit:");
  state_->mainFunction = function.function;
  const char* entry[] = {"1 t1 = r3.0", "1 t2 = r3.1", "1 t5 = t1, t2"};
  const char* next[] = {"1 t6 = t1", "1 t7 = t1"};
  for (const char* line : entry) appendInstruction(state_, function["entry"], build(line));
  for (const char* line : next) appendInstruction(state_, function["next"], build(line));
  BlockLocalCandidate* crossing = createCandidate(state_, &context, CANDIDATE_OPTIONAL, chain(1));
  BlockLocalCandidate* local = createCandidate(state_, &context, CANDIDATE_REQUIRED, chain(2));
  crossing->allowedRegisters = 5;

  gatherBlockCandidates(state_, &context, &lists, function["entry"]);
  // t1 is read in the next block: its part here ends in a store marker. t2 lives here only.
  EXPECT_EQ(testing::dumpBlock(function["entry"]),
            "b3 entry jump b4\n  1 t40 = r3.0\n  1 t2 = r3.1\n  1 t5 = t40, t2\n  257 t1 = t40\n");
  ASSERT_NE(lists.firstPending, nullptr);
  EXPECT_EQ(lists.firstPending->chain, chain(40));
  EXPECT_EQ(lists.firstPending->allowedRegisters, 5u);
  EXPECT_EQ(lists.firstPending->pendingNext, local);
  EXPECT_EQ(local->state, CANDIDATE_PENDING);
  releaseBlockLists(state_, &lists);
  local->state = CANDIDATE_UNLISTED;

  gatherBlockCandidates(state_, &context, &lists, function["next"]);
  EXPECT_EQ(testing::dumpBlock(function["next"]),
            "b4 preds(b3/0) jump b2\n  258 t41 = t1\n  1 t6 = t41\n  1 t7 = t41\n");
  ASSERT_NE(lists.firstPending, nullptr);
  EXPECT_EQ(lists.firstPending->chain, chain(41));
  EXPECT_EQ(lists.firstPending->origin, chain(1));
  EXPECT_EQ(lists.firstPending->pendingNext, nullptr);
}

TEST_F(BlockLocalAssignmentTest, AValueReadAsAnIndexAtABlocksBorderStaysWhereItIs) {
  useCore(testing::TEST_CORE.featureWord0 & ~(1u << 27), testing::TEST_CORE.featureWord1);
  function = build.buildFunction("entry: next; next: exit; exit:");
  state_->mainFunction = function.function;
  const char* entry[] = {"1 t1 = r3.0", "1 t5 = r3.1[t1]"};
  const char* next[] = {"1 t6 = r3.2[t1]", "1 t7 = t1"};
  for (const char* line : entry) appendInstruction(state_, function["entry"], build(line));
  for (const char* line : next) appendInstruction(state_, function["next"], build(line));
  createCandidate(state_, &context, CANDIDATE_OPTIONAL, chain(1));
  // A store marker cannot follow an index read, nor a load marker come before one: t1
  // keeps its own register on both sides of the border.
  for (const char* name : {"entry", "next"}) {
    SCOPED_TRACE(name);
    const std::string before = testing::dumpBlock(function[name]);
    gatherBlockCandidates(state_, &context, &lists, function[name]);
    EXPECT_EQ(testing::dumpBlock(function[name]), before);
    EXPECT_EQ(lists.firstPending, nullptr);
    releaseBlockLists(state_, &lists);
  }
}

TEST_F(BlockLocalAssignmentTest, PartialWritesShareTheRegistersOfWhatTheyKeep) {
  useCore(testing::TEST_CORE.featureWord0 & ~(1u << 27), testing::TEST_CORE.featureWord1);
  std::vector<HwInstruction*> p = program({"1 t1 = r3.0", "1 t2.x = r3.1", "1 t5 = t2"});
  HwArgument kept = build.argument("t1");
  setPreservedSource(state_, p[1], 0, &kept);
  BlockLocalCandidate* whole = pending(1);
  BlockLocalCandidate* piece = pending(2);
  whole->allowedRegisters = 3;
  piece->allowedRegisters = 6;
  preparePartialWrites(state_, &context, &lists);
  // t1 ends where the partial write keeps it, so it flows on into t2's register.
  EXPECT_TRUE(whole->partial);
  EXPECT_FALSE(piece->partial);
  EXPECT_EQ(whole->allowedRegisters, 2u);
  EXPECT_EQ(piece->allowedRegisters, 2u);
  EXPECT_EQ(block(), "1 t1 = r3.0\n1 t2.x = r3.1\n1 t5 = t2");
}

TEST_F(BlockLocalAssignmentTest, AValueReadAfterItsPartialWriteIsSplitOff) {
  useCore(testing::TEST_CORE.featureWord0 & ~(1u << 27), testing::TEST_CORE.featureWord1);
  std::vector<HwInstruction*> p = program({"1 t1 = r3.0", "1 t2.x = r3.1", "1 t5 = t2, t1"});
  HwArgument kept = build.argument("t1");
  setPreservedSource(state_, p[1], 0, &kept);
  BlockLocalCandidate* whole = pending(1);
  pending(2);
  preparePartialWrites(state_, &context, &lists);
  EXPECT_FALSE(whole->partial);
  // The partial write goes to a temporary of its own, which waits for a register too, and
  // a copy merges it with the kept channels.
  EXPECT_EQ(block(), "1 t1 = r3.0\n1 t40.x = r3.1\n1 t2 = t1\n1 t5 = t2, t1");
  const BlockLocalCandidate* split = findCandidate(&context, 40);
  ASSERT_NE(split, nullptr);
  EXPECT_EQ(split->state, CANDIDATE_PENDING);
  EXPECT_TRUE(split->partial);
}

TEST_F(BlockLocalAssignmentTest, ReadersBypassLoadsAndUnreadLoadsGo) {
  useCore(testing::TEST_CORE.featureWord0 & ~(1u << 27), testing::TEST_CORE.featureWord1);
  std::vector<HwInstruction*> p =
      program({"1 t1 = r3.0", "258 t10 = t1", "258 t11 = t1", "6 t12 = t10, t10, t11", "1 t13 = t11"});
  BlockLocalCandidate* loaded = pending(10);
  detachBlockCandidate(state_, &context, &lists, loaded);
  assignBlockCandidate(state_, &context, &lists, loaded, 2);
  context.occupants[2] = loaded;
  bypassLoadMarkers(state_, &context, &lists, p[3], 7);
  // t10 is read no more and goes with its register; t11 is still read further on.
  EXPECT_EQ(block(), "1 t1 = r3.0\n258 t11 = t1\n6 t12 = t1, t1, t1\n1 t13 = t11");
  EXPECT_EQ(loaded->state, CANDIDATE_UNLISTED);
  EXPECT_EQ(context.occupants[2], nullptr);
  EXPECT_EQ(context.registerLists[2], nullptr);
  // Only loads can be bypassed.
  EXPECT_BACKEND_INTERNAL_ERROR(bypassLoadMarkers(state_, &context, &lists, p[3], 1));
  bypassLoadMarkers(state_, &context, &lists, p[4], 1);
  EXPECT_EQ(block(), "1 t1 = r3.0\n6 t12 = t1, t1, t1\n1 t13 = t1");
}

TEST_F(BlockLocalAssignmentTest, BlockLocalArgumentsAndSlotFormats) {
  std::vector<HwInstruction*> p = program({"1 t1 = r3.0", "1 t2:h = r3.1:h", "1 t3:p = r3.2:p",
                                           "6 t9 = t1, t2:h, t3:p", "6 t8 = t3:p, t1, t2:h", "6 t7 = t2:h, r7.0"});
  BlockLocalCandidate* assigned = pending(1);
  detachBlockCandidate(state_, &context, &lists, assigned);
  assignBlockCandidate(state_, &context, &lists, assigned, 1);
  std::uint32_t r = 9;
  EXPECT_TRUE(isBlockLocalArgument(state_, &context, &p[3]->sources[0], &r));
  EXPECT_EQ(r, 1u);
  BlockLocalCandidate* waiting = pending(2);
  EXPECT_TRUE(isBlockLocalArgument(state_, &context, &p[3]->sources[1], nullptr));
  // Only an assigned candidate names its register.
  EXPECT_BACKEND_INTERNAL_ERROR(isBlockLocalArgument(state_, &context, &p[3]->sources[1], &r));
  waiting->state = CANDIDATE_UNLISTED;
  EXPECT_FALSE(isBlockLocalArgument(state_, &context, &p[3]->sources[1], nullptr));
  EXPECT_FALSE(isBlockLocalArgument(state_, &context, &p[3]->sources[2], nullptr));

  struct Case {
    int instruction;
    std::uint32_t slot;
    std::uint32_t mask;
    std::uint32_t format;
    std::int32_t commonBefore;
    bool compatible;
    std::int32_t commonAfter;
  } cases[] = {
      // The first format seen becomes the common one; a block-local argument fits any.
      {4, 0, 0, 0, -1, true, 2},
      {4, 1, 0, 0, 2, true, 2},
      {5, 1, 0, 0, -1, true, -1},
      // 16-bit beside packed fits; packed beside 16-bit does not.
      {4, 2, 0, 0, 2, true, 2},
      {4, 0, 0, 0, 1, false, 1},
      {5, 0, 0, 0, 0, false, 0},
      // A masked slot reads the format under check.
      {3, 1, 2, 0, 0, true, 0},
      {3, 1, 2, 1, 0, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::numbered("instruction ", c.instruction) + testing::numbered(" slot ", c.slot));
    std::int32_t common = c.commonBefore;
    EXPECT_EQ(haveCompatibleSourceFormats(state_, &context, p[c.instruction], c.mask, c.format, c.slot, &common),
              c.compatible);
    EXPECT_EQ(common, c.commonAfter);
  }
  // A packed value is read by slot 0 only.
  std::int32_t common = -1;
  EXPECT_BACKEND_INTERNAL_ERROR(haveCompatibleSourceFormats(state_, &context, p[3], 0, 0, 2, &common));
  // Without a second slot only slot 0 counts.
  EXPECT_TRUE(checkInstructionFormats(state_, &context, p[5], 0, 0));
}

}  // namespace
}  // namespace vorna
