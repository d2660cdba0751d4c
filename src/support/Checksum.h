// The Fletcher-style checksum that names passes, transforms and built-ins and hashes uniqued objects.
#pragma once

#include <cstdint>

namespace vorna {

// Sums little-endian 16-bit words of the bytes into the state seed (sum2 << 16 | sum1).
// Both sums fold once per 360-word block only; the result is bit-exact for ids and hashes.
std::uint32_t fletcher32Update(const void* bytes, std::uint32_t length, std::uint32_t seed);

// Feeds one 32-bit word (low half, then high half) into a running state.
std::uint32_t fletcher32AddWord(std::uint32_t state, std::uint32_t word);

// The checksum that identifies a name: fletcher32Update seeded with 0xFFFFFFFF.
std::uint32_t nameChecksum(const char* text, std::uint32_t length);

// A name's identity as a checksum.
struct NameId {
  std::uint32_t value = 0;

  NameId() = default;
  NameId(const char* text, std::uint32_t length) : value(nameChecksum(text, length)) {}

  friend bool operator==(NameId a, NameId b) { return a.value == b.value; }
};

}  // namespace vorna
