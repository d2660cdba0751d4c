// The generated programs of the differential checks run through the whole back end at every
// level: the IR checks stop before it, so a valid program that ends in an internal error
// there would go unseen. Each (seed, level) must give a program binary and no error (the
// post-processing shape draws warnings by design: its "#pragma parameter" lines).
// VORNA_FUZZ_SEEDS=N compiles N more seeds from VORNA_FUZZ_FIRST_SEED (default 9) in
// GeneratedBackEndSweep.ManySeedsOnRequest and prints a reduced program for each level that
// gives no binary.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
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

// Whether the program compiles at the level to a binary without an error; the errors
// otherwise.
bool emitsBinary(const GeneratedProgram &generated, std::uint32_t level, std::string &diagnostics) {
  CompileHarness harness;
  harness.options().programType = generated.fragment ? VORNA_PROGRAM_FRAGMENT : VORNA_PROGRAM_VERTEX;
  harness.options().optimizationLevel = level;
  harness.options().entryFunctionName = generated.entry.c_str();
  const CompileResult result = harness.compile(generated.print());
  diagnostics.clear();
  for (const std::string &line : result.lines())
    if (line.rfind("error", 0) == 0) diagnostics += line + '\n';
  return !result.program.empty() && diagnostics.empty();
}

class GeneratedBackEndTest
    : public ::testing::TestWithParam<std::tuple<std::uint64_t, std::uint32_t>> {};

TEST_P(GeneratedBackEndTest, EmitsBinary) {
  const auto [seed, level] = GetParam();
  const GeneratedProgram generated = generateCgProgram(seed);
  std::string diagnostics;
  const bool emitted = emitsBinary(generated, level, diagnostics);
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

// Reduced generated programs whose back-end fault was mended: each must give a binary at
// its level.
TEST(GeneratedBackEndReducedTest, MendedProgramsEmitBinaries) {
  struct Case {
    const char *name;
    bool fragment;
    std::uint32_t level;
    const char *source;
  };
  const Case cases[] = {
      // Seed 3: a packed move widened to a masked move whose destination moves down onto a
      // register that held a 32-bit value before colouring.
      {"seed 3", false, 0,
       "void main(float4 t0 : POSITION, float4 c0 : COLOR0, out float4 oPosition : POSITION,\n"
       "          out float4 o0 : TEXCOORD0) {\n"
       "  fixed3 v0 = abs(fixed3(c0.zxw));\n"
       "  v0.y = log2(v0.x);\n"
       "  oPosition = t0;\n"
       "  o0 = float4(v0.xyzz);\n"
       "}\n"},
      // Seed 66: a partial write coloured onto a block-local register whose other channels
      // still hold a live value; without its own preserved source the liveness after
      // colouring removed that value's definition, and the sample's wait found a
      // block-local register live across the sample.
      {"seed 66", true, 3,
       "uniform float4 u0;\n"
       "uniform sampler2D s0;\n"
       "float4 main(float4 t0 : TEXCOORD0, float4 t1 : TEXCOORD1) : COLOR {\n"
       "  half3 v1 = half3(u0.zyz);\n"
       "  v1 = (half3(tex2Dbias(s0, t0).yxz) - exp2(sin(half3(t1.zzz)))) * v1;\n"
       "  return float4(v1.xyzz);\n"
       "}\n"},
      // Seed 184: a one-destination channel copy that colouring made an identity; there is
      // no other destination to keep as a move, so the copy goes.
      {"seed 184", true, 0,
       "uniform float4 u0;\n"
       "uniform sampler2D s0;\n"
       "float4 main(float4 c0 : COLOR0) : COLOR {\n"
       "  half2 v0 = half2(c0.wx);\n"
       "  for (int i = 0; i < 3; i++) v0 = half2(tex2D(s0, u0.xy).xy);\n"
       "  return float4(v0.xyyy);\n"
       "}\n"},
      // Seed 373: two moves into one block-local register group merge into the earlier
      // one, and the later one's pass-through of a register written in between kept the
      // older value alive across the texture sample, whose wait then found no quiet place.
      {"seed 373", true, 1,
       "uniform float3x3 um3;\n"
       "uniform sampler2D s0;\n"
       "float4 main(float4 t0 : TEXCOORD0, float4 t1 : TEXCOORD1, float4 c0 : COLOR0) : COLOR\n"
       "{\n"
       "  int3 v0 = -((int3(t0.wxw * 4.0) & int3(c0.wzz * 4.0)));\n"
       "  float4 v1 = t0.wxzy;\n"
       "  float4 v2 = ((-2.0));\n"
       "  float3 v3 = cross((v2.zxz), step(v1.yxw, v2.xxz));\n"
       "  int v4 = (-(v0.z) - v0.y);\n"
       "  float v5 = tex2Dproj(s0, (c0.xxz / ((t1.zyw) + 0.5))).w;\n"
       "  for (int i0 = 0; i0 < 4; i0++) {\n"
       "    v5 += step((i0), (-2.0));\n"
       "  }\n"
       "  v2 = ((v3.xzyx));\n"
       "  float4 result = t1 * 0.0625 + float4(um3[2], 0.0);\n"
       "  result += (v0.xyzz) * 1.000000;\n"
       "  result += (v1.xyzw) * 0.500000;\n"
       "  result += (v2.xyzw) * 0.250000;\n"
       "  result += ((v4)) * 0.062500;\n"
       "  result += ((v5)) * 0.031250;\n"
       "  return result;\n"
       "}\n"},
  };
  for (const Case &c : cases) {
    GeneratedProgram program;
    program.fragment = c.fragment;
    program.prologue = c.source;
    std::string diagnostics;
    EXPECT_TRUE(emitsBinary(program, c.level, diagnostics)) << c.name << '\n' << diagnostics;
  }
}

std::uint64_t environmentNumber(const char *name, std::uint64_t fallback) {
  const char *value = std::getenv(name);
  return value != nullptr && *value != '\0' ? std::strtoull(value, nullptr, 10) : fallback;
}

TEST(GeneratedBackEndSweep, ManySeedsOnRequest) {
  const std::uint64_t count = environmentNumber("VORNA_FUZZ_SEEDS", 0);
  const std::uint64_t first = environmentNumber("VORNA_FUZZ_FIRST_SEED", SEED_COUNT);
  for (std::uint64_t seed = first; seed < first + count; ++seed) {
    const GeneratedProgram generated = generateCgProgram(seed);
    for (std::uint32_t level = 0; level < LEVEL_COUNT; ++level) {
      std::string diagnostics;
      if (emitsBinary(generated, level, diagnostics)) continue;
      // The same diagnostics keep the same fault; a different one is another program's.
      const std::string fault = diagnostics;
      const GeneratedProgram reduced = reduceCgProgram(generated, [&](const GeneratedProgram &candidate) {
        std::string candidateDiagnostics;
        return !emitsBinary(candidate, level, candidateDiagnostics) && candidateDiagnostics == fault;
      });
      std::cout << "seed " << seed << " -O" << level << ": " << fault << reduced.print() << '\n';
    }
  }
}

} // namespace
} // namespace vorna::testing
