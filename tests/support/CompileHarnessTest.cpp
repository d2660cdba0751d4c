// The harness's record of each compile (VORNA_COMPILE_DUMP_DIR): two builds are compared
// file by file, so compiles whose outputs can differ must land under different names, and
// the same compile under the same name.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <utility>
#include <unistd.h>

#include "support/CompileHarness.h"
#include "support/FrontHalfOnly.h"

namespace vorna::testing {
namespace {

const char* const SOURCE = "float4 main() : COLOR { return float4(1,0,0,1); }\n";

class CompileRecordNameTest : public ::testing::Test {
protected:
  void SetUp() override {
    if (const char* previous = std::getenv("VORNA_COMPILE_DUMP_DIR")) previous_ = previous;
    folder_ = std::filesystem::path(::testing::TempDir()) /
              ("vorna-compile-records-" + std::to_string(getpid()));
    std::filesystem::create_directories(folder_);
    setenv("VORNA_COMPILE_DUMP_DIR", folder_.c_str(), 1);
  }
  void TearDown() override {
    if (previous_.empty()) unsetenv("VORNA_COMPILE_DUMP_DIR");
    else setenv("VORNA_COMPILE_DUMP_DIR", previous_.c_str(), 1);
    std::filesystem::remove_all(folder_);
  }

  // Compiles SOURCE after `arrange` and gives the record's name and its binary's size.
  std::pair<std::string, std::uintmax_t> record(const std::function<void(CompileHarness&)>& arrange) {
    std::filesystem::remove_all(folder_);
    std::filesystem::create_directories(folder_);
    CompileHarness harness;
    harness.options().programType = VORNA_PROGRAM_FRAGMENT;
    harness.addFile("main.cg", SOURCE);
    arrange(harness);
    harness.compileFile("main.cg");
    std::pair<std::string, std::uintmax_t> found;
    int binaries = 0;
    for (const auto& entry : std::filesystem::directory_iterator(folder_)) {
      if (entry.path().extension() != ".bin") continue;
      found = {entry.path().stem().string(), entry.file_size()};
      ++binaries;
    }
    EXPECT_EQ(binaries, 1);
    return found;
  }

  std::string previous_;
  std::filesystem::path folder_;
};

TEST_F(CompileRecordNameTest, EveryInputThatChangesTheOutputChangesTheName) {
  const auto whole = record([](CompileHarness&) {});
  EXPECT_GT(whole.second, 0u);
  EXPECT_EQ(record([](CompileHarness&) {}), whole);

  struct Case {
    const char* what;
    std::function<void(CompileHarness&)> arrange;
  } cases[] = {
      {"level", [](CompileHarness& harness) { harness.options().optimizationLevel = 0; }},
      // The same text cut short before its closing brace.
      {"size",
       [](CompileHarness& harness) {
         harness.addFile("main.cg", SOURCE, static_cast<std::uint32_t>(std::char_traits<char>::length(SOURCE) - 2));
       }},
      {"module's locate callback",
       [](CompileHarness& harness) {
         CompileCallbacks module;
         vornaInitializeCallbacks(&module, VORNA_CALLBACKS_DEFAULT);
         harness.callbacks().locateFile = module.locateFile;
       }},
      {"no path query", [](CompileHarness& harness) { harness.callbacks().queryPath = nullptr; }},
      {"a test's own open hook", [](CompileHarness& harness) { harness.onOpen = [](const char*) {}; }},
  };
  std::set<std::string> names{whole.first};
  for (const Case& c : cases) EXPECT_TRUE(names.insert(record(c.arrange).first).second) << c.what;

  // Same source and options, stopping after IR generation: no binary.
  std::pair<std::string, std::uintmax_t> frontHalf;
  {
    FrontHalfOnly scope;
    frontHalf = record([](CompileHarness&) {});
  }
  EXPECT_NE(frontHalf.first, whole.first);
  EXPECT_EQ(frontHalf.second, 0u);
}

}  // namespace
}  // namespace vorna::testing
