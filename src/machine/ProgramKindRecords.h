// The per-kind records of the program the back end compiles: the fragment record and the
// smaller record of vertex programs (kind 2 included), made by the state's set-up and
// filled by the code generator and the passes.
#pragma once

#include <cstdint>

namespace vorna {

struct BackendState;

// A word record; the machine core itself reads word 36 (the sample count).
inline constexpr std::uint32_t FRAGMENT_RECORD_WORDS = 64;
inline constexpr std::uint32_t FRAGMENT_RECORD_SAMPLE_COUNT_WORD = 36;
// Words 0 to 9 start at 9 (no data format recorded yet).
inline constexpr std::uint32_t FRAGMENT_RECORD_FORMAT_WORDS = 10;

struct VertexProgramRecord {
  std::uint32_t outputRegisterType;
  std::uint32_t outputCount;
  std::uint32_t word2;
  std::int32_t markWord;              // -1: the secondary-defined outputs are marked
  std::uint32_t* outputRegisters;     // outputCount register numbers
  std::uint32_t* secondaryDefinedBits;  // bit i: output i is defined by the secondary program
};

inline VertexProgramRecord* vertexProgramRecord(BackendState* state);

}  // namespace vorna

#include "machine/BackendState.h"

namespace vorna {
inline VertexProgramRecord* vertexProgramRecord(BackendState* state) {
  return reinterpret_cast<VertexProgramRecord*>(state->programKindRecord);
}
}  // namespace vorna
