// The parser of member names that select components of scalars, vectors and matrices
// (xyzw, rgba, _m00, _11), with the diagnostics for malformed or out-of-range names.
#pragma once

#include <cstdint>

#include "support/SourceLocation.h"

namespace vorna {

class DiagnosticEngine;

struct SwizzleResult {
  std::uint32_t componentCount;
  // Vector components 0..3, or matrix element indices row x columns + column.
  std::uint8_t components[4];
  std::uint8_t error;
  // Matrix swizzles only: written in the _11 form rather than _m00.
  std::uint8_t oneBased;
};

// The forms a caller accepts, as bits of the allowed-forms word.
enum SwizzleForm : std::uint32_t {
  SWIZZLE_SCALAR = 0x1,
  SWIZZLE_VECTOR = 0x2,
  SWIZZLE_MATRIX = 0x4,
};

// Parses [begin, end), which must be NUL-terminated at end. A text starting with '_' is
// a matrix swizzle over rowsOrCount x columns; any other text a vector swizzle over
// rowsOrCount components. Diagnostics are reported at `location`, the text's first byte.
void parseSwizzle(SwizzleResult& result, const char* begin, const char* end, std::uint32_t allowedForms,
                  SourceLocation location, DiagnosticEngine& engine, std::uint32_t rowsOrCount,
                  std::uint32_t columns);

// The vector form; with isScalar only the first component is valid.
void parseVectorSwizzle(SwizzleResult& result, const char* begin, const char* end, bool isScalar,
                        SourceLocation location, DiagnosticEngine& engine, std::uint32_t componentCount);

// The matrix form; rows and columns must be 1..4 and the text must start with '_'.
void parseMatrixSwizzle(SwizzleResult& result, const char* begin, const char* end, SourceLocation location,
                        DiagnosticEngine& engine, std::uint32_t rows, std::uint32_t columns);

}  // namespace vorna
