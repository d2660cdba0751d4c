// The loader over the client's file callbacks, driven with scripted callbacks.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "diagnostics/FileErrorTexts.h"
#include "driver/CallbackFileLoader.h"
#include "driver/CompilerFixture.h"
#include "source/IncludeLoader.h"
#include "source/MemoryBuffer.h"
#include "support/CompileHarness.h"

namespace vorna {
namespace {

using testing::CompileHarness;

// Runs the loader's read, find, write and display-path calls against callbacks and checks both the
// results and the callbacks' side of the exchange. The harness supplies the callbacks and logs
// opens, path lists, releases and freed strings; a compiler object is made over them, and the
// loader over that compiler and its engine. Tests that need odd callback behaviour fill their own
// callback table and hold a local loader instead. Opened files are recorded in the compiler, not
// in the loader, so releases show up when the compiler is told to release or is destroyed.
class CallbackFileLoaderTest : public testing::CompilerFixture {
protected:
  // A loader over the harness's callbacks, as the compile makes it.
  CallbackFileLoader& makeLoader() {
    LibraryCompiler& compiler = makeCompiler(&harness_.callbacks());
    loader_ = CallbackFileLoader::create(&compiler, compiler.getEngine());
    return *loader_;
  }
  // The loader goes first because it was made over the compiler. Destroying the compiler calls the
  // release callback for files still open, so it happens here, while harness_ is alive: members of
  // this class are destroyed before the inherited compiler_.
  void TearDown() override {
    harness_.runActive([&] {
      loader_.reset();
      compiler_.reset();
    });
    CompilerFixture::TearDown();
  }

  // Folds both outcomes into one string: the bytes with their terminating NUL, or "!" followed by
  // the error text, or a bare "!" when the loader gave no text.
  std::string read(const char* name, std::uint32_t* size) {
    std::string text;
    harness_.runActive([&] {
      const char* error = nullptr;
      char* data = loader_->readFile(name, nullptr, size, &error);
      if (data != nullptr) {
        // The explicit length carries inner NULs over, and the extra byte brings in the terminator
        // so that the tests can check it: "a\0c" of size 3 copies 4 bytes.
        text.assign(data, *size + 1);
        // The caller owns the buffer that readFile returns.
        freeMemory(data);
      } else {
        text = error ? std::string("!") + error : "!";
      }
    });
    return text;
  }

  CompileHarness harness_;
  UniquePtr<CallbackFileLoader> loader_;
};

// A size of 0 means the text ends at its NUL, so "abc" gives 3 bytes; any other size is taken as
// it is, so "abc" with 2 gives "ab" and a NUL inside the range is kept.
TEST_F(CallbackFileLoaderTest, ReadsTheSizeItIsGivenOrUpToTheNul) {
  const std::string missing = std::string("!").append(CompileHarness::MISSING_FILE_TEXT);
  struct Case {
    const char* name;
    std::string text;
    std::uint32_t size;
    std::string expected;  // with the terminating NUL, or "!" and the error text
  } cases[] = {
      {"terminated.cg", "abc", 0, std::string("abc\0", 4)},
      {"sized.cg", "abc", 2, std::string("ab\0", 3)},
      {"inner-nul.cg", std::string("a\0c", 3), 3, std::string("a\0c\0", 4)},
      {"empty.cg", "", 0, std::string("\0", 1)},
      {"absent.cg", "", 0, missing},
  };
  makeLoader();
  for (const Case& c : cases) {
    // The absent file is never registered, so its open fails with the harness's own error text.
    if (std::strcmp(c.name, "absent.cg") != 0) harness_.addFile(c.name, c.text, c.size);
    // The odd start value shows that readFile sets the size on failure too, to 0.
    std::uint32_t size = 99;
    EXPECT_EQ(read(c.name, &size), c.expected) << c.name;
    // The reported size leaves out the terminator: the 4 bytes of "abc\0" are reported as 3.
    std::uint32_t expectedSize = c.expected[0] == '!' ? 0 : c.expected.size() - 1;
    EXPECT_EQ(size, expectedSize) << c.name;
  }
  // Every file open returned is recorded under its name, and each comes back once.
  EXPECT_EQ(compiler_->getOpenedFileCount(), 4u);
  harness_.runActive([&] { compiler_.reset(); });
  std::vector<std::string> released = harness_.log().released;
  // Sorted because the order of the releases is not under test.
  std::sort(released.begin(), released.end());
  EXPECT_EQ(released,
            (std::vector<std::string>{"empty.cg", "inner-nul.cg", "sized.cg", "terminated.cg"}));
  EXPECT_EQ(harness_.log().outstanding, 0);
}

TEST_F(CallbackFileLoaderTest, EachOpenedFileIsReleasedOnce) {
  harness_.addFile("a.cg", "a");
  harness_.addFile("b.cg", "b");
  makeLoader();
  std::uint32_t size = 0;
  read("a.cg", &size);
  read("b.cg", &size);
  read("a.cg", &size);  // a second open gives a second file
  // An explicit release must also empty the compiler's record, or destroying the compiler below
  // would release the same three files again.
  harness_.runActive([&] { compiler_->releaseOpenedFiles(); });
  EXPECT_EQ(harness_.log().released.size(), 3u);
  EXPECT_EQ(harness_.log().outstanding, 0);
  // Nothing is released twice when the compiler object goes.
  harness_.runActive([&] { compiler_.reset(); });
  EXPECT_EQ(harness_.log().released.size(), 3u);
}

// One object handed out by every open, so that two reads yield the same pointer. The harness
// instead gives a new file for each open.
SourceFile sharedFile = {"shared.cg", "x", 0};
SourceFile* openShared(const char*, const DiagnosticLocation*, const CompileOptions*, const char**) {
  return &sharedFile;
}
// Kept at namespace scope because the callbacks are plain functions and cannot capture a test's
// locals.
int sharedReleases = 0;
void releaseShared(SourceFile* file, const CompileOptions*) {
  EXPECT_EQ(file, &sharedFile);
  ++sharedReleases;
}

// Releases are counted by file pointer and not by open: two opens of the shared object must end in
// a single release.
TEST_F(CallbackFileLoaderTest, AFileOpenReturnsTwiceIsReleasedOnce) {
  CompileCallbacks callbacks{};
  callbacks.openFile = &openShared;
  callbacks.releaseFile = &releaseShared;
  LibraryCompiler& compiler = makeCompiler(&callbacks);
  UniquePtr<CallbackFileLoader> loader = CallbackFileLoader::create(&compiler, compiler.getEngine());
  for (int i = 0; i < 2; ++i) {
    std::uint32_t size = 0;
    freeMemory(loader->readFile("shared.cg", nullptr, &size, nullptr));
  }
  // Counting starts after the reads, so the total covers only the teardown of the loader and the
  // compiler.
  sharedReleases = 0;
  loader.reset();
  compiler_.reset();
  EXPECT_EQ(sharedReleases, 1);
}

TEST_F(CallbackFileLoaderTest, LocateReceivesTheIncludingDirectoryFirstThenTheSearchPaths) {
  harness_.addFile("inc/b.h", "b");
  // Registered only under "inc/", so "b.h" is found through the search path even when "src/" is
  // tried before it.
  makeLoader();
  PathList paths;
  // Added without a separator, yet the callback must see "inc/"; "more\" already ends in one and
  // stays as it is.
  paths.addDirectory("inc");
  paths.addDirectory("more\\");
  PathList noPaths;
  struct Case {
    const char* name;
    // The length bounds the directory, not a NUL: "dir/x" with length 4 reaches the callback as
    // "dir/".
    StringRef directory;
    const PathList* paths;
    std::vector<std::string> expectedPaths;
    std::string expected;
  } cases[] = {
      {"b.h", StringRef("src/", 4), &paths, {"src/", "inc/", "more\\"}, "inc/b.h"},
      {"b.h", StringRef(), &paths, {"inc/", "more\\"}, "inc/b.h"},
      {"c.h", StringRef("dir/x", 4), &noPaths, {"dir/"}, ""},
      {"c.h", StringRef(), nullptr, {}, ""},
  };
  for (const Case& c : cases) {
    // Without this, the entries of earlier cases would stay in the log and index 0 would not be
    // the current call.
    harness_.clearLog();
    std::string found;
    harness_.runActive([&] {
      char* text = loader_->findFile(c.name, c.paths, c.directory, nullptr, nullptr);
      // A file that is not found comes back as an owned empty string, not as null, so it can be
      // assigned here and must still be freed.
      found = text;
      freeMemory(text);
    });
    ASSERT_EQ(harness_.log().locatePaths.size(), 1u) << c.name;
    EXPECT_EQ(harness_.log().locatePaths[0], c.expectedPaths) << c.name;
    EXPECT_EQ(found, c.expected) << c.name;
    // The result goes back to free-string, a null one too.
    EXPECT_EQ(harness_.log().freedStrings, std::vector<bool>{c.expected.empty()}) << c.name;
  }
}

// Both start at values the callback should not receive, so the test also fails if the callback is
// never called. The pointer is only compared, never read through.
const char* const* lastPaths = reinterpret_cast<const char* const*>(1);
std::uint32_t lastCount = 99;
const char* locateNothing(const char*, const DiagnosticLocation*, std::uint32_t count,
                          const char* const* paths, const CompileOptions*, const char**) {
  lastCount = count;
  lastPaths = paths;
  return nullptr;
}

// With neither a directory nor a path list, the callback gets a null array along with the zero
// count. Its null answer becomes an empty string, although no free-string callback is set.
TEST_F(CallbackFileLoaderTest, AnEmptyPathListIsACountOfZeroAndNoArray) {
  CompileCallbacks callbacks{};
  callbacks.openFile = &openShared;
  callbacks.locateFile = &locateNothing;
  LibraryCompiler& compiler = makeCompiler(&callbacks);
  UniquePtr<CallbackFileLoader> loader = CallbackFileLoader::create(&compiler, compiler.getEngine());
  char* text = loader->findFile("x.h", nullptr, StringRef(), nullptr, nullptr);
  EXPECT_STREQ(text, "");
  freeMemory(text);
  EXPECT_EQ(lastCount, 0u);
  EXPECT_EQ(lastPaths, nullptr);
}

// Without a locate callback the directory is not joined on: "a/b.h" in "d/" stays "a/b.h". A null
// name gives an empty string, and both results are the caller's to free.
TEST_F(CallbackFileLoaderTest, MissingOptionalCallbacksFallBackToTheName) {
  CompileCallbacks callbacks{};
  callbacks.openFile = &openShared;
  LibraryCompiler& compiler = makeCompiler(&callbacks);
  UniquePtr<CallbackFileLoader> loader = CallbackFileLoader::create(&compiler, compiler.getEngine());
  struct Case {
    const char* name;
    const char* expected;
  } cases[] = {{"a/b.h", "a/b.h"}, {nullptr, ""}};
  for (const Case& c : cases) {
    char* found = loader->findFile(c.name, nullptr, StringRef("d/", 2), nullptr, nullptr);
    char* display = loader->getDisplayPath(c.name, nullptr);
    EXPECT_STREQ(found, c.expected);
    EXPECT_STREQ(display, c.expected);
    freeMemory(found);
    freeMemory(display);
  }
}

// The query answers null here, which the loader turns into an empty string. The single true in the
// log stands for that null being handed to free-string.
TEST_F(CallbackFileLoaderTest, PathQueryResultsGoToFreeStringEvenWhenNull) {
  makeLoader();
  harness_.runActive([&] {
    char* display = loader_->getDisplayPath("main.cg", nullptr);
    EXPECT_STREQ(display, "");
    freeMemory(display);
  });
  EXPECT_EQ(harness_.log().queried, std::vector<std::string>{"main.cg"});
  EXPECT_EQ(harness_.log().freedStrings, std::vector<bool>{true});
}

// A write needs the exact name "<BINARY>", case included, and flags of 0; the sixth case fails on
// its flags alone.
TEST_F(CallbackFileLoaderTest, OnlyTheBinaryMayBeWritten) {
  makeLoader();
  const char* unexpected = getFileErrorText(FileErrorText::WRITE_TO_UNEXPECTED_FILE_NAME);
  EXPECT_STREQ(unexpected, "write to unexpected file name");
  struct Case {
    const char* name;
    const char* data;
    std::uint32_t flags;
    bool written;
  } cases[] = {
      {"<BINARY>", "first", 0, true},
      {"<BINARY>", "second!", 0, true},
      {"<binary>", "third", 0, false},
      {"out.bin", "fourth", 0, false},
      {nullptr, "fifth", 0, false},
      {"<BINARY>", "sixth", 1, false},
  };
  for (const Case& c : cases) {
    const char* error = nullptr;
    EXPECT_EQ(loader_->writeFile(c.name, c.data, static_cast<std::uint32_t>(std::strlen(c.data)),
                                 c.flags, &error),
              c.written)
        << c.data;
    // This compares pointers, so a refusal must hand out the very string from the error table, and
    // a successful write must leave the error null.
    EXPECT_EQ(error, c.written ? nullptr : unexpected) << c.data;
  }
  // The second write replaced the first; the refused ones changed nothing.
  const CompileOutput* output = compiler_->getOutput();
  // Built from pointer and size, since the output is binary data with a length of its own.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(output->program), output->programSize),
            "second!");
  EXPECT_TRUE(loader_->canWrite());
  // Nonzero start values prove that the zeros are written: the call reports success but gives no
  // real times.
  std::uint32_t first = 7;
  std::uint32_t second = 7;
  EXPECT_TRUE(loader_->getFileTimes("main.cg", nullptr, &first, &second));
  EXPECT_EQ(first, 0u);
  EXPECT_EQ(second, 0u);
}

TEST_F(CallbackFileLoaderTest, ALoadedBufferKeepsTheDisplayNameAndTheText) {
  harness_.addFile("shader.cg", "float4 x;", 0);
  makeLoader();
  harness_.runActive([&] {
    const char* error = nullptr;
    SourceLocation none;
    MemoryBuffer* buffer = loader_->loadBuffer("shader.cg", &none, &error, compiler_->getEngine());
    // A failed ASSERT leaves only this lambda; the log checks after it still run.
    ASSERT_NE(buffer, nullptr);
    EXPECT_STREQ(buffer->getBufferStart(), "float4 x;");
    EXPECT_STREQ(buffer->getName(), "shader.cg");
    // The caller owns the loaded buffer and destroys it while the harness is still active.
    destroyObject(buffer);
  });
  // open, then the path query of the file's display name.
  EXPECT_EQ(harness_.log().opened, std::vector<std::string>{"shader.cg"});
  EXPECT_EQ(harness_.log().queried, (std::vector<std::string>{"shader.cg", "shader.cg"}));
}

}  // namespace
}  // namespace vorna
