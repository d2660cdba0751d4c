// Reading the header, index and names of a library image with every offset checked.
#include "ir/SerializedLibrary.h"

#include "support/FatalError.h"

namespace vorna {

// Turns positions in a library image into pointers, going from the header through the index to a
// function's name and stream. Plain words come from readWord and stored offsets from
// resolveRelative; getEntry combines both, and findFunction tries the entries in index order. A
// failed check is an internal error, so callers never receive a partly filled entry. The pointers
// handed out point into the image and are good only as long as it is.
SerializedLibrary::SerializedLibrary(const std::uint8_t* image, std::uint32_t size)
    : image_(image), size_(size) {
  checkInternal(image != nullptr && size >= HEADER_SIZE);
}

SerializedLibrary SerializedLibrary::getStandardLibrary() {
  return SerializedLibrary(SERIALIZED_STANDARD_LIBRARY, SERIALIZED_STANDARD_LIBRARY_SIZE);
}

std::uint32_t SerializedLibrary::readWord(std::uint64_t offset) const {
  checkInternal(offset + 4 <= size_);
  const std::uint8_t* bytes = image_ + offset;
  return static_cast<std::uint32_t>(bytes[0]) | static_cast<std::uint32_t>(bytes[1]) << 8 |
         static_cast<std::uint32_t>(bytes[2]) << 16 | static_cast<std::uint32_t>(bytes[3]) << 24;
}

// The stored word is signed, so a target may lie before its field: base 96 with a stored -40 gives
// 56. An offset equal to size_ passes, which lets an empty stream sit at the very end.
std::uint64_t SerializedLibrary::resolveRelative(std::uint64_t base, std::uint64_t field) const {
  auto delta = static_cast<std::int32_t>(readWord(field));
  std::int64_t offset = static_cast<std::int64_t>(base) + delta;
  checkInternal(offset >= 0 && offset <= static_cast<std::int64_t>(size_));
  return static_cast<std::uint64_t>(offset);
}

std::uint32_t SerializedLibrary::getFunctionCount() const { return readWord(0); }

std::uint64_t SerializedLibrary::getIndexOffset() const {
  // The second header word is relative to its own address.
  return resolveRelative(4, 4);
}

LibraryIndexEntry SerializedLibrary::getEntry(std::uint32_t index) const {
  checkInternal(index < getFunctionCount());
  // The multiplication is done in 64 bits, so a large index cannot wrap past the check below.
  std::uint64_t entry = getIndexOffset() + std::uint64_t{INDEX_ENTRY_SIZE} * index;
  checkInternal(entry + INDEX_ENTRY_SIZE <= size_);

  std::uint64_t name = resolveRelative(entry, entry);
  std::uint64_t end = name;
  while (end < size_ && image_[end] != 0) ++end;
  checkInternal(end < size_);

  std::uint64_t stream = resolveRelative(entry + 4, entry + 4);
  std::uint32_t streamSize = readWord(entry + 12);
  checkInternal(stream + streamSize <= size_);
  return {reinterpret_cast<const char*>(image_ + name), image_ + stream, streamSize};
}

bool SerializedLibrary::findFunction(const char* name, LibraryIndexEntry& entry) const {
  StringRef wanted(name);
  for (std::uint32_t i = 0, count = getFunctionCount(); i < count; ++i) {
    LibraryIndexEntry candidate = getEntry(i);
    if (StringRef(candidate.name) == wanted) {
      entry = candidate;
      return true;
    }
  }
  return false;
}

}  // namespace vorna
