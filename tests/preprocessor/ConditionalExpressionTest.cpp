// The #if expression evaluator: values, signedness, short-circuiting, overflow and the
// errors that make a condition false.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "PreprocessorTestFixture.h"
#include "preprocessor/ConditionalExpressionEvaluator.h"

namespace vorna {
namespace {

using ConditionalExpressionTest = testing::PreprocessorTest;

// Puts each expression behind #if and checks both the branch taken and the exact diagnostics.
// Values are 32 bits wide: 65536 * 65536 wraps to 0 and is false, and -8 >> 1 shifts in a zero
// bit, 0xFFFFFFF8 giving 0x7FFFFFFC, which is 2147483644. With mixed signs the signed side becomes
// unsigned, so -1 < 0u compares 4294967295 with 0. An operand that && or || would skip drops its
// overflow warning but still reports a division by zero, which makes the whole condition false.
TEST_F(ConditionalExpressionTest, EvaluatesAsTheTableSays) {
  struct Case {
    const char* expression;
    // An error does not by itself mean false: for 1) the value already found stands and the group
    // is taken, although error 3435 is reported.
    bool taken;
    // The expected messages in order; the column counts from the start of the line, so the first
    // character of an expression is column 5.
    std::vector<std::string> diagnostics;
  } cases[] = {
      {"-1 < 0u", false, {"warning 3203 implicitly converted left hand side of operator from -1 to 4294967295 @1:8"}},
      {"0u < -2", true, {"warning 3203 implicitly converted right hand side of operator from -2 to 4294967294 @1:8"}},
      {"-1 < 0", true, {}},
      {"0x7FFFFFFF + 1", true, {}},
      {"2147483647 + 1", true, {"warning 3204 integer overflow in pre-processor expression @1:16"}},
      {"-2147483647 - 2", true, {"warning 3204 integer overflow in pre-processor expression @1:17"}},
      {"0u - 1", true, {"warning 3204 integer overflow in pre-processor expression @1:8"}},
      {"65536 * 65536", false, {"warning 3204 integer overflow in pre-processor expression @1:11"}},
      {"-65536 * 32768", true, {}},
      {"1 / 0", false, {"error 3436 division by zero in pre-processor expression @1:7"}},
      {"1 % 0", false, {"error 3436 modulo by zero in pre-processor expression @1:7"}},
      {"0 && 1 / 0", false, {"error 3436 division by zero in pre-processor expression @1:12"}},
      {"1 || 1 / 0", false, {"error 3436 division by zero in pre-processor expression @1:12"}},
      {"0 && 65536 * 65536", false, {}},
      {"-7 / 2 == -3 && -7 % 2 == -1", true, {}},
      {"(-2147483647 - 1) / -1", true, {}},
      {"defined X && X", false, {}},
      {"defined(X", false, {"error 3430 expected ')' after identifier @1:14"}},
      {"defined", false, {"error 3429 defined directives require an identifier operand @1:12"}},
      {"defined(1)", false, {"error 3429 defined directives require an identifier operand @1:13"}},
      {"defined(__LINE__) && defined __FILE__", true, {}},
      {"(1 ? 2 : 3) == 2", true, {}},
      {"0 ? 1 / 0 : 5", false, {"error 3436 division by zero in pre-processor expression @1:11"}},
      {"0 ? 65536 * 65536 : 5", true, {}},
      {"1 ? 2 : 0 ? 3 : 4", true, {"error 3435 expected end of line, found ? @1:15"}},
      {"1 ? 2", false, {"error 2415 expected matching : for ? @1:10"}},
      {"1 : 2", false, {"error 3437 encountered : without matching ? token @1:7"}},
      {"'A' == 65", true, {}},
      {"'\\n' == 10", true, {}},
      {"1.0", false, {"error 3432 illegal floating point literal in pre-processor expression @1:5"}},
      {"\"s\"", false, {"error 3434 unexpected string literal token in pre-processor expression @1:5"}},
      {"(-8 >> 1) == 2147483644", true, {}},
      {"-1 << 1", true, {}},
      {"1 << 31", true, {"warning 3204 integer overflow in pre-processor expression @1:7"}},
      {"1u << 31", true, {}},
      {"1 << 32", true, {"warning 3204 integer overflow in pre-processor expression @1:7"}},
      {"1 >> 32", false, {"warning 3204 integer overflow in pre-processor expression @1:7"}},
      {"true", true, {"error 3105 keyword 'true' allowed in preprocessor extensions as an extension @1:5"}},
      {"false || UNDEFINED", false, {}},
      {"!!1", false, {"error 3434 unexpected ! token in pre-processor expression @1:6"}},
      {"!(!1)", true, {}},
      {"- -1", false, {"error 3434 unexpected - token in pre-processor expression @1:7"}},
      {"~0 == -1", true, {}},
      {"1 +", false, {"error 3431 unexpected end of pre-processor expression @1:8"}},
      {"(1", false, {"error 3433 expected ')' token @1:7"}},
      {"1 2", false, {"error 3434 unexpected numeric constant token in pre-processor expression @1:7"}},
      {"1 = 1", false, {"error 3434 unexpected = token in pre-processor expression @1:7"}},
      {"1)", true, {"error 3435 expected end of line, found ) @1:6"}},
      {"4294967296", false, {"warning 2205 integer literal too large @1:5"}},
      {"4294967295 == -1", true, {}},
      {"2 - 3 > 0", false, {}},
      {"1 + 2 * 3 == 7 && (1 << 2 + 1) == 8", true, {}},
      {"1 == 1 == 1", true, {}},
      {"0x10 | 1 ^ 3 & 2", true, {}},
      {"", false, {"error 3431 unexpected end of pre-processor expression @1:5"}},
  };
  for (const Case& c : cases) {
    consumer_.clear();
    const std::string source = std::string("#if ") + c.expression + "\nyes\n#else\nno\n#endif\n";
    // The #else branch gives a false condition a token of its own, so a conditional that is
    // skipped as a whole cannot pass for false.
    EXPECT_EQ(preprocessed(source), c.taken ? "yes" : "no") << c.expression;
    EXPECT_EQ(diagnostics(), c.diagnostics) << c.expression;
    preprocessor_.reset();
  }
}

// Compares the tokens that survive when conditions contain macros. B becomes 2 + 1 and equals 3,
// and F(3) becomes (3 * 2) and equals 6. X is defined as nothing, so expanding it after defined
// would leave the operator without an operand.
TEST_F(ConditionalExpressionTest, MacrosExpandExceptTheOperandOfDefined) {
  struct Case {
    const char* source;
    const char* tokens;
  } cases[] = {
      {"#define A 2\n#define B A + 1\n#if B == 3\nyes\n#endif\n", "yes"},
      {"#define F(x) (x * 2)\n#if F(3) == 6\nyes\n#endif\n", "yes"},
      {"#define defined_ 1\n#define X\n#if defined X && defined(X) && defined_\nyes\n#endif\n", "yes"},
      {"#define EMPTY\n#if EMPTY 1 EMPTY\nyes\n#endif\n", "yes"},
      // An unterminated invocation stops at the end of the line.
      {"#define F(x) x\n#if F(1\nno\n#endif\nafter\n", "after"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(preprocessed(c.source), c.tokens) << c.source;
    // The cases define F with different bodies, so none may see the macros of the one before.
    preprocessor_.reset();
  }
}

TEST_F(ConditionalExpressionTest, ThePrologueMacrosAreVisible) {
  testing::PreprocessOptions options;
  options.prologue = true;
  // __tarn__ has to be 1 for the #else branch to be chosen. The second condition needs a nonzero
  // __QEV__ and a VORNA_ENABLE_DEVEL_BUILD that is 0 or not defined, as an unknown name counts as
  // 0.
  EXPECT_EQ(preprocessed("#if __tarn__ != 1\nother\n#else\ntarn\n#endif\n#if __QEV__ && !VORNA_ENABLE_DEVEL_BUILD\nqev\n#endif\n",
                         options),
            "tarn qev");
  EXPECT_EQ(numbers(), "");
}

TEST_F(ConditionalExpressionTest, DeepNestingIsAnErrorNotACrash) {
  // One parenthesis more than the limit. The single 3400 shows that giving up does not add a
  // missing ')' error for the open levels, and the token after shows that the text behind the
  // conditional is still read.
  const std::string depth(Preprocessor::MAX_EXPRESSION_NESTING + 1, '(');
  EXPECT_EQ(preprocessed("#if " + depth + "1\nyes\n#endif\nafter\n"), "after");
  EXPECT_EQ(numbers(), "3400");
}

// A higher number binds tighter, so 8 - 1 >> 1 groups as (8 - 1) >> 1, with 10 for minus and 9 for
// the shift. Tokens with 0 can follow a complete expression, those with -1 cannot. The first table
// shows the difference: 1) leaves the rest to the end-of-line check (3435), while 1 = 1 is an
// unexpected token (3434).
TEST_F(ConditionalExpressionTest, PrecedenceFollowsTheTable) {
  struct Case {
    TokenKind kind;
    int precedence;
  } cases[] = {
      {TokenKind::STAR, 11},          {TokenKind::PERCENT, 11},    {TokenKind::MINUS, 10},
      {TokenKind::GREATER_GREATER, 9}, {TokenKind::LESS_EQUAL, 8}, {TokenKind::EXCLAIM_EQUAL, 7},
      {TokenKind::AMP, 6},            {TokenKind::CARET, 5},       {TokenKind::PIPE, 4},
      {TokenKind::AMP_AMP, 3},        {TokenKind::PIPE_PIPE, 2},   {TokenKind::COLON, 1},
      {TokenKind::QUESTION, 0},       {TokenKind::R_PAREN, 0},     {TokenKind::END_OF_DIRECTIVE, 0},
      {TokenKind::L_BRACE, 0},        {TokenKind::KW_INT, 0},      {TokenKind::L_PAREN, -1},
      {TokenKind::IDENTIFIER, -1},    {TokenKind::EQUAL, -1},      {TokenKind::COMMA, -1},
      {TokenKind::EXCLAIM, -1},
  };
  for (const Case& c : cases)
    EXPECT_EQ(ConditionalExpressionEvaluator::getPrecedence(c.kind), c.precedence) << tokenKindValue(c.kind);
}

}  // namespace
}  // namespace vorna
