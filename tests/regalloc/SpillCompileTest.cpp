// A fragment program that needs more registers than it has compiles through the public
// interface with spills, and the spill area's size reaches the binary's header.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "support/CompileHarness.h"
#include "support/CrowdedProgram.h"
#include "vorna/vorna.h"

namespace vorna {
namespace {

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
    const testing::CompileResult refused = harness.compile(testing::crowdedProgram());
    ASSERT_EQ(refused.lines().size(), 1u);
    EXPECT_NE(refused.lines()[0].find("error 7203 not enough registers"), std::string::npos)
        << refused.lines()[0];
  }
  const std::string program = testing::crowdedProgram();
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
