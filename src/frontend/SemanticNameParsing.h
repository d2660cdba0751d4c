// The parser of binding-semantic and register names written after ':' in declarations
// (POSITION, TEXCOORD3, COLOR0_CENTROID, register(c4)).
#pragma once

#include <cstdint>

#include "support/SourceLocation.h"

namespace vorna {

class CgDialect;
class DiagnosticEngine;

struct SemanticNameResult {
  std::uint8_t error;
  // 0 when the name matched no pattern and no alias.
  std::uint8_t recognised;
  std::uint8_t hasIndex;
  // A BindingSemantic value.
  std::uint32_t semanticCode;
  std::uint32_t index;
  // 1 for register names.
  std::uint32_t registerFlag;
};

// Parses the name [begin, end). Register names (c#, s#) are checked here and reported
// with 2426; other names that match nothing are left to the caller (recognised is 0).
void parseBindingSemanticName(SemanticNameResult& result, const char* begin, const char* end, bool isRegister,
                              SourceLocation location, DiagnosticEngine& engine, const CgDialect& dialect);

// Looks an upper-cased, NUL-terminated name up in the patterns (without the extended
// ones in the standard family without extensions) and then in the aliases.
void lookupBindingSemantic(SemanticNameResult& result, const char* upperName, const CgDialect& dialect);

// Matches a pattern whose '#' stands for a run of decimal digits, possibly empty.
// `digits` receives the start of the run when one was matched, null otherwise.
bool matchSemanticPattern(const char* pattern, const char* text, const char*& digits);

}  // namespace vorna
