// TokenSource: the interface of every stage of the token chain from the file lexers to
// the parser.
#pragma once

#include <cstdint>

#include "preprocessor/Token.h"

namespace vorna {

class TokenSource {
public:
  virtual ~TokenSource() = default;

  // The next token; a source that has run dry answers end-of-file tokens.
  virtual void lex(Token& result) = 0;
  // The next token without consuming it.
  virtual void peek(Token& result) = 0;
  // How many tokens a pragma line waits before it takes effect; only the pragma
  // processor gives this a meaning.
  virtual void setDelay(std::uint32_t delay) { (void)delay; }
};

}  // namespace vorna
