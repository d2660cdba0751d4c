// Diagnostics that operators and calls raise during IR generation, seen through the
// public interface.
#include <gtest/gtest.h>

#include "support/CompileHarness.h"
#include "support/FrontHalfOnly.h"

namespace vorna {
namespace {

using testing::CompileHarness;
using testing::CompileResult;

TEST(CallAndOperatorApiTest, ProgramErrorsOfOperatorsAndCallsAreReported) {
  testing::FrontHalfOnly frontHalf;
  struct Case {
    const char* source;
    bool performanceWarnings;
    std::vector<std::string> expected;
  } cases[] = {
      {"float4 main(uniform sampler2D s, uniform sampler2D t) : COLOR { s = t; return 1; }\n",
       false, {"error 6429 uniform samplers may not be used as l-values"}},
      {"uniform float4 u;\nfloat4 main() : COLOR { u = 2; u++; return u; }\n", true,
       {"warning 6300 using uniforms as l-values will result in them being duplicated in temps "
        "each time the shader is run. Did you mean to declare the variable as 'static'?",
        "warning 6300 using uniforms as l-values will result in them being duplicated in temps "
        "each time the shader is run. Did you mean to declare the variable as 'static'?"}},
      // Without performance warnings the store is made silently.
      {"uniform float4 u;\nfloat4 main() : COLOR { u = 2; return u; }\n", false, {}},
      {"float f(float x);\nfloat4 main() : COLOR { return f(1); }\n", false,
       {"error 6435 'f' may not be called as it is only a prototype and has no body"}},
      // A prototype whose definition follows calls the definition.
      {"float f(float x);\nfloat4 main() : COLOR { return f(1); }\nfloat f(float x) { return x; }\n",
       false, {}},
      // A standard-library function has no body in the program and is no prototype error.
      {"float4 main(float4 p : TEXCOORD0) : COLOR { return sqrt(p.x); }\n", false, {}},
      {"float4 main(uniform sampler2D s) : COLOR { int3 n = tex2Dsize(s, 0); return n.x; }\n",
       false, {"error 6444 profile 'qev_fp_tarn' does not support 'int3 tex2Dsize(sampler2D, int)'"}},
      {"float4 main(float4 p : TEXCOORD0) : COLOR { float e; return frexp(p.x, e); }\n", false,
       {"error 6426 profile 'qev_fp_tarn' does not support 'frexp()'"}},
      {"float f(float x);\nfloat g(float x) { return f(x); }\n"
       "float f(float x) { return g(x); }\n"
       "float4 main(float4 p : TEXCOORD0) : COLOR { return f(p.x); }\n",
       false,
       // The notes name the functions on the stack, innermost first, as the IR knows them.
       {"error 6443 profile 'qev_fp_tarn' does not support recursion",
        "note 6003 via function call from '_F_f_g_f'",
        "note 6003 via function call from '_F_f_f_f'",
        "note 6003 via function call from '_F_f4_main_f4'"}},
  };
  for (const Case& c : cases) {
    CompileHarness harness;
    harness.options().programType = VORNA_PROGRAM_FRAGMENT;
    harness.options().performanceWarnings = c.performanceWarnings ? 1 : 0;
    const CompileResult result = harness.compile(c.source);
    EXPECT_FALSE(result.staticFailure) << c.source;
    EXPECT_EQ(result.lines(), c.expected) << c.source;
    EXPECT_EQ(result.blocksLeft, 0) << c.source;
  }
}

// A signed integer product is an ordinary program at the low optimisation levels.
TEST(CallAndOperatorApiTest, ASignedIntegerProductCompilesWithoutError) {
  testing::FrontHalfOnly frontHalf;
  for (std::uint32_t level : {0u, 1u}) {
    CompileHarness harness;
    harness.options().programType = VORNA_PROGRAM_FRAGMENT;
    harness.options().optimizationLevel = level;
    const CompileResult result = harness.compile(
        "float4 main(float4 p : TEXCOORD0) : COLOR { int a = p.x; int b = p.y; "
        "return a * b; }\n");
    EXPECT_FALSE(result.staticFailure) << level;
    EXPECT_TRUE(result.lines().empty()) << level;
    EXPECT_EQ(result.blocksLeft, 0) << level;
  }
}

}  // namespace
}  // namespace vorna
