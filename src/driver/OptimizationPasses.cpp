// The optimisation run: manager, target data layout, list, preparation and run.
#include "driver/OptimizationPasses.h"

#include "driver/CompileJob.h"
#include "ir/PassManager.h"
#include "ir/TypeLayout.h"
#include "passes/OptimizationPipeline.h"
#include "target/DataLayout.h"

namespace vorna {

namespace {

// The target's data layout behind the interface the passes know.
class TargetTypeLayout final : public TypeLayout {
public:
  std::uint32_t getTypeSize(const IrType* type, std::uint32_t* leafCount,
                            std::uint32_t* componentCount) const override {
    return layout_.getTypeSize(type, leafCount, componentCount);
  }
  std::uint32_t getTypeAlignment(const IrType* type) const override {
    return layout_.getTypeAlignment(type);
  }
  std::uint32_t getVectorSize(IrScalarKind kind, std::uint32_t laneCount) const override {
    return layout_.getVectorSize(kind, laneCount);
  }
  std::uint32_t getVectorAlignment(IrScalarKind kind, std::int32_t laneCount) const override {
    return layout_.getVectorAlignment(kind, laneCount);
  }

private:
  DataLayout layout_;
};

}  // namespace

bool runOptimizationPasses(IrModule& module, PassOptions* options, DiagnosticEngine* engine,
                           const PipelineSettings& settings) {
  PassManagerRef manager = PassManager::create(options, engine);
  TargetTypeLayout layout;
  std::int32_t level = static_cast<std::int32_t>(settings.optimizationLevel);
  buildOptimizationPassList(*manager, &layout, engine, settings.instrumentationMode,
                            level >= 0 && level <= 4 ? level : 3, isPhaseSplitRequested(module),
                            settings.fastmath != 0, settings.fastprecision != 0);
  manager->prepare();
  return manager->run(module);
}

}  // namespace vorna
