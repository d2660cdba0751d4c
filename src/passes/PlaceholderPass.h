// The stand-in for a pass that is not built yet: it keeps the row of its pass list, under
// the pass's name, and fails the compile rather than let unhandled IR through.
#pragma once

#include "ir/Pass.h"
#include "passes/PassFactories.h"

namespace vorna {

class PlaceholderPass final : public ModulePass {
public:
  PlaceholderPass(const char* name, PlaceholderBehaviour behaviour)
      : ModulePass(name), behaviour_(behaviour) {}

  PlaceholderBehaviour getBehaviour() const { return behaviour_; }
  // It changes nothing, so every analysis stays valid.
  void getAnalysisUsage(AnalysisUsage& usage) const override;
  // Internal error when the module holds a construct the real pass must handle.
  bool runOnModule(IrModule& module) override;

  // Whether the module holds what a placeholder of the behaviour cannot let through.
  static bool needsRealPass(PlaceholderBehaviour behaviour, const IrModule& module);

private:
  PlaceholderBehaviour behaviour_;
};

}  // namespace vorna
