// The first programs through the whole compile, front half and back half, through the
// public interface: how far they get while the back end is being completed, and the
// program binary they must give once it is.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "driver/CompilerDriver.h"
#include "support/CompileHarness.h"
#include "target/Profile.h"

namespace vorna {
namespace {

using testing::CompileHarness;
using testing::CompileResult;

constexpr const char* FIRST_PROGRAM = "float4 main() : COLOR { return float4(1,0,0,1); }\n";

// Turns the back half on for one test.
class FirstCompileTest : public ::testing::Test {
protected:
  void SetUp() override { setBackHalfEnabled(true); }
  void TearDown() override { setBackHalfEnabled(BACK_HALF_ENABLED_BY_DEFAULT); }

  static CompileResult compile(const char* source, std::uint32_t programType) {
    CompileHarness harness;
    harness.options().programType = programType;
    harness.options().optimizationLevel = 0;
    return harness.compile(source);
  }
};

std::uint32_t readWord(const std::vector<std::uint8_t>& bytes, std::size_t at) {
  std::uint32_t word = 0;
  std::memcpy(&word, bytes.data() + at, sizeof(word));
  return word;
}

// Where the first program stops today: it passes the library link, the optimisation list,
// the whole back-end pipeline and emission, and stops where the hardware-code pass patches
// the phase ends into the emitted code; that returns the static failure output and leaks
// nothing.
TEST_F(FirstCompileTest, TheFirstFragmentProgramStopsAtTheFirstMissingBackEndStep) {
  const CompileResult result = compile(FIRST_PROGRAM, VORNA_PROGRAM_FRAGMENT);
  EXPECT_TRUE(result.staticFailure);
  EXPECT_TRUE(result.program.empty());
  EXPECT_EQ(result.blocksLeft, 0);
}

// The same source as a vertex program writes no position: a user error, not a stop.
TEST_F(FirstCompileTest, AsAVertexProgramItNeedsAPosition) {
  const CompileResult result = compile(FIRST_PROGRAM, VORNA_PROGRAM_VERTEX);
  EXPECT_FALSE(result.staticFailure);
  EXPECT_TRUE(result.program.empty());
  std::string expected = "error 8420 profile '";
  expected.append(getVertexProfile()->getName().data()).append("' requires a position to be written");
  EXPECT_EQ(result.lines(), std::vector<std::string>{expected});
}

// The program binary once the back end is complete; enable with the back half.
TEST_F(FirstCompileTest, DISABLED_TheFirstFragmentProgramGivesItsBinary) {
  const CompileResult result = compile(FIRST_PROGRAM, VORNA_PROGRAM_FRAGMENT);
  ASSERT_FALSE(result.staticFailure);
  EXPECT_TRUE(result.lines().empty());
  const std::vector<std::uint8_t>& b = result.program;
  ASSERT_GE(b.size(), 156u + 16u);
  EXPECT_EQ(std::vector<std::uint8_t>(b.begin(), b.begin() + 6),
            (std::vector<std::uint8_t>{0x5A, 0x56, 0x51, 0x00, 0x01, 0x05}));
  EXPECT_EQ(b[6] | (b[7] << 8), 0x0200);
  EXPECT_EQ(readWord(b, 108), 0x00031E40u);
  EXPECT_EQ(readWord(b, 20) & 0x000FFBF9u, 0x00080001u);
  EXPECT_EQ(readWord(b, 44), 112u);
  EXPECT_EQ(b.size() % 4, 0u);
  EXPECT_LE(readWord(b, 8), b.size());
}

}  // namespace
}  // namespace vorna
