// The file lexer: token boundaries, keywords and type suffixes, splices, comments, literals,
// stray bytes, flags, directive mode and the token-level queries built on it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "LexerTestFixture.h"

namespace vorna {
namespace {

using testing::LexerTest;

// A string literal that may hold NUL bytes.
#define BYTES(text) std::string(text, sizeof(text) - 1)

// One row of the token table. The members are std::string so that an input or an expected text can
// hold NUL bytes, which BYTES keeps by taking the length from the array.
struct LexCase {
  std::string input;
  // The rendering puts a kind in front of the text, such as id:, num: or unk:, and the dimensions
  // behind a type keyword: float2x3 is kw:float/23. Punctuators stand alone.
  std::string tokens;
  std::string diagnostics;
};

// Lexes each input to its end and compares the rendered tokens and the diagnostic numbers. The
// longest token wins, so a+++b is a ++ + b, but a sign joins a number after e or E and not after f
// or p: 1e+5 is one token, 1f+5 and 0x1p+3 are three. Type suffixes run from 1 to 4, hence float5
// is an identifier. A character outside ASCII is dropped with one 2207 for the character, not for
// each of its bytes.
TEST_F(LexerTest, TokenBoundaries) {
  const LexCase cases[] = {
      // Longest match, periods and numbers.
      {"a+++b", "id:a ++ + id:b", ""},
      {"x...y", "id:x ... id:y", ""},
      {"1..2", "num:1. num:.2", ""},
      {"x.y .5 .. .", "id:x . id:y num:.5 . . .", ""},
      {"1e+5 1E-5 1f+5", "num:1e+5 num:1E-5 num:1f + num:5", ""},
      {"0x1p+3", "num:0x1p + num:3", ""},
      {"0x1F 1.5f 1e5f 0b101 1.0e-3h 12ul 0.5.5", "num:0x1F num:1.5f num:1e5f num:0b101 num:1.0e-3h num:12ul num:0.5 num:.5", ""},
      {"a<<=b>>=c::d->e", "id:a <<= id:b >>= id:c :: id:d - > id:e", ""},
      {"!= ! ## # %= % && &= & ( ) *= * ++ += + , -- -= - : ; <= < == = >= > ? [ ] ^= ^ { || |= | } ~ / /=",
       "!= ! ## # %= % && &= & ( ) *= * ++ += + , -- -= - : ; <= < == = >= > ? [ ] ^= ^ { || |= | } ~ / /=", ""},
      // Keywords, caseless keywords and type suffixes.
      {"if else while float Float FLOAT Int", "kw:if kw:else kw:while kw:float kw:float kw:float id:Int", ""},
      {"float2x3 half2x4 FLOAT4 float3 float1 int1", "kw:float/23 kw:half/24 kw:float/4 kw:float/3 kw:float/1 kw:int/1", ""},
      {"float5 float0 vector4x4 foo3 float1x5 floatx2 matrix3x3 dword2",
       "id:float5 id:float0 id:vector4x4 id:foo3 id:float1x5 id:floatx2 id:matrix3x3 id:dword2", ""},
      {"bit_cast __msaa attribute __attribute__ vector", "id:bit_cast id:__msaa kw:attribute kw:__attribute__ kw:vector", ""},
      // Line splices, also inside punctuators and in front of a token.
      {"fl\\\noat a\\\n+\\\n=b", "kw:float id:a += id:b", ""},
      {"\\\nfoo a\\\r\nb", "id:foo id:ab", ""},
      {"a \\  \nb", "id:a id:b", "2200"},
      {"a \\ b", "id:a id:b", ""},
      {"a\\\n", "id:a", ""},
      // Comments.
      {"a // c \\\n still\nb", "id:a id:b", ""},
      {"//x\\\r\ny\nb", "id:b", ""},
      {"/*/ x */", "id:x * /", ""},
      {"a /* x\n y */b/**/c", "id:a id:b id:c", ""},
      {"x /* open", "id:x", "2400"},
      // Literals.
      {"\"a\\\"b\" 'c' '\\'' \"\" 'ab'", "str:\"a\\\"b\" chr:'c' chr:'\\'' str:\"\" chr:'ab'", ""},
      {"'' x", "unk:'' id:x", "2404"},
      {"\"abc\nx", "unk:\"abc id:x", "2401"},
      {"'ab\nx", "unk:'ab id:x", "2403"},
      {"\"abc", "unk:\"abc", "2401"},
      {BYTES("\"a\0b\" 'c\0'"), BYTES("str:\"a\0b\" chr:'c\0'"), "2202 2203"},
      // Stray bytes and line breaks.
      {"$ @ ` \\x \x7f \x01", "unk:$ unk:@ unk:` unk:\\ id:x unk:\x7f unk:\x01", ""},
      {"\\", "unk:\\", ""},
      {BYTES("a\0b"), "id:a id:b", "2201"},
      {"\xE3\x81\x82x \xE3\x81\x82\xE3\x81\x82", "id:x", "2207 2207 2207"},
      {"\xC3\xA9y \xF0\x9F\x98\x80", "id:y", "2207 2207"},
      {"a\tb\vc\fd\re\n\rf", "id:a id:b id:c id:d id:e id:f", ""},
      {"#define A 1", "# id:define id:A num:1", ""},
  };
  for (const LexCase& c : cases) {
    consumer_.clear();
    FileLexer& lexer = open(c.input);
    EXPECT_EQ(renderAll(lexAll(lexer)), c.tokens) << c.input;
    EXPECT_EQ(numbers(), c.diagnostics) << c.input;
  }
}

TEST_F(LexerTest, LocationsAndLengths) {
  FileLexer& lexer = open("ab  cd\n  ef \\\nfoo \"s\" //x\n");
  const std::vector<Token> tokens = lexAll(lexer);
  ASSERT_EQ(tokens.size(), 5u);
  // Counting starts at 0 and includes blanks, line breaks and the splice: ef ends at 10, the
  // blank, backslash and break take 11 to 13, so foo starts at 14.
  const std::uint32_t offsets[] = {0, 4, 9, 14, 18};
  const std::uint32_t lengths[] = {2, 2, 2, 3, 3};
  for (std::size_t i = 0; i < tokens.size(); ++i) {
    EXPECT_EQ(offsetOf(tokens[i].location), offsets[i]) << i;
    EXPECT_EQ(tokens[i].length, lengths[i]) << i;
  }
  // The splice in front of foo is not part of it, but marks it for cleaning.
  EXPECT_TRUE(tokens[3].needsCleaning());
  // A string literal's payload is its opening quote.
  EXPECT_EQ(tokens[4].getLiteralData(), lexer.getTextBegin() + 18);
  Token end;
  lexer.lex(end);
  EXPECT_TRUE(end.is(TokenKind::END_OF_FILE));
  EXPECT_EQ(end.length, 0u);
  EXPECT_EQ(offsetOf(end.location), 26u);
}

TEST_F(LexerTest, LeadingSpaceAndLineStartFlags) {
  FileLexer& lexer = open("a b\n c\n#x /**/y\f\n#z\\\nw");
  const std::vector<Token> tokens = lexAll(lexer);
  ASSERT_EQ(renderAll(tokens), "id:a id:b id:c # id:x id:y # id:zw");
  struct Flags {
    bool leadingSpace;
    bool startOfLine;
  };
  // The two flags are independent: c has a blank in front and is also first on its line. The form
  // feed before the line break leaves no leading space on the # that follows.
  const Flags expected[] = {{false, true}, {true, false}, {true, true}, {false, true},
                            {false, false}, {true, false}, {false, true}, {false, false}};
  for (std::size_t i = 0; i < tokens.size(); ++i) {
    EXPECT_EQ(tokens[i].hasLeadingSpace(), expected[i].leadingSpace) << i;
    EXPECT_EQ(tokens[i].isStartOfLine(), expected[i].startOfLine) << i;
  }
  EXPECT_TRUE(tokens[7].needsCleaning());
  EXPECT_FALSE(tokens[6].needsCleaning());
}

// Plays the caller's part in reading directives: lex the #, switch directive mode on, lex up to
// the end-of-directive token, then switch it off. The order matters, because in this mode a line
// break ends the directive instead of being skipped as white space.
TEST_F(LexerTest, DirectiveModeEndsAtTheLineBreak) {
  FileLexer& lexer = open("#define A 1\nfloat #if float\n#x");
  Token token;
  lexer.lex(token);
  ASSERT_TRUE(token.is(TokenKind::HASH));
  EXPECT_TRUE(token.isStartOfLine());
  lexer.setDirectiveMode(true);
  EXPECT_EQ(renderAll(lexAll(lexer)), "id:define id:A num:1");
  // The end-of-directive token sat at the line break, with length 0, and left it there.
  EXPECT_EQ(*lexer.getCursor(), '\n');
  // With the mode off the waiting line break is skipped, which marks float as first on its line.
  lexer.setDirectiveMode(false);
  lexer.lex(token);
  EXPECT_TRUE(token.is(TokenKind::KW_FLOAT));
  EXPECT_TRUE(token.isStartOfLine());

  // Inside a directive line keywords stay identifiers but carry their IdentifierInfo.
  lexer.lex(token);
  ASSERT_TRUE(token.is(TokenKind::HASH));
  EXPECT_FALSE(token.isStartOfLine());
  lexer.setDirectiveMode(true);
  lexer.lex(token);
  EXPECT_TRUE(token.is(TokenKind::IDENTIFIER));
  EXPECT_EQ(token.getDirectiveKind(), DirectiveKind::IF);
  lexer.lex(token);
  ASSERT_TRUE(token.is(TokenKind::IDENTIFIER));
  EXPECT_EQ(token.getIdentifierInfo()->getTokenKind(), TokenKind::KW_FLOAT);
  lexer.lex(token);
  EXPECT_TRUE(token.is(TokenKind::END_OF_DIRECTIVE));
  EXPECT_EQ(token.length, 0u);
  lexer.setDirectiveMode(false);

  // At the end of the text the directive still ends first.
  lexer.lex(token);
  lexer.setDirectiveMode(true);
  lexer.lex(token);
  lexer.lex(token);
  EXPECT_TRUE(token.is(TokenKind::END_OF_DIRECTIVE));
  lexer.setDirectiveMode(false);
  lexer.lex(token);
  EXPECT_TRUE(token.is(TokenKind::END_OF_FILE));

  // The mode is already off here; switching it off twice is an internal error, and so is reading
  // the rest of a line outside a directive.
  EXPECT_INTERNAL_ERROR(lexer.setDirectiveMode(false));
  EXPECT_INTERNAL_ERROR(lexer.readRestOfLine(token));
}

// A # opens a directive at the start of a line, so the blank and the form feed before the break
// must not carry over to the next line as leading space.
TEST_F(LexerTest, FormFeedBeforeALineBreakKeepsTheDirectiveAtLineStart) {
  FileLexer& lexer = open("x \f\n#define");
  const std::vector<Token> tokens = lexAll(lexer);
  ASSERT_EQ(renderAll(tokens), "id:x # id:define");
  EXPECT_TRUE(tokens[1].isStartOfLine());
  EXPECT_FALSE(tokens[1].hasLeadingSpace());
}

TEST_F(LexerTest, RestOfLineFollowsSplices) {
  FileLexer& lexer = open("#error two \\\n lines\nnext");
  Token token;
  lexer.lex(token);
  lexer.setDirectiveMode(true);
  lexer.lex(token);
  EXPECT_EQ(token.getDirectiveKind(), DirectiveKind::ERROR);
  lexer.readRestOfLine(token);
  EXPECT_TRUE(token.is(TokenKind::UNKNOWN));
  EXPECT_EQ(offsetOf(token.location), 6u);
  EXPECT_TRUE(token.needsCleaning());
  // " two \ LF lines" and the line break itself.
  EXPECT_EQ(token.length, 14u);
  // The 14 raw characters run from offset 6 to 19; cleaning removes the backslash and its line
  // break, which leaves 12.
  EXPECT_EQ(spelling(token), " two  lines\n");
  // The break belongs to the token's length but stays unread, since the next lex call needs it to
  // produce the end-of-directive token.
  EXPECT_EQ(*lexer.getCursor(), '\n');
  lexer.lex(token);
  EXPECT_TRUE(token.is(TokenKind::END_OF_DIRECTIVE));
  lexer.setDirectiveMode(false);
  lexer.lex(token);
  EXPECT_EQ(render(token), "id:next");
}

// With both settings on, the gaps come back as tokens too. The // comment stops before the line
// break, which forms the last ws.
TEST_F(LexerTest, KeptWhiteSpaceAndComments) {
  FileLexer& lexer = open("a  /* c */\tb // d\n");
  lexer.setKeepWhiteSpace(true);
  lexer.setKeepComments(true);
  EXPECT_EQ(renderAll(lexAll(lexer)), "id:a ws comment:/* c */ ws id:b ws comment:// d ws");
}

// A peek reports nothing, because the later lex reads the same bytes again and would otherwise
// give 2207 twice.
TEST_F(LexerTest, PeekRestoresTheCursorAndReportsOnce) {
  FileLexer& lexer = open("\xE3\x81\x82 x y");
  Token peeked;
  Token token;
  lexer.peek(peeked);
  EXPECT_EQ(consumer_.size(), 0u);
  lexer.lex(token);
  EXPECT_EQ(render(peeked), "id:x");
  EXPECT_EQ(token.location, peeked.location);
  EXPECT_EQ(numbers(), "2207");
  lexer.lex(token);
  EXPECT_EQ(render(token), "id:y");
}

TEST_F(LexerTest, MissingNewlineAtTheEndIsReportedOnce) {
  // Other tests lex texts without a final newline and expect no 2204, so the suppression has to go
  // first.
  clearSuppressedWarnings();
  for (const char* text : {"a", "a\n", "a\r", ""}) {
    consumer_.clear();
    FileLexer& lexer = open(text);
    lexAll(lexer);
    Token token;
    // Asking for the end once more must not repeat the warning.
    lexer.lex(token);
    EXPECT_TRUE(token.is(TokenKind::END_OF_FILE));
    EXPECT_EQ(numbers(), std::string(text) == "a" ? "2204" : "") << text;
  }
}

TEST_F(LexerTest, SpellingsOfIdentifiersAndSplicedTokens) {
  FileLexer& lexer = open("Float float float2x3 int3 int1 flo\\\nat x\\\ny FLOAT");
  const std::vector<Token> tokens = lexAll(lexer);
  ASSERT_EQ(tokens.size(), 8u);
  EXPECT_EQ(spelling(tokens[0]), "Float");
  EXPECT_EQ(spelling(tokens[1]), "float");
  EXPECT_EQ(spelling(tokens[2]), "float2x3");
  // Rows are in the upper four bits and columns in the lower four, so 0x23 means 2 rows and 3
  // columns.
  EXPECT_EQ(tokens[2].dimension, 0x23);
  EXPECT_EQ(tokens[2].getColumnCount(), 3u);
  EXPECT_EQ(tokens[2].getRowCount(), 2u);
  EXPECT_EQ(spelling(tokens[3]), "int3");
  // The suffix 1 is left out of the spelling, unlike the 3 of int3.
  EXPECT_EQ(spelling(tokens[4]), "int");
  EXPECT_TRUE(tokens[5].is(TokenKind::KW_FLOAT));
  EXPECT_TRUE(tokens[5].needsCleaning());
  EXPECT_EQ(tokens[5].length, 7u);
  EXPECT_EQ(spelling(tokens[5]), "float");
  EXPECT_EQ(spelling(tokens[6]), "xy");
  EXPECT_EQ(spelling(tokens[7]), "FLOAT");

  // A redirected spelling points at the interned text.
  char storage[16];
  const char* text = storage;
  EXPECT_EQ(tokens[6].getSpelling(text, *manager_), 2u);
  // Compares addresses, not characters: getSpelling moved text from the buffer to the interned
  // name, which is why text is set back before the next call.
  EXPECT_EQ(text, tokens[6].getIdentifierInfo()->getName());
  Token empty = tokens[0];
  empty.length = 0;
  text = storage;
  EXPECT_INTERNAL_ERROR(empty.getSpelling(text, *manager_));
}

TEST_F(LexerTest, TokenQueries) {
  FileLexer& lexer = open("length Length + a\n b\nelse define\n");
  const std::vector<Token> tokens = lexAll(lexer);
  ASSERT_EQ(tokens.size(), 7u);
  EXPECT_EQ(getBuiltinMemberCode(tokens[0]), 0u);
  // 1 stands for no match, since 0 is the code of length; case matters, so Length gets 1.
  EXPECT_EQ(getBuiltinMemberCode(tokens[1]), 1u);
  EXPECT_EQ(getBuiltinMemberCode(tokens[2]), 1u);
  EXPECT_EQ(getBuiltinMemberValue(0), 10u);
  EXPECT_INTERNAL_ERROR(getBuiltinMemberValue(1));

  EXPECT_TRUE(tokens[0].isAtLineStart(*manager_));
  EXPECT_FALSE(tokens[3].isAtLineStart(*manager_));
  // b comes first on its line but has a blank in front; unlike isStartOfLine, this query wants the
  // first column.
  EXPECT_FALSE(tokens[4].isAtLineStart(*manager_));
  EXPECT_TRUE(tokens[5].isAtLineStart(*manager_));

  EXPECT_TRUE(tokens[5].isDirective(DirectiveKind::ELSE));
  EXPECT_EQ(tokens[6].getDirectiveKind(), DirectiveKind::DEFINE);
  EXPECT_EQ(tokens[2].getDirectiveKind(), DirectiveKind::NONE);
  Token bare = tokens[5];
  bare.payload = nullptr;
  // The kind alone is enough to recognise else when no identifier info is attached.
  EXPECT_EQ(bare.getDirectiveKind(), DirectiveKind::ELSE);
}

TEST_F(LexerTest, TokenRangeResolverMeasuresOneToken) {
  const std::uint32_t id = addText("foo  bar+=1 \"s t\"");
  const SourceLocation begin = SourceLocation::makeFileLocation(id, 0);
  struct Case {
    std::int32_t offset;
    std::int32_t length;
  };
  // Each offset is the first character of a token; the string at 12 runs to 16, blank included,
  // and so measures 5.
  for (const Case& c : {Case{0, 3}, Case{5, 3}, Case{8, 2}, Case{12, 5}}) {
    const SourceRange range = resolver_.resolve(manager_.get(), begin.offsetBy(c.offset));
    EXPECT_EQ(range.begin, begin.offsetBy(c.offset));
    EXPECT_EQ(range.length, c.length) << c.offset;
  }
  EXPECT_TRUE(resolver_.resolve(manager_.get(), SourceLocation()).isEmpty());
  EXPECT_EQ(engine_->resolveTokenRange(begin.offsetBy(5)).length, 3);
}

TEST_F(LexerTest, LexingKnownTokensTakesNoMemory) {
  std::string text;
  for (int i = 0; i < 500; ++i)
    text += "float4x4 m" + std::to_string(i % 50) + " = mul(a, 1.5e-3h) /* c */ + \"str\" + 'c';\n";
  FileLexer& first = open(text);
  const std::size_t count = lexAll(first).size();
  // Every identifier is interned now; a second pass must not allocate at all.
  FileLexer& second = open(text);
  // Counted after open, so that its allocations stay out of the comparison.
  const testing::AllocationCounts before = testing::CountingAllocator::counts();
  std::size_t again = 0;
  Token token;
  // Not lexAll here: collecting the tokens in a vector would allocate.
  for (second.lex(token); !token.is(TokenKind::END_OF_FILE); second.lex(token)) ++again;
  EXPECT_EQ(testing::CountingAllocator::counts().allocations, before.allocations);
  EXPECT_EQ(again, count);
  EXPECT_EQ(consumer_.size(), 0u);
}

TEST_F(LexerTest, TextsThatBreakTheLexerContractAreInternalErrors) {
  const std::uint32_t id = addText("abc");
  const char* text = manager_->getCharacterData(SourceLocation::makeFileLocation(id, 0));
  // The end of a text must be its NUL.
  EXPECT_INTERNAL_ERROR(FileLexer(engine_.get(), *manager_, identifiers_.get(),
                                  SourceLocation::makeFileLocation(id, 0), text, text + 2));
  // The range covers bc and ends at the text's NUL, as the check above demands. No identifier
  // table is passed, so the token has a length but no payload.
  UniquePtr<FileLexer> raw = FileLexer::createRaw(*manager_, text + 1, text + 3, SourceLocation::makeFileLocation(id, 1));
  Token token;
  raw->lex(token);
  EXPECT_TRUE(token.is(TokenKind::IDENTIFIER));
  EXPECT_EQ(token.payload, nullptr);
  EXPECT_EQ(token.length, 2u);
}

}  // namespace
}  // namespace vorna
