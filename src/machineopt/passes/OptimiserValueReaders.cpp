// Values that the optimiser's rewrites read from instructions whose result the compiler
// already knows.
#include "machineopt/passes/OptimiserValueReaders.h"

#include <cstring>

#include "machine/AllocatorServices.h"
#include "machine/BackendError.h"
#include "machine/BackendState.h"
#include "machine/HwInstruction.h"

namespace vorna {

namespace {

// Selects how readConstantLoadValue addresses the known buffer image: byte offsets when the bit is
// set, otherwise offsets counted in channels, four to a vector.
constexpr std::uint32_t OPTION_BYTE_OFFSETS = 1u << 18;
constexpr std::uint32_t LOAD_DYNAMIC_WORD = 0;
constexpr std::uint32_t LOAD_BUFFER_WORD = 6;

// Copies the bits through memcpy, since reading them through a cast pointer would break the
// aliasing rules.
float bitsToFloat(std::uint32_t bits) {
  float f = 0;
  std::memcpy(&f, &bits, sizeof f);
  return f;
}

}  // namespace

// Exponent 31 gets no special case: 0x7C00 widens to 65536 and 0x7FFF to 131008, not to infinity
// or NaN.
std::uint32_t widenHalfToFloatBits(std::uint32_t half) {
  const std::uint32_t sign = (half & 0x8000u) << 16;
  std::uint32_t exponent = (half >> 10) & 0x1F;
  std::uint32_t mantissa = half & 0x3FF;
  if (exponent != 0) return sign | ((exponent + 112) << 23) | (mantissa << 13);
  if (mantissa == 0) return sign;
  exponent = 113;
  // Normalises a subnormal: mantissa 1 takes ten shifts, leaving exponent 103, which is 2^-24. A
  // zero mantissa would loop forever, so it has returned already.
  while (!(mantissa & 0x400)) {
    mantissa <<= 1;
    --exponent;
  }
  return sign | (exponent << 23) | ((mantissa & 0x3FF) << 13);
}

std::uint32_t narrowFloatBitsToHalf(std::uint32_t bits) {
  const std::uint32_t sign = (bits >> 16) & 0x8000u;
  // Negative zero loses its sign here, while a tiny negative value further down keeps it.
  if ((bits & 0x7FFFFFFFu) == 0) return 0;
  // 131008 is what 0x7FFF widens to; larger magnitudes, infinity included, saturate there.
  if (bitsToFloat(bits & 0x7FFFFFFFu) > 131008.0f) return 0x7FFF | sign;
  const std::uint32_t exponent = (bits >> 23) & 0xFF;
  const std::uint32_t mantissa = bits & 0x7FFFFF;
  std::uint32_t half = 0;
  if (exponent > 112) {
    half = ((exponent - 112) << 10) | (mantissa >> 13);
  } else {
    const std::uint32_t shift = 113 - exponent;
    // Exponent 0 would give a shift of 113, undefined on a 32-bit word.
    if (shift > 23) return sign;
    half = ((mantissa | 0x800000u) >> shift) >> 13;
  }
  // For exponents above 112 this is the highest dropped bit, so ties round away from zero. A carry
  // may run into the exponent: 0x3F7FF000 gives 0x3BFF, then 0x3C00.
  if (mantissa & (1u << 12)) ++half;
  return half | sign;
}

// On a 0 return `*value` is left unwritten.
std::uint32_t readConstantLoadValue(BackendState* state, const HwInstruction* load, std::uint32_t channel,
                                    std::uint32_t storageFormat, std::uint32_t* value) {
  checkBackend(state, load->opcode == HwOpcode::CONSTANT_BUFFER_LOAD && load->destinationCount == 1);
  const std::uint32_t format = load->destinations[0].dataFormat;
  checkBackend(state, format == FORMAT_WORD || format == FORMAT_HALF);
  const std::uint32_t* p = paramWords(load);
  checkBackend(state, p != nullptr);
  // Must come before the address check, which raises an error for a source that is not immediate.
  if (p[LOAD_DYNAMIC_WORD] != 0) return 0;
  checkBackend(state, load->sourceCount != 0 && load->sources[0].registerType == REG_IMMEDIATE);
  const std::uint32_t offset = load->sources[0].registerNumber;
  const std::uint32_t buffer = p[LOAD_BUFFER_WORD];
  const AllocatorServices* services = getAllocatorServices(state, false);
  std::uint32_t bits = 0;
  if (state->optionBits & OPTION_BYTE_OFFSETS) {
    const std::uint32_t size = format == FORMAT_WORD ? 4 : 2;
    if (services == nullptr || services->readKnownBufferBits == nullptr ||
        !services->readKnownBufferBits(state, offset + channel * size, size, buffer, &bits))
      return 0;
    *value = format == FORMAT_HALF && !storageFormat ? widenHalfToFloatBits(bits) : bits;
    return 1;
  }
  // Offset 6 with channel 1 asks for vector 1, channel 3. This path yields 32-bit values even for
  // 16-bit loads, so it narrows where the byte path widens.
  if (services == nullptr || services->readKnownWord == nullptr ||
      !services->readKnownWord(state, offset / 4, channel + offset % 4, buffer, &bits))
    return 0;
  *value = format == FORMAT_HALF && storageFormat ? narrowFloatBitsToHalf(bits) : bits;
  return 1;
}

}  // namespace vorna
