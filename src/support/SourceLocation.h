// Source locations: a file id or a macro-expansion index (top bit set) and an offset.
#pragma once

#include <cstdint>

namespace vorna {

struct SourceLocation {
  // Bit 31 set: expansion index; clear: file id (0 = no location).
  std::uint32_t word0 = 0;
  // File locations: offset within the id's 4 MiB block; expansions: signed 22-bit offset.
  std::uint32_t word1 = 0;

  static constexpr std::uint32_t EXPANSION_BIT = 0x80000000u;
  static constexpr std::uint32_t OFFSET_MASK = 0x3FFFFFu;
  // A text gets one file id for every 4 MiB it holds.
  static constexpr std::uint32_t FILE_BLOCK_SHIFT = 22;
  // Expansion offsets are signed 22-bit values, symmetric around 0.
  static constexpr std::int32_t MAX_EXPANSION_OFFSET = 2097151;

  bool isValid() const { return word0 != 0 || word1 != 0; }
  bool isExpansion() const { return (word0 & EXPANSION_BIT) != 0; }
  bool isFile() const { return !isExpansion(); }
  std::uint32_t fileId() const { return word0; }
  std::uint32_t expansionIndex() const { return word0 & ~EXPANSION_BIT; }
  std::uint32_t fileOffset() const { return word1 & OFFSET_MASK; }
  // The signed offset of an expansion location.
  std::int32_t expansionOffset() const {
    return static_cast<std::int32_t>((word1 & OFFSET_MASK) << 10) >> 10;
  }

  // The location `delta` bytes away. File locations carry across 4 MiB blocks into the
  // neighbouring ids; stepping before id 1 gives the invalid location. Expansion
  // locations keep their index and must stay within the signed offset range.
  SourceLocation offsetBy(std::int32_t delta) const;

  // A byte of the text whose first id is `id`: offsets beyond 4 MiB move into the
  // following ids. Id 0 gives the invalid location; running out of ids is an internal
  // error (SourceManager::makeFileLocation reports it first).
  static SourceLocation makeFileLocation(std::uint32_t id, std::uint32_t offset);
  // Whether makeFileLocation(id, offset) stays below the expansion bit.
  static bool fileLocationFits(std::uint32_t id, std::uint32_t offset);
  // A location inside expansion `index` (never 0), `offset` bytes from its spelling.
  static SourceLocation makeExpansionLocation(std::uint32_t index, std::int32_t offset);

  friend bool operator==(SourceLocation a, SourceLocation b) {
    return a.word0 == b.word0 && a.word1 == b.word1;
  }
};

static_assert(sizeof(SourceLocation) == 8);

struct SourceRange {
  SourceLocation begin;
  std::int32_t length = 0;

  bool isEmpty() const { return !begin.isValid(); }

  // The location just past the range.
  SourceLocation getEnd() const;

  // The range between two locations of one file id (or one expansion), whichever comes
  // first; an invalid location yields an empty-length range at the other one, and a file
  // location wins over an expansion location.
  static SourceRange fromLocations(SourceLocation a, SourceLocation b);
  // The smallest range covering both. Ranges in different files or expansions have no
  // union (the empty range); a file range wins over an expansion range.
  static SourceRange unite(const SourceRange& a, const SourceRange& b);
  // Whether the two ranges differ in any of their three words.
  static bool differs(const SourceRange& a, const SourceRange& b);
};

}  // namespace vorna
