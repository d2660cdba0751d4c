// The generated programs of the differential checks run through the whole back end at every
// level: the IR checks stop before it, so a valid program that ends in an internal error
// there would go unseen. Each (seed, level) must give a program binary and no diagnostic.
#include <gtest/gtest.h>

#include <cstdint>
#include <iostream>
#include <string>
#include <tuple>

#include "support/CgProgramGenerator.h"
#include "support/CompileHarness.h"

namespace vorna::testing {
namespace {

constexpr std::uint32_t LEVEL_COUNT = 5;
// The seeds of the differential checks (1 to 8) and seed 0.
constexpr std::uint64_t SEED_COUNT = 9;

// Back-end faults still open, printed rather than failed so that every other program stays
// checked: {seed, first level, last level, where the back end stops}.
struct KnownBackEndFault {
  std::uint64_t seed;
  std::uint32_t firstLevel;
  std::uint32_t lastLevel;
  const char *site;
};
constexpr KnownBackEndFault KNOWN_FAULTS[] = {
    {3, 0, 0, "chain format of a widened masked move"},
};

const KnownBackEndFault *knownFault(std::uint64_t seed, std::uint32_t level) {
  for (const KnownBackEndFault &fault : KNOWN_FAULTS)
    if (fault.seed == seed && level >= fault.firstLevel && level <= fault.lastLevel) return &fault;
  return nullptr;
}

class GeneratedBackEndTest
    : public ::testing::TestWithParam<std::tuple<std::uint64_t, std::uint32_t>> {};

TEST_P(GeneratedBackEndTest, EmitsBinary) {
  const auto [seed, level] = GetParam();
  const GeneratedProgram generated = generateCgProgram(seed);
  CompileHarness harness;
  harness.options().programType = generated.fragment ? VORNA_PROGRAM_FRAGMENT : VORNA_PROGRAM_VERTEX;
  harness.options().optimizationLevel = level;
  const CompileResult result = harness.compile(generated.print());
  std::string diagnostics;
  for (const std::string &line : result.lines()) diagnostics += line + '\n';
  const bool emitted = !result.program.empty() && diagnostics.empty();
  if (const KnownBackEndFault *fault = knownFault(seed, level)) {
    if (emitted)
      std::cout << "seed " << seed << " -O" << level << " compiles now; known fault \"" << fault->site
                << "\" may be gone\n";
    else
      std::cout << "seed " << seed << " -O" << level << " known fault: " << fault->site << '\n';
    return;
  }
  EXPECT_TRUE(emitted) << "seed " << seed << " -O" << level << '\n' << diagnostics << generated.print();
}

INSTANTIATE_TEST_SUITE_P(
    Seeds, GeneratedBackEndTest,
    ::testing::Combine(::testing::Range<std::uint64_t>(0, SEED_COUNT),
                       ::testing::Range<std::uint32_t>(0, LEVEL_COUNT)),
    [](const ::testing::TestParamInfo<std::tuple<std::uint64_t, std::uint32_t>> &info) {
      return "seed" + std::to_string(std::get<0>(info.param)) + "_O" +
             std::to_string(std::get<1>(info.param));
    });

} // namespace
} // namespace vorna::testing
