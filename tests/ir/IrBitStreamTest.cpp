// The bit stream of serialized IR: field packing across words, strings, references, and
// reads that a malformed stream must not turn into memory faults.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ir/IrBitStream.h"
#include "support/CountingAllocator.h"
#include "support/InternalError.h"
#include "support/IrStreamWriter.h"

namespace vorna {
namespace {

using testing::BitWriter;

// Feeds hand-built bit streams to the readers and checks both the decoded values and the position
// after each read. Streams come either from literal 32-bit words or from a BitWriter whose bytes
// are handed to the reader. Each read moves the position on, so the expectations within a test
// depend on their order. Reads that run out of data or ask for too much are expected to end in an
// internal error.
class IrBitStreamTest : public testing::RuntimeTest {};

// Lays each word out low byte first, whatever the byte order of the host, so 0x000000F5 becomes F5
// 00 00 00.
std::vector<std::uint8_t> words(std::initializer_list<std::uint32_t> values) {
  std::vector<std::uint8_t> bytes;
  for (std::uint32_t value : values)
    for (int shift = 0; shift < 32; shift += 8) bytes.push_back(static_cast<std::uint8_t>(value >> shift));
  return bytes;
}

BitReader reader(const std::vector<std::uint8_t>& bytes) {
  return BitReader(bytes.data(), static_cast<std::uint32_t>(bytes.size()));
}

TEST_F(IrBitStreamTest, FieldsArePackedFromTheLowBitUpAndMayStraddleWords) {
  auto bytes = words({0x000000F5, 0xC0000000 | 0x2A, 0x00000005, 0xDEADBEEF, 0x12345678});
  BitReader bits = reader(bytes);
  EXPECT_EQ(bits.readBits(3), 5u);
  EXPECT_EQ(bits.readBits(2), 2u);
  EXPECT_EQ(bits.getPosition(), (StreamPosition{0, 5}));
  EXPECT_EQ(bits.readBits(0), 0u);
  EXPECT_EQ(bits.getPosition(), (StreamPosition{0, 5}));
  EXPECT_EQ(bits.readBits(15), 0x7u);  // bits 5..19 of 0xF5
  EXPECT_EQ(bits.readBits(12), 0u);    // bit offset 20 + 12 ends the word
  EXPECT_EQ(bits.getPosition(), (StreamPosition{1, 0}));
  // Takes the low 30 bits only; the two set bits of 0xC0000000 stay behind for the straddling read
  // that follows.
  EXPECT_EQ(bits.readBits(30), 0x2Au);
  // Bits 30 and 31 of word 1 become bits 0 and 1, the low 3 bits of word 2 bits 2 to 4.
  EXPECT_EQ(bits.readBits(5), 0x3u | 0x5u << 2);
  EXPECT_EQ(bits.getPosition(), (StreamPosition{2, 3}));
  EXPECT_EQ(bits.readBits(29), 0u);
  EXPECT_EQ(bits.readBits(32), 0xDEADBEEFu);
  EXPECT_EQ(bits.getPosition(), (StreamPosition{4, 0}));
  EXPECT_EQ(bits.readBits(32), 0x12345678u);
  // Word 5, bit 0 is one past the last word: a stream may be read to its exact end.
  EXPECT_EQ(bits.getPosition(), (StreamPosition{5, 0}));
}

TEST_F(IrBitStreamTest, ReadsPastTheLastWordAreInternalErrors) {
  auto bytes = words({0xFFFFFFFF});
  BitReader bits = reader(bytes);
  bits.readBits(30);
  // Two bits are left in the only word, so a 3-bit field needs one bit of a second word.
  EXPECT_INTERNAL_ERROR(bits.readBits(3));  // would straddle into a word that is not there
  BitReader whole = reader(bytes);
  whole.readBits(32);
  // A field of width zero needs no data and is accepted even at the end of the stream.
  EXPECT_EQ(whole.readBits(0), 0u);
  EXPECT_INTERNAL_ERROR(whole.readBits(1));
  // A field is at most 32 bits wide; the fresh reader shows that the width is checked on its own.
  EXPECT_INTERNAL_ERROR(reader(bytes).readBits(33));
  BitReader empty(nullptr, 0);
  EXPECT_EQ(empty.getWordCount(), 0u);
  EXPECT_INTERNAL_ERROR(empty.readBits(1));
}

TEST_F(IrBitStreamTest, AStreamOfPartialWordsIsRefused) {
  const std::uint8_t bytes[6] = {};
  EXPECT_INTERNAL_ERROR(BitReader(bytes, 6));
}

TEST_F(IrBitStreamTest, StringsCarryAGroupedLengthPrefix) {
  BitWriter writer;
  writer.writeString(std::string(200, 'a'));
  auto bytes = writer.bytes();
  ASSERT_GE(bytes.size(), 4u);
  // Flag 0, the groups 0xC8 and 0x01, then the characters.
  EXPECT_EQ(bytes[0], 0x90);
  // The flag shifts everything up by one bit: 0xC8 gives 0x90 and carries 1, 0x01 then gives 0x03,
  // and 'a' (0x61) gives 0xC2.
  EXPECT_EQ(bytes[1], 0x03);
  EXPECT_EQ(bytes[2], 0xC2);
  EXPECT_EQ(bytes[3], 0xC2);

  writer.writeString("");
  writer.write(0x5, 3);
  // The longest string that still fits a buffer of STRING_CAPACITY with its terminator; one
  // character more is refused in the next test.
  std::string longest(255, 'z');
  writer.writeString(longest);
  // Flag 0 and a single length group of 0 is also the empty string.
  writer.write(0, 1);
  writer.write(0, 8);
  // Fetched again because the earlier copy lacks the fields written since.
  bytes = writer.bytes();
  BitReader bits = reader(bytes);
  char buffer[BitReader::STRING_CAPACITY];
  EXPECT_EQ(bits.readString(buffer, sizeof buffer), 200u);
  EXPECT_EQ(std::string(buffer), std::string(200, 'a'));
  StreamPosition before = bits.getPosition();
  EXPECT_EQ(bits.readString(buffer, sizeof buffer), 0u);
  EXPECT_EQ(buffer[0], '\0');
  EXPECT_EQ(bits.getPosition().bit, (before.bit + 1) % 32);  // the flag alone
  EXPECT_EQ(bits.readBits(3), 5u);
  EXPECT_EQ(bits.readString(buffer, sizeof buffer), 255u);
  EXPECT_EQ(std::string(buffer), longest);
  EXPECT_EQ(bits.readString(buffer, sizeof buffer), 0u);
}

TEST_F(IrBitStreamTest, StringsThatDoNotFitTheBufferAreInternalErrors) {
  struct Case {
    const char* what;
    void (*write)(BitWriter&);
  } cases[] = {
      {"256 characters", [](BitWriter& w) { w.writeString(std::string(256, 'x')); }},
      {"a length beyond 32 bits",
       [](BitWriter& w) {
         w.write(0, 1);
         // Each group carries 7 bits of length and a top bit that announces another group, so nine
         // 0xFF groups and 0x01 spell 64 one bits.
         for (int i = 0; i < 9; ++i) w.write(0xFF, 8);
         w.write(0x01, 8);
       }},
      {"a length cut off by the end of the stream",
       [](BitWriter& w) {
         w.write(0, 1);
         w.write(0x85, 8);
       }},
      {"characters cut off by the end of the stream",
       [](BitWriter& w) {
         w.write(0, 1);
         // Promises 40 characters, 320 bits, and writes none of them.
         w.write(40, 8);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    BitWriter writer;
    c.write(writer);
    auto bytes = writer.bytes();
    BitReader bits = reader(bytes);
    char buffer[BitReader::STRING_CAPACITY];
    EXPECT_INTERNAL_ERROR(bits.readString(buffer, sizeof buffer));
  }
}

TEST_F(IrBitStreamTest, AReferenceIsKindIndexAndSubIndex) {
  BitWriter writer;
  writer.write(1, 2);
  writer.write(0xABC, 12);
  writer.write(17, 5);
  writer.write(0x7, 3);
  auto bytes = writer.bytes();
  // The last argument is the width of the index field, matching the 12 bits written above; kind
  // and sub-index take 2 and 5 bits, which makes 19 in total.
  IrBitStream stream(bytes.data(), static_cast<std::uint32_t>(bytes.size()), 12);
  std::uint32_t kind = 0;
  StreamRef ref;
  stream.readRef(kind, ref);
  EXPECT_EQ(kind, 1u);
  EXPECT_EQ(ref.getIndex(), 0xABCu);
  EXPECT_EQ(ref.getSubIndex(), 17u);
  EXPECT_EQ(stream.getPosition(), (StreamPosition{0, 19}));
  EXPECT_EQ(stream.readBits(3), 7u);

  // References built from positions order by word first and by bit second, so {3, 18} comes before
  // {4, 0}.
  StreamRef a(StreamPosition{3, 17});
  StreamRef b(StreamPosition{3, 18});
  StreamRef c(StreamPosition{4, 0});
  EXPECT_TRUE(a < b && b < c && !(b < a));
  EXPECT_EQ(a, StreamRef(StreamPosition{3, 17}));
}

}  // namespace
}  // namespace vorna
