// The optimisation run: manager, target data layout, list, preparation and run.
#include "driver/OptimizationPasses.h"

#include <atomic>

#include "driver/CompileJob.h"
#include "ir/PassManager.h"
#include "passes/OptimizationPipeline.h"
#include "target/DataLayout.h"

namespace vorna {

namespace {

// Builds a pass list from the settings and runs it over one module, reporting to an observer after
// a pass. A watcher shared by the whole process can be placed ahead of the run's own observer. It
// is read once per run, so a change takes effect with the next run.
std::atomic<OptimizationListWatcher*> listWatcher{nullptr};

// Counts the passes of one run for the watcher and hands each to the run's own observer.
class WatchedRun final : public PassObserver {
public:
  WatchedRun(OptimizationListWatcher* watcher, PassObserver* observer)
      : watcher_(watcher), observer_(observer) {}

  void afterPass(const Pass& pass, IrModule& module) override {
    // watcher_ is used untested because this class is installed only when a watcher is set.
    watcher_->afterPass(pass, ++position_, module);
    if (observer_ != nullptr) observer_->afterPass(pass, module);
  }

private:
  OptimizationListWatcher* watcher_;
  PassObserver* observer_;
  std::uint32_t position_ = 0;
};

}  // namespace

void setOptimizationListWatcher(OptimizationListWatcher* watcher) {
  listWatcher.store(watcher, std::memory_order_relaxed);
}

OptimizationListWatcher* getOptimizationListWatcher() {
  return listWatcher.load(std::memory_order_relaxed);
}

bool runOptimizationPasses(IrModule& module, PassOptions* options, DiagnosticEngine* engine,
                           const PipelineSettings& settings, const TargetPassContext& context,
                           PassObserver* observer) {
  PassManagerRef manager = PassManager::create(options, engine);
  DataLayout layout;
  // Levels 0 to 4 are passed on as they are and others become 3: a 7 gives 3, and so does a value
  // that is negative after this cast.
  std::int32_t level = static_cast<std::int32_t>(settings.optimizationLevel);
  buildOptimizationPassList(*manager, &layout, engine, &context, settings.instrumentationMode,
                            level >= 0 && level <= 4 ? level : 3, isPhaseSplitRequested(module),
                            settings.fastmath != 0, settings.fastprecision != 0);
  OptimizationListWatcher* watcher = getOptimizationListWatcher();
  // The manager may hold its address, so it must stay in scope until run returns.
  WatchedRun watched(watcher, observer);
  manager->setObserver(watcher != nullptr ? &watched : observer);
  manager->prepare();
  return manager->run(module);
}

}  // namespace vorna
