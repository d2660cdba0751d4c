// A program through the public interface with the back half on, at levels 0 and 1: one
// texture read with four components and as a shadow map, with one, is reported at the
// second read with a note at the first. Texture reads reach the target passes only once
// samplers are legalised, so the test waits for that row of the pass list.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "driver/CompilerDriver.h"
#include "passes/PassFactories.h"
#include "support/CompileHarness.h"

namespace vorna {
namespace {

using testing::CompileHarness;
using testing::CompileResult;

bool isBuilt(const char* passName) {
  for (std::uint32_t i = 0; i < getPassFactoryRecordCount(); ++i)
    if (std::strcmp(getPassFactoryRecords()[i].passName, passName) == 0)
      return getPassFactoryRecords()[i].built;
  return false;
}

class TextureReadProgramsTest : public ::testing::TestWithParam<std::uint32_t> {
protected:
  void SetUp() override {
    if (!isBuilt("legalize samplers")) GTEST_SKIP() << "samplers are not legalised yet";
    setBackHalfEnabled(true);
  }
  void TearDown() override { setBackHalfEnabled(BACK_HALF_ENABLED_BY_DEFAULT); }
};

TEST_P(TextureReadProgramsTest, OneTextureReadWithTwoWidths) {
  CompileHarness harness;
  harness.options().programType = VORNA_PROGRAM_VERTEX;
  harness.options().optimizationLevel = GetParam();
  const CompileResult result = harness.compile(
      "void main(float4 p : POSITION, float2 uv : TEXCOORD0, uniform sampler2D tex,\n"
      "          out float4 op : POSITION, out float4 c : COLOR) {\n"
      "  op = p; c = tex2D(tex, uv) + tex2Dproj(tex, uv.xyyx);\n"
      "}\n");
  EXPECT_FALSE(result.staticFailure);
  EXPECT_EQ(result.blocksLeft, 0);
  EXPECT_EQ(result.locatedLines(),
            (std::vector<std::string>{
                "main.cg:3:32: error 7434 reads from the same texture must always return the "
                "same number of coefficients. Read with a width of 1 here and 4 in the previous "
                "query",
                "main.cg:3:15: note 1004 previous use is here"}));
}

INSTANTIATE_TEST_SUITE_P(Levels, TextureReadProgramsTest, ::testing::Values(0u, 1u));

}  // namespace
}  // namespace vorna
