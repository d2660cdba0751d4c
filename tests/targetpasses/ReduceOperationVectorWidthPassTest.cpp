// "reduce operation vector width": an operation read only through SHUFs is redone on the
// components they read; cross-component operations, other readers and fully read results
// keep their width.
#include <gtest/gtest.h>

#include <string>

#include "passes/CgPipelineFixture.h"
#include "targetpasses/ReduceOperationVectorWidthPass.h"
#include "targetpasses/TargetPassFixture.h"

namespace vorna {
namespace {

using testing::TargetPassTest;

class ReduceOperationVectorWidthPassTest : public TargetPassTest {
protected:
  IrValue* input(IrType* type, std::uint32_t label) { return load(type, value(ptr(type), label)); }
  IrArgument* output(IrType* type, const char* name) {
    return argument(type, name, ARGUMENT_OUT, SourceLocation());
  }
};

// t = a + b read as t.xy and t.x: a two-lane ADD whose operands and readers take the
// leading lanes (the SHUFs that only pick them go again); t = a * b read as t.wz: a MUL of
// a.zw and b.zw read as (1, 0).
TEST_F(ReduceOperationVectorWidthPassTest, AnOperationShrinksToTheLanesItsShufsRead) {
  makeEntry();
  IrValue* a = input(f32(4), 90);
  IrValue* b = input(f32(4), 91);
  IrInstruction* sum = op(IrOpcode::ADD, a, b);
  store(pick(sum, {0, 1}), output(f32(2), "o"));
  store(pick(sum, {0}), output(f32(1), "p"));
  IrInstruction* product = op(IrOpcode::MUL, a, b);
  store(pick(product, {3, 2}), output(f32(2), "q"));
  ASSERT_TRUE(runPass(createReduceOperationVectorWidthPass()));
  EXPECT_EQ(dump(body_), R"(block:1 - body
  <-- block:2
  %3 4/fp32 LD %4
  %5 4/fp32 LD %6
  %7 2/fp32 ADD %3, %5
  %8 void ST %7, %9
  %10 void ST %7, %11
  %12 2/fp32 SHUF %3.zw
  %13 2/fp32 SHUF %5.zw
  %14 2/fp32 MUL %12, %13
  %15 2/fp32 SHUF %14.yx
  %16 void ST %15, %17
  %18 void BR 
  --> block:19

)");
}

// A CMOV read in x compares and picks the x lanes of its four operands (the leading lanes,
// so the operands themselves), with its condition.
TEST_F(ReduceOperationVectorWidthPassTest, ACmovKeepsItsCondition) {
  makeEntry();
  IrValue* a = input(f32(4), 90);
  IrValue* b = input(f32(4), 91);
  IrInstruction* select = IrCmovInstruction::createBefore(
      body_->getLastInstruction(), f32(4), IrCompareCondition::GE, SourceLocation());
  select->setOperand(0, a);
  select->setOperand(1, b);
  select->setOperand(2, b);
  select->setOperand(3, f32Splat(0.0, 4));
  store(pick(select, {0}), output(f32(1), "o"));
  ASSERT_TRUE(runPass(createReduceOperationVectorWidthPass()));
  EXPECT_EQ(dump(body_), R"(block:1 - body
  <-- block:2
  %3 4/fp32 LD %4
  %5 4/fp32 LD %6
  %7 1/fp32 CMOV.ge (%3, %5) %5, fp32{0.0}
  %8 void ST %7, %9
  %10 void BR 
  --> block:11

)");
}

// What keeps its width: a result also stored, a cross-component operation, a result read in
// every lane, a scalar; and a vector value without readers goes.
TEST_F(ReduceOperationVectorWidthPassTest, OperationsThatMustKeepTheirWidth) {
  makeEntry();
  IrValue* a = input(f32(4), 90);
  IrValue* b = input(f32(4), 91);
  IrInstruction* stored = op(IrOpcode::ADD, a, b);
  store(pick(stored, {0}), output(f32(1), "o"));
  store(stored, output(f32(4), "p"));
  IrInstruction* normal = op(IrOpcode::NRM, a);
  store(pick(normal, {0}), output(f32(1), "q"));
  IrInstruction* everyLane = op(IrOpcode::SUB, a, b);
  store(pick(everyLane, {3, 2, 1, 0}), output(f32(4), "r"));
  IrValue* x = input(f32(1), 92);
  store(pick(op(IrOpcode::MUL, x, x), {0}), output(f32(1), "s"));
  op(IrOpcode::MAX, a, b);
  ASSERT_TRUE(runPass(createReduceOperationVectorWidthPass()));
  EXPECT_EQ(dump(body_), R"(block:1 - body
  <-- block:2
  %3 4/fp32 LD %4
  %5 4/fp32 LD %6
  %7 4/fp32 ADD %3, %5
  %8 void ST %7, %9
  %10 void ST %7, %11
  %12 4/fp32 NRM %3
  %13 void ST %12, %14
  %15 4/fp32 SUB %3, %5
  %16 4/fp32 SHUF %15.wzyx
  %17 void ST %16, %18
  %19 1/fp32 LD %20
  %21 1/fp32 MUL %19, %19
  %22 void ST %21, %23
  %24 void BR 
  --> block:25

)");
}

class ReduceOperationVectorWidthProgramTest : public testing::CgPipelineTest {};

// Through the level lists: a float4 product read as .wz is a float2 product from level 3 on.
TEST_F(ReduceOperationVectorWidthProgramTest, AFloat4ProductReadInTwoLanesBecomesAFloat2One) {
  const char* source =
      "void main(float4 p : POSITION, float4 a : TEXCOORD0, float4 b : TEXCOORD1,\n"
      "          out float4 op : POSITION, out float4 t : TEXCOORD0) {\n"
      "  float4 m = a * b;\n"
      "  op = p;\n"
      "  t = float4(m.wz, 0, 1);\n}\n";
  for (std::uint32_t level : {2u, 3u}) {
    const testing::OptimisedProgram result = optimise(source, level, false);
    ASSERT_TRUE(result.succeeded) << level;
    EXPECT_EQ(result.module.find("2/fp32 MUL") != std::string::npos, level == 3)
        << result.module;
    EXPECT_EQ(result.module.find("4/fp32 MUL") != std::string::npos, level == 2)
        << result.module;
  }
}

}  // namespace
}  // namespace vorna
