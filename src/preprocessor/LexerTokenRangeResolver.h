// The token range resolver of a compile: measures the token at a location with a raw lexer.
#pragma once

#include "diagnostics/DiagnosticResolvers.h"

namespace vorna {

class LexerTokenRangeResolver : public TokenRangeResolver {
public:
  // {location, length of the token that starts there}; an empty range for an invalid
  // location or a resolver that is not a SourceManager.
  SourceRange resolve(DiagnosticLocationResolver* sourceManager, SourceLocation location) override;
};

}  // namespace vorna
