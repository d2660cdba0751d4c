// What the diagnostics engine asks of the layers above it about source texts: the library
// flag of a location's text and the extent of the token at a location.
#pragma once

#include "support/SourceLocation.h"

namespace vorna {

// The engine's view of the compile's source manager, which implements it.
class DiagnosticLocationResolver {
public:
  virtual ~DiagnosticLocationResolver() = default;

  // Whether the text that holds the location belongs to the system rather than to the
  // user's program (pseudo-files and texts included on the system's behalf); for a
  // #line alias the flag of the text it shows counts.
  virtual bool isInLibraryText(SourceLocation location) const = 0;
};

// Widens a location to the token that starts there, so that a diagnostic can underline it.
class TokenRangeResolver {
public:
  virtual ~TokenRangeResolver() = default;

  // An invalid location gives an empty range.
  virtual SourceRange resolve(DiagnosticLocationResolver* sourceManager,
                              SourceLocation location) = 0;
};

}  // namespace vorna
