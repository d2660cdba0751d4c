// "optimize face binding": lt/gt comparisons of the FACE input with zero test the back-face
// control value instead; other conditions, other constants and wide CMOVs stay.
#include <gtest/gtest.h>

#include <string>

#include "passes/CgPipelineFixture.h"

namespace vorna {
namespace {

class OptimizeFaceBindingProgramTest : public testing::CgPipelineTest {};

struct FaceCase {
  const char* test;
  // The condition of the CMP on the control value, or null when the test stays.
  const char* condition;
};

TEST_F(OptimizeFaceBindingProgramTest, FaceComparisonsWithZeroReadTheControlValue) {
  const FaceCase cases[] = {
      {"face > 0", "eq"},        {"face < 0.0", "ne"},     {"0 < face", "eq"},
      {"0 > face", "ne"},        {"(half)face > 0", "eq"}, {"face >= 0", nullptr},
      {"face == 0", nullptr},    {"face > 0.5", nullptr},  {"face > x", nullptr},
      {"(int)face > 0", nullptr},
  };
  for (const FaceCase& c : cases) {
    const std::string source =
        std::string("float4 main(float face : FACE, uniform float x, float4 a : COLOR0,\n"
                    "            float4 b : COLOR1) : COLOR {\n"
                    "  if (") +
        c.test + ") return a * a;\n  return b;\n}\n";
    const testing::OptimisedProgram result = optimise(source, 3);
    ASSERT_TRUE(result.succeeded) << c.test;
    const std::size_t control = result.module.find(" 1/uint16 intr.BFACE_CTRL");
    ASSERT_EQ(control != std::string::npos, c.condition != nullptr)
        << c.test << "\n" << result.module;
    if (c.condition == nullptr) continue;
    // The control value's id, compared with zero.
    const std::size_t id = result.module.rfind('%', control);
    const std::string compare = std::string("pred CMP.") + c.condition + " " +
                                result.module.substr(id, control - id) + ", uint16{0}";
    EXPECT_NE(result.module.find(compare), std::string::npos) << c.test << "\n" << result.module;
  }
}

// Below level 3 the pass is not in the list.
TEST_F(OptimizeFaceBindingProgramTest, LevelTwoKeepsTheFaceComparison) {
  const testing::OptimisedProgram result = optimise(
      "float4 main(float face : FACE, float4 a : COLOR0) : COLOR {\n"
      "  return face > 0 ? a : a * a;\n}\n",
      2);
  ASSERT_TRUE(result.succeeded);
  EXPECT_EQ(result.module.find("BFACE_CTRL"), std::string::npos) << result.module;
}

}  // namespace
}  // namespace vorna
