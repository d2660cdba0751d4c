// Whole programs kept as files under tests/programs/: each compiles at every optimisation
// level, through the public interface and through the command-line host, to a program
// binary with no diagnostic it does not ask for, a binary that reads back and writes out to
// the same bytes, and no block left once the output is released.
//
// The first line of a program file is the host's command line for it:
//   // vornac -p fragment -e main_fragment -o out.bin name.cg
// Header lines after it may say:
//   // needs: LABEL reason      the program compiles only once work item LABEL exists; until
//                              then a failed compile is reported as skipped
//   // slow: LABEL reason       the program is not compiled until LABEL makes it fast
//   // expect: NUMBER           a diagnostic with this number is part of the program's output
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

#include "encoder/ProgramBinaryWriter.h"
#include "support/CompileHarness.h"
#include "support/CountingAllocator.h"
#include "targetpasses/ProgramBinaryContents.h"
#include "vorna/vorna.h"

#ifndef VORNA_TEST_PROGRAMS_DIR
#error "VORNA_TEST_PROGRAMS_DIR names the folder of the program files"
#endif

namespace vorna {
namespace {

namespace fs = std::filesystem;

struct ProgramFile {
  fs::path path;
  std::string name;                  // "repro/dot2-fragment"
  std::vector<std::string> hostArguments;  // the first line's arguments, without -O, -o and the file
  bool vertex = false;
  std::string entry;
  bool fastmath = true;  // false with --no-fastmath
  std::vector<std::string> defines;
  std::vector<std::uint32_t> suppressed;
  std::vector<std::uint32_t> expected;
  std::string needs;  // "W81 reason"
  std::string slow;   // "Q2 reason"
};

std::string readText(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

bool startsWith(const std::string& text, const std::string& prefix) { return text.compare(0, prefix.size(), prefix) == 0; }

ProgramFile parseProgramFile(const fs::path& path, const fs::path& root) {
  ProgramFile file;
  file.path = path;
  file.name = fs::relative(path, root).replace_extension().generic_string();
  std::istringstream lines(readText(path));
  std::string line;
  std::getline(lines, line);
  std::istringstream words(line);
  std::vector<std::string> tokens;
  for (std::string word; words >> word;) tokens.push_back(word);
  // "//", "vornac", arguments..., the file name last.
  for (std::size_t i = 2; i + 1 < tokens.size(); ++i) {
    const std::string& word = tokens[i];
    const bool hasValue = i + 2 < tokens.size();
    if (startsWith(word, "-O")) continue;
    if (word == "-o" && hasValue) {
      ++i;
      continue;
    }
    file.hostArguments.push_back(word);
    if (word == "--no-fastmath") file.fastmath = false;
    if (!hasValue) continue;
    if (word == "-p") {
      file.vertex = tokens[i + 1] == "vertex";
    } else if (word == "-e") {
      file.entry = tokens[i + 1];
    } else if (word == "-D") {
      file.defines.push_back(tokens[i + 1]);
    } else if (word == "--suppress") {
      file.suppressed.push_back(static_cast<std::uint32_t>(std::stoul(tokens[i + 1])));
    } else {
      continue;
    }
    file.hostArguments.push_back(tokens[++i]);
  }
  while (std::getline(lines, line) && startsWith(line, "//")) {
    if (startsWith(line, "// needs: ")) file.needs = line.substr(10);
    if (startsWith(line, "// slow: ")) file.slow = line.substr(9);
    if (startsWith(line, "// expect: ")) file.expected.push_back(static_cast<std::uint32_t>(std::stoul(line.substr(11))));
  }
  return file;
}

std::vector<ProgramFile> programFiles() {
  const fs::path root(VORNA_TEST_PROGRAMS_DIR);
  std::vector<ProgramFile> files;
  std::error_code error;
  for (const fs::directory_entry& entry : fs::recursive_directory_iterator(root, error)) {
    if (entry.is_regular_file() && entry.path().extension() == ".cg") files.push_back(parseProgramFile(entry.path(), root));
  }
  std::sort(files.begin(), files.end(), [](const ProgramFile& a, const ProgramFile& b) { return a.name < b.name; });
  return files;
}

struct Case {
  ProgramFile file;
  std::uint32_t level;
};

std::vector<Case> cases() {
  std::vector<Case> all;
  for (const ProgramFile& file : programFiles()) {
    for (std::uint32_t level = 0; level <= 4; ++level) all.push_back({file, level});
  }
  return all;
}

std::string caseName(const ::testing::TestParamInfo<Case>& info) {
  std::string name = info.param.file.name + "_O" + std::to_string(info.param.level);
  for (char& c : name) {
    if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
  }
  return name;
}

bool isProgramImage(const std::vector<std::uint8_t>& image) {
  return image.size() >= 156 && image.size() % 4 == 0 && image[0] == 'Z' && image[1] == 'V' && image[2] == 'Q' && image[3] == 0;
}

// The diagnostics the program does not ask for.
std::vector<std::string> unexpectedLines(const testing::CompileResult& result, const ProgramFile& file) {
  std::vector<std::string> lines;
  for (const testing::HarnessDiagnostic& diagnostic : result.diagnostics) {
    if (std::find(file.expected.begin(), file.expected.end(), diagnostic.code) == file.expected.end()) {
      lines.push_back(diagnostic.located());
    }
  }
  return lines;
}

class ProgramFileTest : public testing::RuntimeTest, public ::testing::WithParamInterface<Case> {
protected:
  // The module makes its output registry when it is first given an allocator and keeps it
  // to the end of the process: it is made before the counts are taken, so that the test
  // that runs first (every test, when each runs alone) does not count it as a leak.
  void SetUp() override {
    vornaSetAllocator(&testing::CountingAllocator::allocate, &testing::CountingAllocator::free);
    RuntimeTest::SetUp();
  }
};

TEST_P(ProgramFileTest, CompilesThroughTheInterface) {
  const ProgramFile& file = GetParam().file;
  if (!file.slow.empty()) GTEST_SKIP() << "slow until " << file.slow;
  testing::CompileHarness harness;
  // Every file of the program's folder is there to be included.
  for (const fs::directory_entry& entry : fs::directory_iterator(file.path.parent_path())) {
    if (entry.is_regular_file()) harness.addFile(entry.path().filename().string(), readText(entry.path()));
  }
  std::vector<const char*> defines;
  for (const std::string& define : file.defines) defines.push_back(define.c_str());
  harness.options().programType = file.vertex ? VORNA_PROGRAM_VERTEX : VORNA_PROGRAM_FRAGMENT;
  harness.options().entryFunctionName = file.entry.empty() ? nullptr : file.entry.c_str();
  harness.options().defineCount = static_cast<std::uint32_t>(defines.size());
  harness.options().defines = defines.data();
  harness.options().suppressedDiagnosticCount = static_cast<std::uint32_t>(file.suppressed.size());
  harness.options().suppressedDiagnostics = file.suppressed.data();
  harness.options().optimizationLevel = GetParam().level;
  harness.options().fastmath = file.fastmath ? 1 : 0;
  const testing::CompileResult result = harness.compileFile(file.path.filename().string());

  const bool compiled = !result.staticFailure && isProgramImage(result.program) && unexpectedLines(result, file).empty();
  if (!compiled && !file.needs.empty()) GTEST_SKIP() << "needs " << file.needs;
  EXPECT_FALSE(result.staticFailure);
  EXPECT_EQ(unexpectedLines(result, file), std::vector<std::string>{});
  ASSERT_TRUE(isProgramImage(result.program));
  EXPECT_EQ(result.blocksLeft, 0);

  ProgramBinaryContents contents;
  ASSERT_EQ(readProgramBinary(contents, result.program.data(), result.program.size()), 1u);
  ProgramImage rewritten;
  ASSERT_EQ(writeProgramBinary(contents, rewritten), 1u);
  EXPECT_EQ(std::vector<std::uint8_t>(rewritten.begin(), rewritten.end()), result.program);
}

TEST_P(ProgramFileTest, CompilesThroughTheHost) {
  const ProgramFile& file = GetParam().file;
  if (!file.slow.empty()) GTEST_SKIP() << "slow until " << file.slow;
  checkLeaks_ = false;
  std::error_code error;
  const fs::path vornac = fs::read_symlink("/proc/self/exe", error).parent_path().parent_path() / "tools/vornac";
  if (!fs::exists(vornac, error)) GTEST_SKIP() << "no vornac at " << vornac;
  const fs::path out = fs::temp_directory_path() / ("vornac-program-" + std::to_string(::getpid()));
  std::string command = "cd '" + file.path.parent_path().string() + "' && '" + vornac.string() + "'";
  for (const std::string& argument : file.hostArguments) command += " '" + argument + "'";
  command += " -O" + std::to_string(GetParam().level) + " -o '" + out.string() + ".bin' '" + file.path.filename().string() +
             "' 2> '" + out.string() + ".txt'";
  const int status = std::system(command.c_str());
  const std::string errors = readText(out.string() + ".txt");
  const std::string image = readText(out.string() + ".bin");
  fs::remove(out.string() + ".txt", error);
  fs::remove(out.string() + ".bin", error);

  const bool compiled = WIFEXITED(status) && WEXITSTATUS(status) == 0 && !image.empty();
  if (!compiled && !file.needs.empty()) GTEST_SKIP() << "needs " << file.needs;
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << errors;
  if (file.expected.empty()) {
    EXPECT_EQ(errors, "");
  }
  EXPECT_TRUE(isProgramImage(std::vector<std::uint8_t>(image.begin(), image.end())));
}

INSTANTIATE_TEST_SUITE_P(Programs, ProgramFileTest, ::testing::ValuesIn(cases()), caseName);

}  // namespace
}  // namespace vorna
