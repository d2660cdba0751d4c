// The pairing records: groups and their members and followers, the group relations over
// the dependency graph, the group-order matrices, the successor cursor and the binding of
// constant sources.
#include <gtest/gtest.h>

#include <initializer_list>
#include <string>

#include "machine/BackendMemory.h"
#include "machine/ScalarCoreFixture.h"
#include "machine/WordBlockList.h"
#include "vector/pairing/PairingRecords.h"

namespace vorna {
namespace {

// i0 → i1 → i3 ← i2: i1 reads i0, i3 reads i1 and i2, i2 stands alone.
class PairingRecordsTest : public testing::ScalarCoreTest {
protected:
  // The graph is built once the four instructions stand in the block, so it holds the edges
  // between them. The records are attached and the context initialised after that, and the tests
  // start from this state with no groups.
  void SetUp() override {
    ScalarCoreTest::SetUp();
    i0 = place("8 t10 = t1, t2");
    i1 = place("8 t11 = t10, t3");
    i2 = place("8 t12 = t4, t5");
    i3 = place("6 t13 = t11, t12");
    graph = buildGraph();
    for (HwInstruction* inst : {i0, i1, i2, i3}) attachPairingInfo(state_, inst);
    initPairingContext(state_, block_, &context);
  }
  void TearDown() override {
    releasePairingContext(state_, &context);
    ScalarCoreTest::TearDown();
  }
  // Members join in the order listed. For a CHAIN_GROUP each one after the first must therefore
  // depend on a member listed before it, or the add ends in an internal error.
  std::uint32_t groupWith(std::uint32_t kind, std::initializer_list<HwInstruction*> members) {
    const std::uint32_t g = createPairingGroup(state_, &context, kind);
    for (HwInstruction* m : members) addPairingGroupMember(state_, &context, g, m);
    return g;
  }
  // The link to the next follower sits in the follower's own record, not in that of inst, so an
  // instruction has room for one such list at a time.
  std::string followers(const HwInstruction* inst) {
    std::string out;
    for (const HwInstruction* f = pairingInfoOf(inst)->firstFollower; f; f = pairingInfoOf(f)->nextFollower)
      out += std::to_string(f->id) + " ";
    return out;
  }
  // Gives the columns set in row r in ascending order. The row is the later group and the columns
  // are the groups it comes after.
  std::string row(const std::uint32_t* matrix, std::uint32_t r) {
    std::string out;
    for (std::uint32_t c = 0; c < context.groupCount; ++c)
      if (testGroupOrder(matrix, context.orderRowWords, r, c)) out += std::to_string(c) + " ";
    return out;
  }

  HwInstruction *i0, *i1, *i2, *i3;
  DependencyGraph* graph = nullptr;
  PairingContext context{};
};

TEST_F(PairingRecordsTest, ContextAndRecordsStartEmpty) {
  EXPECT_EQ(context.coreFlag, 0u);
  // The core flag is taken when a context is initialised, so the changed layout is checked on a
  // second context.
  useSecondSlotLayout(true);
  PairingContext flagged;
  initPairingContext(state_, block_, &flagged);
  EXPECT_EQ(flagged.coreFlag, 1u);
  const PairingInfo* info = pairingInfoOf(i0);
  EXPECT_EQ(info->group, NO_PAIRING_GROUP);
  EXPECT_EQ(info->nextMember, nullptr);
  // SetUp has already attached a record to i0; attaching again must hand back that record, not a
  // new one.
  EXPECT_EQ(attachPairingInfo(state_, i0), info);
  // Groups are numbered from 0 in order of creation, and the number is the index into
  // context.groups.
  EXPECT_EQ(createPairingGroup(state_, &context, CHAIN_GROUP), 0u);
  EXPECT_EQ(createPairingGroup(state_, &context, LIVE_RANGE_GROUP), 1u);
  EXPECT_EQ(context.groups[1].kind, LIVE_RANGE_GROUP);
  EXPECT_EQ(context.groups[1].firstMember, nullptr);
}

TEST_F(PairingRecordsTest, MembersFormAListAndChainMembersMustFollow) {
  const std::uint32_t g = groupWith(CHAIN_GROUP, {i0, i1});
  EXPECT_EQ(context.groups[g].firstMember, i0);
  EXPECT_EQ(context.groups[g].lastMember, i1);
  EXPECT_EQ(pairingInfoOf(i0)->nextMember, i1);
  EXPECT_EQ(pairingInfoOf(i1)->previousMember, i0);
  // i2 follows neither member.
  EXPECT_BACKEND_INTERNAL_ERROR(addPairingGroupMember(state_, &context, g, i2));
  // A live-range group takes any instruction.
  const std::uint32_t live = groupWith(LIVE_RANGE_GROUP, {i2, i0});
  // The list keeps the order of joining, not block order: i0 stands before i2 in the block but
  // joined after it.
  EXPECT_EQ(context.groups[live].lastMember, i0);
  // A first member without a last one is a broken group.
  const std::uint32_t broken = createPairingGroup(state_, &context, LIVE_RANGE_GROUP);
  context.groups[broken].firstMember = i3;
  EXPECT_BACKEND_INTERNAL_ERROR(addPairingGroupMember(state_, &context, broken, i2));
}

TEST_F(PairingRecordsTest, FollowersAreListedOnceAndOrderTheNextMember) {
  appendFollower(state_, i0, i2);
  appendFollower(state_, i0, i3);
  appendFollower(state_, i0, i2);
  // The repeated append of i2 neither adds an entry nor moves the first one.
  EXPECT_EQ(followers(i0), std::to_string(i2->id) + " " + std::to_string(i3->id) + " ");
  // Joining after i0, i1 is placed after i0's followers other than itself.
  pairingInfoOf(i0)->firstFollower = nullptr;
  appendFollower(state_, i0, i2);
  appendFollower(state_, i0, i1);
  // No path leads from i2 to i1 yet, since i1 reads t10 and t3 and i2 writes t12. The dependence
  // found after the join can therefore come only from the join.
  EXPECT_EQ(dependsOn(graph, nodeOf(i1), nodeOf(i2), 1), 0u);
  groupWith(LIVE_RANGE_GROUP, {i0, i1});
  EXPECT_EQ(dependsOn(graph, nodeOf(i1), nodeOf(i2), 1), 1u);
  // i3 already followed i2 by reading t12, and the added edge must not disturb that.
  EXPECT_EQ(dependsOn(graph, nodeOf(i3), nodeOf(i2), 1), 1u);
}

TEST_F(PairingRecordsTest, GroupRelationsFollowTheGraph) {
  const std::uint32_t chain = groupWith(CHAIN_GROUP, {i0, i1});
  const std::uint32_t live = groupWith(LIVE_RANGE_GROUP, {i2});
  // A group without members has no first or last instruction to compare, so it is expected to
  // stand in no relation, whichever side it is on.
  const std::uint32_t empty = createPairingGroup(state_, &context, CHAIN_GROUP);
  const std::uint32_t tail = groupWith(CHAIN_GROUP, {i3});
  EXPECT_TRUE(nodeDependsOnGroup(state_, &context, nodeOf(i3), chain));
  EXPECT_TRUE(nodeDependsOnGroup(state_, &context, nodeOf(i1), chain));  // after the first member
  EXPECT_FALSE(nodeDependsOnGroup(state_, &context, nodeOf(i2), chain));
  EXPECT_FALSE(nodeDependsOnGroup(state_, &context, nodeOf(i3), empty));
  EXPECT_TRUE(nodeDependsOnGroup(state_, &context, nodeOf(i3), live));
  EXPECT_TRUE(groupDependsOnNode(state_, &context, nodeOf(i0), chain));  // its last member follows
  EXPECT_FALSE(groupDependsOnNode(state_, &context, nodeOf(i2), chain));
  // A follower of the last member counts as the group's end.
  appendFollower(state_, i1, i3);
  // i3 reads t12 from i2, so the chain now ends after i2, although neither i0 nor i1 depends on
  // it.
  EXPECT_TRUE(groupDependsOnNode(state_, &context, nodeOf(i2), chain));
  EXPECT_FALSE(groupDependsOnNode(state_, &context, nodeOf(i0), empty));
  // The earlier group is the first argument and the later one the second: i3 in the tail reads
  // t11, which i1 in the chain writes.
  EXPECT_TRUE(groupDependsOnGroup(state_, &context, chain, tail));
  EXPECT_TRUE(groupDependsOnGroup(state_, &context, live, tail));
  EXPECT_FALSE(groupDependsOnGroup(state_, &context, tail, chain));
  EXPECT_FALSE(groupDependsOnGroup(state_, &context, chain, empty));
  EXPECT_TRUE(groupDependsOnGroup(state_, &context, chain, chain));  // its last member follows its first
}

TEST_F(PairingRecordsTest, OrderKeepingInstructionsBetweenTheSides) {
  EXPECT_FALSE(hasOrderKeepingInstructionBetween(state_, &context, -1, nodeOf(i0), nodeOf(i3), -1));
  // A list of one instruction: i1 is both head and tail.
  context.orderKeepingHead = context.orderKeepingTail = i1;
  const std::uint32_t chain = groupWith(CHAIN_GROUP, {i0});
  struct Case {
    // The earlier side is a group or node a, the later side is node b and optionally node c; -1
    // leaves a place empty. The answer is true when a listed instruction follows the earlier side
    // and is followed by the later one, as in i0, i1, i3.
    std::int32_t group, a, b, c;
    bool expected;
  };
  const auto n = [](const HwInstruction* inst) { return inst->dependencyNode; };
  const Case cases[] = {
      {-1, n(i0), n(i3), -1, true},
      {-1, n(i0), n(i2), n(i3), true},   // the third node stands on the later side
      {-1, n(i2), n(i3), -1, false},     // i1 does not follow i2
      {-1, n(i0), n(i2), -1, false},     // i2 does not follow i1
      {static_cast<std::int32_t>(chain), -1, n(i3), -1, true},
      {-1, -1, n(i3), -1, false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(hasOrderKeepingInstructionBetween(state_, &context, c.group, c.a, c.b, c.c), c.expected)
        << c.group << " " << c.a << " " << c.b << " " << c.c;
}

TEST_F(PairingRecordsTest, RelationsNeedTheBlockGraph) {
  const std::uint32_t chain = groupWith(CHAIN_GROUP, {i0});
  releaseBlockDependencyGraph(state_, block_);
  // The group still has its member, but without a graph the question must end in an internal
  // error, not in a plain no.
  EXPECT_BACKEND_INTERNAL_ERROR(nodeDependsOnGroup(state_, &context, nodeOf(i3), chain));
  EXPECT_BACKEND_INTERNAL_ERROR(groupDependsOnNode(state_, &context, nodeOf(i3), chain));
}

TEST_F(PairingRecordsTest, GroupOrderMatrices) {
  // Forty groups need more than 32 bits per row, so a row takes two words and columns 35 and 38
  // fall in the second.
  for (int g = 0; g < 40; ++g) createPairingGroup(state_, &context, LIVE_RANGE_GROUP);
  createGroupOrderMatrices(state_, &context);
  EXPECT_EQ(context.orderRowWords, 2u);
  setGroupOrderEdge(&context, 2, 0, 1);
  setGroupOrderEdge(&context, 2, 0, 1);
  setGroupOrderEdge(&context, 2, 35, 1);
  // Setting column 0 twice counts once, so columns 0 and 35 give 2.
  EXPECT_EQ(context.groups[2].directPredecessorCount, 2u);
  setGroupOrderEdge(&context, 2, 0, 0);
  setGroupOrderEdge(&context, 2, 1, 0);
  // Clearing column 0 takes one off the count; column 1 was never set, so clearing it changes
  // nothing: 2 - 1 = 1.
  EXPECT_EQ(context.groups[2].directPredecessorCount, 1u);
  EXPECT_EQ(row(context.directOrder, 2), "35 ");
  // 1 after 0, 2 after 1, then 0 after 38: everything that follows 0 follows 38 too.
  addGroupClosureEdge(&context, 1, 0);
  addGroupClosureEdge(&context, 2, 1);
  // Row 2 takes 1 and also what row 1 already holds, which is 0. Column 35, set as a direct edge
  // above, is absent because the two matrices are filled separately.
  EXPECT_EQ(row(context.transitiveOrder, 2), "0 1 ");
  // This edge arrives after the rows that depend on it, so it must also be carried into rows 1 and
  // 2, which already contain 0.
  addGroupClosureEdge(&context, 0, 38);
  EXPECT_EQ(row(context.transitiveOrder, 0), "38 ");
  EXPECT_EQ(row(context.transitiveOrder, 1), "0 38 ");
  EXPECT_EQ(row(context.transitiveOrder, 2), "0 1 38 ");
  EXPECT_EQ(row(context.transitiveOrder, 38), "");
}

TEST_F(PairingRecordsTest, CursorWalksEveryWordOfTheList) {
  WordBlockList list;
  initWordBlockList(&list);
  WordBlockCursor cursor;
  startWordBlockCursor(&list, &cursor);
  EXPECT_EQ(nextWordBlockListEntry(&cursor), WORD_BLOCK_CURSOR_END);
  startWordBlockCursor(nullptr, &cursor);
  // A null list reads like an empty one.
  EXPECT_EQ(nextWordBlockListEntry(&cursor), WORD_BLOCK_CURSOR_END);
  for (std::uint32_t w = 0; w < 70; ++w) appendToWordBlockList(state_, &list, 100 + w);
  startWordBlockCursor(&list, &cursor);
  for (std::uint32_t w = 0; w < 70; ++w) ASSERT_EQ(nextWordBlockListEntry(&cursor), 100 + w) << w;
  EXPECT_EQ(nextWordBlockListEntry(&cursor), WORD_BLOCK_CURSOR_END);
  // Reading past the end keeps giving the end mark.
  EXPECT_EQ(nextWordBlockListEntry(&cursor), WORD_BLOCK_CURSOR_END);
  // The list belongs to this test and not to the context that TearDown releases, so it is cleared
  // here.
  clearWordBlockList(state_, &list);
}

TEST_F(PairingRecordsTest, ConstantSourcesTakeTheTemporariesBoundToTheirValues) {
  useSecondaryRegisters(16);
  HwInstruction* a = place("26 t1, _, _, _, _ = #5, r6.52, t3, v, v");
  HwInstruction* b = place("26 t2, _, _, _, _ = #7:h, #1065353216, #5, v, v");
  bindConstantSources(state_, a);
  bindConstantSources(state_, b);
  EXPECT_EQ(a->sources[0].registerType, REG_TEMPORARY);
  EXPECT_EQ(a->sources[1].registerType, REG_TEMPORARY);
  // Different values must not share a temporary.
  EXPECT_NE(a->sources[0].registerNumber, a->sources[1].registerNumber);
  // A source that is already a temporary keeps its register.
  EXPECT_EQ(a->sources[2].registerNumber, 3u);
  // The same values share a register, whichever way they were written.
  EXPECT_EQ(b->sources[2].registerNumber, a->sources[0].registerNumber);
  // The constant register r6.52 in a and the immediate in b hold the same value, so both end up in
  // one temporary.
  EXPECT_EQ(b->sources[1].registerNumber, a->sources[1].registerNumber);
  EXPECT_EQ(b->sources[0].registerType, REG_TEMPORARY);
  // Replacing the constant keeps the half format the source was written with.
  EXPECT_EQ(b->sources[0].dataFormat, FORMAT_HALF);
}

}  // namespace
}  // namespace vorna
