// The first programs through the whole compile, front half and back half, through the
// public interface: the binary of the first fragment program, its parameters, and the
// vertex program that writes no position.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "encoder/ProgramBinaryWriter.h"
#include "support/CountingAllocator.h"
#include "targetpasses/ProgramBinaryContents.h"
#include "vorna/vorna.h"
#include "support/CompileHarness.h"
#include "target/Profile.h"

namespace vorna {
namespace {

using testing::CompileHarness;
using testing::CompileResult;

constexpr const char* FIRST_PROGRAM = "float4 main() : COLOR { return float4(1,0,0,1); }\n";

class FirstCompileTest : public ::testing::Test {
protected:
  static CompileResult compile(const char* source, std::uint32_t programType) {
    CompileHarness harness;
    harness.options().programType = programType;
    harness.options().optimizationLevel = 0;
    return harness.compile(source);
  }
};

// The first program compiled before the test's allocator starts counting (the module
// keeps its own state from its first compile), then read and written on that allocator.
class FirstBinaryTest : public testing::RuntimeTest {
protected:
  void SetUp() override {
    CompileHarness harness;
    harness.options().programType = VORNA_PROGRAM_FRAGMENT;
    harness.options().optimizationLevel = 0;
    result_ = harness.compile(FIRST_PROGRAM);
    RuntimeTest::SetUp();
  }

  CompileResult result_;
};

std::uint32_t readWord(const std::vector<std::uint8_t>& bytes, std::size_t at) {
  std::uint32_t word = 0;
  std::memcpy(&word, bytes.data() + at, sizeof(word));
  return word;
}

// The same source as a vertex program writes no position: a user error, not a stop.
TEST_F(FirstCompileTest, AsAVertexProgramItNeedsAPosition) {
  const CompileResult result = compile(FIRST_PROGRAM, VORNA_PROGRAM_VERTEX);
  EXPECT_FALSE(result.staticFailure);
  EXPECT_TRUE(result.program.empty());
  std::string expected = "error 8420 profile '";
  expected.append(getVertexProfile()->getName().data()).append("' requires a position to be written");
  EXPECT_EQ(result.lines(), std::vector<std::string>{expected});
}

// The first program's binary: the header, the fragment block of a four-component colour
// in the half format, whole words, and an image that reads back into what writes it again.
TEST_F(FirstBinaryTest, TheFirstFragmentProgramGivesItsBinary) {
  const CompileResult& result = result_;
  ASSERT_FALSE(result.staticFailure);
  EXPECT_TRUE(result.lines().empty());
  EXPECT_EQ(result.blocksLeft, 0);
  const std::vector<std::uint8_t>& b = result.program;
  ASSERT_GE(b.size(), 156u + 20u);
  EXPECT_EQ(std::vector<std::uint8_t>(b.begin(), b.begin() + 6),
            (std::vector<std::uint8_t>{0x5A, 0x56, 0x51, 0x00, 0x01, 0x05}));
  EXPECT_EQ(b[6] | (b[7] << 8), 0x0200);
  EXPECT_EQ(readWord(b, 108), 0x00031E40u);
  EXPECT_EQ(readWord(b, 20) & 0x000FFBF9u, 0x00080001u);
  EXPECT_EQ(readWord(b, 44), 112u);
  EXPECT_EQ(b[156 + 10], 1u);  // colour output format
  EXPECT_EQ(b[156 + 11], 4u);  // colour output components
  EXPECT_EQ(b.size() % 4, 0u);
  EXPECT_LE(readWord(b, 8), b.size());
  EXPECT_GT(readWord(b, 8) + 4, b.size());

  ProgramBinaryContents contents;
  ASSERT_EQ(readProgramBinary(contents, b.data(), b.size()), 1u);
  EXPECT_EQ(contents.fragmentBlock.colorOutputFormat, 1u);
  EXPECT_EQ(contents.fragmentBlock.colorOutputComponentCount, 4u);
  ProgramImage rewritten;
  ASSERT_EQ(writeProgramBinary(contents, rewritten), 1u);
  EXPECT_EQ(std::vector<std::uint8_t>(rewritten.begin(), rewritten.end()), b);
}

// Fails allocation `n` of the compile of `main.cg`: the compile either gives exactly the
// static failure output with every block and file given back, or (past its last
// allocation) the output of a compile that failed nothing.
void expectFailedAllocationEndsCleanly(CompileHarness& harness, std::int64_t n, const CompileResult& clean) {
  const std::int64_t blocksBefore = testing::CountingAllocator::counts().blocksOut;
  harness.clearLog();
  testing::CountingAllocator::failAfter(n);
  const CompileOutput* output = nullptr;
  CompileResult result = harness.compileFile("main.cg", &output);
  testing::CountingAllocator::failAfter(0);
  if (result.staticFailure) {
    EXPECT_EQ(result.lines(), std::vector<std::string>{"error 403 fatal internal error"}) << "allocation " << n;
  } else {
    harness.release(output);
    EXPECT_EQ(result.lines(), clean.lines()) << "allocation " << n;
    EXPECT_EQ(result.program, clean.program) << "allocation " << n;
  }
  EXPECT_EQ(testing::CountingAllocator::counts().blocksOut, blocksBefore) << "allocation " << n;
  EXPECT_EQ(harness.log().outstanding, 0) << "allocation " << n;
}

// Every allocation of the first compile fails in turn (one shard of them per test): each
// failure ends in the static failure output with every block and file given back, the back
// half's included.
class EachFailedAllocationTest : public FirstBinaryTest, public ::testing::WithParamInterface<int> {};

TEST_P(EachFailedAllocationTest, EndsCleanly) {
  testing::CompileMemoryPoolingScope unpooled(false);
  CompileHarness harness;
  harness.options().programType = VORNA_PROGRAM_FRAGMENT;
  harness.options().optimizationLevel = 0;
  harness.addFile("main.cg", FIRST_PROGRAM);
  std::int64_t blocksBefore = testing::CountingAllocator::counts().blocksOut;
  for (std::int64_t n = GetParam() + 1;; n += testing::FAILURE_SHARDS) {
    harness.clearLog();
    testing::CountingAllocator::failAfter(n);
    const CompileOutput* output = nullptr;
    CompileResult result = harness.compileFile("main.cg", &output);
    testing::CountingAllocator::failAfter(0);
    if (!result.staticFailure) {
      harness.release(output);
      EXPECT_TRUE(result.lines().empty());
      EXPECT_FALSE(result.program.empty());
      break;
    }
    EXPECT_EQ(result.lines(), std::vector<std::string>{"error 403 fatal internal error"}) << n;
    ASSERT_EQ(testing::CountingAllocator::counts().blocksOut, blocksBefore) << "allocation " << n;
    ASSERT_EQ(harness.log().outstanding, 0) << n;
  }
}

INSTANTIATE_TEST_SUITE_P(FirstBinary, EachFailedAllocationTest, ::testing::Range(0, testing::FAILURE_SHARDS));

// A lit vertex program: a struct out, a matrix multiply, normalize and dot.
constexpr const char* LIT_VERTEX_PROGRAM =
    "struct Out { float4 position : POSITION; float4 colour : COLOR0; float2 uv : TEXCOORD0; };\n"
    "Out main(float4 position : POSITION, float3 normal : NORMAL, float2 uv : TEXCOORD0,\n"
    "         uniform float4x4 worldViewProjection, uniform float3x3 normalMatrix,\n"
    "         uniform float3 lightDirection, uniform float3 lightColour, uniform float3 ambient) {\n"
    "  Out o;\n"
    "  o.position = mul(worldViewProjection, position);\n"
    "  float3 n = normalize(mul(normalMatrix, normal));\n"
    "  o.colour = float4(ambient + lightColour * max(dot(n, -lightDirection), 0.0), 1.0);\n"
    "  o.uv = uv;\n"
    "  return o;\n"
    "}\n";

// Two semantic errors (6413, 6415): the compile ends with its diagnostics, not a binary.
constexpr const char* TWO_SEMANTIC_ERRORS =
    "float4 main(float4 c : COLOR0, float2 t : NORMAL) : POSITION { return c * t.x; }\n";

struct FailureCase {
  const char* name;
  const char* source;  // or, when null, the program file `file`
  const char* file;
  const char* entry;
  std::uint32_t programType;
  std::uint32_t level;
};

std::string readProgramFile(const char* name) {
  std::ifstream in(std::string(VORNA_TEST_PROGRAMS_DIR) + "/" + name, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

class FailedAllocationTest : public FirstBinaryTest, public ::testing::WithParamInterface<FailureCase> {};

// Where a compile takes thousands of allocations, an even sample of them fails in turn,
// and each of the last ones (the output's, and the release of everything else).
TEST_P(FailedAllocationTest, EachSampledFailureEndsCleanly) {
  const FailureCase& c = GetParam();
  testing::CompileMemoryPoolingScope unpooled(false);
  CompileHarness harness;
  harness.options().programType = c.programType;
  harness.options().optimizationLevel = c.level;
  harness.options().entryFunctionName = c.entry;
  harness.addFile("main.cg", c.source != nullptr ? c.source : readProgramFile(c.file));
  const std::int64_t before = testing::CountingAllocator::counts().allocations;
  const CompileResult clean = harness.compileFile("main.cg");
  const std::int64_t total = testing::CountingAllocator::counts().allocations - before;
  ASSERT_FALSE(clean.staticFailure);
  ASSERT_EQ(clean.blocksLeft, 0);
  constexpr std::int64_t SAMPLES = 64;
  constexpr std::int64_t LAST = 32;
  const std::int64_t step = std::max<std::int64_t>(1, total / SAMPLES);
  for (std::int64_t n = 1; n <= total - LAST; n += step) expectFailedAllocationEndsCleanly(harness, n, clean);
  for (std::int64_t n = std::max<std::int64_t>(1, total - LAST + 1); n <= total + 1; ++n)
    expectFailedAllocationEndsCleanly(harness, n, clean);
}

INSTANTIATE_TEST_SUITE_P(
    Compiles, FailedAllocationTest,
    ::testing::Values(
        FailureCase{"TwoSemanticErrors", TWO_SEMANTIC_ERRORS, nullptr, nullptr, VORNA_PROGRAM_FRAGMENT, 0},
        FailureCase{"LitVertexO0", LIT_VERTEX_PROGRAM, nullptr, nullptr, VORNA_PROGRAM_VERTEX, 0},
        FailureCase{"LitVertexO1", LIT_VERTEX_PROGRAM, nullptr, nullptr, VORNA_PROGRAM_VERTEX, 1},
        FailureCase{"LitVertexO3", LIT_VERTEX_PROGRAM, nullptr, nullptr, VORNA_PROGRAM_VERTEX, 3},
        FailureCase{"SkinningO1", nullptr, "realistic/skinning-loop-bones.cg", "main_vertex", VORNA_PROGRAM_VERTEX, 1},
        FailureCase{"DissolveO1", nullptr, "realistic/alpha-clip-dissolve.cg", "main_fragment", VORNA_PROGRAM_FRAGMENT,
                    1}),
    [](const ::testing::TestParamInfo<FailureCase>& info) { return std::string(info.param.name); });

TEST_F(FirstCompileTest, TheVertexPassThroughGivesItsBinary) {
  const CompileResult result =
      compile("float4 main(float4 p : POSITION) : POSITION { return p; }\n", VORNA_PROGRAM_VERTEX);
  ASSERT_FALSE(result.staticFailure);
  EXPECT_TRUE(result.lines().empty());
  EXPECT_EQ(result.blocksLeft, 0);
  const std::vector<std::uint8_t>& b = result.program;
  ASSERT_GE(b.size(), 156u + 32u);
  EXPECT_EQ(std::vector<std::uint8_t>(b.begin(), b.begin() + 4), (std::vector<std::uint8_t>{0x5A, 0x56, 0x51, 0x00}));
  EXPECT_EQ(readWord(b, 20) & 1u, 0u);  // the program-kind block is the vertex block
  EXPECT_EQ(b.size() % 4, 0u);
}

// A local table read with a uniform index puts temporaries in memory: at level 0 the back
// end walks the buffers' range slots, which the code generator must have made (it crashed
// on a missing slot array). Whatever later step stops it, the compile ends cleanly.
TEST_F(FirstCompileTest, ARunTimeIndexedLocalTableEndsCleanly) {
  const CompileResult result = compile(
      "float4 main(float4 c : COLOR0, uniform int i) : COLOR {\n"
      "  float t[3] = {1, 2, 3};\n"
      "  return c * t[i];\n"
      "}\n",
      VORNA_PROGRAM_FRAGMENT);
  EXPECT_FALSE(result.refused);
  EXPECT_EQ(result.blocksLeft, 0);
  EXPECT_TRUE(result.staticFailure || !result.program.empty()) << result.lines().size();
}

// The parameter walk of the compiled program yields the entry function's result.
TEST_F(FirstCompileTest, ItsParametersNameTheEntryResult) {
  CompileHarness harness;
  harness.options().programType = VORNA_PROGRAM_FRAGMENT;
  harness.options().optimizationLevel = 0;
  harness.addFile("main.cg", FIRST_PROGRAM);
  const CompileOutput* output = nullptr;
  const CompileResult result = harness.compileFile("main.cg", &output);
  ASSERT_FALSE(result.staticFailure);
  ASSERT_FALSE(result.program.empty());
  const VornaParameter* parameter = vornaGetFirstParameter(output);
  ASSERT_NE(parameter, nullptr);
  EXPECT_STREQ(vornaGetParameterName(parameter), "main");
  EXPECT_STREQ(vornaGetParameterSemantic(parameter), "COLOR");
  EXPECT_EQ(vornaGetParameterDirection(parameter), static_cast<std::uint32_t>(VORNA_DIRECTION_OUTPUT));
  EXPECT_EQ(vornaGetParameterVariability(parameter), static_cast<std::uint32_t>(VORNA_VARIABILITY_VARYING));
  EXPECT_EQ(vornaGetNextParameter(parameter), nullptr);
  harness.release(output);
}

}  // namespace
}  // namespace vorna
