// Merging of conversion chains: the later instruction of a chain writes the channels of both.
#include <gtest/gtest.h>

#include "machine/VectorTestKit.h"
#include "vector/passes/ConversionChains.h"

namespace vorna {
namespace {

class ConversionChainsTest : public testing::OneBlockVectorTest {
protected:
  HwInstruction* add(const std::string& line, const char* swizzle, const char* preserved = nullptr,
                     std::uint32_t formatWord = 0) {
    HwInstruction* inst = vec(line, {swizzle}, {formatWord});
    // What the kept value holds stays live through the instruction.
    inst->liveMasks[0] = inst->writeMasks[0] | (preserved != nullptr ? last_->liveMasks[0] : 0);
    last_ = inst;
    return appendToEntry(inst, preserved);
  }
  std::string block() { return entryBlock(testing::appendLiveMask0); }
  HwInstruction* last_ = nullptr;
};

TEST_F(ConversionChainsTest, SameSourceRegisterMergesWithoutGathering) {
  add("187 t1.x = t5", "xxxx");
  add("187 t2.y = t5", "yyyy", "t1");
  add("187 r1.5.xy = t2", "xyzw");
  mergeConversionChains(state_);
  EXPECT_EQ(block(),
            "187 t2.xy = t5 | xyxx/0 live 3\n"
            "187 r1.5.xy = t2 | xyzw/0 live 3\n");
}

TEST_F(ConversionChainsTest, VectorSourcesAreGatheredIntoOneRegister) {
  // t8.x goes into channel y of a copy of t5, which the merged instruction reads as xy.
  add("200 t1.x = t5, v, v, v, v", "xxxx");
  add("200 t2.y = t8, v, v, v, v", "xxxx", "t1");
  add("171 r1.5.xy = t2, v, v, v, v", "xyzw");
  mergeConversionChains(state_);
  EXPECT_EQ(block(),
            "171 t30.y = t8, v, v, v, v | xxzw/0 live 3 <- t5\n"
            "200 t2.xy = t30, v, v, v, v | xyxx/0 live 3\n"
            "171 r1.5.xy = t2, v, v, v, v | xyzw/0 live 3\n");
}

TEST_F(ConversionChainsTest, OtherRegisterIsGatheredBySelectorMove) {
  // Format word 2: opcode 193 moves t6.x into the free channel y of a register that keeps t5.
  add("187 t1.x = t5", "xxxx", nullptr, 2);
  add("187 t2.y = t6", "xxxx", "t1", 2);
  add("187 r1.5.xy = t2", "xyzw");
  mergeConversionChains(state_);
  EXPECT_EQ(block(),
            "193 t30.y = t6, #0 | xxzw/2 live 3 <- t5\n"
            "187 t2.xy = t30 | xyxx/2 live 3\n"
            "187 r1.5.xy = t2 | xyzw/0 live 3\n");
}

TEST_F(ConversionChainsTest, OtherFormatsAreGatheredByTheirOwnConversion) {
  // A format other than the fixed-point one is gathered by the conversion of that format into
  // itself, which moves the value's bits unchanged.
  const struct {
    std::uint32_t formatWord;
    const char* gathering;
  } cases[] = {
      {3, "187 t30.y = t6 | xxzw/3 live 3 <- t5\n"},
      {7, "208 t30.y = t6 | xxzw/7 live 3 <- t5\n"},
      {8, "207 t30.y = t6 | xxzw/8 live 3 <- t5\n"},
      {10, "216 t30.y = t6 | xxzw/10 live 3 <- t5\n"},
      {11, "187 t30.y = t6 | xxzw/11 live 3 <- t5\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.formatWord);
    TearDown();
    SetUp();
    add("187 t1.x = t5", "xxxx", nullptr, c.formatWord);
    add("187 t2.y = t6", "xxxx", "t1", c.formatWord);
    add("187 r1.5.xy = t2", "xyzw");
    mergeConversionChains(state_);
    EXPECT_EQ(block(), std::string(c.gathering) + "187 t2.xy = t30 | xyxx/" + std::to_string(c.formatWord) +
                           " live 3\n187 r1.5.xy = t2 | xyzw/0 live 3\n");
  }
}

TEST_F(ConversionChainsTest, PairedSelectorsKeepTheAbsorbedChannels) {
  // 16-bit integers to halves. The absorbed instruction reads half x of t5 into channel y; the
  // later one's half y of t6 goes to the free half y of the gathered register, which is lane
  // 1 of the lane move and is named by its selector 1. Channel y still reads half x.
  add("197 t1.y = t5", "xxzw", nullptr, 8);
  add("197 t2.x = t6", "yyzw", "t1", 8);
  add("171 r1.5.xy = t2, v, v, v, v", "xyzw");
  f_["entry"]->firstInstruction->destinations[0].dataFormat = FORMAT_HALF;
  f_["entry"]->firstInstruction->blockNext->destinations[0].dataFormat = FORMAT_HALF;
  mergeConversionChains(state_);
  const HwInstruction* gather = f_["entry"]->firstInstruction;
  ASSERT_EQ(gather->opcode, 207u);
  EXPECT_EQ(gather->writeMasks[0], 12u);
  EXPECT_EQ(swizzleSelector(paramWords(gather)[VP_SWIZZLE], 1), 1u);
  const HwInstruction* merged = gather->blockNext;
  ASSERT_EQ(merged->opcode, 197u);
  EXPECT_EQ(merged->writeMasks[0], 3u);
  EXPECT_EQ(testing::swizzleText(paramWords(merged)[VP_SWIZZLE]).substr(0, 2), "yx");
}

TEST_F(ConversionChainsTest, ChainsLeftAlone) {
  struct Case {
    const char* why;
    const char* first;
    const char* second;
    const char* reader;
    std::uint32_t formatWord;
    std::uint32_t negate;     // of the second's source 0
    std::uint32_t upperPair;  // the second reads source 0 from the upper register pair
  };
  const Case cases[] = {
      {"over the opcode's two channels", "187 t1.xy = t5", "187 t2.z = t5", "187 r1.5.xyz = t2", 0, 0, 0},
      {"kept value read elsewhere", "187 t1.x = t5", "187 t2.y = t5", "187 r1.5.x = t1", 0, 0, 0},
      {"other modifiers", "187 t1.x = t5", "187 t2.y = t5", "187 r1.5.xy = t2", 0, 1, 0},
      {"upper register pair", "187 t1.x = t5", "187 t2.y = t5", "187 r1.5.xy = t2", 0, 0, 1},
      {"no conversion copies format word 4", "187 t1.x = t5", "187 t2.y = t6", "187 r1.5.xy = t2", 4, 0, 0},
      {"unlimited opcode 202", "202 t1.x = t5, v, v, v, v, t6, v, v, v, v",
       "202 t2.y = t5, v, v, v, v, t6, v, v, v, v", "171 r1.5.xy = t2, v, v, v, v", 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    TearDown();
    SetUp();
    add(c.first, "xyzw", nullptr, c.formatWord);
    HwInstruction* second = add(c.second, "xyzw", "t1", c.formatWord);
    paramWords(second)[VP_NEGATE] = c.negate;
    paramWords(second)[VP_UPPER_PAIR] = c.upperPair;
    add(c.reader, "xyzw");
    if (std::string(c.why) == "kept value read elsewhere") add("187 r1.6.xy = t2", "xyzw");
    const std::string before = block();
    mergeConversionChains(state_);
    EXPECT_EQ(block(), before);
  }
}

}  // namespace
}  // namespace vorna
