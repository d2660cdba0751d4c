// Folding operand modifiers into a modified immediate or a MOV.
#include <gtest/gtest.h>

#include "support/InternalError.h"
#include "support/NodeGraphBuilder.h"

namespace vorna::testing {
namespace {

using T = NodeValueType;

// Moves the negate, absolute and swizzle of one operand out of the instruction and into its
// producer. If the producer is an immediate, a new immediate with the computed lanes takes its
// place; otherwise a MOV that applies the modifiers is put in between. Either way
// `foldOperandModifiers` returns the new node, already connected to the operand, and leaves the
// old producer alone for its other users. The last flag says whether the swizzle is folded too or
// stays on the operand.
class OperandModifierFoldingTest : public NodeGraphTest {};

TEST_F(OperandModifierFoldingTest, IntegerImmediatesTakeAbsoluteThenNegateThenSwizzle) {
  struct Case {
    bool absolute;
    const char* immediate;
  };
  // With negate alone, lane y goes from -5 to 5. With absolute as well, -5 becomes 5 and then -5,
  // which is 0xFFFFFFFB. Negating before taking the absolute value would lose the sign. The
  // swizzle then copies y to all four lanes.
  const Case cases[] = {
      {false, "imm: 0x5 0x5 0x5 0x5"},                          // -(3,-5,7,9).yyyy
      {true, "imm: 0xFFFFFFFB 0xFFFFFFFB 0xFFFFFFFB 0xFFFFFFFB"},  // -abs(..).yyyy
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.immediate);
    IntImmediateNode* lanes = g->intImm(T::V4I32, {3, -5, 7, 9});
    // Both operands share one immediate, so changing its lanes in place would also alter operand
    // 1.
    BinaryNode* add = g->binary(NodeOp::IADD, T::V4I32, lanes, lanes);
    add->setNegate(0, true);
    add->setAbsolute(0, c.absolute);
    setSwizzle(add, 0, "yyyy");
    Node* folded = add->foldOperandModifiers(0, true, true, true);
    EXPECT_EQ(printNodeName(*folded), c.immediate);
    EXPECT_EQ(add->getInputRef(0), NodeRef(folded, 0));
    // The modifiers must be cleared once they are in the new lanes, or they would apply a second
    // time.
    EXPECT_TRUE(add->isOperandUnmodified(0));
    EXPECT_FALSE(add->getModifiers(0).absolute);
    // The old immediate keeps its lanes for its other user.
    EXPECT_EQ(printNodeName(*lanes), "imm: 0x3 0xFFFFFFFB 0x7 0x9");
    EXPECT_EQ(add->getInputRef(1), NodeRef(lanes, 0));
  }
}

TEST_F(OperandModifierFoldingTest, NarrowIntegerLanesNegateWithinTheirWidth) {
  IntImmediateNode* lanes = g->intImm(T::V2I16, {0x8000, 2});
  BinaryNode* add = g->binary(NodeOp::IADD, T::V2I16, lanes, lanes);
  add->setAbsolute(1, true);
  Node* folded = add->foldOperandModifiers(1, true, true, false);
  // In 16 bits the absolute value of -32768 does not fit and wraps back to 0x8000.
  EXPECT_EQ(printNodeName(*folded), "imm: 0x8000 0x2");
  add->setNegate(0, true);
  setSwizzle(add, 0, "yxzw");
  folded = add->foldOperandModifiers(0, true, true, false);
  // Lane 1 is -2 cut to 16 bits, 0xFFFE and not 0xFFFFFFFE. The lanes appear in their stored order
  // because the swizzle was not folded.
  EXPECT_EQ(printNodeName(*folded), "imm: 0x8000 0xFFFE");
  // Without the swizzle fold the operand keeps its swizzle.
  EXPECT_EQ(add->getSwizzleLane(0, 0), 1);
}

TEST_F(OperandModifierFoldingTest, FloatImmediatesNegateInTheirOwnKind) {
  FloatImmediateNode* f32 = g->floatImm(T::F32, {2.5});
  FloatImmediateNode* f16 = g->floatImm(T::V4F16, {-0.5, 1, 2, 3});
  BinaryNode* mul = g->binary(NodeOp::FMUL, T::F32, f32, nullptr);
  mul->setNegate(0, true);
  Node* folded = mul->foldOperandModifiers(0, true, true, false);
  EXPECT_EQ(printNodeName(*folded), "imm: -2.5");
  // The lane keeps its float kind; a value computed in a wider type has to be stored back in the
  // kind it came from.
  EXPECT_EQ(cast<FloatImmediateNode>(folded)->getLane(0).kind, FloatKind::FLOAT);

  BinaryNode* add = g->binary(NodeOp::FADD, T::V4F16, f16, f16);
  add->setAbsolute(1, true);
  setSwizzle(add, 1, "xxxx");
  folded = add->foldOperandModifiers(1, true, true, true);
  // Lane x is -0.5, its absolute value is 0.5, and `xxxx` spreads it over all lanes.
  EXPECT_EQ(printNodeName(*folded), "imm: 0.5 0.5 0.5 0.5");
  EXPECT_EQ(cast<FloatImmediateNode>(folded)->getLane(3).kind, FloatKind::HALF);
}

TEST_F(OperandModifierFoldingTest, OtherProducersGetAMovThatAppliesTheModifiers) {
  ReadRegNode* r = g->reg(T::V4F32, 1);
  BinaryNode* add = g->binary(NodeOp::FADD, T::V4F32, r, r);
  setMask(add, "xy--");
  setSwizzle(add, 0, "wzyx");
  add->setNegate(0, true);
  Node* mov = add->foldOperandModifiers(0, true, true, true);
  // The MOV takes over `-wzyx` and writes only x and y, the lanes `add` uses under its mask. `add`
  // then reads the result unswizzled, and operand 1 still reads the register directly.
  EXPECT_EQ(printNodeLine(*mov), "%4 = fMov(%2 -wzyx, _) : v4f32.xy--");
  EXPECT_EQ(printNodeLine(*add), "%3 = fAdd(%4 xyzw, %2 xyzw, _) : v4f32.xy--");

  // Without the swizzle fold the MOV writes the lanes the selectors name.
  BinaryNode* sub = g->binary(NodeOp::FADD, T::V4F32, r, r);
  setMask(sub, "xy--");
  setSwizzle(sub, 1, "wzyx");
  sub->setAbsolute(1, true);
  mov = sub->foldOperandModifiers(1, true, true, false);
  // `sub` writes x and y, whose selectors under `wzyx` name w and z. Since `sub` keeps that
  // swizzle, the MOV must fill z and w; copying the mask `xy--` would leave the lanes being read
  // unwritten.
  EXPECT_EQ(printNodeLine(*mov), "%6 = fMov(%2 abs(xyzw), _) : v4f32.--zw");
  EXPECT_EQ(printNodeLine(*sub), "%5 = fAdd(%2 xyzw, %6 wzyx, _) : v4f32.xy--");
}

TEST_F(OperandModifierFoldingTest, MovTypeFollowsTheOperandTypeAndKind) {
  ReadRegNode* ints = g->reg(T::V4I32, 1);
  ReadRegNode* halves = g->reg(T::F16, 2);
  // No modifier is set on these operands, yet a MOV is still made, so callers that want none have
  // to check first.
  Node* iMov = g->binary(NodeOp::IADD, T::V4I32, ints, ints)->foldOperandModifiers(0, true, true,
                                                                                   false);
  EXPECT_EQ(printNodeLine(*iMov), "%5 = iMov(%2 xyzw, _) : v4i32.xyzw");
  Node* fMov = g->binary(NodeOp::FMUL, T::F16, halves, halves)->foldOperandModifiers(1, true,
                                                                                   true, true);
  EXPECT_EQ(printNodeLine(*fMov), "%7 = fMov(%3 xyzw, _) : f16.x");
  // A dot product reads its operands as wider vectors, and the MOV has that type.
  ReadRegNode* vec = g->reg(T::V4F32, 3);
  // The dot product yields a single f32 but reads three lanes of each operand. Typing the MOV
  // after the result would drop two of them, so it is v4f32 with mask `xyz-`.
  Node* dotMov = g->binary(NodeOp::FDOT3, T::F32, vec, vec)->foldOperandModifiers(0, true, true,
                                                                                 true);
  EXPECT_EQ(printNodeLine(*dotMov), "%10 = fMov(%8 xyzw, _) : v4f32.xyz-");
  BinaryNode* add = g->binary(NodeOp::FADD, T::F32, vec, vec);
  // Index 2 is the last input slot, printed without a swizzle; it is not an operand that takes
  // modifiers.
  EXPECT_INTERNAL_ERROR(add->foldOperandModifiers(2, true, true, true));
}

}  // namespace
}  // namespace vorna::testing
