// The table of the standard library's prototypes: what the scan records of a text, the texts
// it refuses, the module's table, and that a compile declaring the library from
// the table answers as a compile that parses the same prototypes as source.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "driver/StandardLibraryDeclarations.h"
#include "frontend/StdlibDeclarationTable.h"
#include "support/CompileHarness.h"
#include "support/CountingAllocator.h"
#include "support/FrontHalfOnly.h"
#include "support/InternalError.h"
#include "vorna/vorna.h"

namespace vorna::testing {
namespace {

class StdlibDeclarationTableTest : public RuntimeTest {
protected:
  void scan(const char* text) {
    scanStdlibDeclarations(text, static_cast<std::uint32_t>(std::strlen(text)), table_);
  }
  std::string word(std::uint16_t index) const {
    const StdlibWord& entry = table_.words[index];
    return std::string(table_.text + entry.offset, entry.length);
  }
  std::string at(std::uint16_t offset) const {
    return offset == StdlibDeclarationTable::NO_OFFSET ? "-" : std::string(table_.text + offset, 1);
  }

  StdlibDeclarationTable table_;
};

TEST_F(StdlibDeclarationTableTest, RecordsEachPrototypeWithItsPositions) {
  const char* text =
      "// Function declarations\n"
      "\n"
      "float2 f(\t\n\tfloat2 a, out float2 b);\n"
      "\n"
      "bool f(\t\n\thalf);\n"
      "half g(\t\n\thalf a, float3x4 b, half c);\n";
  scan(text);
  ASSERT_EQ(table_.functionCount, 3u);
  ASSERT_EQ(table_.parameterCount, 6u);
  std::vector<std::string> words;
  for (std::uint32_t i = 0; i < table_.wordCount; ++i) words.push_back(word(static_cast<std::uint16_t>(i)));
  // In the order of first appearance, "out" among them.
  EXPECT_EQ(words, (std::vector<std::string>{"float2", "f", "a", "out", "b", "bool", "half", "g",
                                             "float3x4", "c"}));

  const StdlibFunctionEntry& first = table_.functions[0];
  EXPECT_EQ(word(first.resultWord), "float2");
  EXPECT_EQ(word(first.nameWord), "f");
  EXPECT_EQ(first.nameOffset, static_cast<std::uint16_t>(std::strstr(text, "f(") - text));
  EXPECT_EQ(at(first.openOffset), "(");
  EXPECT_EQ(at(first.closeOffset), ")");
  EXPECT_EQ(first.closeOffset, static_cast<std::uint16_t>(std::strstr(text, ");") - text));
  ASSERT_EQ(first.parameterCount, 2u);
  const StdlibParameterEntry& in = table_.parameters[first.firstParameter];
  const StdlibParameterEntry& out = table_.parameters[first.firstParameter + 1];
  EXPECT_EQ(at(in.outOffset), "-");
  EXPECT_EQ(at(out.outOffset), "o");
  EXPECT_EQ(word(out.typeWord), "float2");
  EXPECT_EQ(out.typeOffset, out.outOffset + 4);
  EXPECT_EQ(word(out.nameWord), "b");

  // A parameter without a name.
  const StdlibFunctionEntry& second = table_.functions[1];
  ASSERT_EQ(second.parameterCount, 1u);
  const StdlibParameterEntry& unnamed = table_.parameters[second.firstParameter];
  EXPECT_EQ(word(unnamed.typeWord), "half");
  EXPECT_EQ(unnamed.nameWord, StdlibDeclarationTable::NO_WORD);
  EXPECT_EQ(unnamed.nameOffset, StdlibDeclarationTable::NO_OFFSET);
  EXPECT_EQ(table_.functions[2].parameterCount, 3u);
  // f's two prototypes, then g's one.
  EXPECT_TRUE(first.firstOfName && !first.lastOfName);
  EXPECT_TRUE(!second.firstOfName && second.lastOfName);
  EXPECT_TRUE(table_.functions[2].firstOfName && table_.functions[2].lastOfName);
}

TEST_F(StdlibDeclarationTableTest, TextsThatAreNotPlainDistinctPrototypesAreInternalErrors) {
  const char* const texts[] = {
      "float f(float a)\n",                     // no ';'
      "float f(float a;\n",                     // no ')'
      "float f();\n",                           // no parameters
      "float f(float a, float a);\n",           // a parameter name twice
      "float f(float a);\nhalf f(float b);\n",  // the same parameter types twice
      "float f(float a) { return a; }\n",       // a body
      "float f(float a = 1);\n",                // a default value
      "float 2f(float a);\n",                   // not a word
  };
  for (const char* text : texts) {
    SCOPED_TRACE(text);
    EXPECT_INTERNAL_ERROR(scan(text));
  }
  // Overloads of one name that differ in a parameter type, or only in their result, are
  // told apart by their parameters alone.
  scan("float f(float a);\nhalf f(half a);\nfloat f(float a, float b);\n");
  EXPECT_EQ(table_.functionCount, 3u);
  EXPECT_INTERNAL_ERROR(scan("float f(float a);\nhalf f(half a);\nhalf f(float b);\n"));
}

TEST_F(StdlibDeclarationTableTest, TheModuleTableIsTheScanOfTheLibraryText) {
  auto expectSameAsScan = [&](const StdlibDeclarationTable& built) {
    ASSERT_EQ(built.wordCount, table_.wordCount);
    ASSERT_EQ(built.functionCount, table_.functionCount);
    ASSERT_EQ(built.parameterCount, table_.parameterCount);
    EXPECT_EQ(std::memcmp(built.words, table_.words, table_.wordCount * sizeof(StdlibWord)), 0);
    EXPECT_EQ(std::memcmp(built.functions, table_.functions,
                          table_.functionCount * sizeof(StdlibFunctionEntry)),
              0);
    EXPECT_EQ(std::memcmp(built.parameters, table_.parameters,
                          table_.parameterCount * sizeof(StdlibParameterEntry)),
              0);
    ASSERT_EQ(built.typeCount, table_.typeCount);
    ASSERT_EQ(built.nameCount, table_.nameCount);
    EXPECT_EQ(std::memcmp(built.typeWords, table_.typeWords,
                          table_.typeCount * sizeof(std::uint16_t)),
              0);
    EXPECT_EQ(std::memcmp(built.names, table_.names, table_.nameCount * sizeof(StdlibNameEntry)), 0);
  };
  const StdlibDeclarationTable& built = standardLibraryDeclarationTable;
  EXPECT_EQ(built.text, standardLibraryDeclarations);
  EXPECT_EQ(built.length, standardLibraryDeclarationsLength);
  // The same as a scan at run time, and every prototype of the text in it.
  scan(standardLibraryDeclarations);
  expectSameAsScan(built);
  std::uint32_t semicolons = 0;
  for (const char* p = standardLibraryDeclarations; *p != '\0'; ++p) semicolons += *p == ';';
  EXPECT_EQ(built.functionCount, semicolons);
  // A text scanned in a constant expression gives the table a run-time scan gives.
  static constexpr char TEXT[] = "float f(float a, out half b);\nhalf2 f(half2);\n";
  static constexpr StdlibDeclarationTable CONSTANT =
      makeStdlibDeclarationTable(TEXT, sizeof(TEXT) - 1);
  static_assert(CONSTANT.functionCount == 2 && CONSTANT.parameterCount == 3 &&
                CONSTANT.wordCount == 7 && CONSTANT.functions[1].lastOfName);
  // Types in the order declaring needs them: float, half (parameters), then half2.
  static_assert(CONSTANT.typeCount == 3 && CONSTANT.typeWords[0] == 0 &&
                CONSTANT.typeWords[1] == 4 && CONSTANT.typeWords[2] == 6);
  static_assert(CONSTANT.nameCount == 1 && CONSTANT.names[0].word == 1 &&
                CONSTANT.names[0].firstFunction == 0);
  scan(TEXT);
  expectSameAsScan(CONSTANT);
}

// The library's prototypes as a file of the program, for compiles without the library.
std::string libraryAsSource() {
  return std::string(standardLibraryDeclarations, standardLibraryDeclarationsLength);
}

// Programs whose diagnostics show the declared prototypes: overload choice and the
// candidate lists (order, result types, parameter names, "out", unnamed parameters),
// implicit casts at parameters, "out" arguments, and a program's own declarations and
// definitions of library names. The library declares a name's prototypes when the name is
// first met, so the names are also met first as a local that shadows them, a misspelling
// (the closest names come from every binding), a type name, and the entry function's name,
// which is searched for among the unit's declarations after the parse.
const char* const LIBRARY_USES[] = {
    "float4 main(float4 c : COLOR) : COLOR {\n"
    "  float3x3 m; float4x4 n; half2x3 h;\n"
    "  return float4(mul(m, c.xyz), 1) + mul(n, c) + mul(c, n) + float4(mul(h, c.xyz), 0, 0);\n"
    "}\n",
    "float4 main(float4 c : COLOR) : COLOR {\n"
    "  float2x3 m; float i;\n"
    "  float4 x = mul(m, c);\n"
    "  float y = modf(c.x, 2.0) + modf(c.x, i);\n"
    "  float z = fmod(c.x) + refract(c.xyz, c.xyz).x;\n"
    "  return x + y + z + ldexp(c, c) + isfinite(c, c) + isinf(c.xy, 1);\n"
    "}\n",
    "float4 lerp(float4 a, float4 b, float4 t) { return a; }\n"
    "int smoothstep(float a, float b, float c);\n"
    "float transpose;\n"
    "float4 main(float4 c : COLOR) : COLOR { return lerp(c, c, c) + smoothstep(1, 2, c.x); }\n",
    "half4 main(half4 c : COLOR) : COLOR {\n"
    "  half3 s, k; sincos(c.xyz, s, k);\n"
    "  return half4(trunc(s) + acos(k) + sqrt(c.x) + lerp(s, k, 0.5), all(c));\n"
    "}\n",
    "float4 main(float4 c : COLOR) : COLOR {\n"
    "  float length = 1; float4 d = sqr(c) + smoothstp(0, 1, c);\n"
    "  return lenght(c) + length + saturate(d);\n"
    "}\n",
    "typedef float step;\n"
    "float4 main(float4 c : COLOR) : COLOR { step s = 1; return c * s + lerp(c, c, s); }\n"
    "float4 ceil(float4 c : COLOR) : COLOR { return c; }\n",
};
struct LibraryEntryUse {
  const char* program;
  const char* entry;
};
const LibraryEntryUse LIBRARY_ENTRY_USES[] = {
    {"float4 main(float4 c : COLOR) : COLOR { return sqrt(c); }\n", "lerp"},
    {"float4 main(float4 c : COLOR) : COLOR { return c; }\n", "sqrt"},
    {"float4 main(float4 c : COLOR) : COLOR { return c; }\n", "ceil"},
};

TEST(DeclaredStandardLibraryTest, AnswersAsTheParsedPrototypes) {
  FrontHalfOnly frontHalf;
  std::vector<LibraryEntryUse> uses;
  for (const char* program : LIBRARY_USES) uses.push_back({program, nullptr});
  for (const LibraryEntryUse& use : LIBRARY_ENTRY_USES) uses.push_back(use);
  std::size_t shown = 0;
  for (const LibraryEntryUse& use : uses) {
    SCOPED_TRACE(use.program);
    SCOPED_TRACE(use.entry != nullptr ? use.entry : "main");
    // The library's prototypes read as an ordinary header of the program.
    CompileHarness parsed;
    parsed.options().programType = VORNA_PROGRAM_FRAGMENT;
    parsed.options().warningLevel = 4;
    parsed.options().nostdlib = 1;
    if (use.entry != nullptr) parsed.options().entryFunctionName = use.entry;
    parsed.addFile("library.h", libraryAsSource());
    const CompileResult fromText = parsed.compile("#include \"library.h\"\n" + std::string(use.program));

    CompileHarness declared;
    declared.options().programType = VORNA_PROGRAM_FRAGMENT;
    declared.options().warningLevel = 4;
    if (use.entry != nullptr) declared.options().entryFunctionName = use.entry;
    declared.addFile("library.h", "");
    const CompileResult fromTable = declared.compile("#include \"library.h\"\n" + std::string(use.program));

    // Without the library, a call to one of its prototypes has no body to link.
    std::vector<std::string> expected;
    for (const std::string& line : fromText.lines())
      if (line.find(" 6435 ") == std::string::npos) expected.push_back(line);
    EXPECT_FALSE(fromTable.staticFailure);
    EXPECT_EQ(fromTable.lines(), expected);
    shown += fromTable.diagnostics.size();
  }
  EXPECT_GE(shown, 30u);
}

TEST(DeclaredStandardLibraryTest, ThreadsThatFirstCompileAtOnceShareOneTable) {
  // Each test runs in a process of its own: these compiles are the first of the module.
  const std::string program =
      "float4 main(float4 c : COLOR) : COLOR { float4x4 m; return mul(m, c) + lerp(c, c, 0.5); }\n";
  std::vector<std::uint8_t> binaries[4];
  std::vector<std::string> lines[4];
  auto work = [&](int index) {
    CompileHarness harness;
    harness.options().programType = VORNA_PROGRAM_FRAGMENT;
    const CompileResult result = harness.compile(program);
    binaries[index] = result.program;
    lines[index] = result.lines();
  };
  std::int64_t blocksBefore;
  {
    CompileHarness setUp;
    blocksBefore = CountingAllocator::counts().blocksOut;
  }
  std::vector<std::thread> threads;
  for (int i = 0; i < 4; ++i) threads.emplace_back(work, i);
  for (std::thread& thread : threads) thread.join();
  EXPECT_FALSE(binaries[0].empty());
  for (int i = 1; i < 4; ++i) {
    EXPECT_EQ(binaries[i], binaries[0]);
    EXPECT_EQ(lines[i], lines[0]);
  }
  EXPECT_EQ(CountingAllocator::counts().blocksOut, blocksBefore);
}

}  // namespace
}  // namespace vorna::testing
