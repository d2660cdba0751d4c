// "select MAD": b * c + d and (x + c) * k become one multiply-add node.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "machine/BackendState.h"
#include "machine/HwFunction.h"
#include "machine/HwInstruction.h"
#include "machine/HwOpcode.h"
#include "nodes/SelectMadTransform.h"
#include "support/CompileHarness.h"
#include "support/MachineCapture.h"
#include "support/NodeGraphBuilder.h"
#include "support/TransformCases.h"

namespace vorna::testing {
namespace {

using T = NodeValueType;
using B = NodeGraphBuilder;

// A register write of the value, so that what replaces it shows.
void keep(B& g, NodeRef value, std::uint32_t reg = 0) {
  // The write keeps its id while its operand is exchanged. In the listings below, a write %7 that
  // reads %8 is therefore reading a node the pass made.
  g.with(WriteRegNode::create(g.graph(), reg), {value, g.entryChain()});
}

// Listings run in id order, not in order of use. Nodes the pass creates are numbered after those
// the case built, so the new multiply-add and its constants come last, behind the write that reads
// them.
struct Case {
  const char* title;
  std::function<void(B&)> build;
  const char* expected;  // null: unchanged
};

class SelectMadTest : public TransformCaseTest {
protected:
  // Runs the cases through a freshly configured transform. skipBytes is captured by value and
  // reaches the factory as its last argument, where true makes sums of 8-bit lanes stay as they
  // are; the argument before it is true in every test here.
  void run(const Case* cases, std::size_t count, bool skipBytes = false) {
    runTransformCases(
        cases, count,
        [skipBytes](NodeTransformRef& out, const Case&) { createSelectMadTransform(out, true, skipBytes); },
        "select MAD", "selectmad");
  }
};

// Covers a sum with a product as either operand. The product's factors become operands 0 and 1 of
// the new node and the sum's other operand becomes operand 2.
TEST_F(SelectMadTest, ProductFeedingASumFuses) {
  const Case cases[] = {
      {"fAdd(fMul(a, b), c) keeps the sum's write mask; the product goes",
       [](B& g) {
         // Made ahead of the product so that its id is fixed at %2. With both register reads in
         // one argument list, C++ would leave their order, and so the printed ids, open.
         auto* reg2 = g.reg(T::V4F32, 2);
         BinaryNode* product = g.binary(NodeOp::FMUL, T::V4F32, g.reg(T::V4F32, 1), reg2);
         BinaryNode* sum = g.binary(NodeOp::FADD, T::V4F32, g.reg(T::V4F32, 3), product);
         // Set on the sum alone; the product still writes four lanes. The fused node takes the
         // place of the sum, so it must write xy and leave z and w alone.
         setMask(sum, "xy--");
         keep(g, sum);
       },
       "%2 = read reg 2(%0) : v4f32, ch\n"
       "%3 = read reg 1(%0) : v4f32, ch\n"
       "%5 = read reg 3(%0) : v4f32, ch\n"
       "%7 = write reg 0(%8, %0) : ch\n"
       "%8 = fMad(%3 xyzw, %2 xyzw, %5 xyzw, _) : v4f32.xy--\n"},
      {"iAdd(iShl(x, 3), y) multiplies by 8; the shift amount goes",
       [](B& g) {
         auto* reg1 = g.reg(T::I32, 1);
         auto* imm = g.intImm(T::I32, {3});
         // A left shift by 3 is a product with 1 << 3 = 8, so a new immediate 0x8 becomes the
         // second factor. The old amount %3 has no other reader and goes with the shift.
         BitwiseNode* shift = g.with(BitwiseNode::create(g.graph(), NodeOp::ISHL, T::I32), {reg1, imm});
         keep(g, g.binary(NodeOp::IADD, T::I32, shift, g.reg(T::I32, 2)));
       },
       "%2 = read reg 1(%0) : i32, ch\n"
       "%5 = read reg 2(%0) : i32, ch\n"
       "%7 = write reg 0(%8, %0) : ch\n"
       "%8 = iuMad(%2 xyzw, %9 xyzw, %5 xyzw, _) : i32.x\n"
       "%9 = imm: 0x8() : i32\n"},
      {"the sum's modifiers reach the product's operands",
       [](B& g) {
         auto* reg2 = g.reg(T::V4F32, 2);
         BinaryNode* product = g.binary(NodeOp::FMUL, T::V4F32, g.reg(T::V4F32, 1), reg2);
         product->setNegate(0, true);
         setSwizzle(product, 1, "wzyx");
         BinaryNode* sum = g.binary(NodeOp::FADD, T::V4F32, product, g.reg(T::V4F32, 3));
         sum->setNegate(0, true);
         // The sum reads the product through xxyy, so both factors must be read through it too: a
         // becomes xxyy, and b, already wzyx, becomes wwzz. The sum's minus goes to one factor
         // only, where it cancels the product's own, since -(-a * b) is a * b.
         setSwizzle(sum, 0, "xxyy");
         keep(g, sum);
       },
       "%2 = read reg 2(%0) : v4f32, ch\n"
       "%3 = read reg 1(%0) : v4f32, ch\n"
       "%5 = read reg 3(%0) : v4f32, ch\n"
       "%7 = write reg 0(%8, %0) : ch\n"
       "%8 = fMad(%3 xxyy, %2 wwzz, %5 xyzw, _) : v4f32.xyzw\n"},
      // |(-a) * b| is |a| * |b|: the absolute value takes both signs away.
      {"an absolute sum operand drops the product's negations",
       [](B& g) {
         auto* reg2 = g.reg(T::F32, 2);
         BinaryNode* product = g.binary(NodeOp::FMUL, T::F32, g.reg(T::F32, 1), reg2);
         product->setNegate(0, true);
         product->setNegate(1, true);
         BinaryNode* sum = g.binary(NodeOp::FADD, T::F32, product, g.reg(T::F32, 3));
         sum->setAbsolute(0, true);
         // The sum's own minus lies outside the absolute value and so survives. It lands on the
         // first factor alone, giving -|a| * |b|; on both factors it would cancel itself.
         sum->setNegate(0, true);
         keep(g, sum);
       },
       "%2 = read reg 2(%0) : f32, ch\n"
       "%3 = read reg 1(%0) : f32, ch\n"
       "%5 = read reg 3(%0) : f32, ch\n"
       "%7 = write reg 0(%8, %0) : ch\n"
       "%8 = fMad(%3 -abs(xyzw), %2 abs(xyzw), %5 xyzw, _) : f32.x\n"},
      {"a float immediate first factor trades places with the second",
       [](B& g) {
         auto* reg1 = g.reg(T::F32, 1);
         // The immediate is %3 before and after: it is reused, not made anew, and just moves to
         // operand 1. Swapping is allowed because the order of factors does not change a product.
         BinaryNode* product = g.binary(NodeOp::FMUL, T::F32, g.floatImm(T::F32, {2.0}), reg1);
         keep(g, g.binary(NodeOp::FADD, T::F32, product, g.reg(T::F32, 2)));
       },
       "%2 = read reg 1(%0) : f32, ch\n"
       "%3 = imm: 2.0() : f32\n"
       "%5 = read reg 2(%0) : f32, ch\n"
       "%7 = write reg 0(%8, %0) : ch\n"
       "%8 = fMad(%2 xyzw, %3 xyzw, %5 xyzw, _) : f32.x\n"},
      {"a product with other readers stays for them",
       [](B& g) {
         auto* reg2 = g.reg(T::I32, 2);
         BinaryNode* product = g.binary(NodeOp::IUMUL, T::I32, g.reg(T::I32, 1), reg2);
         keep(g, g.binary(NodeOp::IADD, T::I32, product, g.reg(T::I32, 3)));
         // The second reader keeps %4 in the graph. Fusing still happens, with the multiply-add
         // reading the product's factors rather than the product, so the multiplication is then
         // done in both nodes.
         keep(g, product, 1);
       },
       "%2 = read reg 2(%0) : i32, ch\n"
       "%3 = read reg 1(%0) : i32, ch\n"
       "%4 = iuMul(%3 xyzw, %2 xyzw, _) : i32.x\n"
       "%5 = read reg 3(%0) : i32, ch\n"
       "%7 = write reg 0(%9, %0) : ch\n"
       "%8 = write reg 1(%4, %0) : ch\n"
       "%9 = iuMad(%3 xyzw, %2 xyzw, %5 xyzw, _) : i32.x\n"},
      // Only the difference of a product with itself must stay exact (see below).
      {"p + p fuses and keeps p for its other operand",
       [](B& g) {
         auto* reg2 = g.reg(T::F32, 2);
         BinaryNode* product = g.binary(NodeOp::FMUL, T::F32, g.reg(T::F32, 1), reg2);
         // One use of p is opened into its factors and the other remains as the addend: with a = 3
         // and b = 5 the node computes 3 * 5 + 15 = 30. That leaves the multiply %4 with one
         // reader, the new node.
         keep(g, g.binary(NodeOp::FADD, T::F32, product, product));
       },
       "%2 = read reg 2(%0) : f32, ch\n"
       "%3 = read reg 1(%0) : f32, ch\n"
       "%4 = fMul(%3 xyzw, %2 xyzw, _) : f32.x\n"
       "%6 = write reg 0(%7, %0) : ch\n"
       "%7 = fMad(%3 xyzw, %2 xyzw, %4 xyzw, _) : f32.x\n"},
  };
  run(cases, std::size(cases));
}

// When both operands are products just one can be opened, and the other has to stay as the addend.
// The choice decides how many multiplies are left over.
TEST_F(SelectMadTest, SumOfTwoProductsPrefersTheSecondUnlessOnlyTheFirstDies) {
  const Case cases[] = {
      {"both single-use: operand 1's product fuses",
       [](B& g) {
         auto* reg2 = g.reg(T::F32, 2);
         BinaryNode* p0 = g.binary(NodeOp::FMUL, T::F32, g.reg(T::F32, 1), reg2);
         auto* reg4 = g.reg(T::F32, 4);
         BinaryNode* p1 = g.binary(NodeOp::FMUL, T::F32, g.reg(T::F32, 3), reg4);
         // Here either choice leaves one multiply, so the fixed preference for operand 1 shows:
         // reg 3 * reg 4 is opened and %4, the product of reg 1 and reg 2, is the addend.
         keep(g, g.binary(NodeOp::FADD, T::F32, p0, p1));
       },
       "%2 = read reg 2(%0) : f32, ch\n"
       "%3 = read reg 1(%0) : f32, ch\n"
       "%4 = fMul(%3 xyzw, %2 xyzw, _) : f32.x\n"
       "%5 = read reg 4(%0) : f32, ch\n"
       "%6 = read reg 3(%0) : f32, ch\n"
       "%9 = write reg 0(%10, %0) : ch\n"
       "%10 = fMad(%6 xyzw, %5 xyzw, %4 xyzw, _) : f32.x\n"},
      {"operand 1's product shared, operand 0's single-use: operand 0's fuses",
       [](B& g) {
         auto* reg2 = g.reg(T::F32, 2);
         BinaryNode* p0 = g.binary(NodeOp::FMUL, T::F32, g.reg(T::F32, 1), reg2);
         auto* reg4 = g.reg(T::F32, 4);
         BinaryNode* p1 = g.binary(NodeOp::FMUL, T::F32, g.reg(T::F32, 3), reg4);
         keep(g, g.binary(NodeOp::FADD, T::F32, p0, p1));
         // This reader keeps p1 alive whatever the pass does. Opening p1 would leave two
         // multiplies beside the multiply-add; opening p0 lets p0 be deleted and leaves one.
         keep(g, p1, 1);
       },
       "%2 = read reg 2(%0) : f32, ch\n"
       "%3 = read reg 1(%0) : f32, ch\n"
       "%5 = read reg 4(%0) : f32, ch\n"
       "%6 = read reg 3(%0) : f32, ch\n"
       "%7 = fMul(%6 xyzw, %5 xyzw, _) : f32.x\n"
       "%9 = write reg 0(%11, %0) : ch\n"
       "%10 = write reg 1(%7, %0) : ch\n"
       "%11 = fMad(%3 xyzw, %2 xyzw, %7 xyzw, _) : f32.x\n"},
  };
  run(cases, std::size(cases));
}

// Rewrites (x + c) * k as x * k + c * k, where c * k is worked out in the pass. Both constants
// must be immediates, and both come out as new nodes, the factor before the folded product.
TEST_F(SelectMadTest, ConstantTimesSumWithConstantFoldsTheProduct) {
  const Case cases[] = {
      {"fMul(fAdd(x, 2.0), 3.0) is fMad(x, 3.0, 6.0)",
       [](B& g) {
         auto* imm = g.floatImm(T::F32, {2.0});
         BinaryNode* sum = g.binary(NodeOp::FADD, T::F32, g.reg(T::F32, 1), imm);
         // The addend is 2.0 * 3.0 = 6.0. For x = 5 both forms give 21: (5 + 2) * 3 and 5 * 3 + 6.
         keep(g, g.binary(NodeOp::FMUL, T::F32, sum, g.floatImm(T::F32, {3.0})));
       },
       "%3 = read reg 1(%0) : f32, ch\n"
       "%7 = write reg 0(%8, %0) : ch\n"
       "%8 = fMad(%3 xyzw, %9 xyzw, %10 xyzw, _) : f32.x\n"
       "%9 = imm: 3.0() : f32\n"
       "%10 = imm: 6.0() : f32\n"},
      {"a negated sum negates x and the folded product",
       [](B& g) {
         auto* imm = g.floatImm(T::F32, {1.0});
         BinaryNode* sum = g.binary(NodeOp::FADD, T::F32, g.reg(T::F32, 1), imm);
         BinaryNode* product = g.binary(NodeOp::FMUL, T::F32, sum, g.floatImm(T::F32, {2.0}));
         // -(x + 1) * 2 is -x * 2 - 2. The sign has to reach both terms: x takes it as an operand
         // modifier, while for the constant it is folded into the value, so %10 is -2.0 with no
         // modifier.
         product->setNegate(0, true);
         keep(g, product);
       },
       "%3 = read reg 1(%0) : f32, ch\n"
       "%7 = write reg 0(%8, %0) : ch\n"
       "%8 = fMad(%3 -xyzw, %9 xyzw, %10 xyzw, _) : f32.x\n"
       "%9 = imm: 2.0() : f32\n"
       "%10 = imm: -2.0() : f32\n"},
      {"swizzles pick the lanes of both constants",
       [](B& g) {
         auto* reg1 = g.reg(T::V4F32, 1);
         BinaryNode* sum = g.binary(NodeOp::FADD, T::V4F32, g.floatImm(T::V4F32, {1.0, 2.0, 3.0, 4.0}), reg1);
         // Reorders the constant before it is added: lanes x to w of the sum add 4, 3, 2, 1.
         setSwizzle(sum, 0, "wzyx");
         BinaryNode* product = g.binary(NodeOp::FMUL, T::V4F32, g.floatImm(T::V4F32, {10.0, 20.0, 30.0, 40.0}), sum);
         // Picks sum lanes y, y, x, x, whose constants are 3, 3, 4, 4; times 10, 20, 30, 40 that
         // is 30, 60, 120, 160. The same yyxx ends up on x. In both nodes the immediate is operand
         // 0, so constants are found on either side.
         setSwizzle(product, 1, "yyxx");
         keep(g, product);
       },
       "%2 = read reg 1(%0) : v4f32, ch\n"
       "%7 = write reg 0(%8, %0) : ch\n"
       "%8 = fMad(%2 yyxx, %9 xyzw, %10 xyzw, _) : v4f32.xyzw\n"
       "%9 = imm: 10.0 20.0 30.0 40.0() : v4f32\n"
       "%10 = imm: 30.0 60.0 120.0 160.0() : v4f32\n"},
      {"a shift of a sum multiplies by the power of two at the lane width",
       [](B& g) {
         // Chosen to overflow the lane: 0x4001 << 2 is 0x10004, of which 16 bits keep 0x0004.
         // Folding at a greater width would print another addend. The single value given fills
         // both lanes.
         auto* imm = g.intImm(T::V2I16, {0x4001});
         BinaryNode* sum = g.binary(NodeOp::IADD, T::V2I16, g.reg(T::V2I16, 1), imm);
         auto* imm2 = g.intImm(T::V2I16, {2});
         keep(g, g.with(BitwiseNode::create(g.graph(), NodeOp::ISHL, T::V2I16), {sum, imm2}));
       },
       "%3 = read reg 1(%0) : v2i16, ch\n"
       "%7 = write reg 0(%8, %0) : ch\n"
       "%8 = iuMad(%3 xyzw, %9 xyzw, %10 xyzw, _) : v2i16.xy\n"
       "%9 = imm: 0x4 0x4() : v2i16\n"
       "%10 = imm: 0x4 0x4() : v2i16\n"},
      {"one immediate as both constants is deleted once",
       [](B& g) {
         IntImmediateNode* two = g.intImm(T::I32, {2});
         BinaryNode* sum = g.binary(NodeOp::IADD, T::I32, g.reg(T::I32, 1), two);
         // The same node is both c and k, so cleaning up after each constant in turn would delete
         // it twice. The fused node reads two new immediates, 2 and 2 * 2 = 4.
         keep(g, g.binary(NodeOp::ISMUL, T::I32, sum, two));
       },
       "%3 = read reg 1(%0) : i32, ch\n"
       "%6 = write reg 0(%7, %0) : ch\n"
       "%7 = isMad(%3 xyzw, %8 xyzw, %9 xyzw, _) : i32.x\n"
       "%8 = imm: 0x2() : i32\n"
       "%9 = imm: 0x4() : i32\n"},
  };
  run(cases, std::size(cases));
}

// Near misses of the shapes above. A null expectation means that the graph must come out as built,
// so a rewrite that keeps the value but changes a node fails as well.
TEST_F(SelectMadTest, ShapesThatDoNotFuseStay) {
  const Case cases[] = {
      {"fixed-point sums are left to the blend unit",
       [](B& g) {
         auto* reg2 = g.reg(T::V4X10, 2);
         // Same opcodes and same shape as the first case that fuses; the fixed-point type alone
         // makes the pass leave it.
         BinaryNode* product = g.binary(NodeOp::FMUL, T::V4X10, g.reg(T::V4X10, 1), reg2);
         keep(g, g.binary(NodeOp::FADD, T::V4X10, product, g.reg(T::V4X10, 3)));
       },
       nullptr},
      {"a product with a pass-through value",
       [](B& g) {
         auto* reg2 = g.reg(T::V4F32, 2);
         BinaryNode* product = g.binary(NodeOp::FMUL, T::V4F32, g.reg(T::V4F32, 1), reg2);
         setMask(product, "x---");
         // Lanes y, z and w of the product are copied from reg 4, not multiplied. A fused node
         // would compute a * b + c in them and lose that value.
         product->setInput(2, g.reg(T::V4F32, 4));
         keep(g, g.binary(NodeOp::FADD, T::V4F32, product, g.reg(T::V4F32, 3)));
       },
       nullptr},
      {"a shift by a computed amount",
       [](B& g) {
         auto* reg1 = g.reg(T::I32, 1);
         auto* reg2 = g.reg(T::I32, 2);
         // Without a constant amount there is no power of two to write down as the second factor.
         BitwiseNode* shift = g.with(BitwiseNode::create(g.graph(), NodeOp::ISHL, T::I32), {reg1, reg2});
         keep(g, g.binary(NodeOp::IADD, T::I32, shift, g.reg(T::I32, 3)));
       },
       nullptr},
      // The amount of a shift is no factor: 4 << (x + 1) is not a multiply-add of x.
      {"a shift whose amount is the sum",
       [](B& g) {
         auto* imm = g.intImm(T::I32, {1});
         BinaryNode* sum = g.binary(NodeOp::IADD, T::I32, g.reg(T::I32, 1), imm);
         auto* imm2 = g.intImm(T::I32, {4});
         // The constant 4 is the value being shifted and the sum is operand 1. A product may have
         // its constant on either side, but a shift must be matched with the sum as operand 0.
         keep(g, g.with(BitwiseNode::create(g.graph(), NodeOp::ISHL, T::I32), {imm2, sum}));
       },
       nullptr},
      // |x + c| * k does not split into |x| * k + |c| * k.
      {"an absolute sum times a constant",
       [](B& g) {
         auto* imm = g.floatImm(T::F32, {2.0});
         BinaryNode* sum = g.binary(NodeOp::FADD, T::F32, g.reg(T::F32, 1), imm);
         BinaryNode* product = g.binary(NodeOp::FMUL, T::F32, sum, g.floatImm(T::F32, {3.0}));
         // With x = -3 and c = 2, |x + c| * 3 is 3, whereas |x| * 3 + |c| * 3 is 15.
         product->setAbsolute(0, true);
         keep(g, product);
       },
       nullptr},
      // The machine multiply-add cannot read an x-to-z run of 32-bit registers.
      {"a 32-bit sum writing x, y and z",
       [](B& g) {
         auto* reg2 = g.reg(T::V4F32, 2);
         BinaryNode* product = g.binary(NodeOp::FMUL, T::V4F32, g.reg(T::V4F32, 1), reg2);
         BinaryNode* sum = g.binary(NodeOp::FADD, T::V4F32, product, g.reg(T::V4F32, 3));
         // The mask is what stops the fusion: the same type and shape fuse above with xy and with
         // all four lanes.
         setMask(sum, "xyz-");
         keep(g, sum);
       },
       nullptr},
      // p - p is 0; fused, it would be the rounding error of p, of either sign.
      {"a difference of a product and itself",
       [](B& g) {
         auto* reg2 = g.reg(T::V4F32, 2);
         BinaryNode* product = g.binary(NodeOp::FMUL, T::V4F32, g.reg(T::V4F32, 1), reg2);
         BinaryNode* difference = g.binary(NodeOp::FADD, T::V4F32, product, product);
         // Without this negation the node would be p + p, which does fuse.
         difference->setNegate(1, true);
         keep(g, difference);
       },
       nullptr},
      {"a sum times a computed factor",
       [](B& g) {
         auto* imm = g.floatImm(T::F32, {2.0});
         BinaryNode* sum = g.binary(NodeOp::FADD, T::F32, g.reg(T::F32, 1), imm);
         // c * k cannot be folded when k is a register, so splitting the product would need a
         // further multiply for the addend.
         keep(g, g.binary(NodeOp::FMUL, T::F32, sum, g.reg(T::F32, 2)));
       },
       nullptr},
  };
  run(cases, std::size(cases));
}

TEST_F(SelectMadTest, ByteSumsFuseUnlessExcluded) {
  // Shared by both runs, so the flag passed to run is the one thing that differs between the fused
  // and the kept result.
  auto build = [](B& g) {
    auto* reg2 = g.reg(T::V4I8, 2);
    BinaryNode* product = g.binary(NodeOp::IUMUL, T::V4I8, g.reg(T::V4I8, 1), reg2);
    keep(g, g.binary(NodeOp::IADD, T::V4I8, product, g.reg(T::V4I8, 3)));
  };
  const Case fused[] = {{"i8 allowed", build,
       "%2 = read reg 2(%0) : v4i8, ch\n"
       "%3 = read reg 1(%0) : v4i8, ch\n"
       "%5 = read reg 3(%0) : v4i8, ch\n"
       "%7 = write reg 0(%8, %0) : ch\n"
       "%8 = iuMad(%3 xyzw, %2 xyzw, %5 xyzw, _) : v4i8.xyzw\n"}};
  run(fused, std::size(fused));
  const Case kept[] = {{"i8 excluded", build, nullptr}};
  run(kept, std::size(kept), true);
}

// The machine operations of a fragment program compiled at the level, by kind.
struct ArithmeticCount {
  std::uint32_t multiplyAdds = 0;
  // Multiplies and adds share one counter: a product and its sum left apart count as two, and zero
  // means that neither survived on its own.
  std::uint32_t multipliesAndAdds = 0;
};

// Compiles the source and counts in the main function's machine code. The capture has to exist
// before the compile, because its callback does the counting and fills the local count by
// reference.
ArithmeticCount countArithmetic(const std::string& source, std::uint32_t level) {
  ArithmeticCount count;
  MachineProgramCapture capture([&](BackendState* state) {
    const HwFunction* main = state->mainFunction;
    // Walks the blocks by index and the instructions of a block through their links. With no main
    // function the loop does not start and the counts stay zero.
    for (std::uint32_t b = 0; main != nullptr && b < main->blockCount; ++b)
      for (const HwInstruction* inst = main->blocks[b]->firstInstruction; inst != nullptr;
           inst = inst->blockNext) {
        std::uint32_t opcode = inst->opcode;
        // The narrow form counts like the full one, so float4 and half4 can be held to the same
        // numbers.
        if (opcode == HwOpcode::VECTOR_MULTIPLY_ADD || opcode == HwOpcode::VECTOR_MULTIPLY_ADD_NARROW)
          ++count.multiplyAdds;
        if (opcode == HwOpcode::VECTOR_MULTIPLY || opcode == HwOpcode::VECTOR_MULTIPLY_NARROW ||
            opcode == HwOpcode::VECTOR_ADD || opcode == HwOpcode::VECTOR_ADD_NARROW)
          ++count.multipliesAndAdds;
      }
  });
  CompileHarness harness;
  harness.options().programType = VORNA_PROGRAM_FRAGMENT;
  harness.options().optimizationLevel = level;
  // Reports a failed compile, which would otherwise leave zero counts and pass unseen at the
  // levels where no multiply-add is expected. It is an EXPECT because a gtest ASSERT cannot be
  // used in a function that returns a value.
  EXPECT_FALSE(harness.compile(source).program.empty());
  return count;
}

// Checks the fusion from source text to machine code. At levels 0 and 1 the test asks just that no
// multiply-add appears and leaves the number of separate operations open; from level 2 one
// multiply-add must do the whole expression.
TEST(SelectMadCompileTest, ProductPlusSumIsOneMultiplyAddFromLevelTwo) {
  for (const char* type : {"float4", "half4"}) {
    SCOPED_TRACE(type);
    const std::string source = std::string(type) + " main(" + type + " a : TEXCOORD0, " + type +
                               " b : TEXCOORD1, " + type + " c : TEXCOORD2) : COLOR { return a * b + c; }";
    for (std::uint32_t level = 0; level <= 4; ++level) {
      SCOPED_TRACE(level);
      ArithmeticCount count = countArithmetic(source, level);
      if (level >= 2) {
        EXPECT_EQ(count.multiplyAdds, 1u);
        EXPECT_EQ(count.multipliesAndAdds, 0u);
      } else {
        EXPECT_EQ(count.multiplyAdds, 0u);
      }
    }
  }
}

}  // namespace
}  // namespace vorna::testing
