// The byte image builder of the program-binary writer.
#include "encoder/BinaryImageBuilder.h"

#include <cstring>

#include "support/FatalError.h"
#include "support/Memory.h"

namespace vorna {

BinaryImageBuilder::~BinaryImageBuilder() {
  if (imageData_ != nullptr) freeMemory(imageData_);
}

// Drops any earlier image along with its slots and strings, so one builder can serve several
// images in turn.
void BinaryImageBuilder::init(std::uint32_t byteSwap, std::uint32_t initialCapacity) {
  if (imageData_ != nullptr) freeMemory(imageData_);
  imageData_ = nullptr;
  imageCapacity_ = 0;
  byteSwap_ = byteSwap;
  imageSize_ = 0;
  idBase_ = 0;
  slots_.reset();
  stringReferences_.reset();
  stringPool_.reset();
  imageData_ = static_cast<std::uint8_t*>(allocate(initialCapacity));
  imageCapacity_ = initialCapacity;
}

// Overwrites bytes that already count towards the image size and never extends it. The sum is
// taken in 64 bits so that a position near the 32-bit limit cannot wrap past the check.
void BinaryImageBuilder::storeAt(std::uint32_t position, std::uint32_t value,
                                 std::uint32_t width) {
  checkInternal(static_cast<std::uint64_t>(position) + width <= imageSize_);
  for (std::uint32_t i = 0; i < width; ++i) {
    // For 0x1234 at width 2, the swapped order shifts by 8 then 0 and stores 12 34, while the
    // plain order stores 34 12. Working by shifts keeps the result independent of the host's byte
    // order.
    const std::uint32_t shift = byteSwap_ != 0 ? 8 * (width - 1 - i) : 8 * i;
    imageData_[position + i] = static_cast<std::uint8_t>(value >> shift);
  }
}

void BinaryImageBuilder::put(std::uint32_t value, std::uint32_t width, bool checkAlignment) {
  if (width == 2) checkInternal(value <= 0xFFFF);
  if (width == 1) checkInternal(value <= 0xFF);
  if (checkAlignment && width > 1) checkInternal(imageSize_ % width == 0);
  // Reaching the capacity exactly already grows.
  const std::uint64_t end = static_cast<std::uint64_t>(imageSize_) + width;
  // Capacity stays strictly above the size: with capacity 16, size 12 and width 4, the end is 16,
  // so grow is asked for 17 and doubles to 32.
  if (end >= imageCapacity_) grow(end + 1);
  // The size must rise first, because storeAt rejects a position beyond it.
  imageSize_ += width;
  storeAt(imageSize_ - width, value, width);
}

void BinaryImageBuilder::grow(std::uint64_t needed) {
  std::uint64_t capacity = imageCapacity_ != 0 ? imageCapacity_ : 1;
  while (capacity < needed) capacity *= 2;
  // Keeps the doubled capacity within the 32-bit field it is stored in.
  if (capacity >= 0xFFFFFFFFu) raiseFatalError(FATAL_INTERNAL_ERROR);
  if (capacity == imageCapacity_) return;
  auto* block = static_cast<std::uint8_t*>(allocate(static_cast<std::size_t>(capacity)));
  if (imageSize_ != 0) std::memcpy(block, imageData_, imageSize_);
  // The image moves to a new block here, so a pointer from getData must not be kept across calls
  // that add bytes.
  if (imageData_ != nullptr) freeMemory(imageData_);
  imageData_ = block;
  imageCapacity_ = static_cast<std::uint32_t>(capacity);
}

void BinaryImageBuilder::align(std::uint32_t boundary) {
  checkInternal(boundary != 0 && (boundary & (boundary - 1)) == 0);
  // Size 13 with boundary 8 gives 20 with the low three bits cleared, which is 16, so three zero
  // bytes follow. A size already on the boundary gains none.
  const std::uint64_t aligned = (static_cast<std::uint64_t>(imageSize_) + boundary - 1) &
                                ~static_cast<std::uint64_t>(boundary - 1);
  if (aligned >= imageCapacity_) grow(aligned + 1);
  std::memset(imageData_ + imageSize_, 0, static_cast<std::size_t>(aligned - imageSize_));
  imageSize_ = static_cast<std::uint32_t>(aligned);
}

void BinaryImageBuilder::reserveSlot(std::uint32_t id) {
  // The position is recorded before put advances the size. Alignment is not checked here but in
  // takeSlot, when the slot is patched.
  slots_.push_back({id | idBase_, imageSize_, 4});
  put(0, 4, false);
}

bool BinaryImageBuilder::takeSlot(std::uint32_t id, std::uint32_t width, ImageOffsetSlot& slot) {
  for (std::size_t i = 0; i < slots_.size(); ++i) {
    if (slots_[i].id != id) continue;
    slot = slots_[i];
    checkInternal(slot.width == width && slot.position % width == 0);
    // The last slot fills the gap, so slot order is not kept; lookups go by id and do not depend
    // on it.
    slots_[i] = slots_.back();
    slots_.pop_back();
    return true;
  }
  return false;
}

template <typename Value>
void BinaryImageBuilder::patchSlots(std::uint32_t id, Value value) {
  ImageOffsetSlot slot;
  bool found = false;
  // Each match is removed as it is found, which ends the loop and leaves the id free to be
  // reserved again.
  while (takeSlot(id | idBase_, 4, slot)) {
    storeAt(slot.position, value(slot.position), 4);
    found = true;
  }
  checkInternal(found);
}

void BinaryImageBuilder::patchSlotValue(std::uint32_t id, std::uint32_t value) {
  patchSlots(id, [value](std::uint32_t) { return value; });
}

void BinaryImageBuilder::patchSlotOffset(std::uint32_t id, std::uint32_t targetOffset) {
  // The subtraction wraps for a target before the slot: target 8 and position 20 store 0xFFFFFFF4,
  // which reads as -12 when signed.
  patchSlots(id, [targetOffset](std::uint32_t position) { return targetOffset - position; });
}

void BinaryImageBuilder::putStringRef(const char* text) {
  checkInternal(text != nullptr);
  // The pool size doubles as the "not found" mark. A stored string always starts below it, since
  // even an empty one takes up its terminator.
  std::uint32_t poolOffset = static_cast<std::uint32_t>(stringPool_.size());
  for (const ImageStringReference& reference : stringReferences_) {
    if (std::strcmp(stringPool_.data() + reference.poolOffset, text) == 0) {
      poolOffset = reference.poolOffset;
      break;
    }
  }
  if (poolOffset == stringPool_.size()) stringPool_.append(text, text + std::strlen(text) + 1);
  stringReferences_.push_back({1, poolOffset, imageSize_});
  put(0, 4, false);
}

void BinaryImageBuilder::finish() {
  // Taken before the pool is appended, as the references count from here. With the pool at 100, a
  // string at pool offset 6 and its word at 40, the word receives 66.
  const std::uint32_t poolStart = imageSize_;
  const std::uint32_t poolLength = static_cast<std::uint32_t>(stringPool_.size());
  if (poolLength != 0) {
    const std::uint64_t end = static_cast<std::uint64_t>(imageSize_) + poolLength;
    if (end >= imageCapacity_) grow(end + 1);
    std::memcpy(imageData_ + imageSize_, stringPool_.data(), poolLength);
    imageSize_ += poolLength;
  }
  for (const ImageStringReference& reference : stringReferences_) {
    checkInternal(reference.position % 4 == 0);
    storeAt(reference.position, poolStart + reference.poolOffset - reference.position, 4);
  }
  stringReferences_.reset();
  stringPool_.reset();
}

}  // namespace vorna
