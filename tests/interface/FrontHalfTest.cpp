// The real front half through the public interface: declaration and statement errors,
// shadowing notes, warning levels, disable_feature pragmas, undeclared names with and
// without the standard library, and the release of everything a compile made.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "diagnostics/DiagnosticEngine.h"
#include "diagnostics/DiagnosticIds.h"
#include "driver/CompileJob.h"
#include "driver/CompilerFixture.h"
#include "support/CompileHarness.h"
#include "support/CountingAllocator.h"
#include "support/FrontHalfOnly.h"

namespace vorna {
namespace {

using testing::CompileHarness;
using testing::CompileResult;
using testing::FrontHalfOnly;

// Compiles short shader sources through a CompileHarness and compares the diagnostics that come
// back with exact expected text, in order. Tables of sources go to runCases; tests that need
// locations, raw diagnostics, other options or the count of blocks left drive a harness
// themselves. The harness tests except the last hold a FrontHalfOnly object while they compile,
// which keeps the run to the front half and IR generation. One fixture test compiles no source and
// asks the diagnostic engine directly. An empty expected list is a check too: the compile must
// then report nothing.
struct Case {
  const char* name;
  std::string source;
  std::vector<std::string> expected;
};

// Compiles each case as a fragment program at the given warning level, through the front
// half and IR generation only.
void runCases(const std::vector<Case>& cases, std::uint32_t warningLevel = 1,
              bool nostdlib = false) {
  // Declared outside the loop so that it stays in force for every case; without it the compiles
  // would go on past IR generation.
  FrontHalfOnly frontHalf;
  for (const Case& c : cases) {
    // Each case gets its own harness, so options and diagnostics cannot carry over from the case
    // before.
    CompileHarness harness;
    harness.options().programType = VORNA_PROGRAM_FRAGMENT;
    harness.options().warningLevel = warningLevel;
    harness.options().nostdlib = nostdlib ? 1 : 0;
    const CompileResult result = harness.compile(c.source);
    // Checked for rejected sources as well: a shader error has to come back as a diagnostic, with
    // this flag unset.
    EXPECT_FALSE(result.staticFailure) << c.name;
    // The whole list is compared, so an extra, missing or reordered message fails the case. These
    // lines hold no file or position; locatedLines() is used where that matters.
    EXPECT_EQ(result.lines(), c.expected) << c.name;
  }
}

// Each rejected source breaks one rule and expects exactly one error, so a follow-on error would
// fail it as well. The scope can select the message: 'out' gives 5524 at file scope but 5400
// inside a function body. For arrays, sizes 0 and -2 fall below the minimum of 1 and give 5450,
// while 1.5 gives 5449 rather than being cut down to 1. The `(void)` case is the accepted
// counterpart to the two void errors around it.
TEST(FrontHalfTest, DeclarationErrors) {
  runCases({
      {"static in a function body",
       "float4 main() : COLOR { static float x = 1; return x; }\n",
       {"error 5402 storage class 'static' may not be used in function bodies"}},
      {"auto at file scope",
       "auto float x;\nfloat4 main() : COLOR { return 0; }\n",
       {"error 5403 storage class 'auto' may not be used with global declarations"}},
      {"a direction at file scope is a varying",
       "out float4 p : POSITION;\nfloat4 main() : COLOR { return 0; }\n",
       {"error 5524 'out' can only be used on varyings or function parameters"}},
      {"a direction in a function body",
       "float4 main() : COLOR { out float4 p = 0; return p; }\n",
       {"error 5400 argument qualifier 'out' used outside function parameter list"}},
      {"void variable",
       "void v;\nfloat4 main() : COLOR { return 0; }\n",
       {"error 5407 'void' is an abstract type and may not be used as specifier for 'v'"}},
      {"(void) is an empty parameter list",
       "float f(void) { return 1; }\nfloat4 main() : COLOR { return f(); }\n",
       {}},
      {"void among other parameters",
       "float f(float a, void b);\nfloat4 main() : COLOR { return 0; }\n",
       {"error 5415 invalid 'void' type speicifer for function parameter 'b'"}},
      {"cint return type",
       "cint f();\nfloat4 main() : COLOR { return 0; }\n",
       {"error 5414 'cint' may not be used as a return value for 'f'"}},
      {"array of size 0",
       "float a[0];\nfloat4 main() : COLOR { return 0; }\n",
       {"error 5450 bad array size '0'. Must be at least 1"}},
      {"negative array size",
       "float a[-2];\nfloat4 main() : COLOR { return 0; }\n",
       {"error 5450 bad array size '-2'. Must be at least 1"}},
      {"floating array size",
       "float a[1.5];\nfloat4 main() : COLOR { return 0; }\n",
       {"error 5449 array size evaluates to a float. Please cast to an integer"}},
      {"two uniform blocks from one specifier",
       "uniform Block { float4 c; } a, b;\nfloat4 main() : COLOR { return 0; }\n",
       {"error 5531 multiple uniform blocks may not be declared from a single block specifier"}},
      {"default value of an output parameter",
       "float f(out float x = 1) { x = 2; return x; }\nfloat4 main() : COLOR { float y; return "
       "f(y); }\n",
       {"error 5499 output parameters may not specify a default value"}},
      {"no return statement",
       "float f(float x) { x = 1; }\nfloat4 main() : COLOR { return 0; }\n",
       {"error 5438 function is declared to return a value of type 'float', but has no return "
        "statements"}},
  });
}

TEST(FrontHalfTest, StatementErrors) {
  // Runs at the default warning level of 1, which is enough for 5202. The float2 condition and the
  // literal 1.0 form a pair: only the first draws the implicit cast warning. 5436 and 5437 cover a
  // mismatched return in both directions, a value from a void function and none from a float
  // function.
  runCases({
      {"a condition that drops components",
       "float4 main() : COLOR { if (float2(1, 0)) return 1; return 0; }\n",
       {"warning 5202 implicit cast from 'float2' to 'bool'"}},
      {"a literal condition", "float4 main() : COLOR { if (1.0) return 1; return 0; }\n", {}},
      {"a value from a void function",
       "void f() { return 1; }\nfloat4 main() : COLOR { f(); return 0; }\n",
       {"error 5436 functions with void return type cannot return values"}},
      {"no value from a float function",
       "float f() { return; }\nfloat4 main() : COLOR { return f(); }\n",
       {"error 5437 function is declared to return a value of type 'float', not 'void'"}},
  });
  // 5206 is a level-3 warning; a block with a rejected statement does not report it.
  runCases(
      {
          {"an unreferenced local",
           "float4 main() : COLOR { { float unused; } return 0; }\n",
           {"warning 5206 local variable 'unused' is unreferenced"}},
          {"after a rejected statement",
           "float4 main() : COLOR { { float unused; undeclared_name; } return 0; }\n",
           {"error 5416 unexpected undeclared identifier 'undeclared_name'"}},
      },
      3);
}

TEST(FrontHalfTest, ShadowingNotesThePreviousDeclaration) {
  FrontHalfOnly frontHalf;
  CompileHarness harness;
  // No option is set here, so the test also relies on the harness defaults letting warning 4200
  // through.
  const CompileResult result = harness.compile(
      "float level;\nfloat4 main() : COLOR {\n  float level = 1;\n  return level;\n}\n");
  // Lines and columns count from 1: after "float " the global name starts at column 7, and two
  // spaces of indent put the local one at column 9. The note follows its warning and points back
  // to the older declaration.
  EXPECT_EQ(
      result.locatedLines(),
      (std::vector<std::string>{"main.cg:3:9: warning 4200 'level' shadows previous declaration",
                                "main.cg:1:7: note 1001 previous declaration is here"}));
}

// The local hides the library's sqrt, so the earlier declaration is not in main.cg and the note
// has no position to give.
TEST(FrontHalfTest, NotesInTheStandardLibraryCarryNoLocation) {
  FrontHalfOnly frontHalf;
  CompileHarness harness;
  const CompileResult result =
      harness.compile("float4 main() : COLOR {\n  float sqrt = 1;\n  return sqrt;\n}\n");
  // An ASSERT because the checks below index entries 0 and 1, which would read past the end of a
  // shorter list.
  ASSERT_EQ(result.diagnostics.size(), 2u);
  EXPECT_EQ(result.locatedLines()[0],
            "main.cg:2:9: warning 4200 'sqrt' shadows previous declaration");
  EXPECT_EQ(result.diagnostics[1].text(), "note 1001 previous declaration is here");
  // Checked on its own because the text compared above would be the same with or without a
  // location.
  EXPECT_FALSE(result.diagnostics[1].hasLocation);
}

TEST(FrontHalfTest, WarningLevels) {
  FrontHalfOnly frontHalf;
  // One source holds a trigger for each of three warnings: f has an unused parameter and an unused
  // local, and main's `level` hides the global. Only the warning level changes between compiles.
  const std::string source =
      "float level;\n"
      "float f(float unusedParameter) { float unusedLocal; return level; }\n"
      "float4 main() : COLOR { float level = f(1); return level; }\n";
  const std::string shadow = "warning 4200 'level' shadows previous declaration";
  const std::string note = "note 1001 previous declaration is here";
  const std::string local = "warning 5206 local variable 'unusedLocal' is unreferenced";
  const std::string parameter = "warning 5203 parameter 'unusedParameter' is unreferenced";
  // 4200 appears from level 1, 5206 from level 3 and 5203 from level 4, while level 2 adds
  // nothing. At level 0 the note goes together with the warning it belongs to. The warnings for f
  // are listed before those for main, as f comes first in the source.
  struct LevelCase {
    std::uint32_t level;
    std::vector<std::string> expected;
  } cases[] = {
      {0, {}},
      {1, {shadow, note}},
      {2, {shadow, note}},
      {3, {local, shadow, note}},
      {4, {local, parameter, shadow, note}},
  };
  for (const LevelCase& c : cases) {
    CompileHarness harness;
    harness.options().warningLevel = c.level;
    EXPECT_EQ(harness.compile(source).lines(), c.expected) << c.level;
  }
}

// 7203 comes from the back end, which reports through the same engine: the warning level
// makes it an error before anything else runs.
class FrontHalfJobTest : public testing::CompilerFixture {};

TEST_F(FrontHalfJobTest, RegisterWarningIsAnErrorAtEveryLevel) {
  for (std::uint32_t level = 0; level <= 4; ++level) {
    LibraryCompiler& compiler = makeCompiler(nullptr);
    DiagnosticEngine& engine = *compiler.getEngine();
    CompileJobSettings settings;
    // The job is given the same engine that is queried below; with another engine, classify()
    // would not show what the job did.
    settings.engine = &engine;
    settings.warningLevel = level;
    CompileJob job(settings);
    // Has to run before classify(), since the test is about the severity after the level has been
    // applied.
    job.applyWarningLevel();
    // The loop includes level 0, where an ordinary warning such as 4200 is silent, so this shows
    // that 7203 does not follow the same scale.
    EXPECT_EQ(engine.classify(diag::backend::NOT_ENOUGH_REGISTERS_FOR_PROGRAM),
              SeverityClass::ERROR)
        << level;
  }
}

TEST(FrontHalfTest, DisableFeaturePragmas) {
  runCases({
      {"a version that is a prefix of the compiler's",
       "#pragma disable_feature(\"1\", \"2.0.0.1277\")\nfloat4 main() : COLOR { return 0; }\n",
       {"error 1409 Version string 2.0.0.1277 doesn't match current program version "
        "(2.0.0.12772)"}},
      {"feature id 0",
       "#pragma disable_feature(\"0\", \"2.0.0.12772\")\nfloat4 main() : COLOR { return 0; }\n",
       {"error 1410 Invalid feature ID (0)"}},
      {"an id that is no hexadecimal number",
       "#pragma disable_feature(\"zz\", \"2.0.0.12772\")\nfloat4 main() : COLOR { return 0; }\n",
       {"error 1410 Invalid feature ID (zz)"}},
      {"a version that begins with the compiler's",
       "#pragma disable_feature(\"1f\", \"2.0.0.127721\")\nfloat4 main() : COLOR { return 0; }\n",
       {}},
      {"the first failure ends the checks",
       "#pragma disable_feature(\"0\", \"1.0\")\n#pragma disable_feature(\"0\", \"2.0.0.12772\")\n"
       "float4 main() : COLOR { return 0; }\n",
       {"error 1409 Version string 1.0 doesn't match current program version (2.0.0.12772)"}},
  });
}

// 'colr' is one letter short of the parameter 'color', so the error is 5517 with a suggestion
// instead of the plain 5416. The sqrt source is compiled with and without the standard library,
// which shows that the name comes from the library.
TEST(FrontHalfTest, UndeclaredNames) {
  runCases({
      {"a near name is suggested",
       "float4 main(float4 color : COLOR) : COLOR { return colr; }\n",
       {"error 5517 unexpected undeclared identifier 'colr'. Did you mean 'color'?"}},
      {"the standard library declares sqrt",
       "float4 main(float4 value : COLOR) : COLOR { return sqrt(value); }\n",
       {}},
  });
  // The level is spelled out as its default of 1 only to reach the nostdlib argument after it.
  runCases({{"no standard library",
             "float4 main(float4 value : COLOR) : COLOR { return sqrt(value); }\n",
             {"error 5416 unexpected undeclared identifier 'sqrt'"}}},
           1, true);
}

// The shader has no parameters, locals or shadowed names of its own to warn about, so a message at
// a high level would point to the library's declarations. Both program types are tried at each
// level.
TEST(FrontHalfTest, TheStandardLibraryIsQuietAtEveryLevel) {
  FrontHalfOnly frontHalf;
  for (std::uint32_t level = 0; level <= 4; ++level) {
    for (std::uint32_t program : {VORNA_PROGRAM_VERTEX, VORNA_PROGRAM_FRAGMENT}) {
      CompileHarness harness;
      harness.options().warningLevel = level;
      harness.options().programType = program;
      // Asks for the strictest reporting, so that silence means more than it would with the
      // default options.
      harness.options().pedantic = 1;
      const CompileResult result = harness.compile("float4 main() : COLOR { return 0; }\n");
      EXPECT_EQ(result.lines(), std::vector<std::string>()) << level;
    }
  }
}

// Runs without FrontHalfOnly. The source mixes many constructs, among them a struct, a typedef,
// uniform arrays, a prototype with no body, a loop and discard, so that many kinds of object are
// made. The undeclared 'colr' makes it an erroneous program, so release is tested for a compile
// that reports errors.
TEST(FrontHalfTest, ACompileReleasesEverythingItMade) {
  const std::string source =
      "struct Light { float3 direction; float4 color : COLOR0; };\n"
      "typedef float4 Color;\n"
      "uniform Light lights[2];\n"
      "uniform sampler2D diffuseMap;\n"
      "float shade(float3 normal, Light light) { return max(dot(normal, -light.direction), 0.0); "
      "}\n"
      "float unusedPrototype(float2 a);\n"
      "Color main(float3 normal : TEXCOORD0, float2 uv : TEXCOORD1) : COLOR {\n"
      "  Color result = tex2D(diffuseMap, uv);\n"
      "  for (int i = 0; i < 2; ++i) result += lights[i].color * shade(normal, lights[i]);\n"
      "  if (result.a < 0.5) discard;\n"
      "  float level;\n"
      "  { float level = colr; }\n"
      "  return result;\n"
      "}\n";
  // Both settings are tried because the set of declarations a compile builds depends on whether
  // the library is present.
  for (bool nostdlib : {false, true}) {
    CompileHarness harness;
    harness.options().programType = VORNA_PROGRAM_FRAGMENT;
    harness.options().warningLevel = 4;
    harness.options().nostdlib = nostdlib ? 1 : 0;
    const CompileResult result = harness.compile(source);
    EXPECT_FALSE(result.staticFailure);
    // Confirms that diagnostics were really produced, so the block count below covers their
    // storage too.
    EXPECT_FALSE(result.diagnostics.empty());
    // Any block still held after the compile is a leak, even though the source was rejected.
    EXPECT_EQ(result.blocksLeft, 0) << nostdlib;
  }
}

}  // namespace
}  // namespace vorna
