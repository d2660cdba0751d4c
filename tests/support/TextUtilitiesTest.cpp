// Edit distance, pointer ranges, checksummed names and look-up by checksum.
#include <gtest/gtest.h>

#include <iterator>
#include <string_view>

#include "support/Checksum.h"
#include "support/CountingAllocator.h"
#include "support/TextUtilities.h"

namespace vorna {
namespace {

using testing::CountingAllocator;

// Exercises the small text helpers: edit distance, a pointer range that shrinks from the front,
// names paired with their checksums, and a table searched by checksum. The tests are independent
// of each other; the edit-distance one also relies on the fixture's allocator counts to see that
// working memory is returned.
class TextUtilitiesTest : public testing::RuntimeTest {};

// Swapping two neighbours costs one edit, but the swapped pair may not be edited again. That is
// why "ca" to "abc" costs 3 and not 2, the cost of swapping to "ac" and then inserting b between
// the two.
TEST_F(TextUtilitiesTest, EditDistanceIsOptimalStringAlignment) {
  struct Case {
    std::string_view a;
    std::string_view b;
    std::uint32_t distance;
  } cases[] = {
      {"ab", "ba", 1},           // one transposition
      {"", "abc", 3},
      {"abc", "", 3},
      {"", "", 0},
      {"abc", "abc", 0},
      {"abc", "ABC", 3},         // case counts
      {"kitten", "sitting", 3},
      {"ca", "abc", 3},          // no edit of a transposed pair: 2 only with full Damerau
      {"abcd", "acbd", 1},
      {"float4", "flaot4", 1},
      {"a", "b", 1},
      {"half", "halve", 2},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(editDistance(c.a.data(), static_cast<std::uint32_t>(c.a.size()), c.b.data(),
                           static_cast<std::uint32_t>(c.b.size())),
              c.distance)
        << '"' << c.a << "\" / \"" << c.b << '"';
  }
  // The matrix comes from module memory and goes back to it.
  EXPECT_EQ(CountingAllocator::counts().allocations, static_cast<std::int64_t>(std::size(cases)));
  EXPECT_EQ(CountingAllocator::counts().frees, static_cast<std::int64_t>(std::size(cases)));
  // Runs after the counts are compared, so its own memory use does not enter them.
  EXPECT_EQ(editDistance(StringRef("tex2D"), StringRef("tex3D")), 1u);
}

// Dropping the last element sets current to null instead of one past the end, while a range built
// empty keeps its pointer. Emptiness must therefore be read from remaining or empty(), not from
// current.
TEST_F(TextUtilitiesTest, DropFrontWalksToAnEmptyRange) {
  std::uint32_t words[3] = {10, 20, 30};
  PointerRange<std::uint32_t> range(words, 3);
  EXPECT_EQ(range.front(), 10u);
  range.dropFront();
  EXPECT_EQ(range.current, words + 1);
  EXPECT_EQ(range.remaining, 2u);
  range.dropFront();
  EXPECT_EQ(range.front(), 30u);
  range.dropFront();
  EXPECT_EQ(range.current, nullptr);
  EXPECT_EQ(range.remaining, 0u);
  EXPECT_TRUE(range.empty());
  range.dropFront();
  EXPECT_EQ(range.current, nullptr);
  EXPECT_EQ(range.remaining, 0u);

  PointerRange<std::uint32_t> one(words + 2, 1);
  one.dropFront();
  EXPECT_EQ(one.current, nullptr);
  EXPECT_EQ(one.remaining, 0u);

  // An empty range is left as it is.
  PointerRange<std::uint32_t> empty(words, 0);
  empty.dropFront();
  EXPECT_EQ(empty.current, words);
  EXPECT_EQ(empty.remaining, 0u);
}

TEST_F(TextUtilitiesTest, HashedNameCarriesItsChecksum) {
  HashedStringRef name(StringRef("FBLEND"));
  EXPECT_EQ(name.checksum, nameChecksum("FBLEND", 6));
  EXPECT_EQ(name.name, StringRef("FBLEND"));
  // The checksum of an empty name is all ones, not zero.
  EXPECT_EQ(HashedStringRef(StringRef()).checksum, 0xFFFFFFFFu);
}

struct Entry {
  std::uint32_t checksum;
  const char* name;
};

// Presents a plain array to the look-up through the virtual interface. It borrows the array, which
// must outlive the table, and getEntry does not check the index against the count.
class EntryTable final : public ChecksummedEntryTable {
public:
  EntryTable(const Entry* entries, std::uint32_t count) : entries_(entries), count_(count) {}
  std::uint32_t getEntryCount() const override { return count_; }
  const void* getEntry(std::uint32_t index) const override { return &entries_[index]; }

private:
  const Entry* entries_;
  std::uint32_t count_;
};

// Two entries share the checksum of "STAD", and the earlier one must win. Case and a trailing
// space change the checksum, so "ldad" and "LDAD " find nothing.
TEST_F(TextUtilitiesTest, FindEntryByChecksumTakesTheFirstMatch) {
  const Entry entries[] = {
      {nameChecksum("LDAD", 4), "LDAD"},
      {nameChecksum("STAD", 4), "STAD"},
      {nameChecksum("STAD", 4), "second STAD"},
      {nameChecksum("", 0), "empty"},
  };
  EntryTable table(entries, 4);
  struct Case {
    const char* name;
    const Entry* found;
  } cases[] = {
      {"LDAD", &entries[0]},
      {"STAD", &entries[1]},
      {"", &entries[3]},
      {"ldad", nullptr},
      {"LDAD ", nullptr},
  };
  for (const Case& c : cases) EXPECT_EQ(findEntryByChecksum(table, c.name), c.found) << c.name;
  // The array does hold LDAD, so only the count of zero keeps it from being found.
  EXPECT_EQ(findEntryByChecksum(EntryTable(entries, 0), "LDAD"), nullptr);
}

}  // namespace
}  // namespace vorna
