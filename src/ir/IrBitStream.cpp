// Field extraction, strings and references of the serialized-IR bit stream.
#include "ir/IrBitStream.h"

#include "support/FatalError.h"

namespace vorna {

namespace {

// Unpacks bit fields from a serialized stream held as 32-bit words. The constructor assembles the
// words once; after that each read goes through readBits, which takes bits at the shared cursor
// and advances it. Strings and references are sequences of such reads, so they need no byte
// alignment but must be read in exactly the order they were stored.
std::uint32_t lowMask(std::uint32_t count) {
  // Shifting a 32-bit value by 32 is undefined, hence the separate full mask.
  return count >= 32 ? 0xFFFFFFFFu : (1u << count) - 1;
}

}  // namespace

BitReader::BitReader(const std::uint8_t* bytes, std::uint32_t size) {
  checkInternal(size % 4 == 0 && (size == 0 || bytes != nullptr));
  words_.reserve(size / 4);
  for (std::uint32_t offset = 0; offset < size; offset += 4) {
    words_.push_back(static_cast<std::uint32_t>(bytes[offset]) |
                     static_cast<std::uint32_t>(bytes[offset + 1]) << 8 |
                     static_cast<std::uint32_t>(bytes[offset + 2]) << 16 |
                     static_cast<std::uint32_t>(bytes[offset + 3]) << 24);
  }
}

BitReader::~BitReader() = default;

std::uint32_t BitReader::wordAt(std::uint32_t index) const {
  checkInternal(index < words_.size());
  return words_[index];
}

std::uint32_t BitReader::readBits(std::uint32_t count) {
  checkInternal(count <= 32);
  if (count == 0) return 0;
  std::uint32_t result;
  if (position_.bit + count <= 32) {
    result = (wordAt(position_.word) >> position_.bit) & lowMask(count);
    position_.bit += count;
    // Rolling over keeps the bit offset below 32. A field that ends exactly at a word's end does
    // not fetch the next word, so it may be the last one.
    if (position_.bit == 32) position_ = {position_.word + 1, 0};
  } else {
    // The field straddles two words: its high bits are the low bits of the next word.
    std::uint32_t lowCount = 32 - position_.bit;
    // At bit 28 a 10-bit field has 4 low bits here and 6 high bits in the next word, leaving the
    // cursor at bit 6.
    std::uint32_t highCount = count - lowCount;
    std::uint32_t low = wordAt(position_.word) >> position_.bit;
    std::uint32_t high = wordAt(position_.word + 1) & lowMask(highCount);
    result = low | high << lowCount;
    position_ = {position_.word + 1, highCount};
  }
  return result;
}

std::uint32_t BitReader::readString(char* buffer, std::uint32_t capacity) {
  checkInternal(buffer != nullptr && capacity != 0);
  // A set leading bit stands for the empty string; no length follows it.
  if (readBits(1) != 0) {
    buffer[0] = '\0';
    return 0;
  }
  // Seven bits per group, low group first; bit 7 announces another group. Groups beyond
  // the width of the accumulator may only carry zero bits.
  std::uint64_t length = 0;
  bool tooLong = false;
  for (std::uint32_t shift = 0;; shift += 7) {
    std::uint32_t group = readBits(8);
    if (shift < 57)
      length |= static_cast<std::uint64_t>(group & 0x7F) << shift;
    else if ((group & 0x7F) != 0)
      tooLong = true;
    if ((group & 0x80) == 0) break;
  }
  // Checked before copying, with one byte kept for the NUL. Groups 0xC8, 0x01 give 72 + 128 = 200.
  checkInternal(!tooLong && length < capacity);
  auto count = static_cast<std::uint32_t>(length);
  for (std::uint32_t i = 0; i < count; ++i) buffer[i] = static_cast<char>(readBits(8));
  buffer[count] = '\0';
  return count;
}

IrBitStream::IrBitStream(const std::uint8_t* bytes, std::uint32_t size, std::uint32_t indexWidth)
    : BitReader(bytes, size), indexWidth_(indexWidth) {
  checkInternal(indexWidth <= 32);
}

IrBitStream::~IrBitStream() = default;

void IrBitStream::readRef(std::uint32_t& kind, StreamRef& ref) {
  kind = readBits(2);
  ref.setIndex(readBits(indexWidth_));
  ref.setSubIndex(static_cast<std::uint8_t>(readBits(5)));
}

}  // namespace vorna
