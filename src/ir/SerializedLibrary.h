// The precompiled function library as it lies in read-only data: a header, the function
// streams, an index of 16-byte entries and the table of mangled names.
#pragma once

#include <cstdint>

#include "support/StringRef.h"

namespace vorna {

// One index entry, resolved against the image.
struct LibraryIndexEntry {
  const char* name;  // NUL-terminated inside the image
  const std::uint8_t* stream;
  std::uint32_t streamSize;
};

// A view of an image and its size. The image is data of the program, but every offset read
// from it is checked against the size: a malformed image is an internal error, never a read
// outside it.
class SerializedLibrary {
public:
  static constexpr std::uint32_t HEADER_SIZE = 8;
  static constexpr std::uint32_t INDEX_ENTRY_SIZE = 16;

  // Internal error when the image cannot hold its header.
  SerializedLibrary(const std::uint8_t* image, std::uint32_t size);

  // The image built into the module.
  static SerializedLibrary getStandardLibrary();

  const std::uint8_t* getImage() const { return image_; }
  std::uint32_t getSize() const { return size_; }
  std::uint32_t getFunctionCount() const;
  LibraryIndexEntry getEntry(std::uint32_t index) const;
  // The first entry, in index order, whose name equals the text; false when none does.
  bool findFunction(const char* name, LibraryIndexEntry& entry) const;

private:
  std::uint32_t readWord(std::uint64_t offset) const;
  // The image offset of `base` plus the signed word stored at `field`.
  std::uint64_t resolveRelative(std::uint64_t base, std::uint64_t field) const;
  std::uint64_t getIndexOffset() const;

  const std::uint8_t* image_;
  std::uint32_t size_;
};

// The built-in image and its size in bytes (defined by the library's data file).
extern const std::uint8_t SERIALIZED_STANDARD_LIBRARY[];
extern const std::uint32_t SERIALIZED_STANDARD_LIBRARY_SIZE;

}  // namespace vorna
