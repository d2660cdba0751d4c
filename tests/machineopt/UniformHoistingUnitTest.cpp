// Hoisting of program-uniform instructions, on hand-built programs: the product split of a
// multiply-add whose addend varies, and the bindings that hoisting leaves unneeded.
#include <gtest/gtest.h>

#include <string>

#include "machine/BackendState.h"
#include "machine/ChainFixture.h"
#include "machine/HwOpcode.h"
#include "machine/HwPredicates.h"
#include "machine/InstructionPlacement.h"
#include "machine/IntrusiveList.h"
#include "machine/RegisterInfo.h"
#include "machineopt/hoisting/UniformHoisting.h"
#include "regalloc/AllocatorServiceTable.h"
#include "regalloc/ConstantBindings.h"
#include "regalloc/SecondaryRegisters.h"
#include "target/FeatureRegistry.h"

namespace vorna {
namespace {

bool unexportOn = true;

std::uint32_t optionQuery(void*, std::uint32_t id) {
  return id == UNEXPORT_SECONDARY_ATTRIBUTES && unexportOn ? 1 : 0;
}
BackendHostCallbacks HOST{optionQuery, nullptr};

class UniformHoistingUnitTest : public testing::OneBlockChainTest {
protected:
  void SetUp() override {
    OneBlockChainTest::SetUp();
    unexportOn = true;
    state_->hostCallbacks = &HOST;
    state_->host = nullptr;
  }
  void useSecondaryRegisters(std::uint32_t registers) {
    SecondaryLayout layout{};
    layout.registerCount = registers;
    createSecondaryUpdateProgramFrom(state_, layout);
    state_->flags |= STATE_CONSTANT_RANGES_BUILT;
    installAllocatorServices(state_);
    update_ = state_->secondaryUpdateFunction->exitBlock;
  }
  HwInstruction* inUpdate(const char* line) {
    HwInstruction* inst = build(line);
    appendInstruction(state_, update_, inst);
    return inst;
  }
  void hoistBlock() {
    IntrusiveList lists[HW_OPCODE_COUNT] = {};
    hoistInstructionsOfBlock(state_, block_, lists);
    for (IntrusiveList& list : lists)
      for (ListLink* link = list.head; link;) {
        ListLink* next = link->next;
        *link = ListLink();
        link = next;
      }
  }
  // "t<n>:<registers>" per binding in list order, then the used count.
  std::string bindings() {
    std::string out;
    for (ConstantBinding* b = getSecondaryRegisterFile(state_)->bindingHead; b; b = b->next)
      out.append("t").append(std::to_string(b->array->elementNumbers[0])).append(":").append(std::to_string(b->size)).append(" ");
    return out.append("used ").append(std::to_string(state_->secondaryRegistersUsed));
  }
  HwBlock* update_ = nullptr;
};

TEST_F(UniformHoistingUnitTest, MultiplyAddWithAVaryingAddendHoistsOnlyItsProduct) {
  struct Case {
    const char* line;
    const char* updateAfter;
    const char* mainAfter;
  };
  // t40 is the first temporary the pass makes.
  const Case cases[] = {
      {"9 t1 = #2, #3, t5", "8 t40 = #2, #3\n", "6 t1 = t5, t40\n"},
      {"139 t1:h = #2:h, #3:h, t5:h", "138 t40:h = #2:h, #3:h\n", "137 t1:h = t5:h, t40:h\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    TearDown();
    SetUp();
    useSecondaryRegisters(8);
    place(c.line);
    hoistBlock();
    EXPECT_EQ(blockInstructionsText(update_), c.updateAfter);
    EXPECT_EQ(blockInstructionsText(block_), c.mainAfter);
    EXPECT_EQ(bindings(), "t40:1 used 1");
  }
  // A single 16-bit result in the high half: the addition reads the product's high half.
  TearDown();
  SetUp();
  useSecondaryRegisters(8);
  HwInstruction* high = place("9 t1.zw:h = #2:h, #3:h, t5:h");
  hoistBlock();
  ASSERT_EQ(high->opcode, HwOpcode::ADD);
  EXPECT_EQ(high->sources[1].registerNumber, 40u);
  EXPECT_EQ(getSourceComponent(state_, high, 1), 2u);
  EXPECT_EQ(update_->lastInstruction->writeMasks[0], 0xCu);
}

TEST_F(UniformHoistingUnitTest, EqualProductsAreHoistedOnce) {
  useSecondaryRegisters(8);
  // t2 was hoisted before, and only the first multiply-add reads it.
  inUpdate("8 t2 = #4, #5");
  createConstantBinding(state_, 0, 0, 0, 1, 2, 1, BINDING_COMPUTED, 0);
  place("9 t1 = #2, #3, t5");
  place("9 t6 = #2, #3, t7");
  place("9 t8 = t2, #3, t9");
  hoistBlock();
  EXPECT_EQ(blockInstructionsText(update_), "8 t2 = #4, #5\n8 t40 = #2, #3\n8 t42 = t2, #3\n");
  EXPECT_EQ(blockInstructionsText(block_), "6 t1 = t5, t40\n6 t6 = t7, t40\n6 t8 = t9, t42\n");
  // t2 is read by the update program alone now.
  EXPECT_EQ(bindings(), "t40:1 t42:1 used 2");
}

TEST_F(UniformHoistingUnitTest, MultiplyAddsThatKeepTheirForm) {
  struct Case {
    const char* line;
    std::uint32_t registers;
    const char* mainAfter;
  };
  const Case cases[] = {
      // Every source fixed: the whole instruction moves.
      {"9 t1 = #2, #3, #4", 8, ""},
      // A varying factor, or no secondary register left: nothing moves.
      {"9 t1 = #2, t5, #4", 8, "9 t1 = #2, t5, #4\n"},
      {"9 t1 = #2, #3, t5", 0, "9 t1 = #2, #3, t5\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    TearDown();
    SetUp();
    useSecondaryRegisters(c.registers);
    place(c.line);
    hoistBlock();
    EXPECT_EQ(blockInstructionsText(block_), c.mainAfter);
  }
  // A negated factor keeps the instruction whole.
  TearDown();
  SetUp();
  useSecondaryRegisters(8);
  HwInstruction* negated = place("9 t1 = #2, #3, t5");
  toggleSourceNegate(state_, negated, 0);
  hoistBlock();
  EXPECT_EQ(negated->block, block_);
  EXPECT_EQ(negated->opcode, HwOpcode::MULTIPLY_ADD);
}

TEST_F(UniformHoistingUnitTest, AHoistedValueReadOnlyByAHoistedInstructionIsUnexported) {
  for (bool option : {true, false}) {
    SCOPED_TRACE(option);
    TearDown();
    SetUp();
    unexportOn = option;
    useSecondaryRegisters(8);
    // t2 and t3 were hoisted before; the main program reads t2 once and t3 twice.
    inUpdate("8 t2 = #2, #3");
    inUpdate("8 t3 = #4, #5");
    createConstantBinding(state_, 0, 0, 0, 1, 2, 1, BINDING_COMPUTED, 0);
    createConstantBinding(state_, 0, 0, 0, 1, 3, 1, BINDING_COMPUTED, 0);
    place("6 t4 = t2, t3");
    place("6 t6 = t3, t5");
    place("6 t7 = t4, t5");
    hoistBlock();
    EXPECT_EQ(blockInstructionsText(block_), "6 t6 = t3, t5\n6 t7 = t4, t5\n");
    // Only t3 is still read by the main program; t4 is the hoisted sum.
    EXPECT_EQ(bindings(), option ? "t3:1 t4:1 used 2" : "t2:1 t3:1 t4:1 used 3");
  }
}

// A result unexported because the one instruction reading it was hoisted after it is bound
// again when a repeat met later hands its main-program readers over to it, whether the
// repeat is a whole instruction or the product of a multiply-add.
TEST_F(UniformHoistingUnitTest, AnUnexportedResultIsBoundAgainForTheReadersOfARepeat) {
  struct Case {
    const char* repeat;
    const char* reader;
    const char* mainAfter;
  };
  const Case cases[] = {
      {"8 t6 = #2, #3", "6 t7 = t6, t5", "6 t7 = t2, t5\n"},
      // The hoisted multiplication has its sources in canonical order.
      {"9 t6 = #3, #2, t5", nullptr, "6 t6 = t5, t2\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.repeat);
    TearDown();
    SetUp();
    useSecondaryRegisters(8);
    place("8 t2 = #2, #3");
    place("6 t4 = t2, #4");
    place(c.repeat);
    if (c.reader != nullptr) place(c.reader);
    hoistBlock();
    EXPECT_EQ(blockInstructionsText(update_), "8 t2 = #3, #2\n6 t4 = #4, t2\n");
    EXPECT_EQ(blockInstructionsText(block_), c.mainAfter);
    EXPECT_EQ(bindings(), "t4:1 t2:1 used 2");
    EXPECT_NE(getUpdateProgramLiveOut(state_, REG_TEMPORARY, 2), 0u);
  }
}

}  // namespace
}  // namespace vorna
