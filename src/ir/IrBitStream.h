// The bottom layer of the serialized-IR reader: fields of 1 to 32 bits packed into 32-bit
// little-endian words, length-prefixed strings, and references to earlier records.
#pragma once

#include <cstdint>

#include "support/Containers.h"

namespace vorna {

// The next unread bit: a word index and a bit offset inside that word (0 to 31).
struct StreamPosition {
  std::uint32_t word = 0;
  std::uint32_t bit = 0;

  friend bool operator==(StreamPosition a, StreamPosition b) {
    return a.word == b.word && a.bit == b.bit;
  }
  friend bool operator<(StreamPosition a, StreamPosition b) {
    return a.word != b.word ? a.word < b.word : a.bit < b.bit;
  }
};

// The key under which the IR reader files what it has read: in this format the index is a
// word index and the sub-index a bit offset, so a StreamRef names a stream position.
class StreamRef {
public:
  StreamRef() = default;
  explicit StreamRef(StreamPosition position)
      : index_(position.word), subIndex_(static_cast<std::uint8_t>(position.bit)) {}

  std::uint32_t getIndex() const { return index_; }
  std::uint8_t getSubIndex() const { return subIndex_; }
  void setIndex(std::uint32_t index) { index_ = index; }
  void setSubIndex(std::uint8_t subIndex) { subIndex_ = subIndex; }

  friend bool operator<(const StreamRef& a, const StreamRef& b) {
    return a.index_ != b.index_ ? a.index_ < b.index_ : a.subIndex_ < b.subIndex_;
  }
  friend bool operator==(const StreamRef& a, const StreamRef& b) {
    return a.index_ == b.index_ && a.subIndex_ == b.subIndex_;
  }

private:
  std::uint32_t index_ = 0;
  std::uint8_t subIndex_ = 0;
};

// Reads forward only. A read past the last word is an internal error, so a truncated or
// malformed stream never reaches memory outside the copy of its words.
class BitReader {
public:
  // Every caller reads strings into a buffer of this size.
  static constexpr std::uint32_t STRING_CAPACITY = 256;

  // Copies the bytes as size / 4 words; a size that is not a multiple of 4 is an internal
  // error.
  BitReader(const std::uint8_t* bytes, std::uint32_t size);
  virtual ~BitReader();
  BitReader(const BitReader&) = delete;
  BitReader& operator=(const BitReader&) = delete;

  // The next `count` bits (0 to 32), least significant first.
  std::uint32_t readBits(std::uint32_t count);
  // Reads one string into the buffer, NUL-terminated, and returns its length; a length not
  // below the capacity is an internal error.
  std::uint32_t readString(char* buffer, std::uint32_t capacity);
  StreamPosition getPosition() const { return position_; }
  std::uint32_t getWordCount() const { return static_cast<std::uint32_t>(words_.size()); }
  // Names the section that starts here; sections leave no trace in the stream.
  void mark(const char* section) { (void)section; }

private:
  std::uint32_t wordAt(std::uint32_t index) const;

  Vector<std::uint32_t> words_;
  StreamPosition position_;
};

// A BitReader whose references carry an index of a fixed width (12 in the standard library).
class IrBitStream : public BitReader {
public:
  IrBitStream(const std::uint8_t* bytes, std::uint32_t size, std::uint32_t indexWidth);
  ~IrBitStream() override;

  std::uint32_t getIndexWidth() const { return indexWidth_; }
  // A reference: its kind (2 bits), the index (index-width bits), the sub-index (5 bits).
  void readRef(std::uint32_t& kind, StreamRef& ref);

private:
  std::uint32_t indexWidth_;
};

}  // namespace vorna
