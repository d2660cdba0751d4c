// Numeric, character and string literal parsing.
#include "preprocessor/LiteralParsers.h"

#include <charconv>
#include <cstring>
#include <limits>

#include "diagnostics/DiagnosticEngine.h"
#include "diagnostics/DiagnosticIds.h"
#include "preprocessor/FileLexer.h"
#include "support/FatalError.h"
#include "support/TextEncoding.h"

namespace vorna {

namespace {

// Turns the spelling of number, character and string tokens into values and reports malformed
// ones. NumericLiteralParser does its scanning in the constructor: the prefix selects the radix,
// digitBegin_ and digitEnd_ bound the digits, and the suffix is read last. The value getters
// convert that stored range later, so the error flag should be checked before they are called.
// processEscape decodes one backslash sequence for both string and character literals and moves
// the caller's cursor past it. A null engine silences the reports, but the error flags are set all
// the same.
bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isOctalDigit(char c) { return c >= '0' && c <= '7'; }
bool isHexDigit(char c) { return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
bool isLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
char toLower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// The caller must have checked the character: 'a' gives 10 and 'F' gives 15, but a non-digit gives
// a meaningless number.
std::uint32_t digitValue(char c) {
  if (isDigit(c)) return static_cast<std::uint32_t>(c - '0');
  return static_cast<std::uint32_t>(toLower(c) - 'a' + 10);
}

// A location inside a token, `offset` bytes after its start. Offsets that leave the range
// an expansion location can express stay at the token's start.
SourceLocation locationInside(SourceLocation base, std::ptrdiff_t offset) {
  // Zero and negative offsets also stay at the start, as does an invalid base.
  if (!base.isValid() || offset <= 0) return base;
  if (base.isExpansion() && base.expansionOffset() + offset > SourceLocation::MAX_EXPANSION_OFFSET) return base;
  if (offset > 0x7FFFFFFF) return base;
  return base.offsetBy(static_cast<std::int32_t>(offset));
}

// The value strtod gives where the nearest double is zero or infinite: which of the two
// follows from the position of the first significant digit and the exponent.
double outOfRangeValue(const char* text, const char* end, bool hexadecimal) {
  const bool negative = text != end && *text == '-';
  const char* p = negative ? text + 1 : text;
  const std::int64_t digitScale = hexadecimal ? 4 : 1;  // hexadecimal exponents count bits
  // Rough position of the first significant digit, in decimal digits or in bits. "1e400" gives 1 +
  // 400 = 401, so infinity; "0.001e-400" gives -2 - 400 = -402, so zero.
  std::int64_t magnitude = 0;
  bool significant = false;
  bool period = false;
  for (; p != end; ++p) {
    if (*p == '.') {
      period = true;
      continue;
    }
    if (!(hexadecimal ? isHexDigit(*p) : isDigit(*p))) break;
    // Leading zeros before the period change nothing; each one after it moves the number one digit
    // down.
    if (!significant && *p == '0') {
      if (period) magnitude -= digitScale;
      continue;
    }
    significant = true;
    // Once a significant digit is seen, digits behind the period add precision but no size.
    if (!period) magnitude += digitScale;
  }
  if (p != end) {
    ++p;  // the exponent letter
    const bool negativeExponent = p != end && *p == '-';
    if (p != end && (*p == '+' || *p == '-')) ++p;
    std::int64_t exponent = 0;
    // The cap keeps the exponent below 10^10, far inside 64 bits. Further digits are stepped over
    // without being added.
    for (; p != end && isDigit(*p); ++p)
      if (exponent < 1000000000) exponent = exponent * 10 + (*p - '0');
    magnitude += negativeExponent ? -exponent : exponent;
  }
  // Only the sign of the magnitude counts, which is enough because the caller comes here only
  // after the conversion has reported a value out of range.
  const double value = magnitude > 0 ? std::numeric_limits<double>::infinity() : 0.0;
  return negative ? -value : value;
}

// A NUL-terminated copy of a piece of text that lives until the diagnostic is emitted.
struct ArgumentText {
  ArgumentText(const char* begin, const char* end) {
    text.assign(begin, end);
    text.push_back('\0');
  }
  const char* get() const { return text.data(); }
  InlineByteVector text;
};

}  // namespace

// ---------------------------------------------------------------------------------------
// Numbers

NumericLiteralParser::NumericLiteralParser(const char* begin, const char* end, SourceLocation location,
                                           DiagnosticEngine* engine)
    : begin_(begin), end_(end), digitBegin_(begin), digitEnd_(begin), location_(location), engine_(engine) {
  if (begin == nullptr || end <= begin) raiseFatalError(FATAL_INTERNAL_ERROR);
  // `end` must point at a readable byte, since the character behind the literal is inspected. One
  // that could continue a number means the token was cut short.
  const char after = *end;
  if (isLetter(after) || isDigit(after) || after == '.' || after == '_') raiseFatalError(FATAL_INTERNAL_ERROR);

  // A lone "0" also takes the zero-prefixed path and ends up as an octal number without digits,
  // whose value is 0.
  digitEnd_ = *begin == '0' ? scanZeroPrefixed() : scanDecimal(begin);
  // A bad digit or exponent has been reported by now; reading the suffix would report the same
  // text again.
  if (error_) return;
  readSuffix(digitEnd_);
}

SourceLocation NumericLiteralParser::locationOf(const char* p) const { return locationInside(location_, p - begin_); }

void NumericLiteralParser::report(const char* at, std::uint32_t id) {
  if (engine_ == nullptr) return;
  DiagnosticBuilder::startAt(*engine_, locationOf(at), id).emit();
}

void NumericLiteralParser::reportChar(const char* at, std::uint32_t id, char character) {
  if (engine_ == nullptr) return;
  DiagnosticBuilder builder = DiagnosticBuilder::startAt(*engine_, locationOf(at), id);
  builder.addChar(character);
  builder.emit();
}

const char* NumericLiteralParser::scanDecimal(const char* from) {
  // Set here and not left to the caller, because scanZeroPrefixed has already chosen radix 8 when
  // it finds that "0.5" is decimal.
  radix_ = 10;
  digitBegin_ = from;
  const char* p = from;
  while (isDigit(peek(p))) ++p;
  const char next = peek(p);
  // The letters a to f right behind the integer digits count as wrong digits, so "1f" is an
  // invalid digit and not a suffix. After a period the test is not made, which lets "1.f" reach
  // readSuffix.
  if (isHexDigit(next) && next != 'e' && next != 'E') {
    reportChar(p, diag::frontend::INVALID_DECIMAL_DIGIT, next);
    error_ = 1;
    return p;
  }
  if (next == '.') {
    hasPeriod_ = 1;
    ++p;
    while (isDigit(peek(p))) ++p;
  }
  if (peek(p) == 'e' || peek(p) == 'E') {
    // Kept so that the report points at the exponent letter and not behind the sign.
    const char* exponent = p;
    hasExponent_ = 1;
    ++p;
    if (peek(p) == '+' || peek(p) == '-') ++p;
    if (!isDigit(peek(p))) {
      report(exponent, diag::frontend::EXPONENT_HAS_NO_DIGITS);
      error_ = 1;
      return p;
    }
    while (isDigit(peek(p))) ++p;
  }
  return p;
}

const char* NumericLiteralParser::scanZeroPrefixed() {
  const char second = peek(begin_ + 1);
  const char third = peek(begin_ + 2);

  // Without a digit or period behind it, the x is no prefix: "0xg" falls through to the octal
  // case, and readSuffix then rejects "xg".
  if ((second == 'x' || second == 'X') && (isHexDigit(third) || third == '.')) {
    radix_ = 16;
    hexadecimal_ = 1;
    // The prefix is left out of the digits because std::from_chars does not accept "0x" in
    // hexadecimal format.
    digitBegin_ = begin_ + 2;
    const char* p = digitBegin_;
    while (isHexDigit(peek(p))) ++p;
    if (peek(p) == '.') {
      hasPeriod_ = 1;
      ++p;
      while (isHexDigit(peek(p))) ++p;
    }
    // The exponent letter is p because e is a digit here: "0x1e3" is the integer 483, while
    // "0x1p4" is the floating value 16. The exponent's own digits are decimal.
    if (peek(p) == 'p' || peek(p) == 'P') {
      const char* exponent = p;
      hasExponent_ = 1;
      ++p;
      if (peek(p) == '+' || peek(p) == '-') ++p;
      if (!isDigit(peek(p))) {
        report(exponent, diag::frontend::EXPONENT_HAS_NO_DIGITS);
        error_ = 1;
        return p;
      }
      while (isDigit(peek(p))) ++p;
    } else if (hasPeriod_) {
      // "0x1.8" ends here: a hexadecimal number with a period must have an exponent. The report is
      // placed at the start of the literal.
      report(begin_, diag::frontend::HEX_FLOAT_REQUIRES_EXPONENT);
      error_ = 1;
    }
    return p;
  }

  if (second == 'b' || second == 'B') {
    radix_ = 2;
    digitBegin_ = begin_ + 2;
    const char* p = digitBegin_;
    while (peek(p) == '0' || peek(p) == '1') ++p;
    // "0b12" stops at the 2 and "0b1f" at the f. Other letters, such as u, are left for
    // readSuffix.
    if (isHexDigit(peek(p))) {
      reportChar(p, diag::frontend::INVALID_BINARY_DIGIT, peek(p));
      error_ = 1;
    }
    // Every binary literal gets this report, over its whole length, even when a wrong digit was
    // reported just before.
    if (engine_ != nullptr) {
      DiagnosticBuilder builder =
          DiagnosticBuilder::startAt(*engine_, location_, diag::frontend::BINARY_INTEGER_LITERAL_EXTENSION);
      builder.addSourceRange(SourceRange{location_, static_cast<std::int32_t>(end_ - begin_)});
      builder.emit();
    }
    return p;
  }

  radix_ = 8;
  // The leading 0 is only the prefix, so "010" has the digits "10" and the value 8.
  digitBegin_ = begin_ + 1;
  const char* p = digitBegin_;
  while (isOctalDigit(peek(p))) ++p;
  const char next = peek(p);
  // 0.5, 00.5 and 0e1 are decimal after all; an 8 or 9 is left to the suffix reader.
  if (next == '.' || next == 'e' || next == 'E') return scanDecimal(begin_);
  return p;
}

// Accepts suffix letters in either case. d, f, h and x need a floating literal, exclude one
// another and must come last; u needs an integer and may appear once; at most one of i, l, s and t
// is taken. The first letter that breaks a rule ends the loop before end_, and that is the sign of
// an error.
void NumericLiteralParser::readSuffix(const char* from) {
  const bool floating = isFloating();
  bool stopped = false;
  const char* p = from;
  for (; p < end_; ++p) {
    const char c = toLower(*p);
    // Looked at one character late, so "1ul" runs to its end and is accepted, while "1ulu" stops
    // at the last u.
    if (stopped) break;
    if (c == 'd' || c == 'f' || c == 'h' || c == 'x') {
      if (!floating || suffixD_ || suffixF_ || suffixH_ || suffixX_ || p + 1 != end_) break;
      (c == 'd' ? suffixD_ : c == 'f' ? suffixF_ : c == 'h' ? suffixH_ : suffixX_) = 1;
    } else if (c == 'u') {
      if (floating || suffixU_) break;
      suffixU_ = 1;
    } else if (c == 'i' || c == 'l' || c == 's' || c == 't') {
      if (suffixI_ || suffixL_ || suffixS_ || suffixT_) break;
      (c == 'i' ? suffixI_ : c == 'l' ? suffixL_ : c == 's' ? suffixS_ : suffixT_) = 1;
      if (suffixU_) stopped = true;
    } else {
      break;
    }
    hasSuffix_ = 1;
  }
  if (p == end_) return;

  error_ = 1;
  if (engine_ == nullptr) return;
  // The report quotes the whole suffix, not only the letter that was refused.
  ArgumentText suffix(from, end_);
  DiagnosticBuilder builder = DiagnosticBuilder::startAt(
      *engine_, locationOf(from),
      floating ? diag::frontend::INVALID_FLOATING_POINT_SUFFIX : diag::frontend::INVALID_INTEGER_SUFFIX);
  builder.addString(suffix.get());
  builder.addSourceRange(SourceRange{locationOf(from), static_cast<std::int32_t>(end_ - from)});
  builder.emit();
}

// The caller sets result.width, from 1 to 32, before the call. Returns false when the number does
// not fit, with the low bits left in result.value.
bool NumericLiteralParser::getIntegerValue(IntegerConstant& result) const {
  if (!isIntegral()) raiseFatalError(FATAL_INTERNAL_ERROR);
  const std::uint32_t width = result.width;
  if (width == 0 || width > 32) raiseFatalError(FATAL_INTERNAL_ERROR);
  // Width 32 is handled apart because shifting a 32-bit one by 32 is undefined.
  const std::uint32_t mask = width == 32 ? 0xFFFFFFFFu : (1u << width) - 1;

  // The smallest number of bits that can hold a digit: 1 for binary, 3 for octal, 4 for decimal
  // and hexadecimal.
  std::uint32_t bitsPerDigit = 1;
  if (radix_ != 2) {
    bitsPerDigit = 2;
    while ((1u << bitsPerDigit) < radix_) ++bitsPerDigit;
  }
  const auto digitCount = static_cast<std::uint64_t>(digitEnd_ - digitBegin_);

  // With at most 32 bits of digits the sum cannot wrap: eight decimal digits need 8 * 4 = 32 and
  // take this path, nine take the slow one.
  if (digitCount * bitsPerDigit < 33) {
    std::uint32_t value = 0;
    for (const char* p = digitBegin_; p != digitEnd_; ++p) value = value * radix_ + digitValue(*p);
    // At width 8, "300" gives 300 & 255 = 44, which differs from 300, so the result is false.
    result.value = value & mask;
    return result.value == value;
  }

  // Long texts are built in the width itself, watching every step for overflow.
  bool fits = true;
  std::uint32_t value = 0;
  for (const char* p = digitBegin_; p != digitEnd_; ++p) {
    const std::uint32_t digit = digitValue(*p);
    const std::uint32_t product = static_cast<std::uint32_t>(static_cast<std::uint64_t>(value) * radix_) & mask;
    // A product that lost high bits no longer divides back. For "000000300" at width 8, 30 * 10 =
    // 300 is cut to 44, and 44 / 10 is 4, not 30.
    if (product / radix_ != value) fits = false;
    value = (product + digit) & mask;
    // A sum that wrapped is smaller than the digit just added. For 4294967296 at width 32,
    // 4294967290 + 6 becomes 0, which is below 6.
    if (value < digit) fits = false;
  }
  result.value = value;
  return fits;
}

void NumericLiteralParser::getFloatValue(FloatConstant& result, const char* text, FloatKind defaultKind,
                                         bool useSuffix) const {
  // `text` may start anywhere in the scanned literal, but not behind its digits.
  if (text < begin_ || text > digitEnd_) raiseFatalError(FATAL_INTERNAL_ERROR);
  double number = 0.0;
  // The general format takes decimal numbers with or without an exponent; the hexadecimal one
  // expects the digits without a prefix.
  const std::chars_format format = hexadecimal_ ? std::chars_format::hex : std::chars_format::general;
  const std::from_chars_result converted = std::from_chars(text, digitEnd_, number, format);
  const char* stop = converted.ptr;
  if (converted.ec == std::errc::invalid_argument) raiseFatalError(FATAL_INTERNAL_ERROR);
  // Stopping just in front of a final period, as in "1.", is accepted. A stop anywhere else means
  // that the scan and the conversion disagree about the literal.
  if (stop != digitEnd_ && !(*stop == '.' && stop + 1 == digitEnd_)) raiseFatalError(FATAL_INTERNAL_ERROR);
  // std::from_chars leaves `number` unchanged when out of range, so without this an overflowing
  // literal would come out as 0.
  if (converted.ec == std::errc::result_out_of_range) number = outOfRangeValue(text, digitEnd_, hexadecimal_ != 0);

  FloatKind kind = defaultKind;
  // readSuffix lets at most one of these four flags be set, so the order of the tests does not
  // matter.
  if (useSuffix) {
    if (suffixF_) kind = FloatKind::FLOAT;
    else if (suffixD_) kind = FloatKind::DOUBLE;
    else if (suffixH_) kind = FloatKind::HALF;
    else if (suffixX_) kind = FloatKind::FIXED;
  }
  result.initFromDouble(kind, number);
}

void NumericLiteralParser::getSignedFloatValue(FloatConstant& result, FloatKind defaultKind, bool useSuffix) const {
  if (!isFloating()) raiseFatalError(FATAL_INTERNAL_ERROR);
  const char* text = digitBegin_;
  const bool negative = text < digitEnd_ && *text == '-';
  if (negative) ++text;
  getFloatValue(result, text, defaultKind, useSuffix);
  if (negative) result.setSign(!result.isNegative());
}

// ---------------------------------------------------------------------------------------
// Escapes, characters and strings

std::uint8_t processEscape(const char*& cursor, const char* begin, const char* end, bool& error, const Token& token,
                           DiagnosticEngine* engine) {
  // The cursor must stand on the backslash. On return it is behind the last character that belongs
  // to the escape.
  if (cursor < begin || cursor >= end || *cursor != '\\') raiseFatalError(FATAL_INTERNAL_ERROR);
  const char* escape = cursor;
  const SourceLocation location = locationInside(token.location, escape - begin);
  ++cursor;
  if (cursor == end) {
    // A backslash with nothing after it inside the literal stands for itself.
    return '\\';
  }
  const char c = *cursor++;
  switch (c) {
  case '"':
  case '\'':
  case '?':
  case '\\':
    return static_cast<std::uint8_t>(c);
  case 'a': return 7;
  case 'b': return 8;
  case 'e': return 27;
  case 'f': return 12;
  case 'n': return 10;
  case 'r': return 13;
  case 't': return 9;
  case 'v': return 11;
  default: break;
  }

  // Takes up to three octal digits, the first of them already in `c`. "\101" builds 1, 8 and then
  // 65, the letter A.
  if (isOctalDigit(c)) {
    std::uint32_t value = static_cast<std::uint32_t>(c - '0');
    bool overflow = false;
    for (int digits = 1; digits < 3 && cursor < end && isOctalDigit(*cursor); ++digits, ++cursor) {
      // Tested before the shift, which pushes the top three bits out of the byte. "\400" reaches
      // 32 after two digits, has bit 0x20 set, and ends as 0 with overflow noted.
      if (value & 0xE0) overflow = true;
      value = ((value << 3) | static_cast<std::uint32_t>(*cursor - '0')) & 0xFF;
    }
    // Being out of range is reported but does not set `error`; the low eight bits are used.
    if (overflow && engine != nullptr) {
      DiagnosticBuilder builder = DiagnosticBuilder::startAt(*engine, location, diag::frontend::OCTAL_ESCAPE_OUT_OF_RANGE);
      builder.addSourceRange(SourceRange{location, static_cast<std::int32_t>(cursor - escape)});
      builder.emit();
    }
    return static_cast<std::uint8_t>(value);
  }

  if (c == 'x') {
    if (cursor == end || !isHexDigit(*cursor)) {
      if (engine != nullptr)
        DiagnosticBuilder::startAt(*engine, location, diag::frontend::HEX_ESCAPE_WITHOUT_DIGITS).emit();
      // The one case that sets `error`. The returned 0 only fills the place, and the cursor is
      // already behind the x.
      error = true;
      return 0;
    }
    std::uint32_t value = 0;
    bool overflow = false;
    // Unlike octal escapes there is no limit on the digits: "\x123" consumes all three, reports
    // overflow and keeps 0x23.
    for (; cursor < end && isHexDigit(*cursor); ++cursor) {
      if (value & 0xF0) overflow = true;
      value = ((value << 4) | digitValue(*cursor)) & 0xFF;
    }
    if (overflow && engine != nullptr)
      DiagnosticBuilder::startAt(*engine, location, diag::frontend::HEX_ESCAPE_OUT_OF_RANGE).emit();
    return static_cast<std::uint8_t>(value);
  }

  // An unknown escape stands for the character itself, so "\q" gives q; the literal stays valid.
  if (engine != nullptr) {
    DiagnosticBuilder builder = DiagnosticBuilder::startAt(*engine, location, diag::frontend::UNRECOGNIZED_ESCAPE_SEQUENCE);
    builder.addChar(c);
    builder.emit();
  }
  return static_cast<std::uint8_t>(c);
}

// Joins adjacent string tokens into one buffer. The first pass checks the tokens and adds up their
// sizes, the second decodes them; no tokens at all give just the NUL.
StringLiteralParser::StringLiteralParser(const Token* tokens, std::uint32_t count, DiagnosticEngine* engine) {
  // Starts at 1 for the final NUL and leaves out each token's two quotes: "ab" "c" reserves 1 + 2
  // + 1 = 4. This is an upper bound, as every byte stored uses up at least one source byte.
  std::uint64_t total = 1;
  for (std::uint32_t i = 0; i < count; ++i) {
    const Token& token = tokens[i];
    const char* text = token.getLiteralData();
    // The last byte of a token with line splices is not tested here; its closing quote is checked
    // once the text has been cleaned.
    if (text == nullptr || token.length < 2 || text[0] != '"' || (!token.needsCleaning() && text[token.length - 1] != '"'))
      raiseFatalError(FATAL_INTERNAL_ERROR);
    total += token.length - 2;
  }
  buffer_.reserve(static_cast<std::size_t>(total));

  for (std::uint32_t i = 0; i < count; ++i) {
    const Token& token = tokens[i];
    if (!token.needsCleaning()) {
      appendToken(token, token.getLiteralData(), token.length, engine);
      continue;
    }
    // A literal continued over a line splice is read from its cleaned spelling.
    InlineVector<char, 128> clean;
    // Cleaning only drops bytes, so the token's own length is always room enough.
    clean.resize(token.length);
    const std::uint32_t length = FileLexer::cleanSpelling(token.getLiteralData(), token.length, clean.data());
    if (length < 2 || clean[length - 1] != '"') raiseFatalError(FATAL_INTERNAL_ERROR);
    appendToken(token, clean.data(), length, engine);
  }
  buffer_.push_back('\0');
}

void StringLiteralParser::appendToken(const Token& token, const char* begin, std::uint32_t length,
                                      DiagnosticEngine* engine) {
  // Points at the closing quote, not behind it, so neither the loop nor an escape can consume the
  // quote.
  const char* end = begin + length - 1;
  const char* p = begin + 1;
  while (p < end) {
    const auto byte = static_cast<unsigned char>(*p);
    if (byte == '\\') {
      bool escapeError = false;
      buffer_.push_back(static_cast<char>(processEscape(p, begin, end, escapeError, token, engine)));
      // Decoding goes on after a bad escape, so later ones in the same literal are reported as
      // well.
      if (escapeError) error_ = 1;
    } else if (byte >= 0x80) {
      if (engine != nullptr)
        DiagnosticBuilder::startAt(*engine, locationInside(token.location, p - begin),
                                   diag::frontend::WIDE_CHARACTER_IN_NARROW_STRING)
            .emit();
      // Step over one UTF-8 character, never past the closing quote.
      const char* next = p;
      decodeUtf8Character(next);
      p = next > end ? end : next;
      // One question mark replaces the whole character, however many bytes it took. error_ is not
      // set for it.
      buffer_.push_back('?');
    } else {
      buffer_.push_back(static_cast<char>(byte));
      ++p;
    }
  }
}

// Takes the value of the first character or escape only; with 'ab' the result is 97 and the b is
// ignored. `token` serves to place the diagnostics.
CharLiteralParser::CharLiteralParser(const char* begin, const char* end, const Token& token, DiagnosticEngine* engine) {
  if (begin == nullptr || end - begin < 2 || *begin != '\'') raiseFatalError(FATAL_INTERNAL_ERROR);
  const char* p = begin + 1;
  // The lexer turns unterminated and empty constants into unknown tokens; a text that
  // still ends early has the value 0.
  const char* close = end - 1;
  if (*close != '\'' || p >= close) return;
  if (*p == '\\') {
    bool escapeError = false;
    // Given `close` as its limit, so that an escape cannot run into the closing quote.
    value_ = processEscape(p, begin, close, escapeError, token, engine);
    error_ = escapeError ? 1 : 0;
  } else {
    // The cast keeps bytes from 0x80 up in the range 128 to 255 where char is signed.
    value_ = static_cast<std::uint8_t>(*p);
  }
}

}  // namespace vorna
