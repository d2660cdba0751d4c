// Shared text routines: checksummed names, look-up by name checksum, pointer ranges and
// the edit distance behind near-name suggestions.
#pragma once

#include <cstdint>

#include "support/StringRef.h"

namespace vorna {

// A name with its checksum (nameChecksum of its bytes).
struct HashedStringRef {
  std::uint32_t checksum = 0;
  StringRef name;

  HashedStringRef() = default;
  explicit HashedStringRef(StringRef text);
};

// A cursor over an array: the current element and how many remain from it.
template <typename T>
struct PointerRange {
  T* current = nullptr;
  std::uint32_t remaining = 0;

  PointerRange() = default;
  PointerRange(T* first, std::uint32_t count) : current(first), remaining(count) {}

  bool empty() const { return remaining == 0; }
  T& front() const { return *current; }
  T* begin() const { return current; }
  T* end() const { return current + remaining; }

  // Steps past the current element; an exhausted range holds no pointer.
  void dropFront() {
    if (remaining == 0) return;
    --remaining;
    ++current;
    if (remaining == 0) current = nullptr;
  }
};

// A table whose entries each begin with a u32 name checksum (the target's built-ins).
class ChecksummedEntryTable {
public:
  virtual ~ChecksummedEntryTable() = default;
  virtual std::uint32_t getEntryCount() const = 0;
  // The entry of an index below getEntryCount(); its first word is the checksum.
  virtual const void* getEntry(std::uint32_t index) const = 0;
};

// The first entry whose checksum equals that of the NUL-terminated name, or null. Names
// with equal checksums are not told apart.
const void* findEntryByChecksum(const ChecksummedEntryTable& table, const char* name);

// Optimal-string-alignment distance between two byte strings, case-sensitive: insertions,
// deletions, substitutions and transpositions of neighbours each cost 1.
std::uint32_t editDistance(const char* a, std::uint32_t lengthA, const char* b,
                           std::uint32_t lengthB);
inline std::uint32_t editDistance(StringRef a, StringRef b) {
  return editDistance(a.data(), a.size(), b.data(), b.size());
}

}  // namespace vorna
