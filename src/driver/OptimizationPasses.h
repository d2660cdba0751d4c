// The run of the optimisation pass list that the back half of a compile makes.
#pragma once

#include <cstdint>

namespace vorna {

class DiagnosticEngine;
class IrModule;
class Pass;
class PassObserver;
class PassOptions;
struct PipelineSettings;
struct TargetPassContext;

// Builds the list for the settings with the target's data layout, prepares it and runs it
// over the module; false when a pass failed (the compile then produces no program). The
// target passes of the list read the profile, target and type names of `context`. The
// observer, when given, sees the module after each pass.
bool runOptimizationPasses(IrModule& module, PassOptions* options, DiagnosticEngine* engine,
                           const PipelineSettings& settings, const TargetPassContext& context,
                           PassObserver* observer = nullptr);

// Sees each pass of every optimisation list the process runs, with the pass's place in its
// list (from 1, analyses included), ahead of the list's own observer. A hook for the tests,
// which verify the IR after every pass with it; unset, a list pays one relaxed load. It is
// called from whichever thread runs a list.
class OptimizationListWatcher {
public:
  virtual void afterPass(const Pass& pass, std::uint32_t position, IrModule& module) = 0;

protected:
  ~OptimizationListWatcher() = default;
};

// Sets the watcher (null removes it); it must stay alive while it is set.
void setOptimizationListWatcher(OptimizationListWatcher* watcher);
OptimizationListWatcher* getOptimizationListWatcher();

}  // namespace vorna
