// "select normalized packs": a conversion from a small integer scaled by the inverse of the
// type's largest value becomes one normalized pack; other scales are rescaled, and a float
// conversion of a pack becomes the pack of the final float kind.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "passes/CgPipelineFixture.h"
#include "targetpasses/SelectNormalizedPacksPass.h"
#include "targetpasses/TargetPassFixture.h"

namespace vorna {
namespace {

using testing::TargetPassTest;

class SelectNormalizedPacksProgramTest : public testing::CgPipelineTest {};

// Each expression is the red channel of a fragment program at levels 1 and 3; the dump
// must hold every `present` text and none of the `absent` ones.
TEST_F(SelectNormalizedPacksProgramTest, ScaledConversionsBecomePacks) {
  struct Case {
    const char* expression;
    std::vector<std::string> present;
    std::vector<std::string> absent;
  } cases[] = {
      {"float(c) * (1.0/255.0)", {"1/fp32 intr.U8TOFLT_SCL"}, {"MUL"}},
      {"float(c) * (2.0/255.0)", {"1/fp32 intr.U8TOFLT_SCL", "MUL fp32{2.0}"}, {}},
      {"half(c) * (half)(1.0/255.0)", {"1/fp16 intr.U8TOHLF_SCL"}, {"MUL"}},
      {"float(us) * (1.0/65535.0)", {"1/fp32 intr.U16TOFLT_SCL"}, {"MUL"}},
      {"float(sc) * (1.0/127.0)", {"1/fp32 intr.S8TOFLT_SCL"}, {"MUL"}},
      {"float(s) * (1.0/32767.0)", {"1/fp32 intr.S16TOFLT_SCL"}, {"MUL"}},
      {"half(c) * (half)2.0", {"1/fp16 intr.U8TOHLF_SCL", "MUL fp16{510.0}"}, {}},
      // Rescaled to 300 x 255, the factor would be an infinity in half.
      {"half(c) * (half)300.0", {"fp16{300.0}"}, {"_SCL"}},
      // A factor of three: the other two stay.
      {"float(c) * u * (1.0/255.0)", {"1/fp32 intr.U8TOFLT_SCL", "MUL"}, {"0.003922"}},
      {"float(i) * (1.0/255.0)", {"0.003922"}, {"_SCL"}},
      {"float(c) * u", {}, {"_SCL"}},
      {"float(c) * (1.0/127.0)", {"fp32{2.007874}"}, {}},
  };
  const std::string prologue = "uniform unsigned char c; uniform unsigned short us;\n"
                               "uniform char sc; uniform short s; uniform int i;\n"
                               "uniform float u;\n"
                               "float4 main() : COLOR {\n  return float4(";
  for (const Case& c : cases)
    for (std::uint32_t level : {1u, 3u}) {
      const testing::OptimisedProgram result =
          optimise(prologue + c.expression + ", 0, 0, 1);\n}\n", level);
      ASSERT_TRUE(result.succeeded) << c.expression;
      for (const std::string& text : c.present)
        EXPECT_NE(result.module.find(text), std::string::npos)
            << c.expression << " -O" << level << " lacks " << text << "\n" << result.module;
      for (const std::string& text : c.absent)
        EXPECT_EQ(result.module.find(text), std::string::npos)
            << c.expression << " -O" << level << " has " << text << "\n" << result.module;
    }
}

// A conversion that something else reads too keeps its product.
TEST_F(SelectNormalizedPacksProgramTest, AConversionWithASecondUserStays) {
  const testing::OptimisedProgram result =
      optimise("uniform unsigned char c;\n"
               "float4 main() : COLOR {\n"
               "  float f = float(c);\n"
               "  return float4(f * (1.0/255.0), f, 0, 1);\n}\n",
               1);
  ASSERT_TRUE(result.succeeded);
  EXPECT_EQ(result.module.find("_SCL"), std::string::npos) << result.module;
}

class SelectNormalizedPacksPassTest : public TargetPassTest {};

// float(s) * rcp(32767.0) in two lanes: the reciprocal is evaluated, the product goes; then
// half(U8TOFLT_SCL(c)) becomes U8TOHLF_SCL(c).
TEST_F(SelectNormalizedPacksPassTest, AReciprocalScaleFoldsAndAPackTakesTheFinalKind) {
  makeEntry();
  IrArgument* out = argument(f32(2), "o", ARGUMENT_OUT, SourceLocation());
  IrArgument* outHalf = argument(vec(IrScalarKind::FP16, 2), "h", ARGUMENT_OUT, SourceLocation());
  IrValue* s = load(vec(IrScalarKind::INT16, 2), value(ptr(vec(IrScalarKind::INT16, 2)), 90));
  IrValue* c = load(vec(IrScalarKind::UINT8, 2), value(ptr(vec(IrScalarKind::UINT8, 2)), 91));
  IrInstruction* scale = op(IrOpcode::RCP, f32Splat(32767.0, 2));
  store(op(IrOpcode::MUL, conv(f32(2), s), scale), out);
  const TargetBuiltinEntry& entry = gpu_->getBuiltinTable().getEntry(BUILTIN_U8TOFLT_SCL);
  IrInstruction* pack = IrIntrinInstruction::createBefore(body_->getLastInstruction(), entry.id,
                                                          entry.name, 0, 0, 1, f32(2),
                                                          SourceLocation());
  pack->setOperand(0, c);
  store(conv(vec(IrScalarKind::FP16, 2), pack), outHalf);
  ASSERT_TRUE(runPass(createSelectNormalizedPacksPass(context_)));
  EXPECT_EQ(dump(body_), R"(block:1 - body
  <-- block:2
  %3 2/int16 LD %4
  %5 2/uint8 LD %6
  %7 2/fp32 RCP fp32{32767.0, 32767.0}
  %8 2/fp32 intr.S16TOFLT_SCL %3
  %9 2/fp32 CONV %3
  %10 void ST %8, %11
  %12 2/fp32 intr.U8TOFLT_SCL %5
  %13 2/fp16 intr.U8TOHLF_SCL %5
  %14 2/fp16 CONV %12
  %15 void ST %13, %16
  %17 void BR 
  --> block:18

)");
}

}  // namespace
}  // namespace vorna
