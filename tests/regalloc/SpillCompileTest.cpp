// A fragment program that needs more registers than it has compiles through the public
// interface with spills, and the spill area's size reaches the binary's header.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "support/CompileHarness.h"
#include "vorna/vorna.h"

namespace vorna {
namespace {

// Thirty-two four-channel values (128 scalars) live across every trip of a loop, each
// updated from the next two: more than the 122 temporaries that "Increase temps before
// spilling" grants a fragment program, so it spills at -O0 and -O1. Eight such values
// (the first form of this check) fit and never spill.
std::string crowdedProgram() {
  constexpr int VALUES = 32;
  std::string text = "uniform float4 k[4];\n"
                     "float4 main(float4 a : TEXCOORD0, float4 b : TEXCOORD1) : COLOR {\n";
  for (int i = 0; i < VALUES; ++i) {
    const std::string n = std::to_string(i);
    text.append("  float4 t").append(n).append(i % 2 == 0 ? " = a * k[" : " = b * k[");
    text.append(std::to_string(i % 4)).append(i % 2 == 0 ? "] + b;\n" : "] + a;\n");
  }
  text.append("  for (int i = 0; i < 4; i++) {\n");
  for (int i = 0; i < VALUES; ++i) {
    text.append("    t").append(std::to_string(i)).append(" = t").append(std::to_string(i));
    text.append(" * t").append(std::to_string((i + 1) % VALUES));
    text.append(" + t").append(std::to_string((i + 2) % VALUES)).append(";\n");
  }
  text.append("  }\n  return t0");
  for (int i = 1; i < VALUES; ++i) text.append(" + t").append(std::to_string(i));
  text.append(";\n}\n");
  return text;
}

std::uint32_t readWord(const std::vector<std::uint8_t>& bytes, std::size_t at) {
  std::uint32_t word = 0;
  std::memcpy(&word, bytes.data() + at, sizeof(word));
  return word;
}

// The first attempt has no register for the spill area's base; the second reserves one and
// encodes the spill loads and stores. Spilling is an error (7203) unless the caller suppresses it.
TEST(SpillCompileTest, AProgramOverTheRegisterBudgetSpillsAndRecordsTheArea) {
  {
    testing::CompileHarness harness;
    harness.options().programType = VORNA_PROGRAM_FRAGMENT;
    const testing::CompileResult refused = harness.compile(crowdedProgram());
    ASSERT_EQ(refused.lines().size(), 1u);
    EXPECT_NE(refused.lines()[0].find("error 7203 not enough registers"), std::string::npos)
        << refused.lines()[0];
  }
  const std::string program = crowdedProgram();
  const std::uint32_t spilling[] = {7203};
  for (std::uint32_t level : {0u, 1u}) {
    testing::CompileHarness harness;
    harness.options().programType = VORNA_PROGRAM_FRAGMENT;
    harness.options().optimizationLevel = level;
    harness.options().suppressedDiagnosticCount = 1;
    harness.options().suppressedDiagnostics = spilling;
    const testing::CompileResult result = harness.compile(program);
    EXPECT_EQ(result.lines(), std::vector<std::string>{}) << level;
    ASSERT_GE(result.program.size(), 84u) << level;
    EXPECT_GT(readWord(result.program, 80), 0u) << level;
  }
}

}  // namespace
}  // namespace vorna
