// "propagate conditionality": computations move into the conditional block that alone
// needs them, so that they run only when that block does.
#pragma once

#include "ir/Pass.h"

namespace vorna {

class PropagateConditionalityPass final : public FunctionPass {
public:
  PropagateConditionalityPass();

  void getAnalysisUsage(AnalysisUsage& usage) const override;
  bool runOnFunction(IrFunction& function) override;
};

void createPropagateConditionalityPass(PassRef& out);

}  // namespace vorna
