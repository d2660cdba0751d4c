// Sparse bit sets: single bits, ranges, whole-set operations, bulk reads and iteration.
#include <gtest/gtest.h>

#include <bit>
#include <utility>
#include <vector>

#include "machine/SparseBitSet.h"
#include "support/MachineTestKit.h"

namespace vorna {
namespace {

// Checks sparse bit sets from single bits up to whole-set operations, on sets whose absent chunks
// read as a fill word of all zeros or all ones. Most tests build sets with make, change them
// through the free functions, and compare the outcome with members, with single words or with the
// number of chunks. A set must be initialised before its first use, since that fixes its chunk
// size and fill. Iteration sees stored chunks only, while single tests, range reads and bulk reads
// also answer from the fill.
class SparseBitSetTest : public testing::BackendTest {
protected:
  SparseBitSet make(std::initializer_list<std::uint32_t> bits, std::uint32_t defaultBit = 0) {
    SparseBitSet set;
    initSparseBitSet(&set, REGISTER_SET_CHUNK_WORDS, defaultBit);
    for (std::uint32_t bit : bits) assignSparseBit(state_, &set, bit, 1);
    return set;
  }
  // A group width of 1 makes every reported position one set bit, in rising order. With a default
  // of 1 the untouched bits of a stored chunk are listed too.
  std::vector<std::uint32_t> members(SparseBitSet* set) {
    std::vector<std::uint32_t> bits;
    BitSetIterator it;
    for (beginBitIteration(state_, set, 1, &it); isBitIteratorValid(&it); advanceBitIterator(&it))
      bits.push_back(bitIteratorPosition(&it));
    return bits;
  }
};

TEST_F(SparseBitSetTest, LookupTables) {
  for (std::uint32_t v = 0; v < 16; ++v) {
    EXPECT_EQ(CHANNEL_COUNT_TABLE[v], static_cast<std::uint32_t>(std::popcount(v)));
    // Zero has no first channel and needs its own answer, because countr_zero(0) would give 32.
    EXPECT_EQ(FIRST_CHANNEL_TABLE[v], v ? std::countr_zero(v) : -1);
  }
  for (std::uint32_t bit = 0; bit < 32; ++bit) {
    EXPECT_EQ(lowestSetBit(1u << bit), bit);
    // The extra top bit must not win over the lower one; at bit 31 the two coincide.
    EXPECT_EQ(lowestSetBit((1u << bit) | 0x80000000u), bit);
  }
}

TEST_F(SparseBitSetTest, SingleBitsAndDefaults) {
  SparseBitSet set = make({3, 5000});
  EXPECT_EQ(countSparseBitSetChunks(&set), 2u);
  EXPECT_NE(testSparseBit(state_, &set, 3), 0u);
  EXPECT_EQ(testSparseBit(state_, &set, 4), 0u);
  EXPECT_NE(testSparseBit(state_, &set, 5000), 0u);
  EXPECT_EQ(testSparseBit(state_, &set, 0xFFFFFFFFu), 0u);
  // Clearing a bit in an absent chunk still creates the chunk.
  assignSparseBit(state_, &set, 9000, 0);
  EXPECT_EQ(countSparseBitSetChunks(&set), 3u);

  // Default 1: absent bits read as set, but iteration reports only bits inside chunks.
  SparseBitSet ones = make({}, 1);
  EXPECT_NE(testSparseBit(state_, &ones, 12345), 0u);
  assignSparseBit(state_, &ones, 6, 0);
  EXPECT_EQ(testSparseBit(state_, &ones, 6), 0u);
  std::vector<std::uint32_t> reported = members(&ones);
  EXPECT_EQ(reported.size(), REGISTER_SET_CHUNK_WORDS * 32 - 1);
  // Positions 0 to 5 hold bits 0 to 5, and the cleared bit 6 is skipped, so position 6 holds bit
  // 7.
  EXPECT_EQ(reported[6], 7u);
  EXPECT_EQ(assignSparseBit(state_, nullptr, 1, 1), nullptr);
}

TEST_F(SparseBitSetTest, RangesAcrossWordsAndChunks) {
  SparseBitSet set = make({});
  // The bounds are given high first, then low. Unlike assignSparseBit above, a range write of the
  // fill value into an absent chunk makes no chunk.
  assignBitRange(state_, &set, 7, 4, 0);
  EXPECT_EQ(set.firstChunk, nullptr);  // the fill value creates nothing
  assignBitRange(state_, &set, 7, 4, 0xF);
  EXPECT_EQ(countSparseBitSetChunks(&set), 1u);
  EXPECT_EQ(*getSparseBitSetWord(state_, &set, 0, false), 0xF0u);

  // Bits 30..33: bits 30, 31 of word 0 and bits 0, 1 of word 1.
  assignBitRange(state_, &set, 33, 30, 0b1001);
  EXPECT_EQ(*getSparseBitSetWord(state_, &set, 0, false), 0x400000F0u);
  EXPECT_EQ(*getSparseBitSetWord(state_, &set, 1, false), 0x2u);
  EXPECT_EQ(extractBitRange(state_, &set, 33, 30), 0b1001u);
  orBitRange(state_, &set, 33, 30, 0b0110);
  EXPECT_EQ(extractBitRange(state_, &set, 33, 30), 0b1111u);
  andBitRange(state_, &set, 33, 30, 0b0101);
  EXPECT_EQ(extractBitRange(state_, &set, 33, 30), 0b0101u);
  EXPECT_EQ(extractBitRange(state_, &set, 7, 4), 0xFu);  // bits outside untouched
  // A range of exactly 32 bits is the widest allowed and returns the whole word.
  EXPECT_EQ(extractBitRange(state_, &set, 31, 0), 0x400000F0u);

  EXPECT_EQ(extractBitRange(state_, &set, 4095, 4092), 0u);  // one chunk
  // Only four bits wide, yet refused, because 4096 starts another chunk; the range 30 to 33
  // crossed words within one chunk.
  EXPECT_BACKEND_INTERNAL_ERROR(extractBitRange(state_, &set, 4097, 4094));  // crosses chunks
  EXPECT_BACKEND_INTERNAL_ERROR(extractBitRange(state_, &set, 3, 4));
  EXPECT_BACKEND_INTERNAL_ERROR(assignBitRange(state_, &set, 40, 0, 1));  // wider than a word

  SparseBitSet ones = make({}, 1);
  EXPECT_EQ(extractBitRange(state_, &ones, 35, 30), 0x3Fu);  // fill words without chunks
}

TEST_F(SparseBitSetTest, CombinationsInPlaceAndTests) {
  SparseBitSet a = make({1, 5000});
  SparseBitSet b = make({2, 9000});
  // The result is also the first operand, so bit 5000 must survive and the chunk for 9000, found
  // only in b, must be added.
  combineSparseBitSets(state_, WORD_OP_OR, &a, &a, &b);
  EXPECT_EQ(members(&a), (std::vector<std::uint32_t>{1, 2, 5000, 9000}));
  combineSparseBitSets(state_, WORD_OP_OR, &a, &a, &a);
  EXPECT_EQ(members(&a), (std::vector<std::uint32_t>{1, 2, 5000, 9000}));
  // Bit 5000 is missing from b, so its chunk becomes all fill and goes, leaving the two that hold
  // 2 and 9000.
  combineSparseBitSets(state_, WORD_OP_AND, &a, &a, &b);
  EXPECT_EQ(members(&a), (std::vector<std::uint32_t>{2, 9000}));
  EXPECT_EQ(countSparseBitSetChunks(&a), 2u);

  // For the two comparisons the return value is the answer: the result set's address for true,
  // null for false. The set itself stays empty.
  SparseBitSet scratch = make({});
  EXPECT_EQ(combineSparseBitSets(state_, WORD_OP_EQUAL, &scratch, &a, &b), &scratch);
  EXPECT_EQ(combineSparseBitSets(state_, WORD_OP_DISJOINT, &scratch, &a, &b), nullptr);
  SparseBitSet c = make({3});
  EXPECT_EQ(combineSparseBitSets(state_, WORD_OP_DISJOINT, &scratch, &a, &c), &scratch);
  EXPECT_EQ(scratch.firstChunk, nullptr);

  // A result chunk that equals the fill is dropped.
  SparseBitSet d = make({2});
  combineSparseBitSets(state_, WORD_OP_AND, &d, &d, &c);
  EXPECT_EQ(d.firstChunk, nullptr);

  // NOT of an empty default-0 set: no chunks, fill all ones.
  SparseBitSet empty = make({});
  SparseBitSet inverse = make({});
  // NOT takes one operand, so the second may be null; OR below raises an internal error for the
  // same null.
  combineSparseBitSets(state_, WORD_OP_NOT, &inverse, &empty, nullptr);
  EXPECT_EQ(inverse.firstChunk, nullptr);
  EXPECT_EQ(inverse.fillWord, 0xFFFFFFFFu);
  EXPECT_NE(testSparseBit(state_, &inverse, 77), 0u);

  EXPECT_BACKEND_INTERNAL_ERROR(combineSparseBitSets(state_, WORD_OP_ADD, &a, &a, &b));
  EXPECT_BACKEND_INTERNAL_ERROR(combineSparseBitSets(state_, WORD_OP_OR, &a, &a, nullptr));
  SparseBitSet small;
  initSparseBitSet(&small, 4, 0);
  // Sets with different chunk sizes are turned down with a null result, not an internal error.
  EXPECT_EQ(combineSparseBitSets(state_, WORD_OP_OR, &a, &a, &small), nullptr);

  SparseBitSet copy = make({7, 8000, 12000});
  // The sets differ beforehand, so equal members afterwards mean that old bits were replaced, not
  // merged.
  copySparseBitSet(state_, &a, &copy);
  EXPECT_EQ(members(&copy), members(&a));
}

TEST_F(SparseBitSetTest, ReadingBitsInBulkAgreesWithSingleTests) {
  // Bits far apart in several chunks, with ones and zeros as the fill, read past the last
  // chunk; the iteration passes the empty words between them.
  SparseBitSet zeros = make({3, 127, 128, 4095, 4096, 9000});
  SparseBitSet ones = make({}, 1);
  assignSparseBit(state_, &ones, 5, 0);
  // Bits 5 and 8200 lie in different chunks with a gap between them, which must read as ones from
  // the fill.
  assignSparseBit(state_, &ones, 8200, 0);
  EXPECT_EQ(members(&zeros), (std::vector<std::uint32_t>{3, 127, 128, 4095, 4096, 9000}));
  for (SparseBitSet* set : {&zeros, &ones}) {
    // The starting value 7 is neither 0 nor 1, so a byte the bulk read leaves unwritten fails the
    // comparison.
    std::vector<std::uint8_t> bulk(13000, 7);
    readSparseBits(set, static_cast<std::uint32_t>(bulk.size()), bulk.data());
    for (std::uint32_t k = 0; k < bulk.size(); ++k)
      ASSERT_EQ(bulk[k], testSparseBit(state_, set, k) != 0 ? 1 : 0) << k;
    clearSparseBitSet(state_, set);
  }
}

TEST_F(SparseBitSetTest, IterationInGroups) {
  SparseBitSet set = make({5, 6});
  BitSetIterator it;
  // Bits 5 and 6 fall in the group covering 4 to 7, where they become group bits 1 and 2.
  beginBitIteration(state_, &set, 4, &it);
  ASSERT_TRUE(isBitIteratorValid(&it));
  EXPECT_EQ(bitIteratorPosition(&it), 4u);
  EXPECT_EQ(bitIteratorGroup(&it), 0b0110u);
  advanceBitIterator(&it);
  EXPECT_FALSE(isBitIteratorValid(&it));

  SparseBitSet spread = make({0, 31, 33, 4100, 8191});
  std::vector<std::pair<std::uint32_t, std::uint32_t>> groups;
  for (beginBitIteration(state_, &spread, 32, &it); isBitIteratorValid(&it); advanceBitIterator(&it))
    groups.emplace_back(bitIteratorPosition(&it), bitIteratorGroup(&it));
  // Positions are group starts: 33 gives group 32 with bit 1, 4100 gives 4096 with bit 4, and 8191
  // gives 8160 with bit 31.
  EXPECT_EQ(groups, (std::vector<std::pair<std::uint32_t, std::uint32_t>>{
                        {0, 0x80000001u}, {32, 2u}, {4096, 0x10u}, {8160, 0x80000000u}}));
  // A width of 3 does not divide a 32-bit word evenly, and 64 is wider than one.
  EXPECT_BACKEND_INTERNAL_ERROR(beginBitIteration(state_, &set, 3, &it));
  EXPECT_BACKEND_INTERNAL_ERROR(beginBitIteration(state_, &set, 64, &it));
}

TEST(FindFirstSetBitTest, CountsFromStartWithinTheRange) {
  // The one set bit is bit 4 of word 1, number 36 overall. The arguments are a start and a length,
  // and the result counts from the start: 36 - 3 = 33.
  const std::uint32_t words[] = {0, 0x10};
  EXPECT_EQ(findFirstSetBit(words, 3, 40), 33);
  // Thirty bits from 3 end at bit 32, short of 36.
  EXPECT_EQ(findFirstSetBit(words, 3, 30), -1);
  EXPECT_EQ(findFirstSetBit(words, 36, 1), 0);
  EXPECT_EQ(findFirstSetBit(words, 37, 27), -1);
  EXPECT_EQ(findFirstSetBit(words, 0, 0), -1);
}

}  // namespace
}  // namespace vorna
