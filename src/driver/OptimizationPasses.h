// The run of the optimisation pass list that the back half of a compile makes.
#pragma once

namespace vorna {

class DiagnosticEngine;
class IrModule;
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

}  // namespace vorna
