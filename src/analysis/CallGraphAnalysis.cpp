// The call graph analysis.
#include "analysis/CallGraphAnalysis.h"

#include "support/Memory.h"

namespace vorna {

CallGraphAnalysis::CallGraphAnalysis() : ModulePass("call graph analysis") {}

void CallGraphAnalysis::getAnalysisUsage(AnalysisUsage& usage) const {
  declareAnalysisUsage(ID, usage);
}

bool CallGraphAnalysis::runOnModule(IrModule& module) {
  // Emptied first because build adds an edge for each call without looking for an existing one, so
  // a second run would otherwise list calls twice.
  graph_.clear();
  graph_.build(module);
  return true;
}

void createCallGraphAnalysis(PassRef& out) { out.reset(makeObject<CallGraphAnalysis>()); }

}  // namespace vorna
