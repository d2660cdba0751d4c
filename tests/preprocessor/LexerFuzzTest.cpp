// Random bytes and random token soup through the lexer and the literal parsers: every
// input must end in an end-of-file token, with diagnostics but no internal error.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "LexerTestFixture.h"
#include "preprocessor/LiteralParsers.h"

namespace vorna {
namespace {

class LexerFuzzTest : public testing::LexerTest {
protected:
  // Lexes the whole text, switching directive mode and white-space keeping on the way as
  // the preprocessor would, and runs every literal through its parser.
  void lexThrough(const std::string& text, std::mt19937& random, bool keepInvalidBytes = false) {
    // Source buffers repair invalid UTF-8; to let the lexer meet raw bytes too, a
    // placeholder text of the same size is overwritten behind the buffer's back.
    FileLexer& lexer = open(keepInvalidBytes ? std::string(text.size(), 'a') : text);
    if (keepInvalidBytes && !text.empty()) std::memcpy(const_cast<char*>(lexer.getTextBegin()), text.data(), text.size());
    lexer.setKeepWhiteSpace(random() % 4 == 0);
    lexer.setKeepComments(lexer.getKeepWhiteSpace());
    const char* previousCursor = lexer.getCursor();
    for (std::size_t count = 0;; ++count) {
      ASSERT_LE(count, 2 * text.size() + 4) << "the lexer does not advance";
      Token token;
      if (random() % 8 == 0) {
        Token peeked;
        lexer.peek(peeked);
        lexer.lex(token);
        ASSERT_EQ(peeked.kind, token.kind);
        ASSERT_EQ(peeked.length, token.length);
      } else {
        lexer.lex(token);
      }
      ASSERT_GE(lexer.getCursor(), previousCursor);
      ASSERT_LE(lexer.getCursor(), lexer.getTextEnd());
      previousCursor = lexer.getCursor();
      ASSERT_LE(token.location.fileOffset() + token.length, text.size() + 1);

      if (token.is(TokenKind::END_OF_FILE)) break;
      if (token.is(TokenKind::END_OF_DIRECTIVE)) {
        if (random() % 2 == 0) {
          Token rest;
          lexer.readRestOfLine(rest);
        }
        lexer.setDirectiveMode(false);
        continue;
      }
      if (token.is(TokenKind::HASH) && token.isStartOfLine() && !lexer.isDirectiveMode()) {
        lexer.setDirectiveMode(true);
        continue;
      }
      if (token.length != 0) parseLiteral(token);
    }
    if (lexer.isDirectiveMode()) lexer.setDirectiveMode(false);
  }

  void parseLiteral(const Token& token) {
    InlineByteVector spelling;
    const std::uint32_t length = token.getSpellingInto(spelling, *manager_);
    const char* text = spelling.data();
    switch (token.kind) {
    case TokenKind::NUMERIC_CONSTANT: {
      NumericLiteralParser parser(text, text + length, token.location, engine_.get());
      if (parser.hadError()) return;
      if (parser.isIntegral()) {
        IntegerConstant value;
        value.assign(32, 0);
        parser.getIntegerValue(value);
      } else {
        FloatConstant value;
        parser.getSignedFloatValue(value, FloatKind::FLOAT, true);
      }
      return;
    }
    case TokenKind::CHAR_CONSTANT: {
      CharLiteralParser parser(text, text + length, token, engine_.get());
      (void)parser.getValue();
      return;
    }
    case TokenKind::STRING_LITERAL: {
      StringLiteralParser parser(&token, 1, engine_.get());
      (void)parser.getSize();
      return;
    }
    default:
      return;
    }
  }
};

TEST_F(LexerFuzzTest, RandomBytes) {
  std::mt19937 random(20240611);
  for (int iteration = 0; iteration < 3000; ++iteration) {
    consumer_.clear();
    std::string text(random() % 96, '\0');
    // Mostly ASCII with the occasional high byte and NUL, so that tokens form.
    for (char& byte : text) {
      const std::uint32_t pick = random() % 16;
      byte = static_cast<char>(pick == 0 ? random() % 256 : pick == 1 ? 0 : 32 + random() % 95);
    }
    SCOPED_TRACE(iteration);
    lexThrough(text, random, iteration % 2 == 0);
    if (HasFatalFailure()) return;
  }
}

TEST_F(LexerFuzzTest, TokenSoup) {
  const char* const pieces[] = {
      "float",  "FLOAT4", "half2x3", "int1",  "foo",    "x",    "_",      "0x",   "0x1p",  "1e",    "1e+",
      "0b",     "09",     "1.",      ".",     "..",     "5",    "u",      "lf",   "\\",    "\\\n",  "\\ \n",
      "\\\r\n", "\n",     "\r",      " ",     "\t",     "\f",   "\v",     "/*",   "*/",    "//",    "/",
      "*",      "\"",     "'",       "\\x",   "\\4",    "#",    "##",     "#if",  "define", "<<=",  ">>",
      "::",     "...",    "\xE3\x81", "\x82", "\xE3\x81\x82", "$",   "`",  "'a'",
      "\"s\"",  "0x1.8p1", "1.5hf",  "\\x100", "\\q",
  };
  const std::size_t pieceCount = sizeof(pieces) / sizeof(pieces[0]);
  std::mt19937 random(7);
  for (int iteration = 0; iteration < 3000; ++iteration) {
    consumer_.clear();
    std::string text;
    const std::uint32_t count = random() % 24;
    for (std::uint32_t i = 0; i < count; ++i) {
      const std::size_t pick = random() % (pieceCount + 1);
      if (pick == pieceCount) text.push_back('\0');  // a NUL inside the text
      else text += pieces[pick];
    }
    SCOPED_TRACE(iteration);
    lexThrough(text, random);
    if (HasFatalFailure()) return;
  }
}

}  // namespace
}  // namespace vorna
