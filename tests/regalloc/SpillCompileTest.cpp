// A fragment program that needs more registers than it has compiles through the public
// interface with spills, and the spill area's size reaches the binary's header.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "support/CompileHarness.h"
#include "support/CrowdedProgram.h"
#include "support/ProgramFiles.h"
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

// Programs that fit without a spill area at -O0 must fit at every level. Work that a block
// does for the code after a select turned into branches is held across the branches (the
// attempt made for register pressure moves it below them); a product merged in the vector
// pass kept the sum waiting behind every other product of its block.
TEST(SpillCompileTest, ProgramsThatFitAtLevelZeroFitAtEveryLevel) {
  for (const char* name : {"texture-sum-after-late-select.cg", "merged-product-keeps-its-place.cg"}) {
    SCOPED_TRACE(name);
    testing::ProgramFile file;
    ASSERT_TRUE(readProgramFile(std::string(VORNA_TEST_PROGRAMS_DIR) + "/repro/" + name, file));
    for (std::uint32_t level = 0; level <= 4; ++level) {
      testing::CompileHarness harness;
      harness.options().programType = VORNA_PROGRAM_FRAGMENT;
      harness.options().optimizationLevel = level;
      harness.options().entryFunctionName = file.program.entry.c_str();
      const testing::CompileResult result = harness.compile(file.program.source);
      EXPECT_EQ(result.lines(), std::vector<std::string>{}) << "-O" << level;
      EXPECT_FALSE(result.program.empty()) << "-O" << level;
    }
  }
}

}  // namespace
}  // namespace vorna
