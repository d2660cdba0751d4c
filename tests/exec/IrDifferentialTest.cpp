// Whole programs in the IR interpreter before the optimisation list and after each of its
// passes, at levels 0 to 4: the realistic suite, the program files of the tree and a fixed
// set of generated programs must give the same outputs on every input vector, and every
// pass must leave an IR the verifier accepts.
//
// More generated programs: VORNA_FUZZ_SEEDS=N (and VORNA_FUZZ_FIRST_SEED=S) run N seeds
// from S in GeneratedProgramTest.ManySeedsOnRequest, printing a reduced program for each
// mismatch; VORNA_EXEC_LOG=1 prints every outcome; VORNA_FUZZ_PRINT=1 prints each seed's
// program instead of checking it (to compile it with vornac).
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "interface/ShaderPrograms.h"
#include "support/CgProgramGenerator.h"
#include "support/DifferentialRunner.h"
#include "support/ProgramFiles.h"

namespace vorna::testing {
namespace {

namespace fs = std::filesystem;

constexpr std::uint32_t VECTOR_COUNT = 10;
constexpr std::uint32_t LEVEL_COUNT = 5;
// Generated programs the test itself runs; each takes well under a second.
constexpr std::uint64_t DEFAULT_SEED_COUNT = 8;
constexpr std::uint32_t GENERATED_VECTOR_COUNT = 8;

// Passes with a known fault that changes results, and the fault. A mismatch after one of
// them is printed, not failed, so that the other passes stay checked.
struct KnownFault {
  const char *pass;
  const char *fault;
};
const std::vector<KnownFault> KNOWN_FAULTS = {};

const KnownFault *knownFaultOf(const DifferentialOutcome &outcome) {
  if (outcome.status != DifferentialOutcome::Status::MISMATCH) return nullptr;
  for (const KnownFault &known : KNOWN_FAULTS)
    if (outcome.pass.size() > std::strlen(known.pass) &&
        outcome.pass.compare(outcome.pass.size() - std::strlen(known.pass), std::string::npos,
                             known.pass) == 0)
      return &known;
  return nullptr;
}

bool endsWith(const std::string &text, const std::string &suffix) {
  return text.size() >= suffix.size() &&
         text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

std::uint64_t environmentNumber(const char *name, std::uint64_t fallback) {
  const char *value = std::getenv(name);
  return value != nullptr && *value != '\0' ? std::strtoull(value, nullptr, 10) : fallback;
}

std::vector<DifferentialProgram> treePrograms() {
  std::vector<DifferentialProgram> programs;
  for (const ShaderProgram &shader : validShaderPrograms())
    programs.push_back({shader.name, shader.source, endsWith(shader.name, "fragment"), "main"});
  // The program files of the tree, in every folder below tests/programs.
  for (ProgramFile &file : readProgramFiles(fs::path(VORNA_SOURCE_ROOT) / "tests" / "programs"))
    programs.push_back(std::move(file.program));
  return programs;
}

const std::vector<DifferentialProgram> &programsOfTheTree() {
  static const std::vector<DifferentialProgram> programs = treePrograms();
  return programs;
}

class IrDifferentialTest : public DifferentialTest {};

using ProgramAtLevel = std::tuple<std::size_t, std::uint32_t>;

class ProgramAtLevelTest : public DifferentialTest,
                           public ::testing::WithParamInterface<ProgramAtLevel> {
protected:
  // The program at the level of the parameter; a pass at fault is a test failure.
  void expectAgreement(const DifferentialProgram &program, bool log) {
    const DifferentialOutcome outcome = checkProgram(program, std::get<1>(GetParam()), VECTOR_COUNT);
    if (log) std::cout << program.name << ' ' << outcome.describe() << '\n';
    if (const KnownFault *known = knownFaultOf(outcome)) {
      std::cout << program.name << " known fault of \"" << known->pass
                << "\": " << outcome.describe() << '\n';
      return;
    }
    EXPECT_FALSE(outcome.blamesPass()) << program.name << ' ' << outcome.describe() << '\n'
                                       << program.source;
  }
};

class TreeProgramTest : public ProgramAtLevelTest {};

TEST(TreeProgramsTest, AreFound) { EXPECT_GE(programsOfTheTree().size(), 20u); }

TEST_P(TreeProgramTest, Agrees) {
  expectAgreement(programsOfTheTree()[std::get<0>(GetParam())],
                  std::getenv("VORNA_EXEC_LOG") != nullptr);
}

#if defined(VORNA_SANITIZED_TESTS)
// Under the sanitizers, levels that between them run every pass of the lists; the normal
// build checks every level.
const std::uint32_t TREE_PROGRAM_LEVELS[] = {0, 1, 3};
#else
const std::uint32_t TREE_PROGRAM_LEVELS[] = {0, 1, 2, 3, 4};
#endif

INSTANTIATE_TEST_SUITE_P(
    Programs, TreeProgramTest,
    ::testing::Combine(::testing::Range<std::size_t>(0, programsOfTheTree().size()),
                       ::testing::ValuesIn(TREE_PROGRAM_LEVELS)),
    [](const ::testing::TestParamInfo<ProgramAtLevel> &info) {
      std::string name = programsOfTheTree()[std::get<0>(info.param)].name;
      for (char &c : name)
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
      return name + "_O" + std::to_string(std::get<1>(info.param));
    });

// The shared corpus on request (VORNA_IR_CORPUS=1; shard it with GTEST_TOTAL_SHARDS and
// GTEST_SHARD_INDEX): every program at every level, each pass's IR verified and run. It
// takes far longer than the test command allows; the machine check runs the corpus through
// the end of the list at every level, every pass verified.
std::size_t requestedCorpusSize() {
  return std::getenv("VORNA_IR_CORPUS") != nullptr ? sharedCorpus(VORNA_SOURCE_ROOT).size() : 0;
}

class CorpusIrTest : public ProgramAtLevelTest {};

TEST_P(CorpusIrTest, Agrees) {
  expectAgreement(sharedCorpus(VORNA_SOURCE_ROOT)[std::get<0>(GetParam())].program, true);
}

GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(CorpusIrTest);
INSTANTIATE_TEST_SUITE_P(
    CorpusIr, CorpusIrTest,
    ::testing::Combine(::testing::Range<std::size_t>(0, requestedCorpusSize()),
                       ::testing::Range<std::uint32_t>(0, LEVEL_COUNT)),
    [](const ::testing::TestParamInfo<ProgramAtLevel> &info) {
      std::string name = sharedCorpus(VORNA_SOURCE_ROOT)[std::get<0>(info.param)].program.name;
      for (char &c : name)
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
      return name + "_O" + std::to_string(std::get<1>(info.param));
    });

// Programs that showed a pass changing results, each with the pass that did.
TEST_F(IrDifferentialTest, MendedFaultsStayMended) {
  const DifferentialProgram programs[] = {
      // "lower SIN/COS instructions" expanded a fixed-point angle in fixed point, which
      // cannot hold pi: sin(0) came out as -0.85.
      {"fixed sine", "float4 main(float4 t : TEXCOORD0) : COLOR {\n"
                     "  fixed x = t.x;\n  return float4(sin(x), cos(x), 0, 1);\n}\n"},
  };
  for (const DifferentialProgram &program : programs)
    for (std::uint32_t level = 0; level < LEVEL_COUNT; ++level) {
      const DifferentialOutcome outcome = checkProgram(program, level, VECTOR_COUNT);
      EXPECT_EQ(outcome.status, DifferentialOutcome::Status::AGREED)
          << program.name << ' ' << outcome.describe();
      // Vector 0 (zeros) is always stable and showed the fault.
      EXPECT_GE(outcome.vectorsCompared, 1u) << program.name << ' ' << outcome.describe();
    }
}

// Checks one generated program at levels 0 to 3 (level 4 builds level 3's list); a
// mismatch prints the program reduced to the statements that still show it.
class GeneratedProgramTest
    : public DifferentialTest,
      public ::testing::WithParamInterface<std::tuple<std::uint64_t, std::uint32_t>> {
protected:
  void checkSeed(std::uint64_t seed, std::uint32_t firstLevel, std::uint32_t endLevel) {
    const GeneratedProgram generated = generateCgProgram(seed);
    const DifferentialProgram program = differentialProgramOf(generated);
    for (std::uint32_t level = firstLevel; level < endLevel; ++level) {
      const DifferentialOutcome outcome = checkProgram(program, level, GENERATED_VECTOR_COUNT);
      if (std::getenv("VORNA_EXEC_LOG") != nullptr)
        std::cout << program.name << ' ' << outcome.describe() << '\n';
      // A generated program is valid Cg: at level 0 it compiles.
      if (level == 0) {
        EXPECT_NE(outcome.status, DifferentialOutcome::Status::NOT_COMPILED)
            << program.name << ' ' << outcome.describe() << '\n'
            << program.source;
      }
      if (const KnownFault *known = knownFaultOf(outcome)) {
        std::cout << program.name << " known fault of \"" << known->pass
                  << "\": " << outcome.describe() << '\n';
        continue;
      }
      if (!outcome.blamesPass()) continue;
      const GeneratedProgram reduced =
          reduceCgProgram(generated, [&](const GeneratedProgram &candidate) {
            const DifferentialProgram smaller = differentialProgramOf(candidate);
            const DifferentialOutcome again = checkProgram(smaller, level, GENERATED_VECTOR_COUNT);
            return again.status == outcome.status && again.pass == outcome.pass;
          });
      ADD_FAILURE() << program.name << ' ' << outcome.describe() << "\nreduced program:\n"
                    << reduced.print();
      return;
    }
  }
};

TEST_P(GeneratedProgramTest, Agrees) {
  checkSeed(std::get<0>(GetParam()), std::get<1>(GetParam()), std::get<1>(GetParam()) + 1);
}

INSTANTIATE_TEST_SUITE_P(
    Seeds, GeneratedProgramTest,
    ::testing::Combine(::testing::Range<std::uint64_t>(1, 1 + DEFAULT_SEED_COUNT),
                       ::testing::Range<std::uint32_t>(0, LEVEL_COUNT - 1)),
    [](const ::testing::TestParamInfo<std::tuple<std::uint64_t, std::uint32_t>> &info) {
      return "seed" + std::to_string(std::get<0>(info.param)) + "_O" +
             std::to_string(std::get<1>(info.param));
    });

// The command for many seeds: VORNA_FUZZ_SEEDS=N [VORNA_FUZZ_FIRST_SEED=S]; without
// VORNA_FUZZ_SEEDS it runs nothing.
TEST_F(GeneratedProgramTest, ManySeedsOnRequest) {
  const std::uint64_t count = environmentNumber("VORNA_FUZZ_SEEDS", 0);
  const std::uint64_t first = environmentNumber("VORNA_FUZZ_FIRST_SEED", 1 + DEFAULT_SEED_COUNT);
  const bool printOnly = environmentNumber("VORNA_FUZZ_PRINT", 0) != 0;
  for (std::uint64_t seed = first; seed < first + count; ++seed) {
    if (printOnly) {
      const GeneratedProgram generated = generateCgProgram(seed);
      std::cout << "// seed " << seed << (generated.fragment ? " fragment" : " vertex") << '\n'
                << generated.print();
      continue;
    }
    checkSeed(seed, 0, LEVEL_COUNT - 1);
  }
}

} // namespace
} // namespace vorna::testing
