// Hoisting of program-uniform instructions into the secondary update program, seen through
// whole compiles: the main and update programs right after the pass.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "encoder/EmissionLayoutWalk.h"
#include "machine/BackendCallees.h"
#include "machine/BackendState.h"
#include "machine/HwFunction.h"
#include "machine/HwInstruction.h"
#include "support/CompileHarness.h"
#include "support/MachineDump.h"
#include "vorna/vorna.h"

namespace vorna {
namespace {

std::string mainAfter;
std::string updateAfter;
// The update program's instructions with their parameters.
std::vector<std::string> updateLines;
ProgramStep hoist = nullptr;

std::uint32_t hoistAndRecord(BackendState* state) {
  const std::uint32_t result = hoist(state);
  mainAfter = testing::dumpFunction(state->mainFunction);
  updateAfter = testing::dumpFunction(state->secondaryUpdateFunction);
  updateLines.clear();
  for (const HwInstruction* inst = state->secondaryUpdateFunction->exitBlock->firstInstruction; inst;
       inst = inst->blockNext)
    updateLines.push_back(testing::dumpInstruction(inst, true));
  return result;
}

std::size_t countOf(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

class UniformHoistingTest : public ::testing::Test {
protected:
  void SetUp() override {
    // Unit tests before this one may leave the test kit's services installed: a whole compile
    // needs the module's own, as it has them after loading.
    installBackEndCallees();
    hoist = backendCallees().hoistToSecondaryProgram;
    installableBackendCallees().hoistToSecondaryProgram = &hoistAndRecord;
  }
  void TearDown() override { installableBackendCallees().hoistToSecondaryProgram = hoist; }

  static testing::CompileResult compile(const char* source, std::uint32_t programType, std::uint32_t level) {
    mainAfter.clear();
    updateAfter.clear();
    testing::CompileHarness harness;
    harness.options().programType = programType;
    harness.options().optimizationLevel = level;
    return harness.compile(source);
  }
};

TEST_F(UniformHoistingTest, AUniformProductFeedingAnAttributeSumIsComputedOnce) {
  const char* source =
      "void main(float4 p : POSITION, float4 t : TEXCOORD0, uniform float4 a, uniform float4 b,\n"
      "          out float4 op : POSITION, out float4 o : TEXCOORD0) { op = p; o = p * (a * b) + t; }\n";
  for (std::uint32_t level = 0; level < 5; ++level) {
    SCOPED_TRACE(level);
    const testing::CompileResult result = compile(source, VORNA_PROGRAM_VERTEX, level);
    EXPECT_FALSE(result.program.empty());
    // The update program multiplies the uniforms; the main program reads the product.
    ASSERT_EQ(updateLines.size(), 1u) << updateAfter;
    const std::string& product = updateLines[0];
    ASSERT_EQ(product.rfind("153 t", 0), 0u) << product;
    const std::string value = product.substr(4, product.find_first_of(" .:", 4) - 4);
    EXPECT_NE(mainAfter.find(" " + value + ","), std::string::npos) << value << "\n" << mainAfter;
    EXPECT_EQ(mainAfter.find(value + " ="), std::string::npos) << mainAfter;
  }
}

TEST_F(UniformHoistingTest, AProductOfUniformMatricesIsComputedOnce) {
  // From -O2 the two uniform factors are multiplied with each other first; that pays only
  // when their product (a product and three multiply-adds per row) leaves the main program.
  const char* source =
      "uniform float4x4 world;\n"
      "uniform float4x4 view;\n"
      "void main(float4 p : POSITION, out float4 op : POSITION, out float4 o : TEXCOORD0) {\n"
      "  op = p; o = mul(mul(p, world), view);\n"
      "}\n";
  for (std::uint32_t level = 2; level < 5; ++level) {
    SCOPED_TRACE(level);
    const testing::CompileResult result = compile(source, VORNA_PROGRAM_VERTEX, level);
    EXPECT_FALSE(result.program.empty());
    EXPECT_EQ(countOf(updateAfter, "  153 "), 4u) << updateAfter;
    EXPECT_EQ(countOf(updateAfter, "  151 "), 12u) << updateAfter;
    // The main program applies the product to the vertex: one product, three multiply-adds.
    EXPECT_EQ(countOf(mainAfter, "  153 ") + countOf(mainAfter, "  151 "), 4u) << mainAfter;
  }
}

TEST_F(UniformHoistingTest, UniformIntegerArithmeticLeavesTheMainProgramOnce) {
  const char* source =
      "float4 main(float4 t : TEXCOORD0, uniform int k) : COLOR {\n"
      "  float4 r;\n"
      "  if (t.x > 0.5) r = t * float((k << 2) ^ 5); else r = t.yxzw * float((k << 2) ^ 5);\n"
      "  return r;\n"
      "}\n";
  const testing::CompileResult result = compile(source, VORNA_PROGRAM_FRAGMENT, 0);
  EXPECT_FALSE(result.program.empty());
  // The shift (98) and the exclusive or (102) of the uniform are computed by the update
  // program alone, and no two of its instructions compute the same.
  EXPECT_EQ(mainAfter.find("  98 "), std::string::npos) << mainAfter;
  EXPECT_EQ(mainAfter.find("  102 "), std::string::npos) << mainAfter;
  EXPECT_EQ(countOf(updateAfter, "  98 "), 1u) << updateAfter;
  std::set<std::string> operations;
  for (const std::string& line : updateLines) {
    const std::size_t equals = line.find(" = ");
    ASSERT_NE(equals, std::string::npos) << line;
    EXPECT_TRUE(operations.insert(line.substr(0, line.find(' ')) + line.substr(equals)).second) << updateAfter;
  }
}

TEST_F(UniformHoistingTest, ValuesFromVaryingsAndPredicatedWritesStay) {
  const char* source =
      "float4 main(float4 t : TEXCOORD0, uniform float4 a) : COLOR {\n"
      "  float4 r = t * a;\n"
      "  if (t.x > 0.25) r = a + a;\n"
      "  return r;\n"
      "}\n";
  for (std::uint32_t level : {0u, 3u}) {
    SCOPED_TRACE(level);
    const testing::CompileResult result = compile(source, VORNA_PROGRAM_FRAGMENT, level);
    EXPECT_FALSE(result.program.empty());
    // Nothing the update program computes reads a varying (the main program's inputs t0-t3).
    for (const char* varying : {" t0,", " t0\n", "= t0"}) EXPECT_EQ(updateAfter.find(varying), std::string::npos) << updateAfter;
    // A predicated instruction never moves.
    EXPECT_EQ(updateAfter.find("(p"), std::string::npos) << updateAfter;
    EXPECT_EQ(updateAfter.find("(!p"), std::string::npos) << updateAfter;
  }
}

TEST_F(UniformHoistingTest, VectorOperationsOfUniformsOtherThanTheProductLeaveTheMainProgram) {
  const char* source =
      "uniform float4 a;\n"
      "uniform float4 b;\n"
      "float4 main(float4 t : TEXCOORD0) : COLOR { return t * (a + b) + max(a, b.yxwz); }\n";
  for (std::uint32_t level : {0u, 3u}) {
    SCOPED_TRACE(level);
    const testing::CompileResult result = compile(source, VORNA_PROGRAM_FRAGMENT, level);
    EXPECT_FALSE(result.program.empty());
    // The sum and the maximum of the uniforms are vector operations of their own.
    std::size_t others = 0;
    for (const std::string& line : updateLines)
      if (line.rfind("153 ", 0) != 0 && line.rfind("151 ", 0) != 0) ++others;
    EXPECT_GE(others, 2u) << updateAfter;
    for (const char* varying : {" t0,", " t0\n", "= t0"}) EXPECT_EQ(updateAfter.find(varying), std::string::npos) << updateAfter;
  }
}

TEST_F(UniformHoistingTest, AUniformReadFromXToZForOneRegisterPairStaysInTheMainProgram) {
  // The maximum reads u0's x and z for its x and y: a slot that reaches one register pair
  // takes that only from a block-local register or a copy made for the main program, and
  // inside the update program neither exists (error 403 when it moved). The dot product of
  // the uniform reads the whole vector and moves.
  const char* source =
      "uniform float4 u0;\n"
      "void main(float4 p : POSITION, float2 tc : TEXCOORD0, out float4 op : POSITION, out float2 o : TEXCOORD0) {\n"
      "  float4 arr[2];\n"
      "  arr[0] = p; arr[1] = u0;\n"
      "  float3 v = u0.xzw;\n"
      "  v = smoothstep(saturate(v) * 0.5, saturate(v) * 0.5 + 0.5, v);\n"
      "  op = p;\n"
      "  o = tc * dot(u0, u0) + v.xy * 0.0625 + arr[1].xy;\n"
      "}\n";
  for (std::uint32_t level = 0; level < 5; ++level) {
    SCOPED_TRACE(level);
    const testing::CompileResult result = compile(source, VORNA_PROGRAM_VERTEX, level);
    EXPECT_FALSE(result.program.empty());
    bool dot = false;
    for (const std::string& line : updateLines) {
      EXPECT_NE(line.rfind("164 ", 0), 0u) << updateAfter;
      dot = dot || line.rfind("165 ", 0) == 0;
    }
    EXPECT_TRUE(dot) << updateAfter;
    EXPECT_NE(mainAfter.find(" 164 "), std::string::npos) << mainAfter;
  }
}

TEST_F(UniformHoistingTest, PackedAndWholeRegisterResultsOfUniformsLeaveTheMainProgram) {
  struct Case {
    const char* source;
    const char* format;  // the destination format the update program writes
  };
  const Case cases[] = {
      // The conversions of the uniforms to packed values and their sum.
      {"uniform float4 a;\nuniform float4 b;\n"
       "float4 main(float4 c : TEXCOORD0) : COLOR { fixed4 v = fixed4(a) + fixed4(b); return c * float4(v); }\n",
       ":p"},
      // The tests of uniforms held as whole registers of 8-bit channels.
      {"uniform float4 u0;\nuniform float4 u1;\n"
       "float4 main(float4 t0 : TEXCOORD0) : COLOR {\n"
       "  int3 v = (u0.yyw > u1.xyz ? int3(u0.xxz * 4.0) : -(int3(u1.wzw * 4.0)));\n"
       "  return t0 * 0.5 + float4(v.xyzz) * 0.0625;\n"
       "}\n",
       ":w"},
  };
  for (const Case& c : cases) {
    for (std::uint32_t level : {0u, 3u}) {
      SCOPED_TRACE(std::string(c.format) + " -O" + std::to_string(level));
      const testing::CompileResult result = compile(c.source, VORNA_PROGRAM_FRAGMENT, level);
      EXPECT_FALSE(result.program.empty());
      bool moved = false;
      for (const std::string& line : updateLines) {
        const std::string destination = line.substr(0, line.find(" = "));
        moved = moved || destination.find(c.format) != std::string::npos;
      }
      EXPECT_TRUE(moved) << updateAfter;
    }
  }
  // Nothing of the packed sum is left in the main program but the product with the varying.
  compile(cases[0].source, VORNA_PROGRAM_FRAGMENT, 0);
  EXPECT_EQ(mainAfter.find(":p"), std::string::npos) << mainAfter;
}

}  // namespace
}  // namespace vorna
