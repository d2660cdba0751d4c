// The optimisation run: manager, target data layout, list, preparation and run.
#include "driver/OptimizationPasses.h"

#include "driver/CompileJob.h"
#include "ir/PassManager.h"
#include "passes/OptimizationPipeline.h"
#include "target/DataLayout.h"

namespace vorna {

bool runOptimizationPasses(IrModule& module, PassOptions* options, DiagnosticEngine* engine,
                           const PipelineSettings& settings, const TargetPassContext& context,
                           PassObserver* observer) {
  PassManagerRef manager = PassManager::create(options, engine);
  DataLayout layout;
  std::int32_t level = static_cast<std::int32_t>(settings.optimizationLevel);
  buildOptimizationPassList(*manager, &layout, engine, &context, settings.instrumentationMode,
                            level >= 0 && level <= 4 ? level : 3, isPhaseSplitRequested(module),
                            settings.fastmath != 0, settings.fastprecision != 0);
  manager->setObserver(observer);
  manager->prepare();
  return manager->run(module);
}

}  // namespace vorna
