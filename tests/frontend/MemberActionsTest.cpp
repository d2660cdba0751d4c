// Member access, swizzles, sub-scripts, constructors and initializer lists through the
// public interface: small programs and the diagnostics they must give.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/FrontHalfFixture.h"

namespace {

using Case = vorna::testing::ProgramCase;

// Vertex programs, at the given warning level.
void runCases(const std::vector<Case>& cases, std::uint32_t warningLevel = 1) {
  // Each case carries a label, the program's source and the diagnostics it must give, where an
  // empty list stands for a program that compiles without a message. The level applies to a whole
  // batch, so a case that needs another level goes into a call of its own.
  vorna::testing::expectProgramDiagnostics(cases, VORNA_PROGRAM_VERTEX, warningLevel);
}

// The types of expressions show through the text of a failing cast.
TEST(MemberActionsTest, MembersAndSwizzles) {
  // This prefix is shared so that the first three cases differ just in the member they read. The
  // valid one adds the three coefficients of s.albedo to the one of s.roughness, which fills a
  // float4. The name 'albdo' lacks one letter of 'albedo' and must get the suggestion of error
  // 5518, while 'emissive' resembles no field and must get the plain error 5430.
  const std::string surface =
      "struct Surface { float3 albedo; float roughness; };\n"
      "uniform Surface s;\n";
  // A swizzle takes its type from the number of elements it names: _m00_m11 names two, so the
  // widening cast must complain about a float2. The forms _11_22_33 and _m21 count from one and
  // from zero, and together give the 3 + 1 coefficients of a float4. A float2x2 holds four
  // elements, yet .xyzw on it must still be refused. On an array .length is accepted, and the cast
  // to sampler shows its type as unsigned int, whereas .x on the same kind of array is an error.
  runCases({
      {"struct member", surface + "float4 main() : COLOR { return float4(s.albedo, s.roughness); }\n", {}},
      {"misspelled member", surface + "float4 main() : COLOR { return float4(s.albdo, 1); }\n",
       {"error 5518 'Surface' does not contain a member named 'albdo'. Did you mean 'albedo'?"}},
      {"unknown member", surface + "float4 main() : COLOR { return float4(s.emissive, 1); }\n",
       {"error 5430 'Surface' does not contain a member named 'emissive'"}},
      {"member of an unnamed struct",
       "uniform struct { float x; } u;\n"
       "float4 main() : COLOR { return float4(u.color, 0, 0, 1); }\n",
       {"error 5430 'unnamed-struct' does not contain a member named 'color'"}},
      {"swizzle past the vector's size",
       "float4 main(float3 n : TEXCOORD0) : COLOR { return n.xyzw; }\n",
       {"error 2418 'w' is not a valid coefficient of a 3 component vector"}},
      {"matrix element swizzle",
       "float2x2 m;\n"
       "float4 main() : COLOR { return (float4)m._m00_m11; }\n",
       {"error 5424 can't cast from 'float2' to 'float4'. Please use swizzles to widen vectors"}},
      {"one-based matrix swizzle",
       "float3x3 m;\n"
       "float4 main() : COLOR { return float4(m._11_22_33, m._m21); }\n",
       {}},
      {"letter swizzle of a matrix",
       "float2x2 m;\n"
       "float4 main() : COLOR { return m.xyzw; }\n",
       {"error 2420 expected a '_' prefixed matrix swizzle, found 'xyzw' instead"}},
      {"scalar swizzle",
       "float4 main(float f : TEXCOORD0) : COLOR { return f.xxxx; }\n",
       {}},
      {"length of an array",
       "uniform float a[3];\n"
       "float4 main() : COLOR { return (sampler)a.length; }\n",
       {"error 5472 'unsigned int' cannot be cast to 'sampler'. Sized samplers may only be cast to "
        "abstract ones of the same type"}},
      {"dot on a sampler",
       "uniform sampler2D t;\n"
       "float4 main() : COLOR { return t.x; }\n",
       {"error 5428 'sampler2D' does not specify a '.' Operator"}},
      {"dot on an array",
       "uniform float a[3];\n"
       "float4 main() : COLOR { return a.x; }\n",
       {"error 5428 'float[3]' does not specify a '.' Operator"}},
  });
}

// Constant indexes are checked against the range from zero to the size less one. For a float4 that
// makes 4 the first bad value, and for a scalar, which counts as one element, f[0] passes and f[1]
// fails. A bad index must be reported as the value it has, including the sign of -1.
TEST(MemberActionsTest, SubScripts) {
  // The index 1 + 1 has to be folded to 2 before the range check, and 2 is the last row of a
  // float3x3. Indexing a float2x3 selects one of two rows with three columns each, so the failing
  // cast must name float3. Structs are refused whatever the index, and a float2 is refused as an
  // index whatever is being indexed here.
  runCases({
      {"vector index past the end",
       "float4 main(float4 v : TEXCOORD0) : COLOR { return v * v[4]; }\n",
       {"error 5507 invalid sub-script value '4' for type 'float4'"}},
      {"scalar index zero and one",
       "float4 main(float f : TEXCOORD0) : COLOR { return float4(f[0], f[1], 0, 1); }\n",
       {"error 5507 invalid sub-script value '1' for type 'float'"}},
      {"negative matrix row",
       "float3x3 m;\n"
       "float4 main() : COLOR { return float4(m[-1], 1); }\n",
       {"error 5507 invalid sub-script value '-1' for type 'float3x3'"}},
      {"matrix row by a constant expression",
       "float3x3 m;\n"
       "float4 main() : COLOR { return float4(m[1 + 1], 1); }\n",
       {}},
      {"matrix rows are its columns wide",
       "float2x3 m;\n"
       "float4 main() : COLOR { return (float4)m[1]; }\n",
       {"error 5424 can't cast from 'float3' to 'float4'. Please use swizzles to widen vectors"}},
      {"struct sub-script",
       "struct S { float x; }; uniform S s;\n"
       "float4 main() : COLOR { return float4(s[0], 0, 0, 1); }\n",
       {"error 5453 non array type 'S' can not be indexed"}},
      {"vector as an index",
       "uniform float a[4];\n"
       "float4 main(float2 i : TEXCOORD0) : COLOR { return float4(a[i], 0, 0, 1); }\n",
       {"error 5455 'float2' is not a valid array index type"}},
      {"bool index is cast without a word at the default level",
       "uniform float a[4];\n"
       "float4 main() : COLOR { return float4(a[true], 0, 0, 1); }\n",
       {}},
  });
  // The index 2.5 is not an error: it is converted to int, and level 4 makes that conversion
  // visible as a warning. This needs a second call because the batch above runs at level 1, where
  // the similar conversion of a bool index must stay silent.
  runCases({{"floating index at warning level 4",
             "uniform float a[4];\n"
             "float4 main() : COLOR { return float4(a[2.5], 0, 0, 1); }\n",
             {"warning 5207 array sub-script was cast from 'float' to 'int'. Rounding will be defined "
              "implicitly"}}},
           4);
}

// With several arguments a vector or matrix constructor counts coefficients, not arguments.
// float3(1, 2) brings 2 of 3 and fails, while float3x3(a, a, 1, 2, 3) brings 3 + 3 + 1 + 1 + 1 = 9
// and passes. A lone argument behaves like a cast instead: float2(v) drops two components of a
// float4 silently, but float3(m) cannot turn nine elements into three. A matrix beside other
// arguments is refused before any count is reported.
TEST(MemberActionsTest, Constructors) {
  // Struct constructors count arguments against fields, so L(1, 2, 3) is one too many for two
  // fields even though those fields hold seven coefficients. Each argument is then converted
  // implicitly to its field, which is why L(v, v) warns once, for the float3, and not for the
  // float4. Array constructors are stricter about elements: the literal 2 is an int and is not
  // converted to float, so float[2](1.0, 2) fails where float[2](1.0, 2.0) passes.
  runCases({
      {"too few coefficients",
       "float4 main() : COLOR { return float4(float3(1, 2), 1); }\n",
       {"error 5440 'float3' requires exactly 3 coefficients. Found 2"}},
      {"vector and scalar fill a vector",
       "float4 main(float3 v : TEXCOORD0) : COLOR { return float4(v, 1); }\n",
       {}},
      {"default constructor",
       "float4 main() : COLOR { return float4(float(), 0, 0, 1); }\n",
       {"error 4426 Cg does not support default constructors. Please specify at least one parameter"}},
      {"matrix converted to a vector of another size",
       "float3x3 m;\n"
       "float4 main() : COLOR { return float4(float3(m), 1); }\n",
       {"error 5425 can't cast from 'float3x3' to 'float3'. Coefficient count mismatches"}},
      {"vector truncated by a constructor",
       "float4 main(float4 v : TEXCOORD0) : COLOR { return float4(float2(v), 0, 1); }\n",
       {}},
      {"matrix among several arguments",
       "float2x2 m;\n"
       "float4 main() : COLOR { return float4(m, 1); }\n",
       {"error 5439 'float2x2' is not a valid type for a complex constructor argument"}},
      {"matrix from rows",
       "float4 main(float3 a : TEXCOORD0) : COLOR { float3x3 m = float3x3(a, a, 1, 2, 3); return float4(m[2], 1); }\n",
       {}},
      {"struct constructor",
       "struct L { float3 direction; float4 color; };\n"
       "float4 main() : COLOR { L l = L(float3(0, 1, 0), float4(1, 1, 1, 1)); return l.color; }\n",
       {}},
      {"struct constructor with too many arguments",
       "struct L { float3 direction; float4 color; };\n"
       "float4 main() : COLOR { return L(1, 2, 3).color; }\n",
       {"error 5442 bad number of arguments for 'L' constructor. Expected 2, found 3"}},
      {"struct constructor narrowing an argument",
       "struct L { float3 direction; float4 color; };\n"
       "float4 main(float4 v : TEXCOORD0) : COLOR { return L(v, v).color; }\n",
       {"warning 5202 implicit cast from 'float4' to 'float3'"}},
      {"sampler constructor",
       "float4 main() : COLOR { return tex2D(sampler2D(1, 2), float2(0, 0)); }\n",
       {"error 5441 'sampler2D' does not specify a constructor"}},
      {"storage class on a constructor",
       "float4 main() : COLOR { return static float4(1, 2, 3, 4); }\n",
       {"error 5509 storage class 'static' may not be specified for type constructors"}},
      {"array constructor",
       "float4 main() : COLOR { float a[2] = float[2](1.0, 2.0); return float4(a[0], a[1], 0, 1); }\n",
       {}},
      {"array constructor with a wrong count",
       "float4 main() : COLOR { float a[3] = float[3](1.0, 2.0); return float4(a[0], 0, 0, 1); }\n",
       {"error 5459 bad number of arguments for array constructor. Expected 3, found 2"}},
      {"array constructor with a wrong element",
       "float4 main() : COLOR { float a[2] = float[2](1.0, 2); return float4(a[0], 0, 0, 1); }\n",
       {"error 5458 bad array constructor argument. Expected 'float', found 'int'"}},
  });
}

// List sizes are checked in both directions: three values for float a[2] are too many, and two
// values for three struct fields are too few. An unsized local array takes its size from the list,
// which the failing cast proves by naming float[3], but an unsized struct field may not be sized
// this way. Vector lists count coefficients like constructors do, so {a, 0.5, 1} with a float2
// gives 2 + 1 + 1 = 4, and {1, 2} for a float3 gives the constructor's own error 5440.
TEST(MemberActionsTest, InitializerLists) {
  // A matrix list is either flat or made of one nested list per row, and the two forms do not mix.
  // Which error a mixture gives depends on how the list begins: {{1, 2}, 3} starts with a row, so
  // the bare 3 is the mistake and 5463 follows, while {1, {2, 3}, 4} starts with a value, so the
  // nested list is the mistake and 5492 follows. In the row form the rows are counted, hence three
  // of them for a float2x2 give 5462.
  runCases({
      {"flat matrix list",
       "float4 main() : COLOR { float2x2 m = {1, 2, 3, 4}; return float4(m[0], m[1]); }\n", {}},
      {"one list per matrix row",
       "float4 main() : COLOR { float2x2 m = {{1, 2}, {3, 4}}; return float4(m[0], m[1]); }\n", {}},
      {"unsized array takes the list's size",
       "float4 main() : COLOR { float a[] = {1, 2, 3}; return (float4)a; }\n",
       {"error 5451 'float[3]' cannot be cast to 'float4'"}},
      {"too much data",
       "float4 main() : COLOR { float a[2] = {1, 2, 3}; return float4(1, 1, 1, 1); }\n",
       {"error 5494 too much data in initializer list. Expected 2 elements, found 3"}},
      {"too little data for a struct",
       "struct S { float x; float y; float z; };\n"
       "float4 main() : COLOR { S s = {1, 2}; return float4(1, 1, 1, 1); }\n",
       {"error 5495 too little data in initializer list. Expected 3 elements, found 2"}},
      {"struct with a nested list",
       "struct S { float2 p; float w[2]; };\n"
       "float4 main() : COLOR { S s = {float2(1, 2), {3, 4}}; return float4(s.p, s.w[0], s.w[1]); }\n",
       {}},
      {"unsized array field sized late",
       "struct S { float w[]; };\n"
       "float4 main() : COLOR { S s = {{1, 2}}; return float4(1, 1, 1, 1); }\n",
       {"error 5506 initializer list defines the size for a struct field late. This is not permitted"}},
      {"matrix rows miscounted",
       "float4 main() : COLOR { float2x2 m = {{1, 2}, {3, 4}, {5, 6}}; return float4(1, 1, 1, 1); }\n",
       {"error 5462 'float2x2' initializer list requires '2' vector elements, found '3'"}},
      {"matrix rows mixed with values",
       "float4 main() : COLOR { float2x2 m = {{1, 2}, 3}; return float4(1, 1, 1, 1); }\n",
       {"error 5463 expected {} initializer list for matrix vectors"}},
      {"nested list inside a flat matrix list",
       "float4 main() : COLOR { float2x2 m = {1, {2, 3}, 4}; return float4(1, 1, 1, 1); }\n",
       {"error 5492 badly nested matrix initializer list. Please use one list per column"}},
      {"nested list for a vector",
       "float4 main() : COLOR { float3 v = {1, {2, 3}}; return float4(v, 1); }\n",
       {"error 5493 instances of 'float3' may not be constructed with nested initializer lists"}},
      {"matrix element in a vector list",
       "float2x2 m;\n"
       "float4 main() : COLOR { float4 v = {m}; return v; }\n",
       {"error 5464 'float2x2' elements are not permitted in initializer lists"}},
      {"vector list with too few components",
       "float4 main() : COLOR { float3 v = {1, 2}; return float4(v, 1); }\n",
       {"error 5440 'float3' requires exactly 3 coefficients. Found 2"}},
      {"vector list from vectors",
       "float4 main(float2 a : TEXCOORD0) : COLOR { float4 v = {a, 0.5, 1}; return v; }\n", {}},
  });
}

}  // namespace
