// Mutated realistic programs through the public interface: whatever the damage, a compile
// ends in diagnostics, never in a crash, an internal error or a leak.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "interface/ShaderPrograms.h"
#include "support/CompileHarness.h"
#include "support/FrontHalfOnly.h"

namespace {

using vorna::testing::CompileHarness;
using vorna::testing::CompileResult;
using vorna::testing::validShaderPrograms;

// Pieces that steer the parser and the semantic actions into their less common paths.
const char* const FRAGMENTS[] = {
    "[",        "]",        "(",          ")",         "{",        "}",          ",",
    ";",        ".",        ".xyzw",      "._m00_m11", ".length",  "[4]",        "[2.5]",
    "+",        "*",        "<<",         "=",         "+=",       "?",          ":",
    "!",        "~",        "++",         "float4x4",  "float3",   "half2",      "int",
    "bool4",    "sampler2D", "samplerCUBE", "struct",  "out",      "inout",      "const",
    "static",   "uniform",  "return",     "1.0",       "0",        "-1",         "1.5h",
    "true",     "{1, 2}",   "float3(1, 2)", "float()", "mul(",     "tex2D(",     "max(",
    "(float2x2)", "(sampler)", "bit_cast<float>(", "discard", "void", "x.xx = 1;", "sin",
};

// One mutation of the text: a span removed, a fragment inserted, a span repeated, two
// characters swapped or a word replaced by another word of the program.
std::string mutate(const std::string& text, std::mt19937& random) {
  std::string result = text;
  if (result.size() < 4) return result;
  auto position = [&](std::size_t limit) {
    return std::uniform_int_distribution<std::size_t>(0, limit - 1)(random);
  };
  switch (position(5)) {
    case 0: {
      const std::size_t at = position(result.size());
      result.erase(at, 1 + position(12));
      break;
    }
    case 1: {
      const std::size_t count = sizeof FRAGMENTS / sizeof FRAGMENTS[0];
      result.insert(position(result.size()), std::string(" ") + FRAGMENTS[position(count)] + " ");
      break;
    }
    case 2: {
      const std::size_t at = position(result.size());
      const std::string span = result.substr(at, 1 + position(24));
      result.insert(position(result.size()), span);
      break;
    }
    case 3: {
      const std::size_t a = position(result.size());
      const std::size_t b = position(result.size());
      std::swap(result[a], result[b]);
      break;
    }
    default: {
      // Replace one identifier-like word by another one from the program.
      std::vector<std::pair<std::size_t, std::size_t>> words;
      for (std::size_t i = 0; i < result.size();) {
        if (std::isalpha(static_cast<unsigned char>(result[i])) || result[i] == '_') {
          std::size_t end = i;
          while (end < result.size() &&
                 (std::isalnum(static_cast<unsigned char>(result[end])) || result[end] == '_'))
            ++end;
          words.emplace_back(i, end - i);
          i = end;
        } else {
          ++i;
        }
      }
      if (words.size() < 2) break;
      const auto target = words[position(words.size())];
      const auto source = words[position(words.size())];
      result.replace(target.first, target.second, text.substr(source.first, source.second));
      break;
    }
  }
  return result;
}

TEST(ShaderFuzzTest, MutatedProgramsEndInDiagnosticsOnly) {
  // The mutants aim at the parser and the semantic actions; the back end's own refusals of
  // valid programs are tracked by the program tests.
  vorna::testing::FrontHalfOnly frontHalfOnly;
  std::mt19937 random(20240614);
  constexpr int MUTANTS_PER_PROGRAM = 16;
  int compiles = 0;
  for (const auto& program : validShaderPrograms()) {
    for (int i = 0; i < MUTANTS_PER_PROGRAM; ++i) {
      std::string source = program.source;
      const int rounds = 1 + static_cast<int>(random() % 3);
      for (int round = 0; round < rounds; ++round) source = mutate(source, random);
      CompileHarness harness;
      const CompileResult result = harness.compile(source);
      ++compiles;
      ASSERT_FALSE(result.refused) << source;
      ASSERT_FALSE(result.staticFailure) << "internal error for:\n" << source;
      ASSERT_EQ(result.blocksLeft, 0) << source;
    }
  }
  EXPECT_GE(compiles, 300);
}

}  // namespace
