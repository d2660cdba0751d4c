// The group-order checks of pairing and the deletion of an absorbed instruction.
#include <gtest/gtest.h>

#include <initializer_list>

#include "machine/ScalarCoreFixture.h"
#include "vector/pairing/GroupOrderChecks.h"
#include "vector/pairing/PairingRecords.h"

namespace vorna {
namespace {

// n0 → n1 → n2 → n4 ← n3, and n5 on its own.
class GroupOrderChecksTest : public testing::ScalarCoreTest {
protected:
  // Registers shared between the lines create the graph edges: t10 links n0 to n1, t11 links n1 to
  // n2, and t12 and t13 bring n2 and n3 together in n4. The instructions must be placed before the
  // graph is built, and the graph and pairing records exist before the context is initialised from
  // the block.
  void SetUp() override {
    ScalarCoreTest::SetUp();
    const char* lines[] = {"8 t10 = t1, t2", "8 t11 = t10, t3", "8 t12 = t11, t4",
                           "8 t13 = t5, t6", "6 t14 = t12, t13", "8 t15 = t7, t8"};
    for (std::uint32_t i = 0; i < 6; ++i) n[i] = place(lines[i]);
    buildGraph();
    for (HwInstruction* inst : n) attachPairingInfo(state_, inst);
    initPairingContext(state_, block_, &context);
  }
  void TearDown() override {
    // The context is released while the base fixture's state still exists, because the release
    // call takes that state.
    releasePairingContext(state_, &context);
    ScalarCoreTest::TearDown();
  }
  // Returns the new group's index; indices count up from 0 in creation order, and the tests rely
  // on this.
  std::uint32_t group(std::initializer_list<std::uint32_t> members) {
    const std::uint32_t g = createPairingGroup(state_, &context, CHAIN_GROUP);
    for (std::uint32_t m : members) addPairingGroupMember(state_, &context, g, n[m]);
    return g;
  }
  std::uint32_t node(std::uint32_t i) const { return nodeOf(n[i]); }

  HwInstruction* n[6];
  PairingContext context{};
};

TEST_F(GroupOrderChecksTest, EveryCheckPassesWithoutGroups) {
  EXPECT_FALSE(pairStraddlesGroup(state_, &context, node(0), node(4)));
  EXPECT_TRUE(nodesAvoidLaterGroups(state_, &context, 0, node(0), node(4)));
  EXPECT_TRUE(pairKeepsGroupsAcyclic(state_, &context, node(0), node(4), -1));
}

TEST_F(GroupOrderChecksTest, PairStraddlesAGroupBetweenItsNodes) {
  // These two groups take indices 0 and 1 and lie on no path between n0 and n2, so the check has
  // to look past them to group 2.
  group({3});
  group({5});
  const std::uint32_t middle = group({1});
  ASSERT_EQ(middle, 2u);
  // n2 follows group 2 and group 2 follows n0.
  EXPECT_TRUE(pairStraddlesGroup(state_, &context, node(2), node(0)));
  EXPECT_TRUE(pairStraddlesGroup(state_, &context, node(0), node(2)));
  EXPECT_FALSE(pairStraddlesGroup(state_, &context, node(0), node(5)));
  // Group 2 (n1) precedes both nodes, and group 0 (n3) precedes n4 without following n2, so
  // neither lies between them.
  EXPECT_FALSE(pairStraddlesGroup(state_, &context, node(2), node(4)));
}

TEST_F(GroupOrderChecksTest, NodesMustNotFollowAGroupThatFollowsTheirGroup) {
  const std::uint32_t first = group({1});
  const std::uint32_t second = group({2});
  // n4 follows n2's group, which follows n1's, so n4 cannot join the first group; -1 means there
  // is no second node.
  EXPECT_FALSE(nodesAvoidLaterGroups(state_, &context, first, node(4), -1));
  EXPECT_TRUE(nodesAvoidLaterGroups(state_, &context, first, node(3), -1));
  EXPECT_FALSE(nodesAvoidLaterGroups(state_, &context, first, node(3), static_cast<std::int32_t>(node(4))));
  // n4 follows both groups, but no group comes after the second one.
  EXPECT_TRUE(nodesAvoidLaterGroups(state_, &context, second, node(4), -1));
}

TEST_F(GroupOrderChecksTest, PairMustNotComeBothBeforeAndAfterTwoOrderedGroups) {
  group({1});
  group({2});
  // n0 comes before both groups and n4 after both: merged, the pair closes a cycle.
  EXPECT_FALSE(pairKeepsGroupsAcyclic(state_, &context, node(0), node(4), -1));
  // n3 reaches only n4, so the merged pair comes after both groups and before neither.
  EXPECT_TRUE(pairKeepsGroupsAcyclic(state_, &context, node(3), node(4), -1));
  EXPECT_TRUE(pairKeepsGroupsAcyclic(state_, &context, node(0), node(5), -1));
  EXPECT_EQ(context.groups[0].word0, 1u);  // the marks stay as scratch words
}

TEST_F(GroupOrderChecksTest, TheJoinedGroupCountsOnBothSidesWhenItFollowsItself) {
  // Group 0 runs from n0 to n2 and so follows itself; group 1 (n1) lies inside it.
  const std::uint32_t outer = group({0, 2});
  group({1});
  EXPECT_TRUE(pairKeepsGroupsAcyclic(state_, &context, node(3), node(5), -1));
  // Joined with n0 and n2, the pair would sit both before and after n1, which closes a cycle.
  EXPECT_FALSE(pairKeepsGroupsAcyclic(state_, &context, node(3), node(5), static_cast<std::int32_t>(outer)));
}

TEST_F(GroupOrderChecksTest, DeletingAnInstructionFreesItsRecord) {
  const std::uint32_t before = countArenaBlocks(state_);
  // The id is copied first so that the later search need not read the deleted instruction.
  const std::uint32_t id = n[5]->id;
  deleteInstructionWithInfo(state_, n[5]);
  EXPECT_LT(countArenaBlocks(state_), before);
  for (const HwInstruction* inst = block_->firstInstruction; inst; inst = inst->blockNext) EXPECT_NE(inst->id, id);
  EXPECT_EQ(block_->instructionCount, 5u);
}

}  // namespace
}  // namespace vorna
