// The preprocessor's core: the order in which its texts are read, peeking, the token
// stream's end, and its broken invariants.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "PreprocessorTestFixture.h"

namespace vorna {
namespace {

using PreprocessorCoreTest = testing::PreprocessorTest;

// Runs short texts through a preprocessor and compares spellings, token kinds and diagnostic
// numbers with what is expected. Most tests set it up with open(), which enters the main text
// first and the texts to be read before it afterwards. Tests that need other creation flags call
// Preprocessor::create themselves, with the dialect made beforehand because only a raw pointer to
// it is passed. The last two tests cover failure: each allocation failing in turn, and misuse that
// must end in a FatalErrorSignal.
TEST_F(PreprocessorCoreTest, ReadsThePrologueThenTheCommandLineThenTheMainFile) {
  testing::PreprocessOptions options;
  options.prologue = true;
  options.prelude = "#define FROM_PRELUDE __tarn__ + 1\nprelude\n";
  // The plain word of the prelude comes out before anything of the main text. FROM_PRELUDE then
  // gives "1 + 1", as __tarn__ in its body is expanded at the use, and __QEV__ gives the last 1.
  EXPECT_EQ(preprocessed("FROM_PRELUDE __QEV__\n", options), "prelude 1 + 1 1");
  EXPECT_EQ(numbers(), "");
}

TEST_F(PreprocessorCoreTest, DiagnosticsInSystemTextsFollowTheEngine) {
  testing::PreprocessOptions options;
  options.prelude = "#define A 1\n#warning hidden\n#error shown\n";
  preprocess("#define A 2\n", options);
  // The warning in "<command-line>" is dropped; the error and the note are kept.
  EXPECT_EQ(numbers(), "3400 3103 1000");
  ASSERT_EQ(consumer_.size(), 3u);
  // The #error and the note on the first definition lie in the prelude, which open() registers as
  // a library text; the redefinition between them lies in the main file.
  EXPECT_TRUE(manager_->isInLibraryText(consumer_[0].location));
  EXPECT_FALSE(manager_->isInLibraryText(consumer_[1].location));
  EXPECT_TRUE(manager_->isInLibraryText(consumer_[2].location));
}

TEST_F(PreprocessorCoreTest, PeekHoldsOneTokenAhead) {
  Preprocessor& preprocessor = open("#define A b\na A c\n");
  Token token;
  preprocessor.peek(token);
  EXPECT_EQ(spelling(token), "a");
  // A second peek returns the same token, and the first lex below still delivers it, so peeking
  // consumes nothing.
  preprocessor.peek(token);
  EXPECT_EQ(spelling(token), "a");
  std::vector<std::string> seen;
  for (int i = 0; i < 3; ++i) {
    preprocessor.lex(token);
    seen.push_back(spelling(token));
  }
  EXPECT_EQ(seen, (std::vector<std::string>{"a", "b", "c"}));
  preprocessor.lex(token);
  EXPECT_TRUE(token.is(TokenKind::END_OF_FILE));
  // The end stays the end.
  preprocessor.lex(token);
  EXPECT_TRUE(token.is(TokenKind::END_OF_FILE));
}

TEST_F(PreprocessorCoreTest, KeywordsComeOutAsKeywordsFromFilesAndMacros) {
  const std::vector<Token> tokens = preprocess("#define T float4 x\nT; int y;\n");
  // The six tokens are float4, x, ;, int, y and ;. The 4 is no token of its own but the dimension
  // of the first.
  ASSERT_EQ(tokens.size(), 6u);
  EXPECT_EQ(tokens[0].kind, TokenKind::KW_FLOAT);
  EXPECT_EQ(tokens[0].dimension, 4);
  EXPECT_EQ(tokens[1].kind, TokenKind::IDENTIFIER);
  EXPECT_EQ(tokens[3].kind, TokenKind::KW_INT);
}

TEST_F(PreprocessorCoreTest, MissingIncludesCanBecomeEmptyFiles) {
  dialect_ = createCgDialect(DIALECT_MODE_CG);
  preprocessor_ = Preprocessor::create(&loader_, searchPaths_.get(), manager_.get(), engine_.get(), dialect_.get(),
                                       StringRef(), false, true);
  preprocessor_->enterSourceFile(addText("main.cg", "a\n#include \"gone.h\"\nb\n", true, false), true);
  EXPECT_EQ(spellings(lexAll(*preprocessor_)), "a b");
  EXPECT_EQ(numbers(), "");
  // The empty text is registered under the name, but not read.
  EXPECT_STREQ(manager_->getFileEntry(manager_->getFileEntryCount() - 1)->getName(), "gone.h");
}

TEST_F(PreprocessorCoreTest, KeepingCommentsKeepsWhiteSpaceAndComments) {
  dialect_ = createCgDialect(DIALECT_MODE_PREPROCESS_ONLY);
  preprocessor_ = Preprocessor::create(&loader_, searchPaths_.get(), manager_.get(), engine_.get(), dialect_.get(),
                                       StringRef(), true, false);
  preprocessor_->enterSourceFile(addText("main.cg", "#define A  x  y\na /* c */ A\n", true, false), true);
  // The first "_" is the line break left by the #define line, and the two blanks inside the macro
  // body count as one token.
  std::string kinds;
  for (const Token& token : lexAll(*preprocessor_))
    kinds += token.is(TokenKind::WHITE_SPACE) ? "_" : token.is(TokenKind::COMMENT) ? "C" : spelling(token);
  // Line breaks are white space too, and a preprocess-only body keeps its own.
  EXPECT_EQ(kinds, "_a_C_x_y_");
}

TEST_F(PreprocessorCoreTest, AFailedAllocationAnywhereLeavesNothingBehind) {
  addFile("a.h", "#define FROM_A(x) x ## 1\n");
  const std::string source =
      "#include \"a.h\"\n#define S(x) #x\n#define F(a, ...) S(a) FROM_A(a) __VA_ARGS__\n"
      "#if F(1, 2) == 1\n#endif\n#line 9 \"n.cg\"\nF(F(x), __LINE__, __FILE__)\n#undef F\n";
  // The baseline includes the manager and engine from SetUp, so each round must rebuild both
  // before it compares.
  const std::int64_t before = testing::CountingAllocator::counts().blocksOut;
  bool finished = false;
  // Round n makes a later allocation fail than round n - 1, until a run gets through without
  // reaching the failing one; that last run is checked for leaks too.
  for (std::int64_t n = 1; !finished; ++n) {
    testing::CountingAllocator::failAfter(n);
    try {
      lexAll(open(source));
      finished = true;
    } catch (const FatalErrorSignal& signal) {
      EXPECT_EQ(signal.code, static_cast<std::uint32_t>(FATAL_OUT_OF_MEMORY)) << n;
    }
    // Injection has to be off before the rebuilding below, which allocates as well.
    testing::CountingAllocator::failAfter(0);
    preprocessor_.reset();
    dialect_.reset();
    // The texts stay with the source manager; a fresh one for each round.
    engine_.reset();
    manager_ = makeUnique<SourceManager>();
    engine_ = DiagnosticEngine::create(&consumer_, &*scope_, &resolver_, manager_.get());
    engine_->addCatalogue(createFrontEndCatalogue());
    // Engine and manager refer to each other, so a new manager needs a new engine and has to be
    // told of it.
    manager_->setDiagnosticEngine(engine_.get());
    ASSERT_EQ(testing::CountingAllocator::counts().blocksOut, before) << "allocation " << n;
  }
}

TEST_F(PreprocessorCoreTest, BrokenInvariantsAreInternalErrors) {
  Preprocessor& preprocessor = open("a\n");
  // open() has already entered a main text with true as the second argument; entering another one
  // that way must throw.
  const std::uint32_t other = addText("other.cg", "b\n", false, false);
  EXPECT_THROW(preprocessor.enterSourceFile(other, true), FatalErrorSignal);
  UniquePtr<CgDialect> dialect = createCgDialect(DIALECT_MODE_CG);
  EXPECT_THROW(Preprocessor::create(nullptr, searchPaths_.get(), manager_.get(), engine_.get(), dialect.get(),
                                    StringRef(), false, false),
               FatalErrorSignal);
  EXPECT_THROW(Preprocessor::create(&loader_, nullptr, manager_.get(), engine_.get(), dialect.get(), StringRef(),
                                    false, false),
               FatalErrorSignal);
}

}  // namespace
}  // namespace vorna
