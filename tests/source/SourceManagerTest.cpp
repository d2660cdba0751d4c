// The source manager: file ids, lines and columns, #line aliases, expansion chains, ranges
// on a line, token spellings and the scratch space.
#include "source/SourceManager.h"

#include <string>
#include <vector>

#include "SourceTestFixture.h"

namespace vorna::testing {
namespace {

SourceLocation at(std::uint32_t id, std::uint32_t offset) {
  return SourceLocation::makeFileLocation(id, offset);
}

using SourceManagerTest = SourceTest;

TEST_F(SourceManagerTest, LongTextsSpanSeveralIds) {
  std::string big(5u << 20, 'x');
  big[0x400001] = 'Y';
  std::uint32_t first = addText("first");
  std::uint32_t id = addText(big);
  std::uint32_t next = addText("next");
  EXPECT_EQ(first, 1u);
  EXPECT_EQ(id, 2u);
  EXPECT_EQ(next, 4u);  // the 5 MiB text holds ids 2 and 3

  SourceLocation y = at(id, 0x400001);
  EXPECT_EQ(y.fileId(), id + 1);
  EXPECT_EQ(y.fileOffset(), 1u);
  EXPECT_EQ(*manager_->getCharacterData(y), 'Y');
  std::uint32_t distance = 0;
  EXPECT_EQ(manager_->getFileEntryAndDistance(id + 1, &distance)->getFirstId(), id);
  EXPECT_EQ(distance, 1u);
  EXPECT_EQ(y.offsetBy(-2), at(id, 0x3FFFFF));
  EXPECT_EQ(manager_->getCharacterData(y.offsetBy(-2)), manager_->getCharacterData(y) - 2);
  EXPECT_EQ(manager_->getFileEntry(next)->getFirstId(), next);

  EXPECT_INTERNAL_ERROR(manager_->getFileEntry(0));
  EXPECT_INTERNAL_ERROR(manager_->getFileEntry(next + 1));
}

TEST_F(SourceManagerTest, ContentsAreSharedByReaddedBuffers) {
  EXPECT_TRUE(manager_->contents().empty());
  MemoryBuffer* buffer = makeBuffer("abc");
  std::uint32_t a = manager_->addBuffer(buffer, true, false, SourceLocation());
  std::uint32_t b = addText("other", true);
  std::uint32_t c = manager_->addBuffer(buffer, false, false, at(b, 2));
  EXPECT_NE(a, c);
  EXPECT_EQ(manager_->getFileEntry(a)->getContent(), manager_->getFileEntry(c)->getContent());
  EXPECT_EQ(manager_->getCharacterData(at(a, 1)), manager_->getCharacterData(at(c, 1)));
  EXPECT_EQ(manager_->contents().remaining, 2u);
  EXPECT_EQ(manager_->contents().front()->getBuffer(), buffer);

  EXPECT_TRUE(manager_->getFileEntry(a)->isMain());
  EXPECT_FALSE(manager_->getFileEntry(c)->isMain());
  EXPECT_EQ(manager_->getFileEntry(c)->getIncludeLocation(), at(b, 2));
  EXPECT_FALSE(manager_->isInLibraryText(at(a, 0)));
  EXPECT_TRUE(manager_->isInLibraryText(at(b, 0)));
  EXPECT_FALSE(manager_->isInLibraryText(SourceLocation()));
}

TEST_F(SourceManagerTest, LineNumbers) {
  struct Case {
    std::string text;
    std::uint32_t offset;
    std::uint32_t line;
  } cases[] = {
      {std::string("a\r\nb\n\nc"), 0, 1},
      {std::string("a\r\nb\n\nc"), 3, 2},
      {std::string("a\r\nb\n\nc"), 5, 3},
      {std::string("a\r\nb\n\nc"), 6, 4},
      {std::string("a\r\nb\n\nc"), 4, 2},  // a line break belongs to the line it ends
      {std::string("a\r\nb\n\nc"), 1, 1},
      {std::string("a\r\nb\n\nc"), 2, 1},
      {std::string("a\n\rb"), 3, 2},  // LF CR is one break
      {std::string("a\r\rb"), 3, 3},  // CR CR are two
      {std::string("a\n\nb"), 2, 2},
      {std::string("a\n"), 2, 1},  // the end of the text after a final break
      {std::string(""), 0, 1},
      {std::string("a\0b\nc", 5), 4, 2},  // NUL is an ordinary character
      {std::string("1\n2\n3\n4\n5\n6\n7\n8\n9"), 16, 9},
      {std::string("1\n2\n3\n4\n5\n6\n7\n8\n9"), 7, 4},
  };
  for (const Case& c : cases) {
    std::uint32_t id = addText(c.text);
    EXPECT_EQ(manager_->getLineNumber(at(id, c.offset)), c.line)
        << "offset " << c.offset << " of " << ::testing::PrintToString(c.text);
  }
  EXPECT_EQ(manager_->getLineNumber(SourceLocation()), 0u);
}

TEST_F(SourceManagerTest, ColumnsCountUtf8Characters) {
  struct Case {
    std::string text;
    std::uint32_t offset;
    std::uint32_t column;
  } cases[] = {
      {"\xC3\xA9x", 2, 2}, {"ab\ncd", 4, 2},    {"ab\ncd", 3, 1},
      {"ab\ncd", 0, 1},    {"ab\r\nxyz", 6, 3}, {"q\r\xE2\x82\xAC\xC3\xA9z", 7, 3},
      {"\tx", 1, 2},
  };
  for (const Case& c : cases) {
    std::uint32_t id = addText(c.text);
    EXPECT_EQ(manager_->getColumnNumber(at(id, c.offset)), c.column)
        << "offset " << c.offset << " of " << ::testing::PrintToString(c.text);
  }
  EXPECT_EQ(manager_->getColumnNumber(SourceLocation()), 0u);
}

TEST_F(SourceManagerTest, LineDirectiveAliases) {
  std::string text;
  for (int line = 1; line <= 13; ++line) text += "line" + std::to_string(line) + "\n";
  std::uint32_t id = addText(text, true, "main.cg");
  const std::uint32_t line11 = static_cast<std::uint32_t>(text.find("line11"));
  const std::uint32_t line12 = static_cast<std::uint32_t>(text.find("line12"));

  // Nothing to change: the same number and no name.
  EXPECT_EQ(manager_->applyLineDirective(at(id, line11), nullptr, 11), SourceLocation());

  SourceLocation alias = manager_->applyLineDirective(at(id, line11), nullptr, 100);
  ASSERT_TRUE(alias.isValid());
  EXPECT_NE(alias.fileId(), id);
  EXPECT_EQ(alias.fileOffset(), line11);
  SourceLocation later = alias.offsetBy(static_cast<std::int32_t>(line12 - line11) + 3);
  struct Case {
    SourceLocation location;
    std::uint32_t line, column;
    const char* name;
  } cases[] = {
      {alias, 100, 1, "main.cg"},
      {alias.offsetBy(4), 100, 5, "main.cg"},
      {later, 101, 4, "main.cg"},
      {at(id, line12), 12, 1, "main.cg"},  // the text's own ids keep their numbers
  };
  for (const Case& c : cases) {
    EXPECT_EQ(manager_->getLineNumber(c.location), c.line);
    EXPECT_EQ(manager_->getColumnNumber(c.location), c.column);
    EXPECT_STREQ(manager_->getPresumedFileName(c.location), c.name);
  }
  EXPECT_EQ(manager_->getCharacterData(later), manager_->getCharacterData(at(id, line12 + 3)));
  EXPECT_EQ(manager_->getFileLocation(later), at(id, line12 + 3));
  EXPECT_TRUE(manager_->getFileEntry(alias.fileId())->isAlias());
  EXPECT_TRUE(manager_->isInLibraryText(alias));  // the flag of the text it shows

  // A named alias, made from a location under the first one: numbers count from the
  // physical line.
  SourceLocation named = manager_->applyLineDirective(later, "shown.cg", 7);
  ASSERT_TRUE(named.isValid());
  EXPECT_EQ(manager_->getLineNumber(named), 7u);
  EXPECT_STREQ(manager_->getPresumedFileName(named), "shown.cg");
  EXPECT_EQ(manager_->getColumnNumber(named), 4u);
  EXPECT_EQ(manager_->getLineNumber(named.offsetBy(6)), 8u);
}

TEST_F(SourceManagerTest, ExpansionRecordsAreSharedWithinTheWindow) {
  std::uint32_t id = addText("#define M a + b\nx = M; y = M;\n");
  const SourceRange use{at(id, 20), 1};
  SourceLocation a = manager_->createExpansionLocation(at(id, 10), use);
  SourceLocation b = manager_->createExpansionLocation(at(id, 14), use);
  EXPECT_EQ(a.expansionIndex(), b.expansionIndex());
  EXPECT_EQ(b.expansionOffset(), 4);
  EXPECT_EQ(manager_->getSpellingLocation(b), at(id, 14));
  EXPECT_EQ(*manager_->getCharacterData(b), 'b');
  EXPECT_EQ(manager_->getLineNumber(b), 1u);
  EXPECT_EQ(manager_->getExpansionLocation(b), at(id, 20));
  EXPECT_EQ(manager_->getFileId(b), id);

  // A token spelled before the record's own spelling shares it with a negative offset.
  SourceLocation before = manager_->createExpansionLocation(at(id, 8), use);
  EXPECT_EQ(before.expansionIndex(), a.expansionIndex());
  EXPECT_EQ(before.expansionOffset(), -2);

  // Four other expansions in between still leave the record in the window; five do not.
  for (std::uint32_t other = 0; other < 4; ++other)
    manager_->createExpansionLocation(at(id, 10), SourceRange{at(id, 24 + other), 1});
  EXPECT_EQ(manager_->createExpansionLocation(at(id, 12), use).expansionIndex(),
            a.expansionIndex());
  for (std::uint32_t other = 0; other < 5; ++other)
    manager_->createExpansionLocation(at(id, 10), SourceRange{at(id, 24 + other), 2});
  SourceLocation fresh = manager_->createExpansionLocation(at(id, 12), use);
  EXPECT_NE(fresh.expansionIndex(), a.expansionIndex());
  EXPECT_EQ(fresh.expansionOffset(), 0);
  EXPECT_EQ(fresh.expansionIndex(), manager_->getExpansionCount() - 1);

  // A different range is a different expansion, even for the same spelling.
  SourceLocation other = manager_->createExpansionLocation(at(id, 14), SourceRange{at(id, 20), 2});
  EXPECT_NE(other.expansionIndex(), fresh.expansionIndex());

  EXPECT_INTERNAL_ERROR(manager_->createExpansionLocation(SourceLocation(), use));
  EXPECT_INTERNAL_ERROR(manager_->createExpansionLocation(at(id, 1), SourceRange()));
  EXPECT_INTERNAL_ERROR(manager_->getSpellingLocation(
      SourceLocation::makeExpansionLocation(manager_->getExpansionCount(), 0)));
}

TEST_F(SourceManagerTest, ExpansionTableGrowsPastItsFirstCapacity) {
  std::uint32_t id = addText(std::string(400, ' '));
  std::vector<SourceLocation> locations;
  for (std::uint32_t i = 0; i < 300; ++i)
    locations.push_back(manager_->createExpansionLocation(at(id, i), SourceRange{at(id, i), 1}));
  for (std::uint32_t i = 0; i < 300; ++i) {
    EXPECT_EQ(locations[i].expansionIndex(), i + 1);
    EXPECT_EQ(manager_->getSpellingLocation(locations[i]), at(id, i));
  }
}

// A macro M defined on line 1 and used on line 3; an inner macro N used on line 1 inside
// M's body.
class RangeOnLineTest : public SourceManagerTest {
protected:
  void SetUp() override {
    SourceManagerTest::SetUp();
    id_ = addText("#define M a + N\n#define N b\nx = M;\n");
    // "x = M;" starts at offset 28; M at 32.
    useM_ = SourceRange{at(id_, 32), 1};
    a_ = manager_->createExpansionLocation(at(id_, 10), useM_);
    nameN_ = manager_->createExpansionLocation(at(id_, 14), useM_);
    b_ = manager_->createExpansionLocation(at(id_, 26), SourceRange{nameN_, 1});
  }
  std::uint32_t id_ = 0;
  SourceRange useM_;
  SourceLocation a_, nameN_, b_;
};

TEST_F(RangeOnLineTest, FindsTheRangeUpTheExpansionChain) {
  struct Case {
    SourceLocation anchor;
    SourceRange range;
    SourceRange expected;
  } cases[] = {
      {at(id_, 28), SourceRange{a_, 1}, useM_},                  // line 3: the macro use
      {at(id_, 2), SourceRange{a_, 1}, SourceRange{a_, 1}},      // line 1: where a is spelled
      {at(id_, 28), SourceRange{b_, 1}, useM_},                  // two levels up
      {at(id_, 20), SourceRange{b_, 1}, SourceRange{b_, 1}},     // line 2 spells b
      {at(id_, 5), SourceRange{b_, 1}, SourceRange{nameN_, 1}},  // line 1 holds the use of N
      {at(id_, 20), SourceRange{at(id_, 28), 1}, SourceRange()},
      {SourceLocation(), SourceRange{a_, 1}, SourceRange{a_, 1}},
      {at(id_, 28), SourceRange(), SourceRange()},
  };
  for (const Case& c : cases) {
    SourceRange r = manager_->findRangeOnLine(c.anchor, c.range);
    EXPECT_FALSE(SourceRange::differs(r, c.expected))
        << "anchor " << c.anchor.word1 << " range " << c.range.begin.word0;
  }
}

TEST_F(RangeOnLineTest, ExtendsRangesOnTheLine) {
  const SourceRange x{at(id_, 28), 1};
  SourceRange r = manager_->extendRangeOnLine(x, SourceRange{a_, 1});
  EXPECT_EQ(r.begin, at(id_, 28));
  EXPECT_EQ(r.length, 5);
  // A range with nothing on the line leaves the range as it is.
  EXPECT_FALSE(SourceRange::differs(manager_->extendRangeOnLine(x, SourceRange{at(id_, 0), 7}), x));
  SourceRange twice =
      manager_->extendRangeOnLineTwice(x, SourceRange{at(id_, 0), 7}, SourceRange{at(id_, 33), 1});
  EXPECT_EQ(twice.begin, at(id_, 28));
  EXPECT_EQ(twice.length, 6);
}

// Answers a fixed token length wherever it is asked.
class FixedLengthResolver : public TokenRangeResolver {
public:
  explicit FixedLengthResolver(std::int32_t length) : length_(length) {}
  SourceRange resolve(DiagnosticLocationResolver*, SourceLocation location) override {
    return location.isValid() ? SourceRange{location, length_} : SourceRange();
  }

private:
  std::int32_t length_;
};

TEST_F(SourceManagerTest, TokenSpellingsLeaveOutSplices) {
  struct Case {
    std::string text;
    std::int32_t length;
    std::string spelling;
  } cases[] = {
      {"flo\\\nat;", 7, "float"},
      {"flo\\\r\nat;", 8, "float"},
      {"flo\\\n\rat;", 8, "float"},
      {"flo\\\rat;", 7, "float"},
      {"ab\\ \t\ncd", 8, "abcd"},  // blanks between the backslash and the break
      {"a\\b c", 3, "a\\b"},
      {"abc", 10, "abc"},  // never past the end of the text
      {"abc", 0, ""},
  };
  for (const Case& c : cases) {
    std::uint32_t id = addText(c.text);
    FixedLengthResolver resolver(c.length);
    InlineByteVector out;
    manager_->getTokenSpelling(resolver, at(id, 0), out);
    ASSERT_FALSE(out.empty());
    EXPECT_EQ(out.back(), '\0');
    EXPECT_EQ(std::string(out.data(), out.size() - 1), c.spelling)
        << ::testing::PrintToString(c.text);
  }
}

TEST_F(SourceManagerTest, ScratchSpaceWritesIntoInternalChunks) {
  ScratchSpace scratch(*manager_);
  const char* copy = nullptr;
  SourceLocation first = scratch.write("abc", 3, &copy, false);
  EXPECT_EQ(first.fileOffset(), 0u);
  EXPECT_EQ(copy, manager_->getCharacterData(first));
  EXPECT_EQ(std::string(copy, 4), "abc\n");
  SourceLocation second = scratch.write("de", 2, &copy, false);
  EXPECT_EQ(second, at(first.fileId(), 4));
  EXPECT_EQ(std::string(copy, 3), "de\n");
  EXPECT_STREQ(manager_->getPresumedFileName(second), "<internal>");
  EXPECT_EQ(manager_->getLineNumber(second), 2u);
  EXPECT_FALSE(manager_->isInLibraryText(second));

  // A text that does not fit opens a chunk of its own size.
  std::string big(5000, 'z');
  SourceLocation third = scratch.write(big.data(), 5000, &copy, true);
  EXPECT_NE(third.fileId(), first.fileId());
  EXPECT_EQ(third.fileOffset(), 0u);
  EXPECT_EQ(copy[5000], '\n');
  EXPECT_TRUE(manager_->isInLibraryText(third));
  EXPECT_EQ(manager_->contents().remaining, 2u);
}

TEST_F(SourceManagerTest, AllocationFailuresLoseNothing) {
  // The manager owns a buffer from the call on, also when registering it fails; the
  // fixture checks that every block comes back.
  for (std::int64_t failing = 1; failing <= 4; ++failing) {
    MemoryBuffer* buffer = makeBuffer("text\n");
    CountingAllocator::failAfter(failing);
    try {
      std::uint32_t id = manager_->addBuffer(buffer, false, false, SourceLocation());
      manager_->applyLineDirective(at(id, 0), "renamed.cg", 40);
    } catch (const FatalErrorSignal& signal) {
      EXPECT_EQ(signal.code, static_cast<std::uint32_t>(FATAL_OUT_OF_MEMORY));
    }
    CountingAllocator::failAfter(0);
  }
}

TEST_F(SourceManagerTest, RunningOutOfFileIdsIsReported) {
  EXPECT_EQ(SourceManager::makeFileLocation(0x7FFFFFFE, 0x400000, engine_.get()),
            at(0x7FFFFFFF, 0));
  EXPECT_EQ(consumer_.size(), 0u);
  EXPECT_INTERNAL_ERROR(SourceManager::makeFileLocation(0x7FFFFFFF, 0x400000, engine_.get()));
  EXPECT_EQ(consumer_.lines(), "error 417 internal error - out of file ids\n");
  EXPECT_INTERNAL_ERROR(SourceManager::makeFileLocation(0x7FFFFFFF, 0x400000, nullptr));
  EXPECT_EQ(consumer_.size(), 1u);
}

}  // namespace
}  // namespace vorna::testing
