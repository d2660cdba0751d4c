// "f16 texcoord selection (t)": a texture read whose coordinate only widens a v4f16 value
// reads that value with f16 coordinate lanes.
#include <gtest/gtest.h>

#include <functional>

#include "ir/IrType.h"
#include "support/NodeGraphBuilder.h"
#include "support/TransformCases.h"
#include "target/F16TexcoordSelectionTransform.h"

namespace vorna::testing {
namespace {

using T = NodeValueType;
using B = NodeGraphBuilder;

// Builds the register read as %2 and its conversion as %3. The defaults give the one shape that
// the transform accepts, v4f16 to v4f32; the other arguments produce near misses.
ConvertNode* widen(B& g, T from = T::V4F16, T to = T::V4F32) {
  auto* reg1 = g.reg(from, 1);
  return g.with(ConvertNode::create(g.graph(), NodeOp::CONV_FLT_FLT, from, to), {reg1});
}

// Sets only the coordinate, so the remaining operands print as "_" in the dump. The register write
// gives the read a user.
TextureNode* sample(B& g, NodeOpcode opcode, NodeRef coordinate, bool pcf = false) {
  TextureNode* read = g.with(TextureNode::create(g.graph(), opcode, T::V4F32, T::V4F32,
                                                 IrSamplerType::get(SamplerDimension::DIM_2D), nullptr,
                                                 pcf, SourceLocation(), 1),
                             {coordinate});
  g.with(WriteRegNode::create(g.graph(), 0), {read, g.entryChain()});
  return read;
}

struct Case {
  const char* title;
  std::function<void(B&)> build;
  const char* expected;  // null: unchanged
};

class F16TexcoordSelectionTest : public TransformCaseTest {
protected:
  // Shared by both tests, so the accepted and the rejected shapes go through the same transform,
  // display name and key.
  void run(const Case* cases, std::size_t count) {
    runTransformCases(
        cases, count, [](NodeTransformRef& out, const Case&) { createF16TexcoordSelectionTransform(out); },
        "f16 texcoord selection (t)", "f16texcoordselection");
  }
};

TEST_F(F16TexcoordSelectionTest, WidenedHalfCoordinatesAreReadDirectly) {
  const Case cases[] = {
      {"two reads of one widening; the conversion stays",
       [](B& g) {
         // Both reads switch from %3 to %2 and their coordinate operands are marked f16. The
         // conversion has no user afterwards but is still in the dump, since this transform does
         // not remove dead nodes.
         ConvertNode* coordinate = widen(g);
         sample(g, NodeOp::TEXLD, coordinate);
         sample(g, NodeOp::TEXLDP, coordinate);
       },
       "%2 = read reg 1(%0) : v4f16, ch\n"
       "%3 = convFltFlt (v4f16 -> v4f32)(%2 xyzw, _) : v4f32.xyzw\n"
       "%4 = texld 2D(%2 f16, _ f16, _ f16, _ sampler, _) : v4f32.xyzw\n"
       "%5 = write reg 0(%4, %0) : ch\n"
       "%6 = texldp 2D(%2 f16, _ f16, _ f16, _ sampler, _) : v4f32.xyzw\n"
       "%7 = write reg 0(%6, %0) : ch\n"},
  };
  run(cases, std::size(cases));
}

TEST_F(F16TexcoordSelectionTest, OtherCoordinatesAndReadsStay) {
  // Each case breaks one condition of the rewrite. The last ones, without a body of their own,
  // vary the source width, the result type, the opcode and the pcf flag.
  const Case cases[] = {
      {"a swizzled widening",
       [](B& g) {
         ConvertNode* coordinate = widen(g);
         // The read would have to take y before x. Using the register directly would drop this
         // swap.
         setSwizzle(coordinate, 0, "yxzw");
         sample(g, NodeOp::TEXLD, coordinate);
       },
       nullptr},
      {"a negated widening",
       [](B& g) {
         ConvertNode* coordinate = widen(g);
         // The sign change is part of the conversion's operand and would be lost if the read
         // skipped the conversion.
         coordinate->setNegate(0, true);
         sample(g, NodeOp::TEXLD, coordinate);
       },
       nullptr},
      {"a widening with a pass-through value",
       [](B& g) {
         ConvertNode* coordinate = widen(g);
         // Only x and y come from the half value; z and w pass through from register 2. The
         // register behind the conversion therefore does not hold the whole coordinate.
         setMask(coordinate, "xy--");
         coordinate->setInput(1, g.reg(T::V4F32, 2));
         sample(g, NodeOp::TEXLD, coordinate);
       },
       nullptr},
      {"a widening from v2f16", [](B& g) { sample(g, NodeOp::TEXLD, widen(g, T::V2F16)); }, nullptr},
      {"a widening to f64 lanes", [](B& g) { sample(g, NodeOp::TEXLD, widen(g, T::V4F16, T::V4F64)); },
       nullptr},
      {"texldg", [](B& g) { sample(g, NodeOp::TEXLDG, widen(g)); }, nullptr},
      {"a pcf read", [](B& g) { sample(g, NodeOp::TEXLD, widen(g), true); }, nullptr},
  };
  run(cases, std::size(cases));
}

}  // namespace
}  // namespace vorna::testing
