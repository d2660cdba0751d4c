// "legalize constant writes": written uniforms get a private temp, filled from the uniform
// at the start of the first function.
#include <gtest/gtest.h>

#include "PassFixture.h"
#include "ir/AnalysisUsage.h"
#include "passes/LegalizeConstantWritesPass.h"
#include "support/Casting.h"

namespace vorna {
namespace {

using testing::PassTest;

// Builds functions that store to uniforms, hand them to a CALL or merely load them, then inspects
// the module's temps, the redirected operands and the printed instructions. Uniforms are made as
// pointers in address space 1 and the temp is expected in space 0, so reading the space back shows
// whether a value was moved over. The tests keep pointers to the instructions they build and
// compare the same objects after the run, which is why the blocks have to be finished before the
// pass starts.
class LegalizeConstantWritesPassTest : public PassTest {
protected:
  IrGlobalConstant* uniform(IrConstantBuffer* buffer, IrType* type, const char* name) {
    return IrGlobalConstant::create(buffer, ptr(type, 1), name, SourceLocation());
  }
  // An address of element `index` of a uniform array of float4s.
  static IrInstruction* element(IrBasicBlock* where, IrValue* base, std::int32_t index) {
    // The count of 2 covers the indices alone. The base is operand 0 on top of them, so operands 0
    // to 2 are filled: base, a zero that stays at the variable itself, and the array element.
    auto* made = IrGetElemPtrInstruction::create(where, ptr(f32(4), 1), 2, SourceLocation());
    made->setOperand(0, base);
    made->setOperand(1, i32Splat(0, 1));
    made->setOperand(2, i32Splat(index, 1));
    return made;
  }
  static std::uint32_t space(const IrValue* value) {
    return cast<IrPointerType>(value->getType())->getAddressSpace();
  }
};

TEST_F(LegalizeConstantWritesPassTest, WrittenUniformGetsATempAndACopyBeforeTheBody) {
  IrFunction* main = function("main");
  IrBasicBlock* body = block(main, "body");
  br(main->getEntryBlock(), body);
  IrInstruction* first = unary(body, IrOpcode::ABS, f32Splat(1.0, 4));
  IrGlobalConstant* weights =
      uniform(module()->getFirstConstantBuffer(), IrArrayType::get(2, f32(4)), "weights");
  IrInstruction* address = element(body, weights, 1);
  store(body, first, address);
  // This address is only read, yet it has to move to the temp as well: a load left on the uniform
  // would miss values stored to the temp.
  IrInstruction* read = load(body, element(body, weights, 0));
  ret(body);
  ASSERT_TRUE(runPass(createLegalizeConstantWritesPass));

  ASSERT_EQ(module()->getTempCount(), 1u);
  IrTemp* temp = module()->getFirstTemp();
  EXPECT_STREQ(temp->getName(), "weights");
  EXPECT_EQ(space(temp), 0u);
  EXPECT_EQ(address->getOperand(0), temp);
  // The address was created as a pointer in space 1, so changing its base is not enough; its own
  // type has to follow the temp into space 0.
  EXPECT_EQ(space(address), 0u);
  EXPECT_EQ(static_cast<IrInstruction*>(read->getOperand(0))->getOperand(0), temp);
  // Two leaves copied from the uniform into the temp, ahead of the body's first instruction.
  EXPECT_EQ(renumbered(lines(body)),
            "%1 *4/fp32 GETELEMPTR %2, uint32{0}, uint32{0}\n"
            "%3 *4/fp32 GETELEMPTR %4, uint32{0}, uint32{0}\n"
            "%5 4/fp32 LD %1\n"
            "%6 void ST %5, %3\n"
            "%7 *4/fp32 GETELEMPTR %2, uint32{0}, uint32{1}\n"
            "%8 *4/fp32 GETELEMPTR %4, uint32{0}, uint32{1}\n"
            "%9 4/fp32 LD %7\n"
            "%10 void ST %9, %8\n"
            "%11 4/fp32 ABS fp32{1.0, 1.0, 1.0, 1.0}\n"
            "%12 *4/fp32 GETELEMPTR %4, int32{0}, int32{1}\n"
            "%13 void ST %11, %12\n"
            "%14 *4/fp32 GETELEMPTR %4, int32{0}, int32{0}\n"
            "%15 4/fp32 LD %14\n"
            "%16 void RET \n");
  // The printed text shows the two variables only as %2 and %4. This pins %2, the base of the
  // first address and so the source of the copy, to the uniform.
  EXPECT_EQ(static_cast<IrInstruction*>(body->getFirstInstruction())->getOperand(0), weights);
}

TEST_F(LegalizeConstantWritesPassTest, FirstFunctionWithoutBodyGetsACopyBlock) {
  IrFunction* main = function("main");
  // main runs straight from entry to exit and has no block to hold the copy. The store sits in
  // helper, but the copy still belongs in main, the first function.
  br(main->getEntryBlock(), main->getExitBlock());
  IrFunction* helper = function("helper", 1);
  IrBasicBlock* body = block(helper, "body");
  br(helper->getEntryBlock(), body);
  IrGlobalConstant* tint = uniform(module()->getFirstConstantBuffer(), f32(4), "tint");
  store(body, f32Splat(0.0, 4), tint);
  ret(body);
  ASSERT_TRUE(runPass(createLegalizeConstantWritesPass));

  ASSERT_EQ(main->getBlockCount(), 3u);
  IrBasicBlock* copy = main->getEntryBlock()->getNext();
  EXPECT_FALSE(copy->hasName());
  EXPECT_EQ(main->getEntryBlock()->getSuccessor(0), copy);
  EXPECT_EQ(copy->getSuccessor(0), main->getExitBlock());
  // The exit block's incoming edge came from the entry block. It has to name the new block now, or
  // the two ends of the edge would disagree.
  EXPECT_EQ(main->getExitBlock()->getPredecessor(0), copy);
  // A plain float4 is a single leaf, so its addresses need just the leading zero index, unlike the
  // array's two.
  EXPECT_EQ(renumbered(lines(copy)),
            "%1 *4/fp32 GETELEMPTR %2, uint32{0}\n"
            "%3 *4/fp32 GETELEMPTR %4, uint32{0}\n"
            "%5 4/fp32 LD %1\n"
            "%6 void ST %5, %3\n"
            "%7 void BR \n");
  EXPECT_TRUE(main->getExitBlock()->verifyEdges());
}

TEST_F(LegalizeConstantWritesPassTest, OnlyWritesOrCallsOfReadOnlyBuffersCount) {
  IrFunction* main = function("main");
  IrBasicBlock* body = block(main, "body");
  br(main->getEntryBlock(), body);
  // Variables of this buffer may be written in place, so the store to writable below must not lead
  // to a temp.
  IrConstantBuffer* shared = IrConstantBuffer::create(module(), 2, 0, 1, 0, 0);
  IrType* array = IrArrayType::get(2, f32(4));
  IrGlobalConstant* readOnly = uniform(module()->getFirstConstantBuffer(), array, "readOnly");
  IrGlobalConstant* passed = uniform(module()->getFirstConstantBuffer(), f32(4), "passed");
  IrGlobalConstant* writable = uniform(shared, array, "writable");
  load(body, element(body, readOnly, 1));
  store(body, f32Splat(1.0, 4), element(body, writable, 1));
  // A CALL counts as a write whatever the parameter's direction.
  IrInstruction* call = IrCallInstruction::create(body, function("f", 1), SourceLocation());
  call->setOperandCount(1);
  call->setOperand(0, passed);
  ret(body);
  ASSERT_TRUE(runPass(createLegalizeConstantWritesPass));

  // Three uniforms yield one temp: readOnly is only loaded, writable is stored to but lives in the
  // other buffer, and passed is handed to the CALL.
  ASSERT_EQ(module()->getTempCount(), 1u);
  EXPECT_STREQ(module()->getFirstTemp()->getName(), "passed");
  EXPECT_EQ(call->getOperand(0), module()->getFirstTemp());
  EXPECT_TRUE(readOnly->hasUses());
  // The user is the element address made for the store; its base must still be the uniform.
  EXPECT_EQ(writable->getFirstUse()->getUser()->getOperand(0), writable);
}

TEST_F(LegalizeConstantWritesPassTest, PreservesNoAnalysis) {
  PassRef pass;
  createLegalizeConstantWritesPass(pass);
  AnalysisUsage usage;
  pass->getAnalysisUsage(usage);
  EXPECT_FALSE(usage.getPreservesAll());
}

}  // namespace
}  // namespace vorna
