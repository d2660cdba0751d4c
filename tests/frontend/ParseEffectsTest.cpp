// CgFX effect syntax: techniques, passes, state assignments, annotations and
// sampler_state blocks parse with the CgFX dialect, and are reported and skipped without.
#include <string>

#include "support/ParserHarness.h"

namespace vorna::testing {
namespace {

class ParseEffectsTest : public ParserTest {
protected:
  // Parses `text` followed by a declaration that shows that parsing went on.
  void parseEffect(const std::string& text, bool cgfx) {
    consumer_.clear();
    ParseOptions options;
    options.cgfx = cgfx;
    parse(text + "\nfloat after;\n", options);
  }

  bool parsedTheRest() { return linesStartingWith("actOnDeclarator float after") != ""; }
};

struct Case {
  const char* text;
  const char* expected;
};

constexpr const char* TECHNIQUE =
    "technique Main < string Name = \"main\"; > {\n"
    "  pass P0 {\n"
    "    Texture[0] = <tex>;\n"
    "    VertexShader = compile vp40 main(1.0, Light);\n"
    "    PixelShader = asm { mov r0, r1; };\n"
    "    BlendEnable = true;\n"
    "  }\n"
    "  pass { DepthFunc = LessEqual; ZEnable = { 1, 2 }; }\n"
    "}\n";

TEST_F(ParseEffectsTest, TechniquesParseWithCgfxAndLeaveNoTrace) {
  parseEffect(TECHNIQUE, true);
  EXPECT_EQ(diagnostics(), "");
  EXPECT_TRUE(parsedTheRest());
  // Techniques declare nothing; only the values pass through the actions, each in raw
  // identifier mode.
  EXPECT_EQ(linesStartingWith("actOnDeclarator"), "actOnDeclarator float after\n");
  std::string modes;
  // The annotation, the compile arguments and three state values.
  for (int i = 0; i < 5; ++i) modes += "setRawIdentifierMode 1\nsetRawIdentifierMode 0\n";
  EXPECT_EQ(linesStartingWith("setRawIdentifierMode"), modes);
  EXPECT_EQ(linesStartingWith("actOnStringLiteral"), "actOnStringLiteral \"main\"\n");
  EXPECT_EQ(linesStartingWith("actOnInitializerList"), "actOnInitializerList {1, 2}\n");
}

TEST_F(ParseEffectsTest, WithoutCgfxTheSyntaxIsReportedAndSkipped) {
  parseEffect(TECHNIQUE, false);
  // The whole technique, nested passes included, is one message.
  EXPECT_EQ(diagnosticsAt(), "1:1 error 4462 CgFX syntax found but CgFX support is not enabled\n");
  EXPECT_TRUE(parsedTheRest());
  EXPECT_EQ(linesStartingWith("setRawIdentifierMode"), "");

  parseEffect("float4 c < string UIName = s; > ;", false);
  EXPECT_EQ(diagnosticsAt(), "1:10 error 4462 CgFX syntax found but CgFX support is not enabled\n");
  EXPECT_TRUE(parsedTheRest());

  parseEffect("sampler2D s = sampler_state { Texture = <t>; };", false);
  EXPECT_EQ(diagnosticsAt(), "1:15 error 4462 CgFX syntax found but CgFX support is not enabled\n");
  EXPECT_TRUE(parsedTheRest());
  EXPECT_EQ(linesStartingWith("actOnSamplerStateBlock"), "");
}

TEST_F(ParseEffectsTest, AnnotationsAndSamplerStatesWithCgfx) {
  parseEffect("float4 c < string UIName = \"Color\"; float UIMin = -1.0; int Size[2] = {1, 2}; "
              "bool B[] = {true}; > = {1, 2, 3, 4};\n"
              "sampler2D s = sampler_state { Texture = <t>; MinFilter = Linear; };",
              true);
  EXPECT_EQ(diagnostics(), "");
  EXPECT_TRUE(parsedTheRest());
  EXPECT_EQ(linesStartingWith("actOnDeclarator"), "actOnDeclarator float4 c\n"
                                                  "actOnDeclarator sampler2D s\n"
                                                  "actOnDeclarator float after\n");
  EXPECT_EQ(linesStartingWith("actOnInitializer "), "actOnInitializer c = {1, 2, 3, 4}\n"
                                                    "actOnInitializer s = sampler_state{}\n");
  // Identifiers in values are names the actions leave unresolved.
  EXPECT_EQ(linesStartingWith("actOnIdentifierExpression"), "actOnIdentifierExpression Linear\n");

  // Inside an initializer list, and inside a value: the outer value mode survives.
  parseEffect("sampler2D s[2] = { sampler_state { A = 1; }, sampler_state { B = 2; } };", true);
  EXPECT_EQ(diagnostics(), "");
  EXPECT_EQ(linesStartingWith("actOnInitializer "), "actOnInitializer s = {sampler_state{}, sampler_state{}}\n");
  parseEffect("technique { pass { S = { sampler_state { A = \"x\"; }, \"y\" }; } }", true);
  EXPECT_EQ(diagnostics(), "");
  EXPECT_EQ(linesStartingWith("setRawIdentifierMode"), "setRawIdentifierMode 1\nsetRawIdentifierMode 0\n");
}

TEST_F(ParseEffectsTest, ValueModeEndsWithTheValue) {
  parseEffect("technique { pass { Name = \"a\"; } }\nvoid f() { x = \"b\"; }", true);
  EXPECT_EQ(diagnosticsAt(), "2:16 error 4438 found unexpected 'string literal'\n");
  parseEffect("float x < string s = ; >;\nvoid f() { x = \"b\"; }", true);
  EXPECT_EQ(numbers(), "4438 4438");
  EXPECT_EQ(linesStartingWith("setRawIdentifierMode"), "setRawIdentifierMode 1\nsetRawIdentifierMode 0\n");
}

TEST_F(ParseEffectsTest, Diagnostics) {
  const Case cases[] = {
      // The first state must be a name or a texture keyword; later ones may be shaders.
      {"technique { pass { VertexShader = compile vp main(); } }",
       "1:20 error 4447 expected 'identifier' or 'texture'. Found 'vertexshader' instead\n"},
      {"technique { pass { pass { } } }",
       "1:20 error 4447 expected 'identifier' or 'texture'. Found 'pass' instead\n"},
      {"technique { pass { } }", "1:20 error 4447 expected 'identifier' or 'texture'. Found '}' instead\n"},
      {"technique { pass { A = 1; PixelShader = asm { mov r0, r1 } X = 1; } }",
       "1:60 error 4446 expected ';'. Found 'identifier' instead\n"},
      {"technique { pass { Texture = <tex; } }", "1:34 error 4446 expected '>'. Found ';' instead\n"},
      {"technique { pass { Texture = <1>; } }",
       "1:31 error 4446 expected 'identifier'. Found 'numeric constant' instead\n"},
      {"technique { pass { V = compile 5 main(); } }",
       "1:32 error 4446 expected 'identifier'. Found 'numeric constant' instead\n"},
      {"technique { pass { V = compile vp main; } }", "1:39 error 4446 expected '('. Found ';' instead\n"},
      {"technique { pass { V = compile vp main(a b); } }",
       "1:42 error 4430 expected ',' in argument list, found 'b' instead. Forgot the ')'?\n"},
      {"technique { pass { L[0 = 1; } }", "1:24 error 4437 expected ']' after array size, found '=' instead\n"},
      {"technique { pass { X = {}; } }",
       "1:25 error 4467 empty initializer lists are not allowed\n1:25 error 4461 invalid value for CgFX attribute\n"},
      {"technique { pass { X 1; } }", "1:22 error 4446 expected '='. Found 'numeric constant' instead\n"},
      {"technique { pass { X = 1 } }", "1:26 error 4446 expected ';'. Found '}' instead\n"},
      {"technique { 5 }", "1:13 error 4446 expected 'pass'. Found 'numeric constant' instead\n"},
      {"technique 5 { pass { } }", "1:11 error 4445 found unexpected 'numeric constant'\n"},
      {"technique T 5 { pass { } }", "1:13 error 4447 expected '<' or '{'. Found 'numeric constant' instead\n"},
      // The skip runs to the '}' that ends the technique, past any ';'.
      {"technique T ; X = 1; }", "1:13 error 4447 expected '<' or '{'. Found ';' instead\n"},
      {"technique T < string s = \"\"; > ;", "1:32 error 4446 expected '{'. Found ';' instead\n"},
      // A pass that goes wrong before its body is skipped with it; the next one is read.
      {"technique { pass 5 { X = 1; } pass { Y = 2; } }", "1:18 error 4445 found unexpected 'numeric constant'\n"},
      {"technique { pass P ; pass { Y = 2; } }", "1:20 error 4447 expected '<' or '{'. Found ';' instead\n"},
      {"float x < half h = 1; >;", "1:11 error 4459 invalid CgFX binding type\n"},
      {"float x < float = 1; >;", "1:17 error 4446 expected 'identifier'. Found '=' instead\n"},
      {"float x < int n[2 = {1}; >;", "1:19 error 4437 expected ']' after array size, found '=' instead\n"},
      // An array annotation needs an initializer list.
      {"float x < int n[2] = 1; >;", "1:22 error 4446 expected '{'. Found 'numeric constant' instead\n"},
      {"float x < int n 1; >;", "1:17 error 4446 expected '='. Found 'numeric constant' instead\n"},
      {"float x < int n = 1 float m = 2; >;", "1:21 error 4446 expected ';'. Found 'float' instead\n"},
      {"sampler s = sampler_state X;",
       "1:27 error 4448 expected '{' after 'sampler_state'. Found 'identifier' instead\n"},
      {"sampler s = sampler_state { A = 1; ;", "1:36 error 4446 expected '}'. Found ';' instead\n"},
  };
  for (const Case& c : cases) {
    parseEffect(c.text, true);
    // A construct that fails is not skipped here: its remaining tokens go back to the
    // declaration level, which reports them in turn. The first message is the effect's.
    EXPECT_EQ(diagnosticsAt().substr(0, std::string(c.expected).size()), c.expected) << c.text;
    EXPECT_TRUE(parsedTheRest()) << c.text;
  }
}

TEST_F(ParseEffectsTest, EndOfFileInsideEffects) {
  ParseOptions cgfx;
  cgfx.cgfx = true;
  const Case cases[] = {
      {"technique { pass { A = 1; PixelShader = asm { mov r0, r1;",
       "error 4460 EOF found in assembly code. (Did you forget a '}'?)\n"},
      {"technique { pass { X = 1;", "error 4446 expected '}'. Found 'end-of-file' instead\n"},
      {"technique { pass", "error 4445 found unexpected 'end-of-file'\n"},
      {"float x < int n = 1;", "error 4459 invalid CgFX binding type\n"},
      {"sampler s = sampler_state { A = 1;", "error 4446 expected '}'. Found 'end-of-file' instead\n"},
  };
  for (const Case& c : cases) {
    consumer_.clear();
    parse(c.text, cgfx);
    // These are reported at the end-of-file token, whose place is the lexer's.
    EXPECT_EQ(diagnostics().substr(0, std::string(c.expected).size()), c.expected) << c.text;
    EXPECT_EQ(linesStartingWith("endTranslationUnit"), "endTranslationUnit\n") << c.text;
  }
  consumer_.clear();
  parse("technique { pass { X = 1; }");
  EXPECT_EQ(diagnosticsAt(), "1:1 error 4462 CgFX syntax found but CgFX support is not enabled\n");
}

}  // namespace
}  // namespace vorna::testing
