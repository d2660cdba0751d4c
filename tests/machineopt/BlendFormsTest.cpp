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
  // A case of a table starts from a fresh state: a register keeps the data format it was
  // first used with.
  HwInstruction* placeAfresh(const char* line) {
    TearDown();
    SetUp();
    return place(line);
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

TEST_F(BlendFormsTest, EachFormTestAnswersItsTable) {
  constexpr int NO = -1;
  struct Case {
    const char* line;
    std::vector<std::uint32_t> words;
    bool copy;              // isOpcode119CopyForm
    int product;            // matchOpcode119ConstantForm with the selector asked for: its value, or NO
    bool productWithout;    // matchOpcode119ConstantForm without it
    bool twoGroupCopy;      // isTwoGroupCopyForm
    bool channel3Product;   // isChannel3ProductOfRegister
    bool singleSelect;      // isSingleChannelSelect
    bool zeroColour;        // isZeroColourPack, no other instruction
  } cases[] = {
      {"119 t1:w = t2:w, t3:w", {0, 0, 1, 0, 18, 18}, true, NO, false, false, false, false, false},
      {"119 t1:w = t2:w, t3:w", {0, 0, 7, 0, 18, 18}, true, NO, false, false, false, false, false},
      {"224 t1:w = t2:w, t3:w, #0, #0", {0, 0, 1, 0, 18, 18}, true, NO, false, false, false, false, false},
      {"119 t1:w = t2:w, t3:w", {0, 0, 1, 1, 18, 18}, false, NO, false, false, false, false, false},  // sum
      {"119 t1:w = t2:w, t3:w", {0, 0, 1, 0, 18, 19}, false, NO, false, false, false, false, false},
      {"119 t1:w = t2:w, t3:w", {0, 5, 1, 0, 18, 18}, false, NO, false, false, false, false, false},
      {"119 t1:w = t2:w, t3:w", {6, 0, 0, 0, 18, 18}, false, 0, true, false, false, false, false},
      {"119 t1:w = t2:w, t3:w", {9, 0, 0, 0, 18, 18}, false, 1, false, false, false, false, false},
      {"119 t1:w = t2:w, t3:w", {6, 0, 1, 0, 18, 18}, false, NO, false, false, false, false, false},
      {"119 t1:w = t2:w, t3:w", {6, 0, 0, 0, 18, 19}, false, NO, false, false, false, false, false},
      {"224 t1:w = t2:w, t3:w, #0, #0", {6, 0, 0, 0, 18, 18}, false, NO, false, false, false, false, false},
      {"119 t1.w:w = t2:w, #7", {6, 0, 0, 0, 18, 18}, false, 0, true, false, true, false, false},
      {"119 t1.w:w = #7, #8", {6, 0, 0, 0, 18, 18}, false, 0, true, false, false, false, false},
      {"119 t1.zw:w = t2:w, t3:w", {6, 0, 0, 0, 18, 18}, false, 0, true, false, false, false, false},
      {"120 t1:w = t2:w, t3:w", {0, 0, 1, 0, 0, 18, 0, 0, 0, 1, 18, 0}, false, NO, false, true, false, false, false},
      {"(p1) 120 t1:w = t2:w, t3:w", {0, 0, 1, 0, 0, 18, 0, 0, 0, 1, 18, 0}, false, NO, false, false, false, false,
       false},
      {"120 t1:w = t2:w, t3:w", {0, 0, 1, 0, 0, 18, 0, 0, 1, 0, 18, 0}, false, NO, false, false, false, false, false},
      {"63 t1.y:w = t2:w, #0", {1, 0}, false, NO, false, false, false, true, false},
      {"63 t1.xy:w = t2:w, t2:w", {0, 1}, false, NO, false, false, false, false, false},
      {"74 t1.w:p = t2:p, #0", {3, 0}, false, NO, false, false, false, true, false},
      {"171 t1.x:w = t2:w", {}, false, NO, false, false, false, true, false},
      {"171 t1.xy:w = t2:w", {}, false, NO, false, false, false, false, false},
      {"187 t1:w = t2:w", {}, false, NO, false, false, false, true, false},
      {"71 t1.x:w = t2, #0", {0, 0, 1}, false, NO, false, false, false, false, false},
      {"71 t1.xyz:w = r6.48, r6.48", {}, false, NO, false, false, false, false, true},
      {"70 t1.xyz:w = r6.48, r6.48", {}, false, NO, false, false, false, false, true},
      {"71 t1:w = r6.48, r6.48", {}, false, NO, false, false, false, false, false},
      {"71 t1.xyz:w = r6.48, #0", {}, false, NO, false, false, false, false, false},
      {"63 t1.xyz:w = r6.48, r6.48", {}, false, NO, false, false, false, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    HwInstruction* inst = placeAfresh(c.line);
    for (std::uint32_t w = 0; w < c.words.size(); ++w) paramWords(inst)[w] = c.words[w];
    std::uint32_t value = 7;
    EXPECT_EQ(isOpcode119CopyForm(inst), c.copy);
    EXPECT_EQ(matchOpcode119ConstantForm(inst, &value) ? static_cast<int>(value) : NO, c.product);
    EXPECT_EQ(matchOpcode119ConstantForm(inst, nullptr), c.productWithout);
    EXPECT_EQ(isTwoGroupCopyForm(state_, inst), c.twoGroupCopy);
    EXPECT_EQ(isChannel3ProductOfRegister(state_, inst), c.channel3Product);
    EXPECT_EQ(isSingleChannelSelect(inst), c.singleSelect);
    EXPECT_EQ(isZeroColourPack(inst, nullptr), c.zeroColour);
  }
  // The channels another instruction writes do not count against the colour channels.
  EXPECT_TRUE(isZeroColourPack(place("71 t1:w = r6.48, r6.48"), place("63 t2.w:w = t3:w, #0")));
}

TEST_F(BlendFormsTest, SumsWithAConstantReportTheOtherSource) {
  constexpr int NO = -1;
  struct Case {
    const char* line;
    std::vector<std::uint32_t> words;
    std::uint32_t operation;
    std::uint32_t wantOnes;
    int other;
  } cases[] = {
      {"119 t1:p = t2:p, #0", {0, 0, 1, 1, 23, 23}, BLEND_MAXIMUM, 0, 0},
      {"119 t1:p = #0, t2:p", {0, 0, 1, 1, 23, 23}, BLEND_MAXIMUM, 0, 1},
      {"119 t1:p = t2:p, #4294967295:w", {0, 0, 1, 1, 22, 22}, BLEND_MINIMUM, 1, 0},
      {"119 t1:p = t2:p, #4294967295:w", {0, 0, 1, 1, 22, 22}, BLEND_MINIMUM, 0, NO},
      {"119 t1:p = t2:p, #0", {0, 0, 1, 1, 23, 22}, BLEND_MAXIMUM, 0, NO},
      {"119 t1:p = t2:p, #0", {0, 0, 1, 0, 23, 23}, BLEND_MAXIMUM, 0, NO},
      {"119 t1:w = t2:w, #0", {0, 0, 1, 1, 23, 23}, BLEND_MAXIMUM, 0, NO},  // not a format-2 result
      {"(p1) 119 t1:p = t2:p, #0", {0, 0, 1, 1, 23, 23}, BLEND_MAXIMUM, 0, NO},
      {"119 t1:p = t2:p, t3:p", {0, 0, 1, 1, 23, 23}, BLEND_MAXIMUM, 0, NO},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    HwInstruction* inst = placeAfresh(c.line);
    for (std::uint32_t w = 0; w < c.words.size(); ++w) paramWords(inst)[w] = c.words[w];
    std::uint32_t other = 9;
    EXPECT_EQ(matchSumWithConstant(state_, inst, c.operation, c.wantOnes, &other) ? static_cast<int>(other) : NO,
              c.other);
  }
}

TEST_F(BlendFormsTest, ConstantsAndSelectorsByTable) {
  struct Immediate {
    const char* argument;
    bool replicated;
  } immediates[] = {{"#0", true}, {"#4294967295", true}, {"#2139062143", true},  // 0x7F7F7F7F
                    {"#2139062142", false}, {"t1:w", false}, {"r6.52", false}};
  for (const Immediate& c : immediates) {
    TearDown();
    SetUp();
    const HwArgument argument = build.argument(c.argument);
    EXPECT_EQ(isByteReplicatedImmediate(&argument), c.replicated) << c.argument;
  }

  struct One {
    const char* conversion;
    const char* one;
  } ones[] = {{"1 t1:w = t2:w", "#-1:w"},   {"63 t1.x:w = t2:w, #0", "#-1:w"}, {"70 t1.x:w = t2:h, #0", "r6.45:h"},
              {"91 t1.x:p = t2:h, #0", "r6.45:h"}, {"71 t1.x:w = t2, #0", "r6.52"},   {"75 t1.x:p = t2, #0", "r6.52"}};
  for (const One& c : ones) {
    HwArgument one;
    oneConstantForConversion(state_, placeAfresh(c.conversion), &one);
    EXPECT_EQ(testing::dumpArgument(one), c.one) << c.conversion;
  }
  HwArgument unused;
  EXPECT_BACKEND_INTERNAL_ERROR(oneConstantForConversion(state_, place("74 t1.x:p = t2:p, #0"), &unused));

  const std::uint32_t swapped[][2] = {{0, 0}, {5, 6}, {6, 5}, {8, 9}, {9, 8}};
  for (const auto& c : swapped) EXPECT_EQ(swapBlendSelector(state_, c[0]), c[1]) << c[0];
  EXPECT_BACKEND_INTERNAL_ERROR(swapBlendSelector(state_, 7));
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
