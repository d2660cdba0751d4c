// Hashing, probing and growth of the text-keyed table.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <optional>
#include <string_view>

#include "support/CountingAllocator.h"
#include "support/StringHashTable.h"

namespace vorna {
namespace {

using testing::CountingAllocator;

// Records shaped like the IR string pool's: {u32 length, u32 value, text, NUL}.
constexpr std::uint32_t KEY_OFFSET = 8;

// Checks where the table places records, how it finds them again and how it moves them when it
// grows. The fixture plays the table's owner: insert probes for a slot, stores a record there and
// then lets the table grow. Records lie in a fixed array inside the fixture, so they add nothing
// to the allocator counts the tests read. The table is built after the base SetUp and destroyed
// before the base TearDown.
class StringHashTableTest : public testing::RuntimeTest {
protected:
  // The table returns its buckets before the leak check.
  void SetUp() override {
    RuntimeTest::SetUp();
    tableStorage_.emplace(KEY_OFFSET);
  }
  void TearDown() override {
    tableStorage_.reset();
    RuntimeTest::TearDown();
  }

  void* makeRecord(std::string_view key) {
    // A key may have at most 15 bytes: 8 + 15 + 1 fills the 24 of a record.
    if (recordCount_ == MAX_RECORDS || KEY_OFFSET + key.size() + 1 > RECORD_SIZE) {
      ADD_FAILURE() << "record storage too small";
      return nullptr;
    }
    char* record = records_[recordCount_++];
    auto length = static_cast<std::uint32_t>(key.size());
    std::memcpy(record, &length, 4);
    std::memset(record + 4, 0, 4);
    std::memcpy(record + KEY_OFFSET, key.data(), key.size());
    // Lets EXPECT_STREQ read the key as a C string; the stored length still counts for keys that
    // contain a NUL themselves.
    record[KEY_OFFSET + key.size()] = '\0';
    return record;
  }
  // Without insert, a missing key gives NO_SLOT. With insert, the answer is a slot to fill, and
  // the first such call creates the buckets.
  std::uint32_t find(std::string_view key, bool insert = false) {
    return table().findSlot(key.data(), key.data() + key.size(), insert);
  }
  // Inserts a key as the owning tables do; answers the record.
  void* insert(std::string_view key) {
    std::uint32_t slot = find(key, true);
    void* record = table().recordAt(slot);
    if (record != nullptr) return record;
    record = makeRecord(key);
    // Store before growing: the slot number is valid only for the present bucket array, and growth
    // gives records new places. That is why the caller gets the record and not the slot.
    table().storeRecord(slot, record);
    table().growIfCrowded();
    return record;
  }

  static constexpr std::size_t MAX_RECORDS = 64;
  static constexpr std::size_t RECORD_SIZE = 24;
  // Each row is 24 bytes, a multiple of 8, so the alignment of the array holds for every record in
  // it.
  alignas(8) char records_[MAX_RECORDS][RECORD_SIZE];
  std::size_t recordCount_ = 0;
  std::optional<StringHashTable> tableStorage_;
  StringHashTable& table() { return *tableStorage_; }
};

std::uint32_t hashOf(std::string_view key) {
  return StringHashTable::hashKey(key.data(), key.data() + key.size());
}

// The expected values follow one rule: multiply by 33 and add the byte, with letters folded to
// upper case, then add the result shifted right by 5. "ab" gives 65 * 33 + 66 = 2211, and 2211 +
// 69 = 2280. The byte 0x80 counts as -128, and its sum wraps around in 32 bits.
TEST_F(StringHashTableTest, HashFoldsCaseAndAddsHighBytesAsNegative) {
  struct Case {
    std::string_view key;
    std::uint32_t hash;
  } cases[] = {
      {"", 0},
      {"A", 65 + (65 >> 5)},
      {"a", 65 + (65 >> 5)},
      {"AB", 2211 + (2211 >> 5)},  // 65 * 33 + 66
      {"ab", 2211 + (2211 >> 5)},
      {"_1", (95 * 33 + 49) + ((95 * 33 + 49) >> 5)},
      {"\x80", 0xFFFFFF80u + (0xFFFFFF80u >> 5)},
      {"{", 123 + (123 >> 5)},  // just above 'z': not folded
  };
  for (const Case& c : cases) EXPECT_EQ(hashOf(c.key), c.hash) << c.key;
}

TEST_F(StringHashTableTest, LookupWithoutBucketsAllocatesNothing) {
  EXPECT_EQ(find("abc"), StringHashTable::NO_SLOT);
  EXPECT_EQ(table().bucketCount(), 0u);
  EXPECT_EQ(CountingAllocator::counts().allocations, 0);
  EXPECT_TRUE(table().begin() == table().end());
}

TEST_F(StringHashTableTest, FirstInsertionCreatesSixteenBucketsAndTheSentinel) {
  std::uint32_t slot = find("abc", true);
  EXPECT_EQ(table().bucketCount(), 16u);
  // Finding a slot does not count as an insertion, though the slot already carries the full hash;
  // the record is still null.
  EXPECT_EQ(table().itemCount(), 0u);
  // The seventeenth bucket holds the sentinel, at index 16.
  EXPECT_EQ(CountingAllocator::counts().lastRequest, 17 * sizeof(StringHashTable::Bucket) + 4);
  EXPECT_EQ(slot, hashOf("abc") & 15);
  EXPECT_EQ(table().bucket(slot).fullHash, hashOf("abc"));
  EXPECT_EQ(table().recordAt(slot), nullptr);
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(table().recordAt(16)), StringHashTable::SENTINEL_RECORD);
}

TEST_F(StringHashTableTest, CaseVariantsShareTheProbeSequenceButMatchExactly) {
  void* lower = insert("abc");
  std::uint32_t home = hashOf("abc") & 15;
  EXPECT_EQ(find("abc"), home);
  // Folding gives "ABC" the same hash as "abc", so it is the comparison of the bytes that must
  // reject it.
  EXPECT_EQ(find("ABC"), StringHashTable::NO_SLOT);

  // Probing steps 1, 2, 3: the variants fill home + 1, home + 3, home + 6.
  void* upper = insert("ABC");
  void* mixed = insert("aBc");
  void* other = insert("Abc");
  EXPECT_NE(lower, upper);
  EXPECT_EQ(find("ABC"), (home + 1) & 15);
  EXPECT_EQ(find("aBc"), (home + 3) & 15);
  EXPECT_EQ(find("Abc"), (home + 6) & 15);
  EXPECT_EQ(table().recordAt(find("aBc")), mixed);
  EXPECT_EQ(table().recordAt(find("Abc")), other);
  EXPECT_EQ(insert("abc"), lower);
  // Inserting "abc" again added nothing. Four items are also too few to make the table grow, which
  // would have moved the slots checked above.
  EXPECT_EQ(table().itemCount(), 4u);
}

TEST_F(StringHashTableTest, EqualHashesAreToldApartByLengthAndBytes) {
  // "" hashes to 0 like the byte 0 alone; neither may be found as the other.
  insert("");
  // The length is given explicitly because a string_view made from the literal alone would stop at
  // the NUL and be empty.
  EXPECT_EQ(hashOf(std::string_view("\0", 1)), 0u);
  EXPECT_EQ(find(std::string_view("\0", 1)), StringHashTable::NO_SLOT);
  insert(std::string_view("\0", 1));
  EXPECT_NE(find(""), find(std::string_view("\0", 1)));
  EXPECT_EQ(StringHashTable::recordKeyLength(table().recordAt(find(""))), 0u);
}

TEST_F(StringHashTableTest, GrowthKeepsEveryKeyFindable) {
  char keys[40][8];
  for (int i = 0; i < 40; ++i) std::snprintf(keys[i], sizeof keys[i], "k%d", i * 7);
  for (int i = 0; i < 12; ++i) insert(keys[i]);
  EXPECT_EQ(table().bucketCount(), 16u);  // 12 * 4 = 48 is not above 16 * 3
  // The thirteenth item crosses the limit: 13 * 4 = 52 is above 48.
  insert(keys[12]);
  EXPECT_EQ(table().bucketCount(), 32u);
  // With 32 buckets the limit is 96, so the 25th item (100) doubles them to 64; there 40 * 4 = 160
  // stays below 192.
  for (int i = 13; i < 40; ++i) insert(keys[i]);
  EXPECT_EQ(table().bucketCount(), 64u);
  EXPECT_EQ(table().itemCount(), 40u);
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(table().recordAt(64)), StringHashTable::SENTINEL_RECORD);

  for (int i = 0; i < 40; ++i) {
    std::uint32_t slot = find(keys[i]);
    ASSERT_NE(slot, StringHashTable::NO_SLOT) << keys[i];
    EXPECT_STREQ(table().recordKey(table().recordAt(slot)), keys[i]);
    EXPECT_EQ(table().bucket(slot).fullHash, hashOf(keys[i]));
  }
  // The walk visits each record once, in bucket order, and stops at the sentinel.
  std::uint32_t visited = 0;
  const StringHashTable::Bucket* previous = nullptr;
  for (auto it = table().begin(); it != table().end(); ++it) {
    EXPECT_NE(*it, nullptr);
    EXPECT_TRUE(previous == nullptr || it.bucket() > previous);
    previous = it.bucket();
    ++visited;
  }
  EXPECT_EQ(visited, 40u);
  EXPECT_TRUE(table().at(find("absent")) == table().end());
  // Every earlier bucket array has been returned.
  EXPECT_EQ(CountingAllocator::counts().blocksOut, countsAtStart_.blocksOut + 1);
}

TEST_F(StringHashTableTest, GrowthReplacesByStoredHash) {
  // Two keys of one home bucket in 16 that part in 32 must each land in their new home.
  insert("a");
  std::uint32_t hashA = hashOf("a");
  char key[16];
  int partner = 0;
  // Zero means not found, so a match at i = 0 is passed over. The loop ends before key is
  // overwritten, which leaves the partner's text in it.
  for (int i = 0; i < 1000 && partner == 0; ++i) {
    std::snprintf(key, sizeof key, "p%d", i);
    if ((hashOf(key) & 15) == (hashA & 15) && (hashOf(key) & 31) != (hashA & 31)) partner = i;
  }
  ASSERT_NE(partner, 0);
  insert(key);
  // Two items are too few for growIfCrowded to act, so the test grows the table itself. The homes
  // agree in their low four bits and differ in the fifth, so they now lie 16 buckets apart.
  table().grow();
  EXPECT_EQ(find("a"), hashA & 31);
  EXPECT_EQ(find(key), hashOf(key) & 31);
}

TEST_F(StringHashTableTest, BucketCountsMustBePowersOfTwo) {
  for (std::uint32_t count : {0u, 3u, 12u, 0x80000001u}) {
    EXPECT_THROW(table().initBuckets(count), FatalErrorSignal) << count;
    EXPECT_EQ(recoveryPoint_.code, FATAL_INTERNAL_ERROR);
  }
  EXPECT_THROW(table().grow(), FatalErrorSignal);  // no buckets: twice 0 is 0
  // One is a power of two and is accepted, and the refused calls before it have left the table
  // usable.
  table().initBuckets(1);
  EXPECT_EQ(table().bucketCount(), 1u);
  table().grow();
  EXPECT_EQ(table().bucketCount(), 2u);
}

TEST_F(StringHashTableTest, InitBucketsEmptiesTheTable) {
  insert("x");
  insert("y");
  // The table forgets its records without harm to them, as their storage belongs to the fixture.
  table().initBuckets(8);
  EXPECT_EQ(table().itemCount(), 0u);
  EXPECT_EQ(find("x"), StringHashTable::NO_SLOT);
  EXPECT_TRUE(table().begin() == table().end());
}

}  // namespace
}  // namespace vorna
