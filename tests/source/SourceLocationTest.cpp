// Location values: file ids and offsets across 4 MiB blocks, expansion offsets, ranges.
#include "support/SourceLocation.h"

#include "SourceTestFixture.h"

namespace vorna::testing {
namespace {

// The two words are filled in directly, without the maker's checks, so expected values do not
// depend on the code under test. The offset must stay below 0x400000 to match a normalized
// location.
SourceLocation fileLoc(std::uint32_t id, std::uint32_t offset) {
  return SourceLocation{id, offset};
}
// This one goes through the maker, so the range tests below can trigger its checks.
SourceLocation expLoc(std::uint32_t index, std::int32_t offset) {
  return SourceLocation::makeExpansionLocation(index, offset);
}

class SourceLocationTest : public RuntimeTest {};

// A file offset that leaves its block carries into the id: one past (1, 0x3FFFFF) is (2, 0), and
// -0x800000 is two blocks, taking id 3 to 1. Expansion offsets are signed and stay with their
// index.
TEST_F(SourceLocationTest, OffsetByCarriesAcrossBlocks) {
  struct Case {
    SourceLocation from;
    std::int32_t delta;
    SourceLocation expected;
  } cases[] = {
      {fileLoc(1, 5), 3, fileLoc(1, 8)},
      {fileLoc(1, 0x3FFFFF), 1, fileLoc(2, 0)},
      {fileLoc(2, 1), -2, fileLoc(1, 0x3FFFFF)},
      {fileLoc(3, 10), -0x800000, fileLoc(1, 10)},
      {fileLoc(1, 0), 0x400001, fileLoc(2, 1)},
      // In front of the first id there is no text.
      {fileLoc(1, 0), -1, SourceLocation()},
      {fileLoc(2, 0), -0x400001, SourceLocation()},
      {SourceLocation(), 5, SourceLocation()},
      {expLoc(3, 10), -20, expLoc(3, -10)},
      {expLoc(3, -2097150), -1, expLoc(3, -2097151)},
  };
  for (const Case& c : cases) {
    SourceLocation result = c.from.offsetBy(c.delta);
    EXPECT_EQ(result.word0, c.expected.word0)
        << c.from.word0 << ":" << c.from.word1 << " " << c.delta;
    EXPECT_EQ(result.word1, c.expected.word1)
        << c.from.word0 << ":" << c.from.word1 << " " << c.delta;
  }
}

TEST_F(SourceLocationTest, MakersCheckTheirRanges) {
  // Id 0 gives the invalid location, whatever the offset.
  EXPECT_EQ(SourceLocation::makeFileLocation(0, 7), SourceLocation());
  EXPECT_EQ(SourceLocation::makeFileLocation(1, 0x400001), fileLoc(2, 1));
  EXPECT_EQ(SourceLocation::makeFileLocation(0x7FFFFFFF, 0x3FFFFF), fileLoc(0x7FFFFFFF, 0x3FFFFF));
  // One byte further would need id 0x80000000, but the top bit marks expansion locations.
  EXPECT_INTERNAL_ERROR(SourceLocation::makeFileLocation(0x7FFFFFFF, 0x400000));

  SourceLocation lowest = expLoc(1, -2097151);
  EXPECT_EQ(lowest.word0, 0x80000001u);
  // The offset is kept as 22-bit two's complement: 0x400000 - 0x1FFFFF = 0x200001.
  EXPECT_EQ(lowest.word1, 0x200001u);
  EXPECT_EQ(lowest.expansionOffset(), -2097151);
  EXPECT_EQ(expLoc(5, 2097151).expansionOffset(), 2097151);
  EXPECT_INTERNAL_ERROR(expLoc(0, 0));
  EXPECT_INTERNAL_ERROR(expLoc(1, 2097152));
  // This value would fit into 22 bits but is refused, so the range is the same on both sides of 0.
  EXPECT_INTERNAL_ERROR(expLoc(1, -2097152));
  EXPECT_INTERNAL_ERROR(expLoc(1, 2097151).offsetBy(1));
}

TEST_F(SourceLocationTest, RangeEnds) {
  // The end carries like offsetBy: 0x3FFFFE + 3 is 0x400001, which is offset 1 of the next id.
  EXPECT_EQ((SourceRange{fileLoc(1, 0x3FFFFE), 3}).getEnd(), fileLoc(2, 1));
  EXPECT_EQ((SourceRange{fileLoc(4, 2), 0}).getEnd(), fileLoc(4, 2));
  EXPECT_EQ((SourceRange{expLoc(2, -3), 5}).getEnd(), expLoc(2, 2));
  EXPECT_EQ(SourceRange().getEnd(), SourceLocation());
}

// The order of the ends does not matter: 9 and 4 give begin 4 and length 5. With one end invalid,
// the range is empty at the other. A file location wins over an expansion location, again with
// length 0.
TEST_F(SourceLocationTest, RangesFromLocations) {
  struct Case {
    SourceLocation a, b;
    SourceRange expected;
  } cases[] = {
      {fileLoc(2, 9), fileLoc(2, 4), {fileLoc(2, 4), 5}},
      {fileLoc(2, 4), fileLoc(2, 9), {fileLoc(2, 4), 5}},
      {SourceLocation(), fileLoc(2, 4), {fileLoc(2, 4), 0}},
      {fileLoc(2, 4), SourceLocation(), {fileLoc(2, 4), 0}},
      {expLoc(3, 1), fileLoc(2, 4), {fileLoc(2, 4), 0}},
      {expLoc(3, 6), expLoc(3, -2), {expLoc(3, -2), 8}},
  };
  for (const Case& c : cases) {
    SourceRange r = SourceRange::fromLocations(c.a, c.b);
    EXPECT_FALSE(SourceRange::differs(r, c.expected)) << c.a.word1 << " " << c.b.word1;
  }
  // Ends with different ids or expansion indexes are an internal error here, whereas unite answers
  // them with an empty range.
  EXPECT_INTERNAL_ERROR(SourceRange::fromLocations(fileLoc(2, 4), fileLoc(3, 4)));
  EXPECT_INTERNAL_ERROR(SourceRange::fromLocations(expLoc(2, 4), expLoc(3, 4)));
}

// A union covers the gap between its parts: 4 to 7 and 10 to 12 give begin 4 and length 8. In the
// last case the end is 0x3FFFFF + 3 = 0x400002, and taking 0x3FFFF0 away leaves 18.
TEST_F(SourceLocationTest, RangeUnions) {
  struct Case {
    SourceRange a, b;
    SourceRange expected;
  } cases[] = {
      {{fileLoc(2, 4), 3}, {fileLoc(2, 10), 2}, {fileLoc(2, 4), 8}},
      {{fileLoc(2, 10), 2}, {fileLoc(2, 4), 20}, {fileLoc(2, 4), 20}},
      {{}, {fileLoc(2, 4), 3}, {fileLoc(2, 4), 3}},
      {{fileLoc(2, 4), 3}, {}, {fileLoc(2, 4), 3}},
      {{expLoc(3, 0), 1}, {fileLoc(2, 4), 3}, {fileLoc(2, 4), 3}},
      {{fileLoc(2, 4), 3}, {fileLoc(5, 4), 3}, {}},
      {{expLoc(3, 0), 1}, {expLoc(4, 0), 1}, {}},
      {{expLoc(3, 5), 1}, {expLoc(3, -4), 2}, {expLoc(3, -4), 10}},
      // The end of a range runs on into the next id.
      {{fileLoc(2, 0x3FFFFF), 3}, {fileLoc(2, 0x3FFFF0), 1}, {fileLoc(2, 0x3FFFF0), 18}},
  };
  for (const Case& c : cases) {
    SourceRange r = SourceRange::unite(c.a, c.b);
    EXPECT_EQ(r.begin, c.expected.begin) << c.a.begin.word1 << " " << c.b.begin.word1;
    EXPECT_EQ(r.length, c.expected.length) << c.a.begin.word1 << " " << c.b.begin.word1;
  }
}

// The two words of the begin and the length are changed one at a time, so a comparison that left
// one out would fail.
TEST_F(SourceLocationTest, DiffersComparesAllThreeWords) {
  SourceRange r{fileLoc(2, 4), 3};
  EXPECT_FALSE(SourceRange::differs(r, SourceRange{fileLoc(2, 4), 3}));
  EXPECT_TRUE(SourceRange::differs(r, SourceRange{fileLoc(3, 4), 3}));
  EXPECT_TRUE(SourceRange::differs(r, SourceRange{fileLoc(2, 5), 3}));
  EXPECT_TRUE(SourceRange::differs(r, SourceRange{fileLoc(2, 4), 4}));
}

}  // namespace
}  // namespace vorna::testing
