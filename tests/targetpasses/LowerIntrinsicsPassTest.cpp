// "lower intrinsics": MIN and MAX built-in calls become binary instructions; every other
// intrinsic stays.
#include <gtest/gtest.h>

#include "targetpasses/LowerIntrinsicsPass.h"
#include "targetpasses/TargetPassFixture.h"

namespace vorna {
namespace {

using testing::TargetPassTest;

// Builds two-operand intrinsic calls with the id and name from the target's table. The result
// takes the type of the first operand, and calls are inserted before the body's last instruction,
// so they keep their order.
class LowerIntrinsicsPassTest : public TargetPassTest {
protected:
  IrIntrinInstruction* call(TargetBuiltinIndex builtin, IrValue* a, IrValue* b) {
    const TargetBuiltinEntry& entry = gpu_->getBuiltinTable().getEntry(builtin);
    IrIntrinInstruction* instruction = IrIntrinInstruction::createBefore(
        body_->getLastInstruction(), entry.id, entry.name, 0, 0, 2, a->getType(),
        SourceLocation());
    instruction->setOperand(0, a);
    instruction->setOperand(1, b);
    return instruction;
  }
};

TEST_F(LowerIntrinsicsPassTest, MinAndMaxCallsBecomeBinaryInstructions) {
  makeEntry();
  IrArgument* out = argument(f32(4), "o", ARGUMENT_OUT, SourceLocation());
  IrValue* x = value(f32(4), 90);
  IrIntrinInstruction* larger = call(BUILTIN_MAX, x, f32Splat(0.0, 4));
  // Takes the MAX call as an operand. In the dump MIN reads %3, the new MAX instruction, which
  // proves that users of a replaced call are redirected.
  IrIntrinInstruction* smaller = call(BUILTIN_MIN, larger, f32Splat(1.0, 4));
  store(smaller, out);
  // Other built-ins are no arithmetic of the IR.
  call(BUILTIN_FBLEND, x, x);
  // Has the same two-operand shape as MIN and MAX, so the choice must depend on the built-in and
  // not on the operand count.
  call(BUILTIN_EXPR_OPT_BARRIER, x, x);
  EXPECT_TRUE(runPass(createLowerIntrinsicsPass(context_)));
  EXPECT_EQ(dump(body_), R"(block:1 - body
  <-- block:2
  %3 4/fp32 MAX %4, fp32{0.0, 0.0, 0.0, 0.0}
  %5 4/fp32 MIN %3, fp32{1.0, 1.0, 1.0, 1.0}
  %6 void ST %5, %7
  %8 4/fp32 intr.FBLEND %4, %4
  %9 4/fp32 intr.EXPR_OPT_BARRIER %4, %4
  %10 void BR 
  --> block:11

)");
}

}  // namespace
}  // namespace vorna
