// "constant propagation": every instruction the constant evaluator can compute becomes its
// uniqued vector constant.
#pragma once

#include "ir/Pass.h"

namespace vorna {

class ConstantPropagationPass final : public FunctionPass {
public:
  ConstantPropagationPass();

  void getAnalysisUsage(AnalysisUsage& usage) const override;
  bool runOnFunction(IrFunction& function) override;
};

void createConstantPropagationPass(PassRef& out);

}  // namespace vorna
