// The front half over realistic vertex and fragment programs, through the public interface:
// well-formed programs compile without a single diagnostic, and each program with one
// mistake gives exactly the diagnostics of that mistake. The compiles stop after IR
// generation: most of these programs call standard-library functions, whose bodies the
// back half does not have yet (7467), and one samples a 3D texture, which the fragment
// profile's back end refuses (7423).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "interface/ShaderPrograms.h"
#include "support/CompileHarness.h"
#include "support/FrontHalfOnly.h"

namespace {

using vorna::testing::CompileHarness;
using vorna::testing::CompileResult;
using vorna::testing::faultyShaderPrograms;
using vorna::testing::validShaderPrograms;

bool endsWith(const std::string& text, const std::string& suffix) {
  return text.size() >= suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

uint32_t programTypeOf(const std::string& name) {
  return endsWith(name, "fragment") ? VORNA_PROGRAM_FRAGMENT : VORNA_PROGRAM_VERTEX;
}

TEST(ShaderProgramsTest, WellFormedProgramsGiveNoDiagnostic) {
  vorna::testing::FrontHalfOnly frontHalf;
  ASSERT_GE(validShaderPrograms().size(), 20u);
  for (const auto& program : validShaderPrograms()) {
    CompileHarness harness;
    harness.options().programType = programTypeOf(program.name);
    const CompileResult result = harness.compile(program.source);
    EXPECT_FALSE(result.staticFailure) << program.name;
    EXPECT_EQ(result.locatedLines(), std::vector<std::string>()) << program.name;
    EXPECT_EQ(result.blocksLeft, 0) << program.name;
  }
}

TEST(ShaderProgramsTest, EachMistakeGivesExactlyItsDiagnostics) {
  vorna::testing::FrontHalfOnly frontHalf;
  for (const auto& program : faultyShaderPrograms()) {
    CompileHarness harness;
    harness.options().programType = programTypeOf(program.name);
    if (program.warningLevel != 0) harness.options().warningLevel = program.warningLevel;
    const CompileResult result = harness.compile(program.source);
    const std::vector<std::string> expected(program.diagnostics.begin(), program.diagnostics.end());
    EXPECT_EQ(result.lines(), expected) << program.name;
    EXPECT_FALSE(result.staticFailure) << program.name;
    EXPECT_EQ(result.blocksLeft, 0) << program.name;
  }
}

// Diagnostics of the user's text carry its position; those are the ones a user acts on.
TEST(ShaderProgramsTest, MistakesArePlacedInTheUsersText) {
  for (const auto& program : faultyShaderPrograms()) {
    CompileHarness harness;
    harness.options().programType = programTypeOf(program.name);
    if (program.warningLevel != 0) harness.options().warningLevel = program.warningLevel;
    const CompileResult result = harness.compile(program.source);
    ASSERT_FALSE(result.diagnostics.empty()) << program.name;
    const auto& first = result.diagnostics.front();
    EXPECT_TRUE(first.hasLocation) << program.name;
    EXPECT_EQ(first.file, "main.cg") << program.name;
  }
}

}  // namespace
