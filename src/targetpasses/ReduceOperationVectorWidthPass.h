// "reduce operation vector width": an operation whose result is only read through SHUFs
// that pick some of its components is redone on just those components, so that no lane
// computes a value nobody reads. SHUFs are simplified and unused vector values dropped on
// the way, sweep after sweep until nothing changes.
#pragma once

#include "ir/Pass.h"

namespace vorna {

class IrInstruction;

class ReduceOperationVectorWidthPass final : public FunctionPass {
public:
  static constexpr const char* PASS_NAME = "reduce operation vector width";

  void getAnalysisUsage(AnalysisUsage& usage) const override;
  // Always true.
  bool runOnFunction(IrFunction& function) override;

  // Replaces a unary, binary, CONV or CMOV instruction read only by SHUFs with one over the
  // components they read; false, and nothing changed, when every component is read or a
  // user is no SHUF.
  static bool narrowOperation(IrInstruction* instruction);

private:
  template <typename T, typename... Args>
  friend T* makeObject(Args&&... args);
  ReduceOperationVectorWidthPass() : FunctionPass(PASS_NAME) {}
};

PassRef createReduceOperationVectorWidthPass();

}  // namespace vorna
