// The per-dual step of the pairing pass for results that cannot reach their readers
// through an internal register: folding into destination 0, the fold of the first of two
// products, and the split of a dual whose two results both leave it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "machine/HwOpcode.h"
#include "machine/InstructionPlacement.h"
#include "machine/OperandEditing.h"
#include "machine/ScalarCoreFixture.h"
#include "vector/pairing/DualResultRewriting.h"
#include "vector/pairing/DualUnitFlags.h"
#include "vector/pairing/PairingRecords.h"

namespace vorna {
namespace {

using Words = std::vector<std::pair<std::uint32_t, std::uint32_t>>;

// Runs the per-dual result step and checks whether a result moves to destination 0, stays in an
// internal register or leaves as a single instruction. setUp builds the dual from its parameter
// words, puts outside readers in the exit block and prepares the pairing record, context, graph
// and one-member group. finish undoes this and has to run before the instructions are deleted,
// because it walks the block to reach their records. The last test calls mergeResultReaders
// directly and needs no group.
class DualResultRewritingTest : public testing::ScalarCoreTest {
protected:
  void SetUp() override {
    ScalarCoreTest::SetUp();
    useSecondaryRegisters(16);
  }
  void TearDown() override {
    finish();
    ScalarCoreTest::TearDown();
  }
  // A dual alone in its group whose results named in `readOutside` are read after the block.
  HwInstruction* setUp(const char* line, const Words& words, std::initializer_list<const char*> readOutside,
                       bool routesResult1 = false) {
    HwInstruction* dual = place(line);
    for (auto [word, value] : words) dualWords(dual)[word] = value;
    // The selector words have to be in place first, since the unit-in-use words are derived from
    // them and slots that no unit reads are emptied. In the first test unit 3 reads slots 1 and 2,
    // so t1 leaves slot 0.
    recomputeDualUnitFlags(state_, dual);
    for (const char* reader : readOutside) appendInstruction(state_, function_["exit"], build(reader));
    attachPairingInfo(state_, dual)->routesResult1 = routesResult1 ? 1 : 0;
    initPairingContext(state_, block_, &context_);
    buildGraph();
    const std::uint32_t g = createPairingGroup(state_, &context_, CHAIN_GROUP);
    addPairingGroupMember(state_, &context_, g, dual);
    requirePairingInfo(state_, dual)->group = static_cast<std::int32_t>(g);
    context_.groups[g].memberCount = 1;
    createGroupOrderMatrices(state_, &context_);
    return dual;
  }
  // Looping tests call this at the end of each round and TearDown calls it once more, so it also
  // has to work on an emptied block whose graph is already gone.
  void finish() {
    releasePairingContext(state_, &context_);
    if (block_->dependencyGraph != nullptr) releaseBlockDependencyGraph(state_, block_);
    for (HwInstruction* inst = block_->firstInstruction; inst; inst = inst->blockNext) {
      PairingInfo* info = pairingInfoOf(inst);
      freeBackendBlock(state_, info);
      inst->groupData = nullptr;
    }
  }

  PairingContext context_{};
};

// Unit 3 adds t2 and t3 for result 1, and result 2 has no destination. The sum can therefore move
// to destination 0, where t20 replaces t9, and the dual stops being a two-result one.
TEST_F(DualResultRewritingTest, ResultFromAnAdderFoldsIntoDestinationZero) {
  const Words words = {{1, 3}, {2, 10}, {5, 7}, {6, 8}, {13, 1}, {20, 1}};
  for (bool routed : {false, true}) {
    SCOPED_TRACE(routed ? "routed" : "not routed");
    HwInstruction* dual = setUp("26 t9, t20, _, r7.0, _ = t1, t2, t3, v, v", words, {"1 t30 = t20"}, routed);
    runDualResultStep(state_, &context_, block_, dual);
    SCOPED_TRACE(instructions());
    const std::uint32_t* w = dualWords(dual);
    EXPECT_EQ(w[DUAL_TWO_RESULTS], 0u);
    EXPECT_EQ(w[DUAL_DESTINATION0_SOURCE], 3u);
    EXPECT_EQ(dual->destinations[DUAL_SINGLE_RESULT].registerNumber, 20u);
    EXPECT_EQ(dual->destinations[DUAL_RESULT1].registerType, REG_NO_CHANNELS);
    // A later dual reads the routed result from internal register 0: it stays written.
    EXPECT_EQ(w[DUAL_RESULT1_TO_INTERNAL0], routed ? 1u : 0u);
    EXPECT_EQ(dual->destinations[DUAL_INTERNAL0_WRITE].registerType, routed ? REG_BLOCK_LOCAL : REG_NO_CHANNELS);
    finish();
    deleteAllInstructions(state_, block_);
    // The reader in the exit block goes as well, or the next round would find two readers of t20.
    deleteAllInstructions(state_, function_["exit"]);
  }
}

// Unit 4 forms t2 * r7.0 for result 1, but destination 0 cannot take unit 4 directly. The fold
// lets unit 2 add a zero from slot 2 to the product, which needs that slot to be free. With
// unit5First 6, unit 5 reads slot 0 and the fold goes through; with 8 it reads t3 from slot 2 and
// the dual keeps its two results.
TEST_F(DualResultRewritingTest, FirstOfTwoProductsFoldsThroughAnAddedZero) {
  struct Case {
    std::uint32_t unit5First;
    bool folded;
  };
  for (const Case& c : {Case{6, true}, Case{8, false}}) {
    SCOPED_TRACE(c.unit5First);
    const Words words = {{1, 4}, {2, 5}, {7, 7}, {8, 0}, {9, c.unit5First}, {10, 1}, {13, 1}, {20, 1}, {21, 1}};
    HwInstruction* dual =
        setUp("26 t9, t20, _, r7.0, r7.1 = t1, t2, t3, r7.0, r7.1", words, {"1 t30 = t20"});
    runDualResultStep(state_, &context_, block_, dual);
    SCOPED_TRACE(instructions());
    const std::uint32_t* w = dualWords(dual);
    if (c.folded) {
      EXPECT_EQ(w[DUAL_UNIT2_FIRST], 4u);
      EXPECT_EQ(w[DUAL_UNIT2_SECOND], 8u);
      EXPECT_EQ(w[DUAL_RESULT1_UNIT], 2u);
      EXPECT_EQ(w[DUAL_DESTINATION0_SOURCE], 2u);
      EXPECT_EQ(w[DUAL_TWO_RESULTS], 0u);
      std::uint32_t type = 0, zero = 0;
      ASSERT_TRUE(getZeroConstantRegister(state_, &type, &zero));
      EXPECT_EQ(dual->sources[2].registerNumber, zero);
      EXPECT_EQ(dual->destinations[DUAL_SINGLE_RESULT].registerNumber, 20u);
    } else {
      EXPECT_EQ(w[DUAL_TWO_RESULTS], 1u);
      EXPECT_EQ(dual->destinations[DUAL_RESULT1].registerNumber, 20u);
    }
    finish();
    deleteAllInstructions(state_, block_);
    deleteAllInstructions(state_, function_["exit"]);
  }
}

// Unit 4 gives t1 * t2 as t20 and unit 5 gives t1 * t3 as t21. Destination 0 has room for just one
// of them, so the dual becomes two products. When result 1 is routed the dual has to stay, because
// plain products writing t20 and t21 would leave r7.0 unwritten.
TEST_F(DualResultRewritingTest, DualWithBothResultsLeavingItSplitsUnlessARoutedResultKeepsIt) {
  const Words words = {{1, 4}, {2, 5}, {7, 6}, {8, 7}, {9, 6}, {10, 8}, {13, 1}, {20, 1}, {21, 1}};
  for (bool routed : {false, true}) {
    SCOPED_TRACE(routed ? "routed" : "not routed");
    HwInstruction* dual = setUp("26 t9, t20, t21, r7.0, r7.1 = t1, t2, t3, v, v", words,
                                {"1 t30 = t20", "1 t31 = t21"}, routed);
    runDualResultStep(state_, &context_, block_, dual);
    SCOPED_TRACE(instructions());
    if (routed) {
      EXPECT_EQ(block_->firstInstruction, dual);
      EXPECT_EQ(dual->blockNext, nullptr);
    } else {
      EXPECT_EQ(instructions(), "8 t20 = t1, t2\n8 t21 = t1, t3\n");
    }
    finish();
    deleteAllInstructions(state_, block_);
    deleteAllInstructions(state_, function_["exit"]);
  }
}

// A reader's first source goes to its lowest written channel and its second to the next, so
// exchanging operands also exchanges mask bits. Before and after, t26 ends up with x from t20, y
// from t5, z from t4 and w from t21; only the instruction that writes z and w changes.
TEST_F(DualResultRewritingTest, TwoChannelReadersExchangeOperandsSoTheEarlierReadsBothResults) {
  const Words words = {{1, 4}, {2, 5}, {7, 6}, {8, 7}, {9, 6}, {10, 8}, {13, 1}, {20, 1}, {21, 1}};
  HwInstruction* dual = place("26 t9, t20, t21, r7.0, r7.1 = t1, t2, t3, v, v");
  for (auto [word, value] : words) dualWords(dual)[word] = value;
  recomputeDualUnitFlags(state_, dual);
  // x from result 1 and z from t4; then y from t5 and w from result 2 over the first.
  HwInstruction* earlier = place("71 t25.xz = t20, t4");
  HwInstruction* later = place("71 t26.yw = t5, t21");
  HwArgument previous = earlier->destinations[0];
  setPreservedSource(state_, later, 0, &previous);
  for (HwInstruction* inst : {dual, earlier, later}) attachPairingInfo(state_, inst);
  initPairingContext(state_, block_, &context_);
  buildGraph();
  mergeResultReaders(state_, &context_, block_, dual);
  SCOPED_TRACE(instructions());
  EXPECT_EQ(earlier->sources[0].registerNumber, 20u);
  EXPECT_EQ(earlier->sources[1].registerNumber, 21u);
  EXPECT_EQ(earlier->writeMasks[0], 0x9u);  // x and w
  EXPECT_EQ(later->sources[0].registerNumber, 5u);
  EXPECT_EQ(later->sources[1].registerNumber, 4u);
  EXPECT_EQ(later->writeMasks[0], 0x6u);  // y and z
  DependencyGraph* graph = block_->dependencyGraph;
  // The later reader still takes t25 as its preserved source, so its dependence on the earlier one
  // has to survive the exchange.
  EXPECT_TRUE(dependsOn(graph, nodeOf(later), nodeOf(earlier), 0));
}

}  // namespace
}  // namespace vorna
