// The pass "dominance analysis": per function the dominator tree, and on request the
// post-dominator tree, the dominance frontier and the control-dependence map.
#pragma once

#include <cstdint>

#include "analysis/AnalysisIds.h"
#include "analysis/BlockSetMap.h"
#include "analysis/DominatorInfo.h"
#include "ir/Pass.h"
#include "support/Containers.h"

namespace vorna {

class DominanceAnalysis final : public FunctionPass {
public:
  static constexpr AnalysisId ID = DOMINANCE_ANALYSIS_ID;

  DominanceAnalysis();
  // Empties the control-dependence and frontier caches, then the two tree maps.
  ~DominanceAnalysis() override;

  void getAnalysisUsage(AnalysisUsage& usage) const override;
  // Replaces the function's dominator tree only; the other results stay as they are.
  bool runOnFunction(IrFunction& function) override;

  // Internal error for a function the analysis has not run over.
  DominatorInfoRef getDominatorInfo(const IrFunction& function) const;
  // Built on the first request and kept; it describes the function as it was then.
  DominatorInfoRef getPostDominatorInfo(IrFunction& function);
  // Built on the first request from the recorded dominator tree and kept.
  BlockSetMapRef getDominanceFrontier(IrFunction& function);
  // Built on the first request from a post-dominator tree of its own and kept.
  BlockSetMapRef getControlDependence(IrFunction& function);
  // Forgets all four results for the function and runs over it again.
  bool recomputeFunction(IrFunction& function);

private:
  // Keyed by function id; each entry holds one reference.
  Map<std::uint32_t, DominatorInfoRef> dominatorTrees_;
  Map<std::uint32_t, DominatorInfoRef> postDominatorTrees_;
  Map<std::uint32_t, BlockSetMapRef> frontiers_;
  Map<std::uint32_t, BlockSetMapRef> controlDependences_;
};

void createDominanceAnalysis(PassRef& out);

}  // namespace vorna
