// Blend form recognisers and the source exchange of three-source blends.
#include <gtest/gtest.h>

#include <vector>

#include "../machine/ChainFixture.h"
#include "machineopt/blend/BlendForms.h"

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

}  // namespace
}  // namespace vorna
