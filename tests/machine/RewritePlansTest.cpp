// Rewrite plans: the search over source order, swizzles and register pairs, application,
// and halving into channel pairs.
#include <gtest/gtest.h>

#include "VectorTestKit.h"
#include "machine/OperandEditing.h"
#include "machine/vector/RewritePlans.h"

namespace vorna {
namespace {

using testing::sw;
using testing::swizzleText;

class RewritePlansTest : public testing::VectorTest {
protected:
  // Every entry exempt except those named.
  RegisterPairUsage exemptAll() {
    RegisterPairUsage usage{};
    usage.count = 1;
    for (auto& e : usage.entries) e.exempt = 1;
    return usage;
  }
  const Swizzle identity[4] = {SWIZZLE_XYZW, SWIZZLE_XYZW, SWIZZLE_XYZW, SWIZZLE_XYZW};
};

TEST_F(RewritePlansTest, ExchangeTakesTheOtherSourcesProposals) {
  HwInstruction* inst = vec("153 t1 = t2, v, v, v, v, t3, v, v, v, v", {"xyzw", "xyzw"});
  const RegisterPairUsage usage = exemptAll();
  const ChannelMask masks[4] = {15, 15, 0, 0};
  const Swizzle swizzles[4] = {sw("xyzw"), sw("yxwz"), SWIZZLE_XYZW, SWIZZLE_XYZW};
  const Swizzle producers[4] = {sw("wzyx"), sw("xxxx"), SWIZZLE_XYZW, SWIZZLE_XYZW};
  const std::uint32_t upper[4] = {0, 1, 0, 0};
  VectorRewritePlan plan{};
  ASSERT_TRUE(tryVectorRewritePlan(state_, inst, masks, 153, false, true, &usage, swizzles, producers, upper, &plan));
  EXPECT_EQ(plan.exchange, 1u);
  EXPECT_EQ(swizzleText(plan.swizzles[0]), "yxwz");
  EXPECT_EQ(plan.upperFlags[0], 1u);
  EXPECT_EQ(swizzleText(plan.producerSwizzles[0]), "wzyx");
  EXPECT_EQ(swizzleText(plan.swizzles[1]), "xyzw");
}

TEST_F(RewritePlansTest, UpperPairRebaseAndRefusals) {
  // A source reading only z and w on the lower-pair plan is rebased onto the upper pair.
  HwInstruction* inst = vec("153 t1.xy = t2, v, v, v, v, t3, v, v, v, v", {"zwzw", "xyzw"});
  RegisterPairUsage usage = exemptAll();
  usage.entries[5] = {0, 0};
  const ChannelMask masks[4] = {3, 3, 0, 0};
  const Swizzle swizzles[4] = {sw("zwzw"), sw("xyzw"), SWIZZLE_XYZW, SWIZZLE_XYZW};
  const std::uint32_t noUpper[4] = {};
  VectorRewritePlan plan{};
  const bool planned = tryVectorRewritePlan(state_, inst, masks, 153, true, false, &usage, swizzles, identity,
                                            noUpper, &plan);
  ASSERT_TRUE(planned);
  EXPECT_EQ(plan.upperFlags[0], 1u);
  EXPECT_EQ(swizzleText(plan.swizzles[0]).substr(0, 2), "xy");

  // Opcode 166 refuses a source entry that names a pair other than the lower one.
  HwInstruction* dot = vec("166 t1.x = t2, v, v, v, v, t3, v, v, v, v", {"xyzw", "xyzw"});
  RegisterPairUsage upperUsage = exemptAll();
  upperUsage.entries[6] = {0, 1};
  const ChannelMask dotMasks[4] = {3, 3, 0, 0};
  EXPECT_FALSE(tryVectorRewritePlan(state_, dot, dotMasks, 166, false, false, &upperUsage, identity, identity,
                                    noUpper, &plan));
  // An upper-pair flag on a source that reads z or w is a broken invariant.
  const std::uint32_t flagged[4] = {1, 0, 0, 0};
  const ChannelMask reads[4] = {12, 3, 0, 0};
  EXPECT_BACKEND_INTERNAL_ERROR(
      tryVectorRewritePlan(state_, inst, reads, 153, false, false, &usage, identity, identity, flagged, &plan));
}

TEST_F(RewritePlansTest, RefusedPlanLeavesTheInstruction) {
  HwInstruction* inst = vec("155 t1.xyz = t2, v, v, v, v, t3, v, v, v, v", {"xyzw", "xyzw"});
  paramWords(inst)[VP_NEGATE] = 1;
  const std::string before = dump(inst);
  RegisterPairUsage usage = exemptAll();
  usage.entries[6] = {0, 1};
  usage.entries[5] = {0, 0};
  const ChannelMask masks[4] = {15, 15, 0, 0};
  const std::uint32_t upper[4] = {};
  VectorRewritePlan plan{};
  plan.opcode = 99;
  // Source 0 on the lower pair and source 1 on the upper pair cannot share one plan.
  EXPECT_FALSE(findVectorRewritePlan(state_, false, inst, false, masks, &usage, identity, identity, upper, &plan));
  EXPECT_EQ(plan.opcode, 99u);
  EXPECT_EQ(dump(inst), before);
}

TEST_F(RewritePlansTest, ChannelPairs) {
  // Asked for channels z and w of an instruction writing x and y: nothing to plan.
  HwInstruction* low = vec("153 t1.xy = t2, v, v, v, v, t3, v, v, v, v", {"xyzw", "xyzw"});
  const RegisterPairUsage usage = exemptAll();
  VectorRewritePlan plan{};
  plan.opcode = 77;
  EXPECT_TRUE(planChannelPairRewrite(state_, low, true, &usage, 2, &plan));
  EXPECT_EQ(plan.opcode, 77u);

  // Sources repeating their selectors across the halves: one two-channel copy and a move
  // that shifts its result into z and w.
  state_->temporaryCount = 40;
  HwInstruction* whole = vec("153 t1 = t2, v, v, v, v, t3, v, v, v, v", {"xyxy", "xyxy"});
  whole->liveMasks[0] = 15;
  HwInstruction* first = nullptr;
  HwInstruction* second = nullptr;
  ASSERT_TRUE(splitIntoChannelPairs(state_, whole, &usage, true, &first, &second));
  EXPECT_EQ(first, nullptr);
  ASSERT_TRUE(splitIntoChannelPairs(state_, whole, &usage, false, &first, &second));
  EXPECT_EQ(dump(first), "153 t40.xy = t2, v, v, v, v, t3, v, v, v, v | xyxy/0 xyzw/0");
  EXPECT_EQ(second->opcode, 171u);
  EXPECT_EQ(testing::dumpInstruction(second), "171 t1.zw = t40, -, -, -, -");
  EXPECT_EQ(paramWords(second)[VP_CHANNEL_OFFSET], 2u);
  EXPECT_EQ(first->liveMasks[0], 3u);

  // Opcodes outside the lists cannot be halved.
  EXPECT_FALSE(splitIntoChannelPairs(state_, vec("170 t1 = t2, v, v, v, v, t3, v, v, v, v", {"xyzw", "xyzw"}), &usage,
                                     true, &first, &second));
}

}  // namespace
}  // namespace vorna
