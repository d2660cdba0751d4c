// CachedTokenStream: reading back a recorded run of tokens.
#include "preprocessor/CachedTokenStream.h"

namespace vorna {

void CachedTokenStream::makeEndToken(Token& result) const {
  result.clear();
  result.kind = TokenKind::END_OF_DIRECTIVE;
  if (!tokens_.empty() && tokens_.back().is(TokenKind::END_OF_DIRECTIVE))
    result.location = tokens_.back().location;
}

void CachedTokenStream::lex(Token& result) {
  if (readIndex_ < tokens_.size()) {
    result = tokens_[readIndex_++];
    return;
  }
  makeEndToken(result);
}

void CachedTokenStream::peek(Token& result) {
  if (readIndex_ < tokens_.size()) {
    result = tokens_[readIndex_];
    return;
  }
  makeEndToken(result);
}

void CachedTokenStream::append(const Token& token) {
  // Copied first: growing the vector would free the storage the argument may live in.
  const Token copy = token;
  tokens_.push_back(copy);
}

}  // namespace vorna
