// The random program generator: every program it makes is valid Cg for this dialect, the
// post-processing shape makes the constructs of real shader packs, and the reducer keeps
// only what a fault needs.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "support/CgProgramGenerator.h"
#include "support/CompileHarness.h"
#include "support/FrontHalfOnly.h"

namespace vorna::testing {
namespace {

// The first error line of a front-half compile of the program, or empty.
std::string frontHalfError(const GeneratedProgram &program) {
  FrontHalfOnly frontHalf;
  CompileHarness harness;
  harness.options().programType = program.fragment ? VORNA_PROGRAM_FRAGMENT : VORNA_PROGRAM_VERTEX;
  harness.options().entryFunctionName = program.entry.c_str();
  const CompileResult result = harness.compile(program.print());
  if (result.staticFailure) return "static failure";
  for (const std::string &line : result.locatedLines())
    if (line.find("error") != std::string::npos) return line;
  return "";
}

// 320 seeds in chunks, so that each chunk stays short under the sanitizers.
constexpr std::uint64_t SEEDS_PER_CHUNK = 40;
constexpr std::uint64_t CHUNKS = 8;

class GeneratedFrontHalfTest : public ::testing::TestWithParam<std::uint64_t> {};

TEST_P(GeneratedFrontHalfTest, SeedsCompileWithoutAnError) {
  for (std::uint64_t seed = GetParam() * SEEDS_PER_CHUNK; seed < (GetParam() + 1) * SEEDS_PER_CHUNK;
       ++seed) {
    const GeneratedProgram program = generateCgProgram(seed);
    const std::string error = frontHalfError(program);
    EXPECT_EQ(error, "") << "seed " << seed << '\n' << program.print();
  }
}

INSTANTIATE_TEST_SUITE_P(Chunks, GeneratedFrontHalfTest,
                         ::testing::Range<std::uint64_t>(0, CHUNKS));

TEST(CgProgramGeneratorTest, SeedsMakeTheSameProgramEveryTime) {
  for (std::uint64_t seed : {3u, 22u, 141u}) {
    const GeneratedProgram first = generateCgProgram(seed);
    const GeneratedProgram second = generateCgProgram(seed);
    EXPECT_EQ(first.print(), second.print());
    EXPECT_EQ(first.entry, second.entry);
  }
}

// A seed names one program whatever compiler built the generator: the text of the first 300
// seeds hashes to one number (FNV-1a) under GCC and clang alike. A change to the generator
// that changes its programs on purpose gives the number anew.
TEST(CgProgramGeneratorTest, SeedsMakeTheSameProgramsUnderEveryCompiler) {
  std::uint64_t hash = 0xCBF29CE484222325ull;
  for (std::uint64_t seed = 0; seed < 300; ++seed)
    for (char c : generateCgProgram(seed).printFile("seed.cg")) {
      hash ^= static_cast<unsigned char>(c);
      hash *= 0x100000001B3ull;
    }
  EXPECT_EQ(hash, 0x2E7AFDDA2F738BD8ull);
}

// Each construct of the shader packs shows in some of the first seeds, in the shape and
// entry it belongs to.
TEST(CgProgramGeneratorTest, TheShaderPackShapeMakesTheConstructsOfRealPrograms) {
  struct Construct {
    const char *name;
    const char *text;
    bool fragment;
    bool vertex;
  };
  const Construct constructs[] = {
      {"parameter pragma", "#pragma parameter ", true, true},
      {"parameter guard", "#ifdef PARAMETER_UNIFORM\nuniform float ", true, true},
      {"uniform struct parameter", "uniform input IN", true, true},
      {"sampler member with a unit", "sampler2D texture_ : TEXUNIT", true, false},
      {"struct sampler read", "PASSPREV3.texture_", true, false},
      {"vertex struct output", "out_vertex main_vertex(", false, true},
      {"vertex out parameter", "out float4 oPosition : POSITION", false, true},
      {"fragment struct input", "in out_vertex VAR", true, false},
      {"fragment out parameter", "out float4 oColor : COLOR", true, false},
      {"struct colour", "output OUT;", true, false},
      {"helper out parameter", ", out float4 extra)", true, false},
      {"static const table", "static const float4 kernel", true, true},
      {"static matrix", "float3x3 matrix", true, true},
      {"table by loop counter", "weights0[i", true, true},
      {"array parameter", "float c[", true, true},
      {"taps at texel steps", ") * ps);", true, false},
      {"position transform", "mul(modelViewProj, position)", true, true},
      {"computed texture coordinate", "texCoord.xxxy + float4(", true, true},
  };
  std::vector<std::string> fragments;
  std::vector<std::string> vertices;
  std::size_t mostTaps = 0;
  for (std::uint64_t seed = 0; seed < 200; ++seed) {
    const GeneratedProgram program = generateCgProgram(seed);
    if (program.entry == "main") continue;
    const std::string text = program.print();
    (program.fragment ? fragments : vertices).push_back(text);
    std::size_t taps = 0;
    for (std::size_t at = text.find("= tex2D("); at != std::string::npos;
         at = text.find("= tex2D(", at + 1))
      ++taps;
    mostTaps = std::max(mostTaps, taps);
  }
  ASSERT_GE(fragments.size(), 50u);
  ASSERT_GE(vertices.size(), 25u);
  auto shows = [](const std::vector<std::string> &programs, const char *text) {
    for (const std::string &program : programs)
      if (program.find(text) != std::string::npos) return true;
    return false;
  };
  for (const Construct &construct : constructs) {
    if (construct.fragment) {
      EXPECT_TRUE(shows(fragments, construct.text)) << construct.name << " in a fragment";
    }
    if (construct.vertex) {
      EXPECT_TRUE(shows(vertices, construct.text)) << construct.name << " in a vertex";
    }
  }
  EXPECT_GE(mostTaps, 30u);
}

// With a fault that needs one statement and the declarations it reads, the reducer drops
// every other statement, helper, table and output, and what is left still compiles.
TEST(CgProgramGeneratorTest, ReducerKeepsWhatTheFaultNeeds) {
  GeneratedProgram program;
  std::uint64_t seed = 0;
  std::string needed;
  for (;; ++seed) {
    program = generateCgProgram(seed);
    if (program.entry != "main_fragment" || program.statements.size() < 4) continue;
    needed = program.statements[2].text;
    if (!program.statements[2].isBlock()) break;
  }
  const GeneratedProgram reduced = reduceCgProgram(program, [&](const GeneratedProgram &candidate) {
    return candidate.print().find(needed) != std::string::npos && frontHalfError(candidate).empty();
  });
  ASSERT_EQ(reduced.statements.size(), 1u) << reduced.print();
  EXPECT_EQ(reduced.statements[0].text, needed);
  EXPECT_LT(reduced.print().size(), program.print().size() / 2) << reduced.print();
  EXPECT_EQ(reduced.print().find("#pragma parameter"), std::string::npos) << reduced.print();
  EXPECT_EQ(reduced.print().find("main_vertex"), std::string::npos) << reduced.print();
}

} // namespace
} // namespace vorna::testing
