// The split of the main function into its execution phases and the structuring of every
// function's flow control, run once by the register allocator before it builds the
// interference graph.
#pragma once

#include <cstdint>

#include "machineopt/structure/BlockCollections.h"

namespace vorna {

struct BackendState;
struct HwBlock;
struct HwBlockGraph;
struct HwFunction;

// The register allocator's constant bindings: non-zero when one holds `value`; with
// out-parameters it also names the binding's register.
using ConstantKeyLookup = std::uint32_t (*)(BackendState* state, std::uint32_t value, std::uint32_t* registerType,
                                            std::uint32_t* number);

// Without a lookup every level count gets its own loader.
void splitProgramPhases(BackendState* state, ConstantKeyLookup lookup);

HwFunction* extractRegionAsFunction(BackendState* state, HwFunction** slot, const char* name, HwBlock* entry,
                                    HwBlock* exit);
HwBlock* cutBeforeBlock(BackendState* state, HwFunction* function, HwBlock* block);
HwBlock* cutBeforeBlockAsExit(BackendState* state, HwFunction* function, HwBlock* block);
void appendFunctionBody(BackendState* state, HwFunction* function, HwFunction* appended);
void collectRegionBlocks(BackendState* state, HwBlockGraph* function, HwBlock* stop, HwBlock* start,
                         VisitedBlocks* visited);
std::uint32_t reachesBlock(BackendState* state, HwBlock* start, HwBlock* target, VisitedBlocks* visited);

}  // namespace vorna
