// The meaning of numeric, character and string literal tokens: radix, suffixes and value
// of numbers, and the escapes of character and string literals.
#pragma once

#include <cstdint>

#include "preprocessor/Token.h"
#include "support/InlineVector.h"
#include "support/NumericConstants.h"
#include "support/SourceLocation.h"

namespace vorna {

class DiagnosticEngine;

// Classifies the text of a numeric-constant token; errors are reported at the offending
// character and leave hadError() set, after which the value must not be asked for.
class NumericLiteralParser {
public:
  // The byte at `end` must not continue the literal (letter, digit, period, underscore).
  NumericLiteralParser(const char* begin, const char* end, SourceLocation location, DiagnosticEngine* engine);

  bool hadError() const { return error_ != 0; }
  bool isFloating() const { return hasPeriod_ || hasExponent_; }
  bool isIntegral() const { return !isFloating(); }
  std::uint32_t getRadix() const { return radix_; }
  bool isHexadecimal() const { return hexadecimal_ != 0; }
  bool hasExponent() const { return hasExponent_ != 0; }
  bool hasPeriod() const { return hasPeriod_ != 0; }
  bool hasSuffix() const { return hasSuffix_ != 0; }
  bool hasSuffixF() const { return suffixF_ != 0; }
  bool hasSuffixD() const { return suffixD_ != 0; }
  bool hasSuffixH() const { return suffixH_ != 0; }
  bool hasSuffixX() const { return suffixX_ != 0; }
  bool hasSuffixU() const { return suffixU_ != 0; }
  bool hasSuffixI() const { return suffixI_ != 0; }
  bool hasSuffixL() const { return suffixL_ != 0; }
  bool hasSuffixS() const { return suffixS_ != 0; }
  bool hasSuffixT() const { return suffixT_ != 0; }
  const char* getDigitBegin() const { return digitBegin_; }
  const char* getDigitEnd() const { return digitEnd_; }

  // Integral literals only: converts the digits into the width the caller set in
  // `result` and answers whether the value fits; a value that does not keeps the bits
  // that wrapped into the width.
  bool getIntegerValue(IntegerConstant& result) const;
  // Converts `text` (the digits, up to the digit end) to a constant of the suffix's kind
  // when `useSuffix`, else of `defaultKind`.
  void getFloatValue(FloatConstant& result, const char* text, FloatKind defaultKind, bool useSuffix) const;
  // Floating literals only; a '-' at the digit begin negates the value.
  void getSignedFloatValue(FloatConstant& result, FloatKind defaultKind, bool useSuffix) const;

private:
  const char* scanDecimal(const char* from);
  const char* scanZeroPrefixed();
  void readSuffix(const char* from);
  char peek(const char* p) const { return p < end_ ? *p : '\0'; }
  SourceLocation locationOf(const char* p) const;
  void report(const char* at, std::uint32_t id);
  void reportChar(const char* at, std::uint32_t id, char character);

  const char* begin_;
  const char* end_;
  const char* digitBegin_;
  const char* digitEnd_;
  std::uint32_t radix_ = 10;
  std::uint8_t hasExponent_ = 0;
  std::uint8_t hasPeriod_ = 0;
  std::uint8_t error_ = 0;
  std::uint8_t hasSuffix_ = 0;
  std::uint8_t suffixF_ = 0;
  std::uint8_t suffixD_ = 0;
  std::uint8_t suffixH_ = 0;
  std::uint8_t suffixX_ = 0;
  std::uint8_t suffixU_ = 0;
  std::uint8_t suffixI_ = 0;
  std::uint8_t suffixL_ = 0;
  std::uint8_t suffixS_ = 0;
  std::uint8_t suffixT_ = 0;
  std::uint8_t hexadecimal_ = 0;
  SourceLocation location_;
  DiagnosticEngine* engine_;
};

// Decodes the escape whose backslash is at `cursor` in [begin, end) and moves the cursor
// past it. Reports at the escape inside `token`; a "\x" without digits sets `error`.
std::uint8_t processEscape(const char*& cursor, const char* begin, const char* end, bool& error, const Token& token,
                           DiagnosticEngine* engine);

// Joins adjacent string-literal tokens into one NUL-terminated byte string.
class StringLiteralParser {
public:
  // Each token's characters are read through its payload (the source bytes from the
  // opening quote on, or the text the preprocessor built); line splices are removed.
  StringLiteralParser(const Token* tokens, std::uint32_t count, DiagnosticEngine* engine);

  const char* getString() const { return buffer_.data(); }
  // Bytes including the terminating NUL.
  std::uint32_t getSize() const { return static_cast<std::uint32_t>(buffer_.size()); }
  std::uint32_t getLength() const { return getSize() - 1; }
  bool hadError() const { return error_ != 0; }

private:
  void appendToken(const Token& token, const char* begin, std::uint32_t length, DiagnosticEngine* engine);

  InlineVector<char, 64> buffer_;
  std::uint8_t error_ = 0;
};

// The value of a character constant. Only the first character between the quotes counts.
class CharLiteralParser {
public:
  CharLiteralParser(const char* begin, const char* end, const Token& token, DiagnosticEngine* engine);

  std::uint8_t getValue() const { return value_; }
  bool hadError() const { return error_ != 0; }

private:
  std::uint8_t value_ = 0;
  std::uint8_t error_ = 0;
};

}  // namespace vorna
