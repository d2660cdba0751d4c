// Colour choice: hints, neighbours' colours, runs of consecutive registers with their
// alignment and soft links, block-local registers and the simplify order.
#include <gtest/gtest.h>

#include "AllocatorFixture.h"
#include "regalloc/BlockLocalEligibility.h"
#include "regalloc/ColourChoice.h"
#include "regalloc/RegisterGroup.h"
#include "support/StableSort.h"

namespace vorna {
namespace {

constexpr std::uint32_t TEMPS_ONLY = 1u << BANK_TEMP;

class ColourChoiceTest : public testing::AllocatorTest {
protected:
  void prepareColours() {
    prepare();
    available_ = createAvailableColours(allocator_);
  }
  void TearDown() override {
    if (state_ != nullptr) destroyAvailableColours(state_, available_);
    available_ = nullptr;
    AllocatorTest::TearDown();
  }

  // Temporary a conflicts with temporary b, which holds `colour` in the temporary bank.
  void neighbour(std::uint32_t a, std::uint32_t b, std::uint32_t colour) {
    addGraphEdge(state_, allocator_->graph, node(a), node(b));
    nodeOf(b).inlineAssignment = {BANK_TEMP, colour};
  }
  void link(std::uint32_t a, std::uint32_t b, bool soft) {
    if (state_->registerGroups == nullptr) createRegisterGroupMap(state_);
    ASSERT_TRUE(linkGroupNodes(state_, a, nullptr, b, nullptr, !soft, soft));
  }
  std::uint32_t colour(std::uint32_t t, std::uint32_t hintMode = 0) {
    return colourNode(allocator_, available_, node(t), 0, hintMode, &allocator_->bankTable);
  }

  // "t1=temp4", "t1~temp4" for a hint, "t1" when it has neither; links as "t1-t2".
  std::string colours(std::initializer_list<std::uint32_t> temporaries) {
    static const char* const BANKS[] = {"t2.", "t1.", "t7.", "temp"};
    std::string text;
    for (std::uint32_t t : temporaries) {
      const AllocatorNode& n = nodeOf(t);
      text.append(text.empty() ? "" : " ").append(testing::numbered("t", t));
      if (n.assignments[0].kind < 4)
        text.append("=").append(BANKS[n.assignments[0].kind]).append(std::to_string(n.assignments[0].number));
      else if (n.hint.kind < 4)
        text.append("~").append(BANKS[n.hint.kind]).append(std::to_string(n.hint.number));
      const RegisterGroup* group = findRegisterGroupNode(state_, t);
      if (group != nullptr && group->next != nullptr) text.append("-");
    }
    return text;
  }

  AvailableColours* available_ = nullptr;
};

TEST_F(ColourChoiceTest, NodesTakeTheLowestFreeRegisterOfTheFirstAllowedBank) {
  prepareColours();
  nodeOf(1).bankMask = TEMPS_ONLY;
  neighbour(1, 2, 0);
  neighbour(1, 3, 2);
  EXPECT_EQ(colour(1), 1u);
  // A neighbour removed from the graph (not yet coloured again) blocks nothing.
  nodeOf(4).bankMask = TEMPS_ONLY;
  neighbour(4, 5, 0);
  removeGraphNode(state_, allocator_->graph, node(5));
  EXPECT_EQ(colour(4), 1u);
  EXPECT_EQ(colours({1, 4}), "t1=temp1 t4=temp0");
  // With no register left the node stays uncoloured.
  nodeOf(6).bankMask = TEMPS_ONLY;
  for (std::uint32_t r = 0; r < 8; ++r) neighbour(6, 10 + r, r);
  EXPECT_EQ(colour(6), 0u);
  EXPECT_EQ(colours({6}), "t6");
}

// The neighbour walk may stop once nothing is left free; over several blocks of neighbours
// the one register left free must still be found, and a last neighbour taking it must
// still count.
TEST_F(ColourChoiceTest, ALongNeighbourListIsReadToItsEnd) {
  prepareColours();
  ASSERT_GT(allocator_->nodeCount, node(39));
  nodeOf(1).bankMask = TEMPS_ONLY;
  for (std::uint32_t k = 0; k < 35; ++k) neighbour(1, 4 + k, k % 7);
  EXPECT_EQ(colour(1), 1u);
  EXPECT_EQ(colours({1}), "t1=temp7");

  nodeOf(2).bankMask = TEMPS_ONLY;
  for (std::uint32_t k = 0; k < 35; ++k) neighbour(2, 4 + k, k % 7);
  neighbour(2, 39, 7);
  EXPECT_EQ(colour(2), 0u);
  EXPECT_EQ(colours({2}), "t2");
}

TEST_F(ColourChoiceTest, HintsAreTrustedAndClearedFromNeighbours) {
  prepareColours();
  nodeOf(1).hint = {BANK_TEMP, 3};
  neighbour(1, 2, 3);  // holds the hinted register
  addGraphEdge(state_, allocator_->graph, node(1), node(3));
  nodeOf(3).hint = {BANK_TEMP, 3};
  EXPECT_EQ(colour(1), 1u);
  EXPECT_EQ(colours({1, 2, 3}), "t1=temp3 t2=temp3 t3");
  // A coloured node keeps its colour.
  nodeOf(1).hint = {BANK_TEMP, 5};
  EXPECT_EQ(colour(1), 1u);
  EXPECT_EQ(nodeOf(1).assignments[0].number, 3u);
  EXPECT_BACKEND_INTERNAL_ERROR(colourNode(allocator_, available_, node(1), 1, 0, &allocator_->bankTable));
  EXPECT_BACKEND_INTERNAL_ERROR(colourNode(allocator_, available_, 2, 0, 0, &allocator_->bankTable));
}

TEST_F(ColourChoiceTest, InHintModeANeighboursHintBlocksOnlyTheHintedRegister) {
  for (std::uint32_t hintMode : {0u, 1u}) {
    SCOPED_TRACE(hintMode);
    prepareColours();
    nodeOf(1).bankMask = TEMPS_ONLY;
    neighbour(1, 2, 0);
    nodeOf(2).hint = {BANK_TEMP, 1};
    EXPECT_EQ(colour(1, hintMode), 1u);
    EXPECT_EQ(nodeOf(1).assignments[0].number, hintMode ? 0u : 1u);
    // Only outside hint mode does a colour clear the neighbours' equal hints.
    EXPECT_EQ(nodeOf(2).hint.kind, static_cast<std::uint32_t>(hintMode ? BANK_TEMP : BANK_UNASSIGNED));
    restart();
  }
}

// Select tries hint mode first and, only when that fails, colours without hints: a
// neighbour's hint that blocks the last free register in hint mode must not leave the node
// (or its run) uncoloured when the neighbour itself holds no register.
TEST_F(ColourChoiceTest, HintedFirstFallsBackWhenANeighboursHintBlocks) {
  for (bool run : {false, true}) {
    SCOPED_TRACE(run);
    description_.setTemporaryRegisterCount(2);
    if (run) link(1, 2, false);
    prepareColours();
    for (std::uint32_t t : {1u, 2u, 3u}) nodeOf(t).bankMask = TEMPS_ONLY;
    if (!run) neighbour(1, 2, 0);
    addGraphEdge(state_, allocator_->graph, node(run ? 2 : 1), node(3));
    nodeOf(3).hint = {BANK_TEMP, 1};
    EXPECT_EQ(colourNode(allocator_, available_, node(1), 0, 1, &allocator_->bankTable), 0u);
    EXPECT_EQ(colourNodeHintedFirst(allocator_, available_, node(1), 0, &allocator_->bankTable), 1u);
    // Coloured without hints, the node clears the hint it took.
    EXPECT_EQ(colours({1, 2, 3}), run ? "t1=temp0- t2=temp1 t3" : "t1=temp1 t2=temp0 t3");
    // With no hinted neighbour both modes fail alike.
    nodeOf(4).bankMask = TEMPS_ONLY;
    neighbour(4, 5, 0);
    neighbour(4, 6, 1);
    EXPECT_EQ(colourNodeHintedFirst(allocator_, available_, node(4), 0, &allocator_->bankTable), 0u);
    EXPECT_EQ(colours({4}), "t4");
    restart();
  }
}

TEST_F(ColourChoiceTest, RunsStartWhereEveryMemberIsFreeAndAlignmentAllows) {
  struct Case {
    const char* name;
    std::uint32_t alignment;
    std::initializer_list<std::uint32_t> blocked;  // neighbour colours of t1, t2, t3 (8: none)
    std::uint32_t result;
    const char* expected;
  };
  const Case cases[] = {
      {"free", GROUP_ALIGN_NONE, {8, 8, 8}, 1, "t1=temp0- t2=temp1- t3=temp2"},
      {"even, first starts blocked", GROUP_ALIGN_EVEN, {0, 3, 8}, 1, "t1=temp4- t2=temp5- t3=temp6"},
      // Start 6 would run past the bank: the even singles give starts 0, 2 and 4 only.
      {"even, no start left", GROUP_ALIGN_EVEN, {0, 3, 6}, 0, "t1- t2- t3"},
      {"odd", GROUP_ALIGN_ODD, {8, 8, 8}, 1, "t1=temp1- t2=temp2- t3=temp3"},
      {"odd, first start blocked", GROUP_ALIGN_ODD, {8, 8, 3}, 1, "t1=temp3- t2=temp4- t3=temp5"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    createRegisterGroupMap(state_);
    const std::uint32_t run[] = {1, 2, 3};
    linkRegisterRun(state_, run, 3, c.alignment);
    prepareColours();
    std::uint32_t member = 1;
    for (std::uint32_t blocked : c.blocked) {
      nodeOf(member).bankMask = TEMPS_ONLY;
      if (blocked < 8) neighbour(member, member + 3, blocked);
      ++member;
    }
    EXPECT_EQ(colour(2), c.result);
    EXPECT_EQ(colours({1, 2, 3}), c.expected);
    restart();
  }
}

TEST_F(ColourChoiceTest, ARunThatFitsNowhereIsCutAtASoftLink) {
  for (bool soft : {true, false}) {
    SCOPED_TRACE(soft);
    description_.setTemporaryRegisterCount(2);
    link(1, 2, false);
    link(2, 3, soft);
    prepareColours();
    for (std::uint32_t t : {1u, 2u, 3u}) nodeOf(t).bankMask = TEMPS_ONLY;
    EXPECT_EQ(colour(1), soft ? 1u : 0u);
    EXPECT_EQ(colours({1, 2, 3}), soft ? "t1=temp0- t2=temp1 t3" : "t1- t2- t3");
    restart();
  }
}

TEST_F(ColourChoiceTest, LooselyTiedMembersOfARunReceiveHints) {
  link(1, 2, true);
  link(2, 3, true);
  link(3, 4, true);
  prepareColours();
  for (std::uint32_t t : {1u, 2u, 3u, 4u}) nodeOf(t).bankMask = TEMPS_ONLY;
  EXPECT_EQ(colour(2), 1u);
  EXPECT_EQ(colours({1, 2, 3, 4}), "t1~temp0 t2=temp1 t3~temp2 t4=temp3");
}

TEST_F(ColourChoiceTest, BlockLocalRegistersFollowTheVectorCoresStep) {
  place("101 t1 = t0, t0");
  place("101 t2 = t1, t1");
  prepareColours();
  nodeOf(1).bankMask = 1u << BANK_TYPE7;
  // Of the four block-local registers only 0 is a multiple of four.
  EXPECT_EQ(colour(1), 1u);
  EXPECT_EQ(colours({1}), "t1=t7.0");
  nodeOf(1).inlineAssignment = {BANK_UNASSIGNED, UNSET_REGISTER};
  addGraphEdge(state_, allocator_->graph, node(1), node(5));
  nodeOf(5).inlineAssignment = {BANK_TYPE7, 0};
  EXPECT_EQ(colour(1), 0u);
  EXPECT_TRUE(isType7RegisterUsable(state_, 1, 4));
  EXPECT_FALSE(isType7RegisterUsable(state_, 1, 2));
  EXPECT_EQ(hasFlaggedFormat1Use(state_, 1), 0u);
  // Only a temporary with a definition is asked about.
  EXPECT_BACKEND_INTERNAL_ERROR(isType7RegisterUsable(state_, 7, 0));
}

// An operand counted in 64-bit steps names its internal register as a register pair, and
// only the even internal registers (channels 0 and 8 of the three) head one.
TEST_F(ColourChoiceTest, BlockLocalPairOperandsTakeEvenInternalRegisters) {
  inputs_.type7Registers = 3;
  place("101 t1 = t0, t0");
  place("201 t8, t9 = v, t1, -, -, -, v, t1");  // reads t1 in 64-bit steps
  place("153 t2 = v, t0, -, -, -, v, t0");      // writes t2 in 64-bit steps
  place("150 t3 = t2");                        // reads t2 in 32-bit steps
  place("101 t4 = t0, t0");
  place("101 t5 = t4, t4");
  prepareColours();
  struct Case {
    std::uint32_t temporary;
    const char* usable;
  };
  for (const Case& c : {Case{1, "0 8"}, Case{2, "0 8"}, Case{4, "0 4 8"}}) {
    std::string text;
    for (std::uint32_t r = 0; r < 12; ++r)
      if (isType7RegisterUsable(state_, c.temporary, r)) text.append(text.empty() ? "" : " ").append(std::to_string(r));
    EXPECT_EQ(text, c.usable) << c.temporary;
  }
  nodeOf(1).bankMask = 1u << BANK_TYPE7;
  addGraphEdge(state_, allocator_->graph, node(1), node(6));
  nodeOf(6).inlineAssignment = {BANK_TYPE7, 0};
  EXPECT_EQ(colour(1), 1u);
  EXPECT_EQ(colours({1}), "t1=t7.8");
}

// Packed and whole formats never reach the block-local bank, whose colour choice
// refuses them as broken invariants.
TEST_F(ColourChoiceTest, PackedDefinitionsAreNoBlockLocalCandidates) {
  place("101 t1 = t0, t0");
  place("101 t2:w = t0, t0");
  place("101 t3:p = t0, t0");
  place("101 t4 = t1, t1");
  prepareColours();
  EXPECT_TRUE(isBlockLocalCandidate(state_, 1, nullptr, nullptr, true));
  EXPECT_FALSE(isBlockLocalCandidate(state_, 2, nullptr, nullptr, true));
  EXPECT_FALSE(isBlockLocalCandidate(state_, 3, nullptr, nullptr, true));
  EXPECT_BACKEND_INTERNAL_ERROR(hasFlaggedFormat1Use(state_, 2));
}

// A gradient instruction under a divergent branch is a barrier a block-local value cannot
// live across; without divergent branches it is an ordinary instruction.
TEST_F(ColourChoiceTest, ARestrictedGradientEndsTheBlockLocalRange) {
  place("101 t1 = t0, t0");
  place("20 t5 = t3, t3");
  place("101 t4 = t1, t1");
  prepareColours();
  for (const std::uint32_t divergent : {0u, 1u}) {
    state_->divergentBranchCount = divergent;
    EXPECT_EQ(isBlockLocalCandidate(state_, 1, nullptr, nullptr, true), divergent == 0) << divergent;
  }
}

TEST_F(ColourChoiceTest, SimplifyOrder) {
  AllocatorNode nodes[5]{};
  nodes[0].priority = 1;
  nodes[1].flags = NODE_SORT_LAST;
  nodes[1].priority = 9;
  nodes[2].priority = 1;
  nodes[2].degree = 4;
  nodes[3].priority = 2;
  nodes[4].priority = 1;
  AllocatorNode* order[] = {&nodes[4], &nodes[1], &nodes[0], &nodes[3], &nodes[2]};
  stableSort(order, order + 5,
             [](const AllocatorNode* a, const AllocatorNode* b) { return simplifyOrderCompare(a, b) < 0; });
  std::string text;
  for (const AllocatorNode* n : order) text.append(std::to_string(n - nodes));
  EXPECT_EQ(text, "32041");
  EXPECT_EQ(simplifyOrderCompare(&nodes[0], &nodes[0]), 0);
}

}  // namespace
}  // namespace vorna
