// Expression parsing: precedence and associativity as the recorded actions build the
// operands, casts against parenthesised expressions, postfix chains, calls, constructors,
// initializer lists, the expression diagnostics and the recursion bound.
#include <initializer_list>
#include <string>
#include <string_view>

#include "support/ParserHarness.h"

namespace vorna::testing {
namespace {

// Parses small Cg snippets and compares what the parser asked of its actions, read back from a
// text log, with expected strings. Expressions are wrapped as the single statement of "void f() {
// ...; }", while initializer lists are mostly parsed as file-level declarations. The order matters
// in a test that needs function names: open the source, register the names, then run
// parseTranslationUnit, and only then read the log and the diagnostics. The consumer outlives a
// single parse, so loops clear it before the next input. The later tests cover error texts and
// positions, recovery at the next statement or declaration, and limits on specifiers and nesting.
class ParseExpressionsTest : public ParserTest {
protected:
  // The shape the actions gave `expression`, written as the statement of a function body
  // (the names f, g and tex2D are functions), and any diagnostics after it.
  std::string shape(const std::string& expression, const ParseOptions& options = {}) {
    consumer_.clear();
    // The parser is opened but not yet run, which leaves room to register function names. They
    // have to be known before parsing, because a '<' after a name starts a template-style call
    // only when that name is a function.
    Parser& parser = open("void f() { " + expression + "; }\n", options);
    actions().addFunctionName("f");
    actions().addFunctionName("g");
    actions().addFunctionName("tex2D");
    parser.parseTranslationUnit(*identifiers_);
    std::string text = linesStartingWith("makeExpressionStatement ");
    text = text.empty() ? "<none>" : text.substr(24, text.size() - 25);
    // Diagnostics show up as a suffix, as in "tex2D<float4>(s, uv) | 4104", so a row without " | "
    // also asserts that the parse was silent.
    return text + (consumer_.size() == 0 ? "" : " | " + numbers());
  }
};

struct Case {
  // Usually written without the closing ';', which the wrapper adds. The rows for initializer
  // lists are whole declarations and bring their own ending.
  const char* input;
  const char* expected;
};

TEST_F(ParseExpressionsTest, PrecedenceAndAssociativity) {
  // Parentheses in the expected text mark how operators were grouped: "a - b - c" gives "((a - b)
  // - c)" since '-' groups to the left, while "a = b = c" gives "(a = (b = c))". Parentheses from
  // the source would appear as paren(...) instead.
  const Case cases[] = {
      {"a = b = c", "(a = (b = c))"},
      {"a += b -= c", "(a += (b -= c))"},
      {"a *= b /= c %= d <<= e >>= f &= g ^= h |= i",
       "(a *= (b /= (c %= (d <<= (e >>= (f &= (g ^= (h |= i))))))))"},
      {"a - b - c", "((a - b) - c)"},
      {"a % b / c * d", "(((a % b) / c) * d)"},
      {"a + b * c", "(a + (b * c))"},
      {"a * b + c", "((a * b) + c)"},
      {"a << b + c", "(a << (b + c))"},
      {"a >> b >>= c", "((a >> b) >>= c)"},
      {"a < b == c >= d", "((a < b) == (c >= d))"},
      {"a == b != c", "((a == b) != c)"},
      {"a & b ^ c | d", "(((a & b) ^ c) | d)"},
      {"a | b ^ c & d", "(a | (b ^ (c & d)))"},
      {"a || b && c", "(a || (b && c))"},
      {"a && b || c", "((a && b) || c)"},
      {"a ? b : c ? d : e", "(a ? b : (c ? d : e))"},
      {"a ? b, c : d", "(a ? (b , c) : d)"},
      {"a || b ? c : d", "((a || b) ? c : d)"},
      {"a = b ? c : d", "(a = (b ? c : d))"},
      // After ':' comes a cast-expression, so an assignment there applies to the whole.
      {"a ? b : c = d", "((a ? b : c) = d)"},
      {"x = y, z", "((x = y) , z)"},
      {"a, b, c", "((a , b) , c)"},
      {"-a * b", "((-a) * b)"},
      {"!a && ~b", "((!a) && (~b))"},
      {"- - a", "(-(-a))"},
      {"++a++", "(++(a++))"},
      {"--a.x", "(--a.x)"},
      {"a.x.y[1]--", "(a.x.y[1]--)"},
      {"a[b, c]", "a[(b , c)]"},
      {"f(a, b = c)(d)", "f(a, (b = c))(d)"},
      {"g()", "g()"},
      {"true || 'c' != 0.5", "(true || ('c' != 0.5))"},
  };
  for (const Case& c : cases) EXPECT_EQ(shape(c.input), c.expected) << c.input;
}

TEST_F(ParseExpressionsTest, OperandsAreBuiltBeforeTheirOperators) {
  open("void f() { a = b + c * d; }\n").parseTranslationUnit(*identifiers_);
  EXPECT_EQ(diagnostics(), "");
  // The log is in bottom-up order: the four names come first, then c * d, then the sum, then the
  // assignment. The prefix "actOn" leaves out the lines of the make... factories.
  EXPECT_EQ(linesStartingWith("actOn"),
            "actOnDeclarator void f() {body}\n"
            "actOnIdentifierExpression a\n"
            "actOnIdentifierExpression b\n"
            "actOnIdentifierExpression c\n"
            "actOnIdentifierExpression d\n"
            "actOnBinaryOperator (c * d)\n"
            "actOnBinaryOperator (b + (c * d))\n"
            "actOnBinaryOperator (a = (b + (c * d)))\n");
}

TEST_F(ParseExpressionsTest, CastsConstructorsAndParentheses) {
  // A type in parentheses becomes cast<...>, any other parenthesised expression becomes
  // paren(...), and a type followed directly by arguments is a constructor. The row ending in 4104
  // shows that the call is still built although its template syntax is reported.
  const Case cases[] = {
      {"(float3)v", "cast<float3>(v)"},
      {"(const float3)-v", "cast<const float3>((-v))"},
      {"(float)(int)x", "cast<float>(cast<int>(x))"},
      {"(v)", "paren(v)"},
      {"(float4(1, 2, 3, 4))", "paren(float4(1, 2, 3, 4))"},
      // A statement that starts with a type is a declaration, so these stand on the right.
      {"x = float2x2(1, 2, 3, 4).x", "(x = float2x2(1, 2, 3, 4).x)"},
      {"x = float[2](a, b)", "(x = float[2](a, b))"},
      {"x = float[](a)", "(x = float[](a))"},
      {"(float3)v + w", "(cast<float3>(v) + w)"},
      {"tex2D<float4>(s, uv)", "tex2D<float4>(s, uv) | 4104"},
      // Only a function name takes a template-style format; elsewhere '<' is less-than.
      {"a < float(b)", "(a < float(b))"},
  };
  for (const Case& c : cases) EXPECT_EQ(shape(c.input), c.expected) << c.input;
  // With this option the same call as in the table passes without 4104, so the option affects the
  // message and not the shape.
  ParseOptions restricted;
  restricted.restricted = true;
  EXPECT_EQ(shape("tex2D<float4>(s, uv)", restricted), "tex2D<float4>(s, uv)");
  ParseOptions extensions;
  extensions.extensions = true;
  // The inner parentheses belong to the sum x + 1, the outer ones to the cast's own argument.
  EXPECT_EQ(shape("bit_cast<int>(x + 1)", extensions), "bit_cast<int>((x + 1))");
}

TEST_F(ParseExpressionsTest, TypeNamesStartCastsOnlyWhenClassified) {
  // T is classified at lookahead 1 behind '(' but not at lookahead 2 behind "const".
  open("typedef float T;\nvoid f() { x = (T)y; x = (const T)y; }\n").parseTranslationUnit(*identifiers_);
  // Only the first assignment reaches the factory. In the second, "const T" is read as the start
  // of a constructor, so the ')' at column 34 is reported where a '(' was expected, and the
  // statement is dropped.
  EXPECT_EQ(linesStartingWith("makeExpressionStatement"), "makeExpressionStatement (x = cast<T>(y))\n");
  EXPECT_EQ(diagnosticsAt(), "2:34 error 4427 expected '(' for constructor parameter list\n");
}

TEST_F(ParseExpressionsTest, InitializerLists) {
  // The comma after the 2 is accepted and leaves no extra element, and lists may nest and hold
  // names as well as constants.
  open("float a[2] = {1, 2, };\nfloat b[2][2] = {{1, 2}, {3, a}};\n").parseTranslationUnit(*identifiers_);
  EXPECT_EQ(diagnostics(), "");
  // The space at the end of the prefix matters: without it the actOnInitializerList lines would
  // match too.
  EXPECT_EQ(linesStartingWith("actOnInitializer "), "actOnInitializer a = {1, 2}\n"
                                                    "actOnInitializer b = {{1, 2}, {3, a}}\n");
}

TEST_F(ParseExpressionsTest, Diagnostics) {
  // The wrapper "void f() { " takes 11 columns, so an input starts at column 12. In "x = float4 y"
  // the y is the twelfth character, hence 1:23. Where an input ends too early, the token found is
  // the ';' added by the wrapper, as for "a." at 1:14.
  const Case cases[] = {
      {"x = float4()",
       "1:16 error 4426 Cg does not support default constructors. Please specify at least one parameter\n"},
      {"x = float4 y", "1:23 error 4427 expected '(' for constructor parameter list\n"},
      {"x = float[2 y](a)", "1:24 error 4439 expected ']' after sub-script\n"},
      {"static_cast<float>(x)", "1:12 error 4438 found unexpected 'static_cast'\n"},
      {"const_cast<float>(x)", "1:12 error 4438 found unexpected 'const_cast'\n"},
      {"x = \"text\"", "1:16 error 4438 found unexpected 'string literal'\n"},
      {"switch (x) {}", "1:12 error 4438 found unexpected 'switch'\n"},
      {"(a + b", "1:18 error 4424 expected ')' after sub-expression\n1:12 note 4000 opening '(' was here\n"},
      {"(float)a b", "1:21 error 4422 expected ';' after expression, found 'identifier' instead\n"},
      {"(float a", "1:19 error 4427 expected '(' for constructor parameter list\n"},
      {"(float float)a", "1:19 error 4403 type specifier 'float' clashes with previous 'float'\n"},
      {"a[1", "1:15 error 4439 expected ']' after sub-script\n1:13 note 4001 opening '[' was here\n"},
      {"a.float", "1:14 error 4425 expected a swizzle or field name, found 'float' instead\n"},
      {"a.", "1:14 error 4425 expected a swizzle or field name, found ';' instead\n"},
      {"a ? b", "1:17 error 4423 expected ':' in conditional expression, found ';'\n"},
      {"f(a b)", "1:16 error 4430 expected ',' in argument list, found 'b' instead. Forgot the ')'?\n"},
      {"f(a, )", "1:17 error 4438 found unexpected ')'\n"},
      {"f(a;", "1:15 error 4430 expected ',' in argument list, found ';' instead. Forgot the ')'?\n"},
      {"tex2D<float4 s", "1:17 error 4104 function calls using template syntax are not permitted\n"
                        "1:25 error 4446 expected '>'. Found 'identifier' instead\n"},
      {"tex2D<float4> s", "1:17 error 4104 function calls using template syntax are not permitted\n"
                         "1:26 error 4446 expected '('. Found 'identifier' instead\n"},
      {"a = ;", "1:16 error 4438 found unexpected ';'\n"},
      // Empty parentheses are read as a cast without a type.
      {"x = ()", "1:17 error 5496 expected type specifier, but found ')' instead\n"},
  };
  for (const Case& c : cases) {
    consumer_.clear();
    Parser& parser = open(std::string("void f() { ") + c.input + "; }\n");
    // Registered again for each input, after open and before the parse. Without tex2D as a
    // function name, the '<' in the tex2D rows would be read as less-than and 4104 would not
    // appear.
    actions().addFunctionName("f");
    actions().addFunctionName("tex2D");
    parser.parseTranslationUnit(*identifiers_);
    // The whole text is compared, not just its start, so a row also fails if recovery adds a
    // follow-up message.
    EXPECT_EQ(diagnosticsAt(), c.expected) << c.input;
    consumer_.clear();
  }
}

TEST_F(ParseExpressionsTest, DiagnosticRangesAndNamedCasts) {
  ParseOptions extensions;
  extensions.extensions = true;
  // These messages quote an identifier by its spelling, such as 'x', whereas the tex2D rows of the
  // previous test print the kind name 'identifier'.
  const Case cases[] = {
      // The display text of a keyword is its stored text, upper case for the caseless ones.
      {"bit_cast float", "1:21 error 4446 expected '<'. Found 'FLOAT' instead\n"},
      {"bit_cast int", "1:21 error 4446 expected '<'. Found 'int' instead\n"},
      {"bit_cast<float (x)", "1:27 error 4446 expected '>'. Found '(' instead\n"},
      {"bit_cast<float> x", "1:28 error 4446 expected '('. Found 'x' instead\n"},
      {"bit_cast<float>(x", "1:29 error 4446 expected ')'. Found ';' instead\n"},
  };
  for (const Case& c : cases) {
    consumer_.clear();
    open(std::string("void f() { ") + c.input + "; }\n", extensions).parseTranslationUnit(*identifiers_);
    EXPECT_EQ(diagnosticsAt(), c.expected) << c.input;
  }

  // The default-constructor message is at the type and spans the parentheses.
  consumer_.clear();
  parse("void f() { x = float4 ( ); }\n");
  // The size checks are assertions that end the test on failure, since the lines below index into
  // the diagnostics and their ranges.
  ASSERT_EQ(consumer_.size(), 1u);
  ASSERT_EQ(consumer_[0].ranges.size(), 2u);
  // File offsets count from 0 and columns from 1: offset 15 is column 16, where float4 starts. The
  // '(' is at offset 22 and the ')' at 24, and a range begins at each.
  EXPECT_EQ(consumer_[0].location.fileOffset(), 15u);
  EXPECT_EQ(consumer_[0].ranges[0].begin.fileOffset(), 22u);
  EXPECT_EQ(consumer_[0].ranges[1].begin.fileOffset(), 24u);
  EXPECT_EQ(consumer_[0].ranges[1].length, 1);
}

TEST_F(ParseExpressionsTest, InitializerListDiagnostics) {
  // A list may end with a comma before '}', but after a comma any other token must start an
  // expression, so the ';' in the last row is an expression error and not a missing '}'.
  const Case cases[] = {
      {"float a[1] = {};", "1:15 error 4467 empty initializer lists are not allowed\n"},
      {"float a[2] = {1 2};", "1:17 error 4440 expected '}' after initializer list\n"},
      {"float a[2] = {1, ;", "1:18 error 4438 found unexpected ';'\n"},
  };
  for (const Case& c : cases) {
    consumer_.clear();
    parse(std::string(c.input) + "\nfloat b;\n");
    EXPECT_EQ(diagnosticsAt(), c.expected) << c.input;
    // Parsing resumes with the next declaration.
    EXPECT_EQ(linesStartingWith("actOnDeclarator float b"), "actOnDeclarator float b\n") << c.input;
    consumer_.clear();
  }
}

TEST_F(ParseExpressionsTest, TooManySpecifiersInACast) {
  std::string specifiers;
  // Fourteen "const " and the float make fifteen specifiers. The repeated const draws no message
  // of its own, so the limit is the only thing reported.
  for (int i = 0; i < 14; ++i) specifiers += "const ";
  parse("void f() { x = (" + specifiers + "float)y; z; }\n");
  EXPECT_EQ(diagnosticsAt(), "1:17 error 4471 Too many declaration specifiers\n");
  ASSERT_EQ(consumer_[0].ranges.size(), 1u);
  // From the first specifier to the end of the fourteenth.
  EXPECT_EQ(consumer_[0].ranges[0].begin.fileOffset(), 16u);
  // Thirteen times "const " with its space is 78 characters, plus 5 for the last const without
  // one, which makes 83.
  EXPECT_EQ(consumer_[0].ranges[0].length, 13 * 6 + 5);
  // The failed cast loses its whole statement, and parsing resumes after the ';' with z.
  EXPECT_EQ(linesStartingWith("makeExpressionStatement"), "makeExpressionStatement z\n");

  // Thirteen still make a cast.
  specifiers = "const ";
  // One const, eleven row_major and the float add up to thirteen. Repeats count towards the limit
  // although the recorded type names each qualifier once.
  for (int i = 0; i < 11; ++i) specifiers += "row_major ";
  consumer_.clear();
  parse("void f() { x = (" + specifiers + "float)y; }\n");
  EXPECT_EQ(diagnostics(), "");
  EXPECT_EQ(linesStartingWith("makeExpressionStatement"),
            "makeExpressionStatement (x = cast<const row_major float>(y))\n");
}

TEST_F(ParseExpressionsTest, DeepNestingIsBoundedWithADiagnostic) {
  // Far beyond the nesting the parser accepts, so each input must hit the limit rather than use up
  // the stack.
  const std::size_t depth = 5000;
  // Built by appending: GCC 12 reports false bounds faults in chained `+` of strings this long.
  const auto joined = [](std::initializer_list<std::string_view> parts) {
    std::string text;
    for (std::string_view part : parts) text.append(part);
    return text;
  };
  // The inputs recurse by different routes: parentheses, prefix operators, right-grouping
  // assignments, call arguments and nested braces. The run of '-' lexes as 2500 "--" tokens, while
  // the run of '!' stays 5000 single ones.
  const std::string inputs[] = {
      joined({std::string(depth, '('), "a", std::string(depth, ')')}),
      joined({std::string(depth, '-'), "a"}),
      joined({std::string(depth, '!'), "a"}),
      [&] {
        std::string text;
        for (std::size_t i = 0; i < depth; ++i) text += "a = ";
        text += "a";
        return text;
      }(),
      [&] {
        std::string text;
        for (std::size_t i = 0; i < depth; ++i) text += "f(";
        text.append(depth, ')');
        return text;
      }(),
      joined({"float x[1] = ", std::string(depth, '{'), "1", std::string(depth, '}')}),
  };
  for (const std::string& input : inputs) {
    consumer_.clear();
    parse(joined({"void f() { ", input, "; }\nfloat y;\n"}));
    // One report at the limit; the constructs around it then end without further messages.
    EXPECT_EQ(numbers(), "4445") << input.substr(0, 20);
    // Finding y shows that recovery left the function body and went on at file level. Only the
    // first 20 characters of the input are printed, as it is thousands long.
    EXPECT_EQ(linesStartingWith("actOnDeclarator float y"), "actOnDeclarator float y\n") << input.substr(0, 20);
    EXPECT_EQ(linesStartingWith("endTranslationUnit"), "endTranslationUnit\n");
  }
}

}  // namespace
}  // namespace vorna::testing
