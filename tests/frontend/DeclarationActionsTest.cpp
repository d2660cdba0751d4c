// Declaration actions through the public interface: where storage classes and qualifiers
// may stand, type building with arrays, packed arrays and matrix orders, binding
// semantics, records and their members, functions and their overloads, initializers and
// qualified names, each as a small program and the diagnostics it must give.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/CompileHarness.h"
#include "support/FrontHalfFixture.h"

namespace {

using vorna::testing::CompileHarness;
using vorna::testing::CompileResult;

using Case = vorna::testing::ProgramCase;

// Fragment programs, at the given warning level.
void runCases(const std::vector<Case>& cases, std::uint32_t warningLevel = 1) {
  // Each table goes to the shared fixture check as a fragment program list. Level 1 is enough for
  // the errors and the ordinary warnings; a case whose warning belongs to a higher level has to
  // pass that level itself, as the BUFFER case does with 3 and the unreferenced parameter case
  // with 4.
  vorna::testing::expectProgramDiagnostics(cases, VORNA_PROGRAM_FRAGMENT, warningLevel);
}

// A minimal entry point to append when the subject of a case is a global declaration. It must stay
// free of diagnostics of its own, since cases that append it expect an empty list or the messages
// of the declaration alone. It has no parameters, so it also stays quiet at warning level 4.
const std::string MAIN = "float4 main() : COLOR { return 0; }\n";

// In the direction case the first line is rejected and the second is not: 'uniform' clashes with
// 'in', while 'varying out' passes, so one error is expected for two declarations. In function
// bodies 'auto' and 'const' are accepted and 'extern' is not. S::value fails as a variable
// although S does declare that method, because the declarator has no parameter list.
TEST(DeclarationActionsTest, StorageClassesAndQualifiersOfVariables) {
  runCases({
      {"function-only keywords",
       "inline float a;\n" + MAIN,
       {"error 5401 'inline' may only be used with function declarations"}},
      {"a storage class with a direction",
       "uniform in float a;\nvarying out float4 b : COLOR0;\n" + MAIN,
       {"error 5503 storage class 'uniform' may not be combined with 'in' variables"}},
      {"storage classes allowed in a function body",
       "float4 main() : COLOR { auto float a = 1; const float b = 2; return a + b; }\n",
       {}},
      {"extern in a function body",
       "float4 main() : COLOR { extern float a; return 0; }\n",
       {"error 5402 storage class 'extern' may not be used in function bodies"}},
      {"cint variable",
       "cint c;\n" + MAIN,
       {"error 5407 'cint' is an abstract type and may not be used as specifier for 'c'"}},
      {"a missing variable name",
       "float;\n" + MAIN,
       {"error 5408 declaration is missing a variable name"}},
      {"a struct needs no declarator", "struct S { float a; };\n" + MAIN, {}},
      {"string variables",
       "string s;\n" + MAIN,
       {"error 5523 variables of type 'string' are not supported"}},
      {"unsigned on a floating type",
       "unsigned float f;\n" + MAIN,
       {"error 5478 'unsigned' may only be used with direct integral types"}},
      {"a qualified name on a variable",
       "struct S { float value(); };\nfloat S::value;\n" + MAIN,
       {"error 5497 non-function declarator references a struct member function"}},
  });
}

// The two size cases differ in what the compiler can evaluate: a uniform int has no value at
// compile time, while the static const n gives 2 * 2 + 1 = 5, with the cast cutting 1.5 down to 1.
// An unsized uniform array is an error even though the program never uses it.
TEST(DeclarationActionsTest, ArraysPackedArraysAndMatrixOrders) {
  // Packed sizes are applied on top of the element type. One size on a scalar gives a vector, so
  // float[3] acts as float3. Two sizes give a matrix, which is why [2][3] narrows to float2x2
  // here. A size on float2 becomes the row count: packed float2 a[4] is named float4x2 in the
  // message and has 8 coefficients against the 3 of float3. Size 5 is too long for a vector, so
  // that type remains an array and the cast to float4 fails.
  runCases({
      {"a size that is not constant",
       "uniform int n;\nfloat a[n];\n" + MAIN,
       {"error 5448 array size could not be evaluated. Must be constant"}},
      {"a constant size expression",
       "static const int n = 2;\nfloat a[n * 2 + (int)1.5];\n" + MAIN,
       {}},
      {"unsized arrays are open", "uniform float a[];\n" + MAIN,
       {"error 6405 can't instantiate unsized arrays"}},
      // A packed float[3] is a float3, so only its narrowing warns.
      {"packed sizes make a vector",
       "packed float a[3];\nfloat4 main() : COLOR { float2 b = a; return b.xyxy; }\n",
       {"warning 5202 implicit cast from 'float3' to 'float2'"}},
      {"packed sizes make a matrix",
       "packed float a[2][3];\nfloat4 main() : COLOR { float2x2 m = a; return m[0].xyxy; }\n",
       {}},
      {"a packed vector adds its own size",
       "packed float2 a[4];\nfloat4 main() : COLOR { float3 v = a; return 0; }\n",
       {"error 5425 can't cast from 'float4x2' to 'float3'. Coefficient count mismatches"}},
      {"a packed array of other sizes stays an array",
       "packed float a[5];\nfloat4 main() : COLOR { float4 v = a; return v; }\n",
       {"error 5451 'packed float[5]' cannot be cast to 'float4'"}},
      {"packed without sizes",
       "packed float a;\n" + MAIN,
       {"error 5469 'packed' may only be specified for arrays"}},
      {"an order on a vector",
       "row_major float4 v;\n" + MAIN,
       {"error 5501 'row_major' may only be specified for matrix types"}},
      {"column_major is an extension",
       "column_major float4x4 m;\n" + MAIN,
       {"error 5100 support for 'column_major' storage is an extension"}},
      {"row_major is the default order", "row_major float4x4 m;\n" + MAIN, {}},
  });
}

// An index may come from the name, as in C4, or from a sub-script, as in TEXCOORD[3], but not from
// both: TEXCOORD2[1] would give index 2 and sub-script 1 at once. The name myInput is accepted as
// a semantic of the program's own, whereas an unknown name inside register() is an error, as t0
// shows.
TEST(DeclarationActionsTest, BindingSemantics) {
  runCases({
      {"semantics, registers and names of the program's own",
       "uniform float4 a : C4;\nuniform float4 b : register(c5);\nuniform sampler2D s : TEXUNIT0;\n"
       "float4 main(float4 t : TEXCOORD[3], float4 u : myInput) : COLOR { return a + b + t + u; "
       "}\n",
       {}},
      {"a floating sub-script",
       "float4 main(float4 t : TEXCOORD[1.5]) : COLOR { return t; }\n",
       {"error 5485 binding semantics must have integer sub-scripts"}},
      {"an index and a sub-script",
       "float4 main(float4 t : TEXCOORD2[1]) : COLOR { return t; }\n",
       {"error 5486 binding semantics may only specify either an index or a sub-script"}},
      {"a bad register",
       "uniform float4 a : register(t0);\n" + MAIN,
       {"error 2426 't0' is not a recognized binding semantic"}},
  });
  // The deprecation warning is a level-3 one.
  runCases({{"BUFFER on a value",
             "uniform float4 data : BUFFER[2];\n" + MAIN,
             {"warning 5209 the semantic 'BUFFER' on variable 'data' is deprecated. Please use "
              "uniform blocks instead"}}},
           3);
}

// A note that points to an earlier declaration is an entry of its own and follows the message it
// belongs to. Two members clash by name alone, so float a and float2 a are still duplicates. The
// method that returns b before b is declared means that a method body can't be resolved until the
// whole member list has been read.
TEST(DeclarationActionsTest, RecordsAndMembers) {
  // Out-of-line definitions are matched by signature and not just by name: value(float) finds no
  // partner in a struct that declares value(), and finds one when the parameter lists agree. The
  // last three cases fail at successive steps of a qualified name: T is no record, S::value exists
  // but is no type, and S::other does not exist. Static is an error on a data member but a mere
  // warning on a uniform block method, where it is dropped.
  runCases({
      {"a member declared twice",
       "struct S { float a; float2 a; };\n" + MAIN,
       {"error 5406 declaration of 'a' clashes with an existing member",
        "note 1001 previous declaration is here"}},
      {"storage classes of members",
       "struct S { static float a; };\nuniform U { uniform float b; } u;\n" + MAIN,
       {"error 5491 storage class 'static' may not be used with struct members",
        "error 5529 storage class 'uniform' may not be used with uniform block members"}},
      {"a direction on a member",
       "struct S { in float a; };\n" + MAIN,
       {"error 5400 argument qualifier 'in' used outside function parameter list"}},
      {"a type name inside a struct",
       "struct S { typedef float3 Vec; Vec v; };\nfloat4 main() : COLOR { S s; s.v = 1; return "
       "s.v.xyzz; }\n",
       {}},
      {"static on a uniform block method",
       "uniform U { float4 c; static float4 value(); } u;\n" + MAIN,
       {"warning 5210 ignoring storage class 'static' on uniform block method"}},
      {"a struct name shadows a variable",
       "float S;\nstruct S { float a; };\n" + MAIN,
       {"warning 4200 'S' shadows previous declaration", "note 1001 previous declaration is here"}},
      {"methods see members declared after them",
       "struct S { float value() { return b; } float b; };\nfloat4 main() : COLOR { S s; s.b = 1; "
       "return s.value(); }\n",
       {}},
      {"an out-of-line method that is not declared",
       "struct S { float value(); };\nfloat S::value(float x) { return x; }\n" + MAIN,
       {"error 5498 the struct 'S' does not contain a method named 'value' with this signature"}},
      {"an out-of-line method definition",
       "struct S { float value(float x); };\nfloat S::value(float x) { return x; }\n" + MAIN,
       {}},
      {"a qualified name that is no record",
       "typedef float T;\nT::x y;\n" + MAIN,
       {"error 5465 'T' does not name a namespace"}},
      {"a qualified name that is no type",
       "struct S { float value; };\nS::value y;\n" + MAIN,
       {"error 5466 'value' does not name a type. Did you mean to use '.' instead of '::' ?"}},
      {"a qualified name that is no member",
       "struct S { float value; };\nS::other y;\n" + MAIN,
       {"error 5430 'S' does not contain a member named 'other'"}},
  });
}

// Parameter names play no part in a signature, so f(float x) and f(float y) with two bodies clash,
// while f(float) and f(float2) are overloads. A prototype followed by one body is accepted, even
// when a call stands between them. The unsized result is found through the typedef Open, which
// means that the check looks at the type behind the name.
TEST(DeclarationActionsTest, ParametersAndFunctions) {
  // The cases for abs and sqrt belong together. A program function named abs collides with a
  // built-in set and is rejected, without a note because no earlier line of the program can be
  // shown. Defining sqrt(float) supplies a body for a library prototype and is accepted. Inside a
  // function body a plain prototype is an error, but a method within a local struct is allowed.
  runCases({
      {"storage classes of parameters",
       "float f(static float a, uniform float b, varying float c) { return a + b + c; }\n" + MAIN,
       {"error 5410 storage class 'static' may not be specified for function parameters"}},
      {"a parameter named twice",
       "float f(float a, float a) { return a; }\n" + MAIN,
       {"error 5411 declaration of 'a' clashes with an existing function parameter",
        "note 1001 previous declaration is here"}},
      {"storage classes of functions",
       "extern float f();\nstatic float g() { return 1; }\n" + MAIN,
       {"error 5412 storage class 'extern' may not be specified for function declarations"}},
      {"a direction on a function",
       "out float f();\n" + MAIN,
       {"error 5400 argument qualifier 'out' used outside function parameter list"}},
      {"an unsized array result",
       "typedef float Open[];\nOpen f();\n" + MAIN,
       {"error 5452 functions may not return unsized arrays"}},
      {"a prototype and its definition",
       "float f(float x);\nfloat4 main() : COLOR { return f(1); }\nfloat f(float x) { return x; "
       "}\n",
       {}},
      {"two definitions",
       "float f(float x) { return x; }\nfloat f(float y) { return y; }\n" + MAIN,
       {"error 5435 declaration of overloaded function 'f' clashes with a previous declaration",
        "note 1001 previous declaration is here"}},
      {"overloads by parameter type",
       "float f(float x) { return x; }\nfloat f(float2 x) { return x.x; }\n"
       "float4 main() : COLOR { return f(1.0) + f(float2(1, 2)); }\n",
       {}},
      {"a function over a variable",
       "float f;\nfloat f(float x) { return x; }\n" + MAIN,
       {"error 5434 declaration of function 'f' shadows a previous declaration",
        "note 1001 previous declaration is here"}},
      {"a function over a built-in set",
       "float abs(float x) { return x; }\n" + MAIN,
       {"error 5434 declaration of function 'abs' shadows a previous declaration"}},
      {"a definition for a library prototype", "float sqrt(float x) { return x; }\n" + MAIN, {}},
      {"a function inside a function body",
       "float4 main() : COLOR { float g(float x); return 0; }\n",
       {"error 5532 unexpected function declarator within function body"}},
      {"a method of a struct in a function body",
       "float4 main(float4 c : COLOR) : COLOR {\n"
       "  struct S { float k; float value() { return k; } };\n"
       "  S s; s.k = c.x; return s.value();\n}\n",
       {}},
      {"a body-less function needs no return", "float f(float x);\n" + MAIN, {}},
  });
  // Of the three parameters of the first f, one is used and one has no name, so a single warning
  // remains. In the second program the parameter is unreferenced too, but the error in the body
  // suppresses that warning.
  runCases(
      {
          {"unreferenced parameters",
           "float f(float used, float unused, float) { return used; }\n" + MAIN,
           {"warning 5203 parameter 'unused' is unreferenced"}},
          {"a body with a rejected statement reports nothing more",
           "float f(float unused) { undeclared_name; }\n" + MAIN,
           {"error 5416 unexpected undeclared identifier 'undeclared_name'"}},
      },
      4);
}

// Attribute lists are read only in the system's texts; a macro of the command line brings
// one into a declaration, and what the macro holds is reported without a location.
TEST(DeclarationActionsTest, IntrinsicAttributes) {
  // GOOD uses every attribute with the right kind of argument and must stay silent. BAD makes
  // three mistakes, each with its own error: a number where the opcode name wants a string, a
  // string where the side effect flag wants an integer, and the unknown word Builtin. The reader
  // has to go on after each mistake for all three to appear.
  const char* defines[] = {
      "GOOD=__attribute__((Intrinsic, OpcodeName(\"op\"), HasSideEffects(1), "
      "DependsOnSideEffects(0)))",
      "BAD=__attribute__((Intrinsic, OpcodeName(1), HasSideEffects(\"a\"), Builtin))",
  };
  // The harness is used directly because runCases has no way to pass macro definitions and does
  // not give back the diagnostics whose locations are checked below.
  CompileHarness harness;
  harness.options().programType = VORNA_PROGRAM_FRAGMENT;
  // The count has to agree with the number of strings in the array above.
  harness.options().defineCount = 2;
  harness.options().defines = defines;
  // The function bad is declared and never called, so its errors come from reading the
  // declaration. The call of good shows that a prototype with valid attributes is usable.
  const CompileResult result = harness.compile(
      "float good(float x) GOOD;\nfloat bad(float x) BAD;\n"
      "float4 main(float4 c : COLOR) : COLOR { return good(c.x); }\n");
  // The whole list is compared, so an extra message from GOOD or a different order fails the test
  // as well.
  EXPECT_EQ(result.lines(),
            (std::vector<std::string>{"error 5526 Expected string literal argument",
                                      "error 5527 Expected integer literal argument",
                                      "error 5528 Invalid intrinsic argument"}));
  for (const auto& diagnostic : result.diagnostics) EXPECT_FALSE(diagnostic.hasLocation);
}

// Conversion in an initializer depends on the direction. The scalar 1 fills a float4 silently,
// float4 to float2 drops two components with a warning, and float2 to float4 is an error because
// nothing supplies the missing ones. The default argument case calls f() with no arguments at all,
// so the value 2 has to complete the call.
TEST(DeclarationActionsTest, Initializers) {
  runCases({
      {"a narrowing initializer",
       "float4 main() : COLOR { float4 v = 1; float2 w = v; return w.xyxy; }\n",
       {"warning 5202 implicit cast from 'float4' to 'float2'"}},
      {"an initializer that cannot convert",
       "float4 main() : COLOR { float2 w = 1; float4 v = w; return v; }\n",
       {"error 5424 can't cast from 'float2' to 'float4'. Please use swizzles to widen vectors"}},
      {"a function with an initializer",
       "float f(float x) = 1;\n" + MAIN,
       {"error 4432 invalid initializer in declaration"}},
      {"sampler_state on a number",
       "float f = sampler_state { };\n" + MAIN,
       {"error 4462 CgFX syntax found but CgFX support is not enabled"}},
      {"a default argument",
       "float f(float x = 2) { return x; }\nfloat4 main() : COLOR { return f(); }\n",
       {}},
  });
}

}  // namespace
