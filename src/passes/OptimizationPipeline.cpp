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

bool isPhaseSplitRequested(const IrModule& module) {
  // IR generation marks a __nativecolor entry in flag byte 0 and puts its multisample
  // count (0, 2 or 4) in flag byte 1.
  return module.getFlag(0) != 0 && module.getFlag(1) >= 2;
}

}  // namespace vorna
