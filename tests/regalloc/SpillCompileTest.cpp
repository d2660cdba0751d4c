// A fragment program that needs more registers than it has compiles through the public
// interface with spills, and the spill area's size reaches the binary's header.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "driver/CompilerDriver.h"
#include "support/CompileHarness.h"
#include "vorna/vorna.h"

namespace vorna {
namespace {

// Eight four-channel values live across every trip of a loop.
constexpr const char* CROWDED_PROGRAM =
    "float4 main(float4 a : TEXCOORD0, float4 b : TEXCOORD1, uniform float4 k) : COLOR {\n"
    "  float4 t0 = a * k; float4 t1 = a + k; float4 t2 = b * k; float4 t3 = b + k;\n"
    "  float4 t4 = a * b; float4 t5 = a - b; float4 t6 = k - a; float4 t7 = k * k + b;\n"
    "  for (int i = 0; i < 4; i++) {\n"
    "    t0 = t0 * t1 + t2; t1 = t1 * t2 + t3; t2 = t2 * t3 + t4; t3 = t3 * t4 + t5;\n"
    "    t4 = t4 * t5 + t6; t5 = t5 * t6 + t7; t6 = t6 * t7 + t0; t7 = t7 * t0 + t1;\n"
    "  }\n"
    "  return t0 + t1 + t2 + t3 + t4 + t5 + t6 + t7;\n"
    "}\n";

std::uint32_t readWord(const std::vector<std::uint8_t>& bytes, std::size_t at) {
  std::uint32_t word = 0;
  std::memcpy(&word, bytes.data() + at, sizeof(word));
  return word;
}

// Waits for the back half to take varying inputs (the input-slot arrays stop register
// group building) and loops (the register-width conversion of a join stops on the chain's
// access kind); enable it once those compile.
TEST(SpillCompileTest, DISABLED_AProgramOverTheRegisterBudgetSpillsAndRecordsTheArea) {
  setBackHalfEnabled(true);
  testing::CompileHarness harness;
  harness.options().programType = VORNA_PROGRAM_FRAGMENT;
  harness.options().optimizationLevel = 0;
  const testing::CompileResult result = harness.compile(CROWDED_PROGRAM);
  setBackHalfEnabled(BACK_HALF_ENABLED_BY_DEFAULT);
  EXPECT_EQ(result.lines(), std::vector<std::string>{});
  ASSERT_GE(result.program.size(), 84u);
  EXPECT_GT(readWord(result.program, 80), 0u);
}

}  // namespace
}  // namespace vorna
