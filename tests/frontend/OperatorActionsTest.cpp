// Operators, casts and conversions through the public interface: small programs and the
// diagnostics they must give.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/FrontHalfFixture.h"

namespace {

using Case = vorna::testing::ProgramCase;

// Vertex programs.
void runCases(const std::vector<Case>& cases) {
  // A case holds a label, the program text and the diagnostics expected for it. An empty list
  // stands for a program that must be accepted silently.
  vorna::testing::expectProgramDiagnostics(cases);
}

// Covers how two operands of different types are brought to a common type, and which kinds of
// types are refused before that. A refused operand is expected to give one error, with no
// follow-up about the return value built from it.
TEST(OperatorActionsTest, ArithmeticOperands) {
  // Matrices may differ in shape if their component counts agree: 2x2 and 4x1 both have four,
  // while 3x3 has nine and 4x4 sixteen. Vectors meet at the smaller size with a warning, so a + b
  // is a float2 and float4(a + b, 0, 1) gets 2 + 1 + 1 components. A literal adapts to the other
  // side instead: v + 1.0 stays a float3. In the void case the target named is int, the type of
  // the literal on the other side.
  runCases({
      {"matrix times vector",
       "float4x4 m; float4 v;\n"
       "float4 main() : COLOR { return m * v; }\n",
       {"error 5426 'float4x4' and 'float4' are incompatible. Please explicitly cast or swizzle"}},
      {"matrices of different dimensionality",
       "float3x3 a; float4x4 b;\n"
       "float4 main() : COLOR { return (a + b)[0]; }\n",
       {"error 5427 'float3x3' and 'float4x4' are incompatible. Matrix dimensionality must match"}},
      {"matrices of equal component count meet",
       "float2x2 a; float4x1 b;\n"
       "float4 main() : COLOR { float2x2 c = a + b; return float4(c[0], c[1]); }\n",
       {}},
      {"shift of a floating operand",
       "float4 main() : COLOR { return float4(1 << 2.0, 0, 0, 1); }\n",
       {"error 5417 shift operator '<<' may only be used with integer types"}},
      {"compound shift of a float",
       "float4 main(float f : TEXCOORD0) : COLOR { f <<= 1; return float4(f, f, f, f); }\n",
       {"error 5417 shift operator '<<=' may only be used with integer types"}},
      {"bitwise operators on integers",
       "float4 main(int i : TEXCOORD0) : COLOR { int m = (i & 3) | (i ^ 5) >> 1; return float4(m, m, m, m); }\n",
       {}},
      {"the larger vector narrows",
       "float4 a; float2 b;\n"
       "float4 main() : COLOR { return float4(a + b, 0, 1); }\n",
       {"warning 5202 implicit cast from 'float4' to 'float2'"}},
      {"literal operands adopt the other type silently",
       "float3 v; half h;\n"
       "float4 main() : COLOR { h = 1.0; return float4(v + 1.0, h); }\n",
       {}},
      {"promotions are not reported by default",
       "int i; float f;\n"
       "float4 main() : COLOR { return float4(i + f, f, f, f); }\n",
       {}},
      {"struct operand",
       "struct S { float x; }; uniform S s;\n"
       "float4 main() : COLOR { return s + 1; }\n",
       {"error 5422 structs may not be used as operands in expressions. Did you forget the '.'?"}},
      {"array operand",
       "uniform float a[4];\n"
       "float4 main() : COLOR { return a * 2; }\n",
       {"error 5421 arrays may not be used as operands in expressions"}},
      {"sampler operand",
       "uniform sampler2D t;\n"
       "float4 main() : COLOR { return t == t; }\n",
       {"error 5429 samplers may not be used as operands in expressions"}},
      {"function name as operand",
       "float g(float x) { return x; }\n"
       "float4 main() : COLOR { return g + 1; }\n",
       {"error 5505 function references may not be used in expressions"}},
      {"method as operand",
       "struct S { float k; float scaled(float x) { return x * k; } }; uniform S s;\n"
       "float4 main() : COLOR { return s.scaled * 2; }\n",
       {"error 5505 function references may not be used in expressions"}},
      {"void operand",
       "void nothing() {}\n"
       "float4 main() : COLOR { return nothing() + 1; }\n",
       {"error 5500 cannot cast from 'void' to 'int'. Void types can never be cast"}},
  });
}

// The result type of an operator is not visible in a program that compiles. The first three cases
// therefore cast it to float4, which must fail, and read the type from the message.
TEST(OperatorActionsTest, ComparisonsAndLogicalOperatorsGiveBoolShapes) {
  // Logical not and comparison keep the operand's shape and change the component type to bool. In
  // v < 0.5 the literal takes the vector's size, hence bool2. The 2x3 comparison has six
  // components against four, so it fails by count and not as a widening. For a && b the smaller
  // size wins as in arithmetic: the float3 is narrowed straight to bool2, and float4(r, r) then
  // has 2 + 2 components.
  runCases({
      {"logical not keeps the shape",
       "float3 v;\n"
       "float4 main() : COLOR { return (float4)!v; }\n",
       {"error 5424 can't cast from 'bool3' to 'float4'. Please use swizzles to widen vectors"}},
      {"comparison of a vector and a literal",
       "float2 v;\n"
       "float4 main() : COLOR { return (float4)(v < 0.5); }\n",
       {"error 5424 can't cast from 'bool2' to 'float4'. Please use swizzles to widen vectors"}},
      {"comparison of matrices",
       "float2x3 a; float2x3 b;\n"
       "float4 main() : COLOR { return (float4)(a == b); }\n",
       {"error 5425 can't cast from 'bool2x3' to 'float4'. Coefficient count mismatches"}},
      {"logical operands of different sizes",
       "float3 a; float2 b;\n"
       "float4 main() : COLOR { bool2 r = a && b; return float4(r, r); }\n",
       {"warning 5202 implicit cast from 'float3' to 'bool2'"}},
  });
}

// Separates the reasons why a target cannot be written: a repeated component, a const object, a
// whole array, and an expression that is no l-value at all. The later cases have a valid target
// and check the conversion of the value.
TEST(OperatorActionsTest, AssignmentsAndLValues) {
  // A const is found through a swizzle, so k.x++ fails like k = 2.0. Array assignment is refused
  // even though both sides are float[2]. In i += f the sum is a float and has to go back into an
  // int, which gives warning 5204; losing components, as in b *= a, gives 5202 instead. Narrowing
  // is a warning, but widening a float2 to a float4 is an error, as there is no value for the
  // missing components.
  runCases({
      {"repeated component in a write mask",
       "float4 main() : COLOR { float4 x = float4(0, 0, 0, 0); x.xx = float2(1, 2); return x; }\n",
       {"error 5483 invalid l-value: not a valid write mask"}},
      {"write mask through a member and a sub-script",
       "struct S { float4 v[2]; };\n"
       "float4 main() : COLOR { S s; s.v[1].zw = float2(1, 2); s.v[0] = s.v[1]; return s.v[0]; }\n",
       {}},
      {"assignment to a const variable",
       "static const float k = 1.0;\n"
       "float4 main() : COLOR { k = 2.0; return float4(k, k, k, k); }\n",
       {"error 5418 invalid l-value: can't assign to an object declared 'const'"}},
      {"increment of a const swizzle",
       "static const float4 k = float4(1, 2, 3, 4);\n"
       "float4 main() : COLOR { k.x++; return k; }\n",
       {"error 5418 invalid l-value: can't assign to an object declared 'const'"}},
      {"assignment to a whole array",
       "uniform float a[2]; uniform float b[2];\n"
       "float4 main() : COLOR { float c[2]; c = a; return float4(c[0], c[1], 0, 1); }\n",
       {"error 5419 invalid l-value: can't assign to the array directly. Did you forget the []?"}},
      {"assignment to a method",
       "struct S { float k; float value() { return k; } };\n"
       "float4 main() : COLOR { S s; s.value = 2.0; return float4(1, 1, 1, 1); }\n",
       {"error 5482 invalid l-value: can't assign to this expression"}},
      {"assignment to a call",
       "float g() { return 1.0; }\n"
       "float4 main() : COLOR { g() = 2.0; return float4(1, 1, 1, 1); }\n",
       {"error 5482 invalid l-value: can't assign to this expression"}},
      {"compound assignment converts back with a warning",
       "float4 main(float f : TEXCOORD0) : COLOR { int i = 1; i += f; return float4(i, i, i, i); }\n",
       {"warning 5204 assignment causes implicit cast from 'float' to 'int'"}},
      {"compound assignment drops components of the right",
       "float4 main(float4 a : TEXCOORD0) : COLOR { float3 b = a.xyz; b *= a; return float4(b, 1); }\n",
       {"warning 5202 implicit cast from 'float4' to 'float3'"}},
      {"scalar assigned a vector",
       "float4 main(float4 a : TEXCOORD0) : COLOR { float f = 0; f = a; return float4(f, f, f, f); }\n",
       {"warning 5202 implicit cast from 'float4' to 'float'"}},
      {"vector widened by assignment",
       "float4 main(float2 a : TEXCOORD0) : COLOR { float4 b; b = a; return b; }\n",
       {"error 5424 can't cast from 'float2' to 'float4'. Please use swizzles to widen vectors"}},
  });
}

// Two checks meet in this table, one on the operand's type and, for increments, one on whether it
// can be written. The expected code tells which of them rejected the program.
TEST(OperatorActionsTest, UnaryOperators) {
  // Bitwise not accepts bool as well as int and works on vectors; j.xyz and b together fill the
  // four components. The literal in ++1 has a fitting type but cannot be written, so it gives
  // 5482. The struct variable in s++ can be written but has no arithmetic type, so it gives 5433.
  // The messages use the type name as declared, 'S' or 'sampler2D'.
  runCases({
      {"bitwise not of a float",
       "float4 main() : COLOR { return float4(~1.5, 0, 0, 1); }\n",
       {"error 5432 'bitwise not' operator '~' may only be used with integral types"}},
      {"bitwise not of bool and integer vectors",
       "float4 main(int4 i : TEXCOORD0) : COLOR { int4 j = ~i; bool b = ~true; return float4(j.xyz, b); }\n",
       {}},
      {"negated sampler",
       "uniform sampler2D t;\n"
       "float4 main() : COLOR { return -t; }\n",
       {"error 5433 unary operator '-' may not be used with type 'sampler2D'"}},
      {"not of a struct",
       "struct S { float x; }; uniform S s;\n"
       "float4 main() : COLOR { return float4(!s, 0, 0, 1); }\n",
       {"error 5433 unary operator '!' may not be used with type 'S'"}},
      {"increment of a literal",
       "float4 main() : COLOR { return float4(++1, 0, 0, 1); }\n",
       {"error 5482 invalid l-value: can't assign to this expression"}},
      {"increment of a struct",
       "struct S { float x; };\n"
       "float4 main() : COLOR { S s; s++; return float4(s.x, 0, 0, 1); }\n",
       {"error 5433 unary operator '++' may not be used with type 'S'"}},
  });
}

// The shape of the condition decides the rule. A scalar condition lets the branches agree on a
// type between themselves, while a vector condition sets the size that both branches must reach.
TEST(OperatorActionsTest, ConditionalOperator) {
  // With f > 0 the float3 branch narrows to float2, as for arithmetic operands. With a
  // two-component condition the literal 0.5 is spread to two components without a warning. A bool3
  // condition needs three components, so the float2 branch would have to widen and is refused. The
  // last case takes .x of a bool2 and is back to a scalar condition. Two struct branches of the
  // same type still give a single error.
  runCases({
      {"scalar condition meets the branches",
       "float4 main(float f : TEXCOORD0, float3 a : TEXCOORD1, float2 b : TEXCOORD2) : COLOR {\n"
       "  return float4(f > 0 ? a : b, 0, 1); }\n",
       {"warning 5202 implicit cast from 'float3' to 'float2'"}},
      {"vector condition selects per component",
       "float4 main(float2 c : TEXCOORD0, float2 a : TEXCOORD1) : COLOR {\n"
       "  return float4(c > 0 ? a : 0.5, 0, 1); }\n",
       {}},
      {"vector condition with a smaller branch",
       "float4 main(float3 c : TEXCOORD0, float2 a : TEXCOORD1) : COLOR {\n"
       "  return float4(c > 0 ? a : 0.5, 1); }\n",
       {"error 5424 can't cast from 'float2' to 'float3'. Please use swizzles to widen vectors"}},
      {"struct as condition",
       "struct S { float x; }; uniform S s;\n"
       "float4 main() : COLOR { return s ? 1 : 0; }\n",
       {"error 5456 'S' is not a valid type for a condition expression"}},
      {"vector condition with a struct branch",
       "struct S { float x; }; uniform S s;\n"
       "float4 main(float2 c : TEXCOORD0) : COLOR { return float4(c > 0 ? s : s, 0, 0); }\n",
       {"error 5457 'S' is not a legal operand for a vector conditional"}},
      {"condition narrowed to a scalar",
       "float4 main(float3 c : TEXCOORD0) : COLOR { return (c.xy > 0).x ? 1 : 0; }\n",
       {}},
  });
}

// An explicit cast silences the narrowing warnings of the implicit conversions, but it does not
// make widening legal. The refused cases show where the limits lie for vectors, matrices, samplers
// and arrays.
TEST(OperatorActionsTest, Casts) {
  // A matrix may shrink, 4x4 to 3x3, but not grow. It becomes a vector just when the counts agree:
  // 2x2 fits float4 and not float3. An array of four floats is not such a case and does not cast
  // to float4. A sampler2D may drop to the abstract sampler but not change to sampler3D. In the
  // const case the scalar to float4 conversion itself is fine, so the qualifier is the one thing
  // reported.
  runCases({
      {"truncating cast",
       "float4 main() : COLOR { float2 a = (float2)float4(1, 2, 3, 4); return float4(a, a); }\n",
       {}},
      {"widening cast",
       "float4 main() : COLOR { return (float4)float2(1, 2); }\n",
       {"error 5424 can't cast from 'float2' to 'float4'. Please use swizzles to widen vectors"}},
      {"sized sampler to its abstract sampler",
       "uniform sampler2D t;\n"
       "float4 probe(sampler s) { return float4(1, 1, 1, 1); }\n"
       "float4 main() : COLOR { return probe((sampler)t); }\n",
       {}},
      {"sampler of another dimension",
       "uniform sampler2D t;\n"
       "float4 main() : COLOR { return tex3D((sampler3D)t, float3(0, 0, 0)); }\n",
       {"error 5472 'sampler2D' cannot be cast to 'sampler3D'. Sized samplers may only be cast to "
        "abstract ones of the same type"}},
      {"void cast",
       "void nothing() {}\n"
       "float4 main() : COLOR { return float4((float)nothing(), 0, 0, 1); }\n",
       {"error 5500 cannot cast from 'void' to 'float'. Void types can never be cast"}},
      {"array cast",
       "uniform float a[4];\n"
       "float4 main() : COLOR { return (float4)a; }\n",
       {"error 5451 'float[4]' cannot be cast to 'float4'"}},
      {"matrix to a larger matrix",
       "float3x3 m;\n"
       "float4 main() : COLOR { return ((float4x4)m)[0]; }\n",
       {"error 5481 can't cast 'float3x3' to 'float4x4'. May only cast to smaller matrices"}},
      {"matrix to a smaller matrix and to a vector of its size",
       "float4x4 m; float2x2 n;\n"
       "float4 main() : COLOR { float3x3 s = (float3x3)m; return (float4)n + s[0].xyzx; }\n",
       {}},
      {"matrix to a vector of another size",
       "float2x2 n;\n"
       "float4 main() : COLOR { return float4((float3)n, 1); }\n",
       {"error 5425 can't cast from 'float2x2' to 'float3'. Coefficient count mismatches"}},
      {"const in a cast",
       "float4 main(float f : TEXCOORD0) : COLOR { return (const float4)f; }\n",
       {"error 5520 'const' is not allowed as part of a cast"}},
  });
}

// Struct casts compare field layouts and not names. Casts between a struct and a plain value go
// through the fields, with separate errors for a struct that has none.
TEST(OperatorActionsTest, StructConversions) {
  // Common start of most programs below. A and B have equal layouts under different names, C lacks
  // the second field, and D has a vector field that a smaller vector cannot fill. It is a
  // std::string because two string literals cannot be joined with a plus sign.
  const std::string records =
      "struct A { float x; float y; };\n"
      "struct B { float x; float y; };\n"
      "struct C { float x; };\n"
      "struct D { float4 x; };\n"
      "uniform A a;\n";
  // (float)a is accepted because the first member is a float. (float2)a fails although A holds two
  // floats, since the fields are not gathered into a vector. In the other direction (A)1.0 is
  // legal, while float2 to D needs field x to widen to float4 and names that field. The empty
  // structs expect two errors in order: 4100 for the definition, then the cast's own error,
  // because the type stays usable after the first. They bring their own declarations and do not
  // use the common start.
  runCases({
      {"same layout", records + "float4 main() : COLOR { B b = (B)a; return float4(b.x, b.y, 0, 1); }\n",
       {}},
      {"different layout",
       records + "float4 main() : COLOR { return float4(((C)a).x, 0, 0, 1); }\n",
       {"error 5443 can't cast from 'A' to 'C'. Field layout does not match"}},
      {"struct to its first member's type",
       records + "float4 main() : COLOR { return float4((float)a, 0, 0, 1); }\n",
       {}},
      {"struct to another type",
       records + "float4 main() : COLOR { return float4((float2)a, 0, 1); }\n",
       {"error 5445 can't cast 'A' to 'float2'. The first struct member is of type 'float'"}},
      {"value to a struct",
       records + "float4 main() : COLOR { A b = (A)1.0; return float4(b.x, b.y, 0, 1); }\n",
       {}},
      {"empty struct to a value",
       "struct E {}; uniform E e;\n"
       "float4 main() : COLOR { return (float4)e; }\n",
       {"error 4100 structure definitions must not be empty",
        "error 5444 empty struct 'E' can't be cast to any other type"}},
      {"value to an empty struct",
       "struct E {};\n"
       "float4 main() : COLOR { E e = (E)1.0; return float4(1, 1, 1, 1); }\n",
       {"error 4100 structure definitions must not be empty",
        "error 5446 can't cast 'float' to empty struct 'E'"}},
      {"value incompatible with a field",
       records + "float4 main() : COLOR { return ((D)float2(1, 2)).x; }\n",
       {"error 5480 can't cast 'float2' to 'D'. Record field 'x' is incompatible"}},
  });
}

}  // namespace
