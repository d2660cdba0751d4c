// The library's element-wise one-argument functions, classification tests, reductions,
// clip and sincos in small programs: every overload links into a program that the
// optimisation list takes at levels 0 and 1, and clip discards exactly when a component is
// below zero.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "ir/SerializedLibrary.h"
#include "passes/CgPipelineFixture.h"

namespace vorna {
namespace {

class ElementwiseLibraryTest : public testing::CgPipelineTest {
protected:
  // The bodies come from the library image through the link; while the image does not hold
  // them yet, their source is defined in front of the program instead.
  static const std::string& library() {
    static const std::string text = [] {
      LibraryIndexEntry entry;
      if (SerializedLibrary::getStandardLibrary().findFunction("_F_f_sqrt_f", entry))
        return std::string();
      std::string source;
      for (const char* file : {"/unary.cg", "/classify.cg"}) {
        std::ifstream in(std::string(VORNA_STDLIB_DIR).append(file));
        std::stringstream contents;
        contents << in.rdbuf();
        EXPECT_FALSE(contents.str().empty()) << file;
        source.append(contents.str());
      }
      return source;
    }();
    return text;
  }

  testing::OptimisedProgram run(const std::string& program, std::uint32_t level) {
    return optimise(std::string(library()).append(program), level);
  }
};

TEST_F(ElementwiseLibraryTest, EveryOverloadLinksAndOptimisesAtLevelsZeroAndOne) {
  static const char* const KINDS[] = {"float", "half", "fixed"};
  static const char* const WIDTHS[] = {"", "2", "3", "4"};
  static const char* const SWIZZLES[] = {"x", "xy", "xyz", "xyzw"};
  static const char* const FUNCTIONS[] = {
      "sqrt",  "acos",  "asin", "atan",     "ceil", "exp",  "cosh", "degrees", "fwidth", "log10",
      "log",   "radians", "round", "saturate", "sign", "sinh", "tan", "tanh", "trunc"};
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
        const testing::OptimisedProgram result = run(program, level);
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
        run(std::string("float4 main(float4 p : TEXCOORD0) : COLOR {\n  ")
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

}  // namespace
}  // namespace vorna
