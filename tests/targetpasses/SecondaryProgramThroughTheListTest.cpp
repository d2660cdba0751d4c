// Through the level-3 list, the uniform leaves of a commutative chain are combined first,
// so that their product is a subexpression of uniforms only.
#include <gtest/gtest.h>

#include <string>

#include "ir/AggregateAddressing.h"
#include "ir/IrBasicBlock.h"
#include "ir/IrFunction.h"
#include "ir/IrInstructions.h"
#include "ir/IrModule.h"
#include "passes/CgPipelineFixture.h"
#include "support/Casting.h"

namespace vorna {
namespace {

class SecondaryProgramThroughTheListTest : public testing::CgPipelineTest {
protected:
  // The last optimised module, for failure messages.
  std::string module_;
  // A load of a uniform.
  static bool isUniformLoad(IrValue* value) {
    if (value == nullptr || !value->isLdInstruction()) return false;
    IrValue* root = getPointerRoot(cast<IrInstruction>(value)->getOperand(0));
    return root != nullptr && isa<IrGlobalConstant>(root);
  }
  // Whether the optimised entry holds an `opcode` instruction over two uniform loads.
  bool combinesUniforms(const std::string& expression, std::uint32_t level, IrOpcode opcode) {
    bool found = false;
    const std::string source =
        "float4 main(float4 a : COLOR0, float4 b : COLOR1, uniform float4 u1,\n"
        "            uniform float4 u2) : COLOR {\n  return " + expression + ";\n}\n";
    const testing::OptimisedProgram result =
        optimise(source, level, true, {}, [&](IrModule& module) {
          for (IrBasicBlock* block = module.getFirstFunction()->getFirstBlock(); block != nullptr;
               block = block->getNext())
            for (IrInstruction* instruction : *block)
              if (instruction->getOpcode() == opcode && instruction->getOperandCount() == 2 &&
                  isUniformLoad(instruction->getOperand(0)) &&
                  isUniformLoad(instruction->getOperand(1)))
                found = true;
        });
    EXPECT_TRUE(result.succeeded) << expression;
    module_ = result.module;
    return found;
  }
};

TEST_F(SecondaryProgramThroughTheListTest, UniformLeavesCombineFirst) {
  EXPECT_TRUE(combinesUniforms("a * u1 * b * u2", 3, IrOpcode::MUL)) << module_;
  EXPECT_TRUE(combinesUniforms("a + u1 + b + u2", 3, IrOpcode::ADD)) << module_;
  EXPECT_TRUE(combinesUniforms("max(max(a, u1), max(b, u2))", 3, IrOpcode::MAX)) << module_;
  // Below level 3 the chain keeps its written order.
  EXPECT_FALSE(combinesUniforms("a * u1 * b * u2", 2, IrOpcode::MUL)) << module_;
}

}  // namespace
}  // namespace vorna
