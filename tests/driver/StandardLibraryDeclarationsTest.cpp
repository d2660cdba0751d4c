// The standard-library declaration text: its layout, the functions and overload order it
// declares, and the parameter spellings that the library's mangled names depend on.
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "driver/StandardLibraryDeclarations.h"

namespace vorna {
namespace {

// Checks the declaration text against tables written out here, by name, order, overload count and
// spelling. All tests but the raw byte one go through parseDeclarations, which splits the global
// text afresh on each call into records of a name, a one-line summary and the exact entry, so the
// tests share no mutable state. On a layout departure it adds a test failure and returns the
// records gathered so far; tests that index the list by position check its size first. overloadsOf
// narrows the records to one function, so that a table row can name an overload by its index.
constexpr char HEADER[] = "// Type definitions\n\n// Function declarations\n\n";

struct Declaration {
  std::string name;
  // "result name(parameters)", the layout's TABs and line breaks taken out.
  std::string summary;
  // The entry as it stands in the text, from the result type through the closing parenthesis,
  // semicolon and both line feeds, so a comparison with it also pins the layout.
  std::string text;
};

// Splits the text into its declarations, failing the test on any line that departs from
// "result name(<TAB>" LF "<TAB>parameters);" LF LF.
std::vector<Declaration> parseDeclarations() {
  std::vector<Declaration> result;
  // The explicit length keeps a NUL byte inside the text from cutting the copy short.
  std::string text(standardLibraryDeclarations, standardLibraryDeclarationsLength);
  // sizeof counts the literal's terminating NUL, hence the 1 taken off here and in the start
  // offset.
  if (text.compare(0, sizeof(HEADER) - 1, HEADER) != 0) {
    ADD_FAILURE() << "the text does not start with the two comment lines";
    return result;
  }
  std::size_t pos = sizeof(HEADER) - 1;
  while (pos < text.size()) {
    // The search starts behind the previous terminator, so an entry ends at the first closing
    // sequence; the 4 added below is that sequence's length.
    std::size_t end = text.find(");\n\n", pos);
    if (end == std::string::npos) {
      ADD_FAILURE() << "unterminated declaration at offset " << pos;
      return result;
    }
    std::string entry = text.substr(pos, end + 4 - pos);
    // In the first entry, float sqrt, the opening sequence is at 10 and the first space at 5, so
    // the name is the 4 characters from 6 and the parameters start at 14.
    std::size_t open = entry.find("(\t\n\t");
    std::size_t blank = entry.find(' ');
    // A first space behind the parenthesis means that no result type precedes the name. The first
    // line feed must be the one in the opening sequence, two characters after the parenthesis.
    if (open == std::string::npos || blank == std::string::npos || blank > open ||
        entry.find('\n') != open + 2) {
      ADD_FAILURE() << "malformed declaration: " << entry;
      return result;
    }
    std::string params = entry.substr(open + 4, entry.size() - 4 - (open + 4));
    // If a terminator were damaged, the entry would run on into the next declaration, whose
    // opening TAB and line feed would show up here.
    if (params.find_first_of("\t\n") != std::string::npos) {
      ADD_FAILURE() << "layout characters inside the parameters: " << entry;
      return result;
    }
    result.push_back({entry.substr(blank + 1, open - blank - 1),
                      entry.substr(0, open) + "(" + params + ")", entry});
    pos = end + 4;
  }
  return result;
}

TEST(StandardLibraryDeclarationsTest, TextIsNulTerminatedAsciiWithExactLength) {
  EXPECT_EQ(27684u, standardLibraryDeclarationsLength);
  // Equality with strlen proves that no NUL stands inside the text and that the length leaves the
  // terminator out.
  EXPECT_EQ(standardLibraryDeclarationsLength, std::strlen(standardLibraryDeclarations));
  EXPECT_EQ('\0', standardLibraryDeclarations[standardLibraryDeclarationsLength]);
  std::string text(standardLibraryDeclarations, standardLibraryDeclarationsLength);
  EXPECT_EQ(0u, text.rfind(HEADER, 0));
  // The last closing sequence must be the final four bytes, so nothing may trail the last
  // declaration.
  EXPECT_EQ(text.size() - 4, text.rfind(");\n\n"));
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Where char is signed, a byte from 0x80 up would be negative; the unsigned copy keeps the
    // range test and the printed value right.
    unsigned char c = static_cast<unsigned char>(text[i]);
    ASSERT_TRUE(c == '\t' || c == '\n' || (c >= 0x20 && c < 0x7F))
        << "byte " << static_cast<unsigned>(c) << " at offset " << i;
  }
  EXPECT_EQ(std::string::npos, text.find("\r"));
}

TEST(StandardLibraryDeclarationsTest, FunctionsAppearInOrderWithTheirOverloadCounts) {
  struct Case {
    const char* name;
    std::size_t count;
  };
  static const Case cases[] = {
      {"sqrt", 12},    {"all", 4},        {"any", 4},        {"acos", 12},
      {"asin", 12},    {"atan2", 12},     {"atan", 12},      {"ceil", 12},
      {"clamp", 12},   {"clip", 12},      {"exp", 12},       {"cosh", 12},
      {"cross", 3},    {"degrees", 12},   {"determinant", 12}, {"distance", 12},
      {"faceforward", 12}, {"fmod", 12},  {"modf", 12},      {"fwidth", 12},
      {"isfinite", 12}, {"isinf", 12},    {"isnan", 12},     {"ldexp", 12},
      {"length", 12},  {"lerp", 21},      {"pow", 12},       {"lit", 3},
      {"log10", 12},   {"log", 12},       {"mul", 288},      {"radians", 12},
      {"reflect", 12}, {"refract", 3},    {"round", 12},     {"saturate", 12},
      {"sign", 12},    {"sincos", 12},    {"sinh", 12},      {"smoothstep", 12},
      {"step", 12},    {"tan", 12},       {"tanh", 12},      {"transpose", 16},
      {"trunc", 12},
  };
  std::vector<Declaration> decls = parseDeclarations();
  // The table adds up to this: 37 functions with 12 overloads give 444, and the other eight give
  // 342, of which mul has 288.
  ASSERT_EQ(786u, decls.size());
  std::set<std::string> names;
  for (const Declaration& decl : decls)
    names.insert(decl.name);
  EXPECT_EQ(45u, names.size());

  // Each function's overloads form one run, and the runs follow the table.
  std::vector<Case> runs;
  // A run opens whenever the name changes, so a function whose overloads were split would yield
  // two runs and no longer match the table.
  for (const Declaration& decl : decls) {
    // A run borrows its name from the string inside decls, so decls must stay alive and unchanged
    // while runs is in use.
    if (runs.empty() || decl.name != runs.back().name)
      runs.push_back({decl.name.c_str(), 0});
    ++runs.back().count;
  }
  // The loop below indexes the table by run, so a differing number of runs has to end the test
  // first.
  ASSERT_EQ(std::size(cases), runs.size());
  for (std::size_t i = 0; i < runs.size(); ++i) {
    EXPECT_STREQ(cases[i].name, runs[i].name) << "run " << i;
    EXPECT_EQ(cases[i].count, runs[i].count) << cases[i].name;
  }
}

// A parameter float1x4 passes because an x follows float1, while a vector spelled float1 fails: it
// has to be written float.
TEST(StandardLibraryDeclarationsTest, WidthOneIsScalarButMatricesKeepBothDimensions) {
  for (const Declaration& decl : parseDeclarations()) {
    for (const char* vector1 : {"float1", "half1", "fixed1", "bool1"}) {
      // Going on from at + 1 reaches later occurrences too, such as those in the second and third
      // types of a matrix product.
      for (std::size_t at = decl.summary.find(vector1); at != std::string::npos;
           at = decl.summary.find(vector1, at + 1)) {
        EXPECT_EQ('x', decl.summary[at + std::strlen(vector1)]) << decl.summary;
      }
    }
  }
}

TEST(StandardLibraryDeclarationsTest, FirstAndLastDeclarationsAreExact) {
  std::vector<Declaration> decls = parseDeclarations();
  // front and back need a non-empty list, and a parse that stopped early would offer the wrong
  // last entry.
  ASSERT_EQ(786u, decls.size());
  EXPECT_EQ("float sqrt(\t\n\tfloat a);\n\n", decls.front().text);
  EXPECT_EQ("fixed4 trunc(\t\n\tfixed4 a);\n\n", decls.back().text);
  // An unnamed parameter is the type alone.
  std::size_t isnanFixed2 = 0;
  // When no summary matches, the index ends at decls.size(), which the assertion below catches
  // before it is used.
  while (isnanFixed2 < decls.size() && decls[isnanFixed2].summary != "bool2 isnan(fixed2)")
    ++isnanFixed2;
  ASSERT_LT(isnanFixed2, decls.size());
  EXPECT_EQ("bool2 isnan(\t\n\tfixed2);\n\n", decls[isnanFixed2].text);
}

// The overloads of one function, in order, as summaries.
std::vector<std::string> overloadsOf(const std::vector<Declaration>& decls, const char* name) {
  // Text order is kept, so a position in the result is the overload index; an unknown name gives
  // an empty list.
  std::vector<std::string> result;
  for (const Declaration& decl : decls)
    if (decl.name == name)
      result.push_back(decl.summary);
  return result;
}

// The mul rows sample the places where the argument pattern changes: index 48 has the vector
// first, and index 96 has two matrices. Inserting or moving an overload shifts the indices behind
// it.
TEST(StandardLibraryDeclarationsTest, SpecialFamiliesKeepTheirOrderAndSpelling) {
  struct Case {
    const char* name;
    // Overload index within the function and its summary.
    std::size_t index;
    const char* summary;
  };
  static const Case cases[] = {
      {"all", 0, "bool all(bool a)"},
      {"any", 3, "bool any(bool4 a)"},
      {"acos", 0, "float acos(float v)"},
      {"acos", 1, "half acos(half v)"},
      {"acos", 2, "fixed acos(fixed v)"},
      {"acos", 3, "float2 acos(float2 v)"},
      {"acos", 6, "half2 acos(half2 v)"},
      {"asin", 11, "fixed4 asin(fixed4 v)"},
      {"atan2", 2, "fixed atan2(fixed y, fixed x)"},
      {"atan2", 3, "float2 atan2(float2 y, float2 x)"},
      {"clip", 5, "void clip(half2 a)"},
      {"cross", 1, "half3 cross(half3 a, half3 b)"},
      {"distance", 3, "float distance(float4 a, float4 b)"},
      {"modf", 6, "half3 modf(half3 a, out half3 b)"},
      {"isfinite", 7, "bool4 isfinite(half4 a)"},
      {"isfinite", 8, "bool isfinite(fixed)"},
      {"isfinite", 11, "bool4 isfinite(fixed4)"},
      {"isinf", 9, "bool2 isinf(fixed2)"},
      {"length", 11, "fixed length(fixed4 a)"},
      {"lit", 2, "fixed4 lit(fixed ndotl, fixed ndoth, fixed m)"},
      {"refract", 0, "float3 refract(float3 i, float3 n, float eta)"},
      {"sincos", 4, "void sincos(half a, out half s, out half c)"},
      {"mul", 0, "float4 mul(float4x4 mtx, float4 v)"},
      {"mul", 3, "float4 mul(float4x1 mtx, float v)"},
      {"mul", 15, "float mul(float1x1 mtx, float v)"},
      {"mul", 44, "fixed mul(fixed1x4 mtx, fixed4 v)"},
      {"mul", 48, "float4 mul(float4 v, float4x4 mtx)"},
      {"mul", 49, "float4 mul(float3 v, float3x4 mtx)"},
      {"mul", 63, "float mul(float v, float1x1 mtx)"},
      {"mul", 96, "float1x1 mul(float1x1 a, float1x1 b)"},
      {"mul", 97, "float1x2 mul(float1x1 a, float1x2 b)"},
      {"mul", 100, "float1x1 mul(float1x2 a, float2x1 b)"},
      {"mul", 287, "fixed4x4 mul(fixed4x4 a, fixed4x4 b)"},
      {"transpose", 0, "float4x4 transpose(float4x4 a)"},
      {"transpose", 1, "float3x4 transpose(float4x3 a)"},
      {"transpose", 3, "float1x4 transpose(float4x1 a)"},
      {"transpose", 15, "float1x1 transpose(float1x1 a)"},
  };
  std::vector<Declaration> decls = parseDeclarations();
  for (const Case& c : cases) {
    std::vector<std::string> overloads = overloadsOf(decls, c.name);
    ASSERT_LT(c.index, overloads.size()) << c.name;
    // The overload is a std::string, so this compares characters and not the addresses of the
    // literals.
    EXPECT_EQ(c.summary, overloads[c.index]) << c.name << " #" << c.index;
  }
}

TEST(StandardLibraryDeclarationsTest, LerpAndDeterminantOverloadsInFull) {
  std::vector<Declaration> decls = parseDeclarations();
  // Each vector type has two overloads, first with d as a vector and then as a scalar: 3 scalar
  // forms plus 9 vector types times 2 make 21.
  std::vector<std::string> lerp = {
      "float lerp(float a, float b, float d)",
      "half lerp(half a, half b, half d)",
      "fixed lerp(fixed a, fixed b, fixed d)",
      "float2 lerp(float2 a, float2 b, float2 d)",
      "float2 lerp(float2 a, float2 b, float d)",
      "float3 lerp(float3 a, float3 b, float3 d)",
      "float3 lerp(float3 a, float3 b, float d)",
      "float4 lerp(float4 a, float4 b, float4 d)",
      "float4 lerp(float4 a, float4 b, float d)",
      "half2 lerp(half2 a, half2 b, half2 d)",
      "half2 lerp(half2 a, half2 b, half d)",
      "half3 lerp(half3 a, half3 b, half3 d)",
      "half3 lerp(half3 a, half3 b, half d)",
      "half4 lerp(half4 a, half4 b, half4 d)",
      "half4 lerp(half4 a, half4 b, half d)",
      "fixed2 lerp(fixed2 a, fixed2 b, fixed2 d)",
      "fixed2 lerp(fixed2 a, fixed2 b, fixed d)",
      "fixed3 lerp(fixed3 a, fixed3 b, fixed3 d)",
      "fixed3 lerp(fixed3 a, fixed3 b, fixed d)",
      "fixed4 lerp(fixed4 a, fixed4 b, fixed4 d)",
      "fixed4 lerp(fixed4 a, fixed4 b, fixed d)",
  };
  // Comparing whole lists checks number, order and spelling at once.
  EXPECT_EQ(lerp, overloadsOf(decls, "lerp"));
  // The order is uneven: sizes 1x1 and 2x2 alternate within each element type, then 3x3 and 4x4
  // each run through the three types.
  std::vector<std::string> determinant = {
      "float determinant(float1x1 a)", "float determinant(float2x2 a)",
      "half determinant(half1x1 a)",   "half determinant(half2x2 a)",
      "fixed determinant(fixed1x1 a)", "fixed determinant(fixed2x2 a)",
      "float determinant(float3x3 a)", "half determinant(half3x3 a)",
      "fixed determinant(fixed3x3 a)", "float determinant(float4x4 a)",
      "half determinant(half4x4 a)",   "fixed determinant(fixed4x4 a)",
  };
  EXPECT_EQ(determinant, overloadsOf(decls, "determinant"));
}

} // namespace
} // namespace vorna
