// The library's matrix functions in small programs, their bodies linked from the library
// image: the products keep the shapes the matrix-operation analysis recognises once the
// calls are inlined and in SSA form, and calls on constant matrices fold to the exact
// results.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "driver/CompilerDriver.h"
#include "passes/CgPipelineFixture.h"
#include "passes/CoalesceShuffleCombinePass.h"
#include "passes/ConstantPropagationPass.h"
#include "passes/ConvertComplexLoadStorePass.h"
#include "passes/ConvertToSsaPass.h"
#include "passes/InlineFunctionCallsPass.h"
#include "passes/RemoveDeadCodePass.h"
#include "passes/RemoveLoadStoresPass.h"
#include "passes/SimplifyControlFlowGraphPass.h"
#include "support/CompileHarness.h"

namespace vorna {
namespace {

// Where the digits starting at `at` end.
std::size_t digitsEnd(const std::string& text, std::size_t at) {
  while (at < text.size() && text[at] >= '0' && text[at] <= '9') ++at;
  return at;
}

bool isWordCharacter(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
}

// A line declaring a constant or an argument, "%N const: ... - 'NAME'", names value N.
void nameDeclaredValue(const std::string& line, std::map<std::string, std::string>& names) {
  for (std::size_t at = line.find('%'); at != std::string::npos; at = line.find('%', at + 1)) {
    std::size_t end = digitsEnd(line, at + 1);
    if (end == at + 1) continue;
    std::size_t colon = std::string::npos;
    for (const char* kind : {" const: ", " in    arg: ", " out   arg: "})
      if (line.compare(end, std::strlen(kind), kind) == 0) colon = end + std::strlen(kind) - 2;
    if (colon == std::string::npos) continue;
    // The last " - 'NAME'" after the colon.
    for (std::size_t dash = line.rfind(" - '"); dash != std::string::npos && dash >= colon + 2;
         dash = dash == 0 ? std::string::npos : line.rfind(" - '", dash - 1)) {
      std::size_t first = dash + 4, last = first;
      while (last < line.size() && isWordCharacter(line[last])) ++last;
      if (last > first && last < line.size() && line[last] == '\'') {
        names[line.substr(at + 1, end - at - 1)] = line.substr(first, last - first);
        return;
      }
    }
  }
}

// The first "%N, int32{0}, int32{D}" in the text: the address of row D of value N.
bool findElement(const std::string& text, std::string& base, std::string& row) {
  static const std::string middle = ", int32{0}, int32{";
  for (std::size_t at = text.find('%'); at != std::string::npos; at = text.find('%', at + 1)) {
    std::size_t end = digitsEnd(text, at + 1);
    if (end == at + 1 || text.compare(end, middle.size(), middle) != 0) continue;
    std::size_t digit = end + middle.size();
    if (digit + 1 < text.size() && text[digit] >= '0' && text[digit] <= '9' &&
        text[digit + 1] == '}') {
      base = text.substr(at, end - at);
      row = text.substr(digit, 1);
      return true;
    }
  }
  return false;
}

class MatrixTest : public testing::CgPipelineTest {
protected:
  // The passes of the optimisation list that run before the matrix passes at level 2,
  // optionally followed by constant propagation.
  static std::vector<PassMaker> road(bool fold) {
    std::vector<PassMaker> passes = {
        [](PassRef& p, DiagnosticEngine*) { createInlineFunctionCallsPass(p); },
        [](PassRef& p, DiagnosticEngine*) { createSimplifyControlFlowGraphPass(p); },
        [](PassRef& p, DiagnosticEngine*) { createConvertComplexLoadStorePass(p); },
        [](PassRef& p, DiagnosticEngine*) { createRemoveLoadStoresPass(p); },
        [](PassRef& p, DiagnosticEngine*) { createConvertToSsaPass(p); },
        [](PassRef& p, DiagnosticEngine*) { createRemoveDeadCodePass(p); },
        [](PassRef& p, DiagnosticEngine*) { createCoalesceShuffleCombinePass(p, 0); },
        [](PassRef& p, DiagnosticEngine*) { createRemoveDeadCodePass(p); }};
    if (fold) {
      passes.push_back([](PassRef& p, DiagnosticEngine*) { createConstantPropagationPass(p); });
      passes.push_back([](PassRef& p, DiagnosticEngine*) { createRemoveDeadCodePass(p); });
    }
    return passes;
  }

  // The instructions of the entry function's body, one line each, without its address
  // computations and loads: a loaded row of a uniform reads "M[i]", a loaded argument its
  // name, and every other instruction "#n" in order.
  std::vector<std::string> listing(const std::string& program, bool fold, bool fragment = true) {
    const testing::OptimisedProgram result = optimise(program, 2, fragment, road(fold));
    EXPECT_TRUE(result.succeeded);
    EXPECT_EQ(result.diagnostics, std::vector<std::string>{});
    const std::string& dump = result.module;
    std::map<std::string, std::string> names;
    std::istringstream declarations(dump);
    std::string line;
    while (std::getline(declarations, line)) nameDeclaredValue(line, names);
    auto substituted = [&](const std::string& text) {
      std::string out;
      std::size_t last = 0;
      for (std::size_t at = text.find('%'); at != std::string::npos; at = text.find('%', at)) {
        std::size_t end = digitsEnd(text, at + 1);
        if (end == at + 1) {
          ++at;
          continue;
        }
        out.append(text, last, at - last);
        auto found = names.find(text.substr(at + 1, end - at - 1));
        out.append(found != names.end() ? found->second : text.substr(at, end - at));
        last = at = end;
      }
      return out.append(text, last);
    };
    std::vector<std::string> lines;
    std::istringstream in(dump.substr(dump.find("func:_F_")));
    while (std::getline(in, line)) {
      // "%N TYPE OPCODE REST", after any indentation.
      std::size_t at = line.find_first_not_of(" \t");
      if (at == std::string::npos || line[at] != '%') continue;
      std::size_t selfEnd = digitsEnd(line, at + 1);
      if (selfEnd == at + 1 || selfEnd >= line.size() || line[selfEnd] != ' ') continue;
      std::size_t typeEnd = line.find_first_of(" \t", selfEnd + 1);
      if (typeEnd == selfEnd + 1 || typeEnd == std::string::npos || line[typeEnd] != ' ') continue;
      std::size_t opcodeEnd = std::min(line.find_first_of(" \t", typeEnd + 1), line.size());
      if (opcodeEnd == typeEnd + 1) continue;
      const std::string self = line.substr(at + 1, selfEnd - at - 1);
      const std::string type = line.substr(selfEnd + 1, typeEnd - selfEnd - 1);
      const std::string opcode = line.substr(typeEnd + 1, opcodeEnd - typeEnd - 1);
      std::string rest = line.substr(opcodeEnd);
      std::string base, row;
      if (opcode == "GETELEMPTR" && findElement(rest, base, row)) {
        names[self] = substituted(base).append("[").append(row).append("]");
      } else if (opcode == "LD") {
        names[self] = substituted(rest.substr(1));
      } else {
        const std::string number = std::string("#").append(std::to_string(lines.size() + 1));
        names[self] = number;
        lines.push_back(std::string(number).append(" ").append(type).append(" ")
                            .append(opcode).append(substituted(rest)));
      }
    }
    return lines;
  }
};

TEST_F(MatrixTest, ProductsKeepTheShapesTheMatrixAnalysisRecognises) {
  const std::string uniforms =
      "uniform float4x4 M; uniform float2x3 A; uniform float3x2 B;\n"
      "float4 main(float4 p : TEXCOORD0) : COLOR {\n";
  struct Case {
    const char* body;
    std::vector<std::string> expected;
  } cases[] = {
      // Matrix times vector: a DOT of each row with the same vector, then one pack.
      {"return mul(M, p);",
       {"#1 1/fp32 DOT4 M[0], p", "#2 1/fp32 DOT4 M[1], p", "#3 1/fp32 DOT4 M[2], p",
        "#4 1/fp32 DOT4 M[3], p", "#5 4/fp32 SHUF #1.x---,  #2.-x--,  #3.--x-,  #4.---x",
        "#6 void ST #5, main", "#7 void RET "}},
      // Vector times matrix: each row times a broadcast component, summed in order.
      {"return mul(p, M);",
       {"#1 4/fp32 SHUF p.xxxx", "#2 4/fp32 MUL M[0], #1", "#3 4/fp32 SHUF p.yyyy",
        "#4 4/fp32 MUL M[1], #3", "#5 4/fp32 ADD #2, #4", "#6 4/fp32 SHUF p.zzzz",
        "#7 4/fp32 MUL M[2], #6", "#8 4/fp32 ADD #5, #7", "#9 4/fp32 SHUF p.wwww",
        "#10 4/fp32 MUL M[3], #9", "#11 4/fp32 ADD #8, #10", "#12 void ST #11, main",
        "#13 void RET "}},
      // Matrix times matrix: per result row, each column gathered and a DOT of the row
      // with it; all DOTs before the three packs.
      {"float3x3 c = mul(B, A); return float4(c[0] + c[1] + c[2], p.w);",
       {"#1 2/fp32 SHUF A[0].x-,  A[1].-x", "#2 1/fp32 DOT2 B[0], #1",
        "#3 2/fp32 SHUF A[0].y-,  A[1].-y", "#4 1/fp32 DOT2 B[0], #3",
        "#5 2/fp32 SHUF A[0].z-,  A[1].-z", "#6 1/fp32 DOT2 B[0], #5",
        "#7 2/fp32 SHUF A[0].x-,  A[1].-x", "#8 1/fp32 DOT2 B[1], #7",
        "#9 2/fp32 SHUF A[0].y-,  A[1].-y", "#10 1/fp32 DOT2 B[1], #9",
        "#11 2/fp32 SHUF A[0].z-,  A[1].-z", "#12 1/fp32 DOT2 B[1], #11",
        "#13 2/fp32 SHUF A[0].x-,  A[1].-x", "#14 1/fp32 DOT2 B[2], #13",
        "#15 2/fp32 SHUF A[0].y-,  A[1].-y", "#16 1/fp32 DOT2 B[2], #15",
        "#17 2/fp32 SHUF A[0].z-,  A[1].-z", "#18 1/fp32 DOT2 B[2], #17",
        "#19 3/fp32 SHUF #2.x--,  #4.-x-,  #6.--x", "#20 3/fp32 SHUF #8.x--,  #10.-x-,  #12.--x",
        "#21 3/fp32 SHUF #14.x--,  #16.-x-,  #18.--x", "#22 3/fp32 ADD #19, #20",
        "#23 3/fp32 ADD #22, #21", "#24 4/fp32 SHUF #23.xyz-,  p.---w", "#25 void ST #24, main",
        "#26 void RET "}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(listing(std::string(uniforms).append(c.body).append("\n}\n"), false), c.expected)
        << c.body;
}

TEST_F(MatrixTest, ConstantArgumentsFoldToTheExactResults) {
  struct Case {
    const char* body;
    std::vector<std::string> expected;
  } cases[] = {
      // The cofactor expansion of each order, the order 3 in half.
      {"o0.x = determinant(float4x4(2, 0, 1, 3, 1, -1, 0, 2, 0, 4, 1, -2, 3, 1, -1, 0));"
       " o1.x = determinant(half3x3(1, 2, 3, 0, 1, 4, 5, 6, 0));"
       " o2.x = determinant(float2x2(3, 5, 2, 7)); o3.x = determinant(float1x1(-4));",
       {"#1 void ST fp32{-8.0, 0.0, 0.0, 0.0}, o0", "#2 void ST fp32{1.0, 0.0, 0.0, 0.0}, o1",
        "#3 void ST fp32{11.0, 0.0, 0.0, 0.0}, o2", "#4 void ST fp32{-4.0, 0.0, 0.0, 0.0}, o3",
        "#5 void RET "}},
      // Row k of the transpose is column k.
      {"float3x4 t = transpose(float4x3(1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12));"
       " o0 = t[0]; o1 = t[1]; o2 = t[2];",
       {"#1 void ST fp32{0.0, 0.0, 0.0, 0.0}, o3", "#2 void ST fp32{1.0, 4.0, 7.0, 10.0}, o0",
        "#3 void ST fp32{2.0, 5.0, 8.0, 11.0}, o1", "#4 void ST fp32{3.0, 6.0, 9.0, 12.0}, o2",
        "#5 void RET "}},
      // The three products, and the widths of 1 where a row or a column is a scalar.
      {"float2x2 c = mul(float2x3(1, 2, 3, 4, 5, 6), float3x2(1, 0, -1, 2, 3, 1));"
       " o0.xy = c[0]; o1.xy = c[1];"
       " o2 = mul(half3(1, -2, 3), half3x4(1, 2, 3, 4, 0, 1, 0, 1, 2, 0, -1, 0));"
       " o3 = mul(float4x1(1, 2, 3, 4), 3.0);",
       {"#1 void ST fp32{8.0, 7.0, 0.0, 0.0}, o0", "#2 void ST fp32{17.0, 16.0, 0.0, 0.0}, o1",
        "#3 void ST fp32{7.0, 0.0, 0.0, 2.0}, o2", "#4 void ST fp32{3.0, 6.0, 9.0, 12.0}, o3",
        "#5 void RET "}},
      {"o0.xyz = mul(float3x2(1, 2, 3, 4, 5, 6), float2(1, -1));"
       " o1.x = mul(float3(1, 2, 3), float3x1(4, 5, 6));"
       " float4x1 c = mul(float4x2(1, 1, 2, 2, 3, 3, 4, 4), float2x1(1, -2));"
       " o2 = float4(c[0], c[1], c[2], c[3]); o3 = mul(2.0, float1x4(1, 2, 3, 4));",
       {"#1 void ST fp32{-1.0, -1.0, -1.0, 0.0}, o0", "#2 void ST fp32{32.0, 0.0, 0.0, 0.0}, o1",
        "#3 void ST fp32{-1.0, -2.0, -3.0, -4.0}, o2", "#4 void ST fp32{2.0, 4.0, 6.0, 8.0}, o3",
        "#5 void RET "}},
      // Fixed results in range whose partial sums or minors are not (2 * 1.5 = 3, and the
      // minor -0.75 * 0.125 - 2 * -1.25 = 2.41): 1.125 and -0.109375 in steps of 1/255, not
      // the 0.125 and -0.36 of arithmetic cut off at 2.
      {"o0.x = mul(fixed2(2, -1.5), fixed2x1(1.5, 1.25));"
       " o1.x = determinant(fixed3x3(0.5, -1, 1.5, 0.25, -0.75, 2, 1, -1.25, 0.125));",
       {"#1 void ST fp32{0.0, 0.0, 0.0, 0.0}, o2", "#2 void ST fp32{0.0, 0.0, 0.0, 0.0}, o3",
        "#3 void ST fp32{1.121569, 0.0, 0.0, 0.0}, o0",
        "#4 void ST fp32{-0.109804, 0.0, 0.0, 0.0}, o1", "#5 void RET "}},
  };
  for (const Case& c : cases) {
    const std::string program = std::string(
        "void main(out float4 o0 : TEXCOORD0, out float4 o1 : TEXCOORD1, "
        "out float4 o2 : TEXCOORD2, out float4 o3 : TEXCOORD3) {\n"
        "  o0 = 0; o1 = 0; o2 = 0; o3 = 0;\n  ").append(c.body).append("\n}\n");
    EXPECT_EQ(listing(program, true, false), c.expected) << c.body;
  }
}

// Every kind of product, transpose and determinant through the public interface with the
// back half on: the library supplies each body (no 7467) and a binary comes back.
TEST(MatrixProgramTest, AVertexProgramCompilesToABinaryAtLevelsZeroAndOne) {
  setBackHalfEnabled(true);
  for (std::uint32_t level : {0u, 1u}) {
    testing::CompileHarness harness;
    harness.options().programType = VORNA_PROGRAM_VERTEX;
    harness.options().optimizationLevel = level;
    const testing::CompileResult result = harness.compile(
        "void main(float4 pos : POSITION, float3 n : NORMAL, uniform float4x4 M,\n"
        "          uniform float3x3 N, out float4 opos : POSITION, out float4 col : COLOR0) {\n"
        "  opos = mul(M, pos);\n"
        "  float4x4 square = mul(M, transpose(M));\n"
        "  col = float4(mul(n, N), determinant(N)) + square[2];\n"
        "}\n");
    EXPECT_EQ(result.lines(), std::vector<std::string>{}) << level;
    EXPECT_FALSE(result.program.empty()) << level;
  }
  setBackHalfEnabled(BACK_HALF_ENABLED_BY_DEFAULT);
}

}  // namespace
}  // namespace vorna
