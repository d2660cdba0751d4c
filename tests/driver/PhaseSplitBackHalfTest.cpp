// A __nativecolor __msaa program through the whole back half, with a dialect that knows
// the extension keywords: it compiles at every level, and what may not run once per
// sample ends the compile with its one error.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "diagnostics/CgDialect.h"
#include "driver/CallbackFileLoader.h"
#include "driver/CompileJob.h"
#include "driver/CompilerFixture.h"
#include "driver/UsseHardwareCodeGenerator.h"
#include "support/CompileHarness.h"

namespace vorna {
namespace {

class PhaseSplitBackHalfTest : public testing::CompilerFixture {
protected:
  struct Result {
    bool succeeded = false;
    std::vector<std::string> diagnostics;
  };

  Result compile(const std::string& body, std::uint32_t level, const char* extra = "") {
    Result result;
    const std::string source =
        std::string("float helper(float x) { return x * 3.0; }\n"
                    "__nativecolor __msaa4x void main(__regformat half4 fc : FRAGCOLOR,\n"
                    "    float4 c : COLOR0, uniform float4 u, uniform float4 v") +
        extra + ", out __regformat half4 color : COLOR) {\n" + body + "\n}\n";
    testing::CompileHarness harness;
    harness.addFile("main.cg", source);
    options_.programType = VORNA_PROGRAM_FRAGMENT;
    options_.optimizationLevel = level;
    LibraryCompiler& compiler = makeCompiler(&harness.callbacks());
    DriverContext& context = *compiler.getDriverContext();
    UniquePtr<CallbackFileLoader> loader =
        CallbackFileLoader::create(&compiler, compiler.getEngine());
    UniquePtr<CgDialect> dialect = createCgDialect(DIALECT_MODE_CG);
    dialect->setExtensions(true);
    CompileJobSettings settings = mainFileJobSettings(compiler, loader.get(), dialect.get());
    settings.gpuTarget = context.getGpuTarget();
    settings.entryName = context.getEntryFunctionName();
    settings.profile = context.getProfile();
    settings.optimizationLevel = level;
    settings.fastmath = context.isFastmath();
    settings.fastint = context.isFastint();
    {
      CompileJob job(settings);
      harness.runActive([&] {
        if (!job.runFrontHalf()) return;
        BackHalfInputs inputs;
        inputs.passOptions = &context.getPassOptions();
        inputs.transformOptions = &context.getTransformOptions();
        inputs.features = &context.getFeatureRegistry();
        inputs.codeGenerator = createUsseHardwareCodeGenerator;
        result.succeeded = job.runBackHalf(inputs);
      });
    }
    const OutputDiagnosticCollector* collector = compiler.getCollector();
    for (std::uint32_t i = 0; i < collector->getCount(); ++i) {
      const OutputDiagnostic& d = collector->getDiagnostics()[i];
      result.diagnostics.push_back(std::to_string(d.code) + " " + d.message);
    }
    harness.runActive([&] { compiler_.reset(); });
    return result;
  }
};

// The native colour output is written in the exit block, after the feedback point, where
// no instruction may take an output register: the copy of its array elements has no bank
// either, and copying the copy again used to loop forever.
TEST_F(PhaseSplitBackHalfTest, ASplitProgramCompilesAtEveryLevel) {
  for (std::uint32_t level = 0; level <= 4; ++level) {
    const Result result = compile(
        "float4 k = u * v;\n"
        "if (c.y > 0.5) discard;\n"
        "color = (half4)(fc * k + helper(c.x));",
        level);
    EXPECT_TRUE(result.succeeded) << level;
    for (const std::string& line : result.diagnostics) ADD_FAILURE() << level << ": " << line;
  }
}

TEST_F(PhaseSplitBackHalfTest, ADerivativeAfterTheColourReadIsRefused) {
  const Result result = compile("color = fc + (half)ddx(fc.x);", 3);
  EXPECT_FALSE(result.succeeded);
  ASSERT_EQ(result.diagnostics.size(), 1u);
  EXPECT_EQ(result.diagnostics[0], "7463 ddx/ddy functions are not allowed at selective rate.");
}

}  // namespace
}  // namespace vorna
