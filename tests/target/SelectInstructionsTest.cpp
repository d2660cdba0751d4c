// "select instructions (t)" on arithmetic, moves, bitwise operations, conversions,
// compares and conditional moves: the target nodes each shape becomes, and the shapes
// that end the compile.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "ir/ProgramBinding.h"
#include "nodes/MemoryNodes.h"
#include "support/InternalError.h"
#include "support/NodeGraphBuilder.h"
#include "nodes/TransformOptions.h"
#include "target/FeatureRegistry.h"
#include "target/SelectInstructionsTransform.h"
#include "target/TargetMemoryNodes.h"
#include "target/TargetTransformList.h"

namespace vorna::testing {
namespace {

using T = NodeValueType;

// Fixture for tests that compare a whole graph dump. A test builds nodes through g, ties each
// result to a register write with use(), then calls select(), which rewrites that same graph in
// place. In the dumps numbers follow creation order, so the test's own nodes come first, replaced
// ones leave gaps, and selected nodes take the numbers after the last write. Adding or reordering
// a node in a test therefore renumbers its expected text.
class SelectInstructionsTest : public NodeGraphTest {
protected:
  // Runs the transform and dumps the nodes the test made and the ones it left.
  std::string select(bool useVmov = false) {
    // The transform is local to the call, while its effect stays in the fixture's graph, so a
    // second select() in one test would run on nodes that are already selected.
    NodeTransformRef transform;
    createSelectInstructionsTransform(transform, nullptr, useVmov);
    // An EXPECT rather than an ASSERT, because fatal gtest assertions only compile in functions
    // that return void. If the run reports false, the dump is still returned and compared.
    EXPECT_TRUE(transform->run(*graph()));
    return g->dumpBody();
  }
  // Keeps a value alive through a register write.
  void use(NodeRef value, std::uint32_t reg = 9) {
    // The write hangs directly off the entry chain, so several uses in one test are not ordered
    // among themselves and each one prints %0 as its chain. Tests with more than one result pass
    // different registers, which tells the writes apart in the dump.
    g->with(WriteRegNode::create(graph(), reg), {value, g->entryChain()});
  }
};

// Checks how the partial results are chained. %5 writes lanes x and y with no pass-through, %6
// writes z and w with %5 as its pass-through, and the register write must read %6, the end of the
// chain, to see all four lanes.
TEST_F(SelectInstructionsTest, SingleLaneOperationsSplitBySourceLane) {
  // x, x, y, y: one VRcp for lanes x and y, one for z and w on top of it.
  UnaryNode* rcp = g->unary(NodeOp::FRCP, T::V4F32, g->reg(T::V4F32, 1));
  // Two distinct source lanes give two nodes, not four: result lanes x and y share source x, and
  // lanes z and w share source y.
  setSwizzle(rcp, 0, "xxyy");
  // The modifier belongs to the operand, so it has to show up on both VRcp nodes; losing it on one
  // would flip the sign of half the result.
  rcp->setNegate(0, true);
  use(rcp);
  EXPECT_EQ(select(),
            "%2 = read reg 1(%0) : v4f32, ch\n"
            "%4 = write reg 9(%6, %0) : ch\n"
            "%5 = VRcp(%2 -v4f32.xxxx, _) : v4f32.xy--\n"
            "%6 = VRcp(%2 -v4f32.yyyy, %5) : v4f32.--zw\n");
}

// With no lane written there is nothing to compute, so no VRsq is made and the register write
// reads the pass-through %4 itself. The source read %2 stays in the dump although nothing reads it
// any more.
TEST_F(SelectInstructionsTest, SingleLaneOperationWritingNothingGivesItsPassThrough) {
  UnaryNode* rsq = g->unary(NodeOp::FRSQ, T::V4F32, g->reg(T::V4F32, 1));
  // The pass-through, which supplies the lanes the mask leaves out, is the input right after the
  // operands: index 1 on a unary node, 2 on a binary one, 3 on a multiply-add.
  rsq->setInput(1, g->reg(T::V4F32, 2));
  setMask(rsq, "----");
  use(rsq);
  EXPECT_EQ(select(),
            "%2 = read reg 1(%0) : v4f32, ch\n"
            "%4 = read reg 2(%0) : v4f32, ch\n"
            "%5 = write reg 9(%4, %0) : ch\n");
}

// Follows swizzle, absolute value, negation, mask and pass-through from each source node to its
// target node. The fraction is the odd one out: VFrc takes its single source twice, and both
// copies must carry the negation.
TEST_F(SelectInstructionsTest, FloatOperationsKeepOperandsModifiersAndMask) {
  NodeRef a = g->reg(T::V4F32, 1);
  NodeRef b = g->reg(T::V4F32, 2);
  BinaryNode* add = g->binary(NodeOp::FADD, T::V4F32, a, b);
  setSwizzle(add, 1, "wzyx");
  add->setAbsolute(0, true);
  setMask(add, "xy-w");
  add->setInput(2, g->reg(T::V4F32, 3));
  // Registers 6 and 5 are read into locals first because C++ leaves the evaluation order of
  // function arguments open. Several reg() calls inside one argument list could be numbered
  // differently by another compiler and break the dump. The other tests that pull operands out
  // ahead of a call depend on the same thing.
  auto* reg6 = g->reg(T::V4F16, 6);
  auto* reg5 = g->reg(T::V4F16, 5);
  MadNode* mad = g->mad(NodeOp::FMAD, T::V4F16, g->reg(T::V4F16, 4), reg5, reg6);
  UnaryNode* frc = g->unary(NodeOp::FFRC, T::V4F32, add);
  frc->setNegate(0, true);
  BinaryNode* dot = g->binary(NodeOp::FDOT3, T::V4F32, frc, b);
  // Register 8 here and the default 9 below keep the two results in separate writes. The dot
  // product needs no further uses, since it keeps the fraction and the add alive through its
  // operands.
  use(mad, 8);
  use(dot);
  EXPECT_EQ(select(),
            "%2 = read reg 1(%0) : v4f32, ch\n"
            "%3 = read reg 2(%0) : v4f32, ch\n"
            "%5 = read reg 3(%0) : v4f32, ch\n"
            "%6 = read reg 6(%0) : v4f16, ch\n"
            "%7 = read reg 5(%0) : v4f16, ch\n"
            "%8 = read reg 4(%0) : v4f16, ch\n"
            "%12 = write reg 8(%15, %0) : ch\n"
            "%13 = write reg 9(%17, %0) : ch\n"
            "%14 = VAdd(%2 abs(v4f32.xyzw), %3 v4f32.wzyx, %5) : v4f32.xy-w\n"
            "%15 = VMad(%8 v4f16.xyzw, %7 v4f16.xyzw, %6 v4f16.xyzw, _) : v4f16.xyzw\n"
            "%16 = VFrc(%14 -v4f32.xyzw, %14 -v4f32.xyzw, _) : v4f32.xyzw\n"
            "%17 = VDp3(%16 v4f32.xyzw, %3 v4f32.xyzw, _) : v4f32.xyzw\n");
}

TEST_F(SelectInstructionsTest, FloatFragmentOutputWriteReadsAVMov) {
  // A float output written from a scalar move: the move widens and becomes a VMov.
  auto* output = IrTemp::create(module(), ptr(f32(4)), "out", SourceLocation());
  auto* list = BindingListAnnotation::create(output, BindingCategory::FRAGMENT_OUTPUT);
  FragmentOutputBinding* color =
      FragmentOutputBinding::create(list, FragmentOutputSemantic::COLOR, 0, 0, SourceLocation(), 0,
                                    "out", SourceLocation());
  UnaryNode* move = g->unary(NodeOp::FMOV, T::F32, g->reg(T::F32, 1));
  // The mask survives the widening: the VMov has type v4f32 but still writes only lane x, and its
  // pass-through stays empty.
  setMask(move, "x---");
  // The last argument is a lane mask with bit 0 for x, so 1 prints as .x on the write.
  WriteVariableNode* write = WriteVariableNode::create(graph(), color, 1);
  g->with(write, {move, g->entryChain()});
  EXPECT_EQ(select(),
            "%2 = read reg 1(%0) : f32, ch\n"
            "%4 = write 'color0'.x(%5, %0) : ch\n"
            "%5 = VMov(%2 v4f32.xyzw, _) : v4f32.x---\n");
}

// Each operation turns into a choice of SopWM factors. The subtraction is src1*1-src2*1, the
// product is src1*0+src2*src1 and the maximum compares src1*1 with src2*1.
TEST_F(SelectInstructionsTest, BlendArithmeticOnFixedAndByteLanes) {
  auto* reg2 = g->reg(T::V4X10, 2);
  BinaryNode* sub = g->binary(NodeOp::FADD, T::V4X10, g->reg(T::V4X10, 1), reg2);
  // A negated second operand is not a separate step on fixed-point lanes: it becomes the minus
  // sign between the two blend terms.
  sub->setNegate(1, true);
  BinaryNode* mul = g->binary(NodeOp::FMUL, T::V4X10, sub, g->reg(T::V4X10, 3));
  auto* reg5 = g->reg(T::V4I8, 5);
  BinaryNode* max = g->binary(NodeOp::IUMAX, T::V4I8, g->reg(T::V4I8, 4), reg5);
  // The SopWM operands print no swizzle, so the reordering is done beforehand by two VPck nodes.
  // %16 packs lanes x and y, %17 packs z and w over it, and the maximum then reads %17 in plain
  // order.
  setSwizzle(max, 0, "wzyx");
  use(mul, 8);
  use(max);
  EXPECT_EQ(select(),
            "%2 = read reg 2(%0) : v4x10, ch\n"
            "%3 = read reg 1(%0) : v4x10, ch\n"
            "%5 = read reg 3(%0) : v4x10, ch\n"
            "%7 = read reg 5(%0) : v4i8, ch\n"
            "%8 = read reg 4(%0) : v4i8, ch\n"
            "%10 = write reg 8(%13, %0) : ch\n"
            "%11 = write reg 9(%15, %0) : ch\n"
            "%12 = SopWM src1*1-src2*1(%3 v4x10, %2 v4x10, _) : v4x10.xyzw\n"
            "%13 = SopWM src1*0+src2*src1(%12 v4x10, %5 v4x10, _) : v4x10.xyzw\n"
            "%15 = SopWM max(src1*1,src2*1)(%17 v4i8, %7 v4i8, _) : v4i8.xyzw\n"
            "%16 = VPck src:usgn dst:usgn(%8 v4i8.wzyx, _) : v4i8.xy--\n"
            "%17 = VPck src:usgn dst:usgn(%8 v4i8.wzyx, %16) : v4i8.--zw\n");
}

// Ima8 prints neither a mask nor a pass-through, so it computes all four bytes. The SopWM after it
// multiplies its second source by 0 and writes only xyz, which leaves lane w as it was in register
// 4.
TEST_F(SelectInstructionsTest, ByteMultiplyAddMergesAPartialWriteThroughASopWM) {
  auto* reg3 = g->reg(T::V4I8, 3);
  auto* reg2 = g->reg(T::V4I8, 2);
  // The operands change places on the way: the addend, third here, becomes src0, and the two
  // factors become src1 and src2.
  MadNode* mad = g->mad(NodeOp::IUMAD, T::V4I8, g->reg(T::V4I8, 1), reg2, reg3);
  setMask(mad, "xyz-");
  mad->setInput(3, g->reg(T::V4I8, 4));
  // A byte add is selected as a multiply-add with a factor of 1 in each lane, a + b x 1. It reads
  // the merged value %11, not the raw %10, or lane w would lose its pass-through.
  BinaryNode* add = g->binary(NodeOp::IADD, T::V4I8, mad, g->reg(T::V4I8, 5));
  use(add);
  EXPECT_EQ(select(),
            "%2 = read reg 3(%0) : v4i8, ch\n"
            "%3 = read reg 2(%0) : v4i8, ch\n"
            "%4 = read reg 1(%0) : v4i8, ch\n"
            "%6 = read reg 4(%0) : v4i8, ch\n"
            "%7 = read reg 5(%0) : v4i8, ch\n"
            "%9 = write reg 9(%12, %0) : ch\n"
            "%10 = Ima8 src0 + src1 * src2(%2 v4i8, %4 v4i8, %3 v4i8) : v4i8\n"
            "%11 = SopWM src1*1+src2*0(%10 v4i8, %10 v4i8, %6) : v4i8.xyz-\n"
            "%12 = Ima8 src0 + src1 * src2(%11 v4i8, %7 v4i8, %13 v4i8) : v4i8\n"
            "%13 = imm: 0x1 0x1 0x1 0x1() : v4i8\n");
}

TEST_F(SelectInstructionsTest, SignedByteProductsTakeTheUnsignedMultiplyAdd) {
  // The low byte of a product, and of a sum with one, is the same for either sign.
  auto* reg2 = g->reg(T::V4I8, 2);
  auto* reg1 = g->reg(T::V4I8, 1);
  // A plain product gets a zero addend in src0. For example -2 x 3 is 0xFE x 0x03 = 0x2FA, whose
  // low byte 0xFA is -6, the signed answer.
  BinaryNode* product = g->binary(NodeOp::ISMUL, T::V4I8, reg1, reg2);
  auto* reg5 = g->reg(T::V4I8, 5);
  auto* reg4 = g->reg(T::V4I8, 4);
  auto* reg3 = g->reg(T::V4I8, 3);
  MadNode* mad = g->mad(NodeOp::ISMAD, T::V4I8, reg3, reg4, reg5);
  use(product, 8);
  use(mad);
  EXPECT_EQ(select(),
            "%2 = read reg 2(%0) : v4i8, ch\n"
            "%3 = read reg 1(%0) : v4i8, ch\n"
            "%5 = read reg 5(%0) : v4i8, ch\n"
            "%6 = read reg 4(%0) : v4i8, ch\n"
            "%7 = read reg 3(%0) : v4i8, ch\n"
            "%9 = write reg 8(%11, %0) : ch\n"
            "%10 = write reg 9(%13, %0) : ch\n"
            "%11 = Ima8 src0 + src1 * src2(%12 v4i8, %3 v4i8, %2 v4i8) : v4i8\n"
            "%12 = imm: 0x0 0x0 0x0 0x0() : v4i8\n"
            "%13 = Ima8 src0 + src1 * src2(%5 v4i8, %7 v4i8, %6 v4i8) : v4i8\n");
}

// Both sums become multiply-adds with a factor of 1. For the words, a = 3 and b = 4 give 1 x -3 +
// -4 = -7. Step 2 takes the result of step 1, %13, as its addend without a negation, because step
// 1 has already applied the one on b.
TEST_F(SelectInstructionsTest, ShortAndWordArithmeticAbsorbTheirNegations) {
  // i16: -b folds into the Ima16 flag; i32: both negations go to step 1, and the negated
  // factor to step 2 as well, whose product is the rest of it.
  auto* reg2 = g->reg(T::V2I16, 2);
  BinaryNode* shortAdd =
      g->binary(NodeOp::IADD, T::V2I16, g->reg(T::V2I16, 1), reg2);
  shortAdd->setNegate(1, true);
  auto* reg4 = g->reg(T::I32, 4);
  BinaryNode* wordAdd = g->binary(NodeOp::IADD, T::I32, g->reg(T::I32, 3), reg4);
  wordAdd->setNegate(0, true);
  wordAdd->setNegate(1, true);
  use(shortAdd, 8);
  use(wordAdd);
  EXPECT_EQ(select(),
            "%2 = read reg 2(%0) : v2i16, ch\n"
            "%3 = read reg 1(%0) : v2i16, ch\n"
            "%5 = read reg 4(%0) : i32, ch\n"
            "%6 = read reg 3(%0) : i32, ch\n"
            "%8 = write reg 8(%11, %0) : ch\n"
            "%9 = write reg 9(%14, %0) : ch\n"
            "%10 = imm: 0x1 0x1() : v2i16\n"
            "%11 = Ima16(%3 u16, %10 u16, %2 u16neg) : v2i16\n"
            "%12 = imm: 0x1() : i32\n"
            "%13 = Ima32.step1 usgn(%12, %6 neg, %5 neg) : i32\n"
            "%14 = Ima32.step2 usgn(%12, %6 neg, %13) : i32\n");
}

// The result keeps only as many bits as a lane has, and those bits are the same for either sign:
// as shorts, -1 x 2 is 0xFFFF x 2 = 0x1FFFE, which keeps 0xFFFE, or -2. Words need the pair of
// Ima32 steps, with step 2 reading step 1, while shorts need one Ima16. Both start from a zero
// addend.
TEST_F(SelectInstructionsTest, SignedMultipliesSelectAsUnsignedOnesOnShortAndWordLanes) {
  auto* reg2 = g->reg(T::I32, 2);
  use(g->binary(NodeOp::ISMUL, T::I32, g->reg(T::I32, 1), reg2), 8);
  auto* reg4 = g->reg(T::V2I16, 4);
  use(g->binary(NodeOp::ISMUL, T::V2I16, g->reg(T::V2I16, 3), reg4));
  EXPECT_EQ(select(),
            "%2 = read reg 2(%0) : i32, ch\n"
            "%3 = read reg 1(%0) : i32, ch\n"
            "%5 = write reg 8(%12, %0) : ch\n"
            "%6 = read reg 4(%0) : v2i16, ch\n"
            "%7 = read reg 3(%0) : v2i16, ch\n"
            "%9 = write reg 9(%14, %0) : ch\n"
            "%10 = imm: 0x0() : i32\n"
            "%11 = Ima32.step1 usgn(%3, %2, %10) : i32\n"
            "%12 = Ima32.step2 usgn(%3, %2, %11) : i32\n"
            "%13 = imm: 0x0 0x0() : v2i16\n"
            "%14 = Ima16(%7 u16, %6 u16, %13 u16) : v2i16\n");
}

TEST_F(SelectInstructionsTest, MovesByLaneType) {
  // A negated byte move is -v + v x 0 on the byte multiply-add, which wraps (a blend would
  // hold it at 0); a short one v x 0 - v; a word one v x 0 + (-v); a word move writing
  // nothing hands on its pass-through.
  UnaryNode* byteMove = g->unary(NodeOp::IMOV, T::V4I8, g->reg(T::V4I8, 1));
  // With v = 5 the byte multiply-add gives -5 + 5 x 0, which is 0xFB.
  byteMove->setNegate(0, true);
  UnaryNode* shortMove = g->unary(NodeOp::IMOV, T::I16, g->reg(T::I16, 2));
  // The move is made as a single i16, yet the Ima16 and its zero factor come out typed v2i16.
  shortMove->setNegate(0, true);
  UnaryNode* wordMove = g->unary(NodeOp::IMOV, T::I32, g->reg(T::I32, 3));
  // Step 1 is enough here, unlike in the word add and multiply: with a factor of 0 there is no
  // rest of the product for a step 2 to add.
  wordMove->setNegate(0, true);
  UnaryNode* silent = g->unary(NodeOp::IMOV, T::I32, g->reg(T::I32, 4));
  // The write ends up reading %10, the pass-through. The old iMov %9 is still listed after the
  // run, but nothing reads it.
  setMask(silent, "----");
  silent->setInput(1, g->reg(T::I32, 5));
  use(byteMove, 6);
  use(shortMove, 7);
  use(wordMove, 8);
  use(silent);
  EXPECT_EQ(select(),
            "%2 = read reg 1(%0) : v4i8, ch\n"
            "%4 = read reg 2(%0) : i16, ch\n"
            "%6 = read reg 3(%0) : i32, ch\n"
            "%8 = read reg 4(%0) : i32, ch\n"
            "%9 = iMov(%8 xyzw, %10) : i32.-\n"
            "%10 = read reg 5(%0) : i32, ch\n"
            "%11 = write reg 6(%15, %0) : ch\n"
            "%12 = write reg 7(%17, %0) : ch\n"
            "%13 = write reg 8(%19, %0) : ch\n"
            "%14 = write reg 9(%10, %0) : ch\n"
            "%15 = Ima8 -src0 + src1 * src2(%2 v4i8, %2 v4i8, %16 v4i8) : v4i8\n"
            "%16 = imm: 0x0 0x0 0x0 0x0() : v4i8\n"
            "%17 = Ima16(%4 u16, %18 u16, %4 u16neg) : v2i16\n"
            "%18 = imm: 0x0 0x0() : v2i16\n"
            "%19 = Ima32.step1 sgn(%6, %20, %6 neg) : i32\n"
            "%20 = imm: 0x0() : i32\n");
}

// The shift, whose reader is another bitwise node, gets the partial flag. The And read by a
// register write and the Not read by a pack do not.
TEST_F(SelectInstructionsTest, BitwiseOperationsAndTheirPartialFlag) {
  auto* reg1 = g->reg(T::V2I16, 1);
  // One value fills every lane, so the shift count prints as 0x3 0x3.
  auto* imm = g->intImm(T::V2I16, {3});
  BitwiseNode* shift = g->with(BitwiseNode::create(graph(), NodeOp::ISHL, T::V2I16), {reg1, imm});
  auto* reg2 = g->reg(T::V2I16, 2);
  BitwiseNode* mask = g->with(BitwiseNode::create(graph(), NodeOp::IAND, T::V2I16), {shift, reg2});
  auto* reg3 = g->reg(T::V4I8, 3);
  BitwiseNode* invert = g->with(BitwiseNode::create(graph(), NodeOp::INOT, T::V4I8), {reg3});
  // Not prints no mask, so it inverts all four bytes, and a VPck then writes lanes x and y over
  // register 4. The byte multiply-add does the same kind of merge through a SopWM instead.
  setMask(invert, "xy--");
  invert->setInput(1, g->reg(T::V4I8, 4));
  use(mask, 8);
  use(invert);
  EXPECT_EQ(select(),
            "%2 = read reg 1(%0) : v2i16, ch\n"
            "%3 = imm: 0x3 0x3() : v2i16\n"
            "%5 = read reg 2(%0) : v2i16, ch\n"
            "%7 = read reg 3(%0) : v4i8, ch\n"
            "%9 = read reg 4(%0) : v4i8, ch\n"
            "%10 = write reg 8(%13, %0) : ch\n"
            "%11 = write reg 9(%16, %0) : ch\n"
            "%12 = Shl.partial(%2, %3) : v2i16\n"
            "%13 = And(%12, %5) : v2i16\n"
            "%14 = Not(%7) : v4i8\n"
            "%16 = VPck src:usgn dst:usgn(%14 v4i8.xyzw, %9) : v4i8.xy--\n");
}

TEST_F(SelectInstructionsTest, ConversionsByPathAndUses) {
  // With the VMOV option, a varying-fed f16 to f32 conversion of one use is a VMov; one
  // fed by a uniform is a pack chain; i16 to u8 goes through f32 in two chains.
  IrConstantBuffer* buffer = IrConstantBuffer::create(module(), 0, 0, 1, 0, 1);
  auto* variable = IrGlobalConstant::create(buffer, ptr(vec(IrScalarKind::FP16, 4), 1), "u",
                                            SourceLocation());
  auto* varying = IrTemp::create(module(), ptr(vec(IrScalarKind::FP16, 4)), "v", SourceLocation());
  // The binding made in this list is what the read below goes through, so the conversion is fed by
  // a varying and can take the VMov path.
  auto* list = BindingListAnnotation::create(varying, BindingCategory::VARYING);
  VaryingBinding* binding = VaryingBinding::create(list, VaryingSemantic::TEXCOORD, 0, 0,
                                                   SourceLocation(), 0, 0, 0, "v", SourceLocation());
  // The lane mask 15 has all four bits set and prints as .xyzw.
  ReadVariableNode* read = ReadVariableNode::create(graph(), T::V4F16, binding, 15);
  ConvertNode* fromVarying = ConvertNode::create(graph(), NodeOp::CONV_FLT_FLT, T::V4F16, T::V4F32);
  fromVarying->setInput(0, read);
  auto* imm = g->intImm(T::I32, {0});
  // The size is in bytes: four f16 lanes of 2 bytes each make 8.
  LoadUniform* load = g->with(LoadUniform::create(graph(), T::V4F16, variable, 0, 8), {imm, g->entryChain()});
  ConvertNode* fromUniform = ConvertNode::create(graph(), NodeOp::CONV_FLT_FLT, T::V4F16, T::V4F32);
  fromUniform->setInput(0, load);
  // The first chain, %14 to %17, fills a v4f32 one lane at a time, each pack passing on the lanes
  // before it. It fills all four lanes although only two are wanted. The mask takes effect in the
  // last pack, %18, which is also where the destination turns unsigned.
  ConvertNode* twoSteps = ConvertNode::create(graph(), NodeOp::CONV_SINT_UINT, T::V2I16, T::V4I8);
  twoSteps->setInput(0, g->reg(T::V2I16, 1));
  setMask(twoSteps, "xy--");
  use(fromVarying, 6);
  use(fromUniform, 7);
  use(twoSteps);
  // The VMov option is off by default in select(), and this is the one test that turns it on.
  EXPECT_EQ(select(true),
            "%2 = read 'texcoord0'.xyzw(_) : v4f16\n"
            "%4 = imm: 0x0() : i32\n"
            "%5 = LoadUniform:u buf:0 offset:0x0 size:8(%4, %0) : v4f16\n"
            "%8 = read reg 1(%0) : v2i16, ch\n"
            "%9 = write reg 6(%12, %0) : ch\n"
            "%10 = write reg 7(%13, %0) : ch\n"
            "%11 = write reg 9(%18, %0) : ch\n"
            "%12 = VMov(%2 v4f16.xyzw, _) : v4f32.xyzw\n"
            "%13 = VPck src:sgn dst:sgn(%5 v4f16.xyzw, _) : v4f32.xyzw\n"
            "%14 = VPck src:sgn dst:sgn(%8 v2i16.xyzw, _) : v4f32.x---\n"
            "%15 = VPck src:sgn dst:sgn(%8 v2i16.xyzw, %14) : v4f32.-y--\n"
            "%16 = VPck src:sgn dst:sgn(%8 v2i16.xyzw, %15) : v4f32.--z-\n"
            "%17 = VPck src:sgn dst:sgn(%8 v2i16.xyzw, %16) : v4f32.---w\n"
            "%18 = VPck src:sgn dst:usgn(%17 v4f32.xyzw, _) : v4i8.xy--\n");
}

// FloatToInt works on a scalar f32, so the wanted lane must first be taken out of the vector by an
// UnpackVec.
TEST_F(SelectInstructionsTest, FloatToWordConversionUnpacksItsLane) {
  ConvertNode* convert = ConvertNode::create(graph(), NodeOp::CONV_FLT_SINT, T::V4F32, T::I32);
  convert->setInput(0, g->reg(T::V4F32, 1));
  // Operand 0, lane 0 now reads source lane 2, which is the z on the UnpackVec.
  convert->setSwizzleLane(0, 0, 2);
  use(convert);
  EXPECT_EQ(select(),
            "%3 = read reg 1(%0) : v4f32, ch\n"
            "%4 = write reg 9(%6, %0) : ch\n"
            "%5 = UnpackVec(%3 z) : f32\n"
            "%6 = FloatToInt.sgn(%5) : i32\n");
}

TEST_F(SelectInstructionsTest, ComparesAndConditionalMoves) {
  // Types as the lowering of types leaves them.
  CompareNode* floatLess = CompareNode::create(graph(), NodeOp::CMP_FLT, IrCompareCondition::LT, T::F32);
  // The compare itself is scalar while its operands are vectors, so the operand type is set
  // separately from the type given to create(). The VTest tests a + (-b) against zero: for 1 < 3
  // it forms -2, which is below 0, and its result is taken from lane x.
  floatLess->setOperandType(T::V4F32);
  g->with(floatLess, {g->reg(T::V4F32, 1), g->reg(T::V4F32, 2)});
  // Both sides get 0x80 added, each through an Ima8 with a factor of 1, which puts signed bytes
  // into unsigned order. Comparing 1 with -1, 0x01 becomes 0x81 and 0xFF wraps to 0x7F, so the
  // greater value stays greater.
  CompareNode* byteGreater =
      CompareNode::create(graph(), NodeOp::CMP_INT, IrCompareCondition::GT, T::I8);
  byteGreater->setOperandType(T::V4I8);
  // The braces matter for the numbering: elements of a braced list are evaluated left to right, so
  // these reads need no locals. The third input is the predicate of the float compare, which FpSub
  // reads as %14.
  g->with(byteGreater, {g->reg(T::V4I8, 3), g->reg(T::V4I8, 4), floatLess});
  byteGreater->setCombineWithOr(true);
  // The condition is turned round and the two values swapped to match. With 2 in register 5, GE
  // picks register 6; the selected rel:lt fails and takes its second value, again register 6. With
  // -1 both forms pick register 7.
  CmovNode* select3 = CmovNode::create(graph(), NodeOp::FCMOV, T::V4F32, IrCompareCondition::GE);
  g->with(select3, {g->reg(T::V4F32, 5), g->reg(T::V4F32, 6), g->reg(T::V4F32, 7)});
  // The swizzle has to travel with register 6 when the values swap, so it appears on the last
  // source of the VMovc.
  setSwizzle(select3, 1, "xxxx");
  use(byteGreater, 8);
  use(select3);
  EXPECT_EQ(select(),
            "%3 = read reg 1(%0) : v4f32, ch\n"
            "%4 = read reg 2(%0) : v4f32, ch\n"
            "%6 = read reg 3(%0) : v4i8, ch\n"
            "%7 = read reg 4(%0) : v4i8, ch\n"
            "%9 = read reg 5(%0) : v4f32, ch\n"
            "%10 = read reg 6(%0) : v4f32, ch\n"
            "%11 = read reg 7(%0) : v4f32, ch\n"
            "%12 = write reg 8(%19, %0) : ch\n"
            "%13 = write reg 9(%20, %0) : ch\n"
            "%14 = VTest op:vadd rel:lt(%3 v4f32.xyzw, %4 -v4f32.xyzw, _) : pred.x\n"
            "%16 = imm: 0x80 0x80 0x80 0x80() : v4i8\n"
            "%18 = imm: 0x80 0x80 0x80 0x80() : v4i8\n"
            "%19 = FpSub.gt(%22, %25, %14 !) : pred\n"
            "%20 = VMovc rel:lt(%9 v4f32.xyzw, %11 v4f32.xyzw, %10 v4f32.xxxx, _) : v4f32.xyzw\n"
            "%21 = imm: 0x80 0x80 0x80 0x80() : v4i8\n"
            "%22 = Ima8 src0 + src1 * src2(%6 v4i8, %21 v4i8, %23 v4i8) : v4i8\n"
            "%23 = imm: 0x1 0x1 0x1 0x1() : v4i8\n"
            "%24 = imm: 0x80 0x80 0x80 0x80() : v4i8\n"
            "%25 = Ima8 src0 + src1 * src2(%7 v4i8, %24 v4i8, %26 v4i8) : v4i8\n"
            "%26 = imm: 0x1 0x1 0x1 0x1() : v4i8\n");
}

// Checks the wiring from settings to the transform without running it: the feature registry
// decides the VMOV option, and resources that the settings do not supply arrive as null.
TEST_F(SelectInstructionsTest, TheListRowCarriesTheResourcesAndTheVmovOption) {
  TransformOptions options;
  FeatureRegistry features;
  TargetTransformSettings settings;
  settings.features = &features;
  // The order of the two values matters. The registry is shared by both rounds and nothing enables
  // the feature again, so the enabled round has to come first.
  for (bool disabled : {false, true}) {
    if (disabled) features.disableFeature(USE_VMOV_FOR_F16_TO_F32);
    TransformListRef list;
    TransformList::create(list, *graph(), options);
    appendTargetTransforms(*list, settings);
    // Borrowed from the list, which is rebuilt in each round, so the pointer must not be kept past
    // the loop body.
    const SelectInstructionsTransform* row = nullptr;
    // The downcast is unchecked and relies on the key belonging to this transform class alone. If
    // two rows had the key, the later one would be tested.
    for (const NodeTransformRef& transform : list->getTransforms())
      if (std::string(transform->getKey()) == "selectinstructions")
        row = static_cast<const SelectInstructionsTransform*>(transform.get());
    // Fatal on purpose, since the next lines dereference the row.
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row->usesVmovForF16ToF32(), !disabled);
    EXPECT_EQ(row->getProgramResources(), nullptr);
  }
}

// Each case builds one shape that selection must refuse.
struct FatalCase {
  // Printed through SCOPED_TRACE when a case fails, and the only thing that tells the cases apart
  // in the output.
  const char* title;
  // Takes the builder as an argument because the loop below replaces it before each case.
  std::function<void(NodeGraphBuilder&)> build;
};

// None of these shapes is given a reader through use(), so selection has to refuse a node even
// when its result is unused.
TEST_F(SelectInstructionsTest, UnsupportedShapesAreInternalErrors) {
  using B = NodeGraphBuilder;
  // Makes a binary node over registers 1 and 2 and returns it, so that a case can add a modifier,
  // mask or pass-through to it.
  auto binary = [](B& g, NodeOpcode opcode, T type) {
    auto* reg2 = g.reg(type, 2);
    return g.binary(opcode, type, g.reg(type, 1), reg2);
  };
  // Many cases sit right beside a supported shape, so they mark the border: a maximum works on
  // v4i8 but not on shorts, and a float add on four lanes but not on two. The lambdas that capture
  // by reference use the local helper above, which is fine because they run before this function
  // returns.
  const FatalCase cases[] = {
      {"isMin on words", [&](B& g) { binary(g, NodeOp::ISMIN, T::I32); }},
      {"isMax on shorts", [&](B& g) { binary(g, NodeOp::ISMAX, T::V2I16); }},
      {"iuDiv", [&](B& g) { binary(g, NodeOp::IUDIV, T::I32); }},
      {"isMod", [&](B& g) { binary(g, NodeOp::ISMOD, T::I32); }},
      {"fCos", [](B& g) { g.unary(NodeOp::FCOS, T::V4F32, g.reg(T::V4F32, 1)); }},
      {"fFlr", [](B& g) { g.unary(NodeOp::FFLR, T::V4F32, g.reg(T::V4F32, 1)); }},
      {"fNrm", [](B& g) { g.unary(NodeOp::FNRM, T::V4F32, g.reg(T::V4F32, 1)); }},
      {"f64 add", [&](B& g) { binary(g, NodeOp::FADD, T::V4F64); }},
      {"i64 add", [&](B& g) { binary(g, NodeOp::IADD, T::V4I64); }},
      {"float add of two lanes", [&](B& g) { binary(g, NodeOp::FADD, T::V2F16); }},
      {"byte add that is not v4i8", [&](B& g) { binary(g, NodeOp::IADD, T::I8); }},
      {"absolute word operand", [&](B& g) { binary(g, NodeOp::IADD, T::I32)->setAbsolute(0, true); }},
      {"absolute short move", [](B& g) {
         g.unary(NodeOp::IMOV, T::V2I16, g.reg(T::V2I16, 1))->setAbsolute(0, true);
       }},
      {"partial short multiply-add over a pass-through", [&](B& g) {
         // All three parts are needed: a short add, a mask that leaves out lane y, and a
         // pass-through that should fill it. On v4i8 the same combination is accepted and merged
         // through a SopWM.
         BinaryNode* add = binary(g, NodeOp::IADD, T::V2I16);
         setMask(add, "x---");
         add->setInput(2, g.reg(T::V2I16, 3));
       }},
      {"swizzled word move", [](B& g) {
         setSwizzle(g.unary(NodeOp::IMOV, T::I32, g.reg(T::I32, 1)), 0, "yyyy");
       }},
      {"v4i32 move", [](B& g) { g.unary(NodeOp::IMOV, T::V4I32, g.reg(T::V4I32, 1)); }},
      {"v4i16 move", [](B& g) { g.unary(NodeOp::IMOV, T::V4I16, g.reg(T::V4I16, 1)); }},
      {"shift of fixed-point lanes", [](B& g) {
         auto* reg1 = g.reg(T::V4X10, 1);
         auto* reg2 = g.reg(T::V4X10, 2);
         g.with(BitwiseNode::create(g.graph(), NodeOp::ISHL, T::V4X10), {reg1, reg2});
       }},
      {"word from shorts", [](B& g) {
         auto* reg1 = g.reg(T::V2I16, 1);
         g.with(ConvertNode::create(g.graph(), NodeOp::CONV_SINT_SINT, T::V2I16, T::I32), {reg1});
       }},
      {"words to floats", [](B& g) {
         auto* reg1 = g.reg(T::I32, 1);
         g.with(ConvertNode::create(g.graph(), NodeOp::CONV_SINT_FLT, T::I32, T::V4F32), {reg1});
       }},
      {"f64 compare", [](B& g) {
         auto* reg1 = g.reg(T::F64, 1);
         auto* reg2 = g.reg(T::F64, 2);
         g.with(CompareNode::create(g.graph(), NodeOp::CMP_FLT, IrCompareCondition::EQ, T::F64), {reg1, reg2});
       }},
      {"float compare not yet widened", [](B& g) {
         // No operand type is set, so the compare is still on f16 scalars, whereas the accepted
         // float compare above has v4f32 operands.
         auto* reg1 = g.reg(T::F16, 1);
         auto* reg2 = g.reg(T::F16, 2);
         g.with(CompareNode::create(g.graph(), NodeOp::CMP_FLT, IrCompareCondition::EQ, T::F16), {reg1, reg2});
       }},
      {"integer conditional move", [](B& g) {
         auto* reg1 = g.reg(T::I32, 1);
         auto* reg2 = g.reg(T::I32, 2);
         auto* reg3 = g.reg(T::I32, 3);
         g.with(CmovNode::create(g.graph(), NodeOp::ISCMOV, T::I32, IrCompareCondition::LT), {reg1, reg2, reg3});
       }},
      {"lds load", [](B& g) {
         auto* imm = g.intImm(T::I32, {0});
         g.with(MemLoadNode::create(g.graph(), NodeOp::LOAD_LDS, T::I32, 0, 4), {imm, g.entryChain()});
       }},
      {"thread-mem load of three shorts", [](B& g) {
         auto* imm = g.intImm(T::I32, {0});
         // The type has four lanes, but 6 bytes cover only three of 2 bytes each.
         g.with(MemLoadNode::create(g.graph(), NodeOp::LOAD_THREAD_MEM, T::V4F16, 0, 6), {imm, g.entryChain()});
       }},
      {"two-word shared-mem store", [](B& g) {
         auto* reg1 = g.reg(T::V4F32, 1);
         auto* imm = g.intImm(T::I32, {0});
         // 8 bytes are two 32-bit words, fewer than the four held by the v4f32 value being stored.
         g.with(MemStoreNode::create(g.graph(), NodeOp::STORE_SHARED_MEM, 0, 8), {reg1, imm, g.entryChain()});
       }},
  };
  for (const FatalCase& c : cases) {
    SCOPED_TRACE(c.title);
    // Each case starts from an empty graph. The previous run was cut short by an error, and its
    // refused node would still be there to raise the error for the next case, which would then
    // pass without testing its own shape. The old builder is released and destroyed before g is
    // pointed at the new one.
    g->release();
    destroyObject(g);
    g = makeObject<NodeGraphBuilder>();
    c.build(*g);
    NodeTransformRef transform;
    createSelectInstructionsTransform(transform, nullptr, false);
    // The graph is fetched only here, after g has been replaced, so the run sees the shape just
    // built. The check is not fatal, so one case that is wrongly accepted does not hide the rest.
    EXPECT_INTERNAL_ERROR(transform->run(*graph()));
  }
}

}  // namespace
}  // namespace vorna::testing
