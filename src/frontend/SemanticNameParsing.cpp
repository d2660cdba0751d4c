// Binding-semantic name parsing: pattern matching, aliases and register names.
#include "frontend/SemanticNameParsing.h"

#include <cstring>

#include "diagnostics/CgDialect.h"
#include "diagnostics/DiagnosticEngine.h"
#include "frontend/BindingSemantics.h"
#include "support/FatalError.h"
#include "support/InlineVector.h"

namespace vorna {

namespace {

// Turns the text of a binding semantic or register name into a SemanticNameResult.
// parseBindingSemanticName clears the result, makes an upper-cased copy and then either checks the
// register form itself or hands the copy to lookupBindingSemantic, which tries the pattern table
// first and the alias table second through matchSemanticPattern. The matcher gives back a pointer
// into the text where the digits begin, and decimalValue reads the index from there, so the text
// must stay alive and NUL-terminated until then.
bool isDigit(char c) { return c >= '0' && c <= '9'; }

// The decimal value of the digit run at `digits`; wraps like the unsigned arithmetic it is.
std::uint32_t decimalValue(const char* digits) {
  std::uint32_t value = 0;
  // Reading stops at the first non-digit, so for COLOR0_CENTROID the run at "0_CENTROID" gives 0.
  for (const char* p = digits; isDigit(*p); ++p) value = value * 10 + static_cast<std::uint32_t>(*p - '0');
  return value;
}

}  // namespace

bool matchSemanticPattern(const char* pattern, const char* text, const char*& digits) {
  digits = nullptr;
  const char* p = pattern;
  const char* t = text;
  while (*p != '\0') {
    if (*p == '#') {
      const char* start = t;
      while (isDigit(*t)) ++t;
      // An empty run still matches but leaves `digits` alone: a pattern such as TEXCOORD# accepts
      // TEXCOORD without an index, and TEXCOORD3 with the run starting at 3.
      if (t != start) digits = start;
      ++p;
      continue;
    }
    if (*p != *t) {
      // A '#' earlier in the pattern may have set the run already, and a failed match must not
      // hand it out.
      digits = nullptr;
      return false;
    }
    ++p;
    ++t;
  }
  if (*t != '\0') {
    digits = nullptr;
    return false;
  }
  return true;
}

void lookupBindingSemantic(SemanticNameResult& result, const char* upperName, const CgDialect& dialect) {
  const bool skipExtended = dialect.getFamily() == DIALECT_STANDARD && !dialect.hasExtensions();
  const char* digits = nullptr;
  bool found = false;
  for (std::uint32_t i = 0; i < BINDING_SEMANTIC_COUNT && !found; ++i) {
    const auto semantic = static_cast<BindingSemantic>(i);
    if (skipExtended && isExtendedSemantic(semantic)) continue;
    if (matchSemanticPattern(getBindingSemanticPattern(semantic), upperName, digits)) {
      result.semanticCode = i;
      found = true;
    }
  }
  for (std::uint32_t i = 0; i < SEMANTIC_ALIAS_COUNT && !found; ++i) {
    if (matchSemanticPattern(SEMANTIC_ALIASES[i].pattern, upperName, digits)) {
      result.semanticCode = static_cast<std::uint32_t>(SEMANTIC_ALIASES[i].semantic);
      found = true;
    }
  }
  if (!found) {
    result.recognised = 0;
    return;
  }
  result.recognised = 1;
  // The index fields are written only for a matched run, so the caller must have cleared them, as
  // parseBindingSemanticName does.
  if (digits != nullptr) {
    result.hasIndex = 1;
    result.index = decimalValue(digits);
  }
}

void parseBindingSemanticName(SemanticNameResult& result, const char* begin, const char* end, bool isRegister,
                              SourceLocation location, DiagnosticEngine& engine, const CgDialect& dialect) {
  checkInternal(begin != nullptr && begin <= end);
  std::memset(&result, 0, sizeof result);
  result.recognised = 1;

  // The name as written (for the message) and its upper-cased copy, both NUL-terminated.
  const std::size_t length = static_cast<std::size_t>(end - begin);
  InlineVector<char, 64> written;
  written.append(begin, end);
  written.push_back('\0');
  InlineVector<char, 64> upper;
  upper.append(begin, end);
  upper.push_back('\0');
  for (std::size_t i = 0; i < length; ++i) {
    if (upper[i] >= 'a' && upper[i] <= 'z') upper[i] = static_cast<char>(upper[i] - 'a' + 'A');
  }

  if (!isRegister) {
    lookupBindingSemantic(result, upper.data(), dialect);
    return;
  }

  result.registerFlag = 1;
  bool valid = true;
  // For an empty name this reads the terminator, which is neither letter, and the name is
  // rejected.
  if (upper[0] == 'C') {
    result.semanticCode = static_cast<std::uint32_t>(BindingSemantic::C);
  } else if (upper[0] == 'S') {
    result.semanticCode = static_cast<std::uint32_t>(BindingSemantic::TEXUNIT);
  } else {
    valid = false;
  }
  if (valid) {
    // The letter needs at least one digit and nothing else after it: c4 passes, while c and c4x do
    // not.
    valid = length >= 2;
    for (std::size_t i = 1; i < length && valid; ++i) valid = isDigit(upper[i]);
  }
  if (!valid) {
    result.error = 1;
    DiagnosticBuilder::startAt(engine, location, diag::frontend::UNRECOGNIZED_BINDING_SEMANTIC)
        .addString(written.data())
        .addSourceRange(SourceRange{location, static_cast<std::int32_t>(length)});
    return;
  }
  result.hasIndex = 1;
  result.index = decimalValue(upper.data() + 1);
}

}  // namespace vorna
