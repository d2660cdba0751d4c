// Indexable register arrays, as far as operands and instructions refer to them.
#pragma once

#include <cstdint>

namespace vorna {

struct ArrayEntryParams;
struct RegisterChain;

struct IndexableArray {
  std::uint32_t backingType;
  std::uint32_t baseNumber;  // base register, or the base value of an immediate array
  std::uint32_t backingKind;
  // The instructions listed per array (opcode 256), through their params.
  ArrayEntryParams* firstEntry;
  ArrayEntryParams* lastEntry;
  // The chains of the array's elements read as registers (type 24) and as immediates (25).
  RegisterChain* elementChain = nullptr;
  RegisterChain* immediateChain = nullptr;
  // Channel bits one element spans in the backing registers, and the element count.
  std::uint32_t channelSpan = 4;
  std::uint32_t elementCount = 0;
};

}  // namespace vorna
