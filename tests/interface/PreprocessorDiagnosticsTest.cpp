// Preprocessor diagnostics as a client sees them: a program compiled through the public
// interface, with its include files and options, and the output's diagnostics.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/CompileHarness.h"

namespace vorna {
namespace {

// The preprocessor diagnostics among a compile's output (the front half may add more).
std::vector<std::string> preprocessorLines(const testing::CompileResult& result) {
  // Selection goes by code alone: 2100 to 2499, 3100 to 3499, and 1000, the code of the notes,
  // whatever diagnostic a note belongs to. The order of the output is kept, so a note stays behind
  // its error.
  std::vector<std::string> lines;
  for (const testing::HarnessDiagnostic& diagnostic : result.diagnostics)
    if ((diagnostic.code >= 2100 && diagnostic.code < 2500) || (diagnostic.code >= 3100 && diagnostic.code < 3500) ||
        diagnostic.code == 1000)
      lines.push_back(diagnostic.located());
  return lines;
}

TEST(PreprocessorDiagnosticsTest, ReportsAsTheTableSays) {
  struct Case {
    const char* source;
    // The complete list in order; an empty one means the source must pass silently, as 0x7FFFFFFF
    // + 1 does where the decimal spelling of the same value warns.
    std::vector<std::string> diagnostics;
  } cases[] = {
      {"#error hello world\n", {"main.cg:1:2: error 3400 hello world"}},
      {"#line 0\n", {"main.cg:1:7: error 3401 #line directive requires a positive integer argument"}},
      // The number takes effect: the line after the directive is 40000.
      {"#line 40000\n#error here\n",
       {"main.cg:1:7: error 3102 #line directive value too big. Permitted as extension but not portable",
        "main.cg:40000:2: error 3400 here"}},
      {"\n\n#line 100\n\n\n\n#if __LINE__ == 103\n#error line 103\n#endif\n", {"main.cg:104:2: error 3400 line 103"}},
      {"#if -1 < 0u\n#endif\n",
       {"main.cg:1:8: warning 3203 implicitly converted left hand side of operator from -1 to 4294967295"}},
      {"#if 1 / 0\n#endif\n", {"main.cg:1:7: error 3436 division by zero in pre-processor expression"}},
      {"#if 2147483647 + 1\n#endif\n", {"main.cg:1:16: warning 3204 integer overflow in pre-processor expression"}},
      {"#if 0x7FFFFFFF + 1\n#endif\n", {}},
      {"#if -1 << 1\n#endif\n", {}},
      {"#if __tarn__ != 1\n#error not tarn\n#else\n#error tarn\n#endif\n", {"main.cg:4:2: error 3400 tarn"}},
      {"#define A 1\n#define A 2\n",
       {"main.cg:2:9: error 3103 A macro redefinition", "main.cg:1:9: note 1000 previous definition is here"}},
  };
  for (const Case& c : cases) {
    // A new harness for each row keeps macros, options and block counts from carrying over.
    testing::CompileHarness harness;
    const testing::CompileResult result = harness.compile(c.source);
    EXPECT_EQ(preprocessorLines(result), c.diagnostics) << c.source;
    EXPECT_EQ(result.blocksLeft, 0) << c.source;
  }
}

TEST(PreprocessorDiagnosticsTest, ARedefinitionOfACommandLineMacroPointsNowhereForTheOld) {
  testing::CompileHarness harness;
  // The options hold a pointer to this array, so it has to live until the compile is over.
  const char* defines[] = {"LEVEL=2"};
  harness.options().defineCount = 1;
  harness.options().defines = defines;
  const testing::CompileResult result = harness.compile("#define LEVEL 3\n");
  // The old definition has no place in a file, so its note starts without file, line and column.
  EXPECT_EQ(preprocessorLines(result), (std::vector<std::string>{"main.cg:1:9: error 3103 LEVEL macro redefinition",
                                                                 "note 1000 previous definition is here"}));
}

TEST(PreprocessorDiagnosticsTest, IncludedFilesReportWhereTheyGoWrong) {
  struct Case {
    std::vector<std::pair<std::string, std::string>> files;
    const char* source;
    std::vector<std::string> diagnostics;
  } cases[] = {
      // An unterminated #if is reported at the end of the file that opened it.
      {{{"a.h", "#if 1\nx\n"}}, "#if 1\n#include \"a.h\"\n#endif\n",
       {"a.h:2:1: error 3421 unterminated conditional level at end of file"}},
      {{{"self.h", "#include \"self.h\"\n"}}, "#include \"self.h\"\n",
       {"self.h:1:2: error 3426 too many levels of #include directives. Infinite recursion?"}},
      {{}, "#include \"gone.h\"\n",
       {"main.cg:1:10: error 3427 could not include file 'gone.h': no such file in the harness"}},
      {{{"inc.h", "#define FROM_INCLUDE 1\n"}}, "#include \"inc.h\"\n#if FROM_INCLUDE\n#error seen\n#endif\n",
       {"main.cg:3:2: error 3400 seen"}},
  };
  for (const Case& c : cases) {
    testing::CompileHarness harness;
    // Files are registered before the compile, which looks up each include by these names.
    for (const auto& file : c.files) harness.addFile(file.first, file.second);
    const testing::CompileResult result = harness.compile(c.source);
    EXPECT_EQ(preprocessorLines(result), c.diagnostics) << c.source;
    EXPECT_EQ(result.blocksLeft, 0) << c.source;
  }
}

TEST(PreprocessorDiagnosticsTest, ForcedIncludesAndDefinesComeBeforeTheMainFile) {
  testing::CompileHarness harness;
  harness.addFile("forced.h", "#define FORCED 5\n");
  const char* includes[] = {"forced.h"};
  // FLAG has no value and is tested just with defined(). VALUE is replaced by "FORCED + 1" at its
  // use in the main file, where forced.h has made FORCED 5, so the sum is 6.
  const char* defines[] = {"FLAG", "VALUE=FORCED + 1"};
  harness.options().forcedIncludeCount = 1;
  harness.options().forcedIncludes = includes;
  harness.options().defineCount = 2;
  harness.options().defines = defines;
  const testing::CompileResult result = harness.compile("#if defined(FLAG) && VALUE == 6\n#error both\n#endif\n");
  EXPECT_EQ(preprocessorLines(result), std::vector<std::string>{"main.cg:2:2: error 3400 both"});
}

}  // namespace
}  // namespace vorna
