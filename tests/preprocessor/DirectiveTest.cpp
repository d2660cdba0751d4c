// The directives: their errors, #define and #undef, #line, #error and #warning, and the
// conditional groups with skipping.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "PreprocessorTestFixture.h"

namespace vorna {
namespace {

using DirectiveTest = testing::PreprocessorTest;

// Runs malformed and borderline directives one by one and compares the full messages. An error
// about something missing points at where it was expected: #define without a name is reported at
// column 8, on the line break. Rows with an empty list must stay silent, among them a second
// definition that differs only in the amount of white space and an #undef of a name that is no
// longer defined. #elif without #if shares the message of #else.
TEST_F(DirectiveTest, ReportsMalformedDirectives) {
  struct Case {
    const char* source;
    // The messages in order. A redefinition fills two entries, the error at the new name and a
    // note at the earlier one, and two open conditionals give one error each.
    std::vector<std::string> diagnostics;
  } cases[] = {
      {"#error hello world\n", {"error 3400 hello world @1:2"}},
      {"#error\t spaced out \t\n", {"error 3400 spaced out @1:2"}},
      {"  #  warning careful\n", {"warning 3200 careful @1:6"}},
      {"#error no newline", {"error 3400 no newline @1:2"}},
      {"#define\n", {"error 3404 macro name missing @1:8"}},
      {"#define 1\n", {"error 3405 macro names must be identifiers @1:9"}},
      {"#define defined\n", {"error 3406 'defined' is an illegal macro name @1:9"}},
      {"#define __LINE__ 1\n", {"error 3414 redefinition of built-in macro @1:9"}},
      {"#undef __FILE__\n", {"error 3415 built-in macros can not be undefined @1:8"}},
      {"#define F(\n", {"error 3408 missing ) in macro definition @1:11"}},
      {"#define F(...x)\n", {"error 3408 missing ) in macro definition @1:14"}},
      {"#define F(a b)\n", {"error 3410 expected ',' in macro argument list @1:13"}},
      {"#define F(a,)\n", {"error 3407 expected identifier in macro argument list @1:13"}},
      {"#define F(1)\n", {"error 3409 invalid token in macro argument list @1:11"}},
      {"#define F(x) #y\n", {"error 3411 only macro arguments may be stringized @1:15"}},
      {"#define F(x) #\n", {"error 3411 only macro arguments may be stringized @1:14"}},
      {"#define F ## a\n", {"error 3412 macros may not have a leading ## operator @1:11"}},
      {"#define F a ##\n", {"error 3413 macros may not have a trailing ## operator @1:13"}},
      {"#define F+1\n", {"warning 3201 missing white-space separating macro name and body @1:10"}},
      {"#foo bar\n", {"error 3439 invalid preprocessor directive 'foo' @1:2"}},
      {"#defined\n", {"error 3439 invalid preprocessor directive 'defined' @1:2"}},
      {"#\"s\"\n", {"error 3439 invalid preprocessor directive 'string literal' @1:2"}},
      {"# 12 \"file.cg\"\n", {}},
      {"#endif\n", {"error 3422 #endif without matching #if directive @1:2"}},
      {"#else\n", {"error 3424 #else without matching #if directive @1:2"}},
      {"#elif 1\n", {"error 3424 #else without matching #if directive @1:2"}},
      {"#if 1\n#else\n#else\n#endif\n", {"error 3423 multiple #else statements for the same conditional level @3:2"}},
      {"#if 0\n#else\n#else\n#endif\n", {"error 3423 multiple #else statements for the same conditional level @3:2"}},
      {"#if 1\n#else\n#elif 1\n#endif\n", {"error 3428 #elif directive after #else @3:2"}},
      {"#if 1\n#endif junk\n", {"error 3403 rogue tokens at end of #endif directive @2:8"}},
      {"#ifdef A B\n#endif\n", {"error 3403 rogue tokens at end of #ifdef directive @1:10"}},
      {"#ifdef\n#endif\n", {"error 3404 macro name missing @1:7"}},
      {"#undef A B\n", {"error 3403 rogue tokens at end of #undef directive @1:10"}},
      // The end of the text counts to the line that its last line break ends.
      {"#if 1\n", {"error 3421 unterminated conditional level at end of file @1:1"}},
      {"#if 0\n#if 1\n", {"error 3421 unterminated conditional level at end of file @2:1",
                          "error 3421 unterminated conditional level at end of file @2:1"}},
      {"#line 0\n", {"error 3401 #line directive requires a positive integer argument @1:7"}},
      {"#line x\n", {"error 3401 #line directive requires a positive integer argument @1:7"}},
      {"#line 1.5\n", {"error 3401 #line directive requires a positive integer argument @1:7"}},
      {"#line 4294967296\n", {"warning 3205 #line directive value is too big and will be ignored @1:7"}},
      {"#line 40000\n", {"error 3102 #line directive value too big. Permitted as extension but not portable @1:7"}},
      {"#line 5 foo\n", {"error 3402 invalid filename for #line directive @1:9"}},
      {"#line 5 \"a.cg\" x\n", {"error 3403 rogue tokens at end of #line directive @1:16"}},
      {"#define A 1\n#define A 2\n",
       {"error 3103 A macro redefinition @2:9", "note 1000 previous definition is here @1:9"}},
      {"#define A 1\n#define A   1\n", {}},
      {"#define A(x) (x)\n#define A(x) (x)\n#undef A\n#undef A\n", {}},
  };
  for (const Case& c : cases) {
    consumer_.clear();
    preprocess(c.source);
    EXPECT_EQ(diagnostics(), c.diagnostics) << c.source;
    // Rows reuse names such as A and F with different bodies; a macro left over from one row could
    // raise a redefinition error in the next.
    preprocessor_.reset();
  }
}

// Checks that a conditional delivers at most one of its groups. In a skipped group just the
// nesting of conditionals is followed: after #if 0 the inner #else belongs to the inner #if, so
// the outer #else still delivers d, and a skipped #define leaves X unexpanded. An #elif condition
// is evaluated while no group was taken, so 1/0 is silent after #if 1 but gives 3436 after #if 0.
TEST_F(DirectiveTest, ConditionalGroupsChooseOneBranch) {
  struct Case {
    const char* source;
    const char* tokens;
    const char* diagnostics;
  } cases[] = {
      {"#if 0\na\n#elif 1\nb\n#elif 1\nc\n#else\nd\n#endif\n", "b", ""},
      {"#if 1\na\n#elif 1\nb\n#else\nc\n#endif\n", "a", ""},
      {"#if 0\na\n#elif 0\nb\n#else\nc\n#endif\n", "c", ""},
      {"#define A\n#ifdef A\na\n#endif\n#ifndef A\nb\n#endif\n#ifndef B\nc\n#endif\n", "a c", ""},
      {"#ifdef __FILE__\nbuiltin\n#endif\n", "builtin", ""},
      // Nested conditionals inside skipped groups are balanced; nothing there counts.
      {"#if 0\n#if 1\na\n#else\nb\n#endif\nc\n#else\nd\n#endif\n", "d", ""},
      {"#if 0\n#define X 1\n#include \"missing.h\"\n#bogus\n\"unterminated\n'\n#error no\n#endif\nX\n", "X", ""},
      // #elif in a group after a taken one is not evaluated.
      {"#if 1\na\n#elif 1/0\nb\n#endif\n", "a", ""},
      {"#if 0\n#elif 1/0\nb\n#endif\nc\n", "c", "3436"},
      // A missing #ifdef name skips the whole conditional.
      {"#ifdef\na\n#else\nb\n#endif\nc\n", "c", "3404"},
      // '#' after a token is no directive; a lone '#' at the end of the input is a token.
      {"a # define\n", "a # define", ""},
      {"x\n#", "x #", ""},
      {"x\n#\n", "x #", ""},
      // A lone '#' with more input after it is an invalid directive.
      {"#\nx\n", "x", "3439"},
  };
  for (const Case& c : cases) {
    consumer_.clear();
    EXPECT_EQ(preprocessed(c.source), c.tokens) << c.source;
    EXPECT_EQ(numbers(), c.diagnostics) << c.source;
    preprocessor_.reset();
  }
}

TEST_F(DirectiveTest, DefineAndUndefChangeWhatExpands) {
  EXPECT_EQ(preprocessed("#define A 1\nA\n#undef A\nA\n#define A 2\nA\n"), "1 A 2");
  preprocessor_.reset();
  // A case-insensitive or suffixed type keyword becomes a macro under its exact spelling.
  EXPECT_EQ(preprocessed("#define FLOAT 1\n#define float3 2\nFLOAT float float3 Float float4\n"),
            "1 float 2 Float float4");
  preprocessor_.reset();
  // The macro int must leave int2 alone, although int2 is the same type keyword with a suffix.
  EXPECT_EQ(preprocessed("#define int 1\nint int2\n"), "1 int2");
}

// A #line gives its number to the line after it: b is on 100, c on 101, and d on 40000. The value
// 40000 raises error 3102 and is applied all the same.
TEST_F(DirectiveTest, LineRenumbersTheFollowingLines) {
  std::vector<Token> tokens = preprocess("a\n#line 100\nb\nc\n#line 40000 \"other.cg\"\nd\n");
  ASSERT_EQ(tokens.size(), 4u);
  EXPECT_EQ(manager_->getLineNumber(tokens[0].location), 1u);
  EXPECT_EQ(manager_->getLineNumber(tokens[1].location), 100u);
  EXPECT_EQ(manager_->getLineNumber(tokens[2].location), 101u);
  EXPECT_EQ(manager_->getLineNumber(tokens[3].location), 40000u);
  EXPECT_STREQ(manager_->getPresumedFileName(tokens[3].location), "other.cg");
  // The new file name counts from its directive onwards, so c, which stands before it, keeps
  // main.cg.
  EXPECT_STREQ(manager_->getPresumedFileName(tokens[2].location), "main.cg");
  EXPECT_EQ(numbers(), "3102");
}

TEST_F(DirectiveTest, PragmaLinesPassThroughWithTheirEnd) {
  std::vector<Token> tokens = preprocess("#define N 4\n#pragma pack_matrix(row_major) N\n# pragma\nx\n");
  EXPECT_EQ(spellings(tokens), "# pragma pack_matrix ( row_major ) 4 <eod> # pragma <eod> x");
  ASSERT_GE(tokens.size(), 2u);
  EXPECT_TRUE(tokens[0].isStartOfLine());
  EXPECT_TRUE(tokens[1].isDirective(DirectiveKind::PRAGMA));
  EXPECT_EQ(numbers(), "");
}

// The output order shows that a file's tokens replace its #include line: a.h delivers inA, then
// b.h's inB, before 2 follows. H is expanded to a file name first. The recorded lookups hold names
// as written, c.h and e.h without their directories, and b.h twice because the second #include
// asks again.
TEST_F(DirectiveTest, IncludesReadFilesInPlace) {
  addFile("a.h", "inA\n#include \"b.h\"\n");
  addFile("b.h", "inB\n");
  addFile("inc/c.h", "inC\n");
  addFile("dir/d.h", "#include \"e.h\"\n");
  addFile("dir/e.h", "inE\n");
  // The file is registered as inc/c.h, so <c.h> is found through this directory.
  searchPaths_->addDirectory("inc");
  EXPECT_EQ(preprocessed("#define H \"b.h\"\n1\n#include \"a.h\"\n2\n#include <c.h>\n#include H\n#include \"dir/d.h\"\n3\n"),
            "1 inA inB 2 inC inB inE 3");
  EXPECT_EQ(numbers(), "");
  // A quoted name is looked for in the including file's directory first.
  EXPECT_EQ(loader_.lookups, (std::vector<std::string>{"a.h", "b.h", "c.h", "b.h", "dir/d.h", "e.h"}));
}

TEST_F(DirectiveTest, IncludeErrors) {
  struct Case {
    const char* source;
    std::vector<std::string> diagnostics;
  } cases[] = {
      {"#include \"none.h\"\n", {"error 3427 could not include file 'none.h': file could not be found @1:10"}},
      {"#include\n", {"error 3425 expected file name @1:9"}},
      {"#include 5\n", {"error 3425 expected file name @1:10"}},
      {"#include <\n", {"error 3425 expected file name @1:11"}},
      {"#include <a.h\n", {"error 2402 missing terminating > character @1:14"}},
      {"#include \"a.h\" x\n", {"error 3403 rogue tokens at end of #include directive @1:16"}},
      {"#include \"\"\n", {}},
  };
  // Makes a.h loadable, so the row with a rogue x reports that token and not a missing file.
  addFile("a.h", "");
  for (const Case& c : cases) {
    consumer_.clear();
    preprocess(c.source);
    EXPECT_EQ(diagnostics(), c.diagnostics) << c.source;
    preprocessor_.reset();
  }
}

TEST_F(DirectiveTest, AnUnterminatedConditionalIsReportedInItsOwnFile) {
  addFile("a.h", "#if 1\ninA\n");
  EXPECT_EQ(preprocessed("#if 1\n#include \"a.h\"\nmain\n#endif\n"), "inA main");
  ASSERT_EQ(consumer_.size(), 1u);
  EXPECT_EQ(consumer_[0].number, 3421u);
  EXPECT_STREQ(manager_->getPresumedFileName(consumer_[0].location), "a.h");
  EXPECT_EQ(manager_->getLineNumber(consumer_[0].location), 2u);
}

// Each level delivers x and then opens the file again, so the token count equals the depth limit.
// Exceeding it ends the whole run: the main file's last token does not come out, and 3426 is
// reported once, not once per level.
TEST_F(DirectiveTest, ASelfIncludingFileStopsPreprocessing) {
  addFile("self.h", "x\n#include \"self.h\"\n");
  const std::vector<Token> tokens = preprocess("#include \"self.h\"\nnever\n");
  EXPECT_EQ(numbers(), "3426");
  // Every level delivered its token before the stack grew past its limit.
  EXPECT_EQ(tokens.size(), Preprocessor::MAX_INCLUDE_DEPTH);
  EXPECT_EQ(spelling(tokens.back()), "x");
}

}  // namespace
}  // namespace vorna
