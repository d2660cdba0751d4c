// Blend form recognisers and the source exchange of three-source blends.
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "../machine/ChainFixture.h"
#include "machine/CoreDescription.h"
#include "machine/HwPredicates.h"
#include "machineopt/blend/BlendForms.h"
#include "regalloc/AllocatorServiceTable.h"
#include "regalloc/ConstantBindings.h"
#include "regalloc/RegisterGroup.h"
#include "regalloc/SecondaryRegisters.h"
#include "support/MachineInterpreter.h"

namespace vorna {
namespace {

class BlendFormsTest : public testing::OneBlockChainTest {
protected:
  HwInstruction* withWords(const char* line, std::initializer_list<std::uint32_t> words) {
    HwInstruction* inst = place(line);
    std::uint32_t w = 0;
    for (std::uint32_t value : words) paramWords(inst)[w++] = value;
    return inst;
  }
};

TEST_F(BlendFormsTest, CopyAndProductFormsAreRecognisedByTheirWords) {
  EXPECT_TRUE(isOpcode119CopyForm(withWords("119 t1 = t2, t3", {0, 0, 7, 0, 18, 18})));
  EXPECT_TRUE(isOpcode119CopyForm(withWords("224 t1 = t2, t3, #0, #0", {0, 0, 1, 0, 18, 18})));
  EXPECT_FALSE(isOpcode119CopyForm(withWords("119 t1 = t2, t3", {0, 0, 1, 1, 18, 18})));  // the sum form
  EXPECT_FALSE(isOpcode119CopyForm(withWords("119 t1 = t2, t3", {0, 0, 1, 0, 18, 3})));

  std::uint32_t value = 7;
  HwInstruction* product = withWords("119 t1 = t2, t3", {6, 0, 0, 0, 18, 18});
  EXPECT_TRUE(matchOpcode119ConstantForm(product, nullptr));
  EXPECT_TRUE(matchOpcode119ConstantForm(product, &value));
  EXPECT_EQ(value, 0u);
  HwInstruction* channel3 = withWords("119 t1 = t2, t3", {9, 0, 0, 0, 18, 18});
  EXPECT_FALSE(matchOpcode119ConstantForm(channel3, nullptr));
  EXPECT_TRUE(matchOpcode119ConstantForm(channel3, &value));
  EXPECT_EQ(value, 1u);
  EXPECT_FALSE(matchOpcode119ConstantForm(withWords("224 t1 = t2, t3, #0, #0", {6, 0, 0, 0, 18, 18}), &value));
}

TEST_F(BlendFormsTest, CopyAndProductFormsAnswerTheirTable) {
  constexpr int NO = -1;
  struct Case {
    const char* line;
    std::vector<std::uint32_t> words;
    bool copy;            // isOpcode119CopyForm
    int product;          // matchOpcode119ConstantForm with the selector asked for: its value, or NO
    bool productWithout;  // matchOpcode119ConstantForm without it
  } cases[] = {
      {"119 t1:w = t2:w, t3:w", {0, 0, 1, 0, 18, 18}, true, NO, false},
      {"224 t1:w = t2:w, t3:w, #0, #0", {0, 0, 1, 0, 18, 18}, true, NO, false},
      {"119 t1:w = t2:w, t3:w", {0, 0, 1, 0, 18, 19}, false, NO, false},
      {"119 t1:w = t2:w, t3:w", {0, 0, 1, 0, 19, 18}, false, NO, false},
      {"119 t1:w = t2:w, t3:w", {0, 5, 1, 0, 18, 18}, false, NO, false},
      {"119 t1:w = t2:w, t3:w", {5, 0, 1, 0, 18, 18}, false, NO, false},
      {"120 t1:w = t2:w, t3:w", {0, 0, 1, 0, 18, 18}, false, NO, false},
      {"119 t1:w = t2:w, t3:w", {6, 0, 0, 0, 18, 18}, false, 0, true},
      {"119 t1:w = t2:w, t3:w", {9, 0, 0, 0, 18, 18}, false, 1, false},
      {"119 t1:w = t2:w, t3:w", {8, 0, 0, 0, 18, 18}, false, NO, false},
      {"119 t1:w = t2:w, t3:w", {6, 5, 0, 0, 18, 18}, false, NO, false},
      {"119 t1:w = t2:w, t3:w", {6, 0, 1, 0, 18, 18}, false, NO, false},
      {"119 t1:w = t2:w, t3:w", {6, 0, 0, 1, 18, 18}, false, NO, false},
      {"119 t1:w = t2:w, t3:w", {6, 0, 0, 0, 18, 19}, false, NO, false},
      {"119 t1:w = t2:w, t3:w", {6, 0, 0, 0, 22, 18}, false, NO, false},
      {"224 t1:w = t2:w, t3:w, #0, #0", {6, 0, 0, 0, 18, 18}, false, NO, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.words));
    HwInstruction* inst = withWords(c.line, {});
    for (std::uint32_t w = 0; w < c.words.size(); ++w) paramWords(inst)[w] = c.words[w];
    std::uint32_t value = 7;
    EXPECT_EQ(isOpcode119CopyForm(inst), c.copy) << c.line;
    EXPECT_EQ(matchOpcode119ConstantForm(inst, &value) ? static_cast<int>(value) : NO, c.product) << c.line;
    EXPECT_EQ(matchOpcode119ConstantForm(inst, nullptr), c.productWithout) << c.line;
  }
}

TEST_F(BlendFormsTest, ThreeSourceBlendsExchangeTheirFirstSource) {
  std::uint32_t kind = 0;
  std::uint32_t pair[2] = {9, 9};
  // Kind 2 on the paired form: sources 0-1 change places with 2-3.
  HwInstruction* second = withWords("226 t1 = t2, t3, t4, t5, t6, t7", {4, 0, 0, 5, 0, 1, 222, 4, 0, 0, 3, 0, 18});
  ASSERT_TRUE(matchThreeSourceExchange(state_, second, &kind, pair));
  EXPECT_EQ(kind, 2u);
  EXPECT_EQ(pair[1], 2u);
  applyThreeSourceExchange(state_, second, kind);
  EXPECT_EQ(testing::dumpInstruction(second), "226 t1 = t4, t5, t2, t3, t6, t7");
  EXPECT_EQ(paramWords(second)[0], 4u);

  // Kind 1: sources 0-1 change places with 4-5 and the channel-3 words take the old factor.
  HwInstruction* first = withWords("226 t1 = t2, t3, t4, t5, t6, t7", {4, 4, 3, 0, 0, 1, 224, 8, 9, 0, 0, 0, 18});
  ASSERT_TRUE(matchThreeSourceExchange(state_, first, &kind, pair));
  EXPECT_EQ(kind, 1u);
  EXPECT_EQ(pair[1], 4u);
  applyThreeSourceExchange(state_, first, kind);
  EXPECT_EQ(testing::dumpInstruction(first), "226 t1 = t6, t7, t4, t5, t2, t3");
  const std::uint32_t expected[11] = {6, 4, 3, 0, 0, 1, 222, 9, 7, 3, 0};
  for (std::uint32_t w = 0; w < 11; ++w) EXPECT_EQ(paramWords(first)[w], expected[w]) << w;

  // Source 0's own factor is not selected: nothing to exchange.
  EXPECT_FALSE(matchThreeSourceExchange(
      state_, withWords("121 t1 = t2, t3, t4", {5, 0, 0, 5, 0, 1, 222, 4, 0, 0, 3, 0, 18}), &kind, pair));
  // A blend of another parameter class is a broken invariant.
  HwInstruction* other = withWords("119 t1 = t2, t3", {4, 0, 0, 5, 0, 1});
  EXPECT_BACKEND_INTERNAL_ERROR(matchThreeSourceExchange(state_, other, &kind, pair));
}

// Three-source blends whose factor is channel 3 of source 0 (word 0 = 7), in a program with a
// secondary update program and hoisting allowed. Source 0 (t1, with t2 the second register of
// a pair) is a value the update program fills.
class ChannelThreeExchangeTest : public BlendFormsTest {
protected:
  void SetUp() override {
    BlendFormsTest::SetUp();
    SecondaryLayout layout{};
    layout.registerCount = 16;
    createSecondaryUpdateProgramFrom(state_, layout);
    state_->flags |= STATE_CONSTANT_RANGES_BUILT;
    state_->optionBits |= 1u << 8;
    installAllocatorServices(state_);
    update_ = state_->secondaryUpdateFunction->exitBlock;
    for (const char* line : {"4 t1:p = #0", "4 t2:p = #0"}) appendInstruction(state_, update_, build(line));
  }
  // The register-width pass has run: pairs are read through the pair forms.
  void atRegisterWidth() {
    state_->flags |= 1u << 22;
    createRegisterGroupMap(state_);
  }
  HwInstruction* blend(const char* line, const std::array<std::uint32_t, 13>& words) {
    HwInstruction* inst = place(line);
    for (std::uint32_t w = 0; w < 13; ++w) paramWords(inst)[w] = words[w];
    return inst;
  }
  // The update program after its two loads.
  std::string hoisted() const {
    std::string text;
    for (const HwInstruction* inst = update_->firstInstruction->blockNext->blockNext; inst; inst = inst->blockNext)
      text.append(testing::dumpInstruction(inst)).append("\n");
    return text;
  }
  HwBlock* update_ = nullptr;
};

constexpr std::array<std::uint32_t, 13> KIND_1_ALPHA = {7, 7, 1, 0, 0, 18, 224, 8, 9, 0, 0, 0, 18};
constexpr std::array<std::uint32_t, 13> KIND_2_ALPHA = {7, 0, 0, 1, 0, 18, 222, 7, 0, 0, 1, 0, 18};

TEST_F(ChannelThreeExchangeTest, ChannelThreeOfSourceZeroIsHoistedBeforeTheExchange) {
  // Before the register-width pass: a pack broadcasting channel 3 (component 3 in both slots)
  // into a secondary pair of registers, read where source 0 stood.
  HwInstruction* inst = blend("121 t10:p = t1:p, t3:p, t4:p", KIND_2_ALPHA);
  std::uint32_t kind = 0;
  std::uint32_t pair[2] = {9, 9};
  ASSERT_TRUE(matchThreeSourceExchange(state_, inst, &kind, pair));
  EXPECT_EQ(kind, 2u);
  EXPECT_EQ(pair[1], 1u);
  EXPECT_EQ(hoisted(), "") << "the match only asks";
  applyThreeSourceExchange(state_, inst, kind);
  EXPECT_EQ(hoisted(), "74 t40:p = t1:p, t1:p\n");
  EXPECT_EQ(getPairedOperandWord(state_, update_->lastInstruction, 0), 3u);
  EXPECT_EQ(getPairedOperandWord(state_, update_->lastInstruction, 1), 3u);
  EXPECT_EQ(testing::dumpInstruction(inst), "121 t10:p = t3:p, t40:p, t4:p");
  EXPECT_EQ(paramWords(inst)[0], 4u);
  ConstantBinding* binding = getRegisterInfo(state_, REG_TEMPORARY, 40)->binding;
  ASSERT_NE(binding, nullptr);
  EXPECT_EQ(binding->size, 2u);
}

TEST_F(ChannelThreeExchangeTest, AtRegisterWidthTheHoistedPairIsOneRun) {
  // The pair form: a swizzled move of channel 3 into two destinations, both pairs linked; the
  // kind-1 exchange moves the hoisted pair to sources 4 and 5.
  atRegisterWidth();
  HwInstruction* inst = blend("226 t10:p, t11:p = t1:p, t2:p, t3:p, t4:p, t5:p, t6:p", KIND_1_ALPHA);
  std::uint32_t kind = 0;
  std::uint32_t pair[2] = {9, 9};
  ASSERT_TRUE(matchThreeSourceExchange(state_, inst, &kind, pair));
  EXPECT_EQ(kind, 1u);
  EXPECT_EQ(pair[1], 4u);
  applyThreeSourceExchange(state_, inst, kind);
  EXPECT_EQ(hoisted(), "193 t40:p, t41:p = t1:p, t2:p\n");
  EXPECT_EQ(paramWords(update_->lastInstruction)[0], 0x6DBu);
  EXPECT_EQ(testing::dumpInstruction(inst), "226 t10:p, t11:p = t5:p, t6:p, t3:p, t4:p, t40:p, t41:p");
  const std::uint32_t expected[11] = {6, 4, 1, 0, 0, 18, 222, 9, 7, 1, 0};
  for (std::uint32_t w = 0; w < 11; ++w) EXPECT_EQ(paramWords(inst)[w], expected[w]) << w;
  for (const std::uint32_t first : {1u, 40u}) {
    const RegisterGroup* node = findRegisterGroupNode(state_, first);
    ASSERT_NE(node, nullptr);
    ASSERT_NE(node->next, nullptr) << "t" << first;
    EXPECT_EQ(node->next->registerNumber, first + 1);
  }
}

TEST_F(ChannelThreeExchangeTest, WithoutAHoistTheBlendKeepsItsLayout) {
  struct Case {
    const char* why;
    const char* line;
    std::uint32_t optionBits;
  } cases[] = {
      {"source 0 varies", "121 t10:p = t3:p, t4:p, t5:p", 1u << 8},
      {"hoisting is off", "121 t10:p = t1:p, t4:p, t5:p", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    state_->optionBits = c.optionBits;
    HwInstruction* inst = blend(c.line, KIND_2_ALPHA);
    std::uint32_t kind = 0;
    std::uint32_t pair[2] = {};
    EXPECT_FALSE(matchThreeSourceExchange(state_, inst, &kind, pair));
    EXPECT_EQ(hoisted(), "");
  }
  // A blend whose source 0 is not of a packed format cannot be hoisted at all.
  state_->optionBits = 1u << 8;
  HwInstruction* half = blend("121 t12:h = t7:h, t8:h, t9:h", KIND_2_ALPHA);
  std::uint32_t kind = 0;
  std::uint32_t pair[2] = {};
  EXPECT_BACKEND_INTERNAL_ERROR(matchThreeSourceExchange(state_, half, &kind, pair));
}

// The exchanged blend, run after the update program that fills the hoisted pair, gives what
// the blend gave before, for both kinds and both factors (source 0 or its channel 3).
TEST_F(ChannelThreeExchangeTest, ExchangedBlendsComputeWhatTheyComputedBefore) {
  atRegisterWidth();
  // Pairs of fixed-point codes (x, y, z in the first register, w in the second, 255 = 1.0):
  // t = t1, t2 (0.5, 1.0, 0.25, 0.75); a = t3, t4 (0.2, 0.4, -0.2, 1.0); b = t5, t6 (0, 1.0,
  // 0.5, 0.1).
  const std::uint32_t words[7] = {0, 128 | 255u << 10 | 64u << 20, 191, 51 | 102u << 10 | 0x3CDu << 20, 255,
                                  255u << 10 | 128u << 20, 26};
  const std::array<std::uint32_t, 13> forms[] = {
      KIND_1_ALPHA,
      {4, 4, 1, 0, 0, 18, 224, 8, 9, 0, 0, 0, 18},
      KIND_2_ALPHA,
      {4, 0, 0, 1, 0, 19, 222, 4, 0, 0, 1, 0, 19},
  };
  for (const auto& form : forms) {
    SCOPED_TRACE(::testing::PrintToString(form));
    const auto run = [&] {
      testing::MachineRun machine;
      machine.state = state_;
      for (std::uint32_t r = 1; r <= 6; ++r) machine.registers[{REG_TEMPORARY, r}] = words[r];
      // The update program's loads write what the pair t holds.
      update_->firstInstruction->sources[0].registerNumber = words[1];
      update_->firstInstruction->blockNext->sources[0].registerNumber = words[2];
      machine.inSecondaryProgram = true;
      const testing::MachineRunResult secondary = testing::runMachineGraph(machine, state_->secondaryUpdateFunction);
      EXPECT_TRUE(secondary.completed) << secondary.error;
      machine.inSecondaryProgram = false;
      const testing::MachineRunResult result = testing::runMachineGraph(machine, function_.function);
      EXPECT_TRUE(result.completed) << result.error;
      return std::pair(machine.registers[{REG_TEMPORARY, 10}], machine.registers[{REG_TEMPORARY, 11}] & 0x3FF);
    };
    HwInstruction* inst = blend("226 t10:p, t11:p = t1:p, t2:p, t3:p, t4:p, t5:p, t6:p", form);
    const auto before = run();
    std::uint32_t kind = 0;
    std::uint32_t pair[2] = {};
    ASSERT_TRUE(matchThreeSourceExchange(state_, inst, &kind, pair));
    applyThreeSourceExchange(state_, inst, kind);
    EXPECT_EQ(run(), before) << testing::dumpInstruction(inst);
    removeInstruction(state_, block_, inst);
  }
}

}  // namespace
}  // namespace vorna
