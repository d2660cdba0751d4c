// Swizzle parsing: vector letters, the two matrix spellings, and their diagnostics with
// locations and ranges.
#include <gtest/gtest.h>

#include <string>

#include "frontend/SwizzleParsing.h"
#include "preprocessor/LexerTestFixture.h"
#include "support/FrontHalfFixture.h"

namespace vorna {
namespace {

// Drives parseSwizzle over short texts and checks what it gives back: the component indices, the
// error and one-based flags, and the diagnostics. The fixture's parse turns one call into a single
// line of text, so a table row holds a whole outcome and one string comparison covers it. Each
// call registers its text as a source of its own with a location at offset 0, so offsets in the
// expected strings count from the start of the swizzle. The last test breaks the parsers'
// preconditions and expects internal errors instead of diagnostics.
class SwizzleTest : public testing::LexerTest {
protected:
  // Parses `text` as it stands at the start of a source of its own, and renders the
  // result as "components[ error][ one-based]" followed by the diagnostics.
  std::string parse(const std::string& text, std::uint32_t forms, std::uint32_t rowsOrCount,
                    std::uint32_t columns) {
    consumer_.clear();
    const std::uint32_t id = addText(text);
    const SourceLocation location = SourceLocation::makeFileLocation(id, 0);
    SwizzleResult result;
    // The result starts as junk, not zeros, so a field the parser forgets to set shows up in the
    // rendered line instead of passing as 0 or false.
    std::memset(&result, 0xAB, sizeof result);
    parseSwizzle(result, text.c_str(), text.c_str() + text.size(), forms, location, *engine_, rowsOrCount, columns);
    std::string out;
    for (std::uint32_t i = 0; i < result.componentCount && i < 4; ++i)
      out.append(i ? " " : "").append(std::to_string(result.components[i]));
    // At most four indices are read above; a larger count is printed as a number, so it fails the
    // comparison without reading past the fourth component.
    if (result.componentCount > 4) out += "count " + std::to_string(result.componentCount);
    if (result.error) out += out.empty() ? "error" : " error";
    if (result.oneBased) out += " one-based";
    testing::appendDiagnosticsAt(out, consumer_);
    return out;
  }
};

// The forms are bits: V | S lets one parse accept either kind.
constexpr std::uint32_t S = SWIZZLE_SCALAR;
constexpr std::uint32_t V = SWIZZLE_VECTOR;
constexpr std::uint32_t M = SWIZZLE_MATRIX;

struct Case {
  const char* text;
  std::uint32_t forms;
  std::uint32_t rowsOrCount;
  std::uint32_t columns;
  const char* expected;
};

TEST_F(SwizzleTest, VectorAndScalarSwizzles) {
  // In the expected text, 2418@1 is a diagnostic code and its offset, and [0+5] a range given as
  // start and length. Components read before the error stay in the result, so "xz" on two
  // components still gives 0. A fifth letter draws 2416 over the whole text whether or not it is a
  // valid component.
  const Case cases[] = {
      {"xyzw", V, 4, 0, "0 1 2 3"},
      {"rgba", V, 4, 0, "0 1 2 3"},
      {"xgba", V, 4, 0, "0 1 2 3"},
      {"wzyx", V, 4, 0, "3 2 1 0"},
      {"yy", V | S, 2, 0, "error | 2417@0 'y' is not a valid coefficient of a scalar. Only 'x' is valid"},
      {"xyzwx", V, 4, 0, "0 1 2 3 error | 2416@0[0+5] swizzle 'xyzwx' contains too many target coefficients"},
      // The letters are checked before the length.
      {"xyzwq", V, 4, 0, "0 1 2 3 error | 2416@0[0+5] swizzle 'xyzwq' contains too many target coefficients"},
      {"xq", V, 4, 0, "0 error | 2427@1 'q' is not a valid swizzle component"},
      {"X", V, 4, 0, "error | 2427@0 'X' is not a valid swizzle component"},
      {"xz", V, 2, 0, "0 error | 2418@1 'z' is not a valid coefficient of a 2 component vector"},
      {"b", V, 3, 0, "2"},
      {"x", S, 1, 0, "0"},
      {"xxxx", S, 1, 0, "0 0 0 0"},
      {"rr", S, 1, 0, "0 0"},
      {"xy", S, 1, 0, "0 error | 2417@1 'y' is not a valid coefficient of a scalar. Only 'x' is valid"},
      {"y", S, 0, 0, "error | 2418@0 'y' is not a valid coefficient of a 0 component vector"},
      {"xy", M, 2, 2, "error | 2420@0 expected a '_' prefixed matrix swizzle, found 'xy' instead"},
      {"_m00", V | S, 4, 0, "error | 2419@0 expected vector swizzle, found matrix swizzle prefix '_' in '_m00'"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(parse(c.text, c.forms, c.rowsOrCount, c.columns), c.expected) << c.text;
}

TEST_F(SwizzleTest, MatrixSwizzles) {
  // An index is row * columns + column, so "_m32" with 3 columns gives 3 * 3 + 2 = 11, and the
  // one-based "_43" names the same element. The first group fixes the spelling for the rest, which
  // is why "_m00_11" is refused at offset 5. A 2425 range covers just the two digits.
  const Case cases[] = {
      {"_m00_m11", M, 2, 2, "0 3"},
      {"_11_22", M, 2, 2, "0 3 one-based"},
      {"_m32", M, 4, 3, "11"},
      {"_43", M, 4, 3, "11 one-based"},
      {"_m01_m10_m00_m11", M | V, 2, 2, "1 2 0 3"},
      {"_m22", M, 2, 2, "error | 2425@2[2+2] element 2,2 exceeds the dimensions of the source matrix"},
      {"_m10", M, 1, 4, "error | 2425@2[2+2] element 1,0 exceeds the dimensions of the source matrix"},
      {"_m23", M, 4, 3, "error | 2425@2[2+2] element 2,3 exceeds the dimensions of the source matrix"},
      {"_11_33", M, 2, 2, "0 error one-based | 2425@4[4+2] element 3,3 exceeds the dimensions of the source matrix"},
      {"_m0x", M, 4, 4, "error | 2423@3 expected 'digit', found 'x' in Cg style matrix swizzle '_m0x'"},
      {"_00", M, 4, 4, "error one-based | 2424@1 expected 'digit', found '0' in matrix swizzle '_00'"},
      {"_11x", M, 4, 4, "0 error one-based | 2424@3 expected '_', found 'x' in matrix swizzle '_11x'"},
      {"_m00_11", M, 4, 4, "0 error | 2423@5 expected 'm', found '1' in Cg style matrix swizzle '_m00_11'"},
      {"_m00_m01_m02_m03_m10", M, 4, 4,
       "0 1 2 3 error | 2416@0[0+20] swizzle '_m00_m01_m02_m03_m10' contains too many target coefficients"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(parse(c.text, c.forms, c.rowsOrCount, c.columns), c.expected) << c.text;
}

TEST_F(SwizzleTest, TextEndingInsideAGroupIsReportedAtItsEnd) {
  // The offending character is the terminating NUL, so the message text ends at it.
  EXPECT_EQ(parse("_m0", M, 4, 4).substr(0, 15), "error | 2423@3 ");
  // The 26 characters compared run up to the first letter of the message; offset 2 is one past the
  // last character of "_1".
  EXPECT_EQ(parse("_1", M, 4, 4).substr(0, 26), "error one-based | 2424@2 e");
}

TEST_F(SwizzleTest, BrokenCallsAreInternalErrors) {
  const std::string text = "xyzw";
  SwizzleResult result;
  const SourceLocation location = SourceLocation::makeFileLocation(addText(text), 0);
  // The end must be the terminating NUL.
  EXPECT_INTERNAL_ERROR(parseSwizzle(result, text.c_str(), text.c_str() + 2, V, location, *engine_, 4, 0));
  // The end pointers below do point at the NUL, so only the dimensions are at fault: first zero
  // rows, then five columns.
  const std::string matrix = "_m00";
  EXPECT_INTERNAL_ERROR(
      parseMatrixSwizzle(result, matrix.c_str(), matrix.c_str() + 4, location, *engine_, 0, 4));
  EXPECT_INTERNAL_ERROR(
      parseMatrixSwizzle(result, matrix.c_str(), matrix.c_str() + 4, location, *engine_, 4, 5));
  // Here the dimensions are valid and the text is not: the matrix parser requires a leading '_',
  // which "xyzw" lacks.
  EXPECT_INTERNAL_ERROR(parseMatrixSwizzle(result, text.c_str(), text.c_str() + 4, location, *engine_, 4, 4));
}

}  // namespace
}  // namespace vorna
