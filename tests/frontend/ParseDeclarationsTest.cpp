// The translation unit and its declarations: declarator lists with initializers,
// function definitions, struct and uniform-block bodies with their deferred method
// bodies, local declarations, and the diagnostics of each.
#include <string>

#include "support/ParserHarness.h"

namespace vorna::testing {
namespace {

// Adds nothing to the harness; it gives these tests a suite name of their own.
class ParseDeclarationsTest : public ParserTest {};

// The unnamed namespace keeps this type local, so other test sources can define a struct of the
// same name.
struct DiagnosticCase {
  const char* source;
  const char* diagnostics;  // "line:col level number text" lines
};

// Pins the full order of calls. A declarator is acted on before its initializer is parsed; it is
// then completed by actOnInitializer, or by onDeclarationEnd when it has none, like b. The list is
// finished once, logged with its first and last names.
TEST_F(ParseDeclarationsTest, DeclaratorListWithInitializers) {
  parse("float a = 1, b, c = 2;\n");
  EXPECT_EQ(diagnostics(), "");
  EXPECT_EQ(log(),
            "declareBuiltinFunctions\n"
            "beginTranslationUnit\n"
            "actOnDeclarator float a\n"
            "actOnNumericLiteral 1\n"
            "actOnInitializer a = 1\n"
            "actOnDeclarator float b\n"
            "onDeclarationEnd b\n"
            "actOnDeclarator float c\n"
            "actOnNumericLiteral 2\n"
            "actOnInitializer c = 2\n"
            "finishUniformBlockDeclarators a c 0\n"
            "endTranslationUnit\n");
}

// When the actions yield no result for an initializer, the parser adds no diagnostic of its own
// and does not go on to finish the declarator list.
TEST_F(ParseDeclarationsTest, RejectedInitializerDropsTheDeclaration) {
  RecordingActions rejecting(manager_.get());
  rejecting.setInitializerResult(0);
  useActions(&rejecting);
  parse("float a = 1;\n");
  EXPECT_EQ(diagnostics(), "");
  EXPECT_EQ(linesStartingWith("finish"), "");
}

// The declarator is already marked as having a body when it is acted on, and the function is
// entered before any statement is parsed, so that `p` is looked up inside it. A definition does
// not go through finishUniformBlockDeclarators.
TEST_F(ParseDeclarationsTest, FunctionDefinition) {
  parse("float4 main(float4 p : POSITION) : COLOR { return p; }\n");
  EXPECT_EQ(diagnostics(), "");
  EXPECT_EQ(log(),
            "declareBuiltinFunctions\n"
            "beginTranslationUnit\n"
            "actOnParameterDeclaration float4 p : POSITION\n"
            "actOnDeclarator float4 main(float4 p : POSITION) : COLOR {body}\n"
            "enterFunctionBody main\n"
            "noteReturnStatement\n"
            "actOnIdentifierExpression p\n"
            "makeReturnStatement p\n"
            "makeCompoundStatement {return p;}\n"
            "finishFunctionBody main {return p;}\n"
            "endTranslationUnit\n");
}

// A bad statement is dealt with inside the body, whose closing brace is still found, so the
// context is not abandoned. A body without its '}' is: leaveDeclContext is called in place of
// finishFunctionBody, which keeps the scope from staying open.
TEST_F(ParseDeclarationsTest, FunctionBodyThatFailsLeavesTheContext) {
  parse("void f() { x = ; }\n");
  EXPECT_EQ(linesStartingWith("leaveDeclContext"), "");
  parse("void f() { x = 1;\n");
  EXPECT_EQ(linesStartingWith("leaveDeclContext"), "leaveDeclContext\n");
  EXPECT_EQ(linesStartingWith("finishFunctionBody"), "");
}

// An empty struct is an error at its closing brace, yet the type remains usable and t is still
// declared. A struct with no declarator goes to a separate operation.
TEST_F(ParseDeclarationsTest, StructDeclarations) {
  parse("struct S { float a; };\n"
        "struct T { } t;\n"
        "struct U { float u; } u1, u2;\n");
  EXPECT_EQ(diagnosticsAt(), "2:12 error 4100 structure definitions must not be empty\n");
  EXPECT_EQ(linesStartingWith("actOnDeclarationWithoutDeclarator"),
            "actOnDeclarationWithoutDeclarator struct S\n");
  EXPECT_EQ(linesStartingWith("actOnDeclarator"),
            "actOnDeclarator struct T t\n"
            "actOnDeclarator struct U u1\n"
            "actOnDeclarator struct U u2\n");
  // Members are finished one declaration at a time, before the declarators behind the body. The
  // last number is 1 for the lists that follow a struct body and 0 for the members.
  EXPECT_EQ(linesStartingWith("finishUniformBlockDeclarators"),
            "finishUniformBlockDeclarators a a 0\n"
            "finishUniformBlockDeclarators t t 1\n"
            "finishUniformBlockDeclarators u u 0\n"
            "finishUniformBlockDeclarators u1 u2 1\n");
}

// The method is declared where it stands, but its body is parsed after leaveRecordBody, when b is
// known. The function is therefore acted on twice, the second time marked {body}. All of this
// happens before `s` is declared.
TEST_F(ParseDeclarationsTest, MethodBodiesSeeTheWholeRecord) {
  parse("struct S {\n"
        "  float f() { return b; }\n"
        "  float b;\n"
        "} s;\n");
  EXPECT_EQ(diagnostics(), "");
  EXPECT_EQ(log(),
            "declareBuiltinFunctions\n"
            "beginTranslationUnit\n"
            "beginStructDeclaration S\n"
            "enterRecordBody struct S\n"
            "actOnMemberFunctionDeclaration float f()\n"
            "finishUniformBlockDeclarators f f 0\n"
            "actOnMemberDeclaration float b\n"
            "finishUniformBlockDeclarators b b 0\n"
            "leaveRecordBody struct S\n"
            "actOnDeclarator float f() {body}\n"
            "enterFunctionBody f\n"
            "noteReturnStatement\n"
            "actOnIdentifierExpression b\n"
            "makeReturnStatement b\n"
            "makeCompoundStatement {return b;}\n"
            "finishFunctionBody f {return b;}\n"
            "actOnDeclarator struct S s\n"
            "onDeclarationEnd s\n"
            "finishUniformBlockDeclarators s s 1\n"
            "endTranslationUnit\n");
}

// Block members are reported like struct members; the instance name L arrives as an ordinary
// declarator after them.
TEST_F(ParseDeclarationsTest, UniformBlocks) {
  parse("uniform Lights { float4 c; float4 d; } L;\n");
  EXPECT_EQ(diagnostics(), "");
  EXPECT_EQ(linesStartingWith("beginUniformBlockDeclaration"), "beginUniformBlockDeclaration Lights\n");
  EXPECT_EQ(linesStartingWith("actOn"),
            "actOnMemberDeclaration float4 c\n"
            "actOnMemberDeclaration float4 d\n"
            "actOnDeclarator uniform uniform block Lights L\n");
}

// After the complaint about `+=`, x is initialized as if '=' had been written. The list `y, z`
// makes a single statement, logged under its first name, and a lone `float;` makes one from the
// type without any diagnostic.
TEST_F(ParseDeclarationsTest, LocalDeclarations) {
  parse("void f() { float x += 1; const float y = 2, z; float; }\n");
  EXPECT_EQ(diagnosticsAt(), "1:20 error 4438 '+=' is not a valid initialization operator. Please use '=' instead\n");
  EXPECT_EQ(linesStartingWith("actOnInitializer"), "actOnInitializer x = 1\nactOnInitializer y = 2\n");
  EXPECT_EQ(linesStartingWith("makeDeclarationStatement"),
            "makeDeclarationStatement x\n"
            "makeDeclarationStatement y\n"
            "makeDeclarationStatement float\n");
}

// The bad declaration is dropped up to its ';' so that the assignment behind it is still parsed as
// a statement.
TEST_F(ParseDeclarationsTest, InvalidLocalDeclarationIsIgnored) {
  parse("void f() { const float 3; x = 1; }\n");
  EXPECT_EQ(diagnosticsAt(),
            "1:24 error 4407 expected identifier, found 'numeric constant'\n"
            "1:24 error 4464 ignoring invalid declaration\n");
  ASSERT_EQ(consumer_.size(), 2u);
  // The range runs from the first specifier to the offending token.
  const std::vector<SourceRange>& ranges = consumer_[1].ranges;
  ASSERT_EQ(ranges.size(), 2u);
  EXPECT_EQ(where(ranges[1].begin), "1:12");
  // Columns 12 to 24 inclusive, from the `c` of const to the 3, make 13 characters.
  EXPECT_EQ(ranges[1].length, 13);
  EXPECT_EQ(linesStartingWith("makeExpressionStatement"), "makeExpressionStatement (x = 1)\n");
}

// Outside CgFX mode an object declaration is skipped with a warning, not an error. The warning
// sits on the keyword at column 1 while its range marks the name at column 9.
TEST_F(ParseDeclarationsTest, CgfxObjectsAreIgnored) {
  parse("texture t;\nfloat x;\n");
  EXPECT_EQ(diagnosticsAt(), "1:1 warning 4201 ignoring unsupported CgFX syntax\n");
  ASSERT_EQ(consumer_.size(), 1u);
  ASSERT_EQ(consumer_[0].ranges.size(), 1u);
  EXPECT_EQ(where(consumer_[0].ranges[0].begin), "1:9");
  EXPECT_EQ(linesStartingWith("actOnDeclarator"), "actOnDeclarator float x\n");
  parse("struct S { texture t; float x; };\n");
  // The first 4201 is left over from the previous parse, since the consumer was not cleared; the
  // struct member adds the second.
  EXPECT_EQ(numbers(), "4201 4201");
  EXPECT_EQ(linesStartingWith("actOnMember"), "actOnMemberDeclaration float x\n");
}

// In CgFX mode string variables are accepted silently, with or without a value, but are not passed
// on as declarators. A value that is no string literal is an error, after which x is still read.
TEST_F(ParseDeclarationsTest, CgfxStringVariables) {
  ParseOptions cgfx;
  cgfx.cgfx = true;
  parse("string name = \"x\";\nstring other;\nfloat x;\n", cgfx);
  EXPECT_EQ(diagnostics(), "");
  EXPECT_EQ(linesStartingWith("actOnDeclarator"), "actOnDeclarator float x\n");
  parse("string name = 1;\nfloat x;\n", cgfx);
  EXPECT_EQ(diagnosticsAt(), "1:15 error 4446 expected 'string literal'. Found 'numeric constant' instead\n");
  EXPECT_EQ(linesStartingWith("actOnDeclarator"), "actOnDeclarator float x\n");
}

// The message depends on how far the declaration got. An identifier after a function declarator
// suggests a forgotten ':' (4454), another token does not (4408). After a lone declarator ',' and
// '=' are still possible (4409); once a comma or an initializer has been read, ';' is demanded
// (4410).
TEST_F(ParseDeclarationsTest, DeclarationErrors) {
  const DiagnosticCase cases[] = {
      {"float4 main(float4 p : POSITION) COLOR { return p; }",
       "1:34 error 4454 expected function body or ';' after function declarator. Forgot the ':' for a binding "
       "semantic?\n"},
      {"float f() float g;", "1:11 error 4408 expected function body or ';' after function declarator.\n"},
      {"float a b;", "1:9 error 4409 unexpected 'identifier' after declarator. Expected ';' ',' or '='\n"},
      {"float a, b c;", "1:12 error 4410 expected ';' after declarator list, found 'identifier'\n"},
      {"float a = 1 2;", "1:13 error 4410 expected ';' after declarator list, found 'numeric constant'\n"},
  };
  for (const DiagnosticCase& test : cases) {
    consumer_.clear();
    parse(std::string(test.source) + "\nfloat after;\n");
    EXPECT_EQ(diagnosticsAt(), test.diagnostics) << test.source;
    EXPECT_EQ(linesStartingWith("actOnDeclarator float after"), "actOnDeclarator float after\n") << test.source;
  }
}

// A missing ';' is told apart by what follows: 4414 before the closing brace, 4415 before another
// member. Structs and uniform blocks have their own numbers for stray semicolons, 4101 and 4106.
TEST_F(ParseDeclarationsTest, RecordBodyErrors) {
  const DiagnosticCase cases[] = {
      {"struct S { float a };", "1:20 error 4414 unexpected '}' after struct member declaration. Did you forget the ';'?\n"},
      {"uniform U { float a } u;",
       "1:21 error 4414 unexpected '}' after struct member declaration. Did you forget the ';'?\n"},
      {"struct S { float a float b; };", "1:20 error 4415 missing ';' after struct member declaration\n"},
      {"struct S { ; float a; };", "1:12 error 4101 free standing semicolons are not allowed in struct bodies\n"},
      {"uniform U { ; float a; } u;", "1:13 error 4106 free standing semicolons are not allowed in uniform blocks\n"},
      {"uniform U { } u;", "1:13 error 4105 uniform block definitions must not be empty\n"},
      {"struct S { float f() { return 1; }; };",
       "1:35 error 4102 semicolons trailing method definitions are not permitted\n"},
      // The failed member leaves its ';', which then stands alone.
      {"struct S { float a, f(); };",
       "1:21 error 4468 unexpected function declarator\n"
       "1:24 error 4101 free standing semicolons are not allowed in struct bodies\n"},
  };
  for (const DiagnosticCase& test : cases) {
    consumer_.clear();
    parse(std::string(test.source) + "\nfloat after;\n");
    EXPECT_EQ(diagnosticsAt(), test.diagnostics) << test.source;
    EXPECT_EQ(linesStartingWith("actOnDeclarator float after"), "actOnDeclarator float after\n") << test.source;
  }
}

// Input that ends inside a body must yield a bounded set of errors, one for each construct left
// open.
TEST_F(ParseDeclarationsTest, RecordBodiesRunningToTheEnd) {
  // The declarator after the body is missing too.
  parse("struct S { float a;\n");
  EXPECT_EQ(diagnostics(),
            "error 4413 expected '}' after struct body\n"
            "error 4470 found unexpected 'end-of-file' after struct declaration. Did you forget the ';'?\n");
  consumer_.clear();
  parse("uniform U { float a;\n");
  // A uniform block needs an instance name after its body, so the second error is the missing
  // identifier, not the missing ';' reported for a struct.
  EXPECT_EQ(numbers(), "4478 4407");
  consumer_.clear();
  parse("struct S { float f() { return 1;\n");
  // The unclosed method body gives the first two errors, both at its opening brace in column 22.
  // The last two are those of the unclosed struct around it, as in the first case.
  EXPECT_EQ(numbers(), "4469 4421 4413 4470");
  EXPECT_EQ(where(consumer_[0].location), "1:22");
  EXPECT_EQ(where(consumer_[1].location), "1:22");
  EXPECT_TRUE(consumer_[0].flag);
  EXPECT_EQ(linesStartingWith("finishFunctionBody"), "");
}

// Unlike in struct bodies, extra semicolons between top-level declarations are accepted without a
// message.
TEST_F(ParseDeclarationsTest, StraySemicolonsAtTopLevel) {
  parse(";;float x;;\n");
  EXPECT_EQ(diagnostics(), "");
  EXPECT_EQ(linesStartingWith("actOnDeclarator"), "actOnDeclarator float x\n");
}

}  // namespace
}  // namespace vorna::testing
