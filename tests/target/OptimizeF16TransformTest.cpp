// "optimize f16 instructions (t)" and "optimize output register write (t)": half-precision
// multiply-adds write whole lane pairs and read through the supported f16 swizzles.
#include <gtest/gtest.h>

#include <functional>

#include "support/NodeGraphBuilder.h"
#include "support/TransformCases.h"
#include "ir/ProgramBinding.h"
#include "target/ColorWriteAnnotation.h"
#include "target/OptimizeF16Transform.h"
#include "target/OptimizeOutputRegisterWriteTransform.h"
#include "target/TargetAluNodes.h"

namespace vorna::testing {
namespace {

using T = NodeValueType;
using B = NodeGraphBuilder;

// One graph to build and the dump wanted after the transform. Dumps list nodes by id, and ids
// follow creation order, so reordering the statements in a build function changes the expected
// text even when the graph means the same.
struct Case {
  const char* title;
  std::function<void(B&)> build;
  const char* expected;  // null: unchanged
};

// VMad(reg 1, reg 2, reg 3) with the mask and, when `passThrough`, reg 4 behind it.
VectorAluNode* mad(B& g, const char* mask, bool passThrough = false, T type = T::V4F16) {
  // Each read is its own statement, which fixes the ids: registers 1 to 3 become %2 to %4. With a
  // pass-through, register 4 is %5 and the VMad %6; without one, the VMad is %5.
  auto* reg1 = g.reg(type, 1);
  auto* reg2 = g.reg(type, 2);
  auto* reg3 = g.reg(type, 3);
  // An empty reference leaves the fourth operand out, which the dump prints as "_". When it is
  // present, lanes the mask leaves out take their value from register 4.
  NodeRef reg4 = passThrough ? NodeRef(g.reg(type, 4)) : NodeRef();
  VectorAluNode* node = g.with(VectorAluNode::createUniform(g.graph(), TargetOp::VMAD, type),
                               {reg1, reg2, reg3, reg4});
  setMask(node, mask);
  return node;
}

// A VAdd of the node with itself through the swizzle, written to register 0.
void readThrough(B& g, Node* node, const char* swizzle) {
  // Taking the type from the node lets the same helper serve the v4f16 and v4f32 cases.
  T type = node->getOutputType(0);
  VectorAluNode* reader = g.with(VectorAluNode::createUniform(g.graph(), TargetOp::VADD, type), {node, node});
  // Both operands get the same swizzle and the reader writes all four lanes, so the lanes read
  // from the node are exactly the letters in the string: "yyww" reads y and w and leaves x and z
  // unread.
  setSwizzle(reader, 0, swizzle);
  setSwizzle(reader, 1, swizzle);
  g.with(WriteRegNode::create(g.graph(), 0), {reader, g.entryChain()});
}

class OptimizeF16Test : public TransformCaseTest {
protected:
  void run(const Case* cases, std::size_t count) {
    runTransformCases(cases, count, [](NodeTransformRef& out, const Case&) { createOptimizeF16Transform(out); },
                      "optimize f16 instructions (t)", "optimizef16");
  }
};

// The pairs are x with y and z with w. A mask of "xy--" fills one pair and leaves the other wholly
// to the pass-through, so it needs no change. The f32 case has a half-written pair, and only its
// type keeps it as it is.
TEST_F(OptimizeF16Test, WholePairsAndF32AreLeftAlone) {
  const Case cases[] = {
      {"xyzw", [](B& g) { readThrough(g, mad(g, "xyzw"), "xyzw"); }, nullptr},
      {"xy with a pass-through", [](B& g) { readThrough(g, mad(g, "xy--", true), "xyzw"); }, nullptr},
      {"f32 lanes", [](B& g) { readThrough(g, mad(g, "x---", true, T::V4F32), "xyzw"); }, nullptr},
  };
  run(cases, std::size(cases));
}

// The mask may shrink or grow as long as the lanes somebody reads keep their value. With "yyww"
// only y and w are read, and both come from register 4, so writing x and z can stop. With "xxzz"
// the pass-through lanes y and w are unread, so they can be overwritten and the mask becomes
// whole.
TEST_F(OptimizeF16Test, PairsWithAPassThroughFollowTheReads) {
  const Case cases[] = {
      {"x and z written, nobody reads them: no lane written",
       [](B& g) { readThrough(g, mad(g, "x-z-", true), "yyww"); },
       "%2 = read reg 1(%0) : v4f16, ch\n"
       "%3 = read reg 2(%0) : v4f16, ch\n"
       "%4 = read reg 3(%0) : v4f16, ch\n"
       "%5 = read reg 4(%0) : v4f16, ch\n"
       "%6 = VMad(%2 v4f16.xyzw, %3 v4f16.xyzw, %4 v4f16.xyzw, %5) : v4f16.----\n"
       "%7 = VAdd(%6 v4f16.yyww, %6 v4f16.yyww, _) : v4f16.xyzw\n"
       "%8 = write reg 0(%7, %0) : ch\n"},
      {"x and z written, y and w unread: all four written",
       [](B& g) { readThrough(g, mad(g, "x-z-", true), "xxzz"); },
       "%2 = read reg 1(%0) : v4f16, ch\n"
       "%3 = read reg 2(%0) : v4f16, ch\n"
       "%4 = read reg 3(%0) : v4f16, ch\n"
       "%5 = read reg 4(%0) : v4f16, ch\n"
       "%6 = VMad(%2 v4f16.xyzw, %3 v4f16.xyzw, %4 v4f16.xyzw, %5) : v4f16.xyzw\n"
       "%7 = VAdd(%6 v4f16.xxzz, %6 v4f16.xxzz, _) : v4f16.xyzw\n"
       "%8 = write reg 0(%7, %0) : ch\n"},
      {"a read through the pass-through counts the lanes its reader keeps",
       [](B& g) {
         // The VMad is used only as the pass-through of the VMov below, so no swizzle says which
         // of its lanes matter.
         VectorAluNode* node = mad(g, "x---", true);
         auto* reg5 = g.reg(T::V4F16, 5);
         VectorAluNode* reader = g.with(VectorAluNode::createUniform(g.graph(), TargetOp::VMOV, T::V4F16),
                                        {reg5, node});
         // The VMov writes x, z and w itself and lets only y through. Lane y of the VMad is
         // register 4's value, and its computed x reaches nobody, so the VMad mask drops to
         // "----".
         setMask(reader, "x-zw");
         g.with(WriteRegNode::create(g.graph(), 0), {reader, g.entryChain()});
       },
       "%2 = read reg 1(%0) : v4f16, ch\n"
       "%3 = read reg 2(%0) : v4f16, ch\n"
       "%4 = read reg 3(%0) : v4f16, ch\n"
       "%5 = read reg 4(%0) : v4f16, ch\n"
       "%6 = VMad(%2 v4f16.xyzw, %3 v4f16.xyzw, %4 v4f16.xyzw, %5) : v4f16.----\n"
       "%7 = read reg 5(%0) : v4f16, ch\n"
       "%8 = VMov(%7 v4f16.xyzw, %6) : v4f16.x-zw\n"
       "%9 = write reg 0(%8, %0) : ch\n"},
  };
  run(cases, std::size(cases));
}

// Here one pair mixes a computed lane with a pass-through lane and both are read, so changing the
// mask alone would lose a value. The VMad gives up its pass-through and writes whole pairs, and a
// new node, which the reader is moved to, puts register 4's lanes back.
TEST_F(OptimizeF16Test, HalfWrittenPairsThatAreReadAreMerged) {
  // In the x case the VMad also writes y, which the VMul replaces by register 4 times 1.0 while x
  // passes through. In the x y z case one move yields 1 1 1 w from register 4 and the other x y z
  // 1 from the VMad, so each product lane is a wanted value times 1. For w alone the two sources
  // trade patterns.
  const Case cases[] = {
      {"x only: the pass-through times 1.0 under y z w",
       [](B& g) { readThrough(g, mad(g, "x---", true), "xyzw"); },
       "%2 = read reg 1(%0) : v4f16, ch\n"
       "%3 = read reg 2(%0) : v4f16, ch\n"
       "%4 = read reg 3(%0) : v4f16, ch\n"
       "%5 = read reg 4(%0) : v4f16, ch\n"
       "%6 = VMad(%2 v4f16.xyzw, %3 v4f16.xyzw, %4 v4f16.xyzw, _) : v4f16.xy--\n"
       "%7 = VAdd(%9 v4f16.xyzw, %9 v4f16.xyzw, _) : v4f16.xyzw\n"
       "%8 = write reg 0(%7, %0) : ch\n"
       "%9 = VMul(%5 v4f16.xyzw, %10 v4f16.xxxx, %6) : v4f16.-yzw\n"
       "%10 = imm: 1.0 1.0 1.0 1.0() : v4f16\n"},
      {"x y z: the product of two special moves",
       [](B& g) { readThrough(g, mad(g, "xyz-", true), "xyzw"); },
       "%2 = read reg 1(%0) : v4f16, ch\n"
       "%3 = read reg 2(%0) : v4f16, ch\n"
       "%4 = read reg 3(%0) : v4f16, ch\n"
       "%5 = read reg 4(%0) : v4f16, ch\n"
       "%6 = VMad(%2 v4f16.xyzw, %3 v4f16.xyzw, %4 v4f16.xyzw, _) : v4f16.xyzw\n"
       "%7 = VAdd(%9 v4f16.xyzw, %9 v4f16.xyzw, _) : v4f16.xyzw\n"
       "%8 = write reg 0(%7, %0) : ch\n"
       "%9 = VMul(%10 v4f16.xyzw, %11 v4f16.xyzw, _) : v4f16.xyzw\n"
       "%10 = mov.special(%5 v4f16.111w, _) : v4f16.xyzw\n"
       "%11 = mov.special(%6 v4f16.xyz1, _) : v4f16.xyzw\n"},
      {"w only: the special moves take the other way round",
       [](B& g) { readThrough(g, mad(g, "---w", true), "xyzw"); },
       "%2 = read reg 1(%0) : v4f16, ch\n"
       "%3 = read reg 2(%0) : v4f16, ch\n"
       "%4 = read reg 3(%0) : v4f16, ch\n"
       "%5 = read reg 4(%0) : v4f16, ch\n"
       "%6 = VMad(%2 v4f16.xyzw, %3 v4f16.xyzw, %4 v4f16.xyzw, _) : v4f16.--zw\n"
       "%7 = VAdd(%9 v4f16.xyzw, %9 v4f16.xyzw, _) : v4f16.xyzw\n"
       "%8 = write reg 0(%7, %0) : ch\n"
       "%9 = VMul(%10 v4f16.xyzw, %11 v4f16.xyzw, _) : v4f16.xyzw\n"
       "%10 = mov.special(%6 v4f16.111w, _) : v4f16.xyzw\n"
       "%11 = mov.special(%5 v4f16.xyz1, _) : v4f16.xyzw\n"},
  };
  run(cases, std::size(cases));
}

// With no pass-through, a lane outside the mask has no defined value to preserve, so the pair can
// be completed freely. The swizzles then only have to be right for the lanes that were written at
// first.
TEST_F(OptimizeF16Test, SwizzlesAreRefittedWithoutAPassThrough) {
  const Case cases[] = {
      {"x only also writes y; operand 0 read as y on x becomes yyyy",
       [](B& g) {
         VectorAluNode* node = mad(g, "x---");
         // Only x is written, so only the first letter counts: operand 0 must deliver its y there.
         // The letters for y, z and w are free, which allows "yyyy", and "xxxx" for the two
         // operands that were read straight.
         setSwizzle(node, 0, "yxzw");
         readThrough(g, node, "xyzw");
       },
       "%2 = read reg 1(%0) : v4f16, ch\n"
       "%3 = read reg 2(%0) : v4f16, ch\n"
       "%4 = read reg 3(%0) : v4f16, ch\n"
       "%5 = VMad(%2 v4f16.yyyy, %3 v4f16.xxxx, %4 v4f16.xxxx, _) : v4f16.xy--\n"
       "%6 = VAdd(%5 v4f16.xyzw, %5 v4f16.xyzw, _) : v4f16.xyzw\n"
       "%7 = write reg 0(%6, %0) : ch\n"},
      {"x y z: operand 0 fits no row until the operands are exchanged",
       [](B& g) {
         VectorAluNode* node = mad(g, "xyz-");
         // Lanes x, y and z need "xyy" and the fourth letter is free. The expected fit is "xyyz"
         // in the second operand's place; exchanging the two factors keeps the product, and the
         // addend stays third.
         setSwizzle(node, 0, "xyyw");
         readThrough(g, node, "xyzw");
       },
       "%2 = read reg 1(%0) : v4f16, ch\n"
       "%3 = read reg 2(%0) : v4f16, ch\n"
       "%4 = read reg 3(%0) : v4f16, ch\n"
       "%5 = VMad(%3 v4f16.xyzw, %2 v4f16.xyyz, %4 v4f16.xyzw, _) : v4f16.xyzw\n"
       "%6 = VAdd(%5 v4f16.xyzw, %5 v4f16.xyzw, _) : v4f16.xyzw\n"
       "%7 = write reg 0(%6, %0) : ch\n"},
      {"a float immediate read through an unsupported swizzle is permuted",
       [](B& g) {
         VectorAluNode* node = mad(g, "xyzw");
         // The immediate takes the place of register 1, whose read %2 stays in the dump without a
         // user. It is created after the VMad and so was %6; the permuted copy is %9 and the old
         // one disappears.
         node->setInput(0, g.floatImm(T::V4F16, {1, 2, 3, 4}));
         // Reading 1 2 3 4 through "wzyx" gives 4 3 2 1, so storing the values in that order lets
         // the operand be read as plain "xyzw".
         setSwizzle(node, 0, "wzyx");
         readThrough(g, node, "xyzw");
       },
       "%2 = read reg 1(%0) : v4f16, ch\n"
       "%3 = read reg 2(%0) : v4f16, ch\n"
       "%4 = read reg 3(%0) : v4f16, ch\n"
       "%5 = VMad(%9 v4f16.xyzw, %3 v4f16.xyzw, %4 v4f16.xyzw, _) : v4f16.xyzw\n"
       "%7 = VAdd(%5 v4f16.xyzw, %5 v4f16.xyzw, _) : v4f16.xyzw\n"
       "%8 = write reg 0(%7, %0) : ch\n"
       "%9 = imm: 4.0 3.0 2.0 1.0() : v4f16\n"},
  };
  run(cases, std::size(cases));
}

// ---- Output register writes ----

class OptimizeOutputRegisterWriteTest : public TransformCaseTest {
protected:
  void SetUp() override {
    // This override hides the base SetUp, so it has to be called explicitly, before module() is
    // used below.
    TransformCaseTest::SetUp();
    output = IrTemp::create(module(), ptr(f32(4)), "out", SourceLocation());
    // The order matters: the list is created on the temp, and the binding is then created in that
    // list.
    auto* list = BindingListAnnotation::create(output, BindingCategory::FRAGMENT_OUTPUT);
    color = FragmentOutputBinding::create(list, FragmentOutputSemantic::COLOR, 0, 0, SourceLocation(), 0,
                                          "out", SourceLocation());
    depthOutput = IrTemp::create(module(), ptr(f32(1)), "depth", SourceLocation());
    auto* depthList = BindingListAnnotation::create(depthOutput, BindingCategory::FRAGMENT_OUTPUT);
    depth = FragmentOutputBinding::create(depthList, FragmentOutputSemantic::DEPTH, 0, 0, SourceLocation(), 0,
                                          "depth", SourceLocation());
    // Only the colour output's annotation is kept, because the tests change its component states.
    // The depth output gets one too, but its states stay as created.
    states = ColorWriteAnnotation::create(output);
    ColorWriteAnnotation::create(depthOutput);
  }

  void run(const Case* cases, std::size_t count) {
    runTransformCases(
        cases, count, [](NodeTransformRef& out, const Case&) { createOptimizeOutputRegisterWriteTransform(out); },
        "optimize output register write (t)", "optimizeoutputregisterwrite");
  }

  // Static members can be named by the capture-free build lambdas, which have no `this`. SetUp
  // assigns them anew for each test, so none may be used before it has run.
  static inline IrTemp* output = nullptr;
  static inline IrTemp* depthOutput = nullptr;
  static inline FragmentOutputBinding* color = nullptr;
  static inline FragmentOutputBinding* depth = nullptr;
  static inline ColorWriteAnnotation* states = nullptr;
};

// Bit 0 of `lanes` is x and bit 3 is w, so 7 writes x y z and 5 writes x and z. It has to agree
// with the mask of the value written.
void writeColor(B& g, ProgramBinding* binding, Node* value, std::uint32_t lanes) {
  g.with(WriteVariableNode::create(g.graph(), binding, lanes), {value, g.entryChain()});
}

TEST_F(OptimizeOutputRegisterWriteTest, FreeComponentsCompleteThePairs) {
  for (std::uint32_t c = 0; c < 4; ++c) states->setComponent(c, COLOR_COMPONENT_COMPUTED);
  // Component 3 is w. Being unwritten by the program, it may receive any value, so both the VMad
  // mask and the write can grow from x y z to all four lanes.
  states->setComponent(3, COLOR_COMPONENT_UNWRITTEN);
  const Case wPair[] = {
      {"x y z: w is free",
       [](B& g) { writeColor(g, color, mad(g, "xyz-"), 7); },
       "%2 = read reg 1(%0) : v4f16, ch\n"
       "%3 = read reg 2(%0) : v4f16, ch\n"
       "%4 = read reg 3(%0) : v4f16, ch\n"
       "%5 = VMad(%2 v4f16.xyzw, %3 v4f16.xyzw, %4 v4f16.xyzw, _) : v4f16.xyzw\n"
       "%6 = write 'color0'.xyzw(%5, %0) : ch\n"},
  };
  run(wPair, std::size(wPair));
  // The states are shared with the transform, so this change must come after the first run.
  // Component 3 is still unwritten from above, which makes both y and w free now.
  states->setComponent(1, COLOR_COMPONENT_UNWRITTEN);
  const Case bothPairs[] = {
      {"x and z: y and w are free and refitted", [](B& g) {
         VectorAluNode* node = mad(g, "x-z-");
         // Written lane x reads z and written lane z reads x, while the letters for y and w are
         // free. The refitted "zwxy" keeps z in the first place and x in the third.
         setSwizzle(node, 0, "zyxw");
         writeColor(g, color, node, 5);
       },
       "%2 = read reg 1(%0) : v4f16, ch\n"
       "%3 = read reg 2(%0) : v4f16, ch\n"
       "%4 = read reg 3(%0) : v4f16, ch\n"
       "%5 = VMad(%2 v4f16.zwxy, %3 v4f16.xyzw, %4 v4f16.xyzw, _) : v4f16.xyzw\n"
       "%6 = write 'color0'.xyzw(%5, %0) : ch\n"},
  };
  run(bothPairs, std::size(bothPairs));
}

TEST_F(OptimizeOutputRegisterWriteTest, OtherWritesStay) {
  // This is the same graph as the first case of the test above; only the state of w differs.
  // Widening the write would overwrite a component the program computes.
  for (std::uint32_t c = 0; c < 4; ++c) states->setComponent(c, COLOR_COMPONENT_COMPUTED);
  const Case taken[] = {
      {"w is written by the program", [](B& g) { writeColor(g, color, mad(g, "xyz-"), 7); }, nullptr},
  };
  run(taken, std::size(taken));
  // From here on every colour component is free, so what stops each case below is something else:
  // the output's kind, the type, the pass-through, the already whole pair or the opcode.
  for (std::uint32_t c = 0; c < 4; ++c) states->setComponent(c, COLOR_COMPONENT_UNWRITTEN);
  const Case cases[] = {
      {"the depth output", [](B& g) { writeColor(g, depth, mad(g, "x---"), 1); }, nullptr},
      {"an f32 multiply-add", [](B& g) { writeColor(g, color, mad(g, "xyz-", false, T::V4F32), 7); }, nullptr},
      {"a pass-through", [](B& g) { writeColor(g, color, mad(g, "xyz-", true), 7); }, nullptr},
      {"whole pairs", [](B& g) { writeColor(g, color, mad(g, "xy--"), 3); }, nullptr},
      {"another node", [](B& g) {
         auto* reg1 = g.reg(T::V4F16, 1);
         auto* reg2 = g.reg(T::V4F16, 2);
         // The f16 type and the half-written pair match what is widened elsewhere, which leaves
         // the VAdd opcode as the difference.
         VectorAluNode* sum = g.with(VectorAluNode::createUniform(g.graph(), TargetOp::VADD, T::V4F16), {reg1, reg2});
         setMask(sum, "x---");
         writeColor(g, color, sum, 1);
       }, nullptr},
  };
  run(cases, std::size(cases));
}

}  // namespace
}  // namespace vorna::testing
