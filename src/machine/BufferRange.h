// A range of memory-held temporaries: one per buffer slot of the state, built by the code
// generator, promoted to registers by the pipeline or expanded into memory accesses.
#pragma once

#include <cstdint>

namespace vorna {

struct BufferRange {
  std::uint32_t generatorWord;  // the code generator's
  std::uint32_t byteSize;       // size in memory units
  std::uint32_t elementCount;
  std::uint32_t useScore;       // 0: nothing uses the range
  std::uint32_t extraScore;
  std::uint32_t formatKind;     // 0 to 11
  std::uint32_t arrayIndex;     // -1 once promoted to plain temporaries
  std::uint32_t firstTemporary;
  std::uint32_t staticAccess;   // non-zero when every access has a fixed place
  std::uint32_t promoted;
};

}  // namespace vorna
