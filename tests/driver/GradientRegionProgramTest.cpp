// A fragment program whose texture read and discard sit under a data-dependent branch,
// compiled through the public interface: the machine program after register allocation
// names only the four hardware predicates, the discard predicate crosses the feedback
// point in a temporary, and the branch's gradient region carries its marks.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdlib>
#include <string>
#include <vector>

#include "driver/CompilerDriver.h"
#include "machine/BackendCallees.h"
#include "machine/BackendState.h"
#include "machine/HwFunction.h"
#include "support/CompileHarness.h"
#include "support/MachineDump.h"
#include "vorna/vorna.h"

namespace vorna {
namespace {

constexpr const char* BRANCHED_TEXTURE_AND_DISCARD =
    "float4 main(float2 uv : TEXCOORD0, uniform sampler2D s) : COLOR {\n"
    "  float4 r = 0;\n"
    "  if (uv.x > 0.5) { r = tex2D(s, uv); if (r.w < 0.1) discard; }\n"
    "  return r;\n"
    "}\n";

// The main function as register allocation leaves it.
std::string allocatedDump;
std::string allocatedMarks;
ProgramStep allocate = nullptr;

std::uint32_t allocateAndRecord(BackendState* state) {
  const std::uint32_t result = allocate(state);
  allocatedDump = testing::dumpFunction(state->mainFunction);
  allocatedMarks = testing::dumpGradientMarks(state->mainFunction);
  return result;
}

// The predicate numbers a dump names ("p2", "(!p3)"), block headers' "preds(" aside.
std::vector<unsigned> predicatesNamed(const std::string& dump) {
  std::vector<unsigned> numbers;
  for (std::size_t at = dump.find('p'); at != std::string::npos; at = dump.find('p', at + 1)) {
    const bool starts = at == 0 || dump[at - 1] == ' ' || dump[at - 1] == '(' || dump[at - 1] == '!';
    if (!starts || at + 1 >= dump.size() || !std::isdigit(static_cast<unsigned char>(dump[at + 1]))) continue;
    numbers.push_back(static_cast<unsigned>(std::strtoul(dump.c_str() + at + 1, nullptr, 10)));
  }
  return numbers;
}

class GradientRegionProgramTest : public ::testing::Test {
protected:
  void SetUp() override {
    setBackHalfEnabled(true);
    allocate = backendCallees().allocateRegisters;
    installableBackendCallees().allocateRegisters = &allocateAndRecord;
  }
  void TearDown() override {
    installableBackendCallees().allocateRegisters = allocate;
    setBackHalfEnabled(BACK_HALF_ENABLED_BY_DEFAULT);
  }
  static testing::CompileResult compile(std::uint32_t level) {
    allocatedDump.clear();
    allocatedMarks.clear();
    testing::CompileHarness harness;
    harness.options().programType = VORNA_PROGRAM_FRAGMENT;
    harness.options().optimizationLevel = level;
    return harness.compile(BRANCHED_TEXTURE_AND_DISCARD);
  }
};

TEST_F(GradientRegionProgramTest, AllocationUsesFourPredicatesAndMarksTheRegion) {
  for (std::uint32_t level : {0u, 1u}) {
    SCOPED_TRACE(level);
    compile(level);
    ASSERT_FALSE(allocatedDump.empty());
    const std::vector<unsigned> predicates = predicatesNamed(allocatedDump);
    EXPECT_GE(predicates.size(), 6u);
    for (unsigned p : predicates) EXPECT_LE(p, 3u) << allocatedDump;
    // The discard predicate is held in a temporary across the feedback point: the
    // subtraction's test on the texture path and the constant on the skipping path both
    // write it, and a retest before the output write recreates the predicate.
    const std::size_t test = allocatedDump.find("  233 t");
    ASSERT_NE(test, std::string::npos) << allocatedDump;
    const std::string held = allocatedDump.substr(test + 6, allocatedDump.find(' ', test + 6) - (test + 6));
    EXPECT_NE(allocatedDump.find("  28 " + held + " = #0, #0\n"), std::string::npos) << allocatedDump;
    EXPECT_NE(allocatedDump.find("  27 p1 = " + held + ", #31\n"), std::string::npos) << allocatedDump;
    EXPECT_NE(allocatedDump.find("  255 - = p1\n"), std::string::npos) << allocatedDump;
    // The first test's two paths are predicated into the entry block b7, which branches
    // around the gradient region: a region entered from the entry block needs no start
    // mark, and the path that skips the region meets its exit at b13 over a marked edge.
    EXPECT_EQ(allocatedMarks, "b15>b13") << allocatedDump;
  }
}

TEST_F(GradientRegionProgramTest, TheProgramCompilesAtLevelsZeroAndOne) {
  for (std::uint32_t level : {0u, 1u}) {
    SCOPED_TRACE(level);
    const testing::CompileResult result = compile(level);
    EXPECT_FALSE(result.staticFailure);
    EXPECT_EQ(result.lines(), std::vector<std::string>{});
    EXPECT_FALSE(result.program.empty());
    EXPECT_EQ(result.blocksLeft, 0);
  }
}

}  // namespace
}  // namespace vorna
