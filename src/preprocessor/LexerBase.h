// LexerBase: what the file lexer and the macro-expansion lexer share, the diagnostics
// engine and the identifier table (both null for a raw lexer).
#pragma once

#include "diagnostics/DiagnosticEngine.h"
#include "diagnostics/DiagnosticIds.h"
#include "preprocessor/TokenSource.h"

namespace vorna {

class IdentifierTable;

class LexerBase : public TokenSource {
public:
  DiagnosticEngine* getDiagnosticEngine() const { return engine_; }
  IdentifierTable* getIdentifierTable() const { return identifiers_; }

  // Reports at the token's location with its range.
  void reportAtToken(const Token& token, DiagnosticId id);
  // Without an engine this is an internal error.
  DiagnosticBuilder startDiagnostic(SourceLocation location, DiagnosticId id);

protected:
  LexerBase(DiagnosticEngine* engine, IdentifierTable* identifiers) : engine_(engine), identifiers_(identifiers) {}

  DiagnosticEngine* engine_;
  IdentifierTable* identifiers_;
};

}  // namespace vorna
