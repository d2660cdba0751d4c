// Machine programs, captured as the encoder receives them, in the machine interpreter.
//
// This slice checks the meanings on a program whose register banks are known and counts,
// over the program files of the tree at -O0 and -O1, which programs the table covers; the
// comparison with the IR run needs the interface binding (inputs, uniforms and outputs to
// registers through the program's records), which is not built yet.
// VORNA_EXEC_LOG=1 prints each program's coverage and the dump of the covered ones.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>

#include "machine/BackendState.h"
#include "machine/HwFunction.h"
#include "machine/HwInstruction.h"
#include "machine/HwOpcodeDescriptor.h"
#include "support/CompileHarness.h"
#include "support/MachineCapture.h"
#include "support/MachineDump.h"
#include "support/MachineInterpreter.h"
#include "support/NumericConstants.h"

namespace vorna::testing {
namespace {

namespace fs = std::filesystem;

struct CapturedProgram {
  bool captured = false;
  std::set<std::uint32_t> uncovered;
  std::string shape;
  std::string dump;
  MachineRunResult run;
  MachineRegisterFile registers;
};

// Compiles the source with the machine program captured; `seed` fills the registers the
// run starts with.
CapturedProgram compileAndRun(const std::string& source, bool fragment, const std::string& entry,
                              std::uint32_t level,
                              const std::map<std::string, std::string>& includes,
                              const std::function<void(MachineRun&)>& seed) {
  CapturedProgram out;
  MachineProgramCapture capture([&](BackendState* state) {
    HwFunction* main = state->mainFunction;
    if (main == nullptr) return;
    out.captured = true;
    out.dump = dumpFunction(main);
    out.uncovered = uncoveredOpcodesOf(main, &out.shape);
    MachineRun run;
    run.state = state;
    seed(run);
    out.run = runMachineGraph(run, main);
    out.registers = run.registers;
  });
  CompileHarness harness;
  for (const auto& [name, text] : includes) harness.addFile(name, text);
  harness.options().programType = fragment ? VORNA_PROGRAM_FRAGMENT : VORNA_PROGRAM_VERTEX;
  harness.options().optimizationLevel = level;
  harness.options().entryFunctionName = entry.c_str();
  harness.compile(source);
  return out;
}

// Every register of the banks `types` that the program reads gets `value` as a float word.
void seedBanks(MachineRun& run, const HwBlockGraph* graph,
               const std::map<std::uint32_t, float>& values) {
  for (std::uint32_t b = 0; b < graph->blockCount; ++b)
    for (const HwInstruction* inst = graph->blocks[b]->firstInstruction; inst != nullptr;
         inst = inst->blockNext)
      for (std::uint32_t s = 0; s < inst->sourceCount; ++s) {
        auto found = values.find(inst->sources[s].registerType);
        if (found == values.end()) continue;
        std::uint32_t word;
        std::memcpy(&word, &found->second, sizeof word);
        run.registers.emplace(std::make_pair(inst->sources[s].registerType,
                                             inst->sources[s].registerNumber),
                              word);
      }
}

TEST(MachineExecTest, UniformTimesInputFillsTheHalfColour) {
  // The colour is the product in f16, two channels to a register.
  const char* source =
      "float4 main(float4 a : TEXCOORD0, uniform float4 c) : COLOR { return a * c; }";
  for (std::uint32_t level : {0u, 1u}) {
    SCOPED_TRACE("-O" + std::to_string(level));
    const CapturedProgram program = compileAndRun(
        source, true, "main", level, {}, [](MachineRun& run) {
          seedBanks(run, run.state->mainFunction, {{REG_HARDWARE_2, 2.0f}, {REG_HARDWARE_3, 3.0f}});
        });
    ASSERT_TRUE(program.captured);
    ASSERT_TRUE(program.run.completed) << program.run.error << "\n" << program.dump;
    for (std::uint32_t r = 0; r < 2; ++r) {
      auto found = program.registers.find({REG_HARDWARE_2, r});
      ASSERT_NE(found, program.registers.end());
      EXPECT_EQ(readMachineWord(found->second, 1, 0), 6.0) << program.dump;
      EXPECT_EQ(readMachineWord(found->second, 1, 1), 6.0) << program.dump;
    }
  }
}

std::string opcodeName(std::uint32_t opcode) {
  static const char* const NAMES[] = {
#define HW_OPCODE(op, name, ...) #name,
#include "machine/HwOpcodes.def"
  };
  return opcode < sizeof NAMES / sizeof NAMES[0] ? NAMES[opcode] : std::to_string(opcode);
}

// The census: a program counts as covered only when every opcode has a meaning and the run
// completes; every other program is counted as not covered, with the opcodes it misses.
TEST(MachineExecTest, CoverageOfTheTreesPrograms) {
  const bool log = std::getenv("VORNA_EXEC_LOG") != nullptr;
  const fs::path folder = fs::path(VORNA_SOURCE_ROOT) / "tests" / "programs" / "realistic";
  std::map<std::string, std::string> includes;
  std::vector<fs::path> files;
  for (const auto& entry : fs::directory_iterator(folder)) {
    std::ifstream in(entry.path());
    std::stringstream text;
    text << in.rdbuf();
    if (entry.path().extension() == ".cgh") includes[entry.path().filename().string()] = text.str();
    if (entry.path().extension() == ".cg") files.push_back(entry.path());
  }
  std::sort(files.begin(), files.end());
  std::uint32_t compiled = 0, covered = 0, notCovered = 0;
  std::map<std::uint32_t, std::uint32_t> missing;  // opcode to the programs missing it
  for (const fs::path& file : files) {
    std::ifstream in(file);
    std::stringstream text;
    text << in.rdbuf();
    const std::string source = text.str();
    std::istringstream head(source.substr(0, source.find('\n')));
    std::vector<std::string> words;
    for (std::string word; head >> word;) words.push_back(word);
    bool fragment = true;
    std::string entry = "main";
    for (std::size_t i = 0; i + 1 < words.size(); ++i) {
      if (words[i] == "-p") fragment = words[i + 1] != "vertex";
      if (words[i] == "-e") entry = words[i + 1];
    }
    for (std::uint32_t level : {0u, 1u}) {
      const CapturedProgram program =
          compileAndRun(source, fragment, entry, level, includes, [](MachineRun& run) {
            seedBanks(run, run.state->mainFunction,
                      {{REG_HARDWARE_1, 0.5f}, {REG_HARDWARE_2, 0.25f}, {REG_HARDWARE_3, 0.75f}});
          });
      if (!program.captured) continue;
      ++compiled;
      std::string line = file.filename().string() + " -O" + std::to_string(level) + ": ";
      if (program.run.completed) {
        ++covered;
        line += "covered";
      } else {
        ++notCovered;
        line += "not covered (" + program.run.error + ")";
        for (std::uint32_t opcode : program.uncovered) ++missing[opcode];
      }
      if (log) std::cout << line << "\n" << (program.run.completed ? program.dump : "");
    }
  }
  std::cout << compiled << " machine programs: " << covered << " covered, " << notCovered
            << " not covered\nopcodes without a meaning, by the programs that reach them:";
  for (const auto& [opcode, count] : missing)
    std::cout << " " << opcodeName(opcode) << "(" << opcode << ")x" << count;
  std::cout << "\n";
  EXPECT_EQ(covered + notCovered, compiled);
  EXPECT_GT(compiled, 0u);
}

}  // namespace
}  // namespace vorna::testing
