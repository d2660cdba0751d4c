// The Fletcher-style checksum over 16-bit words and the name checksum built on it.
#include "support/Checksum.h"

namespace vorna {

namespace {

// Words per block between folds; keeps both sums within 32 bits for any length.
constexpr std::uint32_t BLOCK_WORDS = 360;

std::uint32_t fold(std::uint32_t x) { return (x & 0xFFFF) + (x >> 16); }

}  // namespace

std::uint32_t fletcher32Update(const void* bytes, std::uint32_t length, std::uint32_t seed) {
  const auto* data = static_cast<const unsigned char*>(bytes);
  std::uint32_t sum1 = seed & 0xFFFF;
  std::uint32_t sum2 = seed >> 16;
  std::uint32_t words = length / 2 + (length & 1);
  std::uint32_t index = 0;
  while (words != 0) {
    std::uint32_t block = words < BLOCK_WORDS ? words : BLOCK_WORDS;
    words -= block;
    for (std::uint32_t i = 0; i < block; ++i, index += 2) {
      std::uint32_t word = data[index];
      // An odd length leaves the last byte as a word of its own.
      if (index + 1 < length)
        word |= static_cast<std::uint32_t>(data[index + 1]) << 8;
      sum1 += word;
      sum2 += sum1;
    }
    sum1 = fold(sum1);
    sum2 = fold(sum2);
  }
  // No second fold: a 17-bit sum1 merges its carry into sum2's lowest bit, and ids depend on it.
  return sum1 | (sum2 << 16);
}

std::uint32_t fletcher32AddWord(std::uint32_t state, std::uint32_t word) {
  std::uint32_t s1 = state & 0xFFFF;
  std::uint32_t s2 = state >> 16;
  std::uint32_t a = s1 + (word & 0xFFFF);
  std::uint32_t b = a + s2;
  std::uint32_t c = a + (word >> 16);
  std::uint32_t d = b + c;
  return fold(b) | (fold(d) << 16);
}

std::uint32_t nameChecksum(const char* text, std::uint32_t length) {
  return fletcher32Update(text, length, 0xFFFFFFFF);
}

}  // namespace vorna
