// "kest classify branches": marks the blocks that end in a branch whose condition differs
// between threads, and the blocks that run under such a branch, so that the marks outlive
// the analyses for the machine translation.
#pragma once

#include "ir/Pass.h"

namespace vorna {

class ClassifyBranchesPass final : public ModulePass {
public:
  static constexpr const char* PASS_NAME = "kest classify branches";

  // Keeps every analysis; requires the divergence analysis.
  void getAnalysisUsage(AnalysisUsage& usage) const override;
  // Always true.
  bool runOnModule(IrModule& module) override;

private:
  template <typename T, typename... Args>
  friend T* makeObject(Args&&... args);
  ClassifyBranchesPass() : ModulePass(PASS_NAME) {}
};

PassRef createClassifyBranchesPass();

}  // namespace vorna
