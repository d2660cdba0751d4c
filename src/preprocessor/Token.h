// Token: the unit that the lexer produces, the preprocessor rewrites and the parser reads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "preprocessor/TokenKinds.h"
#include "support/InlineVector.h"
#include "support/SourceLocation.h"

namespace vorna {

class IdentifierInfo;
class SourceManager;

// The directive a name introduces; see DirectiveKinds.def.
enum class DirectiveKind : std::uint8_t {
  NONE = 0,
#define DIRECTIVE(name, spelling, bucket) name,
#include "preprocessor/DirectiveKinds.def"
};

inline constexpr std::uint32_t DIRECTIVE_KIND_COUNT = 15;

enum TokenFlag : std::uint8_t {
  TOKEN_LEADING_SPACE = 0x1,
  // An escaped newline lies inside the token: its spelling must be cleaned before use.
  TOKEN_NEEDS_CLEANING = 0x2,
  // First token of its line; a '#' with this flag starts a directive.
  TOKEN_START_OF_LINE = 0x4,
};

// A plain record: copied freely, kept in arrays, never owns what it points to.
struct Token {
  SourceLocation location;
  // The IdentifierInfo of an identifier-like token; for a string literal the preprocessor
  // built from text, its characters; otherwise null.
  void* payload;
  // Source bytes the token occupies, escaped newlines included.
  std::uint32_t length;
  TokenKind kind;
  std::uint8_t flags;
  // Suffix of a type keyword: low nibble the vector size or matrix column count, high
  // nibble the matrix row count; 0 without a suffix.
  std::uint8_t dimension;

  void clear() {
    location = SourceLocation();
    payload = nullptr;
    length = 0;
    kind = TokenKind::UNKNOWN;
    flags = 0;
    dimension = 0;
  }

  bool is(TokenKind other) const { return kind == other; }
  bool isNot(TokenKind other) const { return kind != other; }
  bool isIdentifierLike() const { return isIdentifierLikeKind(kind); }

  bool hasFlag(std::uint8_t flag) const { return (flags & flag) != 0; }
  void setFlag(std::uint8_t flag) { flags = static_cast<std::uint8_t>(flags | flag); }
  void clearFlag(std::uint8_t flag) { flags = static_cast<std::uint8_t>(flags & ~flag); }
  bool hasLeadingSpace() const { return hasFlag(TOKEN_LEADING_SPACE); }
  bool needsCleaning() const { return hasFlag(TOKEN_NEEDS_CLEANING); }
  bool isStartOfLine() const { return hasFlag(TOKEN_START_OF_LINE); }

  // The payload read as an IdentifierInfo; null for tokens that are not identifier-like.
  IdentifierInfo* getIdentifierInfo() const {
    return isIdentifierLike() ? static_cast<IdentifierInfo*>(payload) : nullptr;
  }
  void setIdentifierInfo(IdentifierInfo* info) { payload = info; }
  const char* getLiteralData() const { return static_cast<const char*>(payload); }
  void setLiteralData(const char* data) { payload = const_cast<char*>(data); }

  void setVectorSize(std::uint32_t size) { dimension = static_cast<std::uint8_t>(size); }
  void setMatrixShape(std::uint32_t columns, std::uint32_t rows) {
    dimension = static_cast<std::uint8_t>(columns | rows << 4);
  }
  std::uint32_t getColumnCount() const { return dimension & 0xF; }
  std::uint32_t getRowCount() const { return dimension >> 4; }

  // Returns the spelling's length and leaves `buffer` at the spelling: either redirected
  // to the identifier's stored text, or at the caller's storage (length + 1 bytes), which
  // then holds the cleaned, NUL-terminated copy of the source characters.
  std::uint32_t getSpelling(const char*& buffer, const SourceManager& sourceManager) const;
  // The spelling copied into a byte vector and NUL-terminated (the NUL not counted in
  // the returned length, but kept in the vector's size).
  template <std::size_t N>
  std::uint32_t getSpellingInto(InlineVector<char, N>& out, const SourceManager& sourceManager) const;

  DirectiveKind getDirectiveKind() const;
  bool isDirective(DirectiveKind directive) const { return getDirectiveKind() == directive; }

  // Whether the token starts a source line (column 1, not right behind a backslash).
  bool isAtLineStart(const SourceManager& sourceManager) const;
};

// The built-in member name of arrays: 0 for the identifier "length", 1 for anything else.
std::uint32_t getBuiltinMemberCode(const Token& token);
// The value behind a built-in member code; only code 0 (10) exists.
std::uint32_t getBuiltinMemberValue(std::uint32_t code);

template <std::size_t N>
std::uint32_t Token::getSpellingInto(InlineVector<char, N>& out, const SourceManager& sourceManager) const {
  out.resize(static_cast<std::size_t>(length) + 1);
  const char* spelling = out.data();
  std::uint32_t size = getSpelling(spelling, sourceManager);
  if (spelling != out.data()) {
    out.resize(static_cast<std::size_t>(size) + 1);
    if (size) std::memcpy(out.data(), spelling, size);
  } else {
    out.resize(static_cast<std::size_t>(size) + 1);
  }
  out[size] = '\0';
  return size;
}

}  // namespace vorna
