// Routing dual results to their readers through the internal registers, and the group
// operations it needs.
#include <gtest/gtest.h>

#include <string>

#include "machine/DependencyGraph.h"
#include "machine/HwFunction.h"
#include "machine/InstructionPlacement.h"
#include "machine/ScalarCoreFixture.h"
#include "vector/pairing/DualBuilding.h"
#include "vector/pairing/DualUnitFlags.h"
#include "vector/pairing/PairingRecords.h"
#include "vector/pairing/ResultRouting.h"

namespace vorna {
namespace {

class ResultRoutingTest : public testing::ScalarCoreTest {
protected:
  void TearDown() override {
    releasePairingContext(state_, &context_);
    ScalarCoreTest::TearDown();
  }
  // A two-product dual writing t20 and t21 as the one member of group 0.
  HwInstruction* placeDual() {
    HwInstruction* dual = place("26 t9, t20, t21, _, _ = t1, t2, t3, v, v");
    std::uint32_t* w = dualWords(dual);
    // Unit 4 multiplies slots 0 and 1 and unit 5 slots 0 and 2, so t20 = t1 * t2 and t21 = t1 *
    // t3.
    const std::uint32_t words[4] = {SELECT_SLOT0, SELECT_SLOT1, SELECT_SLOT0, SELECT_SLOT2};
    for (std::uint32_t i = 0; i < 4; ++i) w[DUAL_UNIT4_FIRST + i] = words[i];
    w[DUAL_TWO_RESULTS] = 1;
    setDualResultUnits(state_, dual, DUAL_UNIT_MUL4, DUAL_UNIT_MUL5);
    recomputeDualUnitFlags(state_, dual);
    return dual;
  }
  // Prepares the context with the given number of groups, which must be at least 1 because the
  // dual goes into group 0; the others start empty. The matrices come last, once all groups have
  // been created. Instructions outside block_ get no pairing record here.
  void setUpGroups(HwInstruction* dual, std::uint32_t groups) {
    for (HwInstruction* inst = block_->firstInstruction; inst; inst = inst->blockNext) attachPairingInfo(state_, inst);
    initPairingContext(state_, block_, &context_);
    graph_ = buildGraph();
    for (std::uint32_t g = 0; g < groups; ++g) createPairingGroup(state_, &context_, CHAIN_GROUP);
    addPairingGroupMember(state_, &context_, 0, dual);
    requirePairingInfo(state_, dual)->group = 0;
    context_.groups[0].memberCount = 1;
    createGroupOrderMatrices(state_, &context_);
  }
  // Asks about both results at once. The dual's dependencyNode is passed on, so setUpGroups must
  // have built the graph before this is called.
  bool check(HwInstruction* dual, HwInstruction** a, HwInstruction** b) {
    return checkResultRouting(state_, &context_, block_, dual, static_cast<std::uint32_t>(dual->dependencyNode),
                              &dual->destinations[DUAL_RESULT1], &dual->destinations[DUAL_RESULT2], a, b);
  }

  // Value-initialised, then filled by setUpGroups and released in TearDown.
  PairingContext context_{};
  DependencyGraph* graph_ = nullptr;
};

// The first reader uses both results and the second only t21, so r7.1 has to serve two
// instructions.
TEST_F(ResultRoutingTest, ReadersFollowTheDualInItsGroup) {
  HwInstruction* dual = placeDual();
  HwInstruction* reader = place("6 t30 = t20, t21");
  HwInstruction* second = place("8 t31 = t4, t21");
  setUpGroups(dual, 1);
  // Both start out non-null, so the null checks below show that the call itself cleared them.
  HwInstruction* a = reader;
  HwInstruction* b = reader;
  ASSERT_TRUE(check(dual, &a, &b));
  EXPECT_EQ(a, nullptr);
  EXPECT_EQ(b, nullptr);
  applyResultRouting(state_, block_, &context_, dual, static_cast<std::uint32_t>(dual->dependencyNode),
                     &dual->destinations[DUAL_RESULT1], &dual->destinations[DUAL_RESULT2], 0, a, b);
  // The dual now writes r7.0 and r7.1 in its last two destinations, and the readers' t20 and t21
  // are replaced by them; t4 is left alone.
  EXPECT_EQ(instructions(),
            "26 t9, t20, t21, r7.0, r7.1 = t1, t2, t3, v, v {w1=4 w2=5 w7=6 w8=7 w9=6 w10=8 w13=1 w14=1 w15=1 w20=1 w21=1}\n"
            "6 t30 = r7.0, r7.1\n8 t31 = t4, r7.1\n");
  for (HwInstruction* inst : {reader, second}) EXPECT_EQ(requirePairingInfo(state_, inst)->group, 0);
  // The followers are linked in block order, dual to reader to second, and the group grows from 1
  // member to 3.
  EXPECT_EQ(requirePairingInfo(state_, dual)->firstFollower, reader);
  EXPECT_EQ(requirePairingInfo(state_, reader)->nextFollower, second);
  EXPECT_EQ(context_.groups[0].memberCount, 3u);
}

TEST_F(ResultRoutingTest, AReaderInAnotherBlockPreventsRouting) {
  HwInstruction* dual = placeDual();
  place("6 t30 = t20, t1");
  appendInstruction(state_, function_["exit"], build("6 t31 = t21, t1"));
  setUpGroups(dual, 1);
  HwInstruction* a = nullptr;
  HwInstruction* b = nullptr;
  // The reader of t20 is in the dual's block, but the one of t21 is in the exit block, and that
  // alone makes the joint request fail.
  EXPECT_FALSE(check(dual, &a, &b));
  // Result 1 alone is read only here.
  EXPECT_TRUE(checkResultRouting(state_, &context_, block_, dual, static_cast<std::uint32_t>(dual->dependencyNode),
                                 &dual->destinations[DUAL_RESULT1], nullptr, &a, &b));
}

// Merging group 2 into group 0: 2's predecessor 1 becomes 0's, 2's successor 3 follows 0,
// and 2 keeps no edges.
TEST_F(ResultRoutingTest, MergedGroupHandsOverItsOrder) {
  HwInstruction* dual = placeDual();
  HwInstruction* reader = place("6 t30 = t20, t1");
  setUpGroups(dual, 4);
  addPairingGroupMember(state_, &context_, 2, reader);
  requirePairingInfo(state_, reader)->group = 2;
  context_.groups[2].memberCount = 1;
  context_.groups[2].sourceSlotCount = 2;
  // Row r follows column c, so these edges give the order 1, 2, 3. Each is entered in both the
  // direct and the closure matrix, which are tested separately below.
  for (auto [r, c] : {std::pair{2u, 1u}, std::pair{3u, 2u}}) {
    setGroupOrderEdge(&context_, r, c, 1);
    addGroupClosureEdge(&context_, r, c);
  }
  mergePairingGroups(state_, block_, &context_, dual, 0, reader, 2);
  auto direct = [&](std::uint32_t r, std::uint32_t c) {
    return testGroupOrder(context_.directOrder, context_.orderRowWords, r, c);
  };
  auto closure = [&](std::uint32_t r, std::uint32_t c) {
    return testGroupOrder(context_.transitiveOrder, context_.orderRowWords, r, c);
  };
  // With group 2 absorbed the order reads 1, 0, 3: group 0 takes over the edge to 1, and 3 now
  // points at 0 instead of 2.
  EXPECT_TRUE(direct(0, 1));
  EXPECT_TRUE(direct(3, 0));
  EXPECT_FALSE(direct(3, 2));
  EXPECT_FALSE(closure(3, 2));
  // Group 3 still follows group 1, now by way of group 0.
  EXPECT_TRUE(closure(3, 1));
  // Row 2 must be empty in both matrices, or the emptied group would still seem to wait for
  // others.
  for (std::uint32_t c = 0; c < 4; ++c) {
    EXPECT_FALSE(direct(2, c));
    EXPECT_FALSE(closure(2, c));
  }
  EXPECT_EQ(requirePairingInfo(state_, reader)->group, 0);
  EXPECT_EQ(context_.groups[0].lastMember, reader);
  EXPECT_EQ(context_.groups[0].memberCount, 2u);
  // The absorbed group keeps its number but has no members, and its slot count is set to all ones
  // rather than 0.
  EXPECT_EQ(context_.groups[2].memberCount, 0u);
  EXPECT_EQ(context_.groups[2].sourceSlotCount, 0xFFFFFFFFu);
  EXPECT_EQ(context_.groups[2].firstMember, nullptr);
  // Groups that are not joined end to start cannot merge.
  EXPECT_BACKEND_INTERNAL_ERROR(mergePairingGroups(state_, block_, &context_, reader, 0, dual, 2));
}

}  // namespace
}  // namespace vorna
