// "insert expression barriers" and "cleanup expression barriers": a scaling by the largest
// value of a small integer type, just before the conversion to that type, is shielded from
// the math-tree simplification between the two passes by an EXPR_OPT_BARRIER call, so that
// the later lowering still sees the scale next to the conversion.
#pragma once

#include "ir/Pass.h"
#include "targetpasses/TargetPassContext.h"

namespace vorna {

class GpuTargetDescription;
class IrConvInstruction;

class InsertExpressionBarriersPass final : public FunctionPass {
public:
  static constexpr const char* PASS_NAME = "insert expression barriers";

  bool doInitialization(IrModule& module) override;
  bool doFinalization(IrModule& module) override;
  // Always true.
  bool runOnFunction(IrFunction& function) override;

  // The value x of CONV(x * k) when the CONV narrows to int16, int8, uint16 or uint8 and k
  // is a float constant whose first component is that type's largest value; else null.
  static IrValue* matchScaledConversion(IrConvInstruction* conversion);
  // Puts a barrier between x and its only user; false when x has another use.
  bool insertBarrier(IrValue* value);

private:
  template <typename T, typename... Args>
  friend T* makeObject(Args&&... args);
  explicit InsertExpressionBarriersPass(const TargetPassContext& context);

  const GpuTargetDescription* moduleTarget_;
  // The module being processed and its target; null outside a run.
  IrModule* module_ = nullptr;
  const GpuTargetDescription* target_ = nullptr;
};

class CleanupExpressionBarriersPass final : public FunctionPass {
public:
  static constexpr const char* PASS_NAME = "cleanup expression barriers";

  bool doInitialization(IrModule& module) override;
  bool doFinalization(IrModule& module) override;
  // Removes every barrier of the function, whatever put it there. Always true.
  bool runOnFunction(IrFunction& function) override;

private:
  template <typename T, typename... Args>
  friend T* makeObject(Args&&... args);
  explicit CleanupExpressionBarriersPass(const TargetPassContext& context);

  const GpuTargetDescription* moduleTarget_;
  const GpuTargetDescription* target_ = nullptr;
};

PassRef createInsertExpressionBarriersPass(const TargetPassContext& context);
PassRef createCleanupExpressionBarriersPass(const TargetPassContext& context);

}  // namespace vorna
