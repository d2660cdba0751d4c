// "spill dynamic temp access": variables of address space 0 addressed with run-time
// indices move to new temps of address space 3.
#include <gtest/gtest.h>

#include "PassFixture.h"
#include "passes/SpillDynamicTempAccessPass.h"
#include "support/Casting.h"

namespace vorna {
namespace {

using testing::PassTest;

class SpillDynamicTempAccessPassTest : public PassTest {
protected:
  void SetUp() override {
    PassTest::SetUp();
    main_ = function("main");
    body_ = block(main_, "body");
    br(main_->getEntryBlock(), body_);
  }
  IrInstruction* gep(IrValue* base, IrType* type, IrValue* index, std::uint32_t space = 0) {
    auto* made = IrGetElemPtrInstruction::create(body_, ptr(type, space), 2, SourceLocation());
    made->setOperand(0, base);
    made->setOperand(1, i32Splat(0, 1));
    made->setOperand(2, index);
    return made;
  }

  IrFunction* main_ = nullptr;
  IrBasicBlock* body_ = nullptr;
};

TEST_F(SpillDynamicTempAccessPassTest, DynamicallyIndexedLocalMovesToAddressSpaceThree) {
  // float4 w[4][2]; w[i][1] = w[1][0]; f(w);
  IrType* row = IrArrayType::get(2, f32(4));
  IrInstruction* w = local(main_->getEntryBlock(), IrArrayType::get(4, row), "w");
  IrValue* i = value(i32(1), 91);
  IrInstruction* fixedRow = gep(w, row, i32Splat(1, 1));
  IrInstruction* read = load(body_, gep(fixedRow, f32(4), i32Splat(0, 1)));
  IrInstruction* dynamicRow = gep(w, row, i);
  store(body_, read, gep(dynamicRow, f32(4), i32Splat(1, 1)));
  IrFunction* callee = function("f", 1);
  IrInstruction* call = IrCallInstruction::create(body_, callee, SourceLocation());
  call->setOperandCount(1);
  call->setOperand(0, w);
  ret(body_);
  ASSERT_TRUE(runPass(createSpillDynamicTempAccessPass));

  ASSERT_EQ(module()->getTempCount(), 1u);
  IrTemp* temp = module()->getFirstTemp();
  EXPECT_EQ(printed(temp->getType()), printed(ptr(IrArrayType::get(4, row), 3)));
  EXPECT_FALSE(temp->hasName());
  // Every address of w, the constant ones included, now starts at the temp and lies in
  // space 3; the CALL keeps w, which keeps its type.
  EXPECT_EQ(renumbered(lines(body_)),
            "%1 *4/fp32[2] GETELEMPTR %2, int32{0}, int32{1}\n"
            "%3 *4/fp32 GETELEMPTR %1, int32{0}, int32{0}\n"
            "%4 4/fp32 LD %3\n"
            "%5 *4/fp32[2] GETELEMPTR %2, int32{0}, %6\n"
            "%7 *4/fp32 GETELEMPTR %5, int32{0}, int32{1}\n"
            "%8 void ST %4, %7\n"
            "%9 void CALL 'f', %10\n"
            "%11 void RET \n");
  EXPECT_EQ(fixedRow->getOperand(0), temp);
  EXPECT_EQ(dynamicRow->getOperand(0), temp);
  for (IrInstruction* instruction : *body_) {
    if (instruction->isGetElemPtrInstruction()) {
      EXPECT_EQ(cast<IrPointerType>(instruction->getType())->getAddressSpace(), 3u);
    }
  }
  EXPECT_EQ(call->getOperand(0), w);
  EXPECT_EQ(printed(w->getType()), printed(ptr(IrArrayType::get(4, row))));
}

TEST_F(SpillDynamicTempAccessPassTest, ConstantIndicesAndOtherSpacesStay) {
  IrType* array = IrArrayType::get(4, f32(4));
  IrInstruction* fixed = local(main_->getEntryBlock(), array, "fixed");
  IrTemp* spilled = IrTemp::create(module(), ptr(array, 3), "spilled", SourceLocation());
  load(body_, gep(fixed, f32(4), i32Splat(2, 1)));
  load(body_, gep(spilled, f32(4), value(i32(1), 91), 3));
  ret(body_);
  const std::string before = lines(body_);
  ASSERT_TRUE(runPass(createSpillDynamicTempAccessPass));
  EXPECT_EQ(lines(body_), before);
  EXPECT_EQ(module()->getTempCount(), 1u);
}

}  // namespace
}  // namespace vorna
