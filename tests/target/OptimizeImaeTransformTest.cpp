// "optimize IMAE (t)": a pack that only moves one 16-bit half into the half an Imae reads
// gives way to the Imae reading the other half of the pack's source.
#include <gtest/gtest.h>

#include <functional>

#include "support/NodeGraphBuilder.h"
#include "support/TransformCases.h"
#include "target/OptimizeImaeTransform.h"
#include "target/TargetAluNodes.h"
#include "target/TargetIntegerNodes.h"

namespace vorna::testing {
namespace {

using T = NodeValueType;
using B = NodeGraphBuilder;

// A VPck of the value with the given lane selectors, writing lanes x and y.
VectorAluNode* pack(B& g, NodeRef value, const char* swizzle, T from = T::V2I16) {
  VectorAluNode* node = VectorAluNode::create1(g.graph(), TargetOp::VPCK, from, T::V2I16);
  setSwizzle(node, 0, swizzle);
  return g.with(node, {value});
}

Imae* imae(B& g, NodeRef a, NodeRef b, NodeRef c, std::uint32_t halfOfA = Imae::LOW_HALF) {
  Imae* node = g.with(Imae::create(g.graph(), false, Imae::U32), {a, b, c});
  node->setHalfSelect(0, halfOfA);
  g.with(WriteRegNode::create(g.graph(), 0), {node, g.entryChain()});
  return node;
}

struct Case {
  const char* title;
  std::function<void(B&)> build;
  const char* expected;  // null: unchanged
};

class OptimizeImaeTest : public TransformCaseTest {};

TEST_F(OptimizeImaeTest, HalfMovingPacksFoldIntoTheHalfSelects) {
  const Case cases[] = {
      {"lane y moved into the low half read", [](B& g) {
         ReadRegNode* a = g.reg(T::V2I16, 1);
         ReadRegNode* b = g.reg(T::V2I16, 2);
         VectorAluNode* moved = pack(g, a, "yyzw");
         imae(g, moved, b, g.reg(T::I32, 3));
       },
       "%2 = read reg 1(%0) : v2i16, ch\n"
       "%3 = read reg 2(%0) : v2i16, ch\n"
       "%5 = read reg 3(%0) : i32, ch\n"
       "%6 = Imae.usgn(%2 hi, %3 lo, %5 u32) : i32\n"
       "%7 = write reg 0(%6, %0) : ch\n"},
      // The second factor too; the pack stays for its other user.
      {"lane x moved into the high half read", [](B& g) {
         ReadRegNode* a = g.reg(T::V2I16, 1);
         VectorAluNode* moved = pack(g, a, "xxzw");
         ReadRegNode* b = g.reg(T::V2I16, 2);
         Imae* node = imae(g, b, moved, g.reg(T::I32, 3));
         node->setHalfSelect(1, Imae::HIGH_HALF);
         g.with(WriteRegNode::create(g.graph(), 4), {moved, g.entryChain()});
       },
       "%2 = read reg 1(%0) : v2i16, ch\n"
       "%3 = VPck src:usgn dst:usgn(%2 v2i16.xxzw, _) : v2i16.xy\n"
       "%4 = read reg 2(%0) : v2i16, ch\n"
       "%5 = read reg 3(%0) : i32, ch\n"
       "%6 = Imae.usgn(%4 lo, %2 lo, %5 u32) : i32\n"
       "%7 = write reg 0(%6, %0) : ch\n"
       "%8 = write reg 4(%3, %0) : ch\n"},
  };
  runTransformCases(
      cases, std::size(cases), [](NodeTransformRef& t, const Case&) { createOptimizeImaeTransform(t); }, "optimize IMAE (t)",
      "optimizeimae");
}

TEST_F(OptimizeImaeTest, PacksThatConvertOrKeepTheirLaneStay) {
  ReadRegNode* a = g->reg(T::V2I16, 1);
  ReadRegNode* b = g->reg(T::V2I16, 2);
  imae(*g, pack(*g, a, "xyzw"), b, b);
  VectorAluNode* normalising = pack(*g, a, "yyzw");
  normalising->setNormalizing(true);
  imae(*g, normalising, b, b);
  VectorAluNode* signedToUnsigned = pack(*g, a, "yyzw");
  signedToUnsigned->setSourceSigned(true);
  imae(*g, signedToUnsigned, b, b);
  imae(*g, pack(*g, g->reg(T::V4I8, 3), "yyzw", T::V4I8), b, b);
  // The addend is never looked at.
  imae(*g, b, b, pack(*g, a, "yyzw"));
  std::string before = g->dumpBody();
  NodeTransformRef transform;
  createOptimizeImaeTransform(transform);
  EXPECT_TRUE(transform->run(*graph()));
  EXPECT_EQ(g->dumpBody(), before);
}

}  // namespace
}  // namespace vorna::testing
