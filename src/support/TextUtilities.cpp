// Checksummed names, look-up by checksum and the edit distance.
#include "support/TextUtilities.h"

#include <cstring>

#include "support/Checksum.h"
#include "support/FatalError.h"
#include "support/Memory.h"

namespace vorna {

// Names are reduced to checksums so that tables can be searched by comparing one word per entry.
// The constructor and the look-up both use nameChecksum over the bytes without the NUL, which
// keeps their results comparable. The edit distance stands apart: it fills a temporary matrix,
// reads its last cell and frees it.
HashedStringRef::HashedStringRef(StringRef text)
    : checksum(nameChecksum(text.data(), text.size())), name(text) {}

const void* findEntryByChecksum(const ChecksummedEntryTable& table, const char* name) {
  std::uint32_t checksum =
      nameChecksum(name, name ? static_cast<std::uint32_t>(std::strlen(name)) : 0);
  std::uint32_t count = table.getEntryCount();
  for (std::uint32_t i = 0; i < count; ++i) {
    const void* entry = table.getEntry(i);
    std::uint32_t entryChecksum;
    // Copies the first word out because the entry's real type is unknown here.
    std::memcpy(&entryChecksum, entry, sizeof entryChecksum);
    if (entryChecksum == checksum) return entry;
  }
  return nullptr;
}

std::uint32_t editDistance(const char* a, std::uint32_t lengthA, const char* b,
                           std::uint32_t lengthB) {
  std::size_t columns = std::size_t{lengthB} + 1;
  std::size_t rows = std::size_t{lengthA} + 1;
  // Dividing keeps the test itself from overflowing; columns is at least 1.
  if (rows > SIZE_MAX / sizeof(std::uint32_t) / columns) raiseFatalError(FATAL_OUT_OF_MEMORY);
  auto* d = static_cast<std::uint32_t*>(allocate(rows * columns * sizeof(std::uint32_t)));
  auto at = [&](std::size_t i, std::size_t j) -> std::uint32_t& { return d[i * columns + j]; };
  // Turning i bytes into an empty string takes i deletions; the first row does the same for
  // insertions.
  for (std::uint32_t i = 0; i <= lengthA; ++i) at(i, 0) = i;
  for (std::uint32_t j = 0; j <= lengthB; ++j) at(0, j) = j;
  std::uint32_t result = lengthB;
  if (lengthA != 0) {
    for (std::uint32_t i = 1; i <= lengthA; ++i) {
      for (std::uint32_t j = 1; j <= lengthB; ++j) {
        std::uint32_t cost = a[i - 1] == b[j - 1] ? 0 : 1;
        std::uint32_t best = at(i - 1, j) + 1;
        if (at(i, j - 1) + 1 < best) best = at(i, j - 1) + 1;
        if (at(i - 1, j - 1) + cost < best) best = at(i - 1, j - 1) + cost;
        // Swapped neighbours: "ab" to "ba" takes at(0, 0) + 1, so 1 instead of 2.
        if (i >= 2 && j >= 2 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1] &&
            at(i - 2, j - 2) + cost < best)
          best = at(i - 2, j - 2) + cost;
        at(i, j) = best;
      }
    }
    result = at(lengthA, lengthB);
  }
  freeMemory(d);
  return result;
}

}  // namespace vorna
