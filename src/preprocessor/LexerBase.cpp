// Diagnostics shared by the lexers.
#include "preprocessor/LexerBase.h"

#include "support/FatalError.h"

namespace vorna {

// Starts diagnostics for the lexers through startDiagnostic, which raises a fatal error without an
// engine, so raw lexers must not report; reportAtToken adds the token's range and emits.
void LexerBase::reportAtToken(const Token& token, DiagnosticId id) {
  DiagnosticBuilder builder = startDiagnostic(token.location, id);
  builder.addSourceRange(SourceRange{token.location, static_cast<std::int32_t>(token.length)});
  builder.emit();
}

DiagnosticBuilder LexerBase::startDiagnostic(SourceLocation location, DiagnosticId id) {
  if (engine_ == nullptr) raiseFatalError(FATAL_INTERNAL_ERROR);
  return DiagnosticBuilder::startAt(*engine_, location, id);
}

}  // namespace vorna
