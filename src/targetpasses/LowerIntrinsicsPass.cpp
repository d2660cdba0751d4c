// "lower intrinsics": MIN and MAX built-in calls to binary instructions.
#include "targetpasses/LowerIntrinsicsPass.h"

#include "ir/IrBasicBlock.h"
#include "ir/IrInstructions.h"
#include "passes/PassFactories.h"
#include "support/Casting.h"
#include "support/FatalError.h"
#include "support/Memory.h"
#include "target/GpuTargetDescription.h"

namespace vorna {

// Turns two-operand minimum and maximum calls, recognised through the target's built-in table,
// into binary instructions of the same type and location. Initialization makes the target
// available and finalization clears it, so blocks can be processed only between the two. Each
// block is walked once, and a matching call is replaced in place.
LowerIntrinsicsPass::LowerIntrinsicsPass(const TargetPassContext& context)
    : BasicBlockPass(PASS_NAME), moduleTarget_(context.target) {
  checkInternal(context.target != nullptr);
}

PassRef createLowerIntrinsicsPass(const TargetPassContext& context) {
  return PassRef(makeObject<LowerIntrinsicsPass>(context));
}

void createLowerIntrinsicsPass(PassRef& out, const TargetPassContext* context) {
  checkInternal(context != nullptr);
  out = createLowerIntrinsicsPass(*context);
}

bool LowerIntrinsicsPass::doInitialization(IrModule&) {
  target_ = moduleTarget_;
  return true;
}

bool LowerIntrinsicsPass::doFinalization(IrModule&) {
  target_ = nullptr;
  return true;
}

bool LowerIntrinsicsPass::runOnBasicBlock(IrBasicBlock& block) {
  checkInternal(target_ != nullptr);
  for (IrInstruction* instruction = block.getFirstInstruction(); instruction != nullptr;) {
    // Read before the lowering, which erases the call and its link to the next instruction.
    IrInstruction* next = instruction->getNext();
    auto* call = dyn_cast<IrIntrinInstruction>(instruction);
    if (call != nullptr && target_->getBuiltinTable().isMinMax(call->getIntrinsicId()))
      lowerMinMax(call);
    instruction = next;
  }
  return true;
}

void LowerIntrinsicsPass::lowerMinMax(IrIntrinInstruction* call) {
  checkInternal(call->getOperandCount() == 2);
  // The caller's isMinMax test leaves two possible ids, so one that is not MAX must be MIN. A
  // direct caller has to keep to the same precondition.
  const IrOpcode opcode =
      call->getIntrinsicId() == target_->getBuiltinTable().getId(BUILTIN_MAX) ? IrOpcode::MAX
                                                                              : IrOpcode::MIN;
  IrInstruction* replacement =
      IrBinaryInstruction::createBefore(call, opcode, call->getType(), call->getLocation());
  replacement->setOperand(0, call->getOperand(0));
  replacement->setOperand(1, call->getOperand(1));
  // Users move over before the erasure, so none still refers to the erased call.
  call->replaceAllUsesWith(replacement);
  call->eraseFromBlock();
}

}  // namespace vorna
