// The code generator's description of the program it hands to the back end: a record of
// 32-bit words, read only through named accessors.
#pragma once

#include <cstdint>

#include "machine/ProgramKind.h"

namespace vorna {

struct ProgramDescription {
  static constexpr std::uint32_t KIND_WORD = 2;
  static constexpr std::uint32_t PARTITION_MODE_WORD = 14;
  static constexpr std::uint32_t LEVEL_WORD = 44;
  static constexpr std::uint32_t WORD_COUNT = 193;  // binding records run to word 192

  std::uint32_t words[WORD_COUNT];

  ProgramKind getProgramKind() const { return static_cast<ProgramKind>(words[KIND_WORD]); }
  std::uint32_t getPartitionMode() const { return words[PARTITION_MODE_WORD]; }
  std::uint32_t getLevelWord() const { return words[LEVEL_WORD]; }
};

}  // namespace vorna
