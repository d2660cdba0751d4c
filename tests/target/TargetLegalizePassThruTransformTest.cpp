// The target's "legalize pass-thru": special-register reads are always copied, and the
// copies are VMov for f16 and f32 lanes and Mov for every other type.
#include <gtest/gtest.h>

#include "support/NodeGraphBuilder.h"
#include "target/TargetLegalizePassThruTransform.h"
#include "target/TargetMemoryNodes.h"

namespace vorna::testing {
namespace {

using T = NodeValueType;

class TargetLegalizePassThruTest : public NodeGraphTest {
protected:
  void legalize() {
    NodeTransformRef transform;
    createTargetLegalizePassThruTransform(transform);
    EXPECT_STREQ(transform->getDisplayName(), "legalize pass-thru");
    EXPECT_STREQ(transform->getKey(), "legalizepassthru");
    EXPECT_TRUE(transform->run(*graph()));
  }
};

TEST_F(TargetLegalizePassThruTest, CopiesAreTargetMovesByLaneType) {
  struct Case {
    T type;
    const char* copy;
  };
  const Case cases[] = {
      {T::V4F32, "VMov(%2 v4f32.xyzw, _) : v4f32.xyzw"},
      {T::F32, "VMov(%4 f32.xyzw, _) : f32.x"},
      {T::V2F16, "VMov(%6 v2f16.xyzw, _) : v2f16.xy"},
      {T::V4F16, "VMov(%8 v4f16.xyzw, _) : v4f16.xyzw"},
      {T::I32, "Mov(%10) : i32"},
      {T::V4I8, "Mov(%12) : v4i8"},
      {T::X10, "Mov(%14) : x10"},
  };
  for (const Case& c : cases) {
    // A special-register read used by this node alone is copied all the same.
    SpecialRegisterReadNode* read = SpecialRegisterReadNode::create(
        graph(), SpecialRegister(0), c.type, SourceLocation());
    UnaryNode* move =
        g->unary(isFloatNodeType(c.type) ? NodeOp::FMOV : NodeOp::IMOV, c.type, read);
    setMask(move, "x---");
    move->setInput(1, read);
  }
  std::uint32_t firstNew = graph()->getNextId();
  legalize();
  for (std::uint32_t i = 0; i < sizeof(cases) / sizeof(cases[0]); ++i) {
    SCOPED_TRACE(getNodeTypeName(cases[i].type));
    std::string line = printNodeLine(*graph()->findNode(firstNew + i));
    EXPECT_EQ(line.substr(line.find('=') + 2), cases[i].copy);
    EXPECT_EQ(graph()->findNode(3 + 2 * i)->getInputNode(1)->getId(), firstNew + i);
  }
}

}  // namespace
}  // namespace vorna::testing
