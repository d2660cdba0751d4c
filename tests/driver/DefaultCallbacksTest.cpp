// The module's default callbacks over real files, alone and in a compile.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "driver/CompilerFixture.h"
#include "driver/DefaultCallbacks.h"
#include "source/NativeFileSystem.h"
#include "support/CompileHarness.h"

namespace vorna {
namespace {

namespace fs = std::filesystem;

// A temporary directory with a main file and, under inc/, an include file.
class DefaultCallbacksTest : public testing::CompilerFixture {
protected:
  // The base set-up runs first, as it installs the counting allocator and fills options_. The
  // process id and test name in the directory name keep tests running at the same time apart.
  void SetUp() override {
    CompilerFixture::SetUp();
    root_ = fs::temp_directory_path() /
            ("vorna-default-callbacks-" + std::to_string(::getpid()) + "-" + testDirectoryName());
    fs::create_directories(root_ / "inc");
    // The unnamed stream is closed at the end of its statement, so the text is on disk before a
    // test opens the file.
    std::ofstream(root_ / "main.cg") << "float4 main() : POSITION { return 0; }\n";
    std::ofstream(root_ / "inc" / "common.h") << "#define ONE 1\n";
  }
  void TearDown() override {
    // The compiler is destroyed before the directory it read from is removed.
    CompilerFixture::TearDown();
    fs::remove_all(root_);
  }
  // The result is a new string, so callers keep it in a local for as long as they use its c_str().
  std::string path(const std::string& relative) const { return (root_ / relative).string(); }
  // The running test's name as one path element (a parameterised test's name holds a '/').
  static std::string testDirectoryName() {
    // For example, "EndsTheCompileCleanly/3" becomes "EndsTheCompileCleanly-3"; a slash would name
    // a nested directory instead.
    std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    std::replace(name.begin(), name.end(), '/', '-');
    return name;
  }

  fs::path root_;
};

TEST_F(DefaultCallbacksTest, OpenReadsARealFileAndReleaseFreesIt) {
  // The default callbacks are free functions that take no compiler, so one has to be current
  // before they are called.
  setCurrentCompiler(&makeCompiler(nullptr));
  std::string name = path("main.cg");
  const char* error = nullptr;
  SourceFile* file = defaultOpenFile(name.c_str(), nullptr, &options_, &error);
  ASSERT_NE(file, nullptr);
  EXPECT_STREQ(file->fileName, name.c_str());
  EXPECT_STREQ(file->text, "float4 main() : POSITION { return 0; }\n");
  // The 39 bytes include the newline but not the zero that ends the text.
  EXPECT_EQ(file->size, 39u);
  EXPECT_EQ(error, nullptr);
  defaultReleaseFile(file, &options_);
  // One file system per compiler, made on first use.
  NativeFileSystem* fileSystem = getNativeFileSystem(compiler_.get());
  EXPECT_NE(fileSystem, nullptr);
  EXPECT_EQ(getNativeFileSystem(compiler_.get()), fileSystem);
}

// A relative name is tried in the given paths in order, so "common.h" is found in inc after
// elsewhere has failed. An absolute name skips the paths and has its own error text.
TEST_F(DefaultCallbacksTest, LocateSearchesThePathsAndReportsWhatItCannotFind) {
  setCurrentCompiler(&makeCompiler(nullptr));
  std::string inc = path("inc");
  std::string elsewhere = path("elsewhere");
  std::string absent = path("absent.h");
  struct Case {
    const char* name;
    std::vector<const char*> paths;
    std::string expected;  // the found path, or the error text
  } cases[] = {
      {"common.h", {elsewhere.c_str(), inc.c_str()}, path("inc/common.h")},
      {"common.h", {elsewhere.c_str()}, "file could not be found"},
      {"common.h", {}, "file could not be found"},
      {absent.c_str(), {inc.c_str()}, "no such file exists"},
  };
  for (const Case& c : cases) {
    const char* error = nullptr;
    const char* found = defaultLocateFile(c.name, nullptr, static_cast<std::uint32_t>(c.paths.size()),
                                          c.paths.empty() ? nullptr : c.paths.data(), &options_, &error);
    EXPECT_EQ(found ? std::string(found) : std::string(error ? error : "(none)"), c.expected) << c.name;
    // This also runs for the cases that found nothing, so the function has to accept null.
    defaultFreeString(found, &options_);
  }
  const char* display = defaultQueryPath("x/y.cg", nullptr, &options_);
  EXPECT_STREQ(display, "x/y.cg");
  defaultFreeString(display, &options_);
  std::uint64_t first = 0;
  std::uint64_t second = 0;
  // Only the name is filled in: the times come from the file on disk, not from a loaded text.
  SourceFile file = {nullptr, nullptr, 0};
  std::string name = path("main.cg");
  file.fileName = name.c_str();
  EXPECT_EQ(defaultGetFileTimes(&file, 0, 0, &first, &second), 1u);
  EXPECT_NE(second, 0u);
  file.fileName = absent.c_str();
  EXPECT_EQ(defaultGetFileTimes(&file, 0, 0, &first, &second), 0u);
}

// With no current compiler each callback fails in the way its signature allows: open and locate
// return null with an error text, the path query returns just null, and the file times return 0.
TEST_F(DefaultCallbacksTest, WithoutACompileThereIsNoSession) {
  setCurrentCompiler(nullptr);
  std::string name = path("main.cg");
  const char* paths[] = {"inc"};
  const char* error = nullptr;
  EXPECT_EQ(defaultOpenFile(name.c_str(), nullptr, &options_, &error), nullptr);
  EXPECT_STREQ(error, "no active session was provided");
  // Cleared so that the text checked next must come from the locate call and not from the open
  // before it.
  error = nullptr;
  EXPECT_EQ(defaultLocateFile("common.h", nullptr, 1, paths, &options_, &error), nullptr);
  EXPECT_STREQ(error, "no active session was provided");
  EXPECT_EQ(defaultQueryPath(name.c_str(), nullptr, &options_), nullptr);
  // The 5 shows that a failed call leaves the caller's value alone. The second time is passed as
  // null here.
  std::uint64_t first = 5;
  SourceFile file = {name.c_str(), nullptr, 0};
  EXPECT_EQ(defaultGetFileTimes(&file, 0, 0, &first, nullptr), 0u);
  EXPECT_EQ(first, 5u);
  // Releasing null must work without a session too.
  defaultFreeString(nullptr, &options_);
  defaultReleaseFile(nullptr, &options_);
}

TEST_F(DefaultCallbacksTest, ACompileWithoutCallbacksReadsTheHostFiles) {
  std::string main = path("main.cg");
  std::string missing = path("missing.cg");
  struct Case {
    std::string file;
    bool defaultsRecord;  // the defaults passed explicitly rather than null callbacks
    std::vector<std::string> expected;
  } cases[] = {
      {main, false, {}},
      {main, true, {}},
      // An absolute name is looked up nowhere else.
      {missing, false, {"error 1402 could not open '" + missing + "': no such file exists"}},
      {"relative-missing.cg", true,
       {"error 1402 could not open 'relative-missing.cg': file could not be found"}},
  };
  for (const Case& c : cases) {
    CompileOptions options;
    vornaInitializeOptions(&options);
    options.mainFileName = c.file.c_str();
    CompileCallbacks defaults;
    vornaInitializeCallbacks(&defaults, 0);
    // Taken before the compile and compared after the release, so a block still held by the output
    // or the compiler shows up as a difference.
    std::int64_t blocksBefore = testing::CountingAllocator::counts().blocksOut;
    std::int64_t newBefore = testing::globalNewCount();
    const CompileOutput* output = vornaCompileProgram(&options, c.defaultsRecord ? &defaults : nullptr);
    // Every block came from the client's callbacks, none from operator new.
    EXPECT_EQ(testing::globalNewCount(), newBefore) << c.file;
    ASSERT_NE(output, nullptr);
    EXPECT_EQ(testing::CompileHarness::readOutput(output).lines(), c.expected) << c.file;
    // The count is taken again because reading the output into strings and vectors uses operator
    // new in the test itself, which must not be charged to the release.
    newBefore = testing::globalNewCount();
    vornaReleaseCompileOutput(output);
    EXPECT_EQ(testing::globalNewCount(), newBefore) << c.file;
    EXPECT_EQ(testing::CountingAllocator::counts().blocksOut, blocksBefore) << c.file;
  }
}

// Each shard of the compile's allocations fails in turn.
class FatalErrorInDefaultCallbackTest : public DefaultCallbacksTest, public ::testing::WithParamInterface<int> {};

// Each parameter starts at its own allocation and steps by the shard count, so together the shards
// cover every allocation. With 8 shards, for instance, parameter 2 would fail allocations 3, 11,
// 19 and so on, until a compile gets through.
TEST_P(FatalErrorInDefaultCallbackTest, EndsTheCompileCleanly) {
  // Stays in force for the whole loop, so that the compile's allocations reach the counting
  // allocator one by one instead of being served from a pool.
  testing::CompileMemoryPoolingScope unpooled(false);
  std::string main = path("main.cg");
  CompileOptions options;
  vornaInitializeOptions(&options);
  options.mainFileName = main.c_str();
  std::int64_t blocksBefore = testing::CountingAllocator::counts().blocksOut;
  int failures = 0;
  for (std::int64_t n = GetParam() + 1; n < 10000; n += testing::FAILURE_SHARDS) {
    testing::CountingAllocator::failAfter(n);
    const CompileOutput* output = vornaCompileProgram(&options, nullptr);
    // Disarmed straight after the compile, so that a failure point not reached cannot hit the
    // checks or the release.
    testing::CountingAllocator::failAfter(0);
    ASSERT_NE(output, nullptr);
    bool failed = testing::isStaticFailureOutput(output);
    if (!failed) {
      EXPECT_EQ(output->diagnosticCount, 0u) << n;
    }
    // The static failure output is released through the same call as an ordinary one, and the
    // block count must balance for both.
    vornaReleaseCompileOutput(output);
    EXPECT_EQ(testing::CountingAllocator::counts().blocksOut, blocksBefore) << n;
    // A compile that did not fail has fewer than n allocations, so a larger n would fail nothing
    // either.
    if (!failed) break;
    ++failures;
  }
  // Some of the failures fell inside the open callback, among them its read of the file.
  EXPECT_GT(failures, 10);
}

// The range gives one test for each starting point, from 0 to the shard count minus 1, so no
// allocation is left out or failed twice.
INSTANTIATE_TEST_SUITE_P(DefaultCallbacks, FatalErrorInDefaultCallbackTest,
                         ::testing::Range(0, testing::FAILURE_SHARDS));

}  // namespace
}  // namespace vorna
