// Spells vector types the way the language writes them ("float4", "unsigned char2"), for
// messages that name a type of the IR.
#pragma once

#include <cstdint>

#include "support/InlineVector.h"

namespace vorna {

class TypeNameFormatter {
public:
  // Scalar kinds are numbered as the IR numbers them (0 bool .. 12 uint8); the layers
  // above the support library pass them as plain numbers.
  static constexpr std::uint32_t SCALAR_KIND_LIMIT = 13;

  // Appends the name of the vector type and a NUL; a NUL already ending the buffer is
  // written over, and with `clear` the buffer is emptied first. A count of 1 names the
  // scalar. A kind past the IR's kinds is an internal error.
  void formatVectorType(InlineByteVector& buffer, std::uint32_t scalarKind,
                        std::uint32_t componentCount, bool clear) const;
};

}  // namespace vorna
