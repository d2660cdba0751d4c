// "lower intrinsics": calls of the target built-ins MIN and MAX become the IR's own MIN and
// MAX instructions, so that every later pass sees ordinary arithmetic.
#pragma once

#include "ir/Pass.h"
#include "targetpasses/TargetPassContext.h"

namespace vorna {

class GpuTargetDescription;
class IrIntrinInstruction;

class LowerIntrinsicsPass final : public BasicBlockPass {
public:
  static constexpr const char* PASS_NAME = "lower intrinsics";

  bool doInitialization(IrModule& module) override;
  bool doFinalization(IrModule& module) override;
  using BasicBlockPass::doFinalization;
  using BasicBlockPass::doInitialization;
  // Always true.
  bool runOnBasicBlock(IrBasicBlock& block) override;
  void lowerMinMax(IrIntrinInstruction* call);

private:
  template <typename T, typename... Args>
  friend T* makeObject(Args&&... args);
  explicit LowerIntrinsicsPass(const TargetPassContext& context);

  const GpuTargetDescription* moduleTarget_;
  // The target of the module being processed; null outside a run.
  const GpuTargetDescription* target_ = nullptr;
};

// The pass over the context's target object.
PassRef createLowerIntrinsicsPass(const TargetPassContext& context);

}  // namespace vorna
