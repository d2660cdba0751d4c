// Valid programs through the whole compile, back half included: each case is a short
// program that once stopped the back end with an internal error and must now give a
// program binary with no diagnostic, at the optimisation level the case names.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "driver/CompilerDriver.h"
#include "support/CompileHarness.h"
#include "vorna/vorna.h"

namespace vorna {
namespace {

using testing::CompileHarness;
using testing::CompileResult;

struct ProgramCase {
  const char* name;
  std::uint32_t programType;
  std::uint32_t level;
  const char* source;
};

class BackHalfProgramsTest : public ::testing::Test {
protected:
  void SetUp() override { setBackHalfEnabled(true); }
  void TearDown() override { setBackHalfEnabled(BACK_HALF_ENABLED_BY_DEFAULT); }

  static void expectBinaries(const std::vector<ProgramCase>& cases) {
    for (const ProgramCase& c : cases) {
      CompileHarness harness;
      harness.options().programType = c.programType;
      harness.options().optimizationLevel = c.level;
      const CompileResult result = harness.compile(c.source);
      EXPECT_FALSE(result.staticFailure) << c.name;
      EXPECT_EQ(result.lines(), std::vector<std::string>{}) << c.name;
      EXPECT_FALSE(result.program.empty()) << c.name;
      EXPECT_EQ(result.blocksLeft, 0) << c.name;
    }
  }
};

constexpr std::uint32_t FRAGMENT = VORNA_PROGRAM_FRAGMENT;

// Half-precision vectors live in register pairs that the vector forms write as one run.
TEST_F(BackHalfProgramsTest, HalfVectorsInRegisterPairs) {
  expectBinaries({
      {"a half colour", FRAGMENT, 0, "half4 main() : COLOR { return 1; }"},
      {"a half result widened", FRAGMENT, 3, "half f() { return 1.0; }\nfloat4 main() : COLOR { return f(); }"},
      {"a half colour from a constructor", FRAGMENT, 3, "half4 main() : COLOR { return half4(0.5, 0, 0.25, 1); }"},
  });
}

// Uniforms live in a buffer the driver fills; each word read is bound where it lies.
TEST_F(BackHalfProgramsTest, UniformsReadInPlace) {
  expectBinaries({
      {"a vector uniform", FRAGMENT, 3, "uniform float4 c;\nfloat4 main() : COLOR { return c; }"},
      {"a scalar uniform widened", FRAGMENT, 0, "uniform float c;\nfloat4 main() : COLOR { return c; }"},
      {"an element of a uniform array", FRAGMENT, 3, "uniform float4 c[2];\nfloat4 main() : COLOR { return c[1]; }"},
      {"a half uniform", FRAGMENT, 3, "uniform half4 c;\nhalf4 main() : COLOR { return c; }"},
      {"a half uniform squared", FRAGMENT, 0, "uniform half4 c;\nhalf4 main() : COLOR { return c * c; }"},
  });
}

// Inputs arrive as vector registers that the conversion to 32-bit registers spreads.
TEST_F(BackHalfProgramsTest, IteratedInputs) {
  expectBinaries({
      {"a texture coordinate", FRAGMENT, 3, "float4 main(float4 v : TEXCOORD0) : COLOR { return v; }"},
      {"a half colour", FRAGMENT, 0, "half4 main(half4 v : COLOR0) : COLOR { return v; }"},
      {"a float colour", FRAGMENT, 3, "float4 main(float4 v : COLOR0) : COLOR { return v; }"},
      {"two components swizzled", FRAGMENT, 0, "float4 main(float2 v : TEXCOORD0) : COLOR { return v.xyxy; }"},
      {"three components", FRAGMENT, 3, "float4 main(float3 v : TEXCOORD0) : COLOR { return v.xyzz; }"},
      {"a texture read at a coordinate", FRAGMENT, 3,
       "uniform sampler2D image;\nfloat4 main(float2 uv : TEXCOORD0) : COLOR { return tex2D(image, uv); }"},
  });
}

// Branches: targets start at even slots, so emission pads the labels the hazard walk
// counted; a test of a uniform is no constant to fold; a group start keeps the registers
// the swizzle reads.
TEST_F(BackHalfProgramsTest, BranchingPrograms) {
  struct Program {
    const char* name;
    std::uint32_t programType;
    const char* source;
  };
  const Program programs[] = {
      {"an if/else", FRAGMENT,
       "float4 main(float4 c : COLOR0) : COLOR {\n"
       "  float4 r;\n"
       "  if (c.x < 0.5) r = c; else r = c * 2;\n"
       "  return r;\n"
       "}"},
      {"an if without else", FRAGMENT,
       "float4 main(float4 c : COLOR0) : COLOR {\n"
       "  float4 r = c;\n"
       "  if (c.z > 0.5) r = r * 0.5;\n"
       "  return r;\n"
       "}"},
      {"nested ifs", FRAGMENT,
       "float4 main(float4 c : COLOR0) : COLOR {\n"
       "  float4 r = c;\n"
       "  if (c.x < 0.5) {\n"
       "    if (c.y < 0.25) r = c * 2; else r = c + 1;\n"
       "  } else {\n"
       "    r = c * c;\n"
       "  }\n"
       "  return r;\n"
       "}"},
      {"a vector selection", FRAGMENT,
       "float4 main(float4 c : COLOR0, float4 d : TEXCOORD0) : COLOR {\n"
       "  return c.x < d.x ? c * 2 : d + 1;\n"
       "}"},
      {"an if on a uniform", FRAGMENT,
       "uniform float k;\n"
       "float4 main(float4 c : COLOR0) : COLOR {\n"
       "  float4 r = c;\n"
       "  if (k > 0.5) r = c * k; else r = c - k;\n"
       "  return r;\n"
       "}"},
      {"early returns", FRAGMENT,
       "float4 main(float4 c : COLOR0, float4 d : TEXCOORD0) : COLOR {\n"
       "  if (c.x < 0.1) return d;\n"
       "  if (c.y < 0.2) return c + d;\n"
       "  return c * d;\n"
       "}"},
      {"an if/else in a vertex program", VORNA_PROGRAM_VERTEX,
       "void main(float4 p : POSITION, float4 c : COLOR0, out float4 op : POSITION,\n"
       "          out float4 oc : COLOR0) {\n"
       "  op = p;\n"
       "  if (p.x > 0) oc = c; else oc = c * 0.5;\n"
       "}"},
  };
  std::vector<ProgramCase> cases;
  for (const Program& program : programs)
    for (std::uint32_t level : {0u, 1u}) cases.push_back({program.name, program.programType, level, program.source});
  expectBinaries(cases);
}

// Arithmetic on inputs: values that live only inside the block take internal registers,
// and a vector operand can only name an even one.
TEST_F(BackHalfProgramsTest, ArithmeticOnInputs) {
  for (std::uint32_t level : {0u, 1u}) {
    expectBinaries({
        {"a multiply-add of a colour", FRAGMENT, level, "float4 main(float4 v : COLOR0) : COLOR { return v * 2 + 1; }"},
        {"a multiply-add of three inputs", FRAGMENT, level,
         "float4 main(float4 a : TEXCOORD0, float4 b : TEXCOORD1, float4 c : COLOR0) : COLOR { return a * b + c; }"},
        {"min plus max", FRAGMENT, level,
         "float4 main(float4 a : TEXCOORD0, float4 b : TEXCOORD1) : COLOR { return min(a, b) + max(a, b); }"},
        {"a dot product", FRAGMENT, level,
         "float4 main(float4 a : TEXCOORD0, float4 b : TEXCOORD1) : COLOR { return dot(a, b); }"},
        {"abs and frac", FRAGMENT, level, "float4 main(float4 v : TEXCOORD0) : COLOR { return abs(v) + frac(v); }"},
        {"a reversed swizzle scaled", FRAGMENT, level, "float4 main(float4 v : TEXCOORD0) : COLOR { return v.wzyx * 3; }"},
        {"a scalar times a vector", FRAGMENT, level,
         "float4 main(float s : TEXCOORD0, float4 v : TEXCOORD1) : COLOR { return s * v; }"},
    });
  }
}

// Half vectors read through swizzles that pick one register of the pair: the source starts
// at the register it reads.
TEST_F(BackHalfProgramsTest, SwizzledHalfSourcesReadTheirOwnRegister) {
  const char* lerpScaled =
      "uniform half4 c;\n"
      "half4 main(half4 a : COLOR0, half4 b : COLOR1) : COLOR { return lerp(a, b, c.w) * c.zzzz; }";
  expectBinaries({
      {"a half lerp scaled by a uniform channel", FRAGMENT, 0, lerpScaled},
      {"a half lerp scaled by a uniform channel", FRAGMENT, 1, lerpScaled},
      {"half immediates and a rebuilt half vector", FRAGMENT, 1,
       "half4 main(half4 a : COLOR0) : COLOR { return a * half4(0.5, 0.25, 2, 1) + half4(a.xy, 0, 1); }"},
  });
}

// A loop whose exit tests a value it updates: it needs the secondary window counted by
// the coloured registers of its literals and the operand-mode switch encoded. (The loop
// that spills is among the ordinary shaders of the interface tests.)
TEST_F(BackHalfProgramsTest, ALoopExitingOnAnUpdatedValue) {
  const char* whileLoop =
      "uniform float4 c;\n"
      "float4 main(float4 a : COLOR0) : COLOR {\n"
      "  float4 s = a;\n"
      "  int n = 0;\n"
      "  while (s.x < c.x && n < 10) { s = s * 1.5; n++; }\n"
      "  return s;\n"
      "}\n";
  expectBinaries({
      {"a while loop on an updated value", FRAGMENT, 0, whileLoop},
      {"a while loop on an updated value", FRAGMENT, 1, whileLoop},
  });
}

// A conditional discard: the discard predicate crosses the feedback point in a temporary,
// written by the test of a float subtraction that carries its data type. (The plain
// discard and clip are among the ordinary shaders of the interface tests.)
TEST_F(BackHalfProgramsTest, ConditionalDiscards) {
  for (std::uint32_t level : {0u, 1u}) {
    expectBinaries({
        {"a texture read and a discard under a data-dependent branch", FRAGMENT, level,
         "float4 main(float2 uv : TEXCOORD0, uniform sampler2D s) : COLOR {\n"
         "  float4 r = 0;\n"
         "  if (uv.x > 0.5) { r = tex2D(s, uv); if (r.w < 0.1) discard; }\n"
         "  return r;\n"
         "}\n"},
    });
  }
}

// Vertex programs reading uniform arrays at constant indices: a matrix of an array of
// matrices (skinning with fixed bones) and single vectors of a vector array.
TEST_F(BackHalfProgramsTest, VertexProgramsReadUniformArraysAtConstantIndices) {
  const char* fixedBones =
      "uniform float4x4 bones[4];\n"
      "void main(float4 pos : POSITION, float4 w : TEXCOORD0, out float4 opos : POSITION) {\n"
      "  opos = mul(bones[0], pos) * w.x + mul(bones[2], pos) * w.y;\n"
      "}\n";
  const char* vectorElements =
      "uniform float4 c[4];\n"
      "void main(float4 pos : POSITION, out float4 opos : POSITION, out float4 col : COLOR0) {\n"
      "  opos = pos * c[0] + c[3];\n"
      "  col = c[1] + c[2];\n"
      "}\n";
  const char* boneThenMatrix =
      "uniform float4x4 mvp;\n"
      "uniform float4x4 bones[2];\n"
      "void main(float4 pos : POSITION, out float4 opos : POSITION) {\n"
      "  opos = mul(mvp, mul(bones[1], pos));\n"
      "}\n";
  expectBinaries({
      {"fixed bones", VORNA_PROGRAM_VERTEX, 0, fixedBones},
      {"fixed bones", VORNA_PROGRAM_VERTEX, 1, fixedBones},
      {"elements of a vector array", VORNA_PROGRAM_VERTEX, 0, vectorElements},
      {"elements of a vector array", VORNA_PROGRAM_VERTEX, 1, vectorElements},
      {"a bone then a matrix", VORNA_PROGRAM_VERTEX, 0, boneThenMatrix},
      {"a bone then a matrix", VORNA_PROGRAM_VERTEX, 1, boneThenMatrix},
  });
}

// Three-channel half vectors: the third channel stands alone in the low half of the
// second register, and the copy that gives that register its value is a whole-register move.
TEST_F(BackHalfProgramsTest, HalfVectorsOfThreeChannelsCompile) {
  const char* halfThree =
      "half4 main(half3 a : COLOR0, half3 b : COLOR1) : COLOR { half3 r = a * b + a.zxy; return half4(r, 1); }";
  expectBinaries({
      {"a half3 multiply-add", FRAGMENT, 0, halfThree},
      {"a half3 multiply-add", FRAGMENT, 1, halfThree},
      {"a half3 multiply-add of a uniform", FRAGMENT, 0,
       "uniform half3 k;\nhalf4 main(half3 a : COLOR0) : COLOR { return half4(a * k + k.zxy, k.x); }"},
      {"a half4x3 product", FRAGMENT, 1,
       "uniform half4x3 M;\nhalf4 main(half4 p : COLOR0) : COLOR { return half4(mul(p, M), 1); }"},
      {"a half comparison selecting", FRAGMENT, 0,
       "half4 main(half4 a : COLOR0, half4 b : COLOR1) : COLOR { return (a < b) ? a : b; }"},
  });
}

// A half vector read only in its z, w pair into a block-local register: the move keeps the
// pair's register where the source group starts.
TEST_F(BackHalfProgramsTest, HalfSourcesReadInTheirSecondPairCompile) {
  const char* select =
      "uniform half4 c;\nhalf4 main(half4 a : COLOR0) : COLOR { return a.x > c.y ? a * c : a.wzyx; }";
  expectBinaries({
      {"a half selection of a reversed swizzle", FRAGMENT, 0, select},
      {"a half selection of a reversed swizzle", FRAGMENT, 1, select},
      {"half immediates and a rebuilt half vector", FRAGMENT, 0,
       "half4 main(half4 a : COLOR0) : COLOR { return a * half4(0.5, 0.25, 2, 1) + half4(a.xy, 0, 1); }"},
  });
}

// Uniform arrays read at a run-time index: the array stands in the driver's secondary
// registers and is read through an index register. (The counted loop summing a uniform
// array is among the ordinary shaders of the interface tests.)
TEST_F(BackHalfProgramsTest, ALoopOverAUniformArrayCompiles) {
  const char* uniformIndex =
      "uniform float4 c[4];\n"
      "uniform int k;\n"
      "float4 main(float2 uv : TEXCOORD0) : COLOR { return c[k] * uv.x; }\n";
  const char* matrixLoop =
      "uniform float4x4 m[3];\n"
      "float4 main(float4 p : TEXCOORD0) : COLOR {\n"
      "  float4 s = 0;\n"
      "  for (int i = 0; i < 3; i++) s += mul(m[i], p);\n"
      "  return s;\n"
      "}\n";
  expectBinaries({
      {"a uniform array at a uniform index", FRAGMENT, 0, uniformIndex},
      {"a uniform array at a uniform index", FRAGMENT, 1, uniformIndex},
      {"a loop over an array of uniform matrices", FRAGMENT, 1, matrixLoop},
  });
}

// Texture reads whose results meet in one instruction: the hazard after the block-local
// result sits two slots after the program-start placeholder, which must stay unmarked.
TEST_F(BackHalfProgramsTest, SeveralTextureReads) {
  for (std::uint32_t level : {0u, 1u}) {
    expectBinaries({
        {"two samplers multiplied", FRAGMENT, level,
         "uniform sampler2D s; uniform sampler2D t;\n"
         "float4 main(float2 uv : TEXCOORD0) : COLOR { return tex2D(s, uv) * tex2D(t, uv.yx); }\n"},
        {"a dependent read", FRAGMENT, level,
         "uniform sampler2D a; uniform sampler2D b;\n"
         "float4 main(float2 uv : TEXCOORD0) : COLOR {\n"
         "  float4 o = tex2D(a, uv);\n"
         "  return tex2D(b, o.xy * 0.5 + uv);\n"
         "}\n"},
        {"a read in a loop of two", FRAGMENT, level,
         "uniform sampler2D a;\n"
         "float4 main(float2 uv : TEXCOORD0) : COLOR {\n"
         "  float4 r = 0;\n"
         "  for (int i = 0; i < 2; i++) r += tex2D(a, uv + i * 0.25);\n"
         "  return r;\n"
         "}\n"},
        {"three reads in a lerp", FRAGMENT, level,
         "uniform sampler2D a; uniform sampler2D b; uniform sampler2D c;\n"
         "float4 main(float2 uv : TEXCOORD0) : COLOR { return lerp(tex2D(a, uv), tex2D(b, uv), tex2D(c, uv).x); }\n"},
    });
  }
}

}  // namespace
}  // namespace vorna
