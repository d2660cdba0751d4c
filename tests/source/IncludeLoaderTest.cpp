// The loader interface's loading step, the include directory list and directory parts.
#include "source/IncludeLoader.h"

#include <cstring>
#include <string>
#include <vector>

#include "SourceTestFixture.h"

namespace vorna::testing {
namespace {

using IncludeLoaderTest = SourceTest;

// The part runs up to and includes the last separator, with slash and backslash counting alike: in
// "a/b\\c.cg" that is the backslash at index 3, so four characters remain. A separator at index 0
// counts as none, which is why "/c.cg" and "/" give "./" just as a bare name does.
TEST_F(IncludeLoaderTest, DirectoryParts) {
  struct Case {
    const char* path;
    const char* expected;
  } cases[] = {
      {"a/b/c.cg", "a/b/"},
      {"a\\b\\c.cg", "a\\b\\"},
      {"a/b\\c.cg", "a/b\\"},
      {"/usr/c.cg", "/usr/"},
      {"a/b/", "a/b/"},
      {"c.cg", "./"},
      {"/c.cg", "./"},  // only a leading separator
      {"/", "./"},
      {"", "./"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(std::string(getDirectoryPart(c.path).data(), getDirectoryPart(c.path).size()),
              c.expected)
        << c.path;
  // Null differs from the empty string here: it gives an empty part, while "" gives "./".
  EXPECT_TRUE(getDirectoryPart(nullptr).empty());
}

TEST_F(IncludeLoaderTest, PathListStoresDirectoriesWithASeparator) {
  struct Case {
    const char* path;
    const char* stored;
  } cases[] = {
      {"inc", "inc/"},     {"inc/", "inc/"}, {"inc\\", "inc\\"}, {"/", "/"},
      {"a/b/c", "a/b/c/"}, {"", ""},         {nullptr, ""},
  };
  PathList list(1);  // every further path makes the list grow
  std::vector<const char*> stored;
  // The returned pointers are kept while later calls make the list grow, and they are compared by
  // address below, so growth must leave the stored strings where they are.
  for (const Case& c : cases) stored.push_back(list.addDirectory(c.path));
  // Empty and null paths take a slot too, stored as "", so list indexes match the table. A wrong
  // size stops the test before the loop can index past either array.
  ASSERT_EQ(list.size(), std::size(cases));
  for (std::uint32_t i = 0; i < list.size(); ++i) {
    EXPECT_EQ(list[i], stored[i]);
    EXPECT_STREQ(list[i], cases[i].stored) << (cases[i].path ? cases[i].path : "(null)");
  }
  std::uint32_t count = 0;
  for (const char* path : list) {
    EXPECT_EQ(path, stored[count]);
    ++count;
  }
  EXPECT_EQ(count, list.size());
}

TEST_F(IncludeLoaderTest, PathListCopiesItsPaths) {
  char path[] = "dir";
  PathList list;
  const char* stored = list.addDirectory(path);
  // Changing the caller's array shows whether the list made its own copy.
  path[0] = 'X';
  EXPECT_STREQ(stored, "dir/");
  list.reserve(40);
  EXPECT_STREQ(list[0], "dir/");
}

// A loader whose answers the test sets, recording what it is asked.
class ScriptedLoader : public IncludeLoader {
public:
  bool canWrite() override { return false; }
  char* readFile(const char* name, const SourceLocation*, std::uint32_t* size,
                 const char** error) override {
    readName = name ? name : "(null)";
    if (!text) {
      *error = "scripted read failure";
      return nullptr;
    }
    std::size_t length = std::strlen(text);
    // The extra byte holds the closing NUL, so "int x;" takes 7 bytes. The block passes to the
    // caller, which has to free it.
    char* block = static_cast<char*>(allocate(length + 1));
    std::memcpy(block, text, length + 1);
    *size = static_cast<std::uint32_t>(length);
    return block;
  }
  char* findFile(const char*, const PathList*, StringRef, const SourceLocation*,
                 const char**) override {
    return nullptr;
  }
  char* getDisplayPath(const char*, const SourceLocation*) override {
    if (!display) return nullptr;
    std::size_t length = std::strlen(display);
    char* copy = static_cast<char*>(allocate(length + 1));
    std::memcpy(copy, display, length + 1);
    return copy;
  }
  bool getFileTimes(const char*, const SourceLocation*, std::uint32_t* first,
                    std::uint32_t* second) override {
    *first = 11;
    *second = 22;
    // The times are written even when the answer is false, so a caller must go by the result and
    // not by the values.
    return timesKnown;
  }
  bool writeFile(const char*, const char*, std::uint32_t, std::uint32_t, const char**) override {
    return false;
  }

  const char* text = "int x;";
  const char* display = nullptr;
  bool timesKnown = true;
  std::string readName;
};

TEST_F(IncludeLoaderTest, LoadBufferReadsDatesAndNamesTheText) {
  ScriptedLoader loader;
  loader.display = "/shown/a.cg";
  const char* error = nullptr;
  MemoryBuffer* buffer = loader.loadBuffer("a.cg", nullptr, &error, engine_.get());
  ASSERT_NE(buffer, nullptr);
  EXPECT_EQ(error, nullptr);
  EXPECT_EQ(loader.readName, "a.cg");
  EXPECT_STREQ(buffer->getBufferStart(), "int x;");
  EXPECT_STREQ(buffer->getName(), "a.cg");
  EXPECT_STREQ(buffer->getDisplayName(), "/shown/a.cg");
  EXPECT_EQ(buffer->getFirstTime(), 11u);
  EXPECT_EQ(buffer->getSecondTime(), 22u);
  EXPECT_TRUE(buffer->ownsData());
  destroyObject(buffer);

  loader.display = nullptr;
  buffer = loader.loadBuffer("b.cg", nullptr, &error, engine_.get());
  ASSERT_NE(buffer, nullptr);
  // The addresses are compared: without a display path the buffer answers with its own name, not
  // with a second copy.
  EXPECT_EQ(buffer->getDisplayName(), buffer->getName());
  destroyObject(buffer);
}

TEST_F(IncludeLoaderTest, LoadBufferFailures) {
  ScriptedLoader loader;
  loader.display = "shown";
  // The dates fail after the text and the display path have been handed over, so loadBuffer holds
  // two blocks to free at that point.
  loader.timesKnown = false;
  const char* error = nullptr;
  // The text and the display path go back; the fixture checks it.
  EXPECT_EQ(loader.loadBuffer("a.cg", nullptr, &error, nullptr), nullptr);
  EXPECT_STREQ(error, "the file creation / modification time could not be retrieved");

  loader.text = nullptr;
  // The dates would still fail here, yet the read error is the one expected: reading comes first
  // and its failure ends the load.
  EXPECT_EQ(loader.loadBuffer(nullptr, nullptr, &error, nullptr), nullptr);
  EXPECT_STREQ(error, "scripted read failure");
  EXPECT_EQ(loader.readName, "(null)");
}

}  // namespace
}  // namespace vorna::testing
