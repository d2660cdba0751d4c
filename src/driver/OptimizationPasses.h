// The run of the optimisation pass list that the back half of a compile makes.
#pragma once

namespace vorna {

class DiagnosticEngine;
class IrModule;
class PassOptions;
struct PipelineSettings;

// Builds the list for the settings with the target's data layout, prepares it and runs it
// over the module; false when a pass failed (the compile then produces no program).
bool runOptimizationPasses(IrModule& module, PassOptions* options, DiagnosticEngine* engine,
                           const PipelineSettings& settings);

}  // namespace vorna
