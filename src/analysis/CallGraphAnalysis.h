// The pass "call graph analysis": the call graph of the module, which the passes that
// change calls keep up to date themselves.
#pragma once

#include "analysis/AnalysisIds.h"
#include "analysis/CallGraph.h"
#include "ir/Pass.h"

namespace vorna {

class CallGraphAnalysis final : public ModulePass {
public:
  static constexpr AnalysisId ID = CALL_GRAPH_ANALYSIS_ID;

  CallGraphAnalysis();

  void getAnalysisUsage(AnalysisUsage& usage) const override;
  bool runOnModule(IrModule& module) override;

  CallGraph& getCallGraph() { return graph_; }

private:
  CallGraph graph_;
};

void createCallGraphAnalysis(PassRef& out);

}  // namespace vorna
