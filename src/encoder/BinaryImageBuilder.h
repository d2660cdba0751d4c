// Builds a flat byte image: integers of fixed width in either byte order, padding, numbered
// 4-byte holes patched once their value is known, and a pool of NUL-terminated strings
// appended at the end, each reference becoming an offset relative to its own position.
#pragma once

#include <cstdint>

#include "support/InlineVector.h"

namespace vorna {

struct ImageOffsetSlot {
  std::uint32_t id;
  std::uint32_t position;
  std::uint32_t width;
};

struct ImageStringReference {
  std::uint32_t kind;  // 1: self-relative
  std::uint32_t poolOffset;
  std::uint32_t position;
};

class BinaryImageBuilder {
public:
  BinaryImageBuilder() = default;
  ~BinaryImageBuilder();
  BinaryImageBuilder(const BinaryImageBuilder&) = delete;
  BinaryImageBuilder& operator=(const BinaryImageBuilder&) = delete;

  // Starts an empty image of the given capacity; a non-zero flag stores every 16- and
  // 32-bit value big-endian.
  void init(std::uint32_t byteSwap, std::uint32_t initialCapacity);

  void putU32(std::uint32_t value) { put(value, 4, true); }
  void putI32(std::int32_t value) { put(static_cast<std::uint32_t>(value), 4, true); }
  void putU16(std::uint32_t value) { put(value, 2, true); }
  void putU8(std::uint32_t value) { put(value, 1, true); }
  // Pads with zero bytes to the next multiple of a power-of-two boundary.
  void align(std::uint32_t boundary);

  // A zero word at the current position, to be patched later under the id.
  void reserveSlot(std::uint32_t id);
  // Stores the value into every slot of the id; an id without a slot is an internal error.
  void patchSlotValue(std::uint32_t id, std::uint32_t value);
  // Stores into every slot of the id its distance to the target offset.
  void patchSlotOffset(std::uint32_t id, std::uint32_t targetOffset);
  // A word that will hold the offset of the text in the pool, relative to the word.
  void putStringRef(const char* text);
  // Appends the pool and resolves every string reference; once, after the last one.
  void finish();

  bool hasSlotsLeft() const { return !slots_.empty(); }
  std::uint32_t getSize() const { return imageSize_; }
  std::uint32_t getCapacity() const { return imageCapacity_; }
  const std::uint8_t* getData() const { return imageData_; }

private:
  void put(std::uint32_t value, std::uint32_t width, bool checkAlignment);
  void storeAt(std::uint32_t position, std::uint32_t value, std::uint32_t width);
  void grow(std::uint64_t needed);
  bool takeSlot(std::uint32_t id, std::uint32_t width, ImageOffsetSlot& slot);
  template <typename Value>
  void patchSlots(std::uint32_t id, Value value);

  std::uint32_t byteSwap_ = 0;
  InlineVector<ImageOffsetSlot, 16> slots_;
  InlineVector<ImageStringReference, 16> stringReferences_;
  std::uint8_t* imageData_ = nullptr;
  InlineVector<char, 64> stringPool_;
  std::uint32_t imageSize_ = 0;
  std::uint32_t imageCapacity_ = 0;
  std::uint32_t idBase_ = 0;
};

}  // namespace vorna
