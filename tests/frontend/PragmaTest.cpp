// The pragma processor: queueing and delay, the names and their warnings, and the two
// pragmas with an effect (position_invariant and disable_feature).
#include <string>

#include "support/InternalError.h"
#include "support/ParserHarness.h"

namespace vorna::testing {
namespace {

class PragmaTest : public ParserTest {
protected:
  // A pragma processor over the text alone (no parser), with the given delay.
  PragmaProcessor& openPragmas(const std::string& text, std::uint32_t delay) {
    open(text);
    parser_.reset();  // the parser set the delay; the test sets its own
    pragmas_->setDelay(delay);
    return *pragmas_;
  }

  // Lexes through the processor to the end of the text; the spellings, space-separated.
  std::string lexAll(PragmaProcessor& pragmas) {
    std::string text;
    for (Token token; pragmas.lex(token), token.isNot(TokenKind::END_OF_FILE);)
      text.append(text.empty() ? "" : " ").append(actionsSpelling(token));
    return text;
  }

  std::string actionsSpelling(const Token& token) {
    if (token.getIdentifierInfo() != nullptr) return token.getIdentifierInfo()->getName();
    return getTokenKindName(token.kind, 1);
  }

  // Built from the size, not from a terminator, so that NUL bytes in the stored texts take part in
  // comparisons.
  static std::string text(const InlineByteVector& bytes) { return std::string(bytes.data(), bytes.size()); }
};

TEST_F(PragmaTest, NamesRoundTrip) {
  const char* const names[] = {"register_buffer", "memory_buffer", "readwrite_buffer", "strip_buffer",
                               "warning", "loop", "branch", "argument", "diag", "pack_matrix",
                               "position_invariant", "disable_feature", "disable_buffer_symbols",
                               "enable_buffer_symbols"};
  // An assertion that ends the test, because a count larger than the table would make the loop
  // read past its end.
  ASSERT_EQ(sizeof names / sizeof names[0], PRAGMA_NAME_COUNT);
  open("");
  for (std::uint32_t kind = 0; kind < PRAGMA_NAME_COUNT; ++kind) {
    EXPECT_STREQ(getPragmaName(static_cast<PragmaKind>(kind)), names[kind]);
    Token token;
    token.clear();
    token.kind = TokenKind::IDENTIFIER;
    token.setIdentifierInfo(&identifiers().get(StringRef(names[kind])));
    EXPECT_EQ(lookupPragmaKind(token), static_cast<PragmaKind>(kind)) << names[kind];
    // The identifier stays the same and just the kind changes, so the lookup must go by the
    // token's kind as well as its name.
    token.kind = TokenKind::KW_INT;  // a keyword token is never a pragma name
    EXPECT_EQ(lookupPragmaKind(token), PragmaKind::NONE);
  }
  EXPECT_INTERNAL_ERROR(getPragmaName(PragmaKind::NONE));
}

TEST_F(PragmaTest, PragmasWithoutEffectAreWarnedAndIgnored) {
  struct Case {
    const char* line;
    const char* diagnostic;
  };
  const Case cases[] = {
      {"#pragma loop", "1:9 warning 3207 unrecognized pragma directive 'loop' will be ignored\n"},
      {"#pragma pack_matrix(row_major)",
       "1:9 warning 3207 unrecognized pragma directive 'pack_matrix' will be ignored\n"},
      {"#pragma warning(disable: 3206)",
       "1:9 warning 3207 unrecognized pragma directive 'warning' will be ignored\n"},
      {"#pragma PACK_MATRIX", "1:9 warning 3207 unrecognized pragma directive 'PACK_MATRIX' will be ignored\n"},
      {"#pragma int", "1:9 warning 3207 unrecognized pragma directive 'int' will be ignored\n"},
      {"#pragma unheard_of 1 2", "1:9 warning 3207 unrecognized pragma directive 'unheard_of' will be ignored\n"},
      {"#pragma",
       "1:8 warning 3206 expected pragma name after '#pragma', found 'end-of-preprocessor-directive' instead. "
       "Directive will be ignored\n"},
      {"#pragma 5",
       "1:9 warning 3206 expected pragma name after '#pragma', found 'numeric constant' instead. Directive will "
       "be ignored\n"},
  };
  for (const Case& test : cases) {
    consumer_.clear();
    parse(std::string(test.line) + "\nfloat x;\n");
    EXPECT_EQ(diagnosticsAt(), test.diagnostic) << test.line;
    EXPECT_EQ(linesStartingWith("actOnDeclarator"), "actOnDeclarator float x\n") << test.line;
    EXPECT_TRUE(pragmas_->getPositionInvariantNames().empty());
    EXPECT_TRUE(pragmas_->getFeatureDisables().empty());
  }
}

TEST_F(PragmaTest, PositionInvariantRecordsNames) {
  // Covers three rules without a diagnostic: "extra" behind the name is ignored, a repeated name
  // is kept once, and a keyword such as int is accepted as a name.
  parse("#pragma position_invariant main extra\n"
        "#pragma position_invariant main\n"
        "#pragma position_invariant int\n"
        "float x;\n");
  EXPECT_EQ(diagnostics(), "");
  std::string names;
  for (const char* name : pragmas_->getPositionInvariantNames()) names += std::string(name) + " ";
  // Both orders pass, as the set promises none.
  EXPECT_TRUE(names == "main int " || names == "int main ") << names;

  PositionInvariantNameSet copy;
  pragmas_->copyPositionInvariantNames(copy);
  EXPECT_EQ(copy, pragmas_->getPositionInvariantNames());
  // The key is the identifier table's own string for main, not a literal with the same letters.
  EXPECT_EQ(copy.count(identifiers().get(StringRef("main")).getName()), 1u);
}

TEST_F(PragmaTest, PositionInvariantWithoutName) {
  parse("#pragma position_invariant 3\nfloat x;\n");
  EXPECT_EQ(diagnosticsAt(), "1:28 error 4446 expected 'identifier'. Found 'numeric constant' instead\n");
  EXPECT_TRUE(pragmas_->getPositionInvariantNames().empty());
}

TEST_F(PragmaTest, DisableFeatureRecordsItsTexts) {
  parse("#pragma disable_feature(\"0x1F\", \"2.0.0.12772\")\n"
        "#pragma disable_feature(\"ab\\n\", \"\")\n"
        "float x;\n");
  EXPECT_EQ(diagnostics(), "");
  const FeatureDisableList& entries = pragmas_->getFeatureDisables();
  ASSERT_EQ(entries.size(), 2u);
  // The length 5 takes in the literal's terminator: four characters and the NUL that is stored
  // with them.
  EXPECT_EQ(text(entries[0].featureId), std::string("0x1F", 5));  // the NUL counts
  EXPECT_EQ(text(entries[0].version), std::string("2.0.0.12772", 12));
  EXPECT_EQ(where(entries[0].featureIdLocation), "1:25");
  EXPECT_EQ(where(entries[0].versionLocation), "1:33");
  // Escapes are kept as written.
  EXPECT_EQ(text(entries[1].featureId), std::string("ab\\n", 5));
  // An empty text is still stored as one byte, the NUL, and so differs from an entry with no
  // bytes.
  EXPECT_EQ(text(entries[1].version), std::string("", 1));

  InlineByteVector copy;
  // Something to overwrite: the results below contain no "z", so the copy methods replace the old
  // contents and do not append.
  copy.push_back('z');
  entries[0].copyFeatureIdText(copy);
  // The copy gains one more NUL than the entry holds: 5 stored bytes become 6 here, and 12 become
  // 13 for the version.
  EXPECT_EQ(text(copy), std::string("0x1F\0", 6));
  entries[0].copyVersionText(copy);
  EXPECT_EQ(text(copy), std::string("2.0.0.12772\0", 13));

  FeatureDisableList taken;
  pragmas_->copyFeatureDisables(taken);
  ASSERT_EQ(taken.size(), 2u);
  // Reading entries after the copy also shows that the processor keeps its own list.
  EXPECT_EQ(text(taken[1].featureId), text(entries[1].featureId));
}

TEST_F(PragmaTest, MalformedDisableFeatureRecordsNothing) {
  struct Case {
    const char* line;
    const char* diagnostic;
  };
  // The lines break the syntax at different points. Two of them go wrong after both texts were
  // read, so an entry may be recorded no sooner than the closing parenthesis and the end of the
  // line have been checked.
  const Case cases[] = {
      {"#pragma disable_feature \"1\", \"2\"", "1:25 error 4446 expected '('. Found 'string literal' instead\n"},
      {"#pragma disable_feature(\"1\", \"2\", \"3\")", "1:33 error 4446 expected ')'. Found ',' instead\n"},
      {"#pragma disable_feature(\"1\", \"2\") x",
       "1:35 error 4446 expected 'end-of-preprocessor-directive'. Found 'identifier' instead\n"},
      {"#pragma disable_feature(1, \"2\")", "1:25 error 4446 expected 'string literal'. Found 'numeric constant' instead\n"},
      {"#pragma disable_feature(\"1\"",
       "1:28 error 4446 expected ','. Found 'end-of-preprocessor-directive' instead\n"},
  };
  for (const Case& test : cases) {
    consumer_.clear();
    parse(std::string(test.line) + "\nfloat x;\n");
    EXPECT_EQ(diagnosticsAt(), test.diagnostic) << test.line;
    EXPECT_TRUE(pragmas_->getFeatureDisables().empty()) << test.line;
    EXPECT_EQ(linesStartingWith("actOnDeclarator"), "actOnDeclarator float x\n") << test.line;
  }
}

TEST_F(PragmaTest, StripsQuotes) {
  struct Case {
    const char* in;
    const char* out;
  };
  // Each end is handled by itself, so a quote on one side alone is removed too. The lone quote is
  // the edge case: it is both first and last, and must be taken once, leaving size 0.
  const Case cases[] = {{"\"ab\"", "ab"}, {"\"ab", "ab"}, {"ab\"", "ab"}, {"\"", ""}, {"\"\"", ""}, {"ab", "ab"},
                        {"", ""}};
  open("");
  for (const Case& test : cases) {
    InlineByteVector bytes;
    // strlen leaves out the terminator; otherwise the last byte would be the NUL and a closing
    // quote would not be at the end.
    bytes.append(test.in, test.in + std::strlen(test.in));
    stripQuotes(bytes);
    EXPECT_EQ(text(bytes), test.out) << test.in;
  }
}

TEST_F(PragmaTest, DelayCountsDeliveredTokens) {
  // Delay 0: before the first token after the line is handed out.
  PragmaProcessor& now = openPragmas("#pragma loop\na b c\n", 0);
  Token token;
  now.lex(token);
  EXPECT_EQ(numbers(), "3207");

  // Delay 1 (the parser's): during the lex that fetches the second token after the line.
  consumer_.clear();
  PragmaProcessor& later = openPragmas("#pragma loop\na b c\n", 1);
  later.lex(token);
  EXPECT_EQ(numbers(), "");
  EXPECT_EQ(later.getPendingCount(), 1u);
  later.lex(token);
  EXPECT_EQ(numbers(), "3207");
  EXPECT_EQ(later.getPendingCount(), 0u);
}

TEST_F(PragmaTest, ConsecutiveLinesRunInOrder) {
  PragmaProcessor& pragmas = openPragmas("x\n#pragma loop\n#pragma branch\na b\n", 1);
  Token token;
  pragmas.lex(token);  // x
  pragmas.lex(token);  // a: both lines queued
  // The delay counts tokens, not lines. Both lines stand between "x" and "a", so they fall due
  // together at "b" and run in the order of the text.
  EXPECT_EQ(pragmas.getPendingCount(), 2u);
  EXPECT_EQ(numbers(), "");
  pragmas.lex(token);  // b
  EXPECT_EQ(diagnosticsAt(),
            "2:9 warning 3207 unrecognized pragma directive 'loop' will be ignored\n"
            "3:9 warning 3207 unrecognized pragma directive 'branch' will be ignored\n");
}

TEST_F(PragmaTest, LinesAfterTheLastTokenRunWhenTheProcessorIsDone) {
  PragmaProcessor& pragmas = openPragmas("a\n#pragma position_invariant main\n", 1);
  EXPECT_EQ(lexAll(pragmas), "a");
  // Reaching the end of the file does not run the line: no second token followed "a", so the delay
  // was never used up and the name is not yet recorded.
  EXPECT_EQ(pragmas.getPendingCount(), 1u);
  EXPECT_TRUE(pragmas.getPositionInvariantNames().empty());
  pragmas.executePending();
  EXPECT_EQ(pragmas.getPositionInvariantNames().size(), 1u);

  PragmaProcessor& warned = openPragmas("a\n#pragma loop\n", 1);
  EXPECT_EQ(lexAll(warned), "a");
  EXPECT_EQ(numbers(), "");
  warned.executePending();
  EXPECT_EQ(numbers(), "3207");

  // Whatever is still queued when the processor goes is dropped without a report.
  openPragmas("a\n#pragma loop\n", 1);
  EXPECT_EQ(lexAll(*pragmas_), "a");
  pragmas_.reset();
  // The one 3207 is left from the round before, as consumer_ was not cleared in between. A second
  // number here would mean that destruction had run the queued line.
  EXPECT_EQ(numbers(), "3207");
}

TEST_F(PragmaTest, OtherDirectiveLinesPassThrough) {
  // Only a '#' that starts a line with "pragma" after it opens a pragma line.
  PragmaProcessor& pragmas = openPragmas("#define P pragma\na # pragma\nb # P\n", 1);
  EXPECT_EQ(lexAll(pragmas), "a # pragma b # pragma");
  EXPECT_EQ(numbers(), "");
}

}  // namespace
}  // namespace vorna::testing
