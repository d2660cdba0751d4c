// "optimize register bandwidth (t)": the operand reading more distinct lanes, or the
// uniform loaded at a computed position, goes first in commutative vector operations.
#include <gtest/gtest.h>

#include <functional>

#include "support/NodeGraphBuilder.h"
#include "support/TransformCases.h"
#include "support/UniformBindingResources.h"
#include "target/OptimizeRegisterBandwidthTransform.h"
#include "target/TargetAluNodes.h"

namespace vorna::testing {
namespace {

using T = NodeValueType;
using B = NodeGraphBuilder;

// Both operands start with the given type and a full swizzle; callers narrow the swizzles
// afterwards through the returned node. The write to register 0 gives the result a user.
VectorAluNode* vector2(B& g, NodeOpcode opcode, T type, NodeRef a, NodeRef b) {
  VectorAluNode* node = g.with(VectorAluNode::createUniform(g.graph(), opcode, type), {a, b});
  g.with(WriteRegNode::create(g.graph(), 0), {node, g.entryChain()});
  return node;
}

// The build function also receives the module and the resources, which only the cases with
// uniforms need.
struct Case {
  const char* title;
  std::function<void(B&, IrModule*, UniformBindingResources&)> build;
  const char* expected;  // null: unchanged
};

class OptimizeRegisterBandwidthTest : public TransformCaseTest {
protected:
  void run(const Case* cases, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) {
      const Case& c = cases[i];
      SCOPED_TRACE(c.title);
      // Every case starts with an empty builder, so ids begin again at %2. The old one is released
      // before it is destroyed. The module and resources are not renewed and carry over from case
      // to case.
      g->release();
      destroyObject(g);
      g = makeObject<NodeGraphBuilder>();
      c.build(*g, module(), resources);
      // The dump has to be taken before the run, since the transform changes the graph in place;
      // it is the expectation when `expected` is null.
      const std::string before = g->dumpBody();
      NodeTransformRef transform;
      createOptimizeRegisterBandwidthTransform(transform);
      EXPECT_STREQ(transform->getDisplayName(), "optimize register bandwidth (t)");
      EXPECT_STREQ(transform->getKey(), "optimizeregisterbandwidth");
      EXPECT_TRUE(transform->run(*graph()));
      EXPECT_EQ(g->dumpBody(), c.expected == nullptr ? before : c.expected);
    }
  }

  // Google Test creates a new fixture for each test, so this is shared by the cases of one test
  // but not between tests.
  UniformBindingResources resources;
};

// A uniform loaded at the position the node gives, chained to the entry.
LoadUniform* uniform(B& g, IrModule* module, UniformBindingResources& resources, NodeRef position) {
  IrGlobalConstant* u = resources.addUniform(module, 0, 14, 0, IrVectorType::get(IrScalarKind::FP32, 4), 4);
  // Whether the position is an immediate or a register read is what the tests vary; the offset of
  // 0 and size of 16 stay fixed.
  return g.with(LoadUniform::create(g.graph(), T::V4F32, u, 0, 16), {position, g.entryChain()});
}

TEST_F(OptimizeRegisterBandwidthTest, OperandsAreExchanged) {
  const Case cases[] = {
      {"v4f32: a replicated first operand trades places with a full one",
       [](B& g, IrModule*, UniformBindingResources&) {
         // Register 2 is read first and gets %2, although it starts out as the second operand.
         auto* reg2 = g.reg(T::V4F32, 2);
         VectorAluNode* sum = vector2(g, TargetOp::VADD, T::V4F32, g.reg(T::V4F32, 1), reg2);
         // "xxxx" reads one distinct lane and "xyzz" reads three, so the second operand moves to
         // the front. Each swizzle travels with its operand; the sum is the same either way.
         setSwizzle(sum, 0, "xxxx");
         setSwizzle(sum, 1, "xyzz");
       },
       "%2 = read reg 2(%0) : v4f32, ch\n"
       "%3 = read reg 1(%0) : v4f32, ch\n"
       "%4 = VAdd(%2 v4f32.xyzz, %3 v4f32.xxxx, _) : v4f32.xyzw\n"
       "%5 = write reg 0(%4, %0) : ch\n"},
      {"the operand types go with the operands",
       [](B& g, IrModule*, UniformBindingResources&) {
         auto* reg1 = g.reg(T::V4F16, 1);
         auto* reg2 = g.reg(T::V4F32, 2);
         // The operands have different types, so an exchange that moved only the inputs would read
         // v4f16 as v4f32. Here "xyxy" has two distinct lanes against four, and the type, swizzle
         // and input all change places.
         VectorAluNode* product = g.with(
             VectorAluNode::create2(g.graph(), TargetOp::VMUL, T::V4F16, T::V4F32, T::V4F32), {reg1, reg2});
         setSwizzle(product, 0, "xyxy");
         g.with(WriteRegNode::create(g.graph(), 0), {product, g.entryChain()});
       },
       "%2 = read reg 1(%0) : v4f16, ch\n"
       "%3 = read reg 2(%0) : v4f32, ch\n"
       "%4 = VMul(%3 v4f32.xyzw, %2 v4f16.xyxy, _) : v4f32.xyzw\n"
       "%5 = write reg 0(%4, %0) : ch\n"},
      {"a uniform loaded at a computed position goes first",
       [](B& g, IrModule* module, UniformBindingResources& resources) {
         // The position comes from a register, so it counts as computed. Both operands read four
         // lanes, a tie on lane count, which leaves the uniform to decide the order.
         auto* uniform2 = uniform(g, module, resources, g.reg(T::I32, 2));
         vector2(g, TargetOp::VMUL, T::V4F32, g.reg(T::V4F32, 1), uniform2);
       },
       "%2 = read reg 2(%0) : i32, ch\n"
       "%3 = LoadUniform:u buf:0 offset:0x0 size:16(%2, %0) : v4f32\n"
       "%4 = read reg 1(%0) : v4f32, ch\n"
       "%5 = VMul(%3 v4f32.xyzw, %4 v4f32.xyzw, _) : v4f32.xyzw\n"
       "%6 = write reg 0(%5, %0) : ch\n"},
  };
  run(cases, std::size(cases));
}

TEST_F(OptimizeRegisterBandwidthTest, OperandsStay) {
  const Case cases[] = {
      {"v4f16 is not exchanged for its lane counts",
       [](B& g, IrModule*, UniformBindingResources&) {
         auto* reg2 = g.reg(T::V4F16, 2);
         VectorAluNode* sum = vector2(g, TargetOp::VADD, T::V4F16, g.reg(T::V4F16, 1), reg2);
         // One lane against four would cause an exchange in v4f32, as in the first case above, so
         // it is the f16 type that keeps this order.
         setSwizzle(sum, 0, "xxxx");
       },
       nullptr},
      {"both uniforms loaded at computed positions",
       [](B& g, IrModule* module, UniformBindingResources& resources) {
         // Both operands qualify for the first place and both read four lanes, so neither has a
         // claim over the other.
         auto* uniform2 = uniform(g, module, resources, g.reg(T::I32, 2));
         vector2(g, TargetOp::VMUL, T::V4F32, uniform(g, module, resources, g.reg(T::I32, 1)), uniform2);
       },
       nullptr},
      {"a uniform loaded at a constant position",
       [](B& g, IrModule* module, UniformBindingResources& resources) {
         // An immediate position gives the uniform no preference. Apart from the position, this
         // matches the uniform case that is exchanged above.
         auto* uniform2 = uniform(g, module, resources, g.intImm(T::I32, {0}));
         vector2(g, TargetOp::VMUL, T::V4F32, g.reg(T::V4F32, 1), uniform2);
       },
       nullptr},
      {"VFrc is never touched",
       [](B& g, IrModule*, UniformBindingResources&) {
         auto* reg2 = g.reg(T::V4F32, 2);
         VectorAluNode* fraction = vector2(g, TargetOp::VFRC, T::V4F32, g.reg(T::V4F32, 1), reg2);
         // The lane counts are one against four in v4f32, enough to exchange a VAdd, so the opcode
         // alone holds this node back.
         setSwizzle(fraction, 0, "xxxx");
       },
       nullptr},
  };
  run(cases, std::size(cases));
}

}  // namespace
}  // namespace vorna::testing
