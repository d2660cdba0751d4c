// The Fletcher-style checksum and the name checksum built on it.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "support/Checksum.h"

namespace vorna {
namespace {

// 900 bytes: 450 words, so the sums fold after the first 360 and again at the end.
std::string longText() {
  // One sentence is 45 bytes, so twenty of them make 900. Because 45 is odd, every second copy
  // starts in the upper byte of a word and pairs its letters differently.
  std::string text;
  for (int i = 0; i < 20; ++i) text += "The quick brown fox jumps over the lazy dog. ";
  return text;
}

TEST(ChecksumTest, Fletcher32UpdateSumsLittleEndianWords) {
  const std::string fox = longText();
  const std::string blocks(1440, '\xB5');  // exactly two blocks; 359 or 361 would differ
  struct Case {
    // The length travels beside the pointer because one row holds a zero byte, where strlen would
    // stop too early.
    const char* bytes;
    std::uint32_t length;
    std::uint32_t seed;
    std::uint32_t expected;
    const char* what;
  } cases[] = {
      {"", 0, 0xFFFFFFFF, 0xFFFFFFFF, "no data returns the seed"},
      {"", 0, 0x12345678, 0x12345678, "no data returns any seed unfolded"},
      {"a", 1, 0, 0x00610061, "an odd byte is a word of its own"},
      {"ab", 2, 0xFFFFFFFF, 0x62616261, "little-endian word"},
      {"abc", 3, 0xFFFFFFFF, 0xC52562C4, "\"ab\" then \"c\" alone"},
      {"abcd", 4, 0, 0x2926C6C4, "two words"},
      {"\xFF\xFF\x01\x00", 4, 0x0000FFFF, 0x00010000,
       "a 17-bit sum1 is not folded again; its carry lands in sum2's lowest bit"},
      {fox.data(), static_cast<std::uint32_t>(fox.size()), 0xFFFFFFFF, 0x0B1D2828,
       "folds once per 360-word block"},
      {blocks.data(), 1440, 0xFFFFFFFF, 0xB4B30F0F, "block boundary after word 360"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(fletcher32Update(c.bytes, c.length, c.seed), c.expected) << c.what;
}

TEST(ChecksumTest, Fletcher32UpdateReadsOnlyTheGivenLength) {
  // The third byte is the odd one and must form the word 0x0063. Reading on into 'X' would make it
  // 0x5863 and change both halves of the result.
  const char text[] = "abcXYZ";
  EXPECT_EQ(fletcher32Update(text, 3, 0xFFFFFFFF), 0xC52562C4u);
}

// The upper half of an expected value shows the order. From state 0, word 0x00010002 gives 2, then
// 2 + 3 = 5; taking the high half first would give 1 + 3 = 4.
TEST(ChecksumTest, Fletcher32AddWordFeedsLowThenHighHalf) {
  struct Case {
    std::uint32_t state;
    std::uint32_t word;
    std::uint32_t expected;
  } cases[] = {
      {0xFFFFFFFF, 0, 0xFFFFFFFF},
      {0xFFFFFFFF, 0x12345678, 0xBF245678},
      {0, 0x00010002, 0x00050002},
      {0x0001FFFF, 0xFFFFFFFF, 0x00010000},
  };
  for (const Case& c : cases)
    EXPECT_EQ(fletcher32AddWord(c.state, c.word), c.expected)
        << std::hex << c.state << " " << c.word;
}

TEST(ChecksumTest, NameChecksumSeedsWithAllOnes) {
  struct Case {
    const char* name;
    std::uint32_t expected;
  } cases[] = {
      {"", 0xFFFFFFFF},
      {"abc", 0xC52562C4},
      {"mem2reg", 0xF848FDB3},
      {"DeadCodeElimination", 0x5EADCA9E},
      {"sin", 0xD35469E1},
  };
  for (const Case& c : cases) {
    // strlen leaves the terminator out, so the empty name has length 0 and yields the seed itself.
    auto length = static_cast<std::uint32_t>(std::strlen(c.name));
    EXPECT_EQ(nameChecksum(c.name, length), c.expected) << c.name;
    EXPECT_EQ(NameId(c.name, length).value, c.expected) << c.name;
  }
  // The length cuts both names to "abc", so the two ids hold the same 0xC52562C4.
  EXPECT_EQ(NameId("abc", 3), NameId("abcdef", 3));
}

}  // namespace
}  // namespace vorna
