// The printed-name and keyword-flag tables, built from TokenKinds.def.
#include "preprocessor/TokenKinds.h"

#include "support/FatalError.h"
#include "support/MessageLanguage.h"

namespace vorna {

namespace {

// One block per language, each closed by an empty entry.
constexpr const char* TOKEN_KIND_NAMES[2][TOKEN_KIND_COUNT + 1] = {
    {
#define TOKEN(name, english, japanese) english,
#include "preprocessor/TokenKinds.def"
        "",
    },
    {
#define TOKEN(name, english, japanese) japanese,
#include "preprocessor/TokenKinds.def"
        "",
    },
};

// Indexed by kind minus FIRST_KEYWORD_KIND, so the KEYWORD entries must keep the order of the
// keyword kinds, and those must come last among the kinds. A missing entry would compile and leave
// a zero flag word at the end.
constexpr std::uint16_t KEYWORD_FLAGS[KEYWORD_COUNT] = {
#define KEYWORD(name, spelling, flags) flags,
#include "preprocessor/TokenKinds.def"
};

}  // namespace

const char* getTokenKindName(TokenKind kind, std::uint32_t language) {
  std::uint32_t value = tokenKindValue(kind);
  // Languages count from 1, so 0 must be refused before `language - 1` wraps. Refusing
  // TOKEN_KIND_COUNT itself keeps the closing empty entry from being returned.
  if (value >= TOKEN_KIND_COUNT || language < MESSAGE_LANGUAGE_ENGLISH || language > MESSAGE_LANGUAGE_JAPANESE)
    raiseFatalError(FATAL_INTERNAL_ERROR);
  return TOKEN_KIND_NAMES[language - 1][value];
}

const char* getTokenKindName(TokenKind kind) { return getTokenKindName(kind, getMessageLanguage()); }

std::uint16_t getKeywordFlags(TokenKind kind) {
  std::uint32_t value = tokenKindValue(kind);
  // This test must come before the unsigned subtraction, which would wrap for a plain identifier.
  if (value < FIRST_KEYWORD_KIND) return 0;
  if (value >= TOKEN_KIND_COUNT) raiseFatalError(FATAL_INTERNAL_ERROR);
  return KEYWORD_FLAGS[value - FIRST_KEYWORD_KIND];
}

}  // namespace vorna
