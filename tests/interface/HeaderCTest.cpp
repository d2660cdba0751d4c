// Compiles the public header as C (and for a 32-bit target, where its layout checks apply).
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

#include <sys/wait.h>

namespace {

namespace fs = std::filesystem;

// The checkout holding the header and the C check, searched upwards from the test program
// and from the working directory (build trees live inside the checkout).
fs::path findCheckout() {
  std::error_code error;
  fs::path starts[] = {fs::read_symlink("/proc/self/exe", error).parent_path(),
                       fs::current_path(error)};
  for (fs::path dir : starts) {
    while (!dir.empty()) {
      if (fs::exists(dir / "include/vorna/vorna.h", error) &&
          fs::exists(dir / "tests/interface/HeaderCheck.c", error))
        return dir;
      if (dir == dir.root_path()) break;
      dir = dir.parent_path();
    }
  }
  return {};
}

std::string compilerFromEnvironment(const char* variable, const char* fallback) {
  const char* value = std::getenv(variable);
  return value != nullptr && *value != '\0' ? value : fallback;
}

struct RunResult {
  int status = -1;
  std::string output;
};

RunResult run(const std::string& command) {
  RunResult result;
  FILE* pipe = popen((command + " 2>&1").c_str(), "r");
  if (pipe == nullptr) return result;
  char buffer[512];
  while (std::fgets(buffer, sizeof(buffer), pipe) != nullptr) result.output += buffer;
  int status = pclose(pipe);
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

class HeaderCTest : public ::testing::Test {
protected:
  void SetUp() override {
    checkout_ = findCheckout();
    if (checkout_.empty()) GTEST_SKIP() << "checkout with include/vorna/vorna.h not found";
  }

  // Compiles the C check with the flags; skips when the compiler cannot be started.
  void expectCompiles(const std::string& compiler, const std::string& flags) {
    std::string command = compiler + " " + flags + " -Wall -Wextra -Werror -fsyntax-only -I" +
                          (checkout_ / "include").string() + " " +
                          (checkout_ / "tests/interface/HeaderCheck.c").string();
    RunResult result = run(command);
    if (result.status == 127) GTEST_SKIP() << compiler << " is not available";
    EXPECT_EQ(result.status, 0) << command << "\n" << result.output;
  }

  // Whether the compiler can build for a 32-bit target without the target's libraries.
  static bool supports32Bit(const std::string& compiler, const char* language) {
    return run(compiler + " -m32 -ffreestanding -fsyntax-only -x " + language + " /dev/null")
               .status == 0;
  }

  fs::path checkout_;
};

TEST_F(HeaderCTest, CompilesAsC) {
  std::string cc = compilerFromEnvironment("CC", "cc");
  for (const char* standard : {"c89", "c99", "c11"}) {
    SCOPED_TRACE(standard);
    expectCompiles(cc, std::string("-x c -pedantic -std=") + standard);
  }
}

TEST_F(HeaderCTest, LayoutChecksHoldFor32BitPointers) {
  std::string cc = compilerFromEnvironment("CC", "cc");
  std::string cxx = compilerFromEnvironment("CXX", "c++");
  if (!supports32Bit(cc, "c") || !supports32Bit(cxx, "c++"))
    GTEST_SKIP() << "no 32-bit code generation available";
  // Before C11 the checks take another form, so both are exercised; C++ uses static_assert.
  expectCompiles(cc, "-x c -pedantic -std=c99 -m32 -ffreestanding");
  expectCompiles(cc, "-x c -pedantic -std=c11 -m32 -ffreestanding");
  expectCompiles(cxx, "-x c++ -std=c++20 -m32 -ffreestanding");
}

}  // namespace
