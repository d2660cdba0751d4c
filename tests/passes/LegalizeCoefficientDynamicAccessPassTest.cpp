// "legalize coefficient dynamic access": INSCOEFF and EXTRCOEFF become SHUFs chained by
// CMOVs on the index.
#include <gtest/gtest.h>

#include "PassFixture.h"
#include "passes/LegalizeCoefficientDynamicAccessPass.h"

namespace vorna {
namespace {

using testing::PassTest;

class LegalizeCoefficientDynamicAccessPassTest : public PassTest {
protected:
  void SetUp() override {
    PassTest::SetUp();
    main_ = function("main");
    body_ = block(main_, "body");
    br(main_->getEntryBlock(), body_);
  }
  IrInstruction* insert(IrValue* vector, IrValue* element, IrValue* index) {
    IrInstruction* made = IrInsCoeffInstruction::create(body_, vector->getType(), SourceLocation());
    made->setOperand(0, vector);
    made->setOperand(1, element);
    made->setOperand(2, index);
    return made;
  }
  IrInstruction* extract(IrValue* vector, IrValue* index) {
    auto* source = static_cast<IrVectorType*>(vector->getType());
    auto* type = IrVectorType::get(source->getScalarKind(), 1);
    IrInstruction* made = IrExtrCoeffInstruction::create(body_, type, SourceLocation());
    made->setOperand(0, vector);
    made->setOperand(1, index);
    return made;
  }
  // The rewritten body with the instruction that used the result last.
  std::string rewritten(IrInstruction* access) {
    unary(body_, IrOpcode::ABS, access);
    ret(body_);
    EXPECT_TRUE(runPass(createLegalizeCoefficientDynamicAccessPass));
    return renumbered(lines(body_));
  }

  IrFunction* main_ = nullptr;
  IrBasicBlock* body_ = nullptr;
};

TEST_F(LegalizeCoefficientDynamicAccessPassTest, Float4InsertIsOneConvFiveShufsAndThreeCmovs) {
  // %2 the vector, %3 the inserted float, %5 the int index.
  std::string text = rewritten(insert(value(f32(4), 90), value(f32(1), 91), value(i32(1), 92)));
  EXPECT_EQ(text,
            "%1 1/fp32 CONV %2\n"
            "%3 4/fp32 SHUF %1.xxxx\n"
            "%4 4/fp32 SHUF %5.x---,  %6.-yzw\n"
            "%7 4/fp32 SHUF %6.x-zw,  %5.-x--\n"
            "%8 4/fp32 CMOV.eq (%3, fp32{1.0, 1.0, 1.0, 1.0}) %7, %4\n"
            "%9 4/fp32 SHUF %6.xy-w,  %5.--x-\n"
            "%10 4/fp32 CMOV.eq (%3, fp32{2.0, 2.0, 2.0, 2.0}) %9, %8\n"
            "%11 4/fp32 SHUF %6.xyz-,  %5.---x\n"
            "%12 4/fp32 CMOV.eq (%3, fp32{3.0, 3.0, 3.0, 3.0}) %11, %10\n"
            "%13 4/fp32 ABS %12\n"
            "%14 void RET \n");
}

TEST_F(LegalizeCoefficientDynamicAccessPassTest, ExtractChainsComponentsAndKeepsAnExactIndex) {
  // The index has the vector's very type, so no CONV.
  std::string text = rewritten(extract(value(i32(3), 90), value(i32(3), 91)));
  EXPECT_EQ(text,
            "%1 1/int32 SHUF %2.x\n"
            "%3 1/int32 SHUF %2.y\n"
            "%4 1/int32 CMOV.eq (%5, int32{1, 1, 1}) %3, %1\n"
            "%6 1/int32 SHUF %2.z\n"
            "%7 1/int32 CMOV.eq (%5, int32{2, 2, 2}) %6, %4\n"
            "%8 1/int32 ABS %7\n"
            "%9 void RET \n");
}

TEST_F(LegalizeCoefficientDynamicAccessPassTest, OneComponentAccessesMakeNoCmov) {
  IrInstruction* got = extract(value(f32(1), 90), value(i32(1), 91));
  IrInstruction* put = insert(value(f32(1), 92), got, value(f32(1), 93));
  std::string text = rewritten(put);
  // The extract's int index is converted, the insert's float one is exact; the insert's
  // result picks the inserted value (%3), its index spread (%5) stays unused.
  EXPECT_EQ(text,
            "%1 1/fp32 CONV %2\n"
            "%3 1/fp32 SHUF %4.x\n"
            "%5 1/fp32 SHUF %6.x\n"
            "%7 1/fp32 SHUF %3.x\n"
            "%8 1/fp32 ABS %7\n"
            "%9 void RET \n");
}

}  // namespace
}  // namespace vorna
