// The bitwise instruction format (assembler opcodes 79 to 86) with its rotated 16-bit
// immediate.
#pragma once

#include <cstdint>

#include "encoder/EncoderContext.h"
#include "encoder/InstructionEncoder.h"

namespace vorna {

// A 32-bit immediate fitted to the 16-bit field: the field value, the right rotation that
// recovers it, and whether it holds the complement.
struct FittedImmediate {
  std::uint32_t value = 0;
  std::uint32_t rotation = 0;
  bool inverted = false;
};

// Fits `number`; `inverted` is the caller's starting inversion flag. Reports a value that
// fits neither as given nor complemented, and returns false for it.
bool fitBitwiseImmediate(std::uint32_t number, bool inverted, FittedImmediate* fitted,
                         EncoderContext& ctx);

int encodeBitwise(const EncodeCall& call);

}  // namespace vorna
