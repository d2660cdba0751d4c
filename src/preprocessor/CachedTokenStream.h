// CachedTokenStream: a recorded run of tokens that is read back as a token source (a
// pragma line waiting to be executed, a method body parsed after its struct).
#pragma once

#include <cstdint>

#include "preprocessor/TokenSource.h"
#include "support/Containers.h"

namespace vorna {

class CachedTokenStream : public TokenSource {
public:
  CachedTokenStream() = default;
  ~CachedTokenStream() override = default;
  CachedTokenStream(const CachedTokenStream&) = delete;
  CachedTokenStream& operator=(const CachedTokenStream&) = delete;

  // Past the recorded tokens both answer an end-of-directive token, placed at the last
  // recorded token when that one ends a directive too.
  void lex(Token& result) override;
  void peek(Token& result) override;

  // Copies the token; the argument may be one of the stream's own tokens.
  void append(const Token& token);

  std::uint32_t size() const { return static_cast<std::uint32_t>(tokens_.size()); }
  std::uint32_t getReadIndex() const { return readIndex_; }
  bool isExhausted() const { return readIndex_ >= tokens_.size(); }
  const Token& operator[](std::uint32_t index) const { return tokens_[index]; }

private:
  void makeEndToken(Token& result) const;

  Vector<Token> tokens_;
  std::uint32_t readIndex_ = 0;
};

}  // namespace vorna
