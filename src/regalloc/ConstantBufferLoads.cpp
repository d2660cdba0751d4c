// Constant-buffer addressing and the known-constant image.
#include "regalloc/ConstantBufferLoads.h"

#include "machine/BackendError.h"
#include "machine/HwInstruction.h"
#include "regalloc/SecondaryRegisters.h"

namespace vorna {
namespace {

constexpr std::uint32_t OPTION_BUFFER_EXTENTS = 1u << 3;
constexpr std::uint32_t OPTION_ONE_KNOWN_BUFFER = 1u << 14;
constexpr std::uint32_t OPTION_BYTE_OFFSETS = 1u << 18;

bool knownWord(const SecondaryRegisterFile* file, std::uint64_t index, std::uint32_t* value) {
  if (index >= file->knownWordCount || file->knownBits == nullptr || file->knownWords == nullptr) return false;
  if (((file->knownBits[index / 32] >> (index % 32)) & 1) == 0) return false;
  *value = file->knownWords[index];
  return true;
}

bool describesBuffer(BackendState* state, std::uint32_t buffer) {
  return (state->optionBits & OPTION_ONE_KNOWN_BUFFER) == 0 ||
         buffer == getSecondaryRegisterFile(state)->knownBufferIndex;
}

}  // namespace

std::uint32_t computeConstantAddress(BackendState* state, const ConstantLocation& location, std::uint32_t component,
                                     std::uint32_t format) {
  const std::uint32_t o = location.offset;
  const std::uint32_t c = component;
  if (state->optionBits & OPTION_BYTE_OFFSETS) {
    switch (format) {
      case 1: return o + 4 * (c >> 1);
      case 2:
        if (c == 0) return o;
        if (c == 3) return o + 4;
        raiseBackendErrorInCore(state);
      case 3: checkBackend(state, c == 0); return o;
      default: return o + 4 * c;
    }
  }
  switch (format) {
    case 1: return (c & ~1u) + 4 * o;
    case 2: checkBackend(state, c == 0); return 4 * o;
    default: return c + 4 * o;
  }
}

std::int32_t findConstantExtentIn(BackendState* state, const ConstantExtent* extents, std::uint32_t count,
                                  std::uint32_t offset, std::uint32_t* first, std::uint32_t* last) {
  for (std::uint32_t i = 0; i < count; ++i) {
    if (offset < extents[i].first || offset >= extents[i].end) continue;
    if (state->optionBits & OPTION_BYTE_OFFSETS) {
      if (first) *first = extents[i].first;
      if (last) *last = extents[i].end - 1;
    } else {
      if (first) *first = 4 * extents[i].first;
      if (last) *last = 4 * extents[i].end - 1;
    }
    return static_cast<std::int32_t>(i);
  }
  return -1;
}

std::int32_t findConstantExtent(BackendState* state, std::uint32_t, std::uint32_t, std::uint32_t*,
                                std::uint32_t*) {
  if ((state->optionBits & OPTION_BUFFER_EXTENTS) == 0) return -1;
  // The program description offers no reader for a binding record's extents yet; a
  // compile that describes extents must not go on without them.
  raiseBackendErrorInCore(state);
}

std::uint32_t readKnownConstantWord(BackendState* state, std::uint32_t elementIndex, std::uint32_t component,
                                    std::uint32_t buffer, std::uint32_t* value) {
  if (state->optionBits & OPTION_BYTE_OFFSETS) return 0;
  if (!describesBuffer(state, buffer)) return 0;
  const std::uint64_t index = std::uint64_t{component} + 4 * std::uint64_t{elementIndex};
  return knownWord(getSecondaryRegisterFile(state), index, value) ? 1 : 0;
}

std::uint32_t readKnownConstantBufferBits(BackendState* state, std::uint32_t byteOffset, std::uint32_t size,
                                          std::uint32_t buffer, std::uint32_t* value) {
  checkBackend(state, (state->optionBits & OPTION_BYTE_OFFSETS) != 0);
  checkBackend(state, size >= 1 && size <= 4);
  if (!describesBuffer(state, buffer)) return 0;
  const SecondaryRegisterFile* file = getSecondaryRegisterFile(state);
  const std::uint64_t firstBit = 8 * std::uint64_t{byteOffset};
  const std::uint64_t lastBit = firstBit + 8 * std::uint64_t{size} - 1;
  std::uint32_t low = 0;
  std::uint32_t high = 0;
  if (!knownWord(file, firstBit / 32, &low) || !knownWord(file, lastBit / 32, &high)) return 0;
  const std::uint64_t both = (std::uint64_t{high} << 32) | low;
  const std::uint64_t bits = both >> (firstBit % 32);
  *value = size == 4 ? static_cast<std::uint32_t>(bits) : static_cast<std::uint32_t>(bits & ((1ull << (8 * size)) - 1));
  return 1;
}

int compareConstantLoadAddresses(const HwInstruction* a, const HwInstruction* b) {
  return static_cast<int>(a->sources[0].registerNumber - b->sources[0].registerNumber);
}

void setKnownConstantBuffer(BackendState* state, std::uint32_t buffer) {
  getSecondaryRegisterFile(state)->knownBufferIndex = buffer;
}

}  // namespace vorna
