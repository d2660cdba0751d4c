// "lower FLR to FRC/SUB": floor(x) becomes x - frac(x), keeping the operand's modifiers,
// the write mask and the pass-through value.
#include <gtest/gtest.h>

#include "support/NodeGraphBuilder.h"
#include "target/LowerFlrTransform.h"

namespace vorna::testing {
namespace {

using T = NodeValueType;

class LowerFlrTest : public NodeGraphTest {};

TEST_F(LowerFlrTest, EachFloorBecomesAFractionSubtractedFromItsOperand) {
  ReadRegNode* x = g->reg(T::V4F32, 1);
  ReadRegNode* kept = g->reg(T::V4F32, 2);
  UnaryNode* floor = g->unary(NodeOp::FFLR, T::V4F32, x);
  floor->setNegate(0, true);
  floor->setAbsolute(0, true);
  setSwizzle(floor, 0, "yyzw");
  setMask(floor, "xy--");
  floor->setInput(floor->getPassThroughIndex(), kept);
  g->with(WriteRegNode::create(graph(), 0), {floor, g->entryChain()});
  // Two half-precision floors of one operand each get their own pair.
  ReadRegNode* h = g->reg(T::V2F16, 3);
  UnaryNode* first = g->unary(NodeOp::FFLR, T::V2F16, h);
  UnaryNode* second = g->unary(NodeOp::FFLR, T::V2F16, h);
  g->with(WriteRegNode::create(graph(), 4), {first, g->entryChain()});
  g->with(WriteRegNode::create(graph(), 5), {second, g->entryChain()});

  NodeTransformRef transform;
  createLowerFlrTransform(transform);
  EXPECT_STREQ(transform->getDisplayName(), "lower FLR to FRC/SUB");
  EXPECT_STREQ(transform->getKey(), "lowerflrtofrcsub");
  EXPECT_TRUE(transform->run(*graph()));
  // Collected from the highest id down, so the last floor is lowered first.
  EXPECT_EQ(g->dumpBody(),
            "%2 = read reg 1(%0) : v4f32, ch\n"
            "%3 = read reg 2(%0) : v4f32, ch\n"
            "%5 = write reg 0(%16, %0) : ch\n"
            "%6 = read reg 3(%0) : v2f16, ch\n"
            "%9 = write reg 4(%14, %0) : ch\n"
            "%10 = write reg 5(%12, %0) : ch\n"
            "%11 = fFrc(%6 xyzw, _) : v2f16.xy\n"
            "%12 = fAdd(%6 xyzw, %11 -xyzw, _) : v2f16.xy\n"
            "%13 = fFrc(%6 xyzw, _) : v2f16.xy\n"
            "%14 = fAdd(%6 xyzw, %13 -xyzw, _) : v2f16.xy\n"
            "%15 = fFrc(%2 -abs(yyzw), _) : v4f32.xy--\n"
            "%16 = fAdd(%2 -abs(yyzw), %15 -xyzw, %3) : v4f32.xy--\n");
  EXPECT_EQ(h->getUseCount(), 4u);
}

}  // namespace
}  // namespace vorna::testing
