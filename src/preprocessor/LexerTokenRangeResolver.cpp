// Widening a location to its token for diagnostics.
#include "preprocessor/LexerTokenRangeResolver.h"

#include "preprocessor/FileLexer.h"
#include "source/MemoryBuffer.h"
#include "source/SourceManager.h"

namespace vorna {

SourceRange LexerTokenRangeResolver::resolve(DiagnosticLocationResolver* resolver, SourceLocation location) {
  auto* sourceManager = dynamic_cast<SourceManager*>(resolver);
  if (!location.isValid() || sourceManager == nullptr) return SourceRange{};
  // The lexer works in the spelling's own location space, where any distance is valid.
  const SourceLocation spelling = sourceManager->getSpellingLocation(location);
  const char* start = sourceManager->getCharacterData(spelling);
  const SourceLocation fileLocation = sourceManager->getFileLocation(spelling);
  const char* end =
      sourceManager->getFileEntry(fileLocation.fileId())->getContent()->getBuffer()->getBufferEnd();
  FileLexer lexer(nullptr, *sourceManager, nullptr, spelling, start, end);
  lexer.setRaw(true);
  Token token;
  lexer.lex(token);
  return SourceRange{location, static_cast<std::int32_t>(token.length)};
}

}  // namespace vorna
