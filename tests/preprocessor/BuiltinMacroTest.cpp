// The built-in macros __LINE__, __FILE__, __DATE__ and __TIME__.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "PreprocessorTestFixture.h"
#include "preprocessor/BuiltinMacros.h"

namespace vorna {
namespace {

// Checks what the built-in macros expand to, which token kinds they give and that source text can
// neither redefine nor undefine them. The fixture swaps the local time source for this function
// after the base setup and puts the old one back before the base teardown, so the date and time
// cases have fixed answers. One test removes the replacement to run on the platform clock.
void fixedClock(platform::CalendarTime* out) {
  out->year = 2026;
  out->month = 3;
  out->day = 5;
  out->hour = 9;
  out->minute = 4;
  out->second = 3;
}

class BuiltinMacroTest : public testing::PreprocessorTest {
protected:
  void SetUp() override {
    PreprocessorTest::SetUp();
    previousClock_ = setLocalTimeSourceForTesting(&fixedClock);
  }
  void TearDown() override {
    // The time source is set through a free function and so outlives the fixture; left in place,
    // fixedClock would also serve later tests.
    setLocalTimeSourceForTesting(previousClock_);
    PreprocessorTest::TearDown();
  }

  LocalTimeSource previousClock_ = nullptr;
};

TEST_F(BuiltinMacroTest, ExpandToTheirValues) {
  struct Case {
    const char* source;
    const char* tokens;
  } cases[] = {
      {"a\n\n#line 100\nb\nc\n\n__LINE__\n", "a b c 103"},
      {"#line 1 \"a\\\"b.cg\"\n__FILE__\n", "\"a\\\"b.cg\""},
      {"#line 1 \"dir\\\\x.cg\"\n__FILE__\n", "\"dir\\\\x.cg\""},
      {"__FILE__\n", "\"main.cg\""},
      {"__DATE__ __TIME__\n", "\"05 03 2026\" \"09:04:03\""},
      // A name replayed from a macro body stands where the body was written.
      {"#define L __LINE__\n\nL\n", "1"},
      {"#define F(x) x\n\nF(\n__LINE__)\n", "4"},
      {"#if __LINE__ == 1 && defined __DATE__\nyes\n#endif\n", "yes"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(preprocessed(c.source), c.tokens) << c.source;
    EXPECT_EQ(numbers(), "") << c.source;
    preprocessor_.reset();
  }
}

TEST_F(BuiltinMacroTest, ValuesAreTokensOfTheirKind) {
  const std::vector<Token> tokens = preprocess("#line 7 \"q\\\"x\"\n __LINE__ __FILE__\n");
  ASSERT_EQ(tokens.size(), 2u);
  EXPECT_EQ(tokens[0].kind, TokenKind::NUMERIC_CONSTANT);
  EXPECT_EQ(tokens[0].length, 1u);
  EXPECT_EQ(tokens[0].getIdentifierInfo(), nullptr);
  // The name's flags stay with the value.
  EXPECT_TRUE(tokens[0].isStartOfLine());
  EXPECT_TRUE(tokens[0].hasLeadingSpace());
  EXPECT_EQ(tokens[1].kind, TokenKind::STRING_LITERAL);
  // Both quotes count, no terminating NUL does; the payload is the literal's text.
  EXPECT_EQ(tokens[1].length, 6u);
  EXPECT_EQ(std::string(tokens[1].getLiteralData(), tokens[1].length), "\"q\\\"x\"");
}

TEST_F(BuiltinMacroTest, CannotBeRedefinedOrUndefined) {
  preprocess("#define __LINE__ 1\n#undef __DATE__\n#define __VA_ARGS__ 2\n__LINE__\n");
  EXPECT_EQ(diagnostics(), (std::vector<std::string>{"error 3414 redefinition of built-in macro @1:9",
                                                      "error 3415 built-in macros can not be undefined @2:8"}));
}

TEST_F(BuiltinMacroTest, ThePlatformClockIsTheDefault) {
  setLocalTimeSourceForTesting(nullptr);
  const std::vector<Token> tokens = preprocess("__DATE__ __TIME__\n");
  ASSERT_EQ(tokens.size(), 2u);
  // The real time is unknown here, so just the sizes are checked: ten characters of date or eight
  // of time, plus two quotes.
  EXPECT_EQ(spelling(tokens[0]).size(), 12u);
  EXPECT_EQ(spelling(tokens[1]).size(), 10u);
}

}  // namespace
}  // namespace vorna
