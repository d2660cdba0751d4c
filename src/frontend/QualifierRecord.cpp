// The storage-class, direction and multisample keyword maps and their records.
#include "frontend/QualifierRecord.h"

#include "support/FatalError.h"

namespace vorna {

namespace {

// Turns qualifier keywords into small codes and, for direction and multisample, back into token
// kinds. The storage-class and direction mappings answer a foreign token with code 0, which the
// init methods refuse, so a caller must sort that case out before filling a record. The
// multisample codes use 0 for "none" and have no invalid value, so that mapping stops on a foreign
// token itself.
std::uint32_t kindValue(TokenKind kind) { return tokenKindValue(kind); }

}  // namespace

std::uint32_t storageClassFromToken(TokenKind kind) {
  std::uint32_t value = kindValue(kind);
  if (value == 0) return STORAGE_NONE;
  // The subtraction relies on the keywords standing in TokenKind in the order of their codes:
  // KW_TYPEDEF gives 0 + 2, and a keyword three places later gives 5, STORAGE_STATIC.
  if (kind >= TokenKind::KW_TYPEDEF && kind <= TokenKind::KW_ATTRIBUTE)
    return value - kindValue(TokenKind::KW_TYPEDEF) + STORAGE_TYPEDEF;
  return STORAGE_INVALID;
}

std::uint32_t directionFromToken(TokenKind kind) {
  std::uint32_t value = kindValue(kind);
  if (value == 0) return DIRECTION_NONE;
  if (kind >= TokenKind::KW_IN && kind <= TokenKind::KW_INOUT)
    return value - kindValue(TokenKind::KW_IN) + DIRECTION_IN;
  return DIRECTION_INVALID;
}

std::uint32_t msaaCodeFromToken(TokenKind kind) {
  switch (kind) {
  case TokenKind::KW_MSAA2X:
    return MSAA_2X;
  // The plain keyword shares the code of KW_MSAA4X, so getMsaaQualifierTokenKind cannot tell which
  // was written.
  case TokenKind::KW_MSAA4X:
  case TokenKind::KW_MSAA:
    return MSAA_4X;
  default:
    checkInternal(kindValue(kind) == 0);
    return MSAA_NONE;
  }
}

TokenKind getMsaaQualifierTokenKind(std::uint32_t code) {
  switch (code) {
  case MSAA_NONE:
    return TokenKind::UNKNOWN;
  case MSAA_2X:
    return TokenKind::KW_MSAA2X;
  case MSAA_4X:
    return TokenKind::KW_MSAA4X;
  default:
    raiseFatalError(FATAL_INTERNAL_ERROR);
  }
}

void QualifierRecord::initStorageClass(SourceLocation keyword, std::uint32_t storageClass) {
  checkInternal(storageClass != STORAGE_INVALID);
  init(keyword, storageClass);
}

void QualifierRecord::initDirection(SourceLocation keyword, std::uint32_t direction) {
  checkInternal(direction != DIRECTION_INVALID);
  init(keyword, direction);
}

TokenKind QualifierRecord::getDirectionTokenKind() const {
  if (code <= DIRECTION_NONE) return TokenKind::UNKNOWN;
  return static_cast<TokenKind>(code + 140);
}

}  // namespace vorna
