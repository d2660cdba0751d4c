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

}  // namespace
}  // namespace vorna
