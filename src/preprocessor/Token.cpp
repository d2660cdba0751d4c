// Token spelling, directive classification, line-start test and the built-in member code.
#include "preprocessor/Token.h"

#include <cstring>

#include "preprocessor/FileLexer.h"
#include "preprocessor/IdentifierTable.h"
#include "source/SourceManager.h"
#include "support/FatalError.h"

namespace vorna {

// Two outcomes: interned text redirects `buffer` and leaves the storage unwritten, while source
// text is copied into the storage and `buffer` stays put. Callers must read through `buffer`
// afterwards; getSpellingInto compares the two pointers to tell the cases apart.
std::uint32_t Token::getSpelling(const char*& buffer, const SourceManager& sourceManager) const {
  // The caller's buffer is writable storage of length + 1 bytes.
  char* storage = const_cast<char*>(buffer);
  if (length == 0) {
    storage[0] = '\0';
    raiseFatalError(FATAL_INTERNAL_ERROR);
  }

  // Identifiers spell as their interned text, except caseless keywords and suffixed type
  // keywords (FLOAT, int3), which spell as written.
  if (const IdentifierInfo* info = getIdentifierInfo()) {
    const bool caseless = (getKeywordFlags(info->getTokenKind()) & KEYWORD_CASELESS) != 0;
    // A dimension of 1 still takes the interned text. A float3 holds 3 and a 4x4 shape holds 0x44
    // (4 | 4 << 4), so both are read from the source.
    if (!caseless && (dimension == 0 || dimension == 1)) {
      buffer = info->getName();
      return info->getLength();
    }
  }

  const char* source = sourceManager.getCharacterData(location);
  if (source == nullptr) raiseFatalError(FATAL_INTERNAL_ERROR);
  std::uint32_t size = length;
  // Cleaning can shorten the text, so the terminator goes at `size`, not at `length`.
  if (needsCleaning()) size = FileLexer::cleanSpelling(source, length, storage);
  else std::memcpy(storage, source, length);
  storage[size] = '\0';
  return size;
}

DirectiveKind Token::getDirectiveKind() const {
  // `if` and `else` are keywords and normally return here; the kind tests below catch them only
  // when their payload is null.
  if (const IdentifierInfo* info = getIdentifierInfo()) return lookupDirectiveKind(*info);
  if (kind == TokenKind::KW_IF) return DirectiveKind::IF;
  if (kind == TokenKind::KW_ELSE) return DirectiveKind::ELSE;
  return DirectiveKind::NONE;
}

bool Token::isAtLineStart(const SourceManager& sourceManager) const {
  if (!location.isValid()) raiseFatalError(FATAL_INTERNAL_ERROR);
  if (sourceManager.getColumnNumber(location) != 1) return false;
  const SourceLocation spelling = sourceManager.getFileLocation(location);
  std::uint32_t distance = 0;
  sourceManager.getFileEntryAndDistance(spelling.fileId(), &distance);
  // The first character of a file has nothing before it, so this must return before character[-1]
  // is read.
  if (distance == 0 && spelling.fileOffset() == 0) return true;
  const char* character = sourceManager.getCharacterData(location);
  return character[-1] != '\\';
}

std::uint32_t getBuiltinMemberCode(const Token& token) {
  const IdentifierInfo* info = token.getIdentifierInfo();
  // Keywords and type names carry an IdentifierInfo too, hence the extra test on the kind.
  if (info != nullptr && token.kind == TokenKind::IDENTIFIER && info->getNameRef() == StringRef("length", 6)) return 0;
  return 1;
}

std::uint32_t getBuiltinMemberValue(std::uint32_t code) {
  // Code 1, the answer for every name but "length", is fatal here, so test the code first.
  if (code > 0) raiseFatalError(FATAL_INTERNAL_ERROR);
  return 10;
}

}  // namespace vorna
