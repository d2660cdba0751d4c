// The node graph builder: the walk over a block, values that cross blocks, PHI copies,
// chain ordering, instruction translation, memory accesses and calls.
#include <gtest/gtest.h>

#include <functional>

#include "NodeBuilderFixture.h"
#include "support/InternalError.h"

namespace vorna::testing {
namespace {

using T = NodeValueType;

class NodeGraphBuilderTest : public NodeBuilderTest {
protected:
  IrBinaryInstruction* binary(IrBasicBlock* at, IrOpcode opcode, IrType* type, IrValue* a,
                              IrValue* b) {
    IrBinaryInstruction* instruction = IrBinaryInstruction::create(at, opcode, type, SourceLocation());
    instruction->setOperand(0, a);
    instruction->setOperand(1, b);
    return instruction;
  }
  IrInstruction* ret(IrBasicBlock* at) { return IrRetInstruction::create(at, SourceLocation()); }
  IrInstruction* br(IrBasicBlock* at, IrBasicBlock* to) {
    link(at, to);
    return IrBrInstruction::create(at, SourceLocation());
  }
};

TEST_F(NodeGraphBuilderTest, TerminatorOnlyBlock) {
  IrBasicBlock* body = block("body");
  ret(body);
  EXPECT_EQ(build(body), "%0 = entry() : ch\n%1 = exit(%2)\n%2 = ret(_) : ch\n");
}

TEST_F(NodeGraphBuilderTest, ValuesLeavingTheBlockAndPhiCopies) {
  IrBasicBlock* first = block("first");
  IrBasicBlock* second = block("second");
  IrBasicBlock* third = block("third");
  // Used in another block: written to its value register. Used only by a PHI: reaches
  // it through the incoming register.
  IrBinaryInstruction* escaping = binary(first, IrOpcode::ADD, f32(4), f32Splat(1.0, 4), f32Splat(2.0, 4));
  IrBinaryInstruction* toPhi = binary(first, IrOpcode::MUL, f32(4), f32Splat(3.0, 4), f32Splat(4.0, 4));
  br(first, second);
  IrPhiInstruction* phi = IrPhiInstruction::create(second, f32(4), 1, SourceLocation());
  phi->setOperand(0, toPhi);
  IrPhiInstruction* constantPhi = IrPhiInstruction::create(second, f32(4), 1, SourceLocation());
  constantPhi->setOperand(0, f32Splat(5.0, 4));
  IrPhiInstruction* undefinedPhi = IrPhiInstruction::create(second, f32(4), 1, SourceLocation());
  (void)undefinedPhi;  // a null operand: nothing is copied for it
  binary(second, IrOpcode::ADD, f32(4), escaping, phi);
  br(second, third);
  ret(third);
  EXPECT_EQ(build(first),
            "%0 = entry() : ch\n"
            "%1 = exit(%9)\n"
            "%2 = imm: 1.0 1.0 1.0 1.0() : v4f32\n"
            "%3 = imm: 2.0 2.0 2.0 2.0() : v4f32\n"
            "%4 = fAdd(%2 xyzw, %3 xyzw, _) : v4f32.xyzw\n"
            "%5 = write reg 0(%4, _) : ch\n"  // the escaping value
            "%6 = imm: 3.0 3.0 3.0 3.0() : v4f32\n"
            "%7 = imm: 4.0 4.0 4.0 4.0() : v4f32\n"
            "%8 = fMul(%6 xyzw, %7 xyzw, _) : v4f32.xyzw\n"
            "%9 = br(%18) : ch\n"
            "%10 = write reg 4(%8, _) : ch\n"  // the incoming register of the PHI's edge
            "%11 = read reg 4(%12) : v4f32, ch\n"
            "%12 = multi(%0, %10) : ch\n"
            "%13 = write reg 8(%11, _) : ch\n"  // the PHI's own register, at the edge
            "%14 = imm: 5.0 5.0 5.0 5.0() : v4f32\n"
            "%15 = write reg 12(%14, _) : ch\n"  // a constant goes in directly
            "%18 = multi(%15, %13, %10, %5) : ch\n");
  EXPECT_EQ(build(second),
            "%0 = entry() : ch\n"
            "%1 = exit(%5)\n"
            "%2 = read reg 0(%0) : v4f32, ch\n"
            "%3 = read reg 8(%0) : v4f32, ch\n"
            "%4 = fAdd(%2 xyzw, %3 xyzw, _) : v4f32.xyzw\n"
            "%5 = br(_) : ch\n");
}

TEST_F(NodeGraphBuilderTest, PhiSwapReadsTheOldValues) {
  IrBasicBlock* loop = block("loop");
  link(entry, loop);
  IrPhiInstruction* a = IrPhiInstruction::create(loop, f32(4), 2, SourceLocation());
  IrPhiInstruction* b = IrPhiInstruction::create(loop, f32(4), 2, SourceLocation());
  a->setOperand(0, f32Splat(1.0, 4));
  b->setOperand(0, f32Splat(2.0, 4));
  a->setOperand(1, b);
  b->setOperand(1, a);
  br(loop, loop);
  // Registers in the order asked: a (0), b's edge 1 (4), b (8), a's edge 1 (12).
  EXPECT_EQ(build(loop),
            "%0 = entry() : ch\n"
            "%1 = exit(%2)\n"
            "%2 = br(%13) : ch\n"
            "%3 = read reg 0(%0) : v4f32, ch\n"   // a, old value
            "%4 = write reg 4(%3, _) : ch\n"      // into b's edge register
            "%5 = read reg 8(%0) : v4f32, ch\n"   // b, old value
            "%6 = write reg 12(%5, _) : ch\n"     // into a's edge register
            "%7 = read reg 12(%6) : v4f32, ch\n"
            "%8 = write reg 0(%7, %3.1) : ch\n"   // a's new value, after a's old one was read
            "%9 = read reg 4(%4) : v4f32, ch\n"
            "%10 = write reg 8(%9, %5.1) : ch\n"  // b's likewise
            "%13 = multi(%10, %8, %6, %4) : ch\n");
}

}  // namespace
}  // namespace vorna::testing
