// Channel order of the core's vector registers, immediate vectors built from floats, and
// the setters that make a source of a vector instruction a temporary, an argument record
// or an immediate vector.
#pragma once

#include <cstdint>

namespace vorna {

struct BackendState;
struct HwArgument;
struct HwInstruction;

// 0x688 (x, y, z, w) on cores that hold channels in order, else 0x60A (x and z exchanged).
std::uint32_t getIdentitySwizzle(BackendState* state);
std::uint32_t mapChannelMaskToHardwareOrder(BackendState* state, std::uint32_t mask);
std::uint32_t mapChannelToHardwareOrder(BackendState* state, std::uint32_t channel);
// In each selector exchanges the constants 0 and 1 (4, 5) and 2 and 0.5 (6, 7).
std::uint32_t swapSwizzleConstantSelectors(BackendState* state, std::uint32_t swizzle);
// The format of an immediate vector of a value of `format`: 1 for a non-zero format on
// cores with vector forms, else 0.
std::uint32_t selectImmediateFormat(BackendState* state, std::uint32_t format);

// Writes the channel records that hold `value`: four single-precision words for format
// 0, or two words of two half-precision values for any other format. Returns the format.
std::uint32_t floatToImmediateChannels(std::uint32_t format, HwArgument* firstChannel, float value);
// The 32-bit word of two equal half-precision values that `floatToImmediateChannels`
// writes for a value.
std::uint32_t floatToHalfPair(float value);

// Source i takes the argument record (with its index part); its channel records are reset.
void setVectorSourceFromArgument(BackendState* state, HwInstruction* inst, std::uint32_t i,
                                 const HwArgument* argument);
void setVectorSourceToTemp(BackendState* state, HwInstruction* inst, std::uint32_t i, std::uint32_t temporary,
                           std::uint32_t format);
// The two immediate setters write the records' fields directly and keep no use entries:
// they are for sources that hold no register.
void setVectorSourceToImmediate(BackendState* state, HwInstruction* inst, std::uint32_t i, std::uint32_t value,
                                std::uint32_t format);
void setVectorSourceToFloatImmediate(BackendState* state, HwInstruction* inst, std::uint32_t i,
                                     std::uint32_t format, float value);

}  // namespace vorna
