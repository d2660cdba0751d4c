// "optimize color write": per component of the COLOR0 output, whether the program writes a
// computed value (1), writes back the same component of FRAGCOLOR (2) or nothing defined (0).
#include <gtest/gtest.h>

#include <string>

#include "ir/IrFunction.h"
#include "ir/IrModule.h"
#include "passes/CgPipelineFixture.h"
#include "ir/PassManager.h"
#include "support/Casting.h"
#include "targetpasses/BuildProgramPropertiesPass.h"
#include "targetpasses/ProgramProperties.h"
#include "targetpasses/TargetAnnotations.h"

namespace vorna {
namespace {

class OptimizeColorWriteProgramTest : public testing::CgPipelineTest {
protected:
  // The four states after the level's list, "none" without an annotation.
  std::string states(const std::string& body, std::uint32_t level = 3,
                     const char* extra = "") {
    std::string found = "none";
    const std::string source =
        std::string("__nativecolor void main(__regformat half4 fc : FRAGCOLOR,\n"
                    "    uniform float a, uniform float b") +
        extra + ", out __regformat half4 color : COLOR) {\n" + body + "\n}\n";
    const testing::OptimisedProgram result =
        optimise(source, level, true, {}, [&found](IrModule& module) {
          for (IrArgument* argument = module.getFirstFunction()->getFirstArgument();
               argument != nullptr; argument = argument->getNext()) {
            const auto* annotation = dyn_cast<ColorWriteAnnotation>(
                argument->findAnnotation(COLOR_WRITE_ANNOTATION));
            if (annotation == nullptr) continue;
            found.clear();
            for (std::uint32_t c = 0; c < 4; ++c)
              found += std::to_string(annotation->getComponent(c));
          }
        });
    EXPECT_TRUE(result.succeeded) << body;
    for (const std::string& line : result.diagnostics) ADD_FAILURE() << line;
    return found;
  }
};

TEST_F(OptimizeColorWriteProgramTest, ComponentStatesFollowTheStoredValues) {
  struct Case {
    const char* body;
    const char* states;
  };
  const Case cases[] = {
      {"color = float4(fc.rgb, a);", "2221"},
      // Every component a copy of another one; alpha stays in place in the second.
      {"color = fc.gbar;", "1111"},
      {"color = fc.gbra;", "1112"},
      {"color = fc;", "2222"},
      {"color = float4(a, fc.g, b, fc.a);", "1212"},
      // One arm copies, the other computes: the PHI's inputs disagree.
      {"if (a > b) color = fc; else color = float4(a, fc.gba);", "1222"},
      // A later store computes what the first one copied.
      {"color = fc; if (a > 0) color.r = b;", "1222"},
  };
  for (const Case& c : cases) EXPECT_EQ(states(c.body), c.states) << c.body;
}

// The program's colour write mask follows the states: a program that only sets alpha and
// hands rgb back unchanged writes alpha alone and reads the current colour.
TEST_F(OptimizeColorWriteProgramTest, TheWriteMaskKeepsOnlyWrittenComponents) {
  struct Case {
    const char* body;
    std::uint32_t level;
    std::uint32_t mask;
    bool readsCurrentColor;
  };
  const Case cases[] = {
      {"color = float4(fc.rgb, a);", 3, 8, true},
      {"color = float4(a, fc.g, b, fc.a);", 3, 5, true},
      // FRAGCOLOR unread: its binding is dead, so the current colour is not read.
      {"color = float4(a, b, a, b);", 3, 15, false},
      // Below level 3 there is no annotation and the mask stays whole.
      {"color = float4(fc.rgb, a);", 2, 15, true},
  };
  for (const Case& c : cases) {
    std::uint32_t mask = 0xFFFFFFFF;
    bool readsCurrentColor = false;
    const std::string source =
        "__nativecolor void main(__regformat half4 fc : FRAGCOLOR,\n"
        "    uniform float a, uniform float b, out __regformat half4 color : COLOR) {\n" +
        std::string(c.body) + "\n}\n";
    const testing::OptimisedProgram result =
        optimise(source, c.level, true, {}, [&](IrModule& module) {
          ProgramProperties properties(compiler_->getDriverContext()->getGpuTarget());
          PassManagerRef manager = PassManager::create(nullptr, nullptr);
          PassRef pass = createBuildProgramPropertiesPass(&properties);
          manager->addPass(pass.get());
          manager->prepare();
          ASSERT_TRUE(manager->run(module));
          mask = properties.colorWriteMask;
          readsCurrentColor = properties.readsCurrentColor;
        });
    ASSERT_TRUE(result.succeeded) << c.body;
    EXPECT_EQ(mask, c.mask) << c.body << "\n" << result.module;
    EXPECT_EQ(readsCurrentColor, c.readsCurrentColor) << c.body;
  }
}

// The pass runs from level 3 only.
TEST_F(OptimizeColorWriteProgramTest, LevelTwoLeavesTheMaskWhole) {
  EXPECT_EQ(states("color = float4(fc.rgb, a);", 2), "none");
}

}  // namespace
}  // namespace vorna
