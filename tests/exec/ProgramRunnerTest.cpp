// The whole-program IR interpreter on small programs whose results are known: inputs by
// semantic, uniforms by name (arrays, matrices, structs), the procedural texture with
// projective, explicit-level and biased reads, discard, and outputs by semantic.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>
#include <string>
#include <vector>

#include "ir/IrType.h"
#include "support/DifferentialRunner.h"
#include "support/ExecTolerances.h"
#include "support/NumericConstants.h"
#include "support/ProceduralTexture.h"
#include "support/QuadDerivatives.h"

namespace vorna::testing {
namespace {

using Numbers = std::vector<double>;

// An input source from a table of keys; every other leaf is a failure.
ProgramInputSource tableSource(const std::map<std::string, Numbers> &table) {
  return [table](const std::string &key, const IrVectorType &type) {
    auto found = table.find(key);
    if (found == table.end()) {
      ADD_FAILURE() << "no input for " << key;
      return Numbers(type.getComponentCount(), 0.0);
    }
    Numbers numbers = found->second;
    numbers.resize(type.getComponentCount(), 0.0);
    return numbers;
  };
}

Numbers texel(const char *sampler, SamplerDimension dimension, Numbers coordinates, double level) {
  double channels[4];
  coordinates.resize(4, 0.0);
  sampleProceduralTexture(textureNumberOfName((std::string("uniform ") + sampler).c_str()),
                          dimension, coordinates.data(), level, channels);
  return Numbers(channels, channels + 4);
}

struct Case {
  const char *name;
  bool fragment;
  const char *source;
  std::map<std::string, Numbers> inputs;
  // Output key to its lanes; an empty table expects a discard.
  std::map<std::string, Numbers> outputs;
};

class ProgramRunnerTest : public DifferentialTest {};

TEST_F(ProgramRunnerTest, RunsWholeProgramsByName) {
  // A fixed-point vector is normalised through half precision: its sum of squares (4
  // here) leaves the fixed range, and only the result is rounded to a fixed value.
  const double fixedHalf = fixedBitsToFloat(floatToFixedBits(0.5f));
  auto fixed = [](float x) { return static_cast<double>(fixedBitsToFloat(floatToFixedBits(x))); };
  const Case cases[] = {
      // A fixed value holds -2 to 2: a constant outside the range saturates when converted.
      {"fixed constants outside the range",
       true,
       "float4 main() : COLOR {\n  return float4(fixed4(3.25, -3.25, 1.5, 0.125));\n}\n",
       {},
       {{"out color0", {2, -2, fixed(1.5f), fixed(0.125f)}}}},
      {"fixed normalize",
       true,
       "float4 main(float4 a : TEXCOORD0) : COLOR {\n  return float4(normalize(fixed4(a)));\n}\n",
       {{"in texcoord0", {1, 1, -1, 1}}},
       {{"out color0", {fixedHalf, fixedHalf, -fixedHalf, fixedHalf}}}},
      {"inputs and uniforms",
       true,
       "float4 main(float4 a : TEXCOORD0, float4 b : COLOR1, uniform float4 k) : COLOR {\n"
       "  return a * k + b;\n}\n",
       {{"in texcoord0", {1, 2, 3, 4}},
        {"in color1", {0.5, 0, 0, -1}},
        {"uniform k", {2, 2, 2, 2}}},
       {{"out color0", {2.5, 4, 6, 7}}}},
      {"uniform array, matrix and struct",
       true,
       "struct Light { float3 d; float s; };\n"
       "uniform Light lights[2];\nuniform float2x2 m;\nuniform float4 w[3];\n"
       "float4 main(float2 a : TEXCOORD0) : COLOR {\n"
       "  float2 r = mul(m, a);\n"
       "  return float4(r, lights[1].d.y * lights[1].s, w[2].z);\n}\n",
       {{"in texcoord0", {1, 2}},
        {"uniform lights[0].d", {0, 0, 0}},
        {"uniform lights[0].s", {0}},
        {"uniform lights[1].d", {5, 6, 7}},
        {"uniform lights[1].s", {0.5}},
        {"uniform m[0]", {1, 2}},
        {"uniform m[1]", {3, 4}},
        {"uniform w[0]", {0, 0, 0, 0}},
        {"uniform w[1]", {0, 0, 0, 0}},
        {"uniform w[2]", {0, 0, 9, 0}}},
       {{"out color0", {5, 11, 3, 9}}}},
      {"discard taken",
       true,
       "float4 main(float4 a : TEXCOORD0) : COLOR {\n  if (a.x < 0) discard;\n  return a;\n}\n",
       {{"in texcoord0", {-1, 0, 0, 0}}},
       {}},
      {"discard not taken",
       true,
       "float4 main(float4 a : TEXCOORD0) : COLOR {\n  if (a.x < 0) discard;\n  return a;\n}\n",
       {{"in texcoord0", {1, 0, 0, 0}}},
       {{"out color0", {1, 0, 0, 0}}}},
      {"vertex outputs",
       false,
       "void main(float4 p : POSITION, float2 t : TEXCOORD0, uniform float4x4 mvp,\n"
       "          out float4 op : POSITION, out float2 ot : TEXCOORD3) {\n"
       "  op = mul(mvp, p);\n  ot = t * 2;\n}\n",
       {{"in position0", {1, 2, 3, 1}},
        {"in texcoord0", {0.25, 0.5}},
        {"uniform mvp[0]", {1, 0, 0, 0}},
        {"uniform mvp[1]", {0, 2, 0, 0}},
        {"uniform mvp[2]", {0, 0, 3, 0}},
        {"uniform mvp[3]", {0, 0, 0, 1}}},
       {{"out position0", {1, 4, 9, 1}}, {"out texcoord3", {0.5, 1}}}},
  };
  for (const Case &c : cases) {
    const ProgramRunResult run =
        runLinkedProgram({c.name, c.source, c.fragment, "main"}, tableSource(c.inputs));
    ASSERT_TRUE(run.completed) << c.name << ": " << run.error;
    EXPECT_EQ(run.discarded, c.outputs.empty()) << c.name;
    if (run.discarded) continue;
    EXPECT_EQ(run.outputs.size(), c.outputs.size()) << c.name;
    for (const auto &[key, lanes] : c.outputs) {
      auto found = run.outputs.find(key);
      ASSERT_NE(found, run.outputs.end()) << c.name << ": " << key;
      EXPECT_EQ(found->second.flatten(), lanes) << c.name << ": " << key;
    }
  }
}

// Each read is compared with the procedural texture at the coordinates and level that the
// read's form stands for. A plain, projective or biased read takes its level from the
// differences of its coordinates over the quad (QuadDerivatives.h), a biased one moved by
// its bias.
TEST_F(ProgramRunnerTest, SamplesTheProceduralTexture) {
  const Numbers uv = {0.25, -0.5, 0.75, 2};
  constexpr double IMPLICIT = -1;
  struct Read {
    const char *call;
    const char *sampler;
    SamplerDimension dimension;
    // The coordinates the read samples at, from the input's numbers.
    Numbers (*coordinates)(const Numbers &uv);
    double level;
    double bias = 0;
  };
  const Read reads[] = {
      {"tex1D(s1, uv.x)", "s1", SamplerDimension::DIM_1D, [](const Numbers &t) { return Numbers{t[0]}; }, IMPLICIT},
      {"tex2D(s2, uv.xy)", "s2", SamplerDimension::DIM_2D, [](const Numbers &t) { return Numbers{t[0], t[1]}; },
       IMPLICIT},
      {"tex3D(s3, uv.xyz)", "s3", SamplerDimension::DIM_3D,
       [](const Numbers &t) { return Numbers{t[0], t[1], t[2]}; }, IMPLICIT},
      {"texCUBE(sc, uv.xyz)", "sc", SamplerDimension::CUBE,
       [](const Numbers &t) { return Numbers{t[0], t[1], t[2]}; }, IMPLICIT},
      {"tex2Dproj(s2, uv.xyw)", "s2", SamplerDimension::DIM_2D,
       [](const Numbers &t) {
         return Numbers{static_cast<float>(t[0]) / static_cast<float>(t[3]),
                        static_cast<float>(t[1]) / static_cast<float>(t[3])};
       },
       IMPLICIT},
      {"tex2Dlod(s2, uv)", "s2", SamplerDimension::DIM_2D, [](const Numbers &t) { return Numbers{t[0], t[1]}; }, 2},
      {"tex2Dbias(s2, uv)", "s2", SamplerDimension::DIM_2D, [](const Numbers &t) { return Numbers{t[0], t[1]}; },
       IMPLICIT, 2},
      {"tex2D(s2, uv.xy, float2(0.5, 0), float2(0, 0.25))", "s2", SamplerDimension::DIM_2D,
       [](const Numbers &t) { return Numbers{t[0], t[1]}; }, 7},
  };
  for (const Read &read : reads) {
    const std::string source =
        "uniform sampler1D s1;\nuniform sampler2D s2;\nuniform sampler3D s3;\n"
        "uniform samplerCUBE sc;\n"
        "float4 main(float4 uv : TEXCOORD0) : COLOR { return " +
        std::string(read.call) + "; }\n";
    const ProgramRunResult run =
        runLinkedProgram({read.call, source, true, "main"}, tableSource({{"in texcoord0", uv}}));
    ASSERT_TRUE(run.completed) << read.call << ": " << run.error;
    const Numbers at = read.coordinates(uv);
    double level = read.level;
    if (level == IMPLICIT) {
      Numbers gradients[2];
      for (std::uint32_t axis = 0; axis < 2; ++axis) {
        Numbers neighbour = quadPixelNumbers("in texcoord0", uv, axis + 1);
        for (double &number : neighbour) number = static_cast<float>(number);
        const Numbers there = read.coordinates(neighbour);
        for (std::size_t i = 0; i < at.size(); ++i) gradients[axis].push_back(there[i] - at[i]);
      }
      level = levelFromGradients(gradients[0].data(), gradients[1].data(), static_cast<std::uint32_t>(at.size()));
      EXPECT_GT(level, 0) << read.call << ": the slopes give the read a level";
      level = levelFromGradients(gradients[0].data(), gradients[1].data(), static_cast<std::uint32_t>(at.size()),
                                 read.bias);
    }
    const Numbers expected = texel(read.sampler, read.dimension, at, level);
    ASSERT_EQ(run.outputs.count("out color0"), 1u) << read.call;
    const Numbers actual = run.outputs.at("out color0").flatten();
    ASSERT_EQ(actual.size(), 4u) << read.call;
    for (std::size_t i = 0; i < 4; ++i)
      EXPECT_FLOAT_EQ(actual[i], expected[i]) << read.call << " lane " << i;
  }
}

// Derivatives are coarse differences over the quad: the right neighbour's value less the
// pixel's for DDX, the lower one's for DDY, the inputs moving by their slopes (multiples of
// 1/64, so every difference here is exact). A derivative of a value made from a derivative
// settles in a further round.
TEST_F(ProgramRunnerTest, TakesDerivativesOverTheQuad) {
  const Numbers t = {0.5, 0.75, -0.25, 1.5};
  const auto slope = [](std::uint32_t lane, std::uint32_t axis) { return quadInputSlope("in texcoord0", lane, axis); };
  const ProgramRunResult run = runLinkedProgram(
      {"derivatives",
       "float4 main(float4 t : TEXCOORD0) : COLOR {\n"
       "  float d = ddx(t.x);\n"
       "  return float4(d, ddy(t.y * t.y), fwidth(t.z), ddx(t.w * d));\n}\n",
       true, "main"},
      tableSource({{"in texcoord0", t}}));
  ASSERT_TRUE(run.completed) << run.error;
  const double y = t[1] + slope(1, 1);
  const Numbers expected = {slope(0, 0), y * y - t[1] * t[1], std::fabs(slope(2, 0)) + std::fabs(slope(2, 1)),
                            slope(3, 0) * slope(0, 0)};
  EXPECT_EQ(run.outputs.at("out color0").flatten(), expected);
  EXPECT_NE(expected[3], 0);
}

// A pixel that takes a derivative on a path one of its neighbours leaves has no defined
// derivative; a neighbour alone on such a path changes nothing of the pixel.
TEST_F(ProgramRunnerTest, DerivativeOnAPathTheQuadSplitsOver) {
  const double s = quadInputSlope("in texcoord0", 0, 0);
  // The pixel lies half a slope from the edge, its right neighbour across it.
  const Numbers t = {0.5 - s / 2, 0, 0, 0};
  const auto source = [](const char *test) {
    return std::string("float4 main(float4 t : TEXCOORD0) : COLOR {\n  float4 r = t;\n  if (t.x ") + test +
           " 0.5) r = ddx(t);\n  return r;\n}\n";
  };
  const ProgramRunResult inside =
      runLinkedProgram({"inside", source(s < 0 ? ">" : "<"), true, "main"}, tableSource({{"in texcoord0", t}}));
  EXPECT_FALSE(inside.completed);
  EXPECT_NE(inside.error.find(QUAD_DIVERGED), std::string::npos) << inside.error;
  const ProgramRunResult outside =
      runLinkedProgram({"outside", source(s < 0 ? "<" : ">"), true, "main"}, tableSource({{"in texcoord0", t}}));
  ASSERT_TRUE(outside.completed) << outside.error;
  EXPECT_EQ(outside.outputs.at("out color0").flatten(), t);
}

// A neighbour of the quad keeps to the range the program gives an input (a table index at
// either end of its table): a slope that would leave it moves the other way.
TEST(QuadNeighboursTest, KeepToTheInputsRange) {
  for (const double end : {0.0, 64.0})
    for (std::uint32_t pixel = 1; pixel < QUAD_PIXELS; ++pixel) {
      const Numbers moved = quadPixelNumbersInRange("in texcoord1", {end, end, end, end}, pixel, 0, 64);
      for (std::uint32_t lane = 0; lane < 4; ++lane) {
        EXPECT_GE(moved[lane], 0);
        EXPECT_LE(moved[lane], 64);
        EXPECT_EQ(std::fabs(moved[lane] - end), std::fabs(quadInputSlope("in texcoord1", lane, pixel - 1)));
      }
    }
}

// The divide of a projective read makes an infinity or NaN as a division does: a read
// through w = 0 has no defined result under fast math, one whose coordinates are already
// not finite only carries them along.
TEST_F(ProgramRunnerTest, ReportsAProjectiveDivideByZero) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const struct {
    Numbers uv;
    bool nonFinite;
  } cases[] = {{{0.25, -0.5, 0, 2}, false}, {{0.25, -0.5, 0, 0}, true}, {{0, 0, 0, 0}, true}, {{nan, 0, 0, 1}, false}};
  const std::string source = "uniform sampler2D s2;\n"
                             "float4 main(float4 uv : TEXCOORD0) : COLOR { return tex2Dproj(s2, uv.xyw); }\n";
  for (const auto &c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.uv));
    const ProgramRunResult run = runLinkedProgram({"proj", source, true, "main"}, tableSource({{"in texcoord0", c.uv}}));
    ASSERT_TRUE(run.completed) << run.error;
    EXPECT_EQ(run.nonFinite, c.nonFinite);
  }
}

// A zero vector normalised has no direction: its NaN counts, also where a fixed-point result
// would round it into the range (the machine's conversion gives the NaN another number).
TEST_F(ProgramRunnerTest, NormalisingAZeroVectorHasNoDefinedResult) {
  const struct {
    const char *result;
    Numbers a;
    bool nonFinite;
  } cases[] = {
      {"normalize(a).x", {0, 0}, true},
      {"normalize(fixed2(a)).x", {0, 0}, true},
      {"normalize(fixed2(a)).x", {0.5, 0}, false},
      {"normalize(half2(a)).x", {0, 0}, true},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(std::string(c.result) + " of " + ::testing::PrintToString(c.a));
    const std::string source =
        std::string("float4 main(float2 a : TEXCOORD0) : COLOR { return float4(") + c.result + ", 0, 0, 1); }\n";
    const ProgramRunResult run = runLinkedProgram({"nrm", source, true, "main"}, tableSource({{"in texcoord0", c.a}}));
    ASSERT_TRUE(run.completed) << run.error;
    EXPECT_EQ(run.nonFinite, c.nonFinite);
  }
}

// Parameters pass values: a callee that assigns its parameter stores through its argument,
// and the caller's variable keeps what it held, so two calls with it give the same result.
TEST_F(ProgramRunnerTest, CalleeAssigningItsParameterLeavesTheCallersVariable) {
  const std::string source = "float2 f(float2 p, float2 s) { p = p * s; return p; }\n"
                             "float4 main(float2 tex : TEXCOORD0, uniform float2 size) : COLOR {\n"
                             "  float2 pos = tex * 0.5;\n"
                             "  float2 a = f(pos, size);\n"
                             "  float2 b = f(pos, size);\n"
                             "  return float4(a, b);\n"
                             "}\n";
  const ProgramRunResult run = runLinkedProgram(
      {"parameter", source, true, "main"}, tableSource({{"in texcoord0", {1, -2}}, {"uniform size", {3, 5}}}));
  ASSERT_TRUE(run.completed) << run.error;
  EXPECT_EQ(run.outputs.at("out color0").flatten(), (Numbers{1.5, -5, 1.5, -5}));
}

// pow(0, y) is exp2(y * log2(0)): the infinity of the logarithm ends at 0 and the result is
// defined. It counts where it reaches an output, or makes a NaN (pow(0, 0)).
TEST_F(ProgramRunnerTest, InfinityOfALogarithmOfZeroCountsOnlyWhereItShows) {
  const struct {
    const char *result;
    Numbers a;
    bool nonFinite;
  } cases[] = {
      {"pow(a.x, 2.4)", {0, 0}, false},
      {"pow(a.x, 2.4)", {0.5, 0}, false},
      {"pow(a.x, a.y)", {0, 0}, true},
      {"log2(a.x)", {0, 0}, true},
      {"1.0 / a.x", {0, 0}, true},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(std::string(c.result) + " of " + ::testing::PrintToString(c.a));
    const std::string source =
        std::string("float4 main(float2 a : TEXCOORD0) : COLOR { return float4(") + c.result + ", 0, 0, 1); }\n";
    const ProgramRunResult run = runLinkedProgram({"log", source, true, "main"}, tableSource({{"in texcoord0", c.a}}));
    ASSERT_TRUE(run.completed) << run.error;
    EXPECT_EQ(run.nonFinite, c.nonFinite);
  }
}

// A variable written on some paths only: where the run takes another path, the result is
// defined only if no content of the variable changes it. A clamp or a compare turns the
// NaN of unwritten floats into a number, and a bool reads false, so the run is made again
// with other contents; a NaN that reaches an output is left open anyway.
TEST_F(ProgramRunnerTest, ResultThatDependsOnUnwrittenContentsIsNotCompared) {
  const struct {
    const char *name;
    const char *body;
    Numbers t;
    bool dependent;
  } cases[] = {
      {"clamped, unwritten", "float3 p; if (t.x > 0.5) p = t.yzw; return float4(saturate(p), 1);", {0, 1, 2, 3}, true},
      {"clamped, written", "float3 p; if (t.x > 0.5) p = t.yzw; return float4(saturate(p), 1);", {1, 1, 2, 3}, false},
      {"compared", "float p; if (t.x > 0.5) p = t.y; return p > 1.0 ? t : -t;", {0, 1, 2, 3}, true},
      {"bool", "bool f; if (t.x > 0.5) f = t.y > 0; return f ? t : -t;", {0, 1, 2, 3}, true},
      {"read, not used", "float p; if (t.x > 0.5) p = t.y; return t.x > 0.5 ? float4(p, 0, 0, 1) : t;", {0, 1, 2, 3}, false},
      {"NaN in an output", "float3 p; if (t.x > 0.5) p = t.yzw; return float4(p * 2, 1);", {0, 1, 2, 3}, false},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    const std::string source = std::string("float4 main(float4 t : TEXCOORD0) : COLOR { ") + c.body + " }\n";
    const ProgramRunResult run =
        runLinkedProgram({"unwritten", source, true, "main"}, tableSource({{"in texcoord0", c.t}}), true);
    EXPECT_EQ(run.completed, !c.dependent) << run.error;
    EXPECT_EQ(run.error.rfind(UNWRITTEN_DEPENDENCE, 0) == 0, c.dependent) << run.error;
  }
}

TEST(ProgramRunsTest, AgreeWithinTheKindsTolerance) {
  struct Comparison {
    IrScalarKind kind;
    double before;
    double after;
    bool agree;
  };
  const Comparison comparisons[] = {
      {IrScalarKind::FP32, 1.0, 1.0 + 1.0 / (1 << 20), true},
      {IrScalarKind::FP32, 1.0, 1.01, false},
      {IrScalarKind::FP32, 1000.0, 1000.01, true},
      {IrScalarKind::FP32, 0.0, 1e-4, true},
      {IrScalarKind::FP32, std::nan(""), 5.0, true},
      {IrScalarKind::FP32, 1.0, std::nan(""), false},
      {IrScalarKind::FP32, INFINITY, 1e30, false},
      {IrScalarKind::FP16, 1.0, 1.0 + 1.0 / 512, true},
      {IrScalarKind::FP16, 1.0, 1.05, false},
      {IrScalarKind::FX10, 0.5, 0.5 + 1.0 / 255, true},
      {IrScalarKind::FX10, 0.5, 0.5 + 3.0 / 255, false},
      {IrScalarKind::INT32, 7, 7, true},
      {IrScalarKind::INT32, 7, 8, false},
  };
  for (const Comparison &c : comparisons) {
    ProgramRunResult before;
    before.completed = true;
    before.outputs["out color0"] = IrRuntimeValue::vector(c.kind, {c.before});
    ProgramRunResult after = before;
    after.outputs["out color0"].lanes[0] = c.after;
    EXPECT_EQ(compareProgramRuns(before, after).empty(), c.agree)
        << getScalarKindName(c.kind) << ' ' << c.before << " vs " << c.after;
  }
  ProgramRunResult discarded;
  discarded.completed = true;
  discarded.discarded = true;
  ProgramRunResult kept;
  kept.completed = true;
  EXPECT_EQ(compareProgramRuns(discarded, kept), "the invocation is no longer discarded");
  EXPECT_EQ(compareProgramRuns(kept, discarded), "the invocation is discarded");
}

// A half vertex output: the IR's fp16 rounding r against what the machine wrote. Agreed
// are r itself and what rounds to r within the fp32 figure; the next fp16 value, a value
// beyond the midpoint by more than that figure, and a reference that is no fp16 value are not.
TEST(HalfRoundingAllowanceTest, AcceptsTheValueItRoundsFrom) {
  struct Case {
    double rounded, written;
    bool agree;
  };
  const double step = 1.0 / 256;  // fp16 step between 4 and 8
  const Case cases[] = {
      {-5.66015625, -5.66015625, true},
      {-5.66015625, -5.66184, true},
      {-5.66015625, -5.66015625 + step / 2, true},
      {-5.66015625, -5.66015625 - step / 2 - 1.0 / 512, false},
      {-5.66015625, -5.66015625 - step, false},
      {-5.66015625, 5.66015625, false},
      {0.0, 1e-8, true},
      {0.0, -1e-8, true},
      {65504.0, 65510.0, true},
      {65504.0, 65600.0, false},
      {0.1, 0.1, false},
      {1.0, std::nan(""), false},
  };
  for (const Case &c : cases)
    EXPECT_EQ(agreesUpToHalfRounding(c.rounded, c.written), c.agree) << c.rounded << " vs " << c.written;
}

} // namespace
} // namespace vorna::testing
