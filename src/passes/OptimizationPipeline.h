// The optimisation pipeline: the second pass list of a compile's back half, for the
// compile's optimisation level and switches.
#pragma once

#include <cstdint>

namespace vorna {

class DiagnosticEngine;
class IrModule;
class PassManager;
class TypeLayout;
struct TargetPassContext;

// Registers the seven analysis factories, then appends the passes of the level in their
// fixed order. Levels 3 and 4 build the same list; the manager must not be prepared yet.
// The target passes of the list keep `targetContext`, which must outlive the run.
void buildOptimizationPassList(PassManager& manager, const TypeLayout* layout,
                               DiagnosticEngine* engine, const TargetPassContext* targetContext,
                               std::uint32_t instrumentationMode,
                               std::int32_t level, bool phaseSplit, bool fastmath,
                               bool fastprecision);

// The phase-split group runs when IR generation asked for more than one phase.
bool isPhaseSplitRequested(const IrModule& module);

}  // namespace vorna
