// Carrying a dual's result through a later instruction: the carrier forms a converted single
// instruction takes, and the joining of a dual's group with the group of the carrier.
#include <gtest/gtest.h>

#include <string>

#include "machine/HwOpcode.h"
#include "machine/ScalarCoreFixture.h"
#include "vector/DualEvaluation.h"
#include "vector/pairing/DualBuilding.h"
#include "vector/pairing/DualUnitFlags.h"
#include "vector/pairing/PairingRecords.h"
#include "vector/pairing/ResultCarrying.h"

namespace vorna {
namespace {

// Checks that a result of a two-product dual can reach its destination through a later instruction
// instead of being written by the dual itself. A test places the dual, then a single instruction
// writing internal register r7.0 or r7.1, and converts that instruction into a carrier dual, which
// takes over t20 or t21 as its own destination while still computing its old value into the
// internal register. The first two tests call the conversion directly; the last reaches it through
// routeResultToGroup, which also needs pairing groups, a dependency graph and the order matrices.
class ResultCarryingTest : public testing::ScalarCoreTest {
protected:
  void SetUp() override {
    ScalarCoreTest::SetUp();
    useSecondaryRegisters(16);
  }
  // The context is released while state_ is still held by the base fixture, so this must stay
  // ahead of the base teardown.
  void TearDown() override {
    releasePairingContext(state_, &context_);
    ScalarCoreTest::TearDown();
  }
  // Two products over t1, t2 and t3 paired into one dual writing t20 and t21.
  HwInstruction* placeDual() {
    HwInstruction* dual = place("26 t9, t20, t21, _, _ = t1, t2, t3, v, v");
    // Entries 6 to 9 select the inputs of the two products: 6, 7 take slots 0 and 1, and 6, 8 take
    // slots 0 and 2. So t20 = t1 * t2 and t21 = t1 * t3, with t1 shared.
    const std::uint32_t words[12] = {4, 5, 10, 10, 10, 10, 6, 7, 6, 8, 0, 0};
    testing::makeTwoResultDual(state_, dual, words);
    return dual;
  }
  // Makes a one-member group and returns its number. The member count and slot count are written
  // by hand, so a test can claim any slot use whatever the instruction really reads. The context
  // must be initialised first, and the order matrices are built once the groups exist.
  std::uint32_t groupOf(HwInstruction* inst, std::uint32_t slots) {
    const std::uint32_t g = createPairingGroup(state_, &context_, CHAIN_GROUP);
    addPairingGroupMember(state_, &context_, g, inst);
    requirePairingInfo(state_, inst)->group = static_cast<std::int32_t>(g);
    context_.groups[g].memberCount = 1;
    context_.groups[g].sourceSlotCount = slots;
    return g;
  }

  // Value-initialised because TearDown releases it even after tests that never call
  // initPairingContext.
  PairingContext context_{};
};

// The product moves to unit 5, which reads slots 0 and 2, and its value goes to internal register
// 1, while destination 0 becomes t21 and is fed from internal register 1.
TEST_F(ResultCarryingTest, ProductCarryingTheSecondResult) {
  HwInstruction* dual = placeDual();
  HwInstruction* product = place("8 r7.1 = t4, t5");
  convertToCarrierDual(state_, block_, product, dual, DUAL_RESULT2, 1, 1);
  SCOPED_TRACE(instructions());
  const std::uint32_t* w = dualWords(product);
  EXPECT_EQ(product->opcode, DUAL_OPCODE);
  EXPECT_EQ(w[DUAL_TWO_RESULTS], 0u);
  EXPECT_EQ(w[DUAL_DESTINATION0_SOURCE], 1u);
  EXPECT_EQ(w[DUAL_RESULT2_UNIT], 5u);
  EXPECT_EQ(w[DUAL_UNIT5_FIRST], 6u);
  EXPECT_EQ(w[DUAL_UNIT5_SECOND], 8u);
  EXPECT_EQ(w[DUAL_RESULT2_TO_INTERNAL1], 1u);
  EXPECT_EQ(w[DUAL_RESULT1_TO_INTERNAL0], 0u);
  EXPECT_EQ(product->destinations[DUAL_INTERNAL1_WRITE].registerType, REG_BLOCK_LOCAL);
  EXPECT_EQ(product->destinations[DUAL_INTERNAL1_WRITE].registerNumber, 1u);
  EXPECT_EQ(product->destinations[DUAL_SINGLE_RESULT].registerNumber, 21u);
  // Taken over: the caller clears it.
  EXPECT_NE(dual->destinations[DUAL_RESULT2].registerType, REG_TEMPORARY);
  // Temporary t holds 2 + t, so t4 = 6 and t5 = 7 and the product is 42.
  testing::DualValues values;
  for (std::uint32_t t = 1; t <= 5; ++t) values.temporaries[t] = 2 + t;
  EXPECT_EQ(values.internalResult(state_, product, 1), 6.0 * 7.0);
  EXPECT_EQ(values.dual(state_, product, DUAL_SINGLE_RESULT), values.internal[1]);
}

// Covers an add, a multiply-add and a multiply into register 0, and a multiply and an add with an
// immediate into register 1.
TEST_F(ResultCarryingTest, CarrierFormsComputeTheInstructionsValue) {
  const char* const lines[] = {"6 r7.0 = t4, t5", "9 r7.0 = t4, t5, t6", "8 r7.0 = t4, t5", "8 r7.1 = t4, t5",
                               "6 r7.1 = #3, t5"};
  for (const char* line : lines) {
    SCOPED_TRACE(line);
    HwInstruction* dual = placeDual();
    HwInstruction* single = place(line);
    testing::DualValues values;
    for (std::uint32_t t = 1; t <= 6; ++t) values.temporaries[t] = 2 + t;
    // k is the internal register the instruction writes, and it also picks the result to carry: 0
    // goes with result 1 (t20), 1 with result 2 (t21).
    const std::uint32_t k = single->destinations[0].registerNumber;
    // Worked out before the conversion, which rewrites the opcode and sources read here. With t4 =
    // 6, t5 = 7 and t6 = 8 the values are 13, 50, 42, 42 and, for the immediate, 10.
    const double expected = single->opcode == HwOpcode::MULTIPLY_ADD ? 6.0 * 7 + 8
                            : single->opcode == HwOpcode::MULTIPLY   ? 6.0 * 7
                            : single->sources[0].registerType == REG_IMMEDIATE ? 3.0 + 7
                                                                                : 6.0 + 7;
    ASSERT_TRUE(fitsDualSourceSlots(state_, single, k));
    convertToCarrierDual(state_, block_, single, dual, DUAL_RESULT1 + k, k, k);
    SCOPED_TRACE(instructions());
    // A bound constant reads as the value it is bound to.
    for (std::uint32_t i = 0; i < DUAL_SLOT_COUNT; ++i)
      if (single->sources[i].registerType == REG_TEMPORARY && values.temporaries.count(single->sources[i].registerNumber) == 0)
        values.temporaries[single->sources[i].registerNumber] = 3;
    // The value sent to the internal register must be unchanged by the conversion, whichever slots
    // the operands ended up in.
    EXPECT_EQ(values.internalResult(state_, single, k), expected);
    EXPECT_EQ(single->destinations[DUAL_SINGLE_RESULT].registerNumber, 20 + k);
    deleteAllInstructions(state_, block_);
  }
}

TEST_F(ResultCarryingTest, GroupStartCarriesOnlyFromItsInternalRegisterWithinTheBudget) {
  struct Case {
    const char* start;
    std::uint32_t slots[2];
    bool carried;
  };
  // 32 + 32 = 64 slots are still accepted and 32 + 33 = 65 are not. The last case uses only 2, so
  // the slot count cannot be what refuses it.
  const Case cases[] = {
      {"6 r7.0 = t4, t5", {32, 32}, true},
      {"6 r7.0 = t4, t5", {32, 33}, false},
      {"6 r7.1 = t4, t5", {1, 1}, false},  // writes internal register 1, result 1 needs 0
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.start);
    HwInstruction* dual = placeDual();
    HwInstruction* start = place(c.start);
    attachPairingInfo(state_, start);
    initPairingContext(state_, block_, &context_);
    buildGraph();
    // The dual's group comes first; on success the start leaves its own group and becomes the last
    // member of this one.
    const std::uint32_t g = groupOf(dual, c.slots[0]);
    groupOf(start, c.slots[1]);
    createGroupOrderMatrices(state_, &context_);
    EXPECT_EQ(routeResultToGroup(state_, &context_, block_, dual, DUAL_RESULT1, start, 0), c.carried);
    SCOPED_TRACE(instructions());
    if (c.carried) {
      EXPECT_EQ(start->opcode, DUAL_OPCODE);
      EXPECT_EQ(start->destinations[DUAL_SINGLE_RESULT].registerNumber, 20u);
      EXPECT_EQ(dualWords(start)[DUAL_DESTINATION0_SOURCE], 0u);
      EXPECT_EQ(requirePairingInfo(state_, start)->group, static_cast<std::int32_t>(g));
      EXPECT_EQ(context_.groups[g].lastMember, start);
    } else {
      // A refusal must leave both instructions as they were: the start keeps its opcode and the
      // dual still writes t20.
      EXPECT_NE(start->opcode, DUAL_OPCODE);
      EXPECT_EQ(dual->destinations[DUAL_RESULT1].registerNumber, 20u);
    }
    // The next case initialises the same context and builds a new graph, so both are released
    // here. The pairing records are freed before the instructions, since the walk reaches them
    // through the block.
    releasePairingContext(state_, &context_);
    releaseBlockDependencyGraph(state_, block_);
    for (HwInstruction* inst = block_->firstInstruction; inst; inst = inst->blockNext) {
      PairingInfo* info = pairingInfoOf(inst);
      freeBackendBlock(state_, info);
      inst->groupData = nullptr;
    }
    deleteAllInstructions(state_, block_);
  }
}

}  // namespace
}  // namespace vorna
