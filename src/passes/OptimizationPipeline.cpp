// Builds the optimisation pass list from its table.
#include "passes/OptimizationPipeline.h"

#include "analysis/AnalysisFactories.h"
#include "ir/IrModule.h"
#include "ir/PassManager.h"
#include "passes/PassFactories.h"

namespace vorna {

void buildOptimizationPassList(PassManager& manager, const TypeLayout* layout,
                               DiagnosticEngine* engine, const TargetPassContext* targetContext,
                               std::uint32_t instrumentationMode,
                               std::int32_t level, bool phaseSplit, bool fastmath,
                               bool fastprecision) {
  registerAllAnalysisFactories(manager);
  // The manager takes its own reference to each pass; the local one goes at the row's end.
#define PIPELINE_ROW(ROW, CONDITION, FACTORY, ...)     \
  if (CONDITION) {                                     \
    PassRef pass;                                      \
    FACTORY(pass __VA_OPT__(, ) __VA_ARGS__);          \
    manager.addPass(pass.get());                       \
  }
#include "passes/OptimizationPipeline.def"
}

bool isPhaseSplitRequested(const IrModule&) {
  // IR generation records no phase request yet, so the group never runs.
  return false;
}

}  // namespace vorna
