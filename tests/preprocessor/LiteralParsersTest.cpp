// Numeric literal classification and values, escapes, character constants and string
// literals.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "LexerTestFixture.h"
#include "preprocessor/LiteralParsers.h"

namespace vorna {
namespace {

// Runs literal texts through the parsers and compares values, error flags and diagnostics. Numbers
// are parsed straight from a source buffer by parseNumber, while character and string constants go
// through a lexer first, because their parsers take tokens. Either way location_ must hold the
// start of the literal before reports() is called, since that subtracts it to give offsets within
// the literal. Diagnostics pile up in the fixture's consumer_, so the table-driven tests clear it
// for each case; otherwise earlier reports would appear again.
class LiteralTest : public testing::LexerTest {
protected:
  // Parses a text that holds just the literal, as the lexer's buffer would.
  NumericLiteralParser parseNumber(const std::string& text) {
    const std::uint32_t id = addText(text);
    location_ = SourceLocation::makeFileLocation(id, 0);
    // The pointer leads into the manager's buffer, not into text, so the returned parser does not
    // depend on a temporary argument. addText also puts a NUL right behind the last character,
    // which ends the literal there.
    const char* begin = manager_->getCharacterData(location_);
    return NumericLiteralParser(begin, begin + text.size(), location_, engine_.get());
  }

  // "number text@offset" for each diagnostic.
  std::string reports() const {
    std::string text;
    for (const testing::CapturedDiagnostic& diagnostic : consumer_.diagnostics()) {
      if (!text.empty()) text += "; ";
      // Both offsets are widened to signed 64 bits before the subtraction, so a report placed
      // ahead of the literal shows as a negative number instead of a huge unsigned one.
      text += std::to_string(diagnostic.number) + " " + diagnostic.text + "@" +
              std::to_string(static_cast<std::int64_t>(diagnostic.location.fileOffset()) -
                             static_cast<std::int64_t>(location_.fileOffset()));
    }
    return text;
  }

  SourceLocation location_;
};

TEST_F(LiteralTest, IntegerValues) {
  struct Case {
    const char* text;
    std::uint32_t width;
    std::uint32_t radix;
    std::uint32_t value;
    bool fits;
    const char* reports;
  };
  // A value too big for the width keeps its low bits and getIntegerValue returns false:
  // 99999999999 - 23 * 4294967296 = 1215752191, and 0x1ff in 8 bits leaves 0xff. Leading zeros do
  // not count towards overflow; the long octal row is 4 * 8 + 2 = 34. A lone 0 is octal too.
  const Case cases[] = {
      {"0x1F", 32, 16, 31, true, ""},
      {"017", 32, 8, 15, true, ""},
      {"0", 32, 8, 0, true, ""},
      {"0b101", 32, 2, 5, true, "2100 binary integer literals are an extension@0"},
      {"4294967295", 32, 10, 4294967295u, true, ""},
      {"4294967296", 32, 10, 0, false, ""},
      {"99999999999", 32, 10, 1215752191u, false, ""},
      {"0xFFFFFFFF", 32, 16, 0xFFFFFFFFu, true, ""},
      {"0x100000000", 32, 16, 0, false, ""},
      {"00000000000000000000000000000042", 32, 8, 34, true, ""},
      {"12u", 32, 10, 12, true, ""},
      {"12lu", 32, 10, 12, true, ""},
      {"12UL", 32, 10, 12, true, ""},
      {"7s", 32, 10, 7, true, ""},
      {"255", 8, 10, 255, true, ""},
      {"256", 8, 10, 0, false, ""},
      {"0x1ff", 8, 16, 0xff, false, ""},
  };
  for (const Case& c : cases) {
    consumer_.clear();
    NumericLiteralParser parser = parseNumber(c.text);
    // The 0b101 row is reported with number 2100 and still passes here, so hadError being false
    // does not mean that nothing was reported.
    ASSERT_FALSE(parser.hadError()) << c.text;
    EXPECT_TRUE(parser.isIntegral()) << c.text;
    EXPECT_EQ(parser.getRadix(), c.radix) << c.text;
    IntegerConstant value;
    value.assign(c.width, 0);
    EXPECT_EQ(parser.getIntegerValue(value), c.fits) << c.text;
    EXPECT_EQ(value.value, c.value) << c.text;
    EXPECT_EQ(reports(), c.reports) << c.text;
  }
  // The binary extension report covers the whole token and is an error in a compile.
  consumer_.clear();
  // The parser is dropped at once, as the report comes from its constructor and needs no value
  // request.
  parseNumber("0b1");
  ASSERT_EQ(consumer_.size(), 1u);
  EXPECT_EQ(consumer_[0].severity, SeverityClass::ERROR);
  ASSERT_EQ(consumer_[0].ranges.size(), 1u);
  EXPECT_EQ(consumer_[0].ranges[0].length, 3);
}

TEST_F(LiteralTest, FloatValuesAndKinds) {
  struct Case {
    const char* text;
    bool useSuffix;
    FloatKind kind;
    double value;
  };
  const double infinity = HUGE_VAL;
  // The hexadecimal rows scale by powers of two: 0x1.8p1 is 1.5 * 2 = 3 and 0X.8P-1 is 0.5 / 2 =
  // 0.25. Exponents out of range are no error; they give infinity or zero.
  const Case cases[] = {
      {"0.5", true, FloatKind::FLOAT, 0.5},
      {"00.5", true, FloatKind::FLOAT, 0.5},
      {"0e1", true, FloatKind::FLOAT, 0.0},
      {"1.", true, FloatKind::FLOAT, 1.0},
      {"1.0", true, FloatKind::FLOAT, 1.0},
      {"1.5h", true, FloatKind::HALF, 1.5},
      {"1.5h", false, FloatKind::FLOAT, 1.5},
      {"2.0x", true, FloatKind::FIXED, 2.0},
      {"1.25f", true, FloatKind::FLOAT, 1.25},
      {"1.25d", true, FloatKind::DOUBLE, 1.25},
      {"1e0f", true, FloatKind::FLOAT, 1.0},
      {"1.0lf", true, FloatKind::FLOAT, 1.0},
      {"1.0l", true, FloatKind::FLOAT, 1.0},
      {"2.5e-3d", true, FloatKind::DOUBLE, 2.5e-3},
      {"1e999d", true, FloatKind::DOUBLE, infinity},
      {"1e-999d", true, FloatKind::DOUBLE, 0.0},
      {"0x1.8p1d", true, FloatKind::DOUBLE, 3.0},
      {"0X.8P-1d", true, FloatKind::DOUBLE, 0.25},
      {"0x1p99999d", true, FloatKind::DOUBLE, infinity},
  };
  for (const Case& c : cases) {
    consumer_.clear();
    NumericLiteralParser parser = parseNumber(c.text);
    ASSERT_FALSE(parser.hadError()) << c.text << ": " << reports();
    EXPECT_TRUE(parser.isFloating()) << c.text;
    FloatConstant value;
    // The FLOAT argument is the kind used when no suffix decides: 1.5h is HALF with useSuffix set
    // and FLOAT without it, and l or lf leave FLOAT as well.
    parser.getSignedFloatValue(value, FloatKind::FLOAT, c.useSuffix);
    EXPECT_EQ(value.kind, c.kind) << c.text;
    // Exact comparison works because the rows below double precision use values such as 1.25 that
    // binary holds exactly; 2.5e-3 is not one of them and carries the d suffix.
    EXPECT_EQ(value.toDouble(), c.value) << c.text;
  }
  // A thousand digits convert exactly as a short text would.
  consumer_.clear();
  // The digit 1 stands at 10^-999 and the exponent lifts it to 10^-1. Converting the digits first
  // and scaling afterwards would fail, since 1e-999 alone is already zero as a double.
  NumericLiteralParser longParser = parseNumber("0." + std::string(998, '0') + "1e998d");
  FloatConstant value;
  longParser.getSignedFloatValue(value, FloatKind::FLOAT, true);
  EXPECT_EQ(value.toDouble(), 0.1);
}

TEST_F(LiteralTest, MalformedNumbersAreReportedAtTheOffendingCharacter) {
  struct Case {
    const char* text;
    const char* reports;
  };
  // Letters a to f after decimal digits count as bad digits, other letters as a bad suffix, hence
  // 2405 for 12f but 2410 for 12h. A bad suffix is quoted whole, so 1.5hf names hf although h
  // alone is valid. 0b12 reports twice, in the order of emission.
  const Case cases[] = {
      {"09", "2410 invalid suffix '9' for integer constant@1"},
      {"1f", "2405 invalid digit 'f' in decimal constant@1"},
      {"12abc", "2405 invalid digit 'a' in decimal constant@2"},
      {"12z", "2410 invalid suffix 'z' for integer constant@2"},
      {"1e", "2408 exponent has no digits@1"},
      {"1.5E", "2408 exponent has no digits@3"},
      {"1.5hf", "2409 invalid suffix 'hf' for floating point constant@3"},
      {"1.0fl", "2409 invalid suffix 'fl' for floating point constant@3"},
      {"1.0ff", "2409 invalid suffix 'ff' for floating point constant@3"},
      {"1.0u", "2409 invalid suffix 'u' for floating point constant@3"},
      {"1.0ll", "2409 invalid suffix 'll' for floating point constant@3"},
      {"12uu", "2410 invalid suffix 'uu' for integer constant@2"},
      {"12ll", "2410 invalid suffix 'll' for integer constant@2"},
      {"12ulu", "2410 invalid suffix 'ulu' for integer constant@2"},
      {"12f", "2405 invalid digit 'f' in decimal constant@2"},
      {"12h", "2410 invalid suffix 'h' for integer constant@2"},
      {"0x", "2410 invalid suffix 'x' for integer constant@1"},
      {"0x1.8", "2412 hexadecimal floating point literals require an exponent@0"},
      {"0x1p", "2408 exponent has no digits@3"},
      {"0b12", "2406 invalid digit '2' in binary constant@3; 2100 binary integer literals are an extension@0"},
      {"08.5", "2410 invalid suffix '8.5' for integer constant@1"},
  };
  for (const Case& c : cases) {
    consumer_.clear();
    NumericLiteralParser parser = parseNumber(c.text);
    EXPECT_EQ(parser.hadError(), c.reports[0] != '\0') << c.text;
    EXPECT_EQ(reports(), c.reports) << c.text;
  }
}

TEST_F(LiteralTest, OverlongLiteralsStayOrdinary) {
  // Length alone is no error: these sevens overflow 32 bits, so getIntegerValue returns false, and
  // with .5d they exceed a double and become infinity.
  const std::string digits(100000, '7');
  NumericLiteralParser integer = parseNumber(digits);
  IntegerConstant value;
  value.assign(32, 0);
  EXPECT_FALSE(integer.getIntegerValue(value));
  NumericLiteralParser floating = parseNumber(digits + ".5d");
  FloatConstant number;
  floating.getSignedFloatValue(number, FloatKind::FLOAT, true);
  EXPECT_EQ(number.toDouble(), HUGE_VAL);

  // A megabyte of string with an escape error at its very end.
  consumer_.clear();
  FileLexer& lexer = open(std::string("\"").append(1 << 20, 's').append("\\q\""));
  const std::vector<Token> tokens = lexAll(lexer);
  ASSERT_EQ(tokens.size(), 1u);
  location_ = tokens[0].location;
  StringLiteralParser parser(tokens.data(), 1, engine_.get());
  // The unknown escape still yields its q, which adds one to the 2^20 letters. The backslash is
  // reported at 2^20 + 1 because the opening quote takes offset 0.
  EXPECT_EQ(parser.getLength(), (1u << 20) + 1);
  EXPECT_EQ(reports(), "2302 unrecognized escape sequence '\\q'@" + std::to_string((1 << 20) + 1));
}

TEST_F(LiteralTest, ValueRequestsOfTheWrongShapeAreInternalErrors) {
  IntegerConstant integer;
  integer.assign(32, 0);
  FloatConstant number;
  NumericLiteralParser floating = parseNumber("1.5");
  EXPECT_INTERNAL_ERROR(floating.getIntegerValue(integer));
  NumericLiteralParser integral = parseNumber("15");
  EXPECT_INTERNAL_ERROR(integral.getSignedFloatValue(number, FloatKind::FLOAT, true));
  // The text must end where the literal does.
  const std::uint32_t id = addText("12a");
  const char* text = manager_->getCharacterData(SourceLocation::makeFileLocation(id, 0));
  // The end pointer stops after 12, but the a behind it in the buffer would continue the number,
  // so the constructor raises the internal error.
  EXPECT_INTERNAL_ERROR(NumericLiteralParser(text, text + 2, SourceLocation(), engine_.get()));
}

TEST_F(LiteralTest, CharacterConstantsAndEscapes) {
  struct Case {
    const char* text;
    std::uint8_t value;
    bool error;
    const char* reports;
  };
  // Escapes out of range are reported but keep their low eight bits without setting the error
  // flag: \x100 and \400 are both 256, which leaves 0. Only \x without digits sets it. 'ab' yields
  // its first character and no report.
  const Case cases[] = {
      {"'a'", 'a', false, ""},
      {"'\\x41'", 0x41, false, ""},
      {"'\\101'", 0x41, false, ""},
      {"'\\e'", 0x1B, false, ""},
      {"'\\n'", 10, false, ""},
      {"'\\v'", 11, false, ""},
      {"'\\''", '\'', false, ""},
      {"'\\\\'", '\\', false, ""},
      {"'\\?'", '?', false, ""},
      {"'\\0'", 0, false, ""},
      {"'\\377'", 0xFF, false, ""},
      {"'\\x0041'", 0x41, false, ""},
      {"'\\x100'", 0x00, false, "2300 hex escape sequence out of range@1"},
      {"'\\400'", 0x00, false, "2301 octal escape sequence out of range@1"},
      {"'\\q'", 'q', false, "2302 unrecognized escape sequence '\\q'@1"},
      {"'\\x'", 0, true, "2411 \\x used with no following hex digits@1"},
      {"'ab'", 'a', false, ""},
  };
  for (const Case& c : cases) {
    consumer_.clear();
    FileLexer& lexer = open(c.text);
    Token token;
    lexer.lex(token);
    ASSERT_TRUE(token.is(TokenKind::CHAR_CONSTANT)) << c.text;
    location_ = token.location;
    const char* begin = lexer.getTextBegin();
    CharLiteralParser parser(begin, begin + token.length, token, engine_.get());
    EXPECT_EQ(parser.getValue(), c.value) << c.text;
    EXPECT_EQ(parser.hadError(), c.error) << c.text;
    EXPECT_EQ(reports(), c.reports) << c.text;
  }
}

TEST_F(LiteralTest, StringLiteralsJoinAndDecode) {
  struct Case {
    const char* text;
    std::string value;
    bool error;
    const char* reports;
  };
  // The three bytes of the wide character become a single ?, reported at offset 2, after the quote
  // and x. A failed \x still adds one zero byte, so that string has length 1.
  const Case cases[] = {
      {"\"a\\tb\"", "a\tb", false, ""},
      {"\"ab\" \"cd\"", "abcd", false, ""},
      {"\"\"", "", false, ""},
      {"\"\\x41\\101\\e\"", "AA\x1b", false, ""},
      {"\"x\xE3\x81\x82y\"", "x?y", false, "2206 wide character in narrow string literal will be replaced with ?@2"},
      {"\"\\x\"", std::string(1, '\0'), true, "2411 \\x used with no following hex digits@1"},
      {"\"a\\\nb\"", "ab", false, ""},
  };
  for (const Case& c : cases) {
    consumer_.clear();
    FileLexer& lexer = open(c.text);
    const std::vector<Token> tokens = lexAll(lexer);
    for (const Token& token : tokens) ASSERT_TRUE(token.is(TokenKind::STRING_LITERAL)) << c.text;
    location_ = tokens.front().location;
    StringLiteralParser parser(tokens.data(), static_cast<std::uint32_t>(tokens.size()), engine_.get());
    // Built from pointer and length because the decoded text may itself hold a NUL, as in the \x
    // row, where a C string comparison would stop too early. getSize counts the terminator,
    // getLength does not.
    EXPECT_EQ(std::string(parser.getString(), parser.getLength()), c.value) << c.text;
    EXPECT_EQ(parser.getSize(), c.value.size() + 1) << c.text;
    EXPECT_EQ(parser.getString()[parser.getLength()], '\0') << c.text;
    EXPECT_EQ(parser.hadError(), c.error) << c.text;
    EXPECT_EQ(reports(), c.reports) << c.text;
  }
}

}  // namespace
}  // namespace vorna
