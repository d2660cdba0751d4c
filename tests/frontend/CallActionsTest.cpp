// Calls and overload resolution: small programs through the public interface, and, where
// the interface cannot show it (which declaration a call selected, the warnings every
// compile suppresses), the front half run directly over the same programs.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "diagnostics/CgDialect.h"
#include "diagnostics/DiagnosticEngine.h"
#include "diagnostics/FrontEndCatalogue.h"
#include "driver/StandardLibraryDeclarations.h"
#include "frontend/AstContext.h"
#include "frontend/Declaration.h"
#include "frontend/Expression.h"
#include "frontend/Parser.h"
#include "frontend/SemanticAnalyzer.h"
#include "frontend/Statement.h"
#include "interface/ShaderPrograms.h"
#include "preprocessor/IdentifierTable.h"
#include "preprocessor/LexerTokenRangeResolver.h"
#include "preprocessor/PragmaProcessor.h"
#include "preprocessor/Preprocessor.h"
#include "source/IncludeLoader.h"
#include "source/MemoryBuffer.h"
#include "source/NativeFileSystem.h"
#include "source/SourceManager.h"
#include "support/CapturingConsumer.h"
#include "support/CountingAllocator.h"
#include "support/FrontHalfFixture.h"
#include "support/MessageLanguage.h"

namespace vorna::testing {
namespace {

using Case = ProgramCase;

// Vertex programs.
void runCases(const std::vector<Case>& cases) {
  expectProgramDiagnostics(cases);
}

// Each case pairs a program with the whole list of diagnostics expected from it, and an empty list
// stands for a program that must compile without any. Where the chosen overload would otherwise be
// invisible, the program adds a cast that must fail, so that the error text names the type of the
// call. In the first case g(int, int) returns float2 and g(float, float) returns float3. The cast
// to float4 is rejected for 'float2', which proves that the int version was taken. The cast of
// max(h, 1.0) to sampler shows 'half' in the same way.
TEST(CallActionsTest, OverloadResolution) {
  runCases({
      {"positional filtering keeps g(int, int)",
       "float2 g(int a, int b) { return float2(a, b); }\n"
       "float3 g(float a, float b) { return float3(a, b, 0); }\n"
       "float4 main(int i : TEXCOORD0, float f : TEXCOORD1) : COLOR { return (float4)g(i, f); }\n",
       {"error 5424 can't cast from 'float2' to 'float4'. Please use swizzles to widen vectors"}},
      {"a vector reaches a struct parameter through its first member",
       "struct S { float x; };\n"
       "float k(S s) { return s.x; }\n"
       "float4 main(float2 v : TEXCOORD0) : COLOR { return k(v); }\n",
       {"warning 5202 implicit cast from 'float2' to 'S'",
        "note 5005 function 'k' that caused the implict cast was declared here"}},
      {"promotion to either of two types is ambiguous",
       "float h(float x) { return x; }\n"
       "float h(half x) { return x; }\n"
       "float4 main(int i : TEXCOORD0) : COLOR { return h(i); }\n",
       {"error 5476 ambiguous call to 'h'. Found 2 possible candidates:",
        "note 5000 could be: float h(float x)", "note 5001 or      : float h(half x)"}},
      {"truncation to either of two types is ambiguous",
       "float h(float x) { return x; }\n"
       "float h(half x) { return x; }\n"
       "float4 main(float2 v : TEXCOORD0) : COLOR { return h(v); }\n",
       {"error 5476 ambiguous call to 'h'. Found 2 possible candidates:",
        "note 5000 could be: float h(float x)", "note 5001 or      : float h(half x)"}},
      {"more arguments than any candidate takes",
       "float k(float x) { return x; }\n"
       "float k(float2 x) { return x.x; }\n"
       "float4 main() : COLOR { return k(1.0, 2.0, 3); }\n",
       {"error 5479 incompatible argument list for call to 'k'. Found 2 possible candidates:",
        "note 5004 function was called with params: (float, float, int)",
        "note 5000 could be: float k(float x)", "note 5001 or      : float k(float2 x)"}},
      {"no conversion at one position",
       "struct S { float x; }; uniform sampler2D t;\n"
       "float k(float x, S s) { return x; }\n"
       "float4 main() : COLOR { return k(1.0, t); }\n",
       {"error 5479 incompatible argument list for call to 'k'. Found 1 possible candidates:",
        "note 5004 function was called with params: (float, sampler2D)",
        "note 5000 could be: float k(float x, S s)"}},
      {"the literal adopts half and max(half, half) is taken",
       "float4 main(half h : TEXCOORD0) : COLOR { return (sampler)max(h, 1.0); }\n",
       {"error 5472 'half' cannot be cast to 'sampler'. Sized samplers may only be cast to abstract "
        "ones of the same type"}},
      {"a narrowing argument warns with the function that caused it",
       "float len(float2 v) { return v.x + v.y; }\n"
       "float4 main(float3 v : TEXCOORD0) : COLOR { return len(v); }\n",
       {"warning 5202 implicit cast from 'float3' to 'float2'",
        "note 5005 function 'len' that caused the implict cast was declared here"}},
      {"standard library and built-in functions",
       "uniform float4x4 m; uniform sampler2D t;\n"
       "float4 main(float4 p : TEXCOORD0, float3 n : TEXCOORD1) : COLOR {\n"
       "  float3 l = normalize(n);\n"
       "  float d = max(dot(l, float3(0, 1, 0)), 0);\n"
       "  float4 c = tex2D(t, p.xy) * lerp(0.5, 1.0, d);\n"
       "  return mul(m, p) + mul(p, m) + c * pow(saturate(d), 8) + clamp(p, 0.0, 1.0);\n"
       "}\n",
       {}},
  });
}

// The notes of an unmatched or ambiguous call list the candidates in declaration order: a
// built-in set in table order, then the standard library's text and the program, oldest first.
std::vector<std::string> candidateNotes(const std::vector<std::string>& signatures) {
  // The number and wording of a note depend only on its place: the first signature gets 5000
  // "could be", later ones get 5001 "or". Both prefixes are ten characters wide, so the signatures
  // line up. {"float m(float x)", "float m(float2 x)"} becomes "note 5000 could be: float m(float
  // x)" and "note 5001 or      : float m(float2 x)". An empty list gives no notes.
  std::vector<std::string> notes;
  for (const std::string& signature : signatures)
    notes.push_back(std::string(notes.empty() ? "note 5000 could be: " : "note 5001 or      : ")
                        .append(signature));
  return notes;
}

// The head is taken by value and extended, so a named list passed in stays unchanged. The last
// case of the next test relies on this form: the 21 lerp signatures joined with one user overload
// give the 22 candidates its message counts.
std::vector<std::string> joined(std::vector<std::string> head, const std::vector<std::string>& tail) {
  head.insert(head.end(), tail.begin(), tail.end());
  return head;
}

TEST(CallActionsTest, CandidateNotesFollowDeclarationOrder) {
  // The order is part of the expectation: three scalar forms first, then float, half and fixed
  // vectors of sizes 2 to 4, each size with a vector d before a scalar d. That makes 3 + 3 * 3 * 2
  // = 21 entries, the number the error text must show. A change to the order or number of lerp
  // declarations in the library text has to be repeated here.
  const std::vector<std::string> lerps = {
      "float lerp(float a, float b, float d)",      "half lerp(half a, half b, half d)",
      "fixed lerp(fixed a, fixed b, fixed d)",      "float2 lerp(float2 a, float2 b, float2 d)",
      "float2 lerp(float2 a, float2 b, float d)",   "float3 lerp(float3 a, float3 b, float3 d)",
      "float3 lerp(float3 a, float3 b, float d)",   "float4 lerp(float4 a, float4 b, float4 d)",
      "float4 lerp(float4 a, float4 b, float d)",   "half2 lerp(half2 a, half2 b, half2 d)",
      "half2 lerp(half2 a, half2 b, half d)",       "half3 lerp(half3 a, half3 b, half3 d)",
      "half3 lerp(half3 a, half3 b, half d)",       "half4 lerp(half4 a, half4 b, half4 d)",
      "half4 lerp(half4 a, half4 b, half d)",       "fixed2 lerp(fixed2 a, fixed2 b, fixed2 d)",
      "fixed2 lerp(fixed2 a, fixed2 b, fixed d)",   "fixed3 lerp(fixed3 a, fixed3 b, fixed3 d)",
      "fixed3 lerp(fixed3 a, fixed3 b, fixed d)",   "fixed4 lerp(fixed4 a, fixed4 b, fixed4 d)",
      "fixed4 lerp(fixed4 a, fixed4 b, fixed d)"};
  // Every call here has an argument count that no candidate accepts, so the whole overload set is
  // listed and its order can be checked. For example, lerp(1.0) fits neither the library's
  // three-parameter forms nor the two-parameter user overload. The built-in min signatures carry
  // no parameter names, unlike those that come from declared text.
  runCases({
      {"three user overloads, oldest first",
       "float m(float x) { return x; }\n"
       "float m(float2 x) { return x.x; }\n"
       "float m(float3 x) { return x.x; }\n"
       "float4 main() : COLOR { return m(1.0, 2.0); }\n",
       joined({"error 5479 incompatible argument list for call to 'm'. Found 3 possible candidates:",
               "note 5004 function was called with params: (float, float)"},
              candidateNotes({"float m(float x)", "float m(float2 x)", "float m(float3 x)"}))},
      {"the standard library's text in its own order",
       "float4 main() : COLOR { return lerp(1.0, 2.0); }\n",
       joined({"error 5479 incompatible argument list for call to 'lerp'. Found 21 possible "
               "candidates:",
               "note 5004 function was called with params: (float, float)"},
              candidateNotes(lerps))},
      {"a built-in set in table order",
       "float4 main() : COLOR { return min(1.0, 2.0, 3.0); }\n",
       joined({"error 5479 incompatible argument list for call to 'min'. Found 12 possible "
               "candidates:",
               "note 5004 function was called with params: (float, float, float)"},
              candidateNotes({"float min(float, float)", "float2 min(float2, float2)",
                              "float3 min(float3, float3)", "float4 min(float4, float4)",
                              "fixed min(fixed, fixed)", "fixed2 min(fixed2, fixed2)",
                              "fixed3 min(fixed3, fixed3)", "fixed4 min(fixed4, fixed4)",
                              "half min(half, half)", "half2 min(half2, half2)",
                              "half3 min(half3, half3)", "half4 min(half4, half4)"}))},
      {"a user overload follows the library's text",
       "float lerp(float2x2 a, float b) { return b; }\n"
       "float4 main() : COLOR { return lerp(1.0); }\n",
       joined({"error 5479 incompatible argument list for call to 'lerp'. Found 22 possible "
               "candidates:",
               "note 5004 function was called with params: (float)"},
              candidateNotes(joined(lerps, {"float lerp(float2x2 a, float b)"})))},
  });
}

// The first three cases call something that is not a function. A parenthesised value and a plain
// variable give 5473, while a data member gives 5475 with a note at its declaration. The other
// failures concern outputs: a literal is no l-value and draws two errors, and an int variable for
// an 'out float' is refused instead of being converted. The swizzle v.zw must be accepted for an
// inout parameter, because it can be written as well as read.
TEST(CallActionsTest, CalleesAndArguments) {
  runCases({
      {"call of a parenthesised value",
       "float4 main() : COLOR { return (1)(2); }\n",
       {"error 5473 expected a function name"}},
      {"call of a variable",
       "float4 main(float4 v : TEXCOORD0) : COLOR { return v(2); }\n",
       {"error 5473 expected a function name"}},
      {"call of a data member",
       "struct S { float x; }; uniform S s;\n"
       "float4 main() : COLOR { return s.x(1); }\n",
       {"error 5475 'x' was not declared as a function", "note 1003 declaration is here"}},
      {"literal for an out parameter",
       "void f(out float x) { x = 1.0; }\n"
       "float4 main() : COLOR { f(1.0); return float4(1, 1, 1, 1); }\n",
       {"error 5482 invalid l-value: can't assign to this expression",
        "error 5487 a non-const variable argument is needed for function parameters marked 'out' or "
        "'inout'"}},
      {"variable of another type for an out parameter",
       "void f(out float x) { x = 1.0; }\n"
       "float4 main() : COLOR { int n; f(n); return float4(n, n, n, n); }\n",
       {"error 5504 parameter of type 'float' is a function output and does not permit argument of "
        "mismatching type 'int'"}},
      {"write mask for an inout parameter",
       "void twice(inout float2 x) { x *= 2; }\n"
       "float4 main(float4 v : TEXCOORD0) : COLOR { twice(v.zw); return v; }\n",
       {}},
      {"method call",
       "struct S { float k; float scaled(float x) { return x * k; } };\n"
       "uniform S s;\n"
       "float4 main() : COLOR { return s.scaled(2.0); }\n",
       {}},
  });
}

// Error 4104 for the template syntax comes first in each case and does not end the analysis, so
// the second error shows what was decided about the format itself. The suggested sampler follows
// the component type: int4 on sampler2D leads to isampler2D, and half4 on usamplerCUBE leads to
// samplerCUBE. In the last case the format is accepted, and the failing cast names 'half2', which
// shows that the format became the type of the call.
TEST(CallActionsTest, TextureResultFormats) {
  runCases({
      {"result format on a user function",
       "float u(float x) { return x; }\n"
       "float4 main() : COLOR { return u<float>(1.0); }\n",
       {"error 4104 function calls using template syntax are not permitted",
        "error 5510 'result format' syntax may only be used with texture query functions"}},
      {"integer format of a float sampler",
       "uniform sampler2D t;\n"
       "float4 main(float2 uv : TEXCOORD0) : COLOR { return tex2D<int4>(t, uv); }\n",
       {"error 4104 function calls using template syntax are not permitted",
        "error 5508 sampler type 'sampler2D' may not be used with result format 'int'. Please use "
        "sampler type 'isampler2D'"}},
      {"float format of an unsigned sampler",
       "uniform usamplerCUBE t;\n"
       "float4 main(float3 d : TEXCOORD0) : COLOR { return texCUBE<half4>(t, d); }\n",
       {"error 4104 function calls using template syntax are not permitted",
        "error 5508 sampler type 'usamplerCUBE' may not be used with result format 'half'. Please use "
        "sampler type 'samplerCUBE'"}},
      {"matrix format",
       "uniform sampler2D t;\n"
       "float4 main(float2 uv : TEXCOORD0) : COLOR { return tex2D<float2x2>(t, uv)[0].xyxy; }\n",
       {"error 4104 function calls using template syntax are not permitted",
        "error 5513 texture query result formats must be numeric types"}},
      {"qualifier in a format",
       "uniform sampler2D t;\n"
       "float4 main(float2 uv : TEXCOORD0) : COLOR { return tex2D<const float4>(t, uv); }\n",
       {"error 4104 function calls using template syntax are not permitted",
        "error 5512 keyword 'const' is not allowed for texture query result format types"}},
      {"format that fits the sampler is the call's type",
       "uniform sampler2D t;\n"
       "float4 main(float2 uv : TEXCOORD0) : COLOR { return (float4)tex2D<half2>(t, uv); }\n",
       {"error 4104 function calls using template syntax are not permitted",
        "error 5424 can't cast from 'half2' to 'float4'. Please use swizzles to widen vectors"}},
  });
}

// ---- The front half run directly ---------------------------------------------------------

// Parses a program after the standard library's declarations with the real semantic
// actions, keeping the syntax tree for inspection. Optionally the warnings that every
// compile suppresses are let through.
class AnalyzerTest : public RuntimeTest {
protected:
  // The base fixture is set up before anything is built here and torn down after release(), so all
  // objects made by prepare() and analyze() live within its lifetime.
  void SetUp() override {
    RuntimeTest::SetUp();
    prepare();
  }

  void TearDown() override {
    release();
    RuntimeTest::TearDown();
  }

  // Builds the objects that do not depend on a program; analyze() adds the loader, preprocessor
  // and syntax tree. A test that analyzes several programs must call release() and prepare()
  // between them, since one round of these objects serves one program.
  void prepare() {
    scope_.emplace();
    manager_ = makeUnique<SourceManager>();
    // The engine is given the addresses of the language scope and the source manager, so both have
    // to exist by now.
    engine_ = DiagnosticEngine::create(&consumer_, &*scope_, &resolver_, manager_.get());
    engine_->addCatalogue(createFrontEndCatalogue());
    engine_->setExtensionsAsErrors(true);
    // Engine and manager refer to each other, so this second link can be made only after both have
    // been created.
    manager_->setDiagnosticEngine(engine_.get());
    // release() leaves the dialect in place, and emplace() replaces it here. By then the syntax
    // tree and the preprocessor that were given its address are already gone.
    dialect_.emplace(DIALECT_STANDARD, DIALECT_MODE_CG);
    dialect_->setExtensions(false);
  }

  // Takes the objects down in roughly the reverse order of their making, users before what they
  // use. It also runs when analyze() was never called, as in the first round of the allocator
  // test, and then context_ is null and the preprocessor, search paths and loader are empty.
  void release() {
    destroyAstContext(context_);
    // TearDown() calls release() again after a test has done so itself, so the pointer must not
    // keep the address of a destroyed context.
    context_ = nullptr;
    // The preprocessor was handed the loader, the search paths, the manager and the engine, so it
    // goes before all of them.
    preprocessor_.reset();
    searchPaths_.reset();
    loader_.reset();
    engine_.reset();
    manager_.reset();
    scope_.reset();
    // The consumer lives as long as the fixture, so its captured lines are dropped here. Otherwise
    // the next program would be compared with the output of the previous one as well.
    consumer_.clear();
  }

  // Runs the front half once over the text: it registers the program and the library as buffers,
  // stacks both in the preprocessor, and parses them into context_, which stays alive for the test
  // to inspect. Diagnostics end up in consumer_.
  void analyze(const std::string& text, bool unsuppressed) {
    // With new overrides, warnings such as 5201 reach the consumer. The g(i, f) call shows the
    // difference: the program table expects no warning for passing a float to an int parameter,
    // while the test here that passes true expects 5201 for that argument.
    if (unsuppressed) engine_->setOverrides(DiagnosticOverridesRef::create().get());
    // The copy comes from the module's allocator because the allocator test counts global
    // allocations across this whole function. One extra byte holds the terminating zero, which is
    // not part of the size given to the buffer.
    char* data = static_cast<char*>(vorna::allocate(text.size() + 1));
    std::memcpy(data, text.data(), text.size());
    data[text.size()] = '\0';
    const std::uint32_t mainId = manager_->addBuffer(
        MemoryBuffer::create(data, static_cast<std::uint32_t>(text.size()), "main.cg", true, nullptr, 0, 0,
                             nullptr),
        true, false, SourceLocation());
    // The library text is a static array, so it is used in place without a copy. Its ownership and
    // library flags are the opposite of those of the program's buffer.
    const std::uint32_t libraryId = manager_->addBuffer(
        MemoryBuffer::create(standardLibraryDeclarations, standardLibraryDeclarationsLength, "<internal>", false,
                             nullptr, 0xFFFFFFFF, 0xFFFFFFFF, nullptr),
        false, true, SourceLocation());
    // The programs include nothing, so the loader is never asked for a file.
    loader_ = createNativeFileSystem();
    searchPaths_ = makeUnique<PathList>();
    preprocessor_ = Preprocessor::create(loader_.get(), searchPaths_.get(), manager_.get(), engine_.get(),
                                         &*dialect_, StringRef(), false, false);
    // Entered files form a stack and the one entered last is read first. The program goes in first
    // and the library on top of it, so the library's declarations are parsed before the program
    // that uses them. Swapping the two calls would put the program ahead of the functions it
    // calls.
    preprocessor_->enterSourceFile(mainId, true);
    preprocessor_->enterSourceFile(libraryId, false);
    context_ = AstContext::create(&*dialect_, 1);
    UniquePtr<SemanticAnalyzer> analyzer =
        createSemanticAnalyzer(*engine_, *context_, *dialect_, SemanticSettings(), false);
    {
      PragmaProcessor pragmas(*preprocessor_, &analyzer->getStatementAttributeSink(), *engine_, *dialect_);
      Parser parser(pragmas, *analyzer, *engine_, *dialect_, false);
      parser.parseTranslationUnit(preprocessor_->getIdentifierTable());
    }
  }

  // The calls in the bodies of the program's functions, in source order.
  std::vector<const CallExpr*> calls() const {
    // Prototypes without a body are skipped, which keeps the library's many declarations out of
    // the result. The pointers lead into the tree of context_ and are good only until release().
    std::vector<const CallExpr*> found;
    auto* unit = context_->getTranslationUnit()->castAs<TranslationUnitDecl>();
    for (Declaration* declaration : unit->getContext().getDecls())
      if (auto* function = declaration->getAs<FunctionDecl>())
        if (function->getBody() != nullptr) collectCalls(function->getBody(), found);
    return found;
  }

  // The position of a function among the declarations of its name in the translation
  // unit, counted from the first one written.
  std::int32_t declarationIndex(const Declaration* function) const {
    // The comparison with the function itself comes before the count, so the result is the number
    // of function declarations of the same name ahead of it: 0 for the first. A function that is
    // not among the unit's declarations gives -1.
    std::int32_t index = 0;
    auto* unit = context_->getTranslationUnit()->castAs<TranslationUnitDecl>();
    for (Declaration* declaration : unit->getContext().getDecls()) {
      if (declaration == function) return index;
      if (declaration->isFunctionLike() && declaration->getName() == function->getName()) ++index;
    }
    return -1;
  }

  // Spells the function as the candidate notes do, with return type, name and parameters, for
  // example "float4 mul(float4x4 mtx, float4 v)". This lets a test name the selected overload as
  // text.
  std::string signature(const Declaration* function) const {
    InlineByteVector text;
    function->appendSignatureText(text, MatrixOrder::ROW_MAJOR, true, true);
    return text.data();
  }

  // Walks the tree in post-order and appends to the caller's list. For an expression such as
  // g(f(1)) the inner f is recorded before g, and for mul(m, v) + mul(v, m) the left call is
  // recorded first. Tests index the result by this order.
  static void collectCalls(const AstNode* node, std::vector<const CallExpr*>& found) {
    // Checking for null on entry lets the loop below pass on each child slot without looking at it
    // first.
    if (node == nullptr) return;
    // Arguments lie in front of a call, so children come first and calls in source order.
    const std::uint32_t count = node->getChildCount();
    AstNode* const* children = node->getChildren();
    for (std::uint32_t i = 0; i < count; ++i) collectCalls(children[i], found);
    // Statements and expressions share the AstNode base, so the downcast is valid only after this
    // test.
    if (node->isExpression()) {
      if (const auto* call = static_cast<const Expression*>(node)->getAs<CallExpr>()) found.push_back(call);
    }
  }

  // Optional because the scope is ended and started again for each program while the fixture
  // object stays the same.
  std::optional<MessageLanguageScope> scope_;
  CapturingConsumer consumer_;
  LexerTokenRangeResolver resolver_;
  UniquePtr<SourceManager> manager_;
  UniquePtr<DiagnosticEngine> engine_;
  std::optional<CgDialect> dialect_;
  UniquePtr<NativeFileSystem> loader_;
  UniquePtr<PathList> searchPaths_;
  UniquePtr<Preprocessor> preprocessor_;
  // A plain pointer, unlike its neighbours: nothing frees the context on its own, so release() has
  // to pass it to destroyAstContext().
  AstContext* context_ = nullptr;
};

// The Scopes die with the parser: no context of the unit, however deeply nested, may still
// point at one.
TEST_F(AnalyzerTest, ParsedUnitKeepsNoScope) {
  // The program nests contexts on purpose: S lies directly in the unit, while L lies inside the
  // body of f, so a scope left behind at a deeper level is found too.
  analyze("struct S { float a; };\n"
          "float f(float x) { struct L { float b; }; L l; l.b = x; return l.b; }\n"
          "float4 main() : COLOR { S s; s.a = f(1); return s.a; }\n",
          false);
  // The count guards the test against passing without looking: a walk that reached only the unit
  // would find one context and fail the check at the end.
  std::uint32_t contexts = 0;
  // The lambda calls itself for nested contexts, which needs a variable of a named type that it
  // can capture by reference.
  std::function<void(DeclContext&)> check = [&](DeclContext& context) {
    ++contexts;
    EXPECT_EQ(context.getScope(), nullptr);
    for (Declaration* declaration : context.getDecls(false))
      if (DeclContext* nested = declaration->getDeclContext()) check(*nested);
  };
  check(context_->getTranslationUnit()->castAs<TranslationUnitDecl>()->getContext());
  // The unit, S, f's body with L, main's body and the library's prototypes.
  EXPECT_GT(contexts, 5u);
}

TEST_F(AnalyzerTest, MulSelectsTheDeclarationOfItsOperandOrder) {
  analyze(
      "uniform float4x4 m;\n"
      "float4 main(float4 v : TEXCOORD0) : COLOR { return mul(m, v) + mul(v, m); }\n",
      false);
  // Both operand orders must match a declaration exactly, so the two calls leave no diagnostics at
  // all.
  EXPECT_EQ(consumer_.lines(), "");
  const std::vector<const CallExpr*> found = calls();
  ASSERT_EQ(found.size(), 2u);
  // The index tells apart declarations that share a name, and the signature confirms which one it
  // is. The matrix-first form is the first mul in the unit, and 48 others stand ahead of the
  // vector-first form. Adding or moving mul declarations in the library text changes these
  // numbers.
  EXPECT_EQ(declarationIndex(found[0]->getCallee()), 0);
  EXPECT_EQ(signature(found[0]->getCallee()), "float4 mul(float4x4 mtx, float4 v)");
  EXPECT_EQ(declarationIndex(found[1]->getCallee()), 48);
  EXPECT_EQ(signature(found[1]->getCallee()), "float4 mul(float4 v, float4x4 mtx)");
}

TEST_F(AnalyzerTest, ConvertedArgumentWarnsWithTheFunctionThatCausedIt) {
  // The arguments are (int, float) and each overload matches one of them exactly. The int overload
  // wins because the first position is decided first, which leaves the second argument to be
  // converted.
  analyze(
      "int g(int a, int b) { return a + b; }\n"
      "float g(float a, float b) { return a + b; }\n"
      "float4 main(int i : TEXCOORD0, float f : TEXCOORD1) : COLOR { return g(i, f); }\n",
      true);
  const std::vector<const CallExpr*> found = calls();
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(signature(found[0]->getCallee()), "int g(int a, int b)");
  // Only the float argument may carry the mark of an implicit conversion, in agreement with the
  // single argument warning expected below.
  EXPECT_FALSE(found[0]->getArgument(0)->isImplicitlyConverted());
  EXPECT_TRUE(found[0]->getArgument(1)->isImplicitlyConverted());
  // The return converts the int result to float4.
  EXPECT_EQ(consumer_.lines(),
            "warning 5201 implicit cast from 'float' to 'int'\n"
            "note 5005 function 'g' that caused the implict cast was declared here\n"
            "warning 5201 implicit cast from 'int' to 'float4'\n");
}

TEST_F(AnalyzerTest, AdoptedLiteralNeedsNoWarning) {
  // The parameter h is half, so the literal takes that type and max(half, half) fits without a
  // conversion worth a warning.
  analyze("float4 main(half h : TEXCOORD0) : COLOR { return max(h, 1.0); }\n", true);
  const std::vector<const CallExpr*> found = calls();
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(signature(found[0]->getCallee()), "half max(half, half)");
  // The literal reached the call as a cast to half.
  EXPECT_EQ(found[0]->getArgument(1)->getKind(), ExpressionKind::CAST);
  // The one remaining warning belongs to the return statement. A second line would mean that the
  // literal had been reported as well.
  EXPECT_EQ(consumer_.lines(), "warning 5201 implicit cast from 'half' to 'float4'\n");
}

// The semantic actions take every block from the module's allocator, never from the global
// operator new.
TEST_F(AnalyzerTest, RealisticProgramsUseOnlyTheModuleAllocator) {
  for (const ShaderProgram& program : validShaderPrograms()) {
    // SetUp() has already prepared one round, which the first pass discards. Starting every
    // program afresh keeps analyze() from overwriting a context_ that still points at the previous
    // tree.
    release();
    prepare();
    // The string is built before the counter is read, since its own storage may come from the
    // global operator new and would be charged to the analysis.
    const std::string source = program.source;
    const std::int64_t before = globalNewCount();
    analyze(source, false);
    // The counter is compared before the captured lines are fetched, so that the work of checking
    // the output does not affect it.
    EXPECT_EQ(globalNewCount(), before) << program.name;
    EXPECT_EQ(consumer_.lines(), "") << program.name;
  }
}

}  // namespace
}  // namespace vorna::testing
