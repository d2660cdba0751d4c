// "legalize constant writes": every uniform constant the program writes gets a private,
// writable copy, filled from the constant at the start of the program.
#pragma once

#include "ir/Pass.h"

namespace vorna {

class IrGlobalConstant;

// The copy may need a new block, so the pass keeps the default usage: no analysis survives.
class LegalizeConstantWritesPass final : public ModulePass {
public:
  LegalizeConstantWritesPass();

  bool runOnModule(IrModule& module) override;

private:
  void legalizeConstant(IrModule& module, IrGlobalConstant* constant);
};

void createLegalizeConstantWritesPass(PassRef& out);

}  // namespace vorna
