// Repeat merging: offset loads of consecutive steps become one load with a repeat count.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "machine/ChainFixture.h"
#include "regalloc/RepeatMerging.h"

namespace vorna {
namespace {

class RepeatMergingTest : public testing::OneBlockChainTest {
protected:
  // An offset load of `offset` with step 4 into t<destination>.
  HwInstruction* load(std::uint32_t destination, std::uint32_t offset, HwBlock* block = nullptr,
                       const char* prefix = "") {
    std::string line(prefix);
    line.append("33 t").append(std::to_string(destination)).append(" = t30, #").append(std::to_string(offset));
    line.append(", t31, #0");
    HwInstruction* inst = build(line);
    paramWords(inst)[4] = 4;
    appendInstruction(state_, block != nullptr ? block : block_, inst);
    return inst;
  }

  std::string text(HwBlock* block = nullptr) const {
    std::string out;
    for (HwInstruction* inst = (block ? block : block_)->firstInstruction; inst; inst = inst->blockNext)
      out.append(testing::dumpInstruction(inst, true)).append("\n");
    return out;
  }
};

TEST_F(RepeatMergingTest, ConsecutiveStepsMergeAndOneMissingStepIsFilled) {
  struct Case {
    std::vector<std::uint32_t> offsets;
    const char* expected;
  };
  const Case cases[] = {
      {{4, 8, 12}, "33 t0, t1, t2 = t30, #4, t31, #0, - {w2=3 w4=4 w8=1}\n"},
      // The missing step 8 goes to a fresh temporary.
      {{4, 12}, "33 t0, t40, t1 = t30, #4, t31, #0, - {w2=3 w4=4 w8=1}\n"},
      // Two steps missing: the loads stay apart, each finished alone.
      {{4, 16}, "33 t0 = t30, #4, t31, #0, - {w2=1 w4=4 w8=1}\n33 t1 = t30, #16, t31, #0, - {w2=1 w4=4 w8=1}\n"},
      // An equal offset is left as it is; the next step still joins.
      {{4, 4, 8},
       "33 t0, t2 = t30, #4, t31, #0, - {w2=2 w4=4 w8=1}\n33 t1 = t30, #4, t31, #0, - {w2=1 w4=4 w8=1}\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected);
    TearDown();
    SetUp();
    std::uint32_t t = 0;
    for (std::uint32_t offset : c.offsets) load(t++, offset);
    mergeRepeatedInstructions(state_);
    EXPECT_EQ(text(), c.expected);
  }
}

TEST_F(RepeatMergingTest, SeventeenStepsGiveSixteenDestinationsAndOneLeftAlone) {
  for (std::uint32_t i = 0; i < 17; ++i) load(i, 4 + 4 * i);
  mergeRepeatedInstructions(state_);
  HwInstruction* first = block_->firstInstruction;
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->destinationCount, 16u);
  EXPECT_EQ(paramWords(first)[2], 16u);
  HwInstruction* rest = first->blockNext;
  ASSERT_NE(rest, nullptr);
  EXPECT_EQ(rest->blockNext, nullptr);
  EXPECT_EQ(testing::dumpInstruction(rest, true), "33 t16 = t30, #68, t31, #0, - {w2=1 w4=4 w8=1}");
}

TEST_F(RepeatMergingTest, OtherBlocksPredicatesAndLowOffsetsNeverMerge) {
  testing::BuiltFunction two = build.buildFunction("entry: a; a: b; b: exit; exit:", true, "g");
  load(0, 4, two["a"]);
  load(1, 8, two["b"]);
  HwInstruction* predicated = load(2, 4, nullptr, "(p1) ");
  load(3, 8);
  load(4, 0);  // offset 0 lies in the first register: not a candidate
  load(5, 4);
  mergeRepeatedInstructions(state_);
  EXPECT_EQ(two["a"]->firstInstruction->destinationCount, 1u);
  EXPECT_EQ(two["b"]->firstInstruction->destinationCount, 1u);
  EXPECT_EQ(predicated->destinationCount, 1u);
  // The unpredicated 8 joins the later 4, which moves up to stand before it.
  EXPECT_EQ(text(),
            "(p1) 33 t2 = t30, #4, t31, #0, - {w2=1 w4=4 w8=1}\n"
            "33 t5, t3 = t30, #4, t31, #0, - {w2=2 w4=4 w8=1}\n"
            "33 t4 = t30, #0, t31, #0, - {w2=1 w4=4}\n");
}

}  // namespace
}  // namespace vorna
