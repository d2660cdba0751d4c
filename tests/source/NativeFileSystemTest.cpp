// The host-file loader over a temporary directory: reading, finding through the including
// directory and the search paths, dates, and the texts of files that are not there.
#include "source/NativeFileSystem.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <sys/stat.h>

#include "SourceTestFixture.h"

namespace vorna::testing {
namespace {

// This text answers names that are looked up, such as relative, empty or null ones. Names starting
// with a separator get the other text.
const char NOT_FOUND[] = "file could not be found";
const char NO_SUCH_FILE[] = "no such file exists";

class NativeFileSystemTest : public SourceTest {
protected:
  void SetUp() override {
    // The base part comes first because the tests use its engine and manager together with the
    // loader made here.
    SourceTest::SetUp();
    std::string pattern = (std::filesystem::temp_directory_path() / "vorna-source-XXXXXX").string();
    // mkdtemp overwrites the six X characters in place, so it needs the writable string, and
    // pattern holds the real directory name afterwards.
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    root_ = pattern;
    // The directories must exist before the writes below, since an ofstream does not create
    // missing parents.
    std::filesystem::create_directories(root_ / "inc");
    std::filesystem::create_directories(root_ / "src");
    write("src/main.cg", "#include \"header.h\"\nfloat4 main() : COLOR { return 0; }\n");
    write("inc/header.h", "// found through a search path\n");
    // The same name exists in both directories, so the path found tells which one was searched
    // first.
    write("src/both.h", "// the including directory\n");
    write("inc/both.h", "// the search path\n");
    fileSystem_ = createNativeFileSystem();
  }
  void TearDown() override {
    // The loader is released before the base teardown, in the reverse order of SetUp.
    fileSystem_.reset();
    std::filesystem::remove_all(root_);
    SourceTest::TearDown();
  }

  void write(const std::string& relative, const std::string& contents) {
    // Binary mode keeps the bytes as given, which the UTF-16 and size tests rely on. The stream
    // closes when the function returns, so the file is complete before anything reads it.
    std::ofstream out(root_ / relative, std::ios::binary);
    out << contents;
  }
  std::string path(const std::string& relative) const { return (root_ / relative).string(); }

  std::filesystem::path root_;
  UniquePtr<NativeFileSystem> fileSystem_;
};

TEST_F(NativeFileSystemTest, MainFileAndIncludeThroughASearchPath) {
  const std::string mainPath = path("src/main.cg");
  const char* error = nullptr;
  MemoryBuffer* main = fileSystem_->loadBuffer(mainPath.c_str(), nullptr, &error, engine_.get());
  ASSERT_NE(main, nullptr) << error;
  EXPECT_STREQ(main->getName(), mainPath.c_str());
  EXPECT_STREQ(main->getDisplayName(), mainPath.c_str());
  EXPECT_NE(main->getSecondTime(), 0u);
  // The manager owns the buffer from here on, so this test does not destroy it.
  std::uint32_t mainId = manager_->addBuffer(main, true, false, SourceLocation());

  PathList paths;
  paths.addDirectory(path("inc").c_str());
  SourceLocation directive = SourceLocation::makeFileLocation(mainId, 0);
  // The including directory src/ has no header.h, so the search goes on to inc/.
  char* found = fileSystem_->findFile("header.h", &paths, getDirectoryPart(main->getName()),
                                      &directive, &error);
  ASSERT_NE(found, nullptr) << error;
  EXPECT_EQ(std::string(found), path("inc/header.h"));
  MemoryBuffer* header = fileSystem_->loadBuffer(found, &directive, &error, engine_.get());
  // The path can go as soon as the buffer is made, because the buffer keeps its own copy of the
  // name. The caller of findFile has to free it.
  freeMemory(found);
  ASSERT_NE(header, nullptr) << error;
  std::uint32_t headerId = manager_->addBuffer(header, false, false, directive);

  // Offset 3 lies just behind the "// " that opens the header.
  EXPECT_STREQ(manager_->getCharacterData(SourceLocation::makeFileLocation(headerId, 3)),
               "found through a search path\n");
  EXPECT_EQ(manager_->getLineNumber(SourceLocation::makeFileLocation(mainId, 25)), 2u);
  EXPECT_EQ(consumer_.size(), 0u);
}

TEST_F(NativeFileSystemTest, LookupOrder) {
  PathList paths;
  // This directory does not exist, so the search has to pass over it and go on to the next path.
  paths.addDirectory(path("nowhere").c_str());
  paths.addDirectory(path("inc").c_str());
  // The slash at the end matches the form getDirectoryPart returns.
  const std::string directory = path("src") + "/";
  struct Case {
    const char* name;
    std::string directory;
    std::string found;  // empty: not found
    const char* error;
  } cases[] = {
      {"both.h", directory, path("src/both.h"), nullptr},  // the including directory first
      {"both.h", "", path("inc/both.h"), nullptr},
      {"header.h", directory, path("inc/header.h"), nullptr},
      {"main.cg", "", "", NOT_FOUND},  // the working directory is not searched
      {"missing.h", directory, "", NOT_FOUND},
      {"inc", root_.string() + "/", "", NOT_FOUND},  // directories are no files
      {"", directory, "", NOT_FOUND},
  };
  for (const Case& c : cases) {
    // A successful search must leave the error as it was, so it starts as null for each case. Two
    // null pointers count as equal in EXPECT_STREQ.
    const char* error = nullptr;
    char* found = fileSystem_->findFile(
        c.name, &paths, StringRef(c.directory.data(), c.directory.size()), nullptr, &error);
    EXPECT_EQ(found ? std::string(found) : std::string(), c.found) << c.name;
    EXPECT_STREQ(error, c.error) << c.name;
    if (found) freeMemory(found);
  }
}

TEST_F(NativeFileSystemTest, NamesStartingWithASeparatorAreTakenAsTheyAre) {
  PathList paths;
  paths.addDirectory(path("inc").c_str());
  const char* error = nullptr;
  const std::string absolute = path("inc/header.h");
  // The empty directory and the search path play no part, since the name starts with a separator
  // and is returned unchanged in a new block.
  char* found = fileSystem_->findFile(absolute.c_str(), &paths, StringRef(), nullptr, &error);
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(std::string(found), absolute);
  freeMemory(found);

  const std::string missing = path("inc/missing.h");
  EXPECT_EQ(fileSystem_->findFile(missing.c_str(), &paths, StringRef(), nullptr, &error), nullptr);
  EXPECT_STREQ(error, NO_SUCH_FILE);
  // "/header.h" is not looked for under the search paths.
  EXPECT_EQ(fileSystem_->findFile("/header.h", &paths, StringRef(), nullptr, &error), nullptr);
  EXPECT_STREQ(error, NO_SUCH_FILE);
}

TEST_F(NativeFileSystemTest, ReadFailures) {
  struct Case {
    const char* label;
    std::string name;
    // A std::string cannot hold null, so this flag makes the loop pass a null pointer instead of
    // the name.
    bool null;
    const char* error;
  } cases[] = {
      {"missing", "no-such-file.cg", false, NOT_FOUND},
      {"missing absolute", path("no-such-file.cg"), false, NO_SUCH_FILE},
      {"directory", path("inc"), false, NO_SUCH_FILE},
      {"empty name", "", false, NOT_FOUND},
      {"null name", "", true, NOT_FOUND},
  };
  for (const Case& c : cases) {
    const char* error = nullptr;
    // The starting value 99 shows that a failed read sets the size to 0 rather than leaving it
    // alone.
    std::uint32_t size = 99;
    EXPECT_EQ(fileSystem_->readFile(c.null ? nullptr : c.name.c_str(), nullptr, &size, &error),
              nullptr)
        << c.label;
    EXPECT_EQ(size, 0u) << c.label;
    EXPECT_STREQ(error, c.error) << c.label;
    // loadBuffer has to pass on the same error text that readFile gives for the name.
    EXPECT_EQ(fileSystem_->loadBuffer(c.null ? nullptr : c.name.c_str(), nullptr, &error, nullptr),
              nullptr)
        << c.label;
    EXPECT_STREQ(error, c.error) << c.label;
  }
  std::uint32_t first = 0, second = 0;
  EXPECT_FALSE(
      fileSystem_->getFileTimes(path("no-such-file.cg").c_str(), nullptr, &first, &second));
  EXPECT_FALSE(fileSystem_->getFileTimes(nullptr, nullptr, &first, &second));
}

TEST_F(NativeFileSystemTest, ReadsWholeFilesOfAnySize) {
  // Size 0 matters because an empty file is no failure: it still gives a block, holding just the
  // closing NUL.
  for (std::size_t size : {std::size_t{0}, std::size_t{1}, std::size_t{4095}, std::size_t{70000}}) {
    std::string contents(size, 'q');
    // A different last byte shows up a text that was cut short or shifted. The test for 0 keeps
    // size - 1 from wrapping round to a huge index.
    if (size) contents[size - 1] = '\n';
    write("sized.cg", contents);
    const char* error = nullptr;
    std::uint32_t read = 0;
    char* data = fileSystem_->readFile(path("sized.cg").c_str(), nullptr, &read, &error);
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(read, size);
    EXPECT_EQ(std::string(data, read), contents);
    // The block is one byte longer than the reported size, because a memory buffer needs a NUL
    // behind its text.
    EXPECT_EQ(data[read], '\0');
    freeMemory(data);
  }
}

TEST_F(NativeFileSystemTest, Utf16FilesBecomeUtf8) {
  // The length 6 is given because the text contains NULs. The literal is split so that the 'a' is
  // not read as another digit of \xFE. The bytes are the mark, 0x61 and 0xE9, and 0xE9 becomes C3
  // A9.
  write("wide.cg", std::string("\xFF\xFE"
                               "a\0\xE9\0",
                               6));
  const char* error = nullptr;
  MemoryBuffer* buffer = fileSystem_->loadBuffer(path("wide.cg").c_str(), nullptr, &error, nullptr);
  ASSERT_NE(buffer, nullptr);
  EXPECT_STREQ(buffer->getBufferStart(), "a\xC3\xA9");
  destroyObject(buffer);
}

TEST_F(NativeFileSystemTest, DisplayPathsTimesAndWrites) {
  const std::string name = path("src/main.cg");
  char* display = fileSystem_->getDisplayPath(name.c_str(), nullptr);
  EXPECT_STREQ(display, name.c_str());
  freeMemory(display);
  EXPECT_EQ(fileSystem_->getDisplayPath(nullptr, nullptr), nullptr);

  std::uint32_t first = 0, second = 0;
  ASSERT_TRUE(fileSystem_->getFileTimes(name.c_str(), nullptr, &first, &second));
  struct stat status;
  ASSERT_EQ(::stat(name.c_str(), &status), 0);
  // The first time is st_ctime, which on POSIX is the last status change. Both times are cut to 32
  // bits.
  EXPECT_EQ(first, static_cast<std::uint32_t>(status.st_ctime));
  EXPECT_EQ(second, static_cast<std::uint32_t>(status.st_mtime));

  EXPECT_TRUE(fileSystem_->canWrite());
  const char* error = nullptr;
  EXPECT_FALSE(fileSystem_->writeFile(path("out.bin").c_str(), "x", 1, 0, &error));
  EXPECT_EQ(error, nullptr);
  EXPECT_FALSE(std::filesystem::exists(root_ / "out.bin"));
}

}  // namespace
}  // namespace vorna::testing
