// The pass "trivial alias analysis": whether two addresses may name the same storage, from
// the shape of their address computations alone.
#pragma once

#include "analysis/AnalysisIds.h"
#include "ir/AliasQuery.h"
#include "ir/Pass.h"

namespace vorna {

class TrivialAliasAnalysis final : public ModulePass, public AliasQuery {
public:
  static constexpr AnalysisId ID = TRIVIAL_ALIAS_ANALYSIS_ID;

  TrivialAliasAnalysis();

  void getAnalysisUsage(AnalysisUsage& usage) const override;
  // Computes nothing in advance: records the module and succeeds.
  bool runOnModule(IrModule& module) override;

  // Both must be non-null pointers (internal error otherwise).
  AliasResult alias(IrValue* a, IrValue* b) override;
  // Pointers whose address computations start from different values answer NO_ALIAS unless
  // both answer true here, so a caller may group pointers by their root.
  static bool mayAliasOtherRoots(const IrValue* pointer);
  // Whether the pointer is in address space 1, the samplers' (internal error for a value
  // that is not a pointer).
  bool pointsToConstantMemory(IrValue* pointer) override;

  IrModule* getModule() const { return module_; }

private:
  IrModule* module_ = nullptr;
};

void createTrivialAliasAnalysis(PassRef& out);

}  // namespace vorna
