// Where one uniform variable lives in the hardware program: the record the code generator
// fills and the target transforms and the program writer read.
#pragma once

#include <cstdint>

#include "ir/IrVocabulary.h"

namespace vorna {

struct UniformBinding {
  static constexpr std::uint32_t UNSET_RANGE = 20;
  // The kind of the part of the default buffer placed in memory, and of the literal buffer.
  static constexpr std::uint32_t DEFAULT_BUFFER_IN_MEMORY = 15;
  static constexpr std::uint32_t LITERAL_BUFFER = 17;
  static constexpr std::uint32_t DEFAULT_LAYOUT = 4;
  static constexpr std::uint32_t FLOAT_LAYOUT = 8;
  static constexpr std::uint32_t NO_FLOAT_FORMAT = 9;

  std::uint32_t rangeKind = UNSET_RANGE;
  std::int32_t elementIndex = -1;
  // The byte offset of the variable from its buffer's base address.
  std::uint32_t offset = 0;
  // The register unit in bytes.
  std::uint32_t layout = DEFAULT_LAYOUT;
  std::uint32_t floatFormat = NO_FLOAT_FORMAT;

  void initUnset() { *this = UniformBinding(); }
  void init(std::uint32_t kind, std::uint32_t byteOffset);
  // Internal error while the element index is unset.
  std::int32_t getElementIndex() const;
  // Only fp32 (format 0) and fp16 (format 1) have a float format.
  void setFloatFormat(IrScalarKind kind);
};

}  // namespace vorna
