// Channel order, immediate vectors from floats and the vector-source setters.
#include "regalloc/VectorSourceSetters.h"

#include <bit>

#include "machine/BackendError.h"
#include "machine/CoreDescription.h"
#include "machine/HwInstruction.h"
#include "machine/HwOpcodeDescriptor.h"
#include "machine/OperandEditing.h"
#include "machine/vector/VectorModel.h"

namespace vorna {

namespace {

// Writes the operands of vector instructions and converts channels, masks and floats to the forms
// those operands need. A vector source is a group of five slots, a head operand and four channel
// records, with its swizzle in parameter word i and its format in word 12 + i. The setters go
// through sourceParams, which checks the group before anything is changed. Cores lacking the
// feature tested by channelsInOrder have x and z exchanged, which the mapping functions account
// for.
constexpr std::uint32_t SWIZZLE_IN_ORDER = 0x688;
constexpr std::uint32_t SWIZZLE_X_Z_EXCHANGED = 0x60A;
// The largest magnitude of the core's half format: exponent 31 is an ordinary exponent.
constexpr float HALF_MAXIMUM = 131008.0f;

bool channelsInOrder(const BackendState* state) { return hasCoreFeature1(state->core, 13); }

// Source i needs slots 5 * i to 5 * i + 4, so i = 2 requires at least 15 sources. The returned
// pointer is the start of the whole parameter array, not of the group's part.
std::uint32_t* sourceParams(BackendState* state, HwInstruction* inst, std::uint32_t i) {
  if (i > 3 || 5 * i + 4 >= inst->sourceCount || inst->params == nullptr ||
      getOpcodeDescriptor(state, inst->opcode).paramClass != VECTOR_PARAM_CLASS)
    raiseBackendErrorInCore(state);
  return paramWords(inst);
}

void writeImmediateRecord(HwArgument* argument, std::uint32_t value, std::uint32_t format) {
  argument->registerType = REG_IMMEDIATE;
  argument->registerNumber = value;
  argument->dataFormat = format;
}

}  // namespace

std::uint32_t getIdentitySwizzle(BackendState* state) {
  return channelsInOrder(state) ? SWIZZLE_IN_ORDER : SWIZZLE_X_Z_EXCHANGED;
}

// Exchanges bits 0 and 2 and keeps bits 1 and 3 on cores with x and z swapped: mask 3 (x, y)
// becomes 6.
std::uint32_t mapChannelMaskToHardwareOrder(BackendState* state, std::uint32_t mask) {
  if (mask > 15) raiseBackendErrorInCore(state);
  if (channelsInOrder(state)) return mask;
  return (mask & 0xA) | ((mask & 1) << 2) | ((mask >> 2) & 1);
}

std::uint32_t mapChannelToHardwareOrder(BackendState* state, std::uint32_t channel) {
  if (channel > 7) raiseBackendErrorInCore(state);
  if (channelsInOrder(state)) return channel;
  // Selectors 4 to 7 don't name channels and pass through unchanged.
  static constexpr std::uint32_t EXCHANGED[8] = {2, 1, 0, 3, 4, 5, 6, 7};
  return EXCHANGED[channel];
}

std::uint32_t swapSwizzleConstantSelectors(BackendState*, std::uint32_t swizzle) {
  std::uint32_t out = 0;
  for (std::uint32_t c = 0; c < 4; ++c) {
    std::uint32_t s = (swizzle >> (3 * c)) & 7;
    // Flipping the low bit exchanges 4 with 5 and 6 with 7. Channel selectors 0 to 3 are kept, so
    // an identity swizzle comes back unchanged, and applying the function twice restores its
    // input.
    if (s >= 4) s ^= 1;
    out |= s << (3 * c);
  }
  return out;
}

std::uint32_t selectImmediateFormat(BackendState* state, std::uint32_t format) {
  return hasCoreFeature(state->core, 27) && format != 0 ? 1 : 0;
}

// Returns the half in both 16-bit halves of the word; 1.0f gives 0x3C003C00. Magnitudes above
// HALF_MAXIMUM clamp to 0x7FFF with the sign, and negative zero becomes plain zero.
std::uint32_t floatToHalfPair(float value) {
  if (value == 0.0f) return 0;
  if (value < -HALF_MAXIMUM) return 0xFFFFFFFF;
  if (value > HALF_MAXIMUM) return 0x7FFF7FFF;
  const std::uint32_t bits = std::bit_cast<std::uint32_t>(value);
  const std::uint32_t sign = (bits >> 31) ? 0x8000 : 0;
  const std::uint32_t exponent = (bits >> 23) & 0xFF;
  const std::uint32_t mantissa = bits & 0x7FFFFF;
  std::uint32_t half = 0;
  std::uint32_t round = 0;
  // Float exponents above 112 give a normal half. The exponent bias falls from 127 to 15, hence
  // the 112, and the highest dropped mantissa bit decides the rounding.
  if (exponent > 112) {
    half = sign | (((exponent - 112) << 10) & 0x7C00) | (mantissa >> 13);
    round = (mantissa >> 12) & 1;
  } else {
    // Smaller values become subnormal halves, with the implicit leading bit restored before
    // shifting: 2^-15 has exponent 112, so the shift is 1 and the result is 0x200.
    const std::uint32_t shift = 113 - exponent;
    // Values this small round to a signed zero. The exit also keeps the shift below the 32-bit
    // width, since an exponent of 0 would give 113.
    if (shift > 23) return sign ? 0x80008000 : 0;
    const std::uint32_t q = (mantissa | 0x800000) >> shift;
    half = sign | ((q >> 13) & 0x3FF);
    round = (q >> 12) & 1;
  }
  // A carry out of the mantissa runs into the exponent, which is the correct next value: 0x3FFF
  // becomes 0x4000. The clamp above keeps this from passing 0x7FFF.
  if (round) half = (half + 1) & 0xFFFF;
  return half | (half << 16);
}

// Format 0 writes the float's bits to four records, so the caller must have room for four. Other
// formats write two, each holding a pair of halves.
std::uint32_t floatToImmediateChannels(std::uint32_t format, HwArgument* firstChannel, float value) {
  if (format == 0) {
    for (std::uint32_t c = 0; c < 4; ++c) writeImmediateRecord(&firstChannel[c], std::bit_cast<std::uint32_t>(value), 0);
    return format;
  }
  const std::uint32_t pair = floatToHalfPair(value);
  for (std::uint32_t c = 0; c < 2; ++c) writeImmediateRecord(&firstChannel[c], pair, format);
  return format;
}

// The channel records are reset so that no immediates from an earlier operand remain. The swizzle
// in word i isn't touched; the caller has to set it.
void setVectorSourceFromArgument(BackendState* state, HwInstruction* inst, std::uint32_t i,
                                 const HwArgument* argument) {
  std::uint32_t* p = sourceParams(state, inst, i);
  const std::uint32_t format = argument->dataFormat;
  setSourceArgument(state, inst, 5 * i, argument);
  for (std::uint32_t r = 1; r <= 4; ++r) resetSourceArgument(state, inst, 5 * i + r);
  p[12 + i] = format;
}

void setVectorSourceToTemp(BackendState* state, HwInstruction* inst, std::uint32_t i, std::uint32_t temporary,
                           std::uint32_t format) {
  HwArgument argument;
  makeRegisterArgument(state, REG_TEMPORARY, temporary, format, &argument);
  setVectorSourceFromArgument(state, inst, i, &argument);
}

// Unlike the register setters, this also sets the swizzle, replacing whatever the caller stored
// before.
void setVectorSourceToImmediate(BackendState* state, HwInstruction* inst, std::uint32_t i, std::uint32_t value,
                                std::uint32_t format) {
  std::uint32_t* p = sourceParams(state, inst, i);
  HwArgument* head = &inst->sources[5 * i];
  head->registerType = REG_IMMEDIATE_VECTOR;
  head->registerNumber = 0;
  head->dataFormat = format;
  for (std::uint32_t c = 1; c <= 4; ++c) writeImmediateRecord(&head[c], value, format);
  p[i] = SWIZZLE_IN_ORDER;
  p[12 + i] = format;
}

void setVectorSourceToFloatImmediate(BackendState* state, HwInstruction* inst, std::uint32_t i,
                                     std::uint32_t format, float value) {
  std::uint32_t* p = sourceParams(state, inst, i);
  HwArgument* head = &inst->sources[5 * i];
  head->registerType = REG_IMMEDIATE_VECTOR;
  head->registerNumber = 0;
  head->dataFormat = format;
  floatToImmediateChannels(format, &head[1], value);
  // The in-order swizzle serves both channel orders here, because the channels hold the same
  // value.
  p[i] = SWIZZLE_IN_ORDER;
  p[12 + i] = format;
}

}  // namespace vorna
