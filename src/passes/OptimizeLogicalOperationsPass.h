// "optimize logical operations": numbers made from comparisons by 1/0 selects, combined with
// AND and OR and tested against zero, fold back into the comparisons themselves.
#pragma once

#include <cstdint>

#include "ir/Pass.h"

namespace vorna {

class IrInstruction;
class IrValue;

class OptimizeLogicalOperationsPass final : public BasicBlockPass {
public:
  OptimizeLogicalOperationsPass();

  bool runOnBasicBlock(IrBasicBlock& block) override;

  // Whether the value is a vector constant whose every component is k (a null value or any
  // other value is not).
  static bool isConstantOfValue(const IrValue* value, std::uint32_t k);
  // A CMOV yielding 1 where its comparison holds and 0 elsewhere.
  static bool isBooleanSelect(const IrValue* value);

  // Each answers whether it changed the IR.
  static bool simplifyCmp(IrInstruction* cmp);
  static bool simplifyCmov(IrInstruction* cmov);
  static bool scalarizeCmovComponent(IrInstruction* shuf);
};

// Not in the optimisation list yet: the back end cannot encode every CMOV that the pass
// makes driven by a vector comparison directly (a four-lane select of fp32 values).
void createOptimizeLogicalOperationsPass(PassRef& out);

}  // namespace vorna
