// Move coalescing: copies between temporaries that may share a register disappear, their
// nodes merged; copies between interfering values stay.
#include <gtest/gtest.h>

#include <string>

#include "AllocatorFixture.h"
#include "regalloc/InterferenceGraph.h"
#include "regalloc/MoveCoalescing.h"
#include "regalloc/RegisterGroup.h"

namespace vorna {
namespace {

class MoveCoalescingTest : public testing::AllocatorTest {
protected:
  void SetUp() override {
    AllocatorTest::SetUp();
    createRegisterGroupMap(state_);
    state_->internalRegisterCount = 0;
  }

  std::uint32_t coalesce() {
    prepare();
    buildInterferenceGraph(state_, allocator_, 0);
    CoalescingContext context{allocator_, 0};
    coalesceBlockMoves(state_, block_, &context);
    return context.changed;
  }

  std::string blockText() const {
    std::string text;
    for (HwInstruction* inst = block_->firstInstruction; inst; inst = inst->blockNext)
      text.append(testing::dumpInstruction(inst)).append("\n");
    return text;
  }
};

TEST_F(MoveCoalescingTest, ACopyOfAValueThatDiesThereDisappears) {
  place("101 t1 = t10, t10");
  place("1 t2 = t1");
  place("101 t3 = t2, t10");
  liveOut(block_, "t3");
  liveOut(function_["entry"], "t10");
  EXPECT_EQ(coalesce(), 1u);
  // The source's node is kept: t2's operands now name t1.
  EXPECT_EQ(blockText(), "101 t1 = t10, t10\n101 t3 = t1, t10\n");
  const RegisterChain* merged = findRegisterChainOrNone(state_, REG_TEMPORARY, 2);
  EXPECT_TRUE(merged == nullptr || merged->entryCount == 0);
}

TEST_F(MoveCoalescingTest, ASelfCopyGoesAndACopyOfALiveValueStays) {
  place("101 t1 = t10, t10");
  place("1 t1 = t1");
  place("1 t2 = t1");
  place("101 t2 = t2, t10");
  place("101 t3 = t2, t1");  // t1 is still read after t2 changes: they interfere
  liveOut(block_, "t3");
  liveOut(function_["entry"], "t10");
  EXPECT_EQ(coalesce(), 1u);
  EXPECT_EQ(blockText(), "101 t1 = t10, t10\n1 t2 = t1\n101 t2 = t2, t10\n101 t3 = t2, t1\n");
}

TEST_F(MoveCoalescingTest, LiveOutChannelsFollowTheKeptNode) {
  place("101 t1 = t10, t10");
  place("1 t2 = t1");
  liveOut(block_, "t2");
  liveOut(function_["entry"], "t10");
  EXPECT_EQ(coalesce(), 1u);
  EXPECT_EQ(blockText(), "101 t1 = t10, t10\n");
  EXPECT_EQ(getRegisterChannels(state_, block_->registers, REG_TEMPORARY, 1, 0), 15u);
  EXPECT_EQ(getRegisterChannels(state_, block_->registers, REG_TEMPORARY, 2, 0), 0u);
}

// Opcode 120 instructions that choose between two reads of one value become plain moves and
// then go like any copy; another parameter form, or two different values, stay.
TEST_F(MoveCoalescingTest, TwoSourceCopiesOfOneValueBecomeMoves) {
  struct Case {
    const char* copy;
    std::uint32_t brokenWord;  // 12: the copy form's parameters as they are
    const char* expected;
  };
  const Case cases[] = {
      {"120 t2 = t1, t1", 12, "101 t1 = t10, t10\n101 t3 = t1, t10\n"},
      {"120 t2 = t1, t1", 0, "101 t1 = t10, t10\n120 t2 = t1, t1\n101 t3 = t2, t10\n"},
      {"120 t2 = t1, t10", 12, "101 t1 = t10, t10\n120 t2 = t1, t10\n101 t3 = t2, t10\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.copy);
    restart();
    place("101 t1 = t10, t10");
    HwInstruction* copy = place(c.copy);
    std::uint32_t* p = paramWords(copy);
    for (std::uint32_t k = 0; k < 12; ++k) p[k] = 0;
    p[5] = p[10] = 18;
    p[2] = p[9] = 1;
    if (c.brokenWord < 12) p[c.brokenWord] = 1;
    place("101 t3 = t2, t10");
    liveOut(block_, "t3");
    liveOut(function_["entry"], "t10 t11");
    coalesce();
    EXPECT_EQ(blockText(), c.expected);
  }
}

}  // namespace
}  // namespace vorna
