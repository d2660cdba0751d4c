// Memory buffers: byte-order marks, UTF-16 conversion, UTF-8 repair, names and ownership.
#include "source/MemoryBuffer.h"

#include <string>

#include "SourceTestFixture.h"

namespace vorna::testing {
namespace {

using MemoryBufferTest = SourceTest;

// Building from a list keeps NUL bytes, which a plain string literal turned into a std::string
// would be cut at.
std::string bytes(std::initializer_list<unsigned char> list) {
  return std::string(list.begin(), list.end());
}

// One copy of this line stands for one report: the input with both 0x0C and 0x01 still expects a
// single warning.
const char CONTROL_WARNING[] =
    "warning 1300 Unexpected control character found in input file. (The recommended file format "
    "is ASCII or UTF-8)\n";

// A surrogate pair joins into one character: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 =
// 0x1F600, written as F0 9F 98 80. A lone D83D is written as the three bytes ED A0 BD. FF FE 00 00
// must be tested as UTF-32 before FF FE is taken for UTF-16, since both start alike. In the
// repairs, a lead byte and the wrong byte after it become one '?', so "x\xC3(By" shrinks to
// "x?By".
TEST_F(MemoryBufferTest, TextsAreTakenByTheirMark) {
  struct Case {
    const char* label;
    std::string input;
    std::string text;
    TextEncoding encoding;
    // This counts the bytes skipped at the start of a UTF-8 input. Converted texts report 0,
    // although their input began with a mark.
    std::uint32_t markLength;
    // Control characters are reported just where a repair takes place, so "\x0Cok" expects nothing
    // here.
    std::string diagnostics;
  } cases[] = {
      {"plain", "ab", "ab", TextEncoding::UTF_8, 0, ""},
      {"utf-8 mark", bytes({0xEF, 0xBB, 0xBF, 'A', 'B'}), "AB", TextEncoding::UTF_8, 3, ""},
      {"utf-16le", bytes({0xFF, 0xFE, 'A', 0, 'B', 0}), "AB", TextEncoding::UTF_16LE, 0, ""},
      {"utf-16be", bytes({0xFE, 0xFF, 0, 'A', 0, 'B'}), "AB", TextEncoding::UTF_16BE, 0, ""},
      {"utf-16le two and three bytes", bytes({0xFF, 0xFE, 0xE9, 0, 0xAC, 0x20}),
       "\xC3\xA9\xE2\x82\xAC", TextEncoding::UTF_16LE, 0, ""},
      {"utf-16le surrogate pair", bytes({0xFF, 0xFE, 0x3D, 0xD8, 0x00, 0xDE, 'A', 0}),
       "\xF0\x9F\x98\x80"
       "A",
       TextEncoding::UTF_16LE, 0, ""},
      {"utf-16be surrogate pair", bytes({0xFE, 0xFF, 0xD8, 0x3D, 0xDE, 0x00}), "\xF0\x9F\x98\x80",
       TextEncoding::UTF_16BE, 0, ""},
      {"utf-16le lone high surrogate", bytes({0xFF, 0xFE, 0x3D, 0xD8, 'A', 0}),
       "\xED\xA0\xBD"
       "A",
       TextEncoding::UTF_16LE, 0, ""},
      {"utf-16le odd last byte", bytes({0xFF, 0xFE, 'A', 0, 'B'}), "A", TextEncoding::UTF_16LE, 0,
       ""},
      {"utf-32le", bytes({0xFF, 0xFE, 0, 0, 'A', 0, 0, 0}), "", TextEncoding::UTF_32LE, 0,
       "error 1401 unsupported character encoding used in t.cg\n"},
      {"utf-7", "+/v8abc", "", TextEncoding::UTF_7, 0,
       "error 1401 unsupported character encoding used in t.cg\n"},
      {"broken pair", "x\xC3(By", "x?By", TextEncoding::UTF_8, 0, ""},
      {"broken pair after mark", bytes({0xEF, 0xBB, 0xBF, 0xC3, '(', 'B'}), "?B",
       TextEncoding::UTF_8, 3, ""},
      {"stray continuation", "\x80z", "?z", TextEncoding::UTF_8, 0, ""},
      {"cut at the end", "ab\xC3", "ab?", TextEncoding::UTF_8, 0, ""},
      {"repair meets control characters", "\x0C\xC3(\x01", "\x0C?\x01", TextEncoding::UTF_8, 0,
       CONTROL_WARNING},
      {"valid text keeps its control characters", "\x0Cok", "\x0Cok", TextEncoding::UTF_8, 0, ""},
      // Long ASCII runs are scanned in words: bytes past the first word are still checked.
      {"broken pair after a word", "0123456789\xC3(B", "0123456789?B", TextEncoding::UTF_8, 0, ""},
      {"stray byte ending a word", "0123456\x80z", "0123456?z", TextEncoding::UTF_8, 0, ""},
      {"stray byte starting the second word", "01234567\x80", "01234567?", TextEncoding::UTF_8, 0,
       ""},
      {"valid pair after words", "0123456789abcdefg\xC3\xA9z", "0123456789abcdefg\xC3\xA9z",
       TextEncoding::UTF_8, 0, ""},
  };
  for (const Case& c : cases) {
    // The consumer is shared by the cases, so reports left from one would be counted against the
    // next.
    consumer_.clear();
    MemoryBuffer* buffer = makeBuffer(c.input, "t.cg", engine_.get());
    EXPECT_EQ(std::string(buffer->getBufferStart(), buffer->getBufferSize()), c.text) << c.label;
    // The closing NUL must be there even when an unsupported encoding leaves the text empty.
    EXPECT_EQ(*buffer->getBufferEnd(), '\0') << c.label;
    EXPECT_EQ(buffer->getEncoding(), c.encoding) << c.label;
    EXPECT_EQ(buffer->getMarkLength(), c.markLength) << c.label;
    EXPECT_EQ(consumer_.lines(), c.diagnostics) << c.label;
    destroyObject(buffer);
  }
}

TEST_F(MemoryBufferTest, TextsWithoutChangesAreNotCopied) {
  static const char text[] = "\xEF\xBB\xBFvalid \xC3\xA9";
  MemoryBuffer* buffer =
      MemoryBuffer::create(text, sizeof text - 1, "t.cg", false, nullptr, 0, 0, nullptr);
  // Skipping the mark moves the start 3 bytes into the caller's array instead of copying, and the
  // end stays at the array's closing NUL.
  EXPECT_EQ(buffer->getBufferStart(), text + 3);
  EXPECT_EQ(buffer->getBufferEnd(), text + sizeof text - 1);
  EXPECT_FALSE(buffer->ownsData());
  destroyObject(buffer);

  // A repaired text is the buffer's own, whoever owned the input.
  static const char broken[] = "a\xC3(b";
  // The repair shortens "a\xC3(b" to "a?b", so it needs a block of its own. The input is const and
  // must stay as it was, which is checked below.
  buffer = MemoryBuffer::create(broken, sizeof broken - 1, "t.cg", false, nullptr, 0, 0, nullptr);
  EXPECT_NE(buffer->getBufferStart(), broken);
  EXPECT_TRUE(buffer->ownsData());
  EXPECT_STREQ(broken, "a\xC3(b");
  destroyObject(buffer);
}

// The inputs leave the text in different places: 3 bytes into the block behind a mark, in a
// repaired copy, in a converted copy, and nowhere for the unsupported encoding. The block to free
// is the one handed in, not the address the text starts at.
TEST_F(MemoryBufferTest, OwnedBlocksAreFreedFromTheirStart) {
  // Freeing anything but a block start upsets the counting allocator's books (and the
  // host heap); the fixture checks that every block came back.
  for (const std::string& input : {bytes({0xEF, 0xBB, 0xBF, 'x'}), bytes({0xEF, 0xBB, 0xBF, 0xFF}),
                                   bytes({0xFF, 0xFE, 'x', 0}), bytes({0xFF, 0xFE, 0, 0})}) {
    MemoryBuffer* buffer = makeBuffer(input);
    destroyObject(buffer);
  }
}

TEST_F(MemoryBufferTest, NamesAndTimes) {
  char name[] = "dir/a.cg";
  // A time of 0xFFFFFFFF is stored as 0, while 7 is kept. The name is a local array, so the buffer
  // has to copy it, and the address check below shows that it does.
  MemoryBuffer* buffer = MemoryBuffer::create("", 0, name, false, nullptr, 7, 0xFFFFFFFF, nullptr);
  EXPECT_NE(buffer->getName(), name);
  EXPECT_STREQ(buffer->getName(), "dir/a.cg");
  EXPECT_EQ(buffer->getDisplayName(), buffer->getName());
  EXPECT_EQ(buffer->getFirstTime(), 7u);
  EXPECT_EQ(buffer->getSecondTime(), 0u);
  destroyObject(buffer);

  buffer = MemoryBuffer::create("", 0, INTERNAL_BUFFER_NAME, false, "/abs/shown", 0xFFFFFFFF, 9,
                                nullptr);
  // The shared names are kept by address and not copied, so they must not be freed with the
  // buffer.
  EXPECT_EQ(buffer->getName(), INTERNAL_BUFFER_NAME);
  EXPECT_STREQ(buffer->getDisplayName(), "/abs/shown");
  EXPECT_EQ(buffer->getFirstTime(), 0u);
  EXPECT_EQ(buffer->getSecondTime(), 9u);
  destroyObject(buffer);

  for (const char* shared : {PROLOGUE_BUFFER_NAME, COMMAND_LINE_BUFFER_NAME}) {
    buffer = MemoryBuffer::create("", 0, shared, false, nullptr, 0, 0, nullptr);
    EXPECT_EQ(buffer->getName(), shared);
    destroyObject(buffer);
  }
}

TEST_F(MemoryBufferTest, MissingTextsAndNamesDoNotCrash) {
  // Null data is accepted with size 0, even when ownership is passed along, and the start still
  // points at a readable NUL.
  MemoryBuffer* buffer =
      MemoryBuffer::create(nullptr, 0, nullptr, true, nullptr, 0, 0, engine_.get());
  EXPECT_EQ(buffer->getBufferSize(), 0u);
  EXPECT_EQ(*buffer->getBufferStart(), '\0');
  EXPECT_EQ(buffer->getName(), nullptr);
  EXPECT_EQ(buffer->getDisplayName(), nullptr);
  destroyObject(buffer);

  // An unreadable encoding without a name still reports, with an empty name.
  static const char utf32[] = "\xFF\xFE\0\0";
  // The literal takes 5 bytes with its own NUL, so the byte after the 4 given here is the NUL that
  // create requires.
  buffer = MemoryBuffer::create(utf32, 4, nullptr, false, nullptr, 0, 0, engine_.get());
  EXPECT_EQ(buffer->getBufferSize(), 0u);
  EXPECT_EQ(consumer_.lines(), "error 1401 unsupported character encoding used in \n");
  destroyObject(buffer);

  // Without an engine nothing is reported.
  consumer_.clear();
  buffer = MemoryBuffer::create(utf32, 4, "t.cg", false, nullptr, 0, 0, nullptr);
  EXPECT_EQ(consumer_.size(), 0u);
  destroyObject(buffer);
}

TEST_F(MemoryBufferTest, AllocationFailuresLoseNothing) {
  // Each input makes the buffer allocate differently: names, a repaired copy, a converted
  // text. Whichever allocation fails, every block goes back (the fixture checks).
  for (const std::string& input : {std::string("ok"), std::string("a\xC3(b\x01"),
                                   bytes({0xFF, 0xFE, 'x', 0})}) {
    // Counts beyond the number of allocations an input needs let create succeed, so both the
    // finished and the aborted path are run.
    for (std::int64_t failing = 1; failing <= 5; ++failing) {
      char* data = static_cast<char*>(allocate(input.size() + 1));
      std::memcpy(data, input.c_str(), input.size() + 1);
      // The countdown starts after the input block exists, so that block is not counted among the
      // allocations that may fail.
      CountingAllocator::failAfter(failing);
      try {
        // Passing true hands the block over from the call on. The catch branch does not free it,
        // so create must do so before the signal leaves it.
        MemoryBuffer* buffer = MemoryBuffer::create(data, static_cast<std::uint32_t>(input.size()),
                                                    "t.cg", true, "shown", 0, 0, engine_.get());
        CountingAllocator::failAfter(0);
        destroyObject(buffer);
      } catch (const FatalErrorSignal& signal) {
        EXPECT_EQ(signal.code, static_cast<std::uint32_t>(FATAL_OUT_OF_MEMORY));
      }
      // This also covers the path through the catch branch. A countdown still running would hit
      // the allocation of the next round, outside the try.
      CountingAllocator::failAfter(0);
    }
  }
}

TEST_F(MemoryBufferTest, TextsMustEndInNul) {
  static const char text[] = "abc";
  // With size 2 the byte after the text is 'c' and not NUL, so create refuses it.
  EXPECT_INTERNAL_ERROR(MemoryBuffer::create(text, 2, "t.cg", false, nullptr, 0, 0, nullptr));
  // Null stands for an empty text, so it may not come with a size other than 0.
  EXPECT_INTERNAL_ERROR(MemoryBuffer::create(nullptr, 3, "t.cg", false, nullptr, 0, 0, nullptr));
}

}  // namespace
}  // namespace vorna::testing
