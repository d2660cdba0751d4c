// Values that the optimiser's rewrites read from instructions whose result the compiler
// already knows.
#pragma once

#include <cstdint>

namespace vorna {

struct BackendState;
struct HwInstruction;

// The value channel `channel` of a constant-buffer load reads, when the known
// constant-buffer image holds it: 1 and the bits, else 0. A 16-bit load gives a 32-bit
// float unless `storageFormat` asks for the 16-bit form. Anything but a load of one
// 32- or 16-bit destination with an immediate address is an internal error.
std::uint32_t readConstantLoadValue(BackendState* state, const HwInstruction* load, std::uint32_t channel,
                                    std::uint32_t storageFormat, std::uint32_t* value);

// The conversions between the 16-bit and 32-bit float forms used there.
std::uint32_t widenHalfToFloatBits(std::uint32_t half);
std::uint32_t narrowFloatBitsToHalf(std::uint32_t bits);

}  // namespace vorna
