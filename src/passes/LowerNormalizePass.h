// "lower normalize": NRM becomes a dot product, a reciprocal square root, a broadcast and a
// multiplication; fx10 normalisation goes through fp16.
#pragma once

#include "ir/Pass.h"

namespace vorna {

class IrInstruction;

class LowerNormalizePass final : public BasicBlockPass {
public:
  LowerNormalizePass();

  bool runOnBasicBlock(IrBasicBlock& block) override;
  // Expands one NRM; anything else is left alone.
  void lowerNrm(IrInstruction* instruction);
};

void createLowerNormalizePass(PassRef& out);

}  // namespace vorna
