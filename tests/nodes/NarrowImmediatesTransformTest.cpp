// "narrow immediates": repeated lanes of a vector immediate merge, unread lanes go, and
// the readers' swizzles follow the lanes that are left.
#include <gtest/gtest.h>

#include <functional>

#include "nodes/NarrowImmediatesTransform.h"
#include "support/NodeGraphBuilder.h"
#include "support/TransformCases.h"

namespace vorna::testing {
namespace {

using T = NodeValueType;
using B = NodeGraphBuilder;

// The tests run the transform over tables of small graphs. Each Case builds its graph through a
// NodeGraphBuilder and gives either the dump expected afterwards or null when nothing may change.
// The scale helper multiplies a register by the immediate under test and passes the product to
// keep, which ties it to a register write chained to the graph's entry, so the immediate has a
// reader. The run method hands a whole table, with the call that creates the transform, to the
// shared case runner. Node numbers in the dumps follow creation order, so changing the order of
// builder calls changes the expected text.
void keep(B& g, NodeRef value, std::uint32_t reg = 0) {
  g.with(WriteRegNode::create(g.graph(), reg), {value, g.entryChain()});
}

// x * immediate, with the immediate read through the given swizzle.
BinaryNode* scale(B& g, T type, NodeRef immediate, const char* swizzle = "xyzw") {
  // The register is operand 0 and the immediate operand 1, so the swizzle set below belongs to the
  // immediate. In the dumps %2 is missing because it was the old immediate; its replacement is
  // appended after the write as %6.
  BinaryNode* product = g.binary(NodeOp::FMUL, type, g.reg(type, 1), immediate);
  setSwizzle(product, 1, swizzle);
  keep(g, product);
  return product;
}

struct Case {
  const char* title;
  std::function<void(B&)> build;
  const char* expected;  // null: unchanged
};

class NarrowImmediatesTest : public TransformCaseTest {
protected:
  void run(const Case* cases, std::size_t count) {
    runTransformCases(
        cases, count, [](NodeTransformRef& out, const Case&) { createNarrowImmediatesTransform(out); },
        "narrow immediates", "narrowimmediates");
  }
};

TEST_F(NarrowImmediatesTest, RepeatedAndUnreadLanesGo) {
  const Case cases[] = {
      {"v4f16 (0.5, 0.5, 0.5, 1.0) becomes v2f16 (0.5, 1.0) read as xxxy",
       [](B& g) { scale(g, T::V4F16, g.floatImm(T::V4F16, {0.5, 0.5, 0.5, 1.0})); },
       "%3 = read reg 1(%0) : v4f16, ch\n"
       "%4 = fMul(%3 xyzw, %6 xxxy, _) : v4f16.xyzw\n"
       "%5 = write reg 0(%4, %0) : ch\n"
       "%6 = imm: 0.5 1.0() : v2f16\n"},
      {"read only through x and w: the same v2f16",
       [](B& g) {
         // Lanes y and z are never selected. The 0.5 of x stays in x and the 1.0 of w moves to y,
         // so xwxw turns into xyxy.
         BinaryNode* product = scale(g, T::V4F16, g.floatImm(T::V4F16, {0.5, 0.5, 0.5, 1.0}), "xwxw");
         setMask(product, "xy--");
       },
       "%3 = read reg 1(%0) : v4f16, ch\n"
       "%4 = fMul(%3 xyzw, %6 xyxy, _) : v4f16.xy--\n"
       "%5 = write reg 0(%4, %0) : ch\n"
       "%6 = imm: 0.5 1.0() : v2f16\n"},
      {"lane y stays for the equal lane z that is read: (5, 7, 7, 5) read as zw",
       [](B& g) {
         // No reader selects x or y, yet those are the lanes kept, because the first lane holding
         // a value stands for its equals. Selector z (7) becomes y and w (5) becomes x, giving
         // yxyx.
         BinaryNode* product = scale(g, T::V4F16, g.floatImm(T::V4F16, {5.0, 7.0, 7.0, 5.0}), "zwzw");
         setMask(product, "xy--");
       },
       "%3 = read reg 1(%0) : v4f16, ch\n"
       "%4 = fMul(%3 xyzw, %6 yxyx, _) : v4f16.xy--\n"
       "%5 = write reg 0(%4, %0) : ch\n"
       "%6 = imm: 5.0 7.0() : v2f16\n"},
      {"a reader through two operands is rewritten once per operand",
       [](B& g) {
         FloatImmediateNode* constant = g.floatImm(T::V4F16, {2.0, 2.0, 3.0, 3.0});
         // The same node feeds operands 0 and 2 with different swizzles. With 2.0 now in x and 3.0
         // in y, xyzw becomes xxyy and wzyx becomes yyxx.
         MadNode* mad = g.mad(NodeOp::FMAD, T::V4F16, constant, g.reg(T::V4F16, 1), constant);
         setSwizzle(mad, 2, "wzyx");
         keep(g, mad);
       },
       "%3 = read reg 1(%0) : v4f16, ch\n"
       "%4 = fMad(%6 xxyy, %3 xyzw, %6 yyxx, _) : v4f16.xyzw\n"
       "%5 = write reg 0(%4, %0) : ch\n"
       "%6 = imm: 2.0 3.0() : v2f16\n"},
      // 0.0 and -0.0 compare equal.
      {"signed zeros merge",
       [](B& g) { scale(g, T::V4F16, g.floatImm(T::V4F16, {4.0, 0.0, -0.0, 0.0})); },
       "%3 = read reg 1(%0) : v4f16, ch\n"
       "%4 = fMul(%3 xyzw, %6 xyyy, _) : v4f16.xyzw\n"
       "%5 = write reg 0(%4, %0) : ch\n"
       "%6 = imm: 4.0 0.0() : v2f16\n"},
  };
  run(cases, std::size(cases));
}

TEST_F(NarrowImmediatesTest, ImmediatesThatCannotShrinkStay) {
  const Case cases[] = {
      {"(1, 2, 3, 4) repeats nothing, whatever its readers read",
       [](B& g) { scale(g, T::V4I32, g.intImm(T::V4I32, {1, 2, 3, 4}), "xxxx"); },
       nullptr},
      {"a scalar immediate",
       [](B& g) { scale(g, T::F32, g.floatImm(T::F32, {2.0})); },
       nullptr},
      {"an immediate only a register write reads",
       [](B& g) { keep(g, g.floatImm(T::V4F32, {1.0})); },
       nullptr},
      // Rebuilding these would save no constant word, only move the readers' lanes.
      {"v4f32 (0.5, 0.5, 0.5, 1.0): no smaller type holds two f32 lanes",
       [](B& g) { scale(g, T::V4F32, g.floatImm(T::V4F32, {0.5, 0.5, 0.5, 1.0})); },
       nullptr},
      {"one value in every lane",
       [](B& g) { scale(g, T::V4F16, g.floatImm(T::V4F16, {0.5, 0.5, 0.5, 0.5})); },
       nullptr},
      {"an integer vector with repeated lanes",
       [](B& g) {
         // Only two distinct values are left here, as in the v4f16 cases that shrink, but the i32
         // vector is still expected to stay.
         auto* imm = g.intImm(T::V4I32, {5, 7, 7, 7});
         keep(g, g.binary(NodeOp::IUMUL, T::V4I32, g.reg(T::V4I32, 1), imm));
       },
       nullptr},
      {"NaN lanes equal nothing, so three distinct lanes are left",
       [](B& g) {
         FloatImmediateNode* constant = g.floatImm(T::V4F16, {1.0, 1.0, 0.0, 0.0});
         // The 1.0 lanes could merge, but NaN differs even from itself, so 1.0, NaN, NaN would
         // remain, one lane more than v2f16 holds.
         constant->getLane(2).initFromDouble(FloatKind::HALF, __builtin_nan(""));
         constant->getLane(3).initFromDouble(FloatKind::HALF, __builtin_nan(""));
         scale(g, T::V4F16, constant);
       },
       nullptr},
  };
  run(cases, std::size(cases));
}

TEST_F(NarrowImmediatesTest, APassThroughReaderKeepsTheLanesButOperandsMove) {
  // The fAdd reads the immediate as its pass-through value, so the immediate keeps its four
  // lanes; the fMul's selectors of y and w move to x and z.
  const Case cases[] = {
      {"v4f32 (0.25, 0.25, 2.0, 2.0)",
       [](B& g) {
         FloatImmediateNode* constant = g.floatImm(T::V4F32, {0.25, 0.25, 2.0, 2.0});
         // Lane y equals x and w equals z, so wzyx is expected as zzxx although the immediate
         // itself is untouched.
         scale(g, T::V4F32, constant, "wzyx");
         // Made in its own statement because C++ leaves the evaluation order of call arguments
         // open; two reg calls inside one call could swap %6 and %7 in the dump.
         auto* reg3 = g.reg(T::V4F32, 3);
         BinaryNode* sum = g.binary(NodeOp::FADD, T::V4F32, g.reg(T::V4F32, 2), reg3);
         setMask(sum, "x---");
         // Input 2 prints as a bare %2 without a swizzle, so there are no selectors that could
         // follow moved lanes.
         sum->setInput(2, constant);
         keep(g, sum, 1);
       },
       "%2 = imm: 0.25 0.25 2.0 2.0() : v4f32\n"
       "%3 = read reg 1(%0) : v4f32, ch\n"
       "%4 = fMul(%3 xyzw, %2 zzxx, _) : v4f32.xyzw\n"
       "%5 = write reg 0(%4, %0) : ch\n"
       "%6 = read reg 3(%0) : v4f32, ch\n"
       "%7 = read reg 2(%0) : v4f32, ch\n"
       "%8 = fAdd(%7 xyzw, %6 xyzw, %2) : v4f32.x---\n"
       "%9 = write reg 1(%8, %0) : ch\n"},
  };
  run(cases, std::size(cases));
}

}  // namespace
}  // namespace vorna::testing
