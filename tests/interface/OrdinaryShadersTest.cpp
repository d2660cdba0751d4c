// Ordinary shaders at optimisation levels 0 and 1: texture reads, library calls, a branch
// with discard, a counted loop, a vertex transform and a register-hungry loop, each
// compiled through the public interface and through the command-line host to a program
// binary with no diagnostic. A placeholder row on the way would end the compile in an
// internal error, and a library function without a body in a link error, so a clean binary
// shows neither happened.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

#include "support/CompileHarness.h"
#include "support/CrowdedProgram.h"
#include "vorna/vorna.h"

namespace vorna {
namespace {

namespace fs = std::filesystem;

struct Shader {
  const char* name;
  bool vertex;
  const char* source;
};

const Shader SHADERS[] = {
    {"texture", false,
     "uniform float4 c;\n"
     "float4 main(float2 uv : TEXCOORD0, uniform sampler2D s) : COLOR { return tex2D(s, uv) * c; }\n"},
    {"library", false,
     "uniform float4x4 M;\n"
     "float4 main(float4 a : COLOR0, float4 b : COLOR1, float2 uv : TEXCOORD0) : COLOR {\n"
     "  float4 t = lerp(a, b, saturate(uv.x));\n"
     "  t.xyz = pow(t.xyz, float3(2.2, 2.2, 2.2));\n"
     "  return mul(M, t);\n"
     "}\n"},
    {"discard", false,
     "float4 main(float4 c : COLOR0) : COLOR {\n"
     "  float4 r;\n"
     "  if (c.x < 0.5) { discard; } else { r = c * 2; }\n"
     "  return r;\n"
     "}\n"},
    {"loop", false,
     "uniform float4 w[8];\n"
     "float4 main(float2 uv : TEXCOORD0) : COLOR {\n"
     "  float4 sum = 0;\n"
     "  for (int i = 0; i < 8; i++) sum += w[i] * uv.x;\n"
     "  return sum;\n"
     "}\n"},
    {"transform", true,
     "uniform float4x4 M;\n"
     "float4 main(float4 pos : POSITION) : POSITION { return mul(M, pos); }\n"},
    // Eight values live across a loop: hungry for registers, though within the temporary
    // budget the compile raises before it spills.
    {"register-hungry", false,
     "uniform float4 k[16];\n"
     "float4 main(float4 a : TEXCOORD0, float4 b : TEXCOORD1) : COLOR {\n"
     "  float4 t0 = a * k[0], t1 = b * k[1], t2 = a * k[2], t3 = b * k[3];\n"
     "  float4 t4 = a * k[4], t5 = b * k[5], t6 = a * k[6], t7 = b * k[7];\n"
     "  for (int i = 0; i < 4; i++) {\n"
     "    t0 = t0 * t1 + t2; t1 = t1 * t2 + t3; t2 = t2 * t3 + t4; t3 = t3 * t4 + t5;\n"
     "    t4 = t4 * t5 + t6; t5 = t5 * t6 + t7; t6 = t6 * t7 + t0; t7 = t7 * t0 + t1;\n"
     "  }\n"
     "  return t0 + t1 + t2 + t3 + t4 + t5 + t6 + t7;\n"
     "}\n"},
};

// Further ordinary programs, through the interface: arithmetic, library calls, branches
// and loops of the kinds the milestone programs stand for.
const Shader MORE_SHADERS[] = {
    {"a loop adding a colour", false,
     "float4 main(float4 c : COLOR0) : COLOR {\n"
     "  float4 s = 0;\n"
     "  for (int i = 0; i < 4; i++) s += c;\n"
     "  return s;\n"
     "}\n"},
    {"lerp by a saturated uniform", false,
     "uniform float4 c;\n"
     "float4 main(float4 a : COLOR0, float4 b : COLOR1) : COLOR { return lerp(a, b, saturate(c.x)); }\n"},
    {"clip", false,
     "float4 main(float4 c : COLOR0) : COLOR { clip(c.w - 0.5); return c; }\n"},
    {"square roots, exponentials and logarithms", false,
     "float4 main(float4 a : TEXCOORD0) : COLOR { return sqrt(a) + rsqrt(a.x) + exp2(a.y) + log2(a.z); }\n"},
    {"lerp then divide", false,
     "float4 main(float4 a : TEXCOORD0, float4 b : TEXCOORD1) : COLOR { return lerp(a, b, 0.25) / b; }\n"},
    {"half division", false,
     "uniform half4 c;\n"
     "half4 main(half4 a : COLOR0) : COLOR { return a / (c + 1); }\n"},
    {"pow of three channels", false,
     "float4 main(float4 a : COLOR0) : COLOR { return float4(pow(a.xyz, float3(2.2,2.2,2.2)), a.w); }\n"},
    {"two uniforms swizzled", false,
     "uniform float4 a; uniform float4 b; float4 main() : COLOR { return a * b + a.wzyx; }\n"},
    {"a chain of swizzled arithmetic", false,
     "float4 main(float4 a : TEXCOORD0) : COLOR { float4 r = a; r = r * r + a; r = r * a - r.yzwx; r = r.zwxy * 2 + r; return r; }\n"},
    {"cross", false,
     "float4 main(float3 a : TEXCOORD0, float3 b: TEXCOORD1) : COLOR { return float4(cross(a, b), 1); }\n"},
    {"scalar times vector", false,
     "float4 main(float4 a : TEXCOORD0) : COLOR { return a.x * a + a.yyyy - a.z; }\n"},
    {"conditions joined by && and ||", false,
     "float4 main(float4 c : COLOR0) : COLOR {\n"
     "  float4 r = c;\n"
     "  if (c.x < 0.5 && c.y > 0.5) r = c * 2;\n"
     "  if (c.z < 0.5 || c.w > 0.5) r = r + 1;\n"
     "  return r;\n"
     "}\n"},
    {"an else-if chain", false,
     "float4 main(float4 c : COLOR0) : COLOR {\n"
     "  float4 r;\n"
     "  if (c.x < 0.25) r = c;\n"
     "  else if (c.x < 0.5) r = c * 2;\n"
     "  else if (c.x < 0.75) r = c + 0.5;\n"
     "  else r = c * c;\n"
     "  return r;\n"
     "}\n"},
    {"an early return", false,
     "float4 main(float4 c : COLOR0) : COLOR {\n"
     "  if (c.x < 0.1) return float4(0, 0, 0, 1);\n"
     "  return c * 3;\n"
     "}\n"},
    {"half lerp by a uniform channel", false,
     "uniform half4 c;\n"
     "half4 main(half4 a : COLOR0, half4 b : COLOR1) : COLOR { return lerp(a, b, c.w) * c.zzzz; }\n"},
    {"half swizzles", false,
     "uniform half4 c;\n"
     "half4 main(half4 a : COLOR0) : COLOR { return a.wzyx * c.yyxx + c.zwzw; }\n"},
    {"float4x3 uniform in a fragment program", false,
     "uniform float4x3 M;\n"
     "float4 main(float4 p : TEXCOORD0) : COLOR { return float4(mul(p, M), 1); }\n"},
    {"uniform array at constant indices", false,
     "uniform float4 w[4];\n"
     "float4 main(float2 uv : TEXCOORD0) : COLOR {\n"
     "  return w[2] * uv.x + w[0] * uv.y;\n"
     "}\n"},
    {"element of a uniform matrix array", false,
     "uniform float4x4 m[2];\n"
     "float4 main(float2 uv : TEXCOORD0) : COLOR {\n"
     "  return mul(m[1], float4(uv, 0, 1));\n"
     "}\n"},
    {"partial writes", false,
     "float4 main(float4 a : TEXCOORD0, float4 b : TEXCOORD1) : COLOR { float4 r = a; r.xy = b.yx * 2; r.w = a.x + b.w; return r; }\n"},
    {"saturate of a sum", false,
     "float4 main(float4 a : TEXCOORD0, float4 b: TEXCOORD1) : COLOR { return saturate(a + b); }\n"},
    {"if/else in a vertex program", true,
     "void main(float4 p : POSITION, float4 c : COLOR0, out float4 op : POSITION, out float4 oc : COLOR0) {\n"
     "  op = p;\n"
     "  if (p.x > 0) oc = c; else oc = c * 0.5;\n"
     "}\n"},
};

constexpr std::uint32_t LEVELS[] = {0, 1};

bool isProgramImage(const std::string& image) {
  return image.size() >= 156 && image.size() % 4 == 0 && image.compare(0, 4, std::string("ZVQ\0", 4)) == 0;
}

template <std::size_t N>
void expectBinariesThroughTheInterface(const Shader (&shaders)[N]) {
  for (const Shader& shader : shaders) {
    for (std::uint32_t level : LEVELS) {
      testing::CompileHarness harness;
      harness.options().programType = shader.vertex ? VORNA_PROGRAM_VERTEX : VORNA_PROGRAM_FRAGMENT;
      harness.options().optimizationLevel = level;
      const testing::CompileResult result = harness.compile(shader.source);
      const std::string context = std::string(shader.name) + " -O" + std::to_string(level);
      EXPECT_FALSE(result.staticFailure) << context;
      EXPECT_EQ(result.lines(), std::vector<std::string>{}) << context;
      EXPECT_TRUE(isProgramImage(std::string(result.program.begin(), result.program.end()))) << context;
      EXPECT_EQ(result.blocksLeft, 0) << context;
    }
  }
}

TEST(OrdinaryShadersTest, CompileThroughTheInterface) { expectBinariesThroughTheInterface(SHADERS); }

TEST(OrdinaryShadersTest, MoreProgramsCompileThroughTheInterface) { expectBinariesThroughTheInterface(MORE_SHADERS); }

// The source has no way to force unrolling: a loop pragma is not one this language knows, so
// a loop on a uniform bound stays a loop at every level without the "can't be unrolled"
// warning, and the pragma line draws only its own warning.
TEST(OrdinaryShadersTest, LoopsOnAUniformBoundStayLoopsWithoutAWarning) {
  const std::string loop =
      "float4 main(float4 a : TEXCOORD0, uniform int n) : COLOR {\n"
      "  float4 s = a;\n"
      "  for (int i = 0; i < n; i++) s = s * a;\n"
      "  return s;\n"
      "}\n";
  struct Case {
    const char* title;
    std::string source;
    std::vector<std::string> lines;
  };
  const Case cases[] = {
      {"plain", loop, {}},
      {"after a loop pragma", "#pragma loop(unroll: always)\n" + loop,
       {"warning 3207 unrecognized pragma directive 'loop' will be ignored"}},
  };
  for (const Case& c : cases)
    for (std::uint32_t level : {0u, 1u, 2u, 3u, 4u}) {
      testing::CompileHarness harness;
      harness.options().programType = VORNA_PROGRAM_FRAGMENT;
      harness.options().optimizationLevel = level;
      const testing::CompileResult result = harness.compile(c.source);
      const std::string context = std::string(c.title) + " -O" + std::to_string(level);
      EXPECT_EQ(result.lines(), c.lines) << context;
      EXPECT_TRUE(isProgramImage(std::string(result.program.begin(), result.program.end()))) << context;
    }
}

// Header word 21 (byte 84) sizes the per-invocation area that holds local arrays indexed at
// run time, in words for all the invocations of a partition: without it the runtime gives
// the array no memory, and every invocation's stores land in the same place.
TEST(OrdinaryShadersTest, ALocalArrayIndexedAtRunTimeHasItsAreaInTheHeader) {
  const char* indexed =
      "uniform int n;\n"
      "float4 main(float4 a : TEXCOORD0) : COLOR {\n"
      "  float h[3];\n"
      "  h[0] = a.x; h[1] = a.y; h[2] = a.z;\n"
      "  float s = 0;\n"
      "  for (int i = 0; i < n; ++i) s += h[i];\n"
      "  return float4(s, a.w, 0, 1);\n"
      "}\n";
  const char* plain = "float4 main(float4 a : TEXCOORD0) : COLOR { return a * 2; }\n";
  struct Case {
    const char* source;
    std::uint32_t words;  // 12 bytes an invocation, 1024 invocations a partition
  };
  for (const Case& c : {Case{indexed, 12 * 1024 / 4}, Case{plain, 0}})
    for (std::uint32_t level : {0u, 1u, 2u, 3u, 4u}) {
      testing::CompileHarness harness;
      harness.options().programType = VORNA_PROGRAM_FRAGMENT;
      harness.options().optimizationLevel = level;
      const testing::CompileResult result = harness.compile(c.source);
      const std::string image(result.program.begin(), result.program.end());
      ASSERT_TRUE(isProgramImage(image)) << "-O" << level;
      std::uint32_t area = 0;
      std::memcpy(&area, image.data() + 84, sizeof area);
      EXPECT_EQ(area, c.words) << "-O" << level;
    }
}

// Compiles `shaders` with the host at both levels, `extra` added to its arguments.
template <std::size_t N, std::size_t L>
void expectBinariesThroughTheHost(const Shader (&shaders)[N], const std::uint32_t (&levels)[L], const char* extra) {
  std::error_code error;
  const fs::path vornac = fs::read_symlink("/proc/self/exe", error).parent_path().parent_path() / "tools/vornac";
  if (!fs::exists(vornac, error)) GTEST_SKIP() << "no vornac at " << vornac;
  const fs::path dir = fs::temp_directory_path() / std::string("vornac-shaders-").append(std::to_string(::getpid()));
  fs::create_directories(dir);
  for (const Shader& shader : shaders) {
    const std::string source = std::string(shader.name) + ".cg";
    std::ofstream(dir / source) << shader.source;
    for (std::uint32_t level : levels) {
      std::string command("cd '");
      command.append(dir.string()).append("' && '").append(vornac.string()).append("' -p ");
      command.append(shader.vertex ? "vertex" : "fragment").append(" -O").append(std::to_string(level));
      command.append(extra).append(" -o out.bin ").append(source).append(" 2> err.txt");
      const int status = std::system(command.c_str());
      std::ifstream errors(dir / "err.txt");
      const std::string err((std::istreambuf_iterator<char>(errors)), std::istreambuf_iterator<char>());
      std::ifstream binary(dir / "out.bin", std::ios::binary);
      const std::string image((std::istreambuf_iterator<char>(binary)), std::istreambuf_iterator<char>());
      const std::string context = std::string(shader.name) + " -O" + std::to_string(level);
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << context;
      EXPECT_EQ(err, "") << context;
      EXPECT_TRUE(isProgramImage(image)) << context;
      // Header word 20 (byte 80) is the spill area's size: set exactly when the program spills.
      if (image.size() >= 84) {
        std::uint32_t spillArea = 0;
        std::memcpy(&spillArea, image.data() + 80, sizeof spillArea);
        EXPECT_EQ(spillArea != 0, std::strcmp(shader.name, "crowded") == 0) << context;
      }
      fs::remove(dir / "out.bin", error);
    }
  }
  fs::remove_all(dir, error);
}

TEST(OrdinaryShadersTest, CompileThroughTheHost) { expectBinariesThroughTheHost(SHADERS, LEVELS, ""); }

// A program over the register budget spills; spilling is reported (7203) unless the caller
// suppresses it. One level here: the interface test of spilling takes both, and the
// compile of this program is slow.
TEST(OrdinaryShadersTest, AProgramThatSpillsCompilesThroughTheHost) {
  const std::string crowded = testing::crowdedProgram();
  const Shader shaders[] = {{"crowded", false, crowded.c_str()}};
  const std::uint32_t levels[] = {1};
  expectBinariesThroughTheHost(shaders, levels, " --suppress 7203");
}

}  // namespace
}  // namespace vorna
