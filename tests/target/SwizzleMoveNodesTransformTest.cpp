// "generate special swizzle nodes (t)": constant lanes of float vector moves, and the
// lanes an add or multiply keeps from its own operand, come from a special move.
#include <gtest/gtest.h>

#include <functional>

#include "support/NodeGraphBuilder.h"
#include "support/TransformCases.h"
#include "target/SwizzleMoveNodesTransform.h"
#include "target/TargetAluNodes.h"

namespace vorna::testing {
namespace {

using T = NodeValueType;
using B = NodeGraphBuilder;

// Gives the tested node a reader through a write to register 0. A case with two results calls it
// twice, and both writes take the entry chain.
void keep(B& g, NodeRef value) { g.with(WriteRegNode::create(g.graph(), 0), {value, g.entryChain()}); }

// A VMov of the operand under the mask, with the pass-through value when one is given.
VectorAluNode* vmov(B& g, T type, NodeRef operand, const char* mask, NodeRef passThrough = nullptr) {
  // One type serves the result and the operand. A null `passThrough` leaves the second input open,
  // which is fine only when the mask covers the lanes a reader needs.
  VectorAluNode* node = g.with(VectorAluNode::createUniform(g.graph(), TargetOp::VMOV, type),
                               {operand, passThrough});
  setMask(node, mask);
  return node;
}

// Operand 0 is `a` and operand 1 is `b`, which is the numbering the cases use when they set
// negation, absolute value or a swizzle. Lanes outside `mask` come from `passThrough`.
VectorAluNode* vector2(B& g, NodeOpcode opcode, T type, NodeRef a, NodeRef b, const char* mask,
                       NodeRef passThrough) {
  VectorAluNode* node =
      g.with(VectorAluNode::createUniform(g.graph(), opcode, type), {a, b, passThrough});
  setMask(node, mask);
  return node;
}

// A row with its expected dump, or null when the transform must leave the graph alone. Ids follow
// creation order, so the cases hold immediates and registers in locals where two would otherwise
// be created in one argument list.
struct Case {
  const char* title;
  std::function<void(B&)> build;
  const char* expected;  // null: unchanged
};

class GenerateSpecialSwizzleTest : public TransformCaseTest {
protected:
  // Name and key are passed to the runner together with the table, so no separate test for them is
  // needed here.
  void run(const Case* cases, std::size_t count) {
    runTransformCases(
        cases, count, [](NodeTransformRef& out, const Case&) { createGenerateSpecialSwizzleTransform(out); },
        "generate special swizzle nodes (t)", "generatespecialswizzlenodes");
  }
};

TEST_F(GenerateSpecialSwizzleTest, ConstantLanesOfAMoveBecomeSpecialLanes) {
  // In the expected swizzles a lane may be a constant instead of a letter from the operand: 0, 1,
  // 2, or h for one half. Lanes the type does not have are shown as dashes.
  const Case cases[] = {
      {"x y from x, z the constant 1, w the constant 0; the immediate goes",
       [](B& g) {
         // The move writes x and y from the register, so the two 9.0 lanes are hidden and do not
         // matter. Only z = 1.0 and w = 0.0 show through, which gives xy10 and a full mask with no
         // pass-through.
         auto* imm = g.floatImm(T::V4F32, {9.0, 9.0, 1.0, 0.0});
         keep(g, vmov(g, T::V4F32, g.reg(T::V4F32, 1), "xy--", imm));
       },
       "%3 = read reg 1(%0) : v4f32, ch\n"
       "%5 = write reg 0(%6, %0) : ch\n"
       "%6 = mov.special(%3 v4f32.xy10, _) : v4f32.xyzw\n"},
      {"one half and two",
       [](B& g) {
         // Lanes y and z come from the immediate: 0.5 becomes h and 2.0 becomes 2. The zeros lie
         // under the written lanes x and w.
         auto* imm = g.floatImm(T::V4F16, {0.0, 0.5, 2.0, 0.0});
         keep(g, vmov(g, T::V4F16, g.reg(T::V4F16, 1), "x--w", imm));
       },
       "%3 = read reg 1(%0) : v4f16, ch\n"
       "%5 = write reg 0(%6, %0) : ch\n"
       "%6 = mov.special(%3 v4f16.xh2w, _) : v4f16.xyzw\n"},
      {"v2f16 looks at x and y only",
       [](B& g) {
         // The 3.0 has no special lane but sits under the written lane x, so it does no harm. Lane
         // y gives the 1.
         auto* imm = g.floatImm(T::V2F16, {3.0, 1.0});
         keep(g, vmov(g, T::V2F16, g.reg(T::V2F16, 1), "x---", imm));
       },
       "%3 = read reg 1(%0) : v2f16, ch\n"
       "%5 = write reg 0(%6, %0) : ch\n"
       "%6 = mov.special(%3 v2f16.x1--, _) : v2f16.xy\n"},
      // A nested move keeps the constants it was given; the reader's negation reaches them.
      {"constants through a nested move",
       [](B& g) {
         auto* imm = g.floatImm(T::V4F32, {0.0, 0.0, 1.0, 0.0});
         VectorAluNode* inner = vmov(g, T::V4F32, g.reg(T::V4F32, 2), "xy--", imm);
         // The outer move takes z and w from the inner move, which takes them from the immediate.
         // Both become special moves with xy10, and the outer one no longer reads the inner.
         keep(g, vmov(g, T::V4F32, g.reg(T::V4F32, 1), "xy--", inner));
       },
       "%3 = read reg 2(%0) : v4f32, ch\n"
       "%5 = read reg 1(%0) : v4f32, ch\n"
       "%7 = write reg 0(%9, %0) : ch\n"
       "%8 = mov.special(%3 v4f32.xy10, _) : v4f32.xyzw\n"
       "%9 = mov.special(%5 v4f32.xy10, _) : v4f32.xyzw\n"},
  };
  run(cases, std::size(cases));
}

TEST_F(GenerateSpecialSwizzleTest, MovesWithOtherLanesStay) {
  const Case cases[] = {
      // Constants written through the operand stay a move of constants into the pass-through
      // value, which the back end folds into the value's readers.
      {"constants (-(-1) and |-1|) written through the operand",
       [](B& g) {
         // After the negation x and y are 1, a value that has a special lane. It still does not
         // help, because here the constants are in the operand and the register is in the
         // pass-through, the reverse of the cases above.
         auto* reg1 = g.reg(T::V4F32, 1);
         VectorAluNode* move = vmov(g, T::V4F32, g.floatImm(T::V4F32, {-1.0, -1.0, 0.5, 0.0}), "xy--", reg1);
         move->setNegate(0, true);
         keep(g, move);
         auto* reg2 = g.reg(T::V4F32, 2);
         VectorAluNode* other = vmov(g, T::V4F32, g.floatImm(T::V4F32, {-1.0, -1.0, 0.5, 0.0}), "--z-", reg2);
         // Lane z reads lane x through this swizzle, so with the absolute value below it writes
         // |-1| = 1, not the 0.5 stored in z.
         setSwizzle(other, 0, "xyxw");
         other->setAbsolute(0, true);
         keep(g, other);
       },
       nullptr},
      {"every written lane a constant and no pass-through",
       [](B& g) { keep(g, vmov(g, T::V4F32, g.floatImm(T::V4F32, {1.0, 0.0, 0.5, 2.0}), "xyzw")); },
       nullptr},
      {"a pass-through lane holding 3.0",
       [](B& g) {
         // Lane w alone could be special, but z holds 3.0, which has no special lane. One such
         // lane keeps the whole move and its immediate.
         auto* imm = g.floatImm(T::V4F32, {0.0, 0.0, 3.0, 1.0});
         keep(g, vmov(g, T::V4F32, g.reg(T::V4F32, 1), "xy--", imm));
       },
       nullptr},
      // The machine negates constant lanes with the operand: 1 would come out as -1.
      {"a negated operand beside a constant 1",
       [](B& g) {
         auto* imm = g.floatImm(T::V4F32, {0.0, 0.0, 1.0, 0.0});
         VectorAluNode* move = vmov(g, T::V4F32, g.reg(T::V4F32, 1), "xy--", imm);
         // The sign applies to the operand as a whole. Lanes x and y need it, while the 1.0 from
         // the pass-through must stay positive, and one special move cannot give both.
         move->setNegate(0, true);
         keep(g, move);
       },
       nullptr},
      // The nested move itself becomes a special move; its reader stays.
      {"a negated reader of a nested move's constant 1",
       [](B& g) {
         auto* imm = g.floatImm(T::V4F32, {0.0, 0.0, 1.0, 1.0});
         VectorAluNode* inner = vmov(g, T::V4F32, g.reg(T::V4F32, 2), "xy--", imm);
         // This move reads the nested constants through its operand, not its pass-through, so the
         // negation does apply to them and z and w are -1. No special lane gives that value, and
         // the move only switches to the new inner node %8.
         VectorAluNode* move = vmov(g, T::V4F32, inner, "--zw", g.reg(T::V4F32, 1));
         move->setNegate(0, true);
         keep(g, move);
       },
       "%3 = read reg 2(%0) : v4f32, ch\n"
       "%5 = read reg 1(%0) : v4f32, ch\n"
       "%6 = VMov(%8 -v4f32.xyzw, %5) : v4f32.--zw\n"
       "%7 = write reg 0(%6, %0) : ch\n"
       "%8 = mov.special(%3 v4f32.xy11, _) : v4f32.xyzw\n"},
  };
  run(cases, std::size(cases));
}

TEST_F(GenerateSpecialSwizzleTest, PartialAddsAndMultipliesFillTheirOtherLanesWithTheNeutralElement) {
  const Case cases[] = {
      {"VAdd(a, b) writing x y over a: b gets 0 in z w",
       [](B& g) {
         // `a` is both operand 0 and the pass-through, so z and w must come out as a. Since a + 0
         // = a, giving b zeros there lets the VAdd write all four lanes and drop its pass-through.
         ReadRegNode* a = g.reg(T::V4F32, 1);
         keep(g, vector2(g, TargetOp::VADD, T::V4F32, a, g.reg(T::V4F32, 2), "xy--", a));
       },
       "%2 = read reg 1(%0) : v4f32, ch\n"
       "%3 = read reg 2(%0) : v4f32, ch\n"
       "%4 = VAdd(%2 v4f32.xyzw, %6 v4f32.xyzw, _) : v4f32.xyzw\n"
       "%5 = write reg 0(%4, %0) : ch\n"
       "%6 = mov.special(%3 v4f32.xy00, _) : v4f32.xyzw\n"},
      {"VMul(b, a) writing x over a plain copy of a: b gets 1 in y z w",
       [](B& g) {
         ReadRegNode* a = g.reg(T::V4F32, 1);
         auto* vmov2 = vmov(g, T::V4F32, a, "xyzw");
         // The pass-through is a copy of `a`, not `a` itself, and `a` is the second operand this
         // time. The match must look through the full, unmodified VMov.
         VectorAluNode* b = vector2(g, TargetOp::VMUL, T::V4F32, g.reg(T::V4F32, 2), a, "x---", vmov2);
         // Lane x multiplies by a.w and has to go on doing so. The kept lanes must read their own
         // lane, because they stand for the pass-through: wzyx becomes wyzw, and y, z and w are a
         // * 1.
         setSwizzle(b, 1, "wzyx");
         keep(g, b);
       },
       "%2 = read reg 1(%0) : v4f32, ch\n"
       "%3 = VMov(%2 v4f32.xyzw, _) : v4f32.xyzw\n"
       "%4 = read reg 2(%0) : v4f32, ch\n"
       "%5 = VMul(%7 v4f32.xyzw, %2 v4f32.wyzw, _) : v4f32.xyzw\n"
       "%6 = write reg 0(%5, %0) : ch\n"
       "%7 = mov.special(%4 v4f32.x111, _) : v4f32.xyzw\n"},
      {"a VAdd whose other operand is negated",
       [](B& g) {
         ReadRegNode* a = g.reg(T::V4F32, 1);
         VectorAluNode* sum = vector2(g, TargetOp::VADD, T::V4F32, a, g.reg(T::V4F32, 2), "xy--", a);
         // The sign moves from the VAdd to the special move, where it covers the zeros as well.
         // Adding a negated zero still leaves the kept operand, so this is allowed for an
         // addition.
         sum->setNegate(1, true);
         keep(g, sum);
       },
       "%2 = read reg 1(%0) : v4f32, ch\n"
       "%3 = read reg 2(%0) : v4f32, ch\n"
       "%4 = VAdd(%2 v4f32.xyzw, %6 v4f32.xyzw, _) : v4f32.xyzw\n"
       "%5 = write reg 0(%4, %0) : ch\n"
       "%6 = mov.special(%3 -v4f32.xy00, _) : v4f32.xyzw\n"},
      {"a v2f16 VMul writing x", [](B& g) {
         // With two lanes only y has to be filled. It gets the 1 of a multiplication, and z and w
         // of the swizzle stay unused.
         ReadRegNode* a = g.reg(T::V2F16, 1);
         keep(g, vector2(g, TargetOp::VMUL, T::V2F16, a, g.reg(T::V2F16, 2), "x---", a));
       },
       "%2 = read reg 1(%0) : v2f16, ch\n"
       "%3 = read reg 2(%0) : v2f16, ch\n"
       "%4 = VMul(%2 v2f16.xyzw, %6 v2f16.xyzw, _) : v2f16.xy\n"
       "%5 = write reg 0(%4, %0) : ch\n"
       "%6 = mov.special(%3 v2f16.x1--, _) : v2f16.xy\n"},
  };
  run(cases, std::size(cases));
}

TEST_F(GenerateSpecialSwizzleTest, AddsAndMultipliesThatCannotFillStay) {
  const Case cases[] = {
      {"a VMul whose other operand is negated",
       [](B& g) {
         ReadRegNode* a = g.reg(T::V4F32, 1);
         VectorAluNode* product = vector2(g, TargetOp::VMUL, T::V4F32, a, g.reg(T::V4F32, 2), "xy--", a);
         // The negation would reach the filled lanes too: a * -1 is -a, not the a that z and w
         // must keep. This is where a multiplication differs from the negated VAdd above.
         product->setNegate(1, true);
         keep(g, product);
       },
       nullptr},
      {"the kept operand is modified",
       [](B& g) {
         ReadRegNode* a = g.reg(T::V4F32, 1);
         VectorAluNode* sum = vector2(g, TargetOp::VADD, T::V4F32, a, g.reg(T::V4F32, 2), "xy--", a);
         // The kept lanes must hold a, but this operand delivers |a|, and |a| + 0 differs from a
         // for negative values.
         sum->setAbsolute(0, true);
         keep(g, sum);
       },
       nullptr},
      {"the pass-through is neither operand",
       [](B& g) {
         auto* reg3 = g.reg(T::V4F32, 3);
         auto* reg2 = g.reg(T::V4F32, 2);
         // Lanes z and w must come from register 3, which the addition does not read. Filling
         // either operand with zeros would leave register 1 or 2 there instead.
         keep(g, vector2(g, TargetOp::VADD, T::V4F32, g.reg(T::V4F32, 1), reg2, "xy--", reg3));
       },
       nullptr},
  };
  run(cases, std::size(cases));
}

}  // namespace
}  // namespace vorna::testing
