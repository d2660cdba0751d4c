// Module generation: the entry function's choice, its specifiers, argument lists, type
// conversion, statements and expressions, seen through diagnostics and the IR dump.
#include "irgen/IrGenFixture.h"
#include "frontend/Expression.h"
#include "frontend/Statement.h"
#include "ir/IrInstructions.h"

namespace vorna {
namespace {

using testing::IrGenTest;
using testing::Lowered;

// The diagnostics are compared as a whole list, so an extra, missing or reordered message fails a
// case as well. An ambiguous entry gives one error and then a note per candidate in source order,
// the first worded 'could be' and the later ones 'or'.
TEST_F(IrGenTest, EntryChoiceAndSpecifierErrors) {
  struct Case {
    const char* source;
    bool fragment;
    std::vector<std::string> expected;
  } cases[] = {
      {"float4 f() : COLOR { return 1; }\n", true,
       {"error 6401 invalid entry function 'main'. Could not find a user declared function "
        "with this name"}},
      {"float4 main(float4 p : TEXCOORD0) : COLOR { return p; }\n"
       "float4 main(float2 p : TEXCOORD0) : COLOR { return p.xyxy; }\n"
       "float4 main(float3 p : TEXCOORD0) : COLOR { return p.xyzz; }\n",
       true,
       {"error 6400 ambiguous entry function 'main'",
        "note 5000 could be: float4 main(float4 p)", "note 5001 or      : float4 main(float2 p)",
        "note 5001 or      : float4 main(float3 p)"}},
      {"__nativecolor float4 main() : POSITION { return 1; }\n", false,
       {"error 5516 declaration specifier '__nativecolor' may only be used with pixel shader "
        "entry functions"}},
      {"__msaa4x float4 main() : POSITION { return 1; }\n", false,
       {"error 5516 declaration specifier '__msaa4x' may only be used with pixel shader entry "
        "functions"}},
      {"float4 main() : COLOR { float4 a[]; return 1; }\n", true,
       {"error 6405 can't instantiate unsized arrays"}},
      {"float4 main() : COLOR { long n = 1; return 1; }\n", true,
       {"error 5477 'long' variables are not supported for this target"}},
      {"float4 main() : POSITION { discard; return 1; }\n", false,
       {"error 6406 'discard' statements are not allowed in profile 'qev_vp_tarn'"}},
      {"float4 main() : COLOR { float a = 1; a; return 1; }\n", true,
       {"warning 6201 statement has no effect"}},
      {"float4 main() : COLOR { return 1; float b = 2; }\n", true,
       {"warning 6202 code after this 'return' statement is unreachable"}},
      {"float4 main() : COLOR { break; return 1; }\n", true,
       {"error 6447 'break' statement is not within a loop"}},
      {"float4 main() : COLOR { continue; return 1; }\n", true,
       {"error 6448 'continue' statement is not within a loop"}},
      {"float4 main(float4 p : POSITION) : COLOR { return p; }\n", true,
       {"error 6420 'p' may not be accessed because it has binding 'POSITION', which is not "
        "visible in profile 'qev_fp_tarn'"}},
  };
  for (const Case& c : cases) {
    Lowered lowered = lower(c.source, c.fragment, true);
    EXPECT_EQ(lowered.diagnostics, c.expected) << c.source;
    // rfind with position 0 is a prefix test, and only the last message is looked at. That is
    // enough for this table, where no list mixes warnings with errors; the ambiguity list ends in
    // a note and so counts as a failure. back() needs a non-empty list, so a source without
    // diagnostics can't go in this table.
    const bool warningsOnly = c.expected.back().rfind("warning", 0) == 0;
    EXPECT_EQ(lowered.made, warningsOnly) << c.source;
  }
}

// A plain __msaa gives a multisample value of 4 and __msaa2x gives 2; without either it stays 0.
// The specifiers combine, as the fourth source sets both values.
TEST_F(IrGenTest, FragmentEntrySpecifiersSetTheModuleFlags) {
  struct Case {
    const char* source;
    int nativeColor;
    int multisample;
  } cases[] = {
      {"float4 main() : COLOR { return 1; }", 0, 0},
      {"__nativecolor float4 main() : COLOR { return 1; }", 1, 0},
      {"__msaa2x float4 main() : COLOR { return 1; }", 0, 2},
      {"__msaa __nativecolor float4 main() : COLOR { return 1; }", 1, 4},
      // A prototype before the definition is no second candidate.
      {"float4 main();\nfloat4 main() : COLOR { return 1; }", 0, 0},
  };
  for (const Case& c : cases) {
    Lowered lowered = lower(c.source, true, true);
    ASSERT_TRUE(lowered.made) << c.source;
    EXPECT_EQ(lowered.nativeColor, c.nativeColor) << c.source;
    EXPECT_EQ(lowered.multisample, c.multisample) << c.source;
  }
}

TEST_F(IrGenTest, FunctionsNotReachedFromTheEntryAreNotLowered) {
  // The same specifier on a vertex main is error 5516, as the first test shows, so its absence
  // here rests on f being unreached. The bare x; proves through its warning that main itself was
  // lowered.
  Lowered lowered = lower(
      "__nativecolor float4 f() { return 1; }\n"
      "float4 main() : POSITION { float4 x = 1; x; return x; }\n",
      false, true);
  // f is never reached, so its vertex-profile specifier is not checked and it has no
  // IrFunction.
  EXPECT_EQ(lowered.diagnostics, std::vector<std::string>{"warning 6201 statement has no effect"});
  EXPECT_EQ(IrGenTest::linesWith(lowered.dump, "func:"), std::vector<std::string>{"func:_F_f4_main_"});
}

TEST_F(IrGenTest, AnM1BodyStoresItsResultAndReturnsWithoutOperand) {
  Lowered lowered = lower("float4 main() : COLOR { return float4(1, 0, 0, 1); }\n");
  ASSERT_TRUE(lowered.made);
  EXPECT_TRUE(lowered.diagnostics.empty());
  // The four constructor literals are integers and each gets its own conversion to float, even
  // where a value repeats, so (1, 0, 0, 1) gives four CONV lines and not two.
  EXPECT_EQ(IrGenTest::linesWith(lowered.dump, "CONV").size(), 4u);
  EXPECT_EQ(IrGenTest::linesWith(lowered.dump, "out   arg"),
            std::vector<std::string>{"%3 out   arg: *4/fp32 - 'main'"});
  EXPECT_EQ(IrGenTest::linesWith(lowered.dump, "color0").size(), 1u);
  // The result leaves through the out argument %3, so RET carries no operand. The exact number %42
  // also fixes how many values are numbered before it; one more in the body would shift it.
  EXPECT_EQ(IrGenTest::linesWith(lowered.dump, "RET"), std::vector<std::string>{"%42 void RET "});
  // The block left open after the return was unreachable and is gone: entry, body, exit.
  EXPECT_EQ(IrGenTest::linesWith(lowered.dump, "<--").size(), 3u);
}

// A constant index is a swizzle, so v[2] becomes .z, while an index held in a variable needs
// EXTRCOEFF on a vector or GETELEMPTR on an array. The constructor's shuffle has one source per
// result component: p.xy fills x and y from %28, then a and b fill z and w.
TEST_F(IrGenTest, SwizzlesIndicesAndConstructorsLowerToTheirShapes) {
  struct Case {
    const char* body;
    const char* opcode;
    std::vector<std::string> lines;
  } cases[] = {
      {"float4 v = p; float3 r = v.zyx; return r.xyzz;", "SHUF %",
       {"%15 3/fp32 SHUF %14.zyx", "%21 4/fp32 SHUF %20.xyzz"}},
      {"float a = p.x; float b = p.y; return float4(p.xy, a, b);", "4/fp32 SHUF",
       {"%31 4/fp32 SHUF %28.x---,  %28.-y--,  %29.--x-,  %30.---x"}},
      {"float4 v = p; float e = v[2]; return e;", "1/fp32 SHUF",
       {"%18 1/fp32 SHUF %16.z"}},
      {"float4 v = p; int i = 1; float e = v[i]; return e;", "EXTRCOEFF",
       {"%22 1/fp32 EXTRCOEFF %19, %21"}},
      {"float4 a[3]; int i = 1; return a[i];", "GETELEMPTR",
       {"%17 *4/fp32 GETELEMPTR %8, int32{0}, %16"}},
  };
  for (const Case& c : cases) {
    Lowered lowered =
        lower(std::string("float4 main(float4 p : TEXCOORD0) : COLOR { ") + c.body + " }\n");
    ASSERT_TRUE(lowered.made) << c.body;
    EXPECT_EQ(IrGenTest::linesWith(lowered.dump, c.opcode), c.lines) << c.body;
  }
}

TEST_F(IrGenTest, ColumnMajorConstructorsFillColumnsFromRowMajorArguments) {
  Lowered lowered = lower(
      "typedef column_major float2x2 CM;\n"
      "float4 main() : COLOR { CM m = CM(1, 2, 3, 4); return float4(m[0], m[1]); }\n",
      true, true);
  ASSERT_TRUE(lowered.made);
  // %17, %25, %33 and %41 load the literals 1, 2, 3 and 4 converted to float (%13 holds
  // the first): column 0 takes (1, 3), column 1 takes (2, 4).
  EXPECT_EQ(IrGenTest::linesWith(lowered.dump, "LD %13"), std::vector<std::string>{"%17 1/fp32 LD %13"});
  const std::vector<std::string> columns = IrGenTest::linesWith(lowered.dump, "2/fp32 SHUF");
  // This is a lower bound because reading m[0] and m[1] may add two-component shuffles of its own;
  // the first two in the dump are the constructor's columns.
  ASSERT_GE(columns.size(), 2u);
  // A dash marks a component that the source does not supply: %17 gives the first and %33 the
  // second, so this column is (1, 3).
  EXPECT_EQ(columns[0], "%42 2/fp32 SHUF %17.x-,  %33.-x");
  EXPECT_EQ(columns[1], "%45 2/fp32 SHUF %25.x-,  %41.-x");
}

TEST_F(IrGenTest, OperatorsGiveAModuleWithoutDiagnostics) {
  Lowered lowered = lower("float4 main(float4 p : TEXCOORD0) : COLOR { return p * 2; }\n");
  EXPECT_TRUE(lowered.made);
  EXPECT_TRUE(lowered.diagnostics.empty());
  EXPECT_EQ(IrGenTest::linesWith(lowered.dump, "MUL").size(), 1u);
}

}  // namespace
}  // namespace vorna

namespace vorna {
namespace {

// Compound assignments lower their target twice; the index inside is evaluated once per
// statement.
TEST_F(IrGenTest, AnIndexIsLoweredOncePerStatement) {
  // The index is a float so that lowering it has to emit a conversion to an integer; that CONV is
  // what makes each evaluation countable.
  const char* source =
      "float4 main() : COLOR { float4 a[3]; float f = 1; a[f]; return 1; }\n";
  withGenerator(source, [&](IrGenerator& generator) {
    IrModule* module = generator.generateModule();
    ASSERT_NE(module, nullptr);
    auto* main = cast<FunctionDecl>(find(generator, "main"));
    const auto* body = cast<CompoundStmt>(main->getBody());
    const auto* subscript =
        cast<SubscriptExpr>(cast<ExprStmt>(body->getStatement(2))->getExpression());
    // generateModule has already lowered main. The probe is a second function in the same module,
    // registered under main's declaration, into which the test lowers chosen statements by hand.
    IrFunction* function = IrFunction::create(module, "probe", 1, nullptr, SourceLocation());
    function->createEntryAndExitBlocks();
    generator.registerFunction(main, function);
    generator.enterFunction(function, SourceLocation());
    bool returns = false;
    // Statements 0 and 1 declare a and f and are lowered first, so that both exist when the
    // subscript in statement 2 reads them. Initialising f with the integer 1 can leave a CONV too,
    // which is why the counts below are relative to before.
    ASSERT_TRUE(generator.lowerStatement(body->getStatement(0), returns));
    ASSERT_TRUE(generator.lowerStatement(body->getStatement(1), returns));
    auto conversions = [&] {
      std::uint32_t count = 0;
      for (IrInstruction* instruction : *generator.currentBlock())
        if (instruction->isConvInstruction()) ++count;
      return count;
    };
    const std::uint32_t before = conversions();
    bool sideEffects = false;
    generator.clearExpressionCache();
    // The same subscript node is lowered twice with no clearing in between, so the second call has
    // to reuse the converted index: the count rises by 1 and not by 2.
    AccessPathRef first = generator.lowerIndex(subscript, sideEffects, AccessPathRef());
    AccessPathRef second = generator.lowerIndex(subscript, sideEffects, AccessPathRef());
    ASSERT_TRUE(first && second);
    EXPECT_EQ(conversions(), before + 1);
    // A new statement starts with an empty cache.
    generator.clearExpressionCache();
    generator.lowerIndex(subscript, sideEffects, AccessPathRef());
    EXPECT_EQ(conversions(), before + 2);
    generator.leaveFunction();
    module->release();
  });
}

}  // namespace
}  // namespace vorna
