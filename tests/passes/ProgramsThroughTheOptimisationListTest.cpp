// Small programs through the public interface with the back half on, at levels 0 and 1:
// the reshaping and legalising passes handle what IR generation makes of them, and
// programs whose samplers cannot be addressed are reported.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "driver/CompilerDriver.h"
#include "support/CompileHarness.h"
#include "target/Profile.h"

namespace vorna {
namespace {

using testing::CompileHarness;
using testing::CompileResult;

class ProgramsThroughTheOptimisationListTest : public ::testing::TestWithParam<std::uint32_t> {
protected:
  void SetUp() override { setBackHalfEnabled(true); }
  void TearDown() override { setBackHalfEnabled(BACK_HALF_ENABLED_BY_DEFAULT); }

  static CompileResult compile(const char* source) {
    CompileHarness harness;
    harness.options().programType = VORNA_PROGRAM_FRAGMENT;
    harness.options().optimizationLevel = GetParam();
    return harness.compile(source);
  }
};

TEST_P(ProgramsThroughTheOptimisationListTest, ARunTimeSamplerIndexIsTooComplex) {
  const CompileResult result = compile(
      "sampler2D maps[4];\n"
      "float4 main(float2 uv : TEXCOORD0, uniform int i) : COLOR { return tex2D(maps[i], uv); }\n");
  EXPECT_FALSE(result.staticFailure);
  EXPECT_TRUE(result.program.empty());
  std::string expected = "error 8419 address calculation too complex for profile '";
  expected.append(getFragmentProfile()->getName().data()).append("'");
  EXPECT_EQ(result.lines(), std::vector<std::string>{expected});
}

TEST_P(ProgramsThroughTheOptimisationListTest, SamplersInANamedBufferAreRefused) {
  const CompileResult result = compile(
      "struct Material { float4 tint; sampler2D map; };\n"
      "uniform Material material : BUFFER[3];\n"
      "float4 main(float2 uv : TEXCOORD0) : COLOR {\n"
      "  return material.tint * tex2D(material.map, uv);\n"
      "}\n");
  EXPECT_FALSE(result.staticFailure);
  EXPECT_TRUE(result.program.empty());
  EXPECT_EQ(result.lines(),
            std::vector<std::string>{"error 8402 BUFFER semantics may not be applied to "
                                     "instances of types that contain samplers"});
}

// Struct and array locals, a copied struct, a written uniform, run-time indices into a local
// array and into a vector's components, each needing one of the reshaping or legalising
// passes. The constant index 5 makes "validate graph", the list's last pass, report
// 8403, which shows that the list ran to its end.
TEST_P(ProgramsThroughTheOptimisationListTest, ReshapedConstructsReachTheLastPass) {
  const CompileResult result = compile(
      "struct Light { float4 color; float3 dir; };\n"
      "uniform float4 weights[4];\n"
      "uniform float4 tint;\n"
      "float4 main(uniform int i) : COLOR {\n"
      "  Light light; light.color = tint; light.dir = float3(0, 0, 1);\n"
      "  Light lights[2]; lights[1] = light;\n"
      "  float4 w[4]; w[0] = weights[0]; w[1] = weights[1]; w[i] = weights[2];\n"
      "  tint = tint * 2;\n"
      "  float4 v = float4(1, 2, 3, 4); v[i] = 0;\n"
      "  float s = v[i];\n"
      "  return lights[1].color * w[i] * s + tint + w[5];\n"
      "}\n");
  EXPECT_FALSE(result.staticFailure);
  EXPECT_EQ(result.lines(), std::vector<std::string>{"error 8403 array sub-script out of bounds"});
}

INSTANTIATE_TEST_SUITE_P(Levels, ProgramsThroughTheOptimisationListTest, ::testing::Values(0u, 1u));

}  // namespace
}  // namespace vorna
