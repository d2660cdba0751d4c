// Macro expansion: object-like and function-like macros, stringizing, pasting, variadic
// arguments, rescanning and the end of recursion, and the argument errors.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "PreprocessorTestFixture.h"
#include "preprocessor/MacroDefinition.h"

namespace vorna {
namespace {

using MacroTest = testing::PreprocessorTest;

TEST_F(MacroTest, ExpandsAsTheTableSays) {
  struct Case {
    const char* source;
    const char* tokens;       // spellings, blank-separated
    const char* diagnostics;  // public numbers
  } cases[] = {
      // A function-like name followed by '(' on the next line is invoked; by anything
      // else it stays an identifier.
      {"#define F(x) x\nF\n(1)\n", "1", ""},
      {"#define F(x) x\nF + 1\n", "F + 1", ""},
      {"#define F(x) x\nF\n", "F", ""},
      // Tokens between the parentheses of a macro without parameters are dropped.
      {"#define G() 1\nG(a, b)\n", "1", ""},
      {"#define G() 1\nG()G\n", "1 G", ""},
      // The empty variadic part removes the '##'; a present one keeps the comma.
      {"#define H(a, ...) f(a, ## __VA_ARGS__)\nH(1)\n", "f ( 1 , )", ""},
      {"#define H(a, ...) f(a, ## __VA_ARGS__)\nH(1, 2)\n", "f ( 1 , 2 )", "3104"},
      {"#define H(a, ...) f(a, ## __VA_ARGS__)\nH(1, 2, 3)\n", "f ( 1 , 2 , 3 )", "3104"},
      {"#define V(...) [__VA_ARGS__]\nV(1, (2, 3), 4) V()\n", "[ 1 , ( 2 , 3 ) , 4 ] [ ]", ""},
      // Stringizing: inner white space becomes one blank, literals are escaped.
      {"#define S(x) #x\nS( a   b )\n", "\"a b\"", ""},
      {"#define S(x) #x\nS(\"x\\y\")\n", "\"\\\"x\\\\y\\\"\"", ""},
      {"#define S(x) #x\nS('\"')\n", "\"'\\\"'\"", ""},
      {"#define S(x) #x\nS(a\n  b)\n", "\"a b\"", ""},
      {"#define S(x) #x\nS()\n", "\"\"", ""},
      {"#define S(x) #x\n#define A 1\nS(A)\n", "\"A\"", ""},
      // Pasting.
      {"#define C(a, b) a ## b\nC(x, y)\n", "xy", ""},
      {"#define C(a, b) a ## b\nC(+, =)\n", "+=", ""},
      {"#define C(a, b) a ## b\nC(+, -)\n", "+ -", "3420"},
      {"#define C(a, b) a ## b\nC(, y) C(x, ) C(, )\n", "y x", ""},
      {"#define C(a, b) a ## b\nC(1, 2.5)\n", "12.5", ""},
      {"#define C3(a, b, c) a ## b ## c\nC3(x, y, z) C3(<, <, =)\n", "xyz <<=", ""},
      {"#define C(a, b) a ## b\n#define xy done\nC(x, y)\n", "done", ""},
      // A pasted argument is not expanded first; a plain one is.
      {"#define C(a, b) a ## b\n#define A 1\nC(A, B) C(B, A)\n", "AB BA", ""},
      {"#define I(a) a\n#define A 1\nI(A)\n", "1", ""},
      // Nesting and rescanning.
      {"#define A B\n#define B 2\nA\n", "2", ""},
      {"#define F(x) (x)\nF(F(1))\n", "( ( 1 ) )", ""},
      {"#define F(x) x(2)\n#define G(y) [y]\nF(G)\n", "[ 2 ]", ""},
      {"#define EMPTY\n#define F(x) <x>\nF(EMPTY) a EMPTY b\n", "< > a b", ""},
      // A macro is off inside its own expansion.
      {"#define M M\nM\n", "M", ""},
      {"#define X Y\n#define Y X\nX Y\n", "X Y", ""},
      {"#define M(a) a M\nM(1)(2)\n", "1 M ( 2 )", ""},
      {"#define F(x) x\nF(F)(1)\n", "F ( 1 )", ""},
      {"#define F(x) x + F(x)\nF(1)\n", "1 + F ( 1 )", ""},
      // Argument errors abandon the invocation; what was read is gone.
      {"#define F(x) x\nF(1\n", "F", "3416"},
      {"#define F(x) x\nF(1, 2) z\n", "F 2 ) z", "3417"},
      {"#define F2(a, b) a\nF2(1) z\n", "F2 z", "3418"},
      {"#define F2(a, b) a b\nF2(, ) z\n", "z", ""},
      {"#define F(x) x\nF((1, 2))\n", "( 1 , 2 )", ""},
  };
  for (const Case& c : cases) {
    consumer_.clear();
    EXPECT_EQ(preprocessed(c.source), c.tokens) << c.source;
    EXPECT_EQ(numbers(), c.diagnostics) << c.source;
    preprocessor_.reset();
  }
}

TEST_F(MacroTest, PastedTokensAreLexedAgainIntoKeywords) {
  std::vector<Token> tokens = preprocess("#define T(n) float ## n\n#define K(a, b) a ## b\nT(3) K(in, t) K(x, 1)\n");
  ASSERT_EQ(tokens.size(), 3u);
  EXPECT_EQ(tokens[0].kind, TokenKind::KW_FLOAT);
  EXPECT_EQ(tokens[0].dimension, 3);
  EXPECT_EQ(spelling(tokens[0]), "float3");
  EXPECT_EQ(tokens[1].kind, TokenKind::KW_INT);
  EXPECT_EQ(tokens[2].kind, TokenKind::IDENTIFIER);
  EXPECT_EQ(spelling(tokens[2]), "x1");
}

TEST_F(MacroTest, ExpansionsKeepTheSpacingOfTheirUse) {
  struct Case {
    const char* source;
    const char* text;
  } cases[] = {
      {"#define F(x) <x>\na F( 1 )b\n", "a <1>b"},
      {"#define E\na E b\nE c\n", "a b\nc"},
      {"#define P(a, b) a b\nP(x,y)\n", "x y"},
      {"#define O +1\nx O\n", "x +1"},
      // Empty arguments next to '##' leave a blank where they stood.
      {"#define C(a, b) [a ## b]\nC(, ) C( ,y)\n", "[] [ y]"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(text(preprocess(c.source)), c.text) << c.source;
    preprocessor_.reset();
  }
}

TEST_F(MacroTest, ExpandedTokensPointAtTheirSpellingAndTheMacroUse) {
  std::vector<Token> tokens = preprocess("#define F(x) x + 2\n\nF(1)\n");
  ASSERT_EQ(tokens.size(), 3u);
  for (const Token& token : tokens) {
    ASSERT_TRUE(token.location.isExpansion());
    // The use on line 3 is where the expansion happened.
    EXPECT_EQ(manager_->getLineNumber(manager_->getExpansionLocation(token.location)), 3u);
  }
  // "1" was spelled in the use, "+" and "2" in the definition.
  EXPECT_EQ(manager_->getLineNumber(tokens[0].location), 3u);
  EXPECT_EQ(manager_->getLineNumber(tokens[1].location), 1u);
  const SourceRange use = manager_->getExpansionRange(tokens[1].location);
  EXPECT_EQ(manager_->getColumnNumber(use.begin), 1u);
  EXPECT_EQ(use.length, 4);
}

TEST_F(MacroTest, UnusedMacrosOfUserTextsAreReportedAtTheEnd) {
  testing::PreprocessOptions options;
  options.reportUnusedMacros = true;
  options.prelude = "#define FROM_COMMAND_LINE 1\n";
  options.prologue = true;
  preprocess("#define USED 1\n#define UNUSED 2\n#define TESTED\n#ifdef TESTED\n#endif\nUSED\n", options);
  EXPECT_EQ(diagnostics(), std::vector<std::string>{"warning 3202 macro is not used @2:9"});
}

// The report follows the identifier table's bucket order as it always has (the order of a
// 4096-bucket table), however the table is sized while it fills: a program with many
// unused macros gets the same warnings in the same order.
TEST_F(MacroTest, UnusedMacrosAreReportedInTheirLongStandingOrder) {
  testing::PreprocessOptions options;
  options.reportUnusedMacros = true;
  std::string source;
  for (int i = 0; i < 40; ++i) source += "#define UNUSED_" + std::to_string(i * 37) + " " + std::to_string(i) + "\n";
  preprocess(source, options);
  std::string lines;
  for (const std::string& line : diagnostics()) lines += line.substr(line.find('@') + 1, line.find(':') - line.find('@') - 1) + " ";
  EXPECT_EQ(lines, "6 15 16 37 1 38 17 26 27 28 7 8 29 9 30 18 39 19 40 10 31 32 11 33 20 21 22 2 3 12 13 34 35 14 36 23 24 25 4 5 ");
}

TEST_F(MacroTest, DirectivesInsideArgumentsRunAndAreReported) {
  EXPECT_EQ(preprocessed("#define F(x) x\nF(a\n#define B 2\nB)\n"), "a 2");
  EXPECT_EQ(diagnostics(), std::vector<std::string>{"error 3101 embedding directives within macro arguments is not portable @3:1"});
}

TEST_F(MacroTest, ADirectiveThatChangesTheInvokedMacroAbandonsTheInvocation) {
  // The name is kept when the definition went away between the name and its '('.
  EXPECT_EQ(preprocessed("#define F(x) x\nF\n#undef F\n(1)\n"), "F ( 1 )");
  preprocessor_.reset();
  EXPECT_EQ(preprocessed("#define F(x) x\nF(1\n#undef F\n#define F(a, b) b\n)\n"), "F");
}

TEST_F(MacroTest, AStringizedArgumentEndingInABackslashLosesIt) {
  open("");
  // One scratch text, so that the backslash does not start a line of its own.
  const char* copy = nullptr;
  const SourceLocation location = preprocessor_->writeText("a\\", 2, &copy);
  Token tokens[3];
  for (Token& token : tokens) token.clear();
  tokens[0].kind = TokenKind::IDENTIFIER;
  tokens[0].location = location;
  tokens[0].length = 1;
  tokens[1].location = location.offsetBy(1);
  tokens[1].length = 1;
  tokens[2].kind = TokenKind::END_OF_MACRO_ARGUMENT;
  tokens[2].location = tokens[1].location;
  const Token literal = stringizeArgument(tokens, *preprocessor_);
  EXPECT_EQ(literal.kind, TokenKind::STRING_LITERAL);
  EXPECT_EQ(spelling(literal), "\"a\"");
  EXPECT_EQ(std::string(literal.getLiteralData(), literal.length), "\"a\"");
  EXPECT_EQ(numbers(), "3419");
}

TEST_F(MacroTest, DefinitionsCompareByTokensFlagsAndParameters) {
  struct Case {
    const char* second;
    bool reported;
  } cases[] = {
      {"#define A(x) x + 1", false},
      {"#define A(x)   x   +   1", false},
      {"#define A(x) x+1", true},
      {"#define A(y) y + 1", true},
      {"#define A(x) x + 2", true},
      {"#define A x + 1", true},
      {"#define A(x, ...) x + 1", true},
  };
  for (const Case& c : cases) {
    consumer_.clear();
    preprocess(std::string("#define A(x) x + 1\n") + c.second + "\n");
    EXPECT_EQ(numbers(), c.reported ? "3103 1000" : "") << c.second;
    preprocessor_.reset();
  }
}

TEST_F(MacroTest, InvocationsNestedBeyondTheLimitStayUnexpanded) {
  const std::uint32_t depth = Preprocessor::MAX_ARGUMENT_NESTING + 2;
  std::string source = "#define F(x) x\n";
  for (std::uint32_t i = 0; i < depth; ++i) source += "F(";
  source += "1";
  for (std::uint32_t i = 0; i < depth; ++i) source += ")";
  source += "\n";
  const std::vector<Token> tokens = preprocess(source);
  // The two invocations at the limit are left as they are.
  EXPECT_EQ(numbers(), "3400 3400");
  EXPECT_EQ(tokens.size(), 3u * 2 + 1);
}

}  // namespace
}  // namespace vorna
