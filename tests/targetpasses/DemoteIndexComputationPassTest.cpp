// "demote index computation": index arithmetic of GETELEMPTRs into objects of at most 64 KiB
// runs in uint16, with conversions where a value also serves something else.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "passes/CgPipelineFixture.h"
#include "target/DataLayout.h"
#include "targetpasses/DemoteIndexComputationPass.h"
#include "targetpasses/TargetPassFixture.h"

namespace vorna {
namespace {

using testing::TargetPassTest;

class DemoteIndexComputationPassTest : public TargetPassTest {
protected:
  IrValue* input(IrType* type, std::uint32_t label) { return load(type, value(ptr(type), label)); }
  // A local array of `count` float4 (16 bytes each).
  IrInstruction* localArray(std::uint32_t count) {
    return IrInstaInstruction::createBefore(body_->getLastInstruction(),
                                            ptr(IrArrayType::get(count, f32(4))),
                                            SourceLocation());
  }
  // base[0][index], loaded and stored to a new output.
  IrInstruction* element(IrValue* base, IrValue* index) {
    IrInstruction* address = IrGetElemPtrInstruction::createBefore(
        body_->getLastInstruction(), ptr(f32(4)), 2, SourceLocation());
    address->setOperand(0, base);
    address->setOperand(1, i32Splat(0, 1));
    address->setOperand(2, index);
    store(load(f32(4), address), argument(f32(4), "o", ARGUMENT_OUT, SourceLocation()));
    return address;
  }
  // The body's lines from the first GETELEMPTR operand computation on, without the loads.
  std::string run() {
    EXPECT_TRUE(runPass(createDemoteIndexComputationPass()));
    return dump(body_);
  }
};

TEST_F(DemoteIndexComputationPassTest, ObjectsUpTo64KiBTakeUint16Indices) {
  // Exactly 64 KiB and four bytes more: only the first is narrowed.
  const DataLayout layout;
  ASSERT_EQ(layout.getTypeSize(IrArrayType::get(4096, f32(4))), 65536u);
  struct Case {
    std::uint32_t count;
    std::uint32_t space;
    const char* index;
  } cases[] = {{16, 0, "int16{3}"}, {4096, 0, "int16{3}"}, {4096, 4, "int32{3}"}};
  for (const Case& c : cases) {
    startCase();
    makeEntry();
    IrValue* base = c.space == 0 ? static_cast<IrValue*>(localArray(c.count))
                                 : value(ptr(IrArrayType::get(c.count, f32(4)), c.space), 95);
    IrInstruction* address = element(base, i32Splat(3, 1));
    ASSERT_TRUE(runPass(createDemoteIndexComputationPass()));
    EXPECT_EQ(printed(address->getOperand(2), 0, true), c.index) << c.count << " " << c.space;
  }
  startCase();
  makeEntry();
  // 4096 float4 and one float: 65540 bytes.
  IrType* members[2] = {IrArrayType::get(4096, f32(4)), f32(1)};
  const char* names[2] = {nullptr, nullptr};
  IrType* big = IrStructType::get(2, members, names);
  ASSERT_EQ(layout.getTypeSize(big), 65540u);
  IrInstruction* address = IrGetElemPtrInstruction::createBefore(
      body_->getLastInstruction(), ptr(f32(4)), 3, SourceLocation());
  address->setOperand(0, IrInstaInstruction::createBefore(address, ptr(big), SourceLocation()));
  address->setOperand(1, i32Splat(0, 1));
  address->setOperand(2, i32Splat(0, 1));
  address->setOperand(3, i32Splat(3, 1));
  ASSERT_TRUE(runPass(createDemoteIndexComputationPass()));
  EXPECT_EQ(printed(address->getOperand(3), 0, true), "int32{3}");
}

// (int)f + 1 as the index of a 256-byte array: the ADD and the CONV are uint16 (the CONV
// now converts fp32 to uint16 directly) and 1 reaches the ADD through a CONV.
TEST_F(DemoteIndexComputationPassTest, AnIndexTreeIsRetypedDownToItsConversions) {
  makeEntry();
  IrValue* f = input(f32(1), 90);
  IrInstruction* array = localArray(16);
  element(array, op(IrOpcode::ADD, conv(i32(1), f), i32Splat(1, 1)));
  EXPECT_EQ(run(), R"(block:1 - body
  <-- block:2
  %3 1/fp32 LD %4
  %5 *4/fp32[16] INSTA 
  %6 1/uint16 CONV %3
  %7 1/uint16 CONV int32{1}
  %8 1/uint16 ADD %6, %7
  %9 *4/fp32 GETELEMPTR %5, int16{0}, %8
  %10 4/fp32 LD %9
  %11 void ST %10, %12
  %13 void BR 
  --> block:14

)");
}

// An index that also feeds a colour keeps its type; each demoted user reads it through a
// CONV, and a CONV from uint16 hands its source straight to its users.
TEST_F(DemoteIndexComputationPassTest, SharedIndicesKeepTheirTypeBehindConversions) {
  makeEntry();
  IrValue* f = input(f32(1), 90);
  IrValue* narrow = input(vec(IrScalarKind::UINT16, 1), 91);
  IrInstruction* array = localArray(16);
  IrInstruction* index = conv(i32(1), f);
  element(array, op(IrOpcode::MUL, index, i32Splat(2, 1)));
  element(array, index);
  store(conv(f32(1), index), argument(f32(1), "colour", ARGUMENT_OUT, SourceLocation()));
  element(array, conv(i32(1), narrow));
  EXPECT_EQ(run(), R"(block:1 - body
  <-- block:2
  %3 1/fp32 LD %4
  %5 1/uint16 LD %6
  %7 *4/fp32[16] INSTA 
  %8 1/int32 CONV %3
  %9 1/uint16 CONV int32{2}
  %10 1/uint16 CONV %8
  %11 1/uint16 MUL %10, %9
  %12 *4/fp32 GETELEMPTR %7, int16{0}, %11
  %13 4/fp32 LD %12
  %14 void ST %13, %15
  %16 1/uint16 CONV %8
  %17 *4/fp32 GETELEMPTR %7, int16{0}, %16
  %18 4/fp32 LD %17
  %19 void ST %18, %20
  %21 1/fp32 CONV %8
  %22 void ST %21, %23
  %24 1/int32 CONV %5
  %25 *4/fp32 GETELEMPTR %7, int16{0}, %5
  %26 4/fp32 LD %25
  %27 void ST %26, %28
  %29 void BR 
  --> block:30

)");
}

class DemoteIndexComputationProgramTest : public testing::CgPipelineTest {};

// Through the level-3 list: a uniform array indexed by computed integers takes uint16
// index arithmetic.
TEST_F(DemoteIndexComputationProgramTest, UniformArrayIndicesBecomeUint16) {
  const testing::OptimisedProgram result =
      optimise("uniform float4 table[16];\n"
               "float4 main(float2 uv : TEXCOORD0) : COLOR {\n"
               "  int i = (int)(uv.x * 8.0);\n"
               "  return table[i * 2 + 1];\n}\n",
               3);
  ASSERT_TRUE(result.succeeded);
  EXPECT_NE(result.module.find("1/uint16 CONV"), std::string::npos) << result.module;
  EXPECT_NE(result.module.find("1/uint16 MUL"), std::string::npos) << result.module;
  EXPECT_NE(result.module.find("1/uint16 ADD"), std::string::npos) << result.module;
  EXPECT_EQ(result.module.find("int32"), std::string::npos) << result.module;
}

}  // namespace
}  // namespace vorna
