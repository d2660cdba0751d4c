// Specifiers, type specifiers and declarators: the DeclSpec and Declarator records the
// parser hands to the actions, and the diagnostics of clashing specifiers and malformed
// declarators.
#include <string>

#include "support/ParserHarness.h"

namespace vorna::testing {
namespace {

// Fixture for the tests below. They parse a short source, then compare the diagnostics held by
// consumer_ with the lines the recording actions logged. The log starts afresh with each parse,
// while consumer_ keeps its entries until it is cleared, which is why loops expecting errors clear
// it first.
class ParseDeclarationHeadsTest : public ParserTest {
protected:
  // The first line logged by the operation whose words include `name` (without the
  // operation's name), or "" when there is none.
  std::string declared(const std::string& operation, const std::string& name) {
    // Lines are visited in logging order, so when several lines match, the earliest wins.
    for (const std::string& line : actions_->lines()) {
      // The trailing space is part of the comparison, so an operation whose name merely begins
      // with `operation` does not match. A line without any words after the operation is skipped
      // too.
      if (line.compare(0, operation.size() + 1, operation + " ") != 0) continue;
      const std::string rest = line.substr(operation.size() + 1);
      // A hit inside another word must not end the search, so it resumes one character further on.
      // Looking for "t" in "float t : TEXCOORD[2]" first finds index 4, the end of "float", which
      // has no space before it; the next hit at index 6 stands alone and matches.
      for (std::size_t at = rest.find(name); at != std::string::npos; at = rest.find(name, at + 1)) {
        const std::size_t end = at + name.size();
        // The at == 0 test comes first so that rest[at - 1] is not read before the start of the
        // string. A name may be followed by the end, a space, '[' or '(', which covers plain
        // names, semantics, arrays and functions. A ')' is not accepted, so the x in "float
        // abs(float x)" does not count as declared by that line.
        if ((at == 0 || rest[at - 1] == ' ') && (end == rest.size() || std::string(" [(").find(rest[end]) != std::string::npos))
          return rest;
      }
    }
    // Tests also use this value on purpose, to assert that a name was not declared.
    return "";
  }
};

// Each expected text must contain the complete output, including the final newline of every
// diagnostic, since most loops compare it for equality.
struct DiagnosticCase {
  const char* source;
  const char* diagnostics;  // "line:col level number text" lines
};

// A clash is reported at the later specifier and names the earlier one. Type names appear in
// resolved form: `matrix vector x;` speaks of float4 and float4x4. Three `const` give two errors,
// at columns 7 and 13, so a repeated qualifier does not stop the specifier loop from reading on.
TEST_F(ParseDeclarationHeadsTest, ClashingSpecifiers) {
  const DiagnosticCase cases[] = {
      {"float float x;", "1:7 error 4403 type specifier 'float' clashes with previous 'float'\n"},
      {"float4 float3x3 x;", "1:8 error 4403 type specifier 'float3x3' clashes with previous 'float4'\n"},
      {"matrix vector x;", "1:8 error 4403 type specifier 'float4' clashes with previous 'float4x4'\n"},
      {"float texture;", "1:7 error 4450 'texture' is a keyword in CgFX and cannot be used as an identifier\n"},
      {"const const float x;", "1:7 error 4404 type qualifier 'const' clashes with previous 'const'\n"},
      {"const const const float x;",
       "1:7 error 4404 type qualifier 'const' clashes with previous 'const'\n"
       "1:13 error 4404 type qualifier 'const' clashes with previous 'const'\n"},
      {"static uniform float x;", "1:8 error 4402 storage class 'uniform' clashes with previous 'static'\n"},
      {"signed unsigned int x;", "1:8 error 4472 signedness qualifier 'unsigned' clashes with previous 'signed'\n"},
      {"unsigned unsigned int x;",
       "1:10 error 4472 signedness qualifier 'unsigned' clashes with previous 'unsigned'\n"},
      {"inline inline float f();", "1:8 error 4405 multiple inline specifiers\n"},
      {"packed packed float x;", "1:8 error 4406 multiple packed specifiers\n"},
      {"in in float x;", "1:4 error 4401 argument qualifier 'in' clashes with previous 'in'\n"},
      {"inout in float x;", "1:7 error 4401 argument qualifier 'in' clashes with previous 'inout'\n"},
      {"out out float x;", "1:5 error 4401 argument qualifier 'out' clashes with previous 'out'\n"},
      {"float int x;", "1:7 error 4403 type specifier 'int' clashes with previous 'float'\n"},
  };
  for (const DiagnosticCase& test : cases) {
    // Without this, the diagnostics of the previous case would still be in the consumer and be
    // compared again.
    consumer_.clear();
    // The probe declaration goes on a line of its own, so it cannot shift the columns expected for
    // the source under test.
    parse(std::string(test.source) + "\nfloat after;\n");
    EXPECT_EQ(diagnosticsAt(), test.diagnostics) << test.source;
    // The clash abandons the declaration; the next one is read normally.
    EXPECT_EQ(declared("actOnDeclarator", "after"), "float after") << test.source;
  }
}

// The extension specifiers are read with the extensions option on. `__msaa2x __msaa` clashes
// although the words differ, because all MSAA modes share one slot, whereas the other kinds clash
// with their own repetition.
TEST_F(ParseDeclarationHeadsTest, ExtensionSpecifiersClashToo) {
  const DiagnosticCase cases[] = {
      {"__regformat __regformat float x;", "1:13 error 4473 multiple __regformat specifiers\n"},
      {"__nativecolor __nativecolor float x;", "1:15 error 4474 multiple __nativecolor specifiers\n"},
      {"__msaa2x __msaa float x;", "1:10 error 4475 multiple MSAA mode specifiers\n"},
      {"__nostrip __nostrip float x;", "1:11 error 4476 multiple __nostrip specifiers\n"},
  };
  ParseOptions options;
  options.extensions = true;
  for (const DiagnosticCase& test : cases) {
    consumer_.clear();
    parse(test.source, options);
    EXPECT_EQ(diagnosticsAt(), test.diagnostics) << test.source;
  }
  consumer_.clear();
  // One specifier of each kind may be combined. The record prints them in a fixed order rather
  // than source order: __msaa4x is written third here but comes out first.
  parse("__regformat __nativecolor __msaa4x __nostrip float x;", options);
  EXPECT_EQ(diagnostics(), "");
  EXPECT_EQ(declared("actOnDeclarator", "x"), "__msaa4x __regformat __nativecolor __nostrip float x");
}

// The two spaces in the source put the second specifier at column 9, so a range computed from the
// length of the first token plus one would be caught. The first range covers the offending `float`
// (5 characters), the second the earlier `float4` (6 characters).
TEST_F(ParseDeclarationHeadsTest, ClashRangesPointAtBothSpecifiers) {
  parse("float4  float x;");
  // These size checks are assertions, not expectations, because the indexing that follows would
  // run out of bounds if the entries were absent.
  ASSERT_EQ(consumer_.size(), 1u);
  const CapturedDiagnostic& clash = consumer_[0];
  ASSERT_EQ(clash.ranges.size(), 2u);
  EXPECT_EQ(where(clash.ranges[0].begin), "1:9");
  EXPECT_EQ(clash.ranges[0].length, 5);
  EXPECT_EQ(where(clash.ranges[1].begin), "1:1");
  EXPECT_EQ(clash.ranges[1].length, 6);
}

// Combinations that are accepted and how they are normalized. `in` and `out` merge to inout in
// either order, the later of row_major and column_major wins silently, and a `const` written after
// the type is recorded before it.
TEST_F(ParseDeclarationHeadsTest, RecordedSpecifiers) {
  struct Case {
    const char* source;
    const char* name;
    const char* recorded;
  };
  const Case cases[] = {
      {"void f(in out float x);", "x", "inout float x"},
      {"void f(out in float x);", "x", "inout float x"},
      {"row_major column_major float4x4 m;", "m", "column_major float4x4 m"},
      {"matrix m;", "m", "float4x4 m"},
      {"vector v;", "v", "float4 v"},
      {"uniform const float4 c;", "c", "uniform const float4 c"},
      {"static const half2x3 h;", "h", "static const half2x3 h"},
      {"unsigned int u;", "u", "unsigned int u"},
      {"float const x;", "x", "const float x"},
  };
  // The consumer is not cleared here because no case may report anything; a stray diagnostic would
  // therefore fail the later cases as well.
  for (const Case& test : cases) {
    parse(test.source);
    EXPECT_EQ(diagnostics(), "") << test.source;
    // A parenthesis in the source means the name under test is a parameter, which is logged by a
    // different operation than a variable. Any new case containing '(' must follow that pattern.
    const char* prefix = std::string(test.source).find('(') != std::string::npos ? "actOnParameterDeclaration"
                                                                                   : "actOnDeclarator";
    EXPECT_EQ(declared(prefix, test.name), test.recorded) << test.source;
  }
}

// The late qualifier is accepted by default and reported at column 14, the `in`, in pedantic mode.
// Even then the parameter is declared, with the qualifier moved in front of the type.
TEST_F(ParseDeclarationHeadsTest, ArgumentQualifierAfterTheTypeIsPedanticOnly) {
  parse("void f(float in x);");
  EXPECT_EQ(diagnostics(), "");
  ParseOptions pedantic;
  pedantic.pedantic = true;
  parse("void f(float in x);", pedantic);
  EXPECT_EQ(diagnosticsAt(),
            "1:14 error 4103 the Cg spec states that argument qualifiers must appear before the type name, not "
            "after\n");
  EXPECT_EQ(declared("actOnParameterDeclaration", "x"), "in float x");
}

// What is reported when no usable type can be read, and where parsing resumes. In `uniform Foo x;`
// the unknown name is taken as the name of a new uniform block, so the complaint is about the
// missing '{' at x and not about an unknown type. In `struct T t;` the name is known but is a
// typedef of float, which is rejected at T.
TEST_F(ParseDeclarationHeadsTest, TypeSpecifierErrors) {
  struct Case {
    const char* source;
    const char* diagnostics;
    // Whether the declaration on the next line survives the recovery.
    bool nextSurvives;
  };
  const Case cases[] = {
      {"3 x;", "1:1 error 5496 expected type specifier, but found 'numeric constant' instead\n", true},
      {"const x;", "1:7 error 5496 expected type specifier, but found 'identifier' instead\n", true},
      {"struct S { float a; } float x;",
       "1:23 error 4470 found unexpected 'float' after struct declaration. Did you forget the ';'?\n", true},
      // The declarator's own error, then the translation unit starts over at the token.
      {"struct S { float a; } 4;",
       "1:23 error 4470 found unexpected 'numeric constant' after struct declaration. Did you forget the ';'?\n"
       "1:23 error 5496 expected type specifier, but found 'numeric constant' instead\n",
       true},
      // Two recoveries at the ';' (the first skipped nothing): the second one takes it and
      // skips the next declaration.
      {"struct S;", "1:9 error 4412 expected '{' after new struct declaration\n", false},
      {"uniform Foo x;", "1:13 error 4477 expected '{' after new uniform block declaration\n", true},
      {"struct S { float a; };\nstruct S { float b; } s;",
       "2:10 error 4428 struct name clash. Did you mean to omit the '{'?\n"
       "2:23 error 5496 expected type specifier, but found 'identifier' instead\n",
       true},
      {"typedef float T;\nstruct T t;", "2:8 error 4416 'T' does not name a struct\n", true},
      {"typedef float T;\nT::3 x;",
       "2:4 error 4441 expected a type identifier after '::', found 'numeric constant' instead\n", true},
  };
  for (const Case& test : cases) {
    consumer_.clear();
    parse(std::string(test.source) + "\nfloat after;\n");
    EXPECT_EQ(diagnosticsAt(), test.diagnostics) << test.source;
    // Comparing the match with the flag checks both directions: a case marked false fails if the
    // next declaration unexpectedly gets through.
    EXPECT_EQ(declared("actOnDeclarator", "after") == "float after", test.nextSurvives) << test.source;
  }
}

// A struct can be used with or without the keyword, and both forms are recorded as "struct S".
// Members are acted on while the body is read, so they precede the declarator that follows the
// body. In "uniform uniform block Lights L" the first word is the storage class and the rest is
// the type.
TEST_F(ParseDeclarationHeadsTest, StructsAndUniformBlocks) {
  parse("struct S { float a; };\n"
        "struct S s1;\n"
        "S s2;\n"
        "uniform Lights { float4 c; } L;\n"
        "uniform float4 u;\n"
        "struct { int i; } anonymous;\n");
  EXPECT_EQ(diagnostics(), "");
  EXPECT_EQ(linesStartingWith("actOn"),
            "actOnMemberDeclaration float a\n"
            "actOnDeclarationWithoutDeclarator struct S\n"
            "actOnDeclarator struct S s1\n"
            "actOnDeclarator struct S s2\n"
            "actOnMemberDeclaration float4 c\n"
            "actOnDeclarator uniform uniform block Lights L\n"
            "actOnDeclarator uniform float4 u\n"
            "actOnMemberDeclaration int i\n"
            "actOnDeclarator struct <anonymous> anonymous\n");
  // S is used twice after its definition, but the record is asked for a single time.
  EXPECT_EQ(linesStartingWith("getRecordDeclOfTypeName"), "getRecordDeclOfTypeName struct S\n");
}

// The parser does not resolve `S::Inner` itself; it passes the record and the name to the actions
// and depends on their answer.
TEST_F(ParseDeclarationHeadsTest, QualifiedTypeNamesAskTheActions) {
  parse("struct S { float a; };\nS::Inner x;\n");
  EXPECT_EQ(linesStartingWith("lookupQualifiedTypeName"), "lookupQualifiedTypeName struct S::Inner\n");
  // The lookup found nothing: the actions (which say nothing here) would have reported
  // it, so the recovery adds its generic message.
  EXPECT_EQ(diagnosticsAt(), "2:10 error 4445 found unexpected 'identifier'\n");
  // With no type there is nothing to declare, so x must not reach the actions.
  EXPECT_EQ(declared("actOnDeclarator", "x"), "");
}

// A malformed register or subscript makes the whole declarator vanish, recorded as "". A colon
// followed by something that is no semantic at all, as in `float x : 5;`, still reports an error
// but keeps the declarator without its semantic. The digit in TEXCOORD2 stays part of the name,
// unlike the bracketed index.
TEST_F(ParseDeclarationHeadsTest, BindingSemantics) {
  struct Case {
    const char* source;
    const char* recorded;
    const char* diagnostics;
  };
  const Case cases[] = {
      {"float x : register(c4);", "float x : register(c4)", ""},
      {"float t : TEXCOORD[2];", "float t : TEXCOORD[2]", ""},
      {"float t : TEXCOORD2;", "float t : TEXCOORD2", ""},
      {"float x : register c4;", "", "1:20 error 4449 expected '(' in register binding semantic, found 'identifier' instead\n"},
      {"float x : register(4);", "", "1:20 error 4449 expected 'identifier' in register binding semantic, found 'numeric constant' instead\n"},
      {"float x : register(c4;", "", "1:22 error 4449 expected ')' in register binding semantic, found ';' instead\n"},
      {"float t : TEXCOORD[x];", "", "1:20 error 4451 expected sub-script index after '[', found 'identifier' instead\n"},
      {"float t : TEXCOORD[2;", "", "1:21 error 4452 expected ']' after array index, found ';' instead\n"},
      {"float x : 5;", "float x", "1:11 error 4419 expected binding semantic for 'x' after the colon\n"},
  };
  for (const Case& test : cases) {
    consumer_.clear();
    parse(test.source);
    EXPECT_EQ(diagnosticsAt(), test.diagnostics) << test.source;
    // Index 6 is the character after "float ", so every source in this table has to start with
    // that type and declare either x or t.
    EXPECT_EQ(declared("actOnDeclarator", test.source[6] == 'x' ? "x" : "t"), test.recorded) << test.source;
  }
}

// Checks the parameter entries kept in the declarator, including the source positions that the
// ordinary log does not show.
TEST_F(ParseDeclarationHeadsTest, ParameterLists) {
  // Actions that note the parameter positions as text and otherwise behave like the recorder, so
  // the log can still be examined afterwards.
  struct Probe : RecordingActions {
    using RecordingActions::RecordingActions;
    Declaration* actOnDeclarator(Scope* scope, Declarator& declarator) override {
      // Entries accumulate over declarators while `close` is overwritten, so a source for this
      // probe should hold one function declarator.
      for (const ParameterEntry& entry : declarator.getParameters())
        entries.push_back((entry.name ? std::string(entry.name->getName()) : std::string("<unnamed>")) + "@" +
                          location(entry.nameLocation) + "," + location(entry.commaLocation));
      close = location(declarator.getParametersCloseLocation());
      return RecordingActions::actOnDeclarator(scope, declarator);
    }
    std::string location(SourceLocation at) const { return where(at); }
    std::vector<std::string> entries;
    std::string close;
  };
  Probe probe(manager_.get());
  // The probe has to be installed before the parse whose callbacks it is to receive.
  useActions(&probe);
  parse("float4 f(in float4 a, out float4 b : COLOR, float[2]);");
  EXPECT_EQ(diagnostics(), "");
  // The comma belongs to the parameter before it and is located after any semantic: b stands at
  // column 34, its comma at 43, behind COLOR. The last parameter has neither name nor comma, hence
  // the two dashes.
  EXPECT_EQ(probe.entries, (std::vector<std::string>{"a@1:20,1:21", "b@1:34,1:43", "<unnamed>@-,-"}));
  EXPECT_EQ(probe.close, "1:53");
  EXPECT_EQ(probe.linesStartingWith("actOnParameterDeclaration"),
            "actOnParameterDeclaration in float4 a\n"
            "actOnParameterDeclaration out float4 b : COLOR\n"
            "actOnParameterDeclaration float <abstract>[2]\n");
}

// A type name cannot serve as a declarator name: after the typedef, `float T;` is refused at T. No
// second error follows there because T can itself begin a declaration, whereas `3` and `if` cannot
// and are reported again as missing type specifiers.
TEST_F(ParseDeclarationHeadsTest, DeclaratorErrors) {
  const DiagnosticCase cases[] = {
      {"void f(float a b);",
       "1:16 error 4420 expected ')' or ',' in function parameter list, found 'identifier' instead. Forgot a "
       "comma?\n"},
      {"void f(float if);", "1:14 error 4463 expected an identifier but found keyword 'if'\n"},
      {"void f(float int);", "1:14 error 4403 type specifier 'int' clashes with previous 'float'\n"},
      {"float a[4;", "1:10 error 4437 expected ']' after array size, found ';' instead\n"},
      {"typedef float T;\nfloat T;", "2:7 error 4407 expected identifier, found 'type name'\n"},
      // An invalid declarator ends the declaration where it stands; the next one starts at
      // the offending token.
      {"float 3;",
       "1:7 error 4407 expected identifier, found 'numeric constant'\n"
       "1:7 error 5496 expected type specifier, but found 'numeric constant' instead\n"},
      {"float if;",
       "1:7 error 4463 expected an identifier but found keyword 'if'\n"
       "1:7 error 5496 expected type specifier, but found 'if' instead\n"},
      {"typedef float T;\nfloat T::3();",
       "2:10 error 4466 expected a type or method identifier after '::', found 'numeric constant' instead\n"
       "2:10 error 5496 expected type specifier, but found 'numeric constant' instead\n"},
  };
  for (const DiagnosticCase& test : cases) {
    consumer_.clear();
    parse(std::string(test.source) + "\nfloat after;\n");
    EXPECT_EQ(diagnosticsAt(), test.diagnostics) << test.source;
    EXPECT_EQ(declared("actOnDeclarator", "after"), "float after") << test.source;
  }
}

// A qualified name after the return type is ambiguous, so the parser first looks for a type, in
// quiet mode because a miss is expected, and then for a method.
TEST_F(ParseDeclarationHeadsTest, QualifiedDeclaratorNamesAskForTypesThenMethods) {
  parse("struct S { float f(); };\nfloat S::f() { return 1; }\n");
  EXPECT_EQ(linesStartingWith("lookupQualified"),
            "lookupQualifiedTypeName struct S::f quiet\n"
            "lookupQualifiedFunction struct S::f\n");
  // No method was found, so the declarator has no name for its parameter list.
  EXPECT_EQ(numbers().substr(0, 4), "4465");
}

// Empty brackets are accepted in any position, and dimensions belong to their own declarator: b
// does not inherit the [4][] of a.
TEST_F(ParseDeclarationHeadsTest, ArrayDimensions) {
  parse("float a[4][], b[];");
  EXPECT_EQ(diagnostics(), "");
  EXPECT_EQ(linesStartingWith("actOnDeclarator"), "actOnDeclarator float a[4][]\nactOnDeclarator float b[]\n");
}

// One list with three entries is recorded as three separate attributes, in source order and with
// their arguments.
TEST_F(ParseDeclarationHeadsTest, AttributeListsOnlyInSystemText) {
  const std::string source =
      "float abs(float x) __attribute__((Intrinsic, OpcodeName(\"abs\", 3), Internal));\n";
  ParseOptions library;
  library.library = true;
  parse(source, library);
  EXPECT_EQ(diagnostics(), "");
  EXPECT_EQ(linesStartingWith("actOnDeclarator"),
            "actOnDeclarator float abs(float x) __attribute__(Intrinsic) __attribute__(OpcodeName \"abs\" 3) "
            "__attribute__(Internal)\n");
  // Without the library option the declarator ends before `__attribute__`, so the parser sees a
  // stray token where a function body or ';' should be, which is error 4408.
  parse(source);
  EXPECT_EQ(numbers(), "4408");
}

// Both pairs of parentheses are required, and parentheses after an attribute name must hold at
// least one argument: `Internal` alone is valid, `Internal()` is not.
TEST_F(ParseDeclarationHeadsTest, MalformedAttributeLists) {
  const DiagnosticCase cases[] = {
      {"float f() __attribute__(Intrinsic);", "1:25 error 4446 expected '('. Found 'identifier' instead\n"},
      {"float f() __attribute__((3));", "1:26 error 4446 expected 'identifier'. Found 'numeric constant' instead\n"},
      {"float f() __attribute__((Opcode(x)));",
       "1:33 error 4447 expected 'numeric constant' or 'string literal'. Found 'identifier' instead\n"
       "1:33 error 4446 expected ')'. Found 'identifier' instead\n"},
      {"float f() __attribute__((Intrinsic;", "1:35 error 4446 expected ')'. Found ';' instead\n"},
      {"float f() __attribute__((Internal()));",
       "1:35 error 4447 expected 'numeric constant' or 'string literal'. Found ')' instead\n"},
  };
  ParseOptions library;
  library.library = true;
  for (const DiagnosticCase& test : cases) {
    consumer_.clear();
    parse(test.source, library);
    const std::string found = diagnosticsAt();
    // This is a prefix comparison, as the recovery may add further errors. If fewer characters
    // were reported than expected, substr returns the shorter text and the check still fails.
    EXPECT_EQ(found.substr(0, std::string(test.diagnostics).size()), test.diagnostics) << test.source;
  }
}

}  // namespace
}  // namespace vorna::testing
