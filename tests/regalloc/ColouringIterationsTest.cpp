// Colouring iterations: a program that colours at once, budgets grown by the host's
// options before any spill, spill choice and the out-of-registers exit.
#include <gtest/gtest.h>

#include <string>

#include "AllocatorFixture.h"
#include "machine/CoreDescription.h"
#include "machine/ProgramInterface.h"
#include "machine/SparseBitSet.h"
#include "regalloc/AllocationDriver.h"
#include "regalloc/AllocatorState.h"
#include "regalloc/ColouringIterations.h"
#include "regalloc/ConstantBindings.h"
#include "regalloc/InterferenceGraph.h"
#include "regalloc/RegisterGroup.h"
#include "regalloc/SecondaryRegisters.h"

namespace vorna {
namespace {

struct FakeHost {
  std::uint32_t enabledOption = 0;
  std::uint32_t inputRegisters = 0;
};

class ColouringIterationsTest : public testing::AllocatorTest {
protected:
  void SetUp() override {
    AllocatorTest::SetUp();
    createRegisterGroupMap(state_);
    state_->type2RegisterCount = 0;
    state_->type1RegisterCount = 0;
    state_->internalRegisterCount = 0;
    callbacks_.isOptionEnabled = [](void* host, std::uint32_t id) -> std::uint32_t {
      return static_cast<FakeHost*>(host)->enabledOption == id ? 1 : 0;
    };
    callbacks_.inputRegister = [](void* host, std::uint32_t) -> std::uint32_t {
      return static_cast<FakeHost*>(host)->inputRegisters;
    };
    state_->host = &host_;
    state_->hostCallbacks = &callbacks_;
  }

  // Three values live together in block a while every type-2 register holds a value
  // from before the block; two hardware temporaries cannot hold them.
  void threeLiveValues(std::uint32_t type2Registers) {
    state_->type2RegisterCount = type2Registers;
    description_.setTemporaryRegisterCount(2);
    place("101 t1 = t10, t10");
    place("101 t2 = t10, t10");
    place("101 t3 = t10, t10");
    place("101 t4 = t1, t2");
    place("101 t5 = t4, t3");
    std::string live = "t5";
    for (std::uint32_t r = 0; r < type2Registers; ++r) live.append(" r2.").append(std::to_string(r));
    liveOut(block_, live);
    std::string entryLive = "t10";
    for (std::uint32_t r = 0; r < type2Registers; ++r) entryLive.append(" r2.").append(std::to_string(r));
    liveOut(function_["entry"], entryLive);
  }

  BackendHostCallbacks callbacks_{};
  FakeHost host_;
  SpillArea area_{};
};

// Set-up keeps the block-local count by channel on the vector core; the banks take it by
// register (counting it four times over overran the block-local chains).
TEST_F(ColouringIterationsTest, BankInputsCountBlockLocalRegisters) {
  ASSERT_TRUE(hasCoreFeature(state_->core, 27));
  state_->internalRegisterCount = 4 * state_->core->internalRegisterCount;
  EXPECT_EQ(readAllocatorBankInputs(state_).type7Registers, state_->core->internalRegisterCount);
}

TEST_F(ColouringIterationsTest, AProgramThatFitsIsColouredAndRewritten) {
  description_.setTemporaryRegisterCount(4);
  place("101 t1 = t10, t10");
  place("101 t2 = t1, t10");
  liveOut(block_, "t2");
  liveOut(function_["entry"], "t10");
  colourProgram(state_, &area_, 0);
  EXPECT_NE(state_->flags2 & STATE2_MAIN_COLOURED, 0u);
  std::string text;
  for (HwInstruction* inst = block_->firstInstruction; inst; inst = inst->blockNext)
    text.append(testing::dumpInstruction(inst)).append("\n");
  // t10 and t1 are live together, t1 and t2 are not: two hardware temporaries.
  EXPECT_EQ(text.find("t10"), std::string::npos) << text;
  EXPECT_EQ(state_->mainTempRegisters, 2u) << text;
  EXPECT_EQ(description_.getTemporaryRegisterCount(), 4u);
}

TEST_F(ColouringIterationsTest, IncreaseTempsBeforeSpillingGrowsTheTemporaryBudget) {
  struct Case {
    std::uint32_t type2Registers;
    std::uint32_t expected;
  };
  for (const Case& c : {Case{20, 104}, Case{21, 102}}) {
    restart();
    host_.enabledOption = OPTION_INCREASE_TEMPS_BEFORE_SPILLING;
    host_.inputRegisters = 8;
    threeLiveValues(c.type2Registers);
    colourProgram(state_, &area_, 0);
    EXPECT_EQ(description_.getTemporaryRegisterCount(), c.expected) << c.type2Registers;
    EXPECT_EQ(state_->mainTempRegisters, 3u) << c.type2Registers;
    EXPECT_EQ(state_->type2RegisterCount, c.type2Registers);
  }
  EXPECT_EQ(increasedTemporaryLimit(30, 20), 94u);
  EXPECT_EQ(increasedTemporaryLimit(130, 0), 0u);
}

TEST_F(ColouringIterationsTest, IncreasePasBeforeSpillingGrowsTheType2Budget) {
  host_.enabledOption = OPTION_INCREASE_PAS_BEFORE_SPILLING;
  threeLiveValues(4);
  colourProgram(state_, &area_, 0);
  EXPECT_EQ(description_.getTemporaryRegisterCount(), 2u);
  EXPECT_GT(state_->type2RegisterCount, 4u);
  EXPECT_LE(state_->type2RegisterCount, 64u);
}

TEST_F(ColouringIterationsTest, AFragmentProgramWithADivisorStopsTheType2BudgetAt60) {
  host_.enabledOption = OPTION_INCREASE_PAS_BEFORE_SPILLING;
  getProgramInterface(state_)->kind0Divisor = 2;
  threeLiveValues(58);
  colourProgram(state_, &area_, 0);
  EXPECT_GT(state_->type2RegisterCount, 58u);
  EXPECT_LE(state_->type2RegisterCount, 60u);

  // At the limit the budget stays, and the program must spill.
  restart();
  host_.enabledOption = OPTION_INCREASE_PAS_BEFORE_SPILLING;
  getProgramInterface(state_)->kind0Divisor = 2;
  threeLiveValues(60);
  colourProgram(state_, &area_, 0);
  EXPECT_EQ(state_->type2RegisterCount, 60u);
  EXPECT_NE(state_->spillSlotCount, 0u);

  restart();
  host_.enabledOption = OPTION_INCREASE_PAS_BEFORE_SPILLING;
  threeLiveValues(60);
  colourProgram(state_, &area_, 0);
  EXPECT_GT(state_->type2RegisterCount, 60u);
}

TEST_F(ColouringIterationsTest, AProgramOutOfRegistersColoursWithSpills) {
  threeLiveValues(4);
  area_.immediateAddressing = 1;
  colourProgram(state_, &area_, 0);
  std::string text;
  for (HwInstruction* inst = block_->firstInstruction; inst; inst = inst->blockNext)
    text.append(testing::dumpInstruction(inst)).append("\n");
  // t1, t2 and t3 live in slots 0-2: stored after each definition, loaded before the reads.
  EXPECT_EQ(text,
            "101 t0 = r2.0, r2.0\n48 - = r3.0, #0, t0\n"
            "101 t0 = r2.0, r2.0\n48 - = r3.0, #1, t0\n"
            "101 t0 = r2.0, r2.0\n48 - = r3.0, #2, t0\n"
            "47 t1 = r3.0, #0, #0, r10.0\n47 t0 = r3.0, #1, #0, r10.0\n101 t1 = t1, t0\n"
            "47 t0 = r3.0, #2, #0, r10.0\n101 t0 = t1, t0\n");
  EXPECT_EQ(state_->spillSlotCount, 3u);
  EXPECT_NE(state_->flags3 & (1u << 2), 0u);
}

TEST_F(ColouringIterationsTest, NothingLeftToSpillIsOutOfRegisters) {
  threeLiveValues(4);
  prepare();
  buildInterferenceGraph(state_, allocator_, 0);
  // Values made by spill code are never spilled again; neither are their neighbours.
  for (std::uint32_t t : {1u, 2u, 3u, 4u, 5u, 10u}) assignSparseBit(state_, &allocator_->spillTemporaries, t, 1);
  nodeOf(3).flags |= NODE_UNCOLOURED;
  appendAllocatorNode(&allocator_->uncolouredList, &nodeOf(3));
  EXPECT_BACKEND_ERROR(chooseSpillNodes(state_, allocator_), BACKEND_ERROR_OUT_OF_REGISTERS);
  EXPECT_EQ(allocator_->uncolouredList.head, nullptr);
}

// The update program computes a literal into a temporary numbered far past the window; the
// window counts the register it was coloured with, not the temporary's number.
TEST_F(ColouringIterationsTest, TheSecondaryWindowCountsTheColouredRegisterOfALiteral) {
  SecondaryLayout layout{};
  layout.firstRegister = 2;
  layout.registerCount = 6;
  createSecondaryUpdateProgramFrom(state_, layout);
  state_->flags |= STATE_CONSTANT_RANGES_BUILT;
  std::uint32_t value = 0x3FC00000u;
  ConstantChannel* channel = nullptr;
  ASSERT_EQ(findOrCreateLiteralChannel(state_, &value, &channel), 1u);
  const std::uint32_t temporary = channel->binding->array->elementNumbers[0];
  ASSERT_GE(temporary, 8u);
  HwFunction* update = state_->secondaryUpdateFunction;
  const std::string name = testing::numbered("t", temporary);
  const std::string definition = std::string("4 ").append(name).append(" = #7");
  const std::string live = std::string(name).append(" r2.0 r2.1");
  appendInstruction(state_, update->entryBlock, build(definition.c_str()));
  liveOut(update->exitBlock, live);
  liveOut(update->entryBlock, live);
  colourProgram(state_, &area_, 1);
  EXPECT_EQ(testing::dumpInstruction(update->entryBlock->firstInstruction), "4 r2.2 = #7");
  EXPECT_EQ(state_->secondaryRegistersUsed, 1u);
  EXPECT_EQ(getRegisterChannels(state_, update->exitBlock->registers, REG_HARDWARE_2, 2, 0), 15u);
}

}  // namespace
}  // namespace vorna
