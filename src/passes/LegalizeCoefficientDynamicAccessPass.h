// "legalize coefficient dynamic access": INSCOEFF and EXTRCOEFF, which address a vector
// component by a run-time index, become constant-component SHUFs chained by CMOVs.
#pragma once

#include "ir/Pass.h"

namespace vorna {

class LegalizeCoefficientDynamicAccessPass final : public BasicBlockPass {
public:
  LegalizeCoefficientDynamicAccessPass();

  bool runOnBasicBlock(IrBasicBlock& block) override;
};

void createLegalizeCoefficientDynamicAccessPass(PassRef& out);

}  // namespace vorna
