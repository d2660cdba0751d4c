// The phase split of a __nativecolor __msaa program: the block before the first read of
// FRAGCOLOR carries the mark, calls after it are inlined, work that does not depend on the
// colour moves in front of the mark, and what may not run once per sample is an error.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ir/IrBasicBlock.h"
#include "ir/IrFunction.h"
#include "ir/IrInstructions.h"
#include "ir/IrModule.h"
#include "passes/CgPipelineFixture.h"
#include "targetpasses/PhaseSplitPasses.h"
#include "targetpasses/TargetAnnotations.h"

namespace vorna {
namespace {

class PhaseSplitProgramTest : public testing::CgPipelineTest {
protected:
  struct Split {
    testing::OptimisedProgram result;
    bool marked = false;
    // Opcodes of the split block and of every block after it, in block order.
    std::vector<std::string> pixel;
    std::vector<std::string> selective;
  };

  Split compile(const std::string& body, const char* specifier = "__msaa4x",
                std::uint32_t level = 3, const char* extra = "") {
    Split split;
    const std::string source =
        std::string("float helper(float x) { return x * 3.0; }\n__nativecolor ") + specifier +
        " void main(__regformat half4 fc : FRAGCOLOR, float4 c : COLOR0, uniform float4 u,\n"
        "    uniform float4 v" + extra + ", out __regformat half4 color : COLOR) {\n" + body +
        "\n}\n";
    split.result = optimise(source, level, true, {}, [&split](IrModule& module) {
      IrFunction* entry = module.getFirstFunction();
      IrBasicBlock* mark = findPhaseSplitBlock(*entry);
      split.marked = mark != nullptr;
      if (mark == nullptr) return;
      for (IrInstruction* instruction : *mark)
        split.pixel.push_back(getOpcodeName(instruction->getOpcode()));
      for (IrBasicBlock* block = mark->getNext(); block != nullptr; block = block->getNext())
        for (IrInstruction* instruction : *block)
          split.selective.push_back(getOpcodeName(instruction->getOpcode()));
    });
    return split;
  }
  static bool holds(const std::vector<std::string>& opcodes, const char* opcode) {
    for (const std::string& name : opcodes)
      if (name == opcode) return true;
    return false;
  }
};

// The uniform product moves in front of the split; the call after the first read is
// inlined, so no CALL is left in the selective-rate phase.
TEST_F(PhaseSplitProgramTest, AProgramIsSplitAndItsCallsInlined) {
  const Split split = compile("float4 k = u * v;\n"
                              "color = (half4)(fc * k + helper(c.x));");
  ASSERT_TRUE(split.result.succeeded);
  EXPECT_TRUE(split.result.diagnostics.empty());
  ASSERT_TRUE(split.marked) << split.result.module;
  EXPECT_FALSE(holds(split.selective, "CALL")) << split.result.module;
  EXPECT_TRUE(holds(split.pixel, "MUL")) << split.result.module;
}

// Without a multisample specifier, or below the list's phase group, nothing is marked.
TEST_F(PhaseSplitProgramTest, NoMultisampleNoSplit) {
  const Split split = compile("color = fc * (half4)c;", "");
  ASSERT_TRUE(split.result.succeeded);
  EXPECT_FALSE(split.marked);
}

// What may not run once per sample after the first read of FRAGCOLOR, with its message.
TEST_F(PhaseSplitProgramTest, SelectiveRateViolations) {
  struct Case {
    const char* body;
    const char* extra;
    const char* diagnostic;
  };
  const Case cases[] = {
      {"color = fc; if (fc.x > 0.5) discard;", "",
       "error 7460 Discard is not allowed at selective rate, make sure discard is execute "
       "before programmable blending."},
      {"color = fc; depth = fc.x;", ", out float depth : DEPTH",
       "error 7461 Writing to depth is not allowed at selective rate, make sure the write "
       "happens before programmable blending."},
      {"color = fc * (half4)tex2D(s, fc.xy);", ", uniform sampler2D s",
       "error 7462 Texture functions requiring implicit gradient calculation are not allowed "
       "at selective rate."},
      {"color = fc + (half)ddx(fc.x);", "",
       "error 7463 ddx/ddy functions are not allowed at selective rate."},
  };
  for (const Case& c : cases) {
    const Split split = compile(c.body, "__msaa4x", 3, c.extra);
    EXPECT_FALSE(split.result.succeeded) << c.body;
    ASSERT_EQ(split.result.diagnostics.size(), 1u) << c.body << "\n" << split.result.module;
    EXPECT_EQ(split.result.diagnostics[0], c.diagnostic) << c.body;
  }
}

// A discard before the first read stays at pixel rate and is accepted.
TEST_F(PhaseSplitProgramTest, ADiscardBeforeTheColourReadIsAccepted) {
  const Split split = compile("if (c.x > 0.5) discard;\ncolor = fc * (half4)c;");
  ASSERT_TRUE(split.result.succeeded);
  EXPECT_TRUE(split.result.diagnostics.empty()) << split.result.diagnostics[0];
  EXPECT_TRUE(split.marked);
}

}  // namespace
}  // namespace vorna
