// Random soup of directives, macro definitions and invocations, includes and stray bytes:
// every input must reach its end with diagnostics at most, never an internal error.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "PreprocessorTestFixture.h"

namespace vorna {
namespace {

// Builds random source text from small generators, up from single tokens through lines to whole
// files, and lexes it to the end in 300 rounds. The generators share one random engine with a
// fixed seed, so a given build draws the same inputs on every run, and one added draw changes all
// the inputs after it. Each round replaces the include files and options and drops the
// preprocessor and diagnostics at its end, while the source manager keeps collecting texts.
class PreprocessorFuzzTest : public testing::PreprocessorTest {
protected:
  std::string pick(const std::vector<std::string>& choices) { return choices[random_() % choices.size()]; }

  std::string name() { return pick({"A", "B", "F", "G", "H", "__VA_ARGS__", "defined", "__LINE__", "float3", "x"}); }

  std::string token() {
    return pick({"A", "B", "F", "G", "H", "x", "y", "1", "0x1F", "2.5", "'c'", "\"s\\\"\"", "(", ")", ",", "#", "##",
                 "+", "-", "*", "/", "<<", "?", ":", "&&", "!", "__LINE__", "__FILE__", "__VA_ARGS__", "defined",
                 "float", "int2", "$", "\\", "...", "/*", "*/", "//", "\"open", "'", "\\\n"});
  }

  std::string tokens(std::uint32_t most) {
    std::string text;
    const std::uint32_t count = random_() % (most + 1);
    // About a third of the tokens get no leading blank and fuse with what stands before: "1" and
    // "2.5" become "12.5", and "(" straight after a #define name starts a parameter list.
    for (std::uint32_t i = 0; i < count; ++i) text.append(random_() % 3 ? " " : "").append(token());
    return text;
  }

  std::string line() {
    switch (random_() % 16) {
    case 0:
    case 1: {
      std::string text = "#define " + name();
      if (random_() % 2) {
        text += "(";
        const std::uint32_t count = random_() % 4;
        for (std::uint32_t i = 0; i < count; ++i) text += (i ? ", " : "") + pick({"a", "b", "c", "...", "1", ""});
        // One list in five stays unclosed, so the replacement tokens run on into the parameters.
        text += random_() % 5 ? ")" : "";
      }
      return text + tokens(4);
    }
    case 2:
      return "#undef " + name() + tokens(1);
    case 3:
      return pick({"#if", "#elif"}) + tokens(5);
    case 4:
      return pick({"#ifdef ", "#ifndef "}) + name();
    case 5:
      return pick({"#else", "#endif", "#endif x", "#else junk"});
    case 6:
      return "#include " + pick({"\"a.h\"", "\"b.h\"", "\"self.h\"", "<a.h>", "\"none.h\"", "<", "\"", "A", ""});
    case 7:
      // 4294967296 is 2^32, one more than a 32-bit line number can hold.
      return "#line " + pick({"0", "7", "40000", "4294967296", "x", "3 \"renamed.cg\"", "1.5", ""});
    case 8:
      return pick({"#error", "#warning", "#pragma", "#bogus", "#", "# 5"}) + tokens(3);
    case 9:
    case 10: {
      // An invocation, often with unbalanced or misplaced parentheses.
      std::string text = pick({"F", "G", "H", "A"}) + "(";
      const std::uint32_t count = random_() % 4;
      for (std::uint32_t i = 0; i < count; ++i) text.append(i ? "," : "").append(tokens(3));
      return text + (random_() % 4 ? ")" : "");
    }
    case 11: {
      std::string bytes;
      const std::uint32_t count = random_() % 8;
      // Bytes range from 1 to 255, never 0; a 10 among them breaks the line in two.
      for (std::uint32_t i = 0; i < count; ++i) bytes += static_cast<char>(1 + random_() % 255);
      return bytes;
    }
    default:
      return tokens(8);
    }
  }

  std::string source(std::uint32_t lines) {
    std::string text;
    // One line in ten ends in a backslash and is spliced to the next, which can pull a directive
    // into the middle of a line.
    for (std::uint32_t i = 0; i < lines; ++i) text += line() + (random_() % 10 ? "\n" : "\\\n");
    return text;
  }

  std::mt19937 random_{20260314};
};

TEST_F(PreprocessorFuzzTest, DirectiveAndMacroSoupNeverBreaksAnInvariant) {
  for (int round = 0; round < 300; ++round) {
    loader_.files.clear();
    addFile("a.h", source(6));
    addFile("b.h", source(6) + "#include \"a.h\"\n");
    addFile("self.h", source(3) + "#include \"self.h\"\n");
    testing::PreprocessOptions options;
    options.prologue = random_() % 2 == 0;
    options.mode = random_() % 5 == 0 ? DIALECT_MODE_PREPROCESS_ONLY : DIALECT_MODE_CG;
    if (random_() % 3 == 0) options.prelude = source(3);
    options.reportUnusedMacros = random_() % 4 == 0;
    const std::string main = source(30);
    try {
      Preprocessor& preprocessor = open(main, options);
      Token token;
      std::uint64_t count = 0;
      do {
        preprocessor.lex(token);
        // The bound turns an endless token stream into a failure that prints its input.
        ASSERT_LT(++count, 2000000u) << "no end of input for:\n" << main;
        // The result is dropped on purpose: the call makes the source manager resolve the location
        // of each token that has text.
        if (token.length != 0 && !token.is(TokenKind::END_OF_DIRECTIVE)) spelling(token);
      } while (!token.is(TokenKind::END_OF_FILE));
    } catch (const FatalErrorSignal& signal) {
      FAIL() << "internal error " << signal.code << " for:\n" << main;
    }
    preprocessor_.reset();
    consumer_.clear();
  }
}

}  // namespace
}  // namespace vorna
