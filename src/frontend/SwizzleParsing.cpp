// Swizzle parsing: vector letters and the two spellings of matrix elements.
#include "frontend/SwizzleParsing.h"

#include <cstring>

#include "diagnostics/DiagnosticEngine.h"
#include "support/FatalError.h"

namespace vorna {

namespace {

// Turns a member name such as xyzw or _m00 into component indices. parseSwizzle clears the result,
// chooses the matrix or vector parser by the first character and rejects a form the caller did not
// allow. Both parsers store indices as they go and stop at the first fault, which they report to
// the engine and mark in the error field. Indices read before the fault stay in the result, so a
// caller must test error, not componentCount. Neither parser clears the result itself: a direct
// caller has to pass a zeroed one.
constexpr std::uint32_t MAX_SWIZZLE_COMPONENTS = 4;

// The component a letter selects, or -1 for a letter that is not a swizzle letter.
int getSwizzleComponent(char letter) {
  // The cases come from the included list, one for each SWIZZLE_LETTER entry. A letter listed
  // twice would not compile, as case labels must differ.
  switch (letter) {
#define SWIZZLE_LETTER(LETTER, COMPONENT) \
  case LETTER:                            \
    return COMPONENT;
#include "frontend/SwizzleComponents.def"
  default:
    return -1;
  }
}

std::int32_t lengthOf(const char* begin, const char* end) { return static_cast<std::int32_t>(end - begin); }

void reportTooManyComponents(DiagnosticEngine& engine, SourceLocation location, const char* text) {
  DiagnosticBuilder::startAt(engine, location, diag::frontend::SWIZZLE_TOO_MANY_COMPONENTS)
      .addString(text)
      .addTokenRangeAt(location);
}

}  // namespace

void parseSwizzle(SwizzleResult& result, const char* begin, const char* end, std::uint32_t allowedForms,
                  SourceLocation location, DiagnosticEngine& engine, std::uint32_t rowsOrCount,
                  std::uint32_t columns) {
  checkInternal(begin != nullptr && begin <= end && *end == '\0');
  // The matrix parser appends at componentCount and neither parser resets error, so both must
  // start at zero.
  std::memset(&result, 0, sizeof result);
  if (begin != end && *begin == '_') {
    if ((allowedForms & SWIZZLE_MATRIX) == 0) {
      DiagnosticBuilder::startAt(engine, location, diag::frontend::UNEXPECTED_MATRIX_SWIZZLE_PREFIX)
          .addString(begin);
      result.error = 1;
      return;
    }
    parseMatrixSwizzle(result, begin, end, location, engine, rowsOrCount, columns);
    return;
  }
  if ((allowedForms & (SWIZZLE_SCALAR | SWIZZLE_VECTOR)) == 0) {
    DiagnosticBuilder::startAt(engine, location, diag::frontend::MISSING_MATRIX_SWIZZLE_PREFIX).addString(begin);
    result.error = 1;
    return;
  }
  // When both forms are allowed the scalar rule wins, and only component 0 is accepted.
  parseVectorSwizzle(result, begin, end, (allowedForms & SWIZZLE_SCALAR) != 0, location, engine, rowsOrCount);
}

void parseVectorSwizzle(SwizzleResult& result, const char* begin, const char* end, bool isScalar,
                        SourceLocation location, DiagnosticEngine& engine, std::uint32_t componentCount) {
  const std::int32_t length = lengthOf(begin, end);
  // The bound of four keeps the writes inside components. A fifth letter is never looked up; the
  // length test after the loop reports it.
  for (std::int32_t i = 0; i < length && i < static_cast<std::int32_t>(MAX_SWIZZLE_COMPONENTS); ++i) {
    const char letter = begin[i];
    const SourceLocation at = location.offsetBy(i);
    const int component = getSwizzleComponent(letter);
    if (component < 0) {
      DiagnosticBuilder::startAt(engine, at, diag::frontend::INVALID_SWIZZLE_COMPONENT).addChar(letter);
      result.error = 1;
      return;
    }
    // Component 2 of a two-component vector fails, as 2 >= 2. The cast is harmless because
    // negative values have already returned.
    const bool outOfRange = isScalar ? component != 0 : static_cast<std::uint32_t>(component) >= componentCount;
    if (outOfRange) {
      if (isScalar && componentCount >= 1) {
        DiagnosticBuilder::startAt(engine, at, diag::frontend::INVALID_SCALAR_COEFFICIENT).addChar(letter);
      } else {
        DiagnosticBuilder::startAt(engine, at, diag::frontend::INVALID_VECTOR_COEFFICIENT)
            .addChar(letter)
            .addInteger(static_cast<std::int32_t>(componentCount));
      }
      result.error = 1;
      return;
    }
    result.components[i] = static_cast<std::uint8_t>(component);
    result.componentCount = static_cast<std::uint32_t>(i + 1);
  }
  if (length > static_cast<std::int32_t>(MAX_SWIZZLE_COMPONENTS)) {
    reportTooManyComponents(engine, location, begin);
    result.error = 1;
  }
}

void parseMatrixSwizzle(SwizzleResult& result, const char* begin, const char* end, SourceLocation location,
                        DiagnosticEngine& engine, std::uint32_t rows, std::uint32_t columns) {
  checkInternal(rows >= 1 && rows <= 4 && columns >= 1 && columns <= 4);
  // The second character settles the form for the whole name, so "_m00_11" fails at its second
  // group, where an 'm' is expected.
  checkInternal(begin != end && *begin == '_');
  // The text is NUL-terminated, so looking one character past a group stays inside it.
  const bool oneBased = begin[1] != 'm';
  result.oneBased = oneBased ? 1 : 0;
  const char baseDigit = oneBased ? '1' : '0';
  const DiagnosticId expectedId =
      oneBased ? diag::frontend::INVALID_MATRIX_SWIZZLE : diag::frontend::INVALID_CG_STYLE_MATRIX_SWIZZLE;

  auto reportExpected = [&](const char* expected, const char* at) {
    DiagnosticBuilder::startAt(engine, location.offsetBy(lengthOf(begin, at)), expectedId)
        .addString(expected)
        .addChar(*at)
        .addString(begin);
    result.error = 1;
  };

  const char* p = begin;
  for (;;) {
    // p is at the '_' of a group.
    const char* digits = p + 1;
    if (!oneBased) {
      if (*digits != 'm') return reportExpected("m", digits);
      ++digits;
    }
    // A '0' in the one-based form is below the base digit and is reported here. The first mismatch
    // returns, so the terminator is never passed.
    for (int i = 0; i < 2; ++i) {
      if (digits[i] < baseDigit || digits[i] > '9') return reportExpected("digit", digits + i);
    }
    const std::uint32_t row = static_cast<std::uint32_t>(digits[0] - baseDigit);
    const std::uint32_t column = static_cast<std::uint32_t>(digits[1] - baseDigit);
    if (column >= columns || row >= rows) {
      const SourceLocation at = location.offsetBy(lengthOf(begin, digits));
      DiagnosticBuilder::startAt(engine, at, diag::frontend::MATRIX_ELEMENT_OUT_OF_BOUNDS)
          .addChar(digits[0])
          .addChar(digits[1])
          .addSourceRange(SourceRange{at, 2});
      result.error = 1;
      return;
    }
    // Tested before the store, so a fifth group cannot write past components. That group has
    // already been checked for form and range, and such faults are reported first.
    if (result.componentCount == MAX_SWIZZLE_COMPONENTS) {
      reportTooManyComponents(engine, location, begin);
      result.error = 1;
      return;
    }
    // Elements are numbered row by row: _m12 with 4 columns gives 1 * 4 + 2 = 6, and so does _23.
    result.components[result.componentCount++] = static_cast<std::uint8_t>(row * columns + column);
    p = digits + 2;
    if (p >= end) return;
    if (*p != '_') return reportExpected("_", p);
  }
}

}  // namespace vorna
