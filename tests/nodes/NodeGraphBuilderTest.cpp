// The node graph builder: the walk over a block, values that cross blocks, PHI copies,
// chain ordering, instruction translation, memory accesses and calls.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "NodeBuilderFixture.h"
#include "diagnostics/DiagnosticEngine.h"
#include "diagnostics/DiagnosticResolvers.h"
#include "diagnostics/OptimizerCatalogue.h"
#include "support/CapturingConsumer.h"
#include "support/InternalError.h"
#include "support/MessageLanguage.h"

namespace vorna::testing {
namespace {

using T = NodeValueType;

// Builds small IR blocks by hand, translates them with the node graph builder and compares the
// text dump of the resulting graph with an expected string. The helpers append instructions to a
// block in the order they are called, so the order of the create calls is the program order under
// test. Node ids and register numbers are handed out as the builder asks for them, which makes the
// expected strings depend on that order too. Successful translations mostly go through build(),
// while the tests that expect a failure call buildBlockGraph directly and look at the raised error
// or the reported diagnostics.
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
  // The branch instruction is not given its target, so the edge recorded by link is the only place
  // that knows it. The order in which edges are linked also decides which PHI operand belongs to
  // which predecessor.
  IrInstruction* br(IrBasicBlock* at, IrBasicBlock* to) {
    link(at, to);
    return IrBrInstruction::create(at, SourceLocation());
  }
};

TEST_F(NodeGraphBuilderTest, TerminatorOnlyBlock) {
  IrBasicBlock* body = block("body");
  ret(body);
  // The exit node is numbered before the terminator it refers to, so an operand may have a higher
  // id than its user. An underscore marks an absent operand: with no side effect pending, RET
  // takes no chain, not even the entry node.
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
  // The edge has to exist for the PHIs below to matter to this block, because their copies are
  // emitted at the end of the predecessor and not in the block that holds them.
  br(first, second);
  // One incoming value is enough, since the first block is the only predecessor of the second.
  IrPhiInstruction* phi = IrPhiInstruction::create(second, f32(4), 1, SourceLocation());
  phi->setOperand(0, toPhi);
  IrPhiInstruction* constantPhi = IrPhiInstruction::create(second, f32(4), 1, SourceLocation());
  constantPhi->setOperand(0, f32Splat(5.0, 4));
  IrPhiInstruction* undefinedPhi = IrPhiInstruction::create(second, f32(4), 1, SourceLocation());
  (void)undefinedPhi;  // a null operand: nothing is copied for it
  // Uses the escaping value and the PHI in the second block, which forces both to be read back
  // from registers there. The constant PHI has no user.
  binary(second, IrOpcode::ADD, f32(4), escaping, phi);
  br(second, third);
  ret(third);
  // Each float4 takes four registers, hence the steps 0, 4, 8 and 12. The writes have no order
  // among themselves and are joined by the multi node that the branch waits for, newest first. The
  // read of register 4 is chained after its write through %12, otherwise it could see the old
  // content. Ids are not closed up, so %16 and %17 are simply absent.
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
  // The second build relies on the register assignment of the first: 0 for the escaping value and
  // 8 for the PHI. The constant PHI in register 12 is not read because nothing uses it. The unused
  // sum still shows up, and the reads leave no pending chain for the branch.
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
  // Linked before the loop's own edge, so operand 0 of each PHI is the value from the entry block
  // and operand 1 the value from the back edge.
  link(entry, loop);
  IrPhiInstruction* a = IrPhiInstruction::create(loop, f32(4), 2, SourceLocation());
  IrPhiInstruction* b = IrPhiInstruction::create(loop, f32(4), 2, SourceLocation());
  a->setOperand(0, f32Splat(1.0, 4));
  b->setOperand(0, f32Splat(2.0, 4));
  // The two PHIs exchange their values on the back edge. Starting from a = 1.0 and b = 2.0, one
  // round must give a = 2.0 and b = 1.0. Writing b straight into a's register first would lose the
  // 1.0 and leave 2.0 in both.
  a->setOperand(1, b);
  b->setOperand(1, a);
  // The block becomes its own successor, so the copies at its end write the same PHI registers
  // that it reads.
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

// One instruction made in a block of its own and translated; the dump leaves out entry,
// exit and the block's RET.
struct TranslationCase {
  const char* title;
  // Receives an empty block and fills it without a terminator, because the loop that runs the
  // cases appends the RET itself.
  std::function<void(IrTest&, IrBasicBlock*)> make;
  const char* expected;  // null: an internal error
};

// Gives a vector type even for one lane; the dump then prints it as a plain f32.
IrType* fv(std::uint32_t n) { return IrVectorType::get(IrScalarKind::FP32, n); }
IrType* iv(IrScalarKind kind, std::uint32_t n) { return IrVectorType::get(kind, n); }
IrValue* fc(double value, std::uint32_t n) { return IrVectorConstant::getSplatOfType(fv(n), 0, 0, value); }
// The value is passed as a signed integer whatever the kind is, so unsigned, 16-bit and bool
// constants go through the same helper.
IrValue* ic(IrScalarKind kind, std::int32_t value, std::uint32_t n) {
  return IrVectorConstant::getOfTypeFromInt(iv(kind, n), value);
}

// Fills the slots from index 0 upwards in list order and hands the instruction back, so that
// creation and operands fit into one expression. The instruction must already have at least as
// many slots as the list has entries.
IrInstruction* withOperands(IrInstruction* instruction, std::initializer_list<IrValue*> operands) {
  std::uint32_t i = 0;
  for (IrValue* operand : operands) instruction->setOperand(i++, operand);
  return instruction;
}

IrInstruction* binaryOf(IrBasicBlock* b, IrOpcode opcode, IrType* type, IrValue* x, IrValue* y) {
  return withOperands(IrBinaryInstruction::create(b, opcode, type, SourceLocation()), {x, y});
}

TEST_F(NodeGraphBuilderTest, InstructionTranslation) {
  using K = IrScalarKind;
  // Expected ids start at %2 because entry and exit hold %0 and %1. Subtraction has no node of its
  // own: 7 - 2 becomes iAdd of 7 and 2 with a minus sign on the second swizzle. The node type i32
  // does not tell signed from unsigned, so the shift opcode has to: iSra for INT32, iSrl for
  // UINT32 and BOOL.
  const TranslationCase cases[] = {
      {"float SUB negates operand 1",
       [](IrTest&, IrBasicBlock* b) { binaryOf(b, IrOpcode::SUB, fv(4), fc(1, 4), fc(2, 4)); },
       "%2 = imm: 1.0 1.0 1.0 1.0() : v4f32\n%3 = imm: 2.0 2.0 2.0 2.0() : v4f32\n"
       "%4 = fAdd(%2 xyzw, %3 -xyzw, _) : v4f32.xyzw\n"},
      {"integer SUB likewise",
       [](IrTest&, IrBasicBlock* b) { binaryOf(b, IrOpcode::SUB, iv(K::INT32, 1), ic(K::INT32, 7, 1), ic(K::INT32, 2, 1)); },
       "%2 = imm: 0x7() : i32\n%3 = imm: 0x2() : i32\n%4 = iAdd(%2 xyzw, %3 -xyzw, _) : i32.x\n"},
      {"float3 ADD writes xyz",
       [](IrTest&, IrBasicBlock* b) { binaryOf(b, IrOpcode::ADD, fv(3), fc(1, 3), fc(2, 3)); },
       "%2 = imm: 1.0 1.0 1.0 0.0() : v4f32\n%3 = imm: 2.0 2.0 2.0 0.0() : v4f32\n"
       "%4 = fAdd(%2 xyzw, %3 xyzw, _) : v4f32.xyz-\n"},
      {"SHR signed", [](IrTest&, IrBasicBlock* b) { binaryOf(b, IrOpcode::SHR, iv(K::INT32, 1), ic(K::INT32, 8, 1), ic(K::INT32, 1, 1)); },
       "%2 = imm: 0x8() : i32\n%3 = imm: 0x1() : i32\n%4 = iSra(%2 xyzw, %3 xyzw, _) : i32.x\n"},
      {"SHR unsigned", [](IrTest&, IrBasicBlock* b) { binaryOf(b, IrOpcode::SHR, iv(K::UINT32, 1), ic(K::UINT32, 8, 1), ic(K::UINT32, 1, 1)); },
       "%2 = imm: 0x8() : i32\n%3 = imm: 0x1() : i32\n%4 = iSrl(%2 xyzw, %3 xyzw, _) : i32.x\n"},
      {"SHR of bool", [](IrTest&, IrBasicBlock* b) { binaryOf(b, IrOpcode::SHR, iv(K::BOOL, 1), ic(K::BOOL, 1, 1), ic(K::BOOL, 0, 1)); },
       "%2 = imm: 0x1() : i8\n%3 = imm: 0x0() : i8\n%4 = iSrl(%2 xyzw, %3 xyzw, _) : i8.x\n"},
      {"integer NEG",
       [](IrTest&, IrBasicBlock* b) {
         // Negation turns into a move whose source carries the minus sign, so no zero constant for
         // a subtraction is needed.
         withOperands(IrUnaryInstruction::create(b, IrOpcode::NEG, iv(K::INT32, 4), SourceLocation()), {ic(K::INT32, 3, 4)});
       },
       "%2 = imm: 0x3 0x3 0x3 0x3() : v4i32\n%3 = iMov(%2 -xyzw, _) : v4i32.xyzw\n"},
      {"float NOT", [](IrTest&, IrBasicBlock* b) {
         // The operand is well formed, so the internal error comes from the combination of NOT and
         // a float type and not from a broken instruction.
         withOperands(IrUnaryInstruction::create(b, IrOpcode::NOT, fv(4), SourceLocation()), {fc(1, 4)});
       }, nullptr},
      {"float DIV", [](IrTest&, IrBasicBlock* b) { binaryOf(b, IrOpcode::DIV, fv(4), fc(1, 4), fc(2, 4)); }, nullptr},
      {"SHUF splits into one move per operand",
       [](IrTest&, IrBasicBlock* b) {
         // A move can read just one source, so a shuffle of two operands needs two moves. The
         // second takes the first as its last operand, which supplies the lanes it does not write.
         auto* shuffle = IrShufInstruction::create(b, fv(4), 2, SourceLocation());
         withOperands(shuffle, {fc(1, 4), fc(2, 4)});
         // Each selector names an operand and a component of it for one result lane. Lanes 0 and 2
         // take x and y of operand 0, giving swizzle xxyx with mask x-z-; lanes 1 and 3 take x and
         // y of operand 1, giving xxxy with mask -y-w. Lanes outside the mask show x as filler.
         // With the constants used here the result is 1.0 2.0 1.0 2.0.
         shuffle->setSelector(0, {0, 0});
         shuffle->setSelector(1, {1, 0});
         shuffle->setSelector(2, {0, 1});
         shuffle->setSelector(3, {1, 1});
       },
       "%2 = fMov(%3 xxyx, _) : v4f32.x-z-\n%3 = imm: 1.0 1.0 1.0 1.0() : v4f32\n%4 = fMov(%5 xxxy, %2) : v4f32.-y-w\n%5 = imm: 2.0 2.0 2.0 2.0() : v4f32\n"},
      {"CONV between int32 and uint32 is the operand",
       [](IrTest&, IrBasicBlock* b) {
         // Both kinds map to the same node type, so no node is made for the conversion and only
         // the constant remains in the dump.
         withOperands(IrConvInstruction::create(b, iv(K::UINT32, 4), SourceLocation()), {ic(K::INT32, 1, 4)});
       },
       "%2 = imm: 0x1 0x1 0x1 0x1() : v4i32\n"},
      {"reinterpreting CONV is an alias",
       [](IrTest&, IrBasicBlock* b) {
         auto* conversion = IrConvInstruction::create(b, iv(K::INT32, 1), SourceLocation());
         // Set before translation to choose the alias node, which changes the type and leaves the
         // value's bits alone. Without the flag a float to int32 conversion becomes a convFltSint,
         // as in the next case.
         conversion->setReinterpret(true);
         withOperands(conversion, {fc(1, 1)});
       },
       "%2 = imm: 1.0() : f32\n%3 = alias(%2) : i32\n"},
      {"float to signed CONV",
       [](IrTest&, IrBasicBlock* b) {
         // A float2 constant is widened to four lanes with zeros, and the mask xy-- keeps the
         // conversion to the two lanes that exist in the IR type.
         withOperands(IrConvInstruction::create(b, iv(K::INT32, 2), SourceLocation()), {fc(1, 2)});
       },
       "%2 = imm: 1.0 1.0 0.0 0.0() : v4f32\n%3 = convFltSint (v4f32 -> v4i32)(%2 xyzw, _) : v4i32.xy--\n"},
      {"CMOV against zero tests operand 0 itself",
       [](IrTest&, IrBasicBlock* b) {
         // Operands 0 and 1 are compared and operands 2 and 3 are the values to choose from. The
         // conditional move compares against zero by itself, so the zero constant gets no node and
         // 1.0 is tested directly.
         withOperands(IrCmovInstruction::create(b, fv(4), IrCompareCondition::LT, SourceLocation()),
                      {fc(1, 4), fc(0, 4), fc(2, 4), fc(3, 4)});
       },
       "%2 = imm: 1.0 1.0 1.0 1.0() : v4f32\n%3 = fCmov.lt(%2 xyzw, %4 xyzw, %5 xyzw, _) : v4f32.xyzw\n%4 = imm: 2.0 2.0 2.0 2.0() : v4f32\n%5 = imm: 3.0 3.0 3.0 3.0() : v4f32\n"},
      {"CMOV against a value tests the difference",
       [](IrTest&, IrBasicBlock* b) {
         // The node can only test against zero, so 1 >= 5 is rewritten as 1 - 5 >= 0, which tests
         // -4. The subtraction is the iAdd in %3, and the signed kind selects isCmov.
         withOperands(IrCmovInstruction::create(b, iv(K::INT32, 4), IrCompareCondition::GE, SourceLocation()),
                      {ic(K::INT32, 1, 4), ic(K::INT32, 5, 4), ic(K::INT32, 2, 4), ic(K::INT32, 3, 4)});
       },
       "%2 = imm: 0x1 0x1 0x1 0x1() : v4i32\n%3 = iAdd(%2 xyzw, %4 -xyzw, _) : v4i32.xyzw\n%4 = imm: 0x5 0x5 0x5 0x5() : v4i32\n%5 = isCmov.ge(%3 xyzw, %6 xyzw, %7 xyzw, _) : v4i32.xyzw\n%6 = imm: 0x2 0x2 0x2 0x2() : v4i32\n%7 = imm: 0x3 0x3 0x3 0x3() : v4i32\n"},
      {"CMP with an OR combine",
       [](IrTest& t, IrBasicBlock* b) {
         // Makes a float compare in the same block first, which takes %2 to %4. The compare under
         // test therefore starts at %5.
         IrValue* combined = IrTest::pred(b);
         auto* compare = IrCmpInstruction::create(b, IrCompareCondition::EQ, SourceLocation());
         withOperands(compare, {fc(1, 4), fc(2, 4)});
         // The combined predicate becomes the last operand of the compare. For OR it is printed
         // with the negation mark, for AND without it, and that mark is the only difference
         // between the two forms.
         compare->setCombine(combined, CompareCombine::OR);
         (void)t;
       },
       "%2 = cmpFlt.lt f32(%3, %4, _) : pred\n%3 = imm: 1.0() : f32\n%4 = imm: 2.0() : f32\n%5 = cmpFlt.eq f32(%6, %7, %2 !) : pred\n%6 = imm: 1.0 1.0 1.0 1.0() : v4f32\n%7 = imm: 2.0 2.0 2.0 2.0() : v4f32\n"},
      {"CMP with an AND combine",
       [](IrTest&, IrBasicBlock* b) {
         IrValue* combined = IrTest::pred(b);
         auto* compare = IrCmpInstruction::create(b, IrCompareCondition::NE, SourceLocation());
         // The node type i16 carries no sign, so the UINT16 kind shows only in the opcode cmpUint.
         // Two 16-bit lanes stay v2i16 and are not widened to four.
         withOperands(compare, {ic(IrScalarKind::UINT16, 1, 2), ic(IrScalarKind::UINT16, 2, 2)});
         compare->setCombine(combined, CompareCombine::AND);
       },
       "%2 = cmpFlt.lt f32(%3, %4, _) : pred\n%3 = imm: 1.0() : f32\n%4 = imm: 2.0() : f32\n%5 = cmpUint.ne i16(%6, %7, %2) : pred\n%6 = imm: 0x1 0x1() : v2i16\n%7 = imm: 0x2 0x2() : v2i16\n"},
  };
  for (const TranslationCase& c : cases) {
    SCOPED_TRACE(c.title);
    // A fresh block for each case keeps the instructions of one case out of the dump of the next,
    // although they share one function and one builder.
    IrBasicBlock* body = block(c.title);
    c.make(*this, body);
    ret(body);
    // One builder serves the whole table and is prepared in the first round, after that round's
    // block is complete. The blocks of later rounds are added to a function the builder already
    // knows.
    if (builder == nullptr) prepare();
    if (c.expected == nullptr) {
      EXPECT_INTERNAL_ERROR(builder->buildBlockGraph(graph, body));
      // After an internal error there is no graph to compare, so the dump below must be skipped.
      continue;
    }
    // Has to be an ASSERT, because the graph is dereferenced right after it.
    ASSERT_TRUE(builder->buildBlockGraph(graph, body));
    std::string dump = dumpNodeGraphFrom(*graph, 2);
    // Drop the RET line.
    dump.erase(dump.rfind('%'));
    EXPECT_EQ(dump, c.expected);
  }
}

TEST_F(NodeGraphBuilderTest, UniformBoundAndRegisterAccesses) {
  IrBasicBlock* body = block("body");
  // A uniform with a constant address: a LoadUniform on the entry chain, never a tail.
  IrConstantBuffer* buffer = IrConstantBuffer::create(module(), 0, 0, 1, 0, 1);
  IrGlobalConstant* uniform = IrGlobalConstant::create(buffer, ptr(f32(4), 1), "u", SourceLocation());
  IrLdInstruction* loadUniform = IrLdInstruction::create(body, f32(4), SourceLocation());
  loadUniform->setOperand(0, uniform);
  // A float2 entry-point input: a four-lane variable read of two lanes.
  IrArgument* input = function->addArgument(ptr(f32(2)), "i", ARGUMENT_IN, SourceLocation());
  // The record in this list is what gives the input its name in the dump: semantic POSITION with
  // index 0 becomes position0.
  auto* list = BindingListAnnotation::create(input, BindingCategory::ATTRIBUTE);
  AttributeBinding::create(list, AttributeSemantic::POSITION, 0, 0, SourceLocation(), "i",
                           SourceLocation());
  IrLdInstruction* loadInput = IrLdInstruction::create(body, f32(2), SourceLocation());
  loadInput->setOperand(0, input);
  // A store into member 1 of a register struct: base plus 4 per leaf before it.
  IrType* members[] = {f32(4), f32(4)};
  const char* names[] = {"a", "b"};
  IrType* pair = IrStructType::get(2, members, names);
  // Without an explicit address space the local lives in registers. Its two float4 members take
  // registers 0 and 4.
  IrInstaInstruction* local = IrInstaInstruction::create(entry, ptr(pair), SourceLocation());
  IrGetElemPtrInstruction* member = IrGetElemPtrInstruction::create(body, ptr(f32(4)), 2, SourceLocation());
  member->setOperand(0, local);
  // The first index steps over whole structs and is 0; the second picks the member. Member 1
  // therefore lies at 0 + 4 * 1 = 4, the register both stores write.
  member->setOperand(1, IrVectorConstant::getOfTypeFromInt(i32(1), 0));
  member->setOperand(2, IrVectorConstant::getOfTypeFromInt(i32(1), 1));
  IrStInstruction* store = IrStInstruction::create(body, SourceLocation());
  // Operand 0 of a store is the value and operand 1 the address.
  store->setOperand(0, loadUniform);
  store->setOperand(1, member);
  // A second store to the same register follows the first; the read of the input is not
  // ordered against them.
  IrStInstruction* again = IrStInstruction::create(body, SourceLocation());
  again->setOperand(0, f32Splat(0.5, 4));
  again->setOperand(1, member);
  IrBinaryInstruction* use = IrBinaryInstruction::create(body, IrOpcode::ADD, f32(2), SourceLocation());
  // The input is used only after both stores, yet its read keeps the entry node as its chain.
  // Using it twice gives one read node with two uses.
  use->setOperand(0, loadInput);
  use->setOperand(1, loadInput);
  IrRetInstruction::create(body, SourceLocation());
  // The second write takes the first as its chain, since swapping them would leave the uniform's
  // value in the register. Both still appear in the multi node before RET, while the uniform load
  // and the input read do not.
  EXPECT_EQ(build(body),
            "%0 = entry() : ch\n"
            "%1 = exit(%9)\n"
            "%2 = imm: 0x0() : i32\n"
            "%3 = LoadUniform:u buf:0 offset:0x0 size:16(%2, %0) : v4f32\n"
            "%4 = read 'position0'.xy(%0) : v4f32\n"
            "%5 = write reg 4(%3, _) : ch\n"
            "%6 = write reg 4(%7, %5) : ch\n"
            "%7 = imm: 0.5 0.5 0.5 0.5() : v4f32\n"
            "%8 = fAdd(%4 xyzw, %4 xyzw, _) : v4f32.xy--\n"
            "%9 = ret(%10) : ch\n"
            "%10 = multi(%6, %5) : ch\n");
}

// A load has no chain output, so only an ordering input keeps a later store of its space
// from moving above it. A store whose value already needs the load gets none, and the
// second store finds the loads before the first one ordered by it.
TEST_F(NodeGraphBuilderTest, AStoreFollowsTheLoadsOfItsSpace) {
  IrBasicBlock* body = block("body");
  // Address space 3 puts the variable into memory, printed as thread-mem, instead of registers.
  // Accesses then become ld and st nodes of 16 bytes, four floats of four bytes each.
  IrInstaInstruction* local = IrInstaInstruction::create(entry, ptr(f32(4), 3), SourceLocation());
  IrLdInstruction* load = IrLdInstruction::create(body, f32(4), SourceLocation());
  load->setOperand(0, local);
  IrStInstruction* store = IrStInstruction::create(body, SourceLocation());
  // A constant value has no dependency on the load above, so the order of the two can come only
  // from the chain. Without it the load might return 0.5 instead of the old content.
  store->setOperand(0, f32Splat(0.5, 4));
  store->setOperand(1, local);
  // Reads the same address after the store, so it must be chained to the store and not to the
  // entry node as the first load is.
  IrLdInstruction* reload = IrLdInstruction::create(body, f32(4), SourceLocation());
  reload->setOperand(0, local);
  IrBinaryInstruction* sum = IrBinaryInstruction::create(body, IrOpcode::ADD, f32(4), SourceLocation());
  // The sum needs both loads, so the store of the sum cannot run before either of them and its
  // chain operand stays empty.
  sum->setOperand(0, load);
  sum->setOperand(1, reload);
  IrStInstruction* again = IrStInstruction::create(body, SourceLocation());
  again->setOperand(0, sum);
  again->setOperand(1, local);
  IrRetInstruction::create(body, SourceLocation());
  // Each access makes its own zero constant for the address; they are not shared. Both stores end
  // up as operands of the multi node that RET waits for.
  EXPECT_EQ(build(body),
            "%0 = entry() : ch\n"
            "%1 = exit(%13)\n"
            "%2 = imm: 0x0() : i32\n"
            "%3 = ld thread-mem offset:0x0 x16(%2, %0) : v4f32\n"
            "%4 = imm: 0x0() : i32\n"
            "%5 = st thread-mem offset:0x0 x16(%6, %4, %7) : ch\n"
            "%6 = imm: 0.5 0.5 0.5 0.5() : v4f32\n"
            "%7 = multi(%3, %0) : ch\n"  // after the load
            "%8 = imm: 0x0() : i32\n"
            "%9 = ld thread-mem offset:0x0 x16(%8, %5) : v4f32\n"
            "%10 = fAdd(%3 xyzw, %9 xyzw, _) : v4f32.xyzw\n"
            "%11 = imm: 0x0() : i32\n"
            "%12 = st thread-mem offset:0x0 x16(%10, %11, _) : ch\n"  // its value orders it
            "%13 = ret(%14) : ch\n"
            "%14 = multi(%12, %5) : ch\n");
}

TEST_F(NodeGraphBuilderTest, BoundVariableIndexSelectsTheRecord) {
  IrType* pair = IrArrayType::get(2, f32(4));
  IrArgument* input = function->addArgument(ptr(pair), "t", ARGUMENT_IN, SourceLocation());
  auto* list = BindingListAnnotation::create(input, BindingCategory::ATTRIBUTE);
  // One record for each array element, in element order. The position in this list is what a
  // constant index selects.
  AttributeBinding::create(list, AttributeSemantic::TEXCOORD, 0, 0, SourceLocation(), "t0", SourceLocation());
  AttributeBinding::create(list, AttributeSemantic::TEXCOORD, 1, 0, SourceLocation(), "t1", SourceLocation());
  // Appends an element address and a float4 load from it. Operand 0 of the address is the base
  // pointer, which is why the indices are stored from slot 1 on.
  auto element = [&](IrBasicBlock* at, std::initializer_list<std::int32_t> indices) {
    auto* step = IrGetElemPtrInstruction::create(at, ptr(f32(4)), static_cast<std::uint32_t>(indices.size()),
                                                 SourceLocation());
    step->setOperand(0, input);
    std::uint32_t i = 1;
    for (std::int32_t index : indices) step->setOperand(i++, i32Splat(index, 1));
    IrLdInstruction* load = IrLdInstruction::create(at, f32(4), SourceLocation());
    load->setOperand(0, step);
    return load;
  };
  IrBasicBlock* body = block("body");
  // Index 0 steps the pointer and index 1 picks the element, so the second record is read:
  // texcoord1. The load has no user but its node still appears in the dump.
  element(body, {0, 1});
  ret(body);
  EXPECT_EQ(build(body),
            "%0 = entry() : ch\n"
            "%1 = exit(%3)\n"
            "%2 = read 'texcoord1'.xyzw(%0) : v4f32\n"
            "%3 = ret(_) : ch\n");
  // An address with two indices past the pointer names no single record.
  IrType* nested = IrArrayType::get(2, pair);
  IrArgument* deep = function->addArgument(ptr(nested), "d", ARGUMENT_IN, SourceLocation());
  auto* deepList = BindingListAnnotation::create(deep, BindingCategory::ATTRIBUTE);
  // Four records cover the 2 by 2 elements, so the list is complete and the failure can only come
  // from the shape of the address.
  for (std::uint32_t i = 0; i < 4; ++i)
    AttributeBinding::create(deepList, AttributeSemantic::TEXCOORD, i, 0, SourceLocation(), "d", SourceLocation());
  IrBasicBlock* bad = block("bad");
  auto* step = IrGetElemPtrInstruction::create(bad, ptr(f32(4)), 3, SourceLocation());
  step->setOperand(0, deep);
  // Sets the indices 0, 1, 1. Counting elements in a row would give 1 * 2 + 1 = 3, but the builder
  // does not flatten nested indices and stops with an internal error.
  for (std::uint32_t i = 1; i <= 3; ++i) step->setOperand(i, i32Splat(i == 1 ? 0 : 1, 1));
  IrLdInstruction* load = IrLdInstruction::create(bad, f32(4), SourceLocation());
  load->setOperand(0, step);
  ret(bad);
  EXPECT_INTERNAL_ERROR(builder->buildBlockGraph(graph, bad));
}

TEST_F(NodeGraphBuilderTest, CallCopiesArgumentsInAndBack) {
  IrType* members[] = {f32(4), f32(4)};
  const char* names[] = {"a", "b"};
  IrType* pair = IrStructType::get(2, members, names);
  IrFunction* callee = makeFunction("callee");
  // IN together with OUT is what causes copies in both directions: from the caller's registers
  // before the call and back into them after it.
  callee->addArgument(ptr(pair), "p", ARGUMENT_IN | ARGUMENT_OUT, SourceLocation());
  IrInstaInstruction* local = IrInstaInstruction::create(entry, ptr(pair), SourceLocation());
  IrBasicBlock* body = block("body");
  IrCallInstruction* call = IrCallInstruction::create(body, callee, SourceLocation());
  // The slots have to exist before an operand can be set, and the count matches the single
  // parameter of the callee.
  call->setOperandCount(1);
  call->setOperand(0, local);
  IrRetInstruction::create(body, SourceLocation());
  // The caller's struct has registers 0 and 4, the callee's argument 8 and 12. Every read
  // and write of a register variable is a chain tail; the call is not, and the copies back
  // follow it.
  EXPECT_EQ(build(body),
            "%0 = entry() : ch\n"
            "%1 = exit(%12)\n"
            "%2 = read reg 0(%0) : v4f32, ch\n"
            "%3 = write reg 8(%2, _) : ch\n"
            "%4 = read reg 4(%0) : v4f32, ch\n"
            "%5 = write reg 12(%4, _) : ch\n"
            "%6 = call callee(%7) : ch\n"
            "%7 = multi(%3, %5) : ch\n"
            "%8 = read reg 8(%6) : v4f32, ch\n"
            "%9 = write reg 0(%8, _) : ch\n"
            "%10 = read reg 12(%6) : v4f32, ch\n"
            "%11 = write reg 4(%10, _) : ch\n"
            "%12 = ret(%19) : ch\n"
            "%19 = multi(%11, %10.1, %9, %8.1, %5, %4.1, %3, %2.1) : ch\n");
}

// A member of a local struct handed to a vector parameter: the two addresses lie at
// different depths and the member alone is copied in.
TEST_F(NodeGraphBuilderTest, AMemberOfALocalIsCopiedIntoAParameter) {
  IrType* members[] = {f32(4), f32(4)};
  const char* names[] = {"a", "b"};
  IrType* pair = IrStructType::get(2, members, names);
  IrFunction* callee = makeFunction("callee");
  // An input only, so there is nothing to copy back after the call.
  callee->addArgument(ptr(f32(4)), "v", ARGUMENT_IN, SourceLocation());
  IrInstaInstruction* local = IrInstaInstruction::create(entry, ptr(pair), SourceLocation());
  IrBasicBlock* body = block("body");
  // Selects member 1, which lies in register 4 of the local. The parameter comes after the eight
  // registers of the whole struct and gets register 8.
  auto* member = IrGetElemPtrInstruction::create(body, ptr(f32(4)), 2, SourceLocation());
  member->setOperand(0, local);
  member->setOperand(1, i32Splat(0, 1));
  member->setOperand(2, i32Splat(1, 1));
  IrCallInstruction* call = IrCallInstruction::create(body, callee, SourceLocation());
  call->setOperandCount(1);
  call->setOperand(0, member);
  IrRetInstruction::create(body, SourceLocation());
  // The local string hides the fixture's graph member for the rest of the test; it holds the dump,
  // not the graph.
  const std::string graph = build(body);
  // Searches for a fragment, so the rest of the dump is left unchecked. The fragment starts inside
  // the line of %2, whose id is pinned by the write that uses it. With one argument register the
  // call takes the write as its chain directly, without a multi node.
  EXPECT_NE(graph.find("read reg 4(%0) : v4f32, ch\n%3 = write reg 8(%2, _) : ch\n%4 = call callee(%3)"),
            std::string::npos)
      << graph;
}

TEST_F(NodeGraphBuilderTest, GetElementPicksFromTheBundleOfABuiltIn) {
  IrBasicBlock* body = block("body");
  // The call is declared with a single i32 result, but its translation delivers two immediates,
  // 0xA and 0xB, held together by a bundle node.
  IrIntrinInstruction* builtin = IrIntrinInstruction::create(body, 7, "b", 0, 0, 0, i32(1), SourceLocation());
  IrGetElemInstruction* second = IrGetElemInstruction::create(body, i32(1), 1, SourceLocation());
  second->setOperand(0, builtin);
  // The constant index 1 picks the second value, 0xB. The pick makes no node itself; its users
  // refer to the immediate %4.
  second->setOperand(1, IrVectorConstant::getOfTypeFromInt(i32(1), 1));
  IrBasicBlock* later = block("later");
  br(body, later);
  // A use in another block is what makes the picked value leave through register 0. Without it
  // there would be no register write for the branch to wait for.
  IrBinaryInstruction* use = IrBinaryInstruction::create(later, IrOpcode::ADD, i32(1), SourceLocation());
  use->setOperand(0, second);
  use->setOperand(1, second);
  ret(later);
  // The bundle is gone; the picked immediate escapes through its register.
  EXPECT_EQ(build(body),
            "%0 = entry() : ch\n"
            "%1 = exit(%6)\n"
            "%3 = imm: 0xA() : i32\n"
            "%4 = imm: 0xB() : i32\n"
            "%5 = write reg 0(%4, _) : ch\n"
            "%6 = br(%5) : ch\n");
}

TEST_F(NodeGraphBuilderTest, TextureReadFromAConstantlySelectedSampler) {
  IrType* sampler2d = IrSamplerType::get(SamplerDimension::DIM_2D);
  IrSampler* samplers = IrSampler::create(module(), ptr(IrArrayType::get(2, sampler2d), 1), "s", SourceLocation());
  auto* list = BindingListAnnotation::create(samplers, BindingCategory::SAMPLER);
  SamplerBinding::create(list, 0, "s[0]", SourceLocation());
  // The record's number and its place in the list differ on purpose: index 1 must lead to tex3, so
  // a builder that used the index as the number would be caught.
  SamplerBinding::create(list, 3, "s[1]", SourceLocation());
  IrBasicBlock* body = block("body");
  IrGetElemPtrInstruction* element = IrGetElemPtrInstruction::create(body, ptr(sampler2d, 1), 2, SourceLocation());
  element->setOperand(0, samplers);
  element->setOperand(1, i32Splat(0, 1));
  element->setOperand(2, i32Splat(1, 1));
  // Loading a value of sampler type reads no memory. It becomes the sampler node that the texture
  // instruction takes as an operand.
  IrLdInstruction* load = IrLdInstruction::create(body, sampler2d, SourceLocation());
  load->setOperand(0, element);
  IrTexLdInstruction* sample = IrTexLdInstruction::create(body, IrOpcode::TEXLD, f32(3), 0, 0, SourceLocation());
  sample->setOperand(0, load);
  // The two coordinates are widened to four lanes with zeros, like other short float vectors.
  sample->setOperand(1, f32Splat(0.5, 2));
  ret(body);
  // The second record of the sampler's list; three lanes written.
  EXPECT_EQ(build(body),
            "%0 = entry() : ch\n"
            "%1 = exit(%5)\n"
            "%2 = read sampler 2D tex3() : sampler\n"
            "%3 = texld 2D(%4 f32, _ f32, _ f32, %2 sampler, _) : v4f32.xyz-\n"
            "%4 = imm: 0.5 0.5 0.0 0.0() : v4f32\n"
            "%5 = ret(_) : ch\n");
}

// A source text of one line at file 1, offset 0; every location belongs to the user.
class OneLineSource final : public DiagnosticLocationResolver, public TokenRangeResolver,
                            public SourceTextReader {
public:
  // Keeps the pointer without copying the text, so the string must outlive the object. The string
  // literal passed below does.
  explicit OneLineSource(const char* text) : text_(text) {}
  bool isInLibraryText(SourceLocation) const override { return false; }
  SourceRange resolve(DiagnosticLocationResolver*, SourceLocation location) override {
    SourceRange range;
    range.begin = location;
    range.length = 1;  // the stand-in's tokens are one character long
    return range;
  }
  // The offset counts from the location, so a caller can walk forward by raising it. From at(1) in
  // the text used below, offset 0 gives the bracket and offset 1 the letter i. Past the last
  // character the result is -1, which tells a scan to stop; the file number is not looked at.
  int getCharacter(SourceLocation location, std::uint32_t offset) const override {
    std::size_t at = location.word1 + offset;
    return at < std::strlen(text_) ? text_[at] : -1;
  }

private:
  const char* text_;
};

SourceLocation at(std::uint32_t offset) {
  SourceLocation location;
  location.word0 = 1;
  location.word1 = offset;
  return location;
}

TEST_F(NodeGraphBuilderTest, NonConstantIndexAndUnresolvedSamplerFailTheBuild) {
  // The index of the first bracket contains a pair of its own. The match for the bracket at offset
  // 1 is at offset 6, which makes a range of 6 - 1 + 1 = 6 characters; stopping at the inner
  // closing bracket at offset 5 would give 5.
  OneLineSource source("m[i[j]][k] = s[n];");
  MessageLanguageScope scope;
  CapturingConsumer consumer;
  // The engine is handed the addresses of the consumer, the scope and the source. It is declared
  // after them and so is destroyed before them.
  UniquePtr<DiagnosticEngine> engine = DiagnosticEngine::create(&consumer, &scope, &source, &source);
  engine->addCatalogue(createOptimizerCatalogue());
  prepare(engine.get());
  // The reader lets the builder look at the characters behind a location, which it needs to find
  // the matching bracket.
  builder->setSourceTextReader(&source);
  struct Case {
    const char* title;
    SourceLocation location;
    std::int32_t rangeLength;  // -1: no range
  };
  const Case cases[] = {
      {"at the bracket: through its match", at(1), 6},
      {"at the name: the token", at(0), 1},
      {"no location: no range", SourceLocation(), -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    // Drops the diagnostics of the previous case, so that the count of one and the index 0 below
    // refer to this case.
    consumer.clear();
    IrBasicBlock* body = block(c.title);
    IrExtrCoeffInstruction* extract = IrExtrCoeffInstruction::create(body, f32(1), c.location);
    extract->setOperand(0, f32Splat(1.0, 4));
    ret(body);
    // An error in the user's program makes the build return false and leaves the graph pointer
    // empty, in contrast to the internal errors expected in the tests above.
    EXPECT_FALSE(builder->buildBlockGraph(graph, body));
    EXPECT_FALSE(graph);
    EXPECT_EQ(consumer.lines(), "error 8414 index expressions for built-in types must be constant\n");
    ASSERT_EQ(consumer.size(), 1u);
    // Without a location the error is still reported, just with no range attached.
    if (c.rangeLength < 0) {
      EXPECT_TRUE(consumer[0].ranges.empty());
    } else {
      ASSERT_EQ(consumer[0].ranges.size(), 1u);
      EXPECT_EQ(consumer[0].ranges[0].length, c.rangeLength);
    }
  }

  // A sampler picked by an index that is not constant.
  consumer.clear();
  IrSampler* samplers = IrSampler::create(module(), ptr(IrArrayType::get(2, IrSamplerType::get(SamplerDimension::DIM_2D)), 1), "s", SourceLocation());
  IrBasicBlock* body = block("sample");
  // The sum 1 + 0 has constant operands but is still an instruction. The builder does not fold it,
  // so the index counts as not constant and no record can be chosen.
  IrBinaryInstruction* index = IrBinaryInstruction::create(body, IrOpcode::ADD, i32(1), SourceLocation());
  index->setOperand(0, i32Splat(1, 1));
  index->setOperand(1, i32Splat(0, 1));
  IrGetElemPtrInstruction* element = IrGetElemPtrInstruction::create(
      body, ptr(IrSamplerType::get(SamplerDimension::DIM_2D), 1), 2, SourceLocation());
  element->setOperand(0, samplers);
  element->setOperand(1, i32Splat(0, 1));
  element->setOperand(2, index);
  IrLdInstruction* load = IrLdInstruction::create(body, IrSamplerType::get(SamplerDimension::DIM_2D), at(14));
  load->setOperand(0, element);
  IrTexLdInstruction* sample = IrTexLdInstruction::create(body, IrOpcode::TEXLD, f32(4), 0, 0, SourceLocation());
  sample->setOperand(0, load);
  sample->setOperand(1, f32Splat(0.5, 2));
  ret(body);
  EXPECT_FALSE(builder->buildBlockGraph(graph, body));
  EXPECT_EQ(consumer.lines(), "error 8400 sampler could not be resolved to a uniform\n");
  // The builder was given the engine and the source, which are locals of this test, so it has to
  // go before they do. Clearing the pointer keeps the fixture from touching the destroyed object.
  destroyObject(builder);
  builder = nullptr;
}

}  // namespace
}  // namespace vorna::testing
