// Statement parsing: the statement forms as the recorded factories build them, the
// Scopes of nested statements, recovery and its diagnostics, and the recursion bound.
#include <string>

#include "support/ParserHarness.h"

namespace vorna::testing {
namespace {

class ParseStatementsTest : public ParserTest {
protected:
  // Parses `body` as the body of a function, followed by a declaration that shows that
  // parsing went on.
  void parseBody(const std::string& body) {
    consumer_.clear();
    parse("void f() { " + body + " }\nfloat after;\n");
  }

  // The statement factories' lines of the log.
  std::string statements() {
    std::string text;
    for (const std::string& line : actions().lines()) {
      if (line.rfind("make", 0) == 0 || line.rfind("set", 0) == 0 || line.rfind("note", 0) == 0 ||
          line.rfind("finishDo", 0) == 0)
        text += line + "\n";
    }
    return text;
  }

  bool parsedTheRest() { return linesStartingWith("actOnDeclarator float after") != ""; }
};

struct Case {
  const char* body;
  const char* expected;
};

TEST_F(ParseStatementsTest, DeclarationStartTokens) {
  auto isExpected = [](std::uint32_t kind) {
    return kind == 61 || (kind >= 63 && kind <= 116) || kind == 126 || kind == 130 || kind == 131 ||
           kind == 133 || kind == 135 || kind == 138 || (kind >= 142 && kind <= 150) ||
           (kind >= 196 && kind <= 200);
  };
  std::uint32_t count = 0;
  for (std::uint32_t kind = 0; kind < TOKEN_KIND_COUNT; ++kind) {
    const bool starts = Parser::isDeclarationStart(static_cast<TokenKind>(kind));
    EXPECT_EQ(starts, isExpected(kind)) << getTokenKindName(static_cast<TokenKind>(kind), 1);
    count += starts ? 1 : 0;
  }
  EXPECT_EQ(count, 75u);
  // Nor does "class": it is unexpected at the start of a statement.
  parseBody("class C c;");
  EXPECT_EQ(diagnosticsAt(), "1:12 error 4438 found unexpected 'class'\n");
}

TEST_F(ParseStatementsTest, StatementForms) {
  const Case cases[] = {
      {"if (c) break; else x = 1;",
       "makeIfStatement paren(c)\n"
       "makeBreakStatement\n"
       "makeExpressionStatement (x = 1)\n"
       "setIfBranches if(paren(c)) then break; else (x = 1);\n"
       "makeCompoundStatement {if(paren(c))}\n"},
      // The else belongs to the nearest if.
      {"if (a) if (b) x; else y;",
       "makeIfStatement paren(a)\n"
       "makeIfStatement paren(b)\n"
       "makeExpressionStatement x\n"
       "makeExpressionStatement y\n"
       "setIfBranches if(paren(b)) then x; else y;\n"
       "setIfBranches if(paren(a)) then if(paren(b)) else <null>\n"
       "makeCompoundStatement {if(paren(a))}\n"},
      {"for (;;) {}",
       "makeNullStatement\n"
       "makeNullStatement\n"
       "makeForStatement for(; ; <null>)\n"
       "makeCompoundStatement {}\n"
       "setForBody for(; ; <null>) {}\n"
       "makeCompoundStatement {for(; ; <null>)}\n"},
      {"for (int i = 0; i < 4; i++) x += i;",
       "makeDeclarationStatement i\n"
       "makeExpressionStatement (i < 4)\n"
       "makeForStatement for(decl i; (i < 4); (i++))\n"
       "makeExpressionStatement (x += i)\n"
       "setForBody for(decl i; (i < 4); (i++)) (x += i);\n"
       "makeCompoundStatement {for(decl i; (i < 4); (i++))}\n"},
      {"while (c) { discard; }",
       "makeWhileStatement paren(c)\n"
       "makeDiscardStatement <null>\n"
       "makeCompoundStatement {discard <null>;}\n"
       "setWhileBody while(paren(c)) {discard <null>;}\n"
       "makeCompoundStatement {while(paren(c))}\n"},
      {"do x++; while (c);",
       "makeDoStatement\n"
       "makeExpressionStatement (x++)\n"
       "finishDoStatement do (x++); while paren(c)\n"
       "makeCompoundStatement {do}\n"},
      {"return;", "noteReturnStatement\nmakeReturnStatement <null>\nmakeCompoundStatement {return <null>;}\n"},
      {"return a, b;", "noteReturnStatement\nmakeReturnStatement (a , b)\nmakeCompoundStatement {return (a , b);}\n"},
      {"discard c < 0;", "makeDiscardStatement (c < 0)\nmakeCompoundStatement {discard (c < 0);}\n"},
      {"continue; ;", "makeContinueStatement\nmakeNullStatement\nmakeCompoundStatement {continue; ;}\n"},
      {"{ float a = 1; { a; } }",
       "makeDeclarationStatement a\n"
       "makeExpressionStatement a\n"
       "makeCompoundStatement {a;}\n"
       "makeCompoundStatement {decl a; {a;}}\n"
       "makeCompoundStatement {{decl a; {a;}}}\n"},
      // A rejected statement marks its block.
      {"x = ; y;", "makeExpressionStatement y\nmakeCompoundStatement {y;} hadErrors\n"},
  };
  for (const Case& c : cases) {
    parseBody(c.body);
    EXPECT_EQ(statements(), c.expected) << c.body;
    EXPECT_EQ(numbers(), c.body == std::string("x = ; y;") ? "4438" : "") << c.body;
    EXPECT_TRUE(parsedTheRest()) << c.body;
  }
}

TEST_F(ParseStatementsTest, NestedStatementsHaveScopesOfTheirOwn) {
  // A type name declared inside a statement is not one after it. (The token right after
  // the statement is classified while the statement's Scope is still open, hence x.)
  const char* const bodies[] = {
      "for (typedef float T;;) { T a; } x; T b;",
      "if (c) typedef float T; x; T b;",
      "if (c) ; else typedef float T; x; T b;",
      "while (c) typedef float T; x; T b;",
      "do typedef float T; while (c); T b;",
      "{ typedef float T; T a; } x; T b;",
  };
  for (const char* body : bodies) {
    parseBody(body);
    EXPECT_EQ(numbers(), "4422") << body;
    EXPECT_EQ(linesStartingWith("actOnDeclarator float b"), "") << body;
  }
  // One declared in the function body stays visible in the statements inside it.
  parseBody("typedef float T; if (c) { T a; } T b;");
  EXPECT_EQ(diagnostics(), "");
  EXPECT_EQ(linesStartingWith("actOnDeclarator T"), "actOnDeclarator T a\nactOnDeclarator T b\n");
}

TEST_F(ParseStatementsTest, Diagnostics) {
  const Case cases[] = {
      {"switch (x) {} y;", "1:12 error 4438 found unexpected 'switch'\n"},
      {"case 1: x; y;", "1:12 error 4438 found unexpected 'case'\n"},
      {"goto l; y;", "1:12 error 4438 found unexpected 'goto'\n"},
      // The recovery takes the '}', so y; still belongs to the body.
      {"a = b } y;", "1:18 error 4422 expected ';' after expression, found '}' instead\n"},
      {"while x; y;", "1:18 error 4443 expected '(' after 'while'. Found 'identifier' instead\n"},
      {"while x) y;", "1:18 error 4443 expected '(' after 'while'. Found 'identifier' instead\n"},
      {"if x; y;", "1:15 error 4444 expected '(' after 'if'. Found 'identifier' instead\n"},
      {"do x; y;", "1:18 error 4446 expected 'while'. Found 'identifier' instead\n"},
      {"do x; while c; y;", "1:24 error 4443 expected '(' after 'while'. Found 'identifier' instead\n"},
      {"do x; while (c) y;", "1:28 error 4431 expected ';' after ')', found 'identifier' instead\n"},
      {"for x; y;", "1:16 error 4433 expected '('\n"},
      // Neither error skips: what follows is read as the next statements.
      {"for (;; i++ x) ; y;",
       "1:24 error 4434 expected ')'\n1:25 error 4422 expected ';' after expression, found ')' instead\n"},
      {"for (i = 0 i < 1; ) ; y;",
       "1:23 error 4422 expected ';' after expression, found 'identifier' instead\n"
       "1:30 error 4438 found unexpected ')'\n"},
      {"return a b; y;", "1:21 error 4422 expected ';' after expression, found 'identifier' instead\n"},
      {"return ); y;", "1:19 error 4438 found unexpected ')'\n"},
      {"discard a b; y;", "1:22 error 4442 expected ';' after 'discard'. Found 'identifier' instead\n"},
      {"break x; y;", "1:18 error 4446 expected ';'. Found 'identifier' instead\n"},
      {"continue", "1:21 error 4446 expected ';'. Found '}' instead\n"},
      // A failed then-branch ends the if; its else is then unexpected in the block.
      {"if (c) x = ; else z; y;", "1:23 error 4438 found unexpected ';'\n1:25 error 4438 found unexpected 'else'\n"},
  };
  for (const Case& c : cases) {
    parseBody(c.body);
    EXPECT_EQ(diagnosticsAt(), c.expected) << c.body;
    EXPECT_TRUE(parsedTheRest()) << c.body;
    if (std::string(c.body).find("y;") != std::string::npos) {
      EXPECT_NE(linesStartingWith("makeExpressionStatement y"), "") << c.body;
    }
  }
}

TEST_F(ParseStatementsTest, EndOfFileInsideBlocks) {
  consumer_.clear();
  parse("void f() { { x;");
  // Each open block reports once, at its own '{'.
  EXPECT_EQ(diagnosticsAt(), "1:12 error 4421 '{' has no matching '}'\n"
                             "1:10 error 4421 '{' has no matching '}'\n");
  EXPECT_EQ(linesStartingWith("endTranslationUnit"), "endTranslationUnit\n");
}

TEST_F(ParseStatementsTest, DeepNestingIsBoundedWithADiagnostic) {
  const std::size_t depth = 1000;
  auto repeat = [](const std::string& text, std::size_t count) {
    std::string out;
    for (std::size_t i = 0; i < count; ++i) out += text;
    return out;
  };
  const std::string bodies[] = {
      repeat("{", depth) + "x;" + repeat("}", depth),
      repeat("if (c) ", depth) + "x;",
      repeat("while (c) ", depth) + "x;",
      repeat("for (;;) ", depth) + "x;",
      repeat("do ", depth) + "x;" + repeat(" while (c);", depth),
  };
  for (const std::string& body : bodies) {
    parseBody(body);
    // One report at the limit; the statements around it then end without further messages.
    EXPECT_EQ(numbers(), "4445") << body.substr(0, 20);
    EXPECT_TRUE(parsedTheRest()) << body.substr(0, 20);
  }

  // An if whose then-branch fails leaves its else to the enclosing block, which reports
  // it; so does every if of a chain cut at the limit, and then parsing goes on.
  parseBody(repeat("if (c) x; else ", depth) + "x;");
  ASSERT_GE(consumer_.size(), 2u);
  EXPECT_EQ(consumer_[0].number, 4445u);
  EXPECT_EQ(consumer_[1].text, "found unexpected 'else'");
  EXPECT_TRUE(parsedTheRest());
}

TEST_F(ParseStatementsTest, RandomTokenSequencesEndInOrder) {
  // Statement, expression and effect tokens in random order, in function bodies and at
  // the top level, with and without CgFX: every parse must end normally.
  const char* const vocabulary[] = {
      "if", "else", "while", "do", "for", "return", "discard", "break", "continue", "switch", "{", "}", "(",
      ")", "[", "]", ";", ",", "=", "+=", "?", ":", "<", ">", "+", "-", "*", "!", "++", ".", "x", "f", "1",
      "2.0", "float4", "int", "const", "true", "typedef", "T", "sampler_state", "technique", "pass",
      "compile", "asm", "\"s\"", "static_cast", "VertexShader", "texture", "string", "uniform"};
  const std::size_t vocabularySize = sizeof vocabulary / sizeof vocabulary[0];
  std::uint32_t state = 12345;
  auto next = [&state] {
    state = state * 1103515245u + 12345u;
    return state >> 16;
  };
  for (int round = 0; round < 1000; ++round) {
    std::string text;
    const std::uint32_t length = 1 + next() % 80;
    for (std::uint32_t i = 0; i < length; ++i) text += std::string(vocabulary[next() % vocabularySize]) + " ";
    if (round % 2 == 0) text = "void f() { " + text + "}";
    ParseOptions options;
    options.cgfx = round % 3 == 0;
    consumer_.clear();
    parse(text, options);
    EXPECT_EQ(linesStartingWith("endTranslationUnit"), "endTranslationUnit\n") << text;
    if (HasFailure()) return;
  }
}

}  // namespace
}  // namespace vorna::testing
