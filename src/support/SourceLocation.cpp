// Arithmetic on source locations and ranges; nothing here needs the source manager.
#include "support/SourceLocation.h"

#include "support/FatalError.h"

namespace vorna {

namespace {

// Moves source locations by byte offsets, and measures and joins the ranges they start. Sums are
// done in 64 bits; file offsets carry or borrow between neighbouring ids in 4 MiB steps, while
// expansion offsets stay with their index and must fit a signed range. An input without a usable
// answer gives the invalid location or the empty range, and a result the fields can't hold fails
// checkInternal.
constexpr std::int64_t BLOCK_SIZE = std::int64_t{1} << SourceLocation::FILE_BLOCK_SHIFT;

bool isExpansionOffset(std::int64_t offset) {
  return offset >= -SourceLocation::MAX_EXPANSION_OFFSET &&
         offset <= SourceLocation::MAX_EXPANSION_OFFSET;
}

// A file location as one number, so that offsets carry into the id.
std::int64_t absolutePosition(SourceLocation location) {
  // Id 2 at offset 5 becomes 2 * 4194304 + 5 = 8388613; the shift needs 64 bits, since ids run up
  // to bit 30.
  return (static_cast<std::int64_t>(location.fileId()) << SourceLocation::FILE_BLOCK_SHIFT) +
         location.fileOffset();
}

std::int32_t checkedLength(std::int64_t length) {
  checkInternal(length >= 0 && length <= INT32_MAX);
  return static_cast<std::int32_t>(length);
}

}  // namespace

SourceLocation SourceLocation::offsetBy(std::int32_t delta) const {
  if (isExpansion()) {
    std::int64_t offset = static_cast<std::int64_t>(expansionOffset()) + delta;
    // Checked before the offset is packed, because the 22-bit mask would otherwise wrap it to a
    // different valid-looking offset.
    checkInternal(isExpansionOffset(offset));
    return makeExpansionLocation(expansionIndex(), static_cast<std::int32_t>(offset));
  }
  std::uint32_t id = fileId();
  std::int64_t offset = static_cast<std::int64_t>(fileOffset()) + delta;
  // Each turn borrows one block from the id before: id 5, offset 0 moved by -1 ends as id 4,
  // offset 4194303.
  while (offset < 0) {
    // Stepping in front of the first id leaves every text.
    if (id == 0) return SourceLocation();
    --id;
    offset += BLOCK_SIZE;
  }
  // The id can be 0 here as well when the last borrow was taken from id 1, so this test is needed
  // besides the one in the loop.
  if (offset == 0x7FFFFFFF || id == 0) return SourceLocation();
  // Whole blocks in the offset move to the id: id 3, offset 4194300 moved by 10 gives 4194310, so
  // id 4, offset 6.
  std::uint64_t newId = id + static_cast<std::uint64_t>(offset >> FILE_BLOCK_SHIFT);
  checkInternal(newId < EXPANSION_BIT);
  return SourceLocation{static_cast<std::uint32_t>(newId),
                        static_cast<std::uint32_t>(offset) & OFFSET_MASK};
}

bool SourceLocation::fileLocationFits(std::uint32_t id, std::uint32_t offset) {
  // Added in 64 bits, so that a large id can't wrap round to a small sum and pass.
  return id == 0 || std::uint64_t{id} + (offset >> FILE_BLOCK_SHIFT) < EXPANSION_BIT;
}

SourceLocation SourceLocation::makeFileLocation(std::uint32_t id, std::uint32_t offset) {
  if (id == 0) return SourceLocation();
  checkInternal(fileLocationFits(id, offset));
  return SourceLocation{id + (offset >> FILE_BLOCK_SHIFT), offset & OFFSET_MASK};
}

SourceLocation SourceLocation::makeExpansionLocation(std::uint32_t index, std::int32_t offset) {
  checkInternal(index != 0 && index < EXPANSION_BIT && isExpansionOffset(offset));
  // Keeps the low 22 bits of the two's complement value: -1 is stored as 0x3FFFFF, which
  // expansionOffset extends back to -1.
  return SourceLocation{index | EXPANSION_BIT, static_cast<std::uint32_t>(offset) & OFFSET_MASK};
}

SourceLocation SourceRange::getEnd() const {
  if (!begin.isValid()) return begin;
  // The unsigned sum can't wrap, being at most 4194303 + 2147483647; negative lengths need the
  // borrowing in offsetBy.
  if (begin.isFile() && length >= 0)
    return SourceLocation::makeFileLocation(begin.fileId(), begin.fileOffset() +
                                                                static_cast<std::uint32_t>(length));
  return begin.offsetBy(length);
}

SourceRange SourceRange::fromLocations(SourceLocation a, SourceLocation b) {
  if (!a.isValid()) return SourceRange{b, 0};
  if (!b.isValid()) return SourceRange{a, 0};
  if (a.isFile() != b.isFile()) return SourceRange{a.isFile() ? a : b, 0};
  // Offsets compare only under one id or expansion index, so here a mismatch is an internal error,
  // whereas unite answers it with the empty range.
  checkInternal(a.word0 == b.word0);
  auto offsetOf = [](SourceLocation location) -> std::int64_t {
    if (location.isFile()) return location.fileOffset();
    return location.expansionOffset();
  };
  const std::int64_t offsetA = offsetOf(a);
  const std::int64_t offsetB = offsetOf(b);
  if (offsetA <= offsetB) return SourceRange{a, checkedLength(offsetB - offsetA)};
  return SourceRange{b, checkedLength(offsetA - offsetB)};
}

SourceRange SourceRange::unite(const SourceRange& a, const SourceRange& b) {
  if (a.isEmpty()) return b;
  if (b.isEmpty()) return a;
  if (a.begin.isFile() != b.begin.isFile()) return a.begin.isFile() ? a : b;
  if (a.begin.word0 != b.begin.word0) return SourceRange();

  const bool file = a.begin.isFile();
  auto position = [file](SourceLocation location) -> std::int64_t {
    if (file) return absolutePosition(location);
    return location.expansionOffset();
  };
  // Both ends of both ranges count, as a negative length puts the end before the begin. In file 1,
  // offsets 100 to 120 and 110 to 140 give low 4194404 and high 4194444, hence offset 100, length
  // 40. A gap between the ranges is covered too.
  std::int64_t points[4] = {position(a.begin), position(a.begin) + a.length, position(b.begin),
                            position(b.begin) + b.length};
  std::int64_t low = points[0];
  std::int64_t high = points[0];
  for (std::int64_t point : points) {
    if (point < low) low = point;
    if (point > high) high = point;
  }
  SourceRange result;
  result.length = checkedLength(high - low);
  if (file) {
    // A range stretched in front of its text has no location to start at.
    if (low < BLOCK_SIZE) return SourceRange();
    // Undoes absolutePosition; the id may be lower than a's when a negative length reached back
    // into an earlier block.
    result.begin = SourceLocation::makeFileLocation(
        static_cast<std::uint32_t>(low >> SourceLocation::FILE_BLOCK_SHIFT),
        static_cast<std::uint32_t>(low) & SourceLocation::OFFSET_MASK);
  } else {
    checkInternal(isExpansionOffset(low));
    result.begin = SourceLocation::makeExpansionLocation(a.begin.expansionIndex(),
                                                         static_cast<std::int32_t>(low));
  }
  return result;
}

bool SourceRange::differs(const SourceRange& a, const SourceRange& b) {
  return !(a.begin == b.begin) || a.length != b.length;
}

}  // namespace vorna
