// "spill dynamic temp access": a variable of address space 0 that is addressed with a
// run-time index moves to a new module temp of address space 3.
#pragma once

#include "ir/Pass.h"

namespace vorna {

class IrModule;
class IrValue;

class SpillDynamicTempAccessPass final : public BasicBlockPass {
public:
  SpillDynamicTempAccessPass();

  bool runOnBasicBlock(IrBasicBlock& block) override;
  void spillVariable(IrValue* root);
  // Points the address uses of the value at the replacement (none: only retypes) and
  // moves every address computed from them to address space 3.
  void moveAddressUses(IrValue* value, IrValue* replacement);

private:
  IrModule* module_ = nullptr;
};

void createSpillDynamicTempAccessPass(PassRef& out);

}  // namespace vorna
