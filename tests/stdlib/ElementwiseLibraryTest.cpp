// The library's element-wise one-argument functions, classification tests, reductions,
// clip and sincos: every overload links into a program that the optimisation list takes at
// levels 0 and 1, clip discards exactly when a component is below zero, and the imported
// bodies, run by the test interpreter, give the exact result on the edges that a looser
// tolerance would let through (signed zeros, rounding just below a half) and stay right in
// fixed where the intermediate values leave its range.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "ir/SerializedLibrary.h"
#include "passes/CgPipelineFixture.h"
#include "support/IrBuilders.h"
#include "support/IrInterpreter.h"
#include "targetpasses/LinkStdlibPass.h"

namespace vorna {
namespace {

class ElementwiseLibraryTest : public testing::CgPipelineTest {};

TEST_F(ElementwiseLibraryTest, EveryOverloadLinksAndOptimisesAtLevelsZeroAndOne) {
  static const char* const KINDS[] = {"float", "half", "fixed"};
  static const char* const WIDTHS[] = {"", "2", "3", "4"};
  static const char* const SWIZZLES[] = {"x", "xy", "xyz", "xyzw"};
  static const char* const FUNCTIONS[] = {
      "sqrt", "acos", "asin", "atan", "ceil", "exp", "cosh", "degrees", "fwidth", "log10",
      "log", "radians", "round", "saturate", "sign", "sinh", "tan", "tanh", "trunc"};
  for (const char* kind : KINDS) {
    for (int width = 0; width < 4; ++width) {
      const std::string type = std::string(kind) + WIDTHS[width];
      const std::string bools = std::string("bool") + WIDTHS[width];
      std::string program = "float4 main(float4 p : TEXCOORD0) : COLOR {\n  " + type + " a = (" +
                            type + ")p." + SWIZZLES[width] + ";\n  " + type + " r = 0;\n";
      for (const char* function : FUNCTIONS)
        program.append("  r += ").append(function).append("(a);\n");
      program.append("  ").append(type).append(" s, c;\n  sincos(a, s, c);\n  clip(a);\n  ")
          .append(bools)
          .append(" b = isnan(a) || isinf(a) || !isfinite(a);\n"
                  "  r = b ? s : r + c;\n"
                  "  return float4(r.x, all(b), any(b), 1);\n}\n");
      for (std::uint32_t level : {0u, 1u}) {
        const testing::OptimisedProgram result = optimise(program, level);
        EXPECT_TRUE(result.succeeded) << type << " at level " << level;
        EXPECT_EQ(result.diagnostics, std::vector<std::string>{}) << type << " at level " << level;
      }
    }
  }
}

// Constant arguments fold the test away: what is left is a discard or nothing.
TEST_F(ElementwiseLibraryTest, ClipDiscardsWhenAComponentIsBelowZero) {
  struct Case {
    const char* call;
    bool discards;
  } cases[] = {
      {"clip(float4(1, 0, -0.0, 2))", false},  // zero of either sign is kept
      {"clip(float3(1, -0.5, 2))", true},
      {"clip(float2(3, -0.001))", true},
      {"clip(half(-1))", true},
      {"clip(fixed2(0.25, 0))", false},
      {"clip(-0.0)", false},
  };
  for (const Case& c : cases) {
    const testing::OptimisedProgram result =
        optimise(std::string("float4 main(float4 p : TEXCOORD0) : COLOR {\n  ")
                .append(c.call)
                .append(";\n  return p;\n}\n"),
            1);
    ASSERT_TRUE(result.succeeded) << c.call;
    const std::string& dump = result.module;
    EXPECT_EQ(dump.find("void KILL ") != std::string::npos, c.discards) << c.call;
    EXPECT_EQ(dump.find("KILLC"), std::string::npos) << c.call;
    EXPECT_EQ(dump.find(" BRC "), std::string::npos) << c.call;
  }
}

class ElementwiseBodyTest : public testing::IrTest {
protected:
  // Runs the library's body of the one-argument function on a scalar.
  double run(const char* mangled, IrScalarKind kind, double input) {
    LibraryIndexEntry entry;
    EXPECT_TRUE(SerializedLibrary::getStandardLibrary().findFunction(mangled, entry)) << mangled;
    IrFunction* declaration = IrFunction::create(module(), mangled, 1, nullptr, SourceLocation());
    TargetLibraryImporter importer(module());
    importer.importLibrary(SerializedLibrary::getStandardLibrary());
    // The import appends the body and drops the declaration.
    IrFunction* body = module()->getLastFunction();
    EXPECT_NE(body, declaration);
    const testing::IrRunResult outcome = testing::runIrFunction(
        *body, {testing::IrRuntimeValue::vector(kind, {input}), testing::IrRuntimeValue()});
    EXPECT_TRUE(outcome.completed) << mangled << ": " << outcome.error;
    return outcome.arguments.size() == 2 && !outcome.arguments[1].flatten().empty()
               ? outcome.arguments[1].flatten()[0]
               : std::numeric_limits<double>::quiet_NaN();
  }
};

// Bit for bit: the sign of a zero, a value just below a half, halves away from zero; and
// the hyperbolic functions overflow only where their value does.
TEST_F(ElementwiseBodyTest, FloatEdgesGiveTheExactResult) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    const char* function;
    double input;
    double want;
    double relative = 0;  // 0: the same bits
  } cases[] = {
      {"_F_f_round_f", 0.4999999701976776, 0.0},  // the float just below 0.5
      {"_F_f_round_f", 0.5, 1.0},
      {"_F_f_round_f", -0.5, -1.0},
      {"_F_f_round_f", 2.5, 3.0},
      {"_F_f_round_f", -2.5, -3.0},
      {"_F_f_round_f", -0.25, -0.0},
      {"_F_f_round_f", 8388609.0, 8388609.0},
      {"_F_f_round_f", -inf, -inf},
      {"_F_f_ceil_f", -0.5, -0.0},
      {"_F_f_trunc_f", -0.75, -0.0},
      {"_F_f_trunc_f", 1.75, 1.0},
      {"_F_f_sqrt_f", -0.0, -0.0},
      {"_F_f_sqrt_f", inf, inf},
      {"_F_f_sqrt_f", 0.0, 0.0},
      {"_F_f_atan_f", -0.0, -0.0},
      {"_F_f_asin_f", -0.0, -0.0},
      {"_F_f_sinh_f", -0.0, -0.0},
      {"_F_f_tanh_f", -0.0, -0.0},
      {"_F_f_sign_f", -0.0, 0.0},
      {"_F_f_sign_f", nan, 0.0},
      {"_F_f_saturate_f", nan, 0.0},
      {"_F_f_saturate_f", -0.0, 0.0},
      {"_F_f_acos_f", 1.0, 0.0},
      {"_F_f_cosh_f", -89.0, 2.2448e38, 1e-4},
      {"_F_f_sinh_f", -89.0, -2.2448e38, 1e-4},
      {"_F_f_cosh_f", 90.0, inf},
  };
  for (const Case& c : cases) {
    const double got = run(c.function, IrScalarKind::FP32, c.input);
    if (c.relative != 0)
      EXPECT_NEAR(got, c.want, c.relative * std::fabs(c.want))
          << c.function << "(" << c.input << ")";
    else
      EXPECT_TRUE(got == c.want && std::signbit(got) == std::signbit(c.want))
          << c.function << "(" << c.input << ") = " << got << ", want " << c.want;
  }
}

// Fixed holds [-2, 2): rsqrt(1/16), log2(1/8), 1.5 log2(e) or 57.3 would not fit.
TEST_F(ElementwiseBodyTest, FixedResultsDoNotDependOnIntermediatesOutsideItsRange) {
  struct Case {
    const char* function;
    double input;
    double want;  // before rounding to fixed
  } cases[] = {
      {"_F_x_sqrt_x", 0.0625, 0.25},      {"_F_x_log_x", 0.125, -2.0794},
      {"_F_x_log10_x", 0.05, -1.3010},    {"_F_x_exp_x", -1.5, 0.22313},
      {"_F_x_degrees_x", 0.015625, 0.89525}, {"_F_x_acos_x", 0.75, 0.72273},
      {"_F_x_asin_x", 0.875, 1.0654},     {"_F_x_cosh_x", -1.25, 1.8884},
      {"_F_x_sinh_x", 1.375, 1.8551},     {"_F_x_tanh_x", 1.5, 0.90515},
  };
  for (const Case& c : cases) {
    const double input = testing::roundToScalarKind(IrScalarKind::FX10, c.input);
    const double got = run(c.function, IrScalarKind::FX10, input);
    const double want = testing::roundToScalarKind(IrScalarKind::FX10, c.want);
    EXPECT_NEAR(got, want, 2.0 / 255.0) << c.function << "(" << input << ")";
  }
}

}  // namespace
}  // namespace vorna
