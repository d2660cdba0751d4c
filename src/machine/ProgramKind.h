// The kind word of a program description: which kind of program the back end compiles.
#pragma once

#include <cstdint>

namespace vorna {

// The back end's numbering. It differs from the options record's program type (vertex
// first) and agrees with the profiles only for the first two values; never convert
// between them by value.
enum ProgramKind : std::uint32_t {
  PROGRAM_KIND_FRAGMENT = 0,
  PROGRAM_KIND_VERTEX = 1,
  // Accepted by the back end and compiled like a vertex program.
  PROGRAM_KIND_OTHER = 2,
};

}  // namespace vorna
