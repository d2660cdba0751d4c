// "optimize face binding": a comparison of the FACE input with zero becomes a test of the
// back-face control value, which is 0 for a front face: face > 0 tests BFACE_CTRL == 0 and
// face < 0 tests BFACE_CTRL != 0.
#pragma once

#include "ir/Pass.h"
#include "targetpasses/TargetPassContext.h"

namespace vorna {

class GpuTargetDescription;

class OptimizeFaceBindingPass final : public BasicBlockPass {
public:
  static constexpr const char* PASS_NAME = "optimize face binding";

  bool doInitialization(IrModule& module) override;
  bool doFinalization(IrModule& module) override;
  // Always true.
  bool runOnBasicBlock(IrBasicBlock& block) override;

  // A load of the FACE input, or a float-to-float conversion of one.
  static bool isFaceValue(const IrValue* value);

private:
  template <typename T, typename... Args>
  friend T* makeObject(Args&&... args);
  explicit OptimizeFaceBindingPass(const TargetPassContext& context);

  // Rewrites the CMP or one-component CMOV when it compares a face value with zero by lt
  // or gt; false when it is left alone.
  bool rewriteComparison(IrInstruction* instruction);

  const GpuTargetDescription* moduleTarget_;
  // The module being processed and its target; null outside a run.
  IrModule* module_ = nullptr;
  const GpuTargetDescription* target_ = nullptr;
};

PassRef createOptimizeFaceBindingPass(const TargetPassContext& context);

}  // namespace vorna
