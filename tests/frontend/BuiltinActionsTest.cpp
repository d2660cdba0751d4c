// Built-in types and function sets: the overload chains a set instantiates (directly, on
// a semantic-action object), and calls of math and texture functions in small programs.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "diagnostics/CgDialect.h"
#include "diagnostics/DiagnosticEngine.h"
#include "diagnostics/FrontEndCatalogue.h"
#include "frontend/AstContext.h"
#include "frontend/Declaration.h"
#include "frontend/Expression.h"
#include "frontend/Scope.h"
#include "frontend/SemanticAnalyzer.h"
#include "preprocessor/IdentifierTable.h"
#include "preprocessor/LexerTokenRangeResolver.h"
#include "source/SourceManager.h"
#include "support/CapturingConsumer.h"
#include "support/CountingAllocator.h"
#include "support/FrontHalfFixture.h"
#include "support/MessageLanguage.h"

namespace vorna {
namespace {

// A semantic-action object over a global Scope, without a parser.
class BuiltinSetsTest : public testing::RuntimeTest {
protected:
  // Builds the parts in dependency order. The engine receives the consumer, the language scope,
  // the resolver and the source manager, and the manager then gets the engine back, so the two
  // refer to each other. The AST context and the actions are left to declare(), since their
  // options differ from test to test.
  void SetUp() override {
    RuntimeTest::SetUp();
    scope_.emplace();
    manager_ = makeUnique<SourceManager>();
    engine_ = DiagnosticEngine::create(&consumer_, &*scope_, &resolver_, manager_.get());
    engine_->addCatalogue(createFrontEndCatalogue());
    manager_->setDiagnosticEngine(engine_.get());
    dialect_ = createCgDialect(DIALECT_MODE_CG);
    identifiers_ = makeUnique<IdentifierTable>(*dialect_);
  }
  // Releases in reverse order of use: the actions go before the scopes and the context they work
  // on, and those before the identifiers, dialect and engine. The base class comes last, after
  // everything the fixture made is gone.
  void TearDown() override {
    actions_.reset();
    destroyScopes(scopes_);
    destroyAstContext(context_);
    identifiers_.reset();
    dialect_.reset();
    engine_.reset();
    manager_.reset();
    scope_.reset();
    RuntimeTest::TearDown();
  }

  // Each test calls this once before using name lookup or overloads(). With deferred set, a name
  // is first bound to a set that its first use turns into functions; without it, the functions
  // exist as soon as this returns. With nostdlib no built-in name is declared.
  void declare(bool deferred, bool nostdlib) {
    context_ = AstContext::create(dialect_.get(), deferred ? 1 : 0);
    actions_ = createSemanticAnalyzer(*engine_, *context_, *dialect_, SemanticSettings(), nostdlib);
    // The null parent makes this the outermost scope, so a lookup from it has nowhere further to
    // go.
    global_ = createScope(scopes_, DECLARATION_SCOPE, nullptr);
    actions_->declareBuiltinFunctions(global_, *identifiers_);
  }
  IdentifierInfo* name(const char* text) { return &identifiers_->get(StringRef(text)); }
  // Gives the declaration bound to the name, or null if there is none. It only looks the name up:
  // a deferred set stays a set, and a missing name gives no diagnostic.
  Declaration* bound(const char* text) {
    return ScopeLookup(global_, name(text), LookupOptions()).getDeclaration();
  }
  // The signatures of the chain that the name's first use instantiates.
  std::vector<std::string> overloads(const char* text) {
    // Resolving the name as an expression is what instantiates a deferred set, so calling this
    // helper changes what bound() returns afterwards.
    Expression* reference =
        actions_->actOnIdentifierExpression(global_, name(text), SourceLocation());
    std::vector<std::string> signatures;
    // An undeclared name gives a null expression, which becomes an empty list here.
    if (reference == nullptr) return signatures;
    auto* function =
        static_cast<FunctionRefExpr*>(reference)->getDeclaration()->getAs<FunctionLikeDecl>();
    // The reference names the head of the chain, and getPreviousOverload leads through the rest
    // until null. The list therefore keeps chain order, with the head as its first element.
    for (; function != nullptr; function = function->getPreviousOverload()) {
      InlineByteVector text;
      function->appendSignatureText(text, MatrixOrder::ROW_MAJOR, true, false);
      std::string signature = text.data();
      // Texture functions get their variant number appended, as in "#5", because the expectations
      // pin the number along with the signature. Math functions have no such suffix.
      if (auto* texture = function->getAs<BuiltinTextureFunctionDecl>())
        signature += " #" + std::to_string(texture->getSignatureVariant());
      signatures.push_back(signature);
    }
    return signatures;
  }

  // An optional lets the language scope begin in SetUp and end in TearDown, instead of living as
  // long as the fixture object.
  std::optional<MessageLanguageScope> scope_;
  testing::CapturingConsumer consumer_;
  LexerTokenRangeResolver resolver_;
  UniquePtr<SourceManager> manager_;
  UniquePtr<DiagnosticEngine> engine_;
  UniquePtr<CgDialect> dialect_;
  UniquePtr<IdentifierTable> identifiers_;
  // A plain pointer that TearDown releases through destroyAstContext; no smart pointer owns it.
  AstContext* context_ = nullptr;
  UniquePtr<SemanticAnalyzer> actions_;
  // Holds the scopes that createScope makes, and destroyScopes frees them. global_ points at one
  // of them and must not be used after that.
  ScopeList scopes_;
  Scope* global_ = nullptr;
};

TEST_F(BuiltinSetsTest, MathSetsInstantiateInTableOrder) {
  declare(true, false);
  EXPECT_EQ(bound("abs")->getKind(), DeclKind::BUILTIN_SET);
  // Three element types, float, fixed and half in that order, times sizes 1 to 4 give the twelve
  // overloads.
  EXPECT_EQ(overloads("abs"), (std::vector<std::string>{
                                  "float abs(float)", "float2 abs(float2)", "float3 abs(float3)",
                                  "float4 abs(float4)", "fixed abs(fixed)", "fixed2 abs(fixed2)",
                                  "fixed3 abs(fixed3)", "fixed4 abs(fixed4)", "half abs(half)",
                                  "half2 abs(half2)", "half3 abs(half3)", "half4 abs(half4)"}));
  // The first use replaced the set in its Scope.
  EXPECT_EQ(bound("abs")->getKind(), DeclKind::BUILTIN_MATH_FUNCTION);
  // Checking count, first and last is enough to show the range of each chain. The return type of
  // dot stays scalar even at size 4, frexp marks its second parameter as out, and the bit casts
  // have one overload per size, hence 4.
  struct Expectation {
    const char* name;
    std::uint32_t count;
    const char* first;
    const char* last;
  } cases[] = {
      {"max", 12, "float max(float, float)", "half4 max(half4, half4)"},
      {"frexp", 12, "float frexp(float, out float)", "half4 frexp(half4, out half4)"},
      {"dot", 12, "float dot(float, float)", "half dot(half4, half4)"},
      {"floatToIntBits", 4, "int floatToIntBits(float)", "int4 floatToIntBits(float4)"},
      {"intBitsToFloat", 4, "float intBitsToFloat(int)", "float4 intBitsToFloat(int4)"},
  };
  for (const Expectation& c : cases) {
    const std::vector<std::string> found = overloads(c.name);
    // ASSERT stops the test on a wrong count, so front() and back() are not reached with an empty
    // list.
    ASSERT_EQ(found.size(), c.count) << c.name;
    EXPECT_EQ(found.front(), c.first) << c.name;
    EXPECT_EQ(found.back(), c.last) << c.name;
  }
  // Instantiating a set must stay silent; a diagnostic from any of the uses above would be counted
  // here.
  EXPECT_EQ(consumer_.size(), 0u);
}

TEST_F(BuiltinSetsTest, TextureSetsMakeOneFunctionPerSamplerFamily) {
  declare(true, false);
  // Compare forms (variant bit 4) exist for the float family alone.
  EXPECT_EQ(overloads("tex2D"),
            (std::vector<std::string>{
                "float4 tex2D(sampler2D, float2) #1", "int4 tex2D(isampler2D, float2) #1",
                "unsigned int4 tex2D(usampler2D, float2) #1",
                "float4 tex2D(sampler2D, float2, float2, float2) #5",
                "int4 tex2D(isampler2D, float2, float2, float2) #5",
                "unsigned int4 tex2D(usampler2D, float2, float2, float2) #5",
                "float4 tex2D(sampler2D, float2, int) #3", "int4 tex2D(isampler2D, float2, int) #3",
                "unsigned int4 tex2D(usampler2D, float2, int) #3",
                "float4 tex2D(sampler2D, float2, float2, float2, int) #7",
                "int4 tex2D(isampler2D, float2, float2, float2, int) #7",
                "unsigned int4 tex2D(usampler2D, float2, float2, float2, int) #7",
                "float4 tex2D(sampler2D, float3) #17",
                "float4 tex2D(sampler2D, float3, float2, float2) #21",
                "float4 tex2D(sampler2D, float3, int) #19",
                "float4 tex2D(sampler2D, float3, float2, float2, int) #23"}));
  // A size query has its own variant, 8, and returns int3 for each family, so the family changes
  // only the sampler parameter.
  EXPECT_EQ(overloads("texCUBEsize"),
            (std::vector<std::string>{"int3 texCUBEsize(samplerCUBE, int) #8",
                                      "int3 texCUBEsize(isamplerCUBE, int) #8",
                                      "int3 texCUBEsize(usamplerCUBE, int) #8"}));
  EXPECT_EQ(overloads("texRECTfetch"),
            (std::vector<std::string>{"float4 texRECTfetch(samplerRECT, int4) #1",
                                      "int4 texRECTfetch(isamplerRECT, int4) #1",
                                      "unsigned int4 texRECTfetch(usamplerRECT, int4) #1",
                                      "float4 texRECTfetch(samplerRECT, int4, int2) #3",
                                      "int4 texRECTfetch(isamplerRECT, int4, int2) #3",
                                      "unsigned int4 texRECTfetch(usamplerRECT, int4, int2) #3"}));
  // tex1Dcmplod keeps its compare forms for all three families.
  EXPECT_EQ(overloads("tex1Dcmplod").size(), 6u);
  EXPECT_EQ(overloads("tex2Dcmplod").size(), 2u);
  // Entries 0 to 2 are the three families of the first form, so entry 3 is the float family of the
  // second form, the one with two extra float2 parameters.
  EXPECT_EQ(overloads("tex2DARRAY")[3],
            "float4 tex2DARRAY(sampler2DARRAY, float3, float2, float2) #5");
}

// Every name of the two families is declared, and its overloads carry the name's index and
// take the sampler its name describes (tex1DARRAYbias a sampler1DARRAY, texCUBEsize a
// samplerCUBE), which ties the signature table to the name table.
TEST_F(BuiltinSetsTest, EveryNameInstantiatesWithItsIndexAndSampler) {
  declare(true, false);
  for (std::uint32_t index = 0; index < BUILTIN_MATH_FUNCTION_COUNT; ++index) {
    const char* text = getBuiltinMathFunctionName(index);
    auto* reference = static_cast<FunctionRefExpr*>(
        actions_->actOnIdentifierExpression(global_, name(text), SourceLocation()));
    ASSERT_NE(reference, nullptr) << text;
    // castAs demands a math function, and only the declaration that the reference names is
    // checked. The texture loop below walks the entire chain instead.
    auto* function = reference->getDeclaration()->castAs<BuiltinMathFunctionDecl>();
    EXPECT_EQ(function->getMathFunctionIndex(), index) << text;
  }
  for (std::uint32_t index = 0; index < BUILTIN_TEXTURE_FUNCTION_COUNT; ++index) {
    const std::string text = getBuiltinTextureFunctionName(index);
    // Drops the leading "tex", so tex1DARRAYbias becomes 1DARRAYbias and, once the suffix is
    // removed, 1DARRAY.
    std::string dimension = text.substr(3);
    // The longer suffixes must come first. If "lod" were tried before "cmplod", tex2Dcmplod would
    // leave 2Dcmp, which no sampler type matches. The break removes one suffix at most.
    for (const char* suffix : {"cmpbias", "cmplod", "proj", "bias", "lod", "size", "fetch"}) {
      const std::string tail = suffix;
      // The size test keeps the subtraction below from wrapping around and ensures that something
      // remains as the dimension.
      if (dimension.size() > tail.size() &&
          dimension.compare(dimension.size() - tail.size(), tail.size(), tail) == 0) {
        dimension.resize(dimension.size() - tail.size());
        break;
      }
    }
    auto* reference = static_cast<FunctionRefExpr*>(
        actions_->actOnIdentifierExpression(global_, name(text.c_str()), SourceLocation()));
    ASSERT_NE(reference, nullptr) << text;
    for (auto* function = reference->getDeclaration()->getAs<FunctionLikeDecl>();
         function != nullptr; function = function->getPreviousOverload()) {
      EXPECT_EQ(function->castAs<BuiltinTextureFunctionDecl>()->getTextureFunctionIndex(), index)
          << text;
      InlineByteVector sampler;
      function->getParameter(0)->getType()->appendText(sampler, MatrixOrder::ROW_MAJOR, true,
                                                       false);
      const std::string samplerText = sampler.data();
      // Searching for "sampler" skips the family prefix, so isampler2D and usampler2D both compare
      // as sampler2D. If the first parameter were not a sampler, find() would return npos and
      // substr() would throw.
      EXPECT_EQ(samplerText.substr(samplerText.find("sampler")), "sampler" + dimension) << text;
    }
  }
  EXPECT_EQ(consumer_.size(), 0u);
}

TEST_F(BuiltinSetsTest, ImmediateInstantiationJoinsTheGlobalContext) {
  // Without deferral the names are already bound to functions, so the checks below need no
  // expression to trigger them.
  declare(false, false);
  EXPECT_EQ(bound("normalize")->getKind(), DeclKind::BUILTIN_MATH_FUNCTION);
  EXPECT_EQ(bound("tex3Dproj")->getKind(), DeclKind::BUILTIN_TEXTURE_FUNCTION);
  std::uint32_t math = 0;
  std::uint32_t texture = 0;
  // Every instantiated overload is counted, not just the head of each chain, because each one is a
  // declaration of the global context.
  for (Declaration* declaration : context_->getGlobalContext()->getDecls()) {
    if (declaration->getKind() == DeclKind::BUILTIN_MATH_FUNCTION) ++math;
    if (declaration->getKind() == DeclKind::BUILTIN_TEXTURE_FUNCTION) ++texture;
  }
  // Eleven unary, two binary, frexp and dot over twelve types; three bit casts over four.
  EXPECT_EQ(math, 15u * 12u + 3u * 4u);
  // 153 is only a lower bound, since names with several forms add more than one function per
  // family. The math count above is exact: 180 + 12 = 192.
  EXPECT_GT(texture, 51u * 3u);
}

// With nostdlib set the names stay unbound, so using one takes the ordinary path for undeclared
// identifiers: a null expression and an error. The single diagnostic also shows that the two
// lookups before it reported nothing.
TEST_F(BuiltinSetsTest, NostdlibDeclaresNothing) {
  declare(true, true);
  EXPECT_EQ(bound("abs"), nullptr);
  EXPECT_EQ(bound("tex2D"), nullptr);
  EXPECT_EQ(actions_->actOnIdentifierExpression(global_, name("abs"), SourceLocation()), nullptr);
  ASSERT_EQ(consumer_.size(), 1u);
  EXPECT_EQ(consumer_.lines(), "error 5416 unexpected undeclared identifier 'abs'\n");
}

using Case = testing::ProgramCase;

// Fragment programs.
void runCases(const std::vector<Case>& cases) {
  // Each case holds a label, the program text and the diagnostics expected from it, in order.
  testing::expectProgramDiagnostics(cases, VORNA_PROGRAM_FRAGMENT);
}

// A fragment program with samplers of the three families in scope; its body must give an
// error that shows the type of `value`.
std::string withValue(const std::string& declaration) {
  // The declaration is pasted in as the first statement of main and must introduce a variable
  // named value; it may use s, si, su, sc, c and h. The error spells the declared type of value,
  // so a case has to declare it with the type it expects from the call.
  return "uniform sampler2D s; uniform isampler2D si; uniform usampler1D su; uniform samplerCUBE "
         "sc;\n"
         "float4 main(float4 c : TEXCOORD0, half3 h : TEXCOORD1) : COLOR {\n  " +
         declaration + "\n  sampler2D shown = value;\n  return c;\n}\n";
}

TEST(BuiltinActionsTest, ResultTypesOfCalls) {
  // The sampler families decide the result: si is signed and gives int4, while su is unsigned and
  // gives unsigned int4. dot collapses to a scalar of its argument's element type, and
  // floatToIntBits maps float2 to int2.
  runCases({
      {"dot gives the scalar",
       withValue("float value = dot(c.xyz, c.xyz);"),
       {"error 5472 \'float\' cannot be cast to \'sampler2D\'. Sized samplers may only be cast to "
        "abstract ones of the same type"}},
      {"dot of half vectors",
       withValue("half value = dot(h, h);"),
       {"error 5472 \'half\' cannot be cast to \'sampler2D\'. Sized samplers may only be cast to "
        "abstract ones of the same type"}},
      {"floatToIntBits keeps the size",
       withValue("int2 value = floatToIntBits(c.xy);"),
       {"error 5472 \'int2\' cannot be cast to \'sampler2D\'. Sized samplers may only be cast to "
        "abstract ones of the same type"}},
      {"signed sampler family",
       withValue("int4 value = tex2D(si, c.xy);"),
       {"error 5472 \'int4\' cannot be cast to \'sampler2D\'. Sized samplers may only be cast to "
        "abstract ones of the same type"}},
      {"unsigned sampler family",
       withValue("unsigned int4 value = tex1D(su, c.x);"),
       {"error 5472 \'unsigned int4\' cannot be cast to \'sampler2D\'. Sized samplers may only be "
        "cast to abstract ones of the same type"}},
      {"size queries",
       withValue("int3 value = texCUBEsize(sc, 0);"),
       {"error 5472 \'int3\' cannot be cast to \'sampler2D\'. Sized samplers may only be cast to "
        "abstract ones of the same type"}},
  });
}

TEST(BuiltinActionsTest, Calls) {
  // In the frexp case the literal 1.0 cannot receive the output, which gives two errors, yet value
  // is still declared and the usual cast error follows. In the compare case tex2D has float3
  // coordinates for the float family alone, so si selects a float2 overload and the warning names
  // the narrowing. The last case writes its own program because withValue has no isampler1D.
  runCases({
      {"math and texture calls",
       withValue("float4 value = tex2D(s, c.xy) + texCUBE(sc, c.xyz) + tex2Dproj(s, c);\n"
                 "  float e; float m = frexp(c.x, e) + max(c.y, 1.0);") +
           "",
       {"error 5472 \'float4\' cannot be cast to \'sampler2D\'. Sized samplers may only be cast to "
        "abstract ones of the same type"}},
      {"frexp needs a variable for its output",
       withValue("float value = frexp(c.x, 1.0);"),
       {"error 5482 invalid l-value: can't assign to this expression",
        "error 5487 a non-const variable argument is needed for function parameters marked 'out' "
        "or 'inout'",
        "error 5472 \'float\' cannot be cast to \'sampler2D\'. Sized samplers may only be cast to "
        "abstract ones of the same type"}},
      // Without a compare form of the signed family the coordinate narrows to a float2.
      {"compare forms take float samplers only",
       withValue("int4 value = tex2D(si, c.xyz);"),
       {"warning 5202 implicit cast from 'float3' to 'float2'",
        "note 5005 function 'tex2D' that caused the implict cast was declared here",
        "error 5472 'int4' cannot be cast to 'sampler2D'. Sized samplers may only be cast to "
        "abstract ones of the same type"}},
      {"tex1Dcmplod has compare forms for every family",
       "uniform isampler1D si;\nfloat4 main(float4 c : TEXCOORD0) : COLOR { int4 value = "
       "tex1Dcmplod(si, c); return value; }\n",
       // The front end accepts the call; this target cannot sample it.
       {"error 6444 profile 'qev_fp_tarn' does not support 'int4 tex1Dcmplod(isampler1D, "
        "float4)'"}},
  });
}

}  // namespace
}  // namespace vorna
