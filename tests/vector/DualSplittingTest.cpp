// Splitting two-result dual instructions back into single instructions.
#include <gtest/gtest.h>

#include <string>

#include "machine/AllocatorServices.h"
#include "machine/HwPredicates.h"
#include "machine/OperandEditing.h"
#include "machine/ScalarCoreFixture.h"
#include "vector/DualEvaluation.h"
#include "vector/pairing/DualBuilding.h"
#include "vector/pairing/DualSplitting.h"
#include "vector/pairing/DualUnitFlags.h"
#include "vector/pairing/PairingRecords.h"

namespace vorna {
namespace {

using testing::dumpInstruction;

// Checks that a two-result dual can be taken apart into single instructions, or into two
// one-result duals when a result is routed, without changing what is computed. Typically a dual is
// placed from its selector words, the dependency graph is built, checkOnly asks whether the form
// is accepted, and a second call does the split. testing::DualValues evaluates the dual beforehand
// and the new instructions afterwards, so the tests do not rest on instruction text alone. Graph
// and instructions are cleared between cases, while the pairing context lasts for the whole test.
class DualSplittingTest : public testing::ScalarCoreTest {
protected:
  void SetUp() override {
    ScalarCoreTest::SetUp();
    useSecondaryRegisters(16);
    initPairingContext(state_, block_, &context_);
  }
  void TearDown() override {
    releasePairingContext(state_, &context_);
    ScalarCoreTest::TearDown();
  }

  // A two-result dual over t1, t2 and t3 (or the given slots) writing t20 and t21, with
  // parameter words 1 to 12 as given.
  HwInstruction* placeDual(const std::uint32_t (&words)[12], const char* slots = "t1, t2, t3") {
    HwInstruction* dual = place((std::string("26 t9, t20, t21, _, _ = ") + slots + ", v, v").c_str());
    testing::makeTwoResultDual(state_, dual, words);
    return dual;
  }
  // A refused form gives false with checkOnly but an internal error without it, so the check has
  // to come first.
  bool split(HwInstruction* dual, bool rewriting, bool checkOnly) {
    return splitDualInstruction(state_, &context_, block_, -1, dual, rewriting, checkOnly);
  }

  PairingContext context_{};
};

// Every accepted form splits into instructions that compute the dual's two results.
TEST_F(DualSplittingTest, SplitInstructionsComputeTheResults) {
  struct Case {
    // The first two words name the units giving the results; then come operand pairs for units 2,
    // 3, 4 and 5 and the negations of units 2 and 3. Operands 6, 7 and 8 are slots 0 to 2, 0 and 1
    // are the internal registers, and 4 and 5 are the multipliers. In the first case unit 4 has 6,
    // 7 and unit 5 has 6, 8, giving t1 * t2 and t1 * t3.
    std::uint32_t words[12];  // words 1 to 12
    const char* expected;
  };
  // Unit 2 negates its second operand and unit 3 its first. With t1 to t3 holding 7, 11 and 15,
  // the third case gives -11 + 15 = 4 and the fourth 7 - 11 = -4.
  const Case cases[] = {
      // Two products sharing slot 0.
      {{4, 5, 10, 10, 10, 10, 6, 7, 6, 8, 0, 0}, "8 t20 = t1, t2\n8 t21 = t1, t3\n"},
      // Multiply-adds: unit 2 adds internal register 0 (negated) to unit 4, unit 3 adds a
      // negated internal register 1 to unit 5.
      {{2, 3, 4, 0, 1, 5, 6, 7, 6, 8, 1, 1}, "9 t20 = t1, t2, r7.0 {w6=1}\n9 t21 = t1, t3, r7.1 {w6=1}\n"},
      // A sum and a product; the sum's negated operand keeps its negation.
      {{3, 5, 10, 10, 7, 8, 10, 10, 6, 7, 0, 1}, "6 t20 = t2, t3 {w0=1}\n8 t21 = t1, t2\n"},
      {{2, 5, 6, 7, 10, 10, 10, 10, 7, 8, 1, 0}, "6 t20 = t1, t2 {w3=1}\n8 t21 = t2, t3\n"},
  };
  for (const Case& c : cases) {
    HwInstruction* dual = placeDual(c.words);
    SCOPED_TRACE(dumpInstruction(dual, true));
    testing::DualValues values;
    for (std::uint32_t t = 1; t <= 3; ++t) values.temporaries[t] = 3 + 4 * t;
    // Both results are evaluated before the split, because afterwards the dual is no longer in the
    // block.
    const double expected[2] = {values.dual(state_, dual, DUAL_RESULT1), values.dual(state_, dual, DUAL_RESULT2)};
    buildGraph();
    ASSERT_TRUE(split(dual, false, true));
    ASSERT_TRUE(split(dual, false, false));
    EXPECT_EQ(instructions(), c.expected);
    std::uint32_t k = 0;
    for (const HwInstruction* inst = block_->firstInstruction; inst; inst = inst->blockNext, ++k) {
      ASSERT_LT(k, 2u);
      EXPECT_EQ(inst->destinations[0].registerNumber, 20 + k);
      EXPECT_EQ(values.operation(state_, inst), expected[k]);
      EXPECT_EQ(requirePairingInfo(state_, inst)->group, NO_PAIRING_GROUP);
    }
    releaseBlockDependencyGraph(state_, block_);
    removeAllInstructions(state_, block_);
  }
}

// A single multiply-add has one product and one addend, and the accepted forms negate only the
// addend. It therefore cannot add two products, nor compute t1 - t2 * t3 as the last case asks.
TEST_F(DualSplittingTest, FormsWithoutSingleInstructionsAreRefused) {
  struct Case {
    std::uint32_t words[12];
    const char* slots;
  };
  const Case cases[] = {
      // Unit 2 adds both products.
      {{2, 5, 4, 5, 10, 10, 6, 7, 6, 8, 0, 0}, "t1, t2, t3"},
      // A recipe whose first source is an immediate.
      {{4, 5, 10, 10, 10, 10, 7, 6, 6, 8, 0, 0}, "t1, #3, t3"},
      // Unit 2 negates the product it adds.
      {{2, 3, 6, 5, 7, 8, 6, 7, 7, 8, 1, 0}, "t1, t2, t3"},
  };
  for (const Case& c : cases) {
    HwInstruction* dual = placeDual(c.words, c.slots);
    SCOPED_TRACE(dumpInstruction(dual, true));
    buildGraph();
    EXPECT_FALSE(split(dual, false, true));
    EXPECT_BACKEND_INTERNAL_ERROR(split(dual, false, false));
    releaseBlockDependencyGraph(state_, block_);
    removeAllInstructions(state_, block_);
  }
}

TEST_F(DualSplittingTest, OnlyTwoResultDualsAreSplit) {
  HwInstruction* dual = placeDual({4, 5, 10, 10, 10, 10, 6, 7, 6, 8, 0, 0});
  EXPECT_BACKEND_INTERNAL_ERROR(split(dual, false, true));  // no graph
  buildGraph();
  dualWords(dual)[DUAL_TWO_RESULTS] = 0;
  EXPECT_BACKEND_INTERNAL_ERROR(split(dual, false, true));
  // Restored so that the next error comes from the missing second destination alone.
  dualWords(dual)[DUAL_TWO_RESULTS] = 1;
  clearDestination(state_, dual, DUAL_RESULT2);
  EXPECT_BACKEND_INTERNAL_ERROR(split(dual, false, true));
  HwInstruction* single = place("8 t30 = t1, t2");
  EXPECT_BACKEND_INTERNAL_ERROR(copyDualSourceSlot(state_, single, 0, dual, 0));
}

// While the block is rewritten the split instructions take over the dual's node, and one
// that reads an internal register stays in the group after the member before the dual.
TEST_F(DualSplittingTest, RewritingKeepsNodesAndGroups) {
  // The dual computes t1 * t2 + r7.0 and t1 * t3, with r7.0 coming from the producer in its group.
  // Only the multiply-add still needs that internal register, so the plain product is free to
  // leave the group.
  HwInstruction* producer = place("8 r7.0 = t4, t5");
  HwInstruction* dual = placeDual({2, 5, 4, 0, 10, 10, 6, 7, 6, 8, 0, 0});
  HwInstruction* reader = place("6 t30 = t20, t21");
  attachPairingInfo(state_, producer);
  attachPairingInfo(state_, reader);
  DependencyGraph* graph = buildGraph();
  const std::uint32_t g = createPairingGroup(state_, &context_, CHAIN_GROUP);
  for (HwInstruction* member : {producer, dual}) {
    addPairingGroupMember(state_, &context_, g, member);
    requirePairingInfo(state_, member)->group = static_cast<std::int32_t>(g);
    ++context_.groups[g].memberCount;
  }
  appendFollower(state_, producer, dual);
  ASSERT_TRUE(split(dual, true, true));
  ASSERT_TRUE(split(dual, true, false));
  // The new instructions stand after the reader of their results, so during rewriting the list
  // order says nothing about execution order; the dependency edges checked below do.
  EXPECT_EQ(instructions(), "8 r7.0 = t4, t5\n6 t30 = t20, t21\n9 t20 = t1, t2, r7.0\n8 t21 = t1, t3\n");
  HwInstruction* madd = reader->blockNext;
  HwInstruction* product = madd->blockNext;
  for (HwInstruction* inst : {madd, product}) {
    // The plain product does not read r7.0, yet it depends on the producer too, because both
    // instructions inherit the edges of the dual's node.
    EXPECT_TRUE(dependsOn(graph, static_cast<std::uint32_t>(inst->dependencyNode), nodeOf(producer), 1));
    EXPECT_TRUE(dependsOn(graph, nodeOf(reader), static_cast<std::uint32_t>(inst->dependencyNode), 1));
  }
  EXPECT_EQ(requirePairingInfo(state_, madd)->group, static_cast<std::int32_t>(g));
  EXPECT_EQ(requirePairingInfo(state_, product)->group, NO_PAIRING_GROUP);
  const PairingGroup& group = context_.groups[g];
  EXPECT_EQ(group.memberCount, 2u);  // the producer and the multiply-add that follows it
  // The multiply-add counts as a member but hangs off the producer as a follower, so the producer
  // ends the member chain.
  EXPECT_EQ(group.lastMember, producer);
  EXPECT_EQ(requirePairingInfo(state_, producer)->nextMember, nullptr);
  HwInstruction* followers = requirePairingInfo(state_, producer)->firstFollower;
  EXPECT_EQ(followers, madd);
}

// A dual whose products are routed to internal-register readers splits into two
// one-result duals that keep writing the internal registers.
TEST_F(DualSplittingTest, RoutedTwoProductsKeepTheInternalRegisters) {
  struct Case {
    bool secondLayout;
    const char* slots;
    bool accepted;
    bool secondFirst;
  };
  // The dual reads both internal registers before writing them, but its halves run one after the
  // other. A product that reads r7.0 must precede the first half, which overwrites it, and one
  // that reads r7.1 must precede the second. With r7.0 in slot 2 the second half therefore goes
  // first; with r7.1 in slot 1 as well, each half would have to precede the other, and the split
  // is refused.
  const Case cases[] = {
      {false, "t1, t2, t3", true, false},
      {false, "t1, r7.1, t3", true, false},
      {false, "t1, t2, r7.0", true, true},
      {false, "t1, r7.1, r7.0", false, false},
      {true, "t1, t2, t3", true, false},
      {true, "r7.1, t2, r7.0", false, false},
  };
  {
    // Without room for the constant 0.0 nothing is split.
    HwInstruction* dual = placeDual({4, 5, 10, 10, 10, 10, 6, 7, 6, 8, 0, 0});
    requirePairingInfo(state_, dual)->routesResult1 = 1;
    buildGraph();
    // All 16 registers granted in SetUp now count as used; the count returns to 0 below so that
    // the following cases can place the constant.
    state_->secondaryRegistersUsed = 16;
    EXPECT_FALSE(split(dual, false, true));
    state_->secondaryRegistersUsed = 0;
    releaseBlockDependencyGraph(state_, block_);
    removeAllInstructions(state_, block_);
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.slots + std::string(c.secondLayout ? " second layout" : ""));
    useSecondSlotLayout(c.secondLayout);
    context_.coreFlag = c.secondLayout ? 1 : 0;
    // The first layout multiplies slots 0, 1 and 0, 2; the second multiplies slots 0, 2 and 1, 2,
    // so the shared factor moves from slot 0 to slot 2.
    const std::uint32_t u = c.secondLayout ? 8 : 7, v = c.secondLayout ? 7 : 6;
    HwInstruction* dual = placeDual({4, 5, 10, 10, 10, 10, 6, u, v, 8, 0, 0}, c.slots);
    requirePairingInfo(state_, dual)->routesResult2 = 1;
    testing::DualValues values;
    for (std::uint32_t t = 1; t <= 3; ++t) values.temporaries[t] = 3 + 4 * t;
    const double expected[2] = {values.dual(state_, dual, DUAL_RESULT1), values.dual(state_, dual, DUAL_RESULT2)};
    buildGraph();
    // Splitting a dual with a routed result is not allowed while the block is being rewritten, and
    // even the check raises the error.
    EXPECT_BACKEND_INTERNAL_ERROR(split(dual, true, true));
    ASSERT_EQ(split(dual, false, true), c.accepted);
    if (c.accepted) {
      ASSERT_TRUE(split(dual, false, false));
      std::uint32_t zeroType = 9, zero = 0;
      // The register of the constant is looked up after the split and given the value 0 in the
      // evaluator, since the one-result duals add it to their products.
      ASSERT_TRUE(state_->allocatorServices->registerOfKey(state_, 0, &zeroType, &zero));
      values.temporaries[zero] = 0;
      HwInstruction* n[2] = {block_->firstInstruction, block_->firstInstruction->blockNext};
      if (c.secondFirst) std::swap(n[0], n[1]);
      for (std::uint32_t k = 0; k < 2; ++k) {
        SCOPED_TRACE(dumpInstruction(n[k], true));
        EXPECT_EQ(n[k]->destinations[0].registerNumber, 20 + k);
        EXPECT_EQ(values.dual(state_, n[k], DUAL_SINGLE_RESULT), expected[k]);
        EXPECT_EQ(values.internalResult(state_, n[k], k), expected[k]);
        EXPECT_EQ(n[k]->destinations[DUAL_INTERNAL0_WRITE + k].registerType, REG_BLOCK_LOCAL);
        // Neither half may write the other's internal register, or the later one would destroy a
        // routed value.
        EXPECT_EQ(n[k]->destinations[DUAL_INTERNAL0_WRITE + 1 - k].registerType, REG_NO_CHANNELS);
      }
    }
    releaseBlockDependencyGraph(state_, block_);
    removeAllInstructions(state_, block_);
  }
}

}  // namespace
}  // namespace vorna
