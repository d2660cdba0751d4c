// The installation of the back-end pipeline's operations that need an adapter to the
// registry's call shapes, and the service records the machine transformations are handed.
#pragma once

namespace vorna {

struct BackendCallees;
struct MemoryLoweringServices;
struct SourceLegalisationServices;

// Fills the registry's slots of every built pipeline operation.
void installPipelineCallees(BackendCallees& callees);

// What the register allocator's layer answers for the memory lowering and the source
// legalisation.
const MemoryLoweringServices& getMemoryLoweringServices();
const SourceLegalisationServices& getSourceLegalisationServices();

}  // namespace vorna
