// "optimize reg alias (t)": register aliases go when both sides share a lane type or when
// every reader takes the raw bits anyway.
#include <gtest/gtest.h>

#include <functional>

#include "support/NodeGraphBuilder.h"
#include "support/TransformCases.h"
#include "target/OptimizeRegAliasTransform.h"
#include "target/TargetAluNodes.h"
#include "target/TargetIntegerNodes.h"

namespace vorna::testing {
namespace {

using T = NodeValueType;
using B = NodeGraphBuilder;

// The dump compared is of the whole body, so a removed alias shows up as a gap in the ids as well
// as in the operands of its former readers.
struct Case {
  const char* title;
  std::function<void(B&)> build;
  const char* expected;  // null: unchanged
};

RegAlias* alias(B& g, T type, NodeRef source) {
  return g.with(RegAlias::create(g.graph(), type), {source});
}

// A case with two results passes a second register number, so that each reader has a write of its
// own.
void writeReg(B& g, NodeRef value, std::uint32_t reg = 0) {
  g.with(WriteRegNode::create(g.graph(), reg), {value, g.entryChain()});
}

TargetBitwiseNode* bitwiseAnd(B& g, NodeRef a, NodeRef b) {
  return g.with(TargetBitwiseNode::create(g.graph(), TargetOp::AND, T::I32), {a, b});
}

class OptimizeRegAliasTest : public TransformCaseTest {
protected:
  void run(const Case* cases, std::size_t count) {
    runTransformCases(cases, count, [](NodeTransformRef& out, const Case&) { createOptimizeRegAliasTransform(out); },
                      "optimize reg alias (t)", "kestoptimizeregalias");
  }
};

// An alias goes by making its readers use its source directly. That is harmless if the lane type
// is unchanged or if no reader interprets the bits by type; an alias without readers meets the
// second condition trivially.
TEST_F(OptimizeRegAliasTest, AliasesThatChangeNothingGo) {
  const Case cases[] = {
      {"one lane type on both sides, whatever reads it",
       [](B& g) {
         // The two sides differ in lane count but both have f16 lanes. The VAdd keeps its own
         // v4f16 operand type and simply names %2 in place of the alias %3.
         RegAlias* wide = alias(g, T::V4F16, g.reg(T::V2F16, 1));
         writeReg(g, g.with(VectorAluNode::createUniform(g.graph(), TargetOp::VADD, T::V4F16), {wide, wide}));
       },
       "%2 = read reg 1(%0) : v2f16, ch\n"
       "%4 = VAdd(%2 v4f16.xyzw, %2 v4f16.xyzw, _) : v4f16.xyzw\n"
       "%5 = write reg 0(%4, %0) : ch\n"},
      {"only raw-bit readers",
       [](B& g) {
         // The lane types f32 and i32 differ, so this one depends on its readers: the And and all
         // three Imae operands take the bits as they are.
         RegAlias* bits = alias(g, T::I32, g.reg(T::F32, 1));
         writeReg(g, bitwiseAnd(g, bits, g.intImm(T::I32, {0xFF})));
         writeReg(g, g.with(Imae::create(g.graph(), false, Imae::U32), {bits, bits, bits}), 1);
       },
       "%2 = read reg 1(%0) : f32, ch\n"
       "%4 = imm: 0xFF() : i32\n"
       "%5 = And(%2, %4) : i32\n"
       "%6 = write reg 0(%5, %0) : ch\n"
       "%7 = Imae.usgn(%2 lo, %2 lo, %2 u32) : i32\n"
       "%8 = write reg 1(%7, %0) : ch\n"},
      {"no reader at all",
       [](B& g) { alias(g, T::I32, g.reg(T::F32, 1)); },
       "%2 = read reg 1(%0) : f32, ch\n"},
  };
  run(cases, std::size(cases));
}

// The x10 cases mirror ones that are removed above, with raw readers or no reader at all. An x10
// type on either side therefore outweighs what the readers would allow.
TEST_F(OptimizeRegAliasTest, AliasesThatReinterpretStay) {
  const Case cases[] = {
      {"a typed reader next to a raw one",
       [](B& g) {
         RegAlias* bits = alias(g, T::I32, g.reg(T::F32, 1));
         writeReg(g, bitwiseAnd(g, bits, g.intImm(T::I32, {0xFF})));
         // One typed reader is enough to keep the alias for all of them: the And still reads it
         // too, and is not redirected on its own.
         writeReg(g, g.with(VectorAluNode::createUniform(g.graph(), TargetOp::VADD, T::I32), {bits, bits}), 1);
       },
       nullptr},
      {"x10 on one side, raw readers only",
       [](B& g) {
         RegAlias* bits = alias(g, T::I32, g.reg(T::X10, 1));
         writeReg(g, bitwiseAnd(g, bits, g.intImm(T::I32, {0xFF})));
       },
       nullptr},
      {"x10 on the other side",
       [](B& g) { alias(g, T::X10, g.reg(T::F32, 1)); },
       nullptr},
  };
  run(cases, std::size(cases));
}

}  // namespace
}  // namespace vorna::testing
