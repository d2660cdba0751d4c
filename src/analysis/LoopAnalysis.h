// The pass "loop analysis": the natural-loop forest of every function.
#pragma once

#include <cstdint>

#include "analysis/AnalysisIds.h"
#include "analysis/Loop.h"
#include "ir/Pass.h"
#include "support/Containers.h"

namespace vorna {

class LoopAnalysis final : public FunctionPass {
public:
  static constexpr AnalysisId ID = LOOP_ANALYSIS_ID;

  LoopAnalysis();

  void getAnalysisUsage(AnalysisUsage& usage) const override;
  // Rebuilds the function's forest from its dominator tree.
  bool runOnFunction(IrFunction& function) override;

  // Internal error for a function the analysis has not run over.
  LoopForest& getLoopForest(const IrFunction& function);
  const LoopForest& getLoopForestConst(const IrFunction& function) const;
  // The innermost loop of the forest whose own blocks hold the block, or null.
  static LoopRef findLoopContaining(const LoopForest& forest, const IrBasicBlock* block);

private:
  // Keyed by function id.
  Map<std::uint32_t, LoopForest> forests_;
};

void createLoopAnalysis(PassRef& out);

}  // namespace vorna
