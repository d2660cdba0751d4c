// The token kinds with their printed names and the keyword flag words.
#pragma once

#include <cstdint>

namespace vorna {

enum class TokenKind : std::uint16_t {
#define TOKEN(name, english, japanese) name,
#include "preprocessor/TokenKinds.def"
};

inline constexpr std::uint32_t TOKEN_KIND_COUNT = 203;
inline constexpr std::uint32_t FIRST_KEYWORD_KIND = static_cast<std::uint32_t>(TokenKind::KW_VOID);
inline constexpr std::uint32_t KEYWORD_COUNT = TOKEN_KIND_COUNT - FIRST_KEYWORD_KIND;

// Bits of a keyword's flag word.
enum KeywordFlag : std::uint16_t {
  KEYWORD_STANDARD = 0x1,          // keyword of the standard language
  KEYWORD_EFFECT = 0x2,            // effect-file (CgFX) keyword
  KEYWORD_RESTRICTED = 0x4,        // keyword of the restricted dialect
  KEYWORD_EXTENSION = 0x10,        // only with the dialect's extension flag
  KEYWORD_NON_NUMERIC_TYPE = 0x20, // type keyword that is not a numeric scalar
  KEYWORD_VECTOR_SUFFIX = 0x40,    // takes a vector size suffix (float3)
  KEYWORD_MATRIX_SUFFIX = 0x80,    // takes a matrix suffix (float4x4)
  KEYWORD_CASELESS = 0x100,        // lives in the case-insensitive table
  KEYWORD_ATTRIBUTE = 0x200,       // attribute keyword
};

constexpr std::uint32_t tokenKindValue(TokenKind kind) { return static_cast<std::uint32_t>(kind); }

constexpr bool isKeywordKind(TokenKind kind) { return tokenKindValue(kind) >= FIRST_KEYWORD_KIND; }

// Identifiers, parser-classified type names and keywords: the kinds that carry an
// IdentifierInfo.
constexpr bool isIdentifierLikeKind(TokenKind kind) {
  return kind == TokenKind::IDENTIFIER || kind == TokenKind::TYPE_NAME || isKeywordKind(kind);
}

// The printed name in the thread's message language; a kind outside the table or a thread
// without a language is an internal error.
const char* getTokenKindName(TokenKind kind);
// The printed name in a given language (1 English, 2 Japanese).
const char* getTokenKindName(TokenKind kind, std::uint32_t language);

// 0 for the kinds before the keywords.
std::uint16_t getKeywordFlags(TokenKind kind);

}  // namespace vorna
