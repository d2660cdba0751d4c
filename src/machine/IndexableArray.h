// Indexable register arrays, as far as operands and instructions refer to them.
#pragma once

#include <cstdint>

namespace vorna {

struct ArrayEntryParams;

struct IndexableArray {
  std::uint32_t backingType;
  std::uint32_t baseNumber;  // base register, or the base value of an immediate array
  std::uint32_t backingKind;
  // The instructions listed per array (opcode 256), through their params.
  ArrayEntryParams* firstEntry;
  ArrayEntryParams* lastEntry;
};

}  // namespace vorna
