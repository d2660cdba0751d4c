// The per-block and per-run steps of the interference build: format-2 marks, the backward
// liveness walk of a block, and the marks of values live across a phase point.
#pragma once

#include <cstdint>

#include "regalloc/AllocatorState.h"

namespace vorna {

struct HwArgument;
struct HwBlock;
struct LiveSet;
struct RegisterGroup;

void markFormat2Operands(BackendState* state, HwBlock* block, AllocatorState* allocator);
void markFormat2Operand(AllocatorState* allocator, const HwArgument* operand);
// Seeds the live set from the block's live-out registers and walks its instructions from
// the last to the first.
void walkBlockInterference(BackendState* state, HwBlock* block, LiveSet* live);
// Spreads the referenced and phase-live marks of any member over the whole run.
void markRunNeeds(BackendState* state, RegisterGroup* runHead, AllocatorState* allocator);
// keepInType2 0 only makes the node sort last; 1 keeps it in a type-2 register and lists
// the first member of its run once.
void markLiveAcrossPhasePoint(AllocatorState* allocator, std::uint32_t node, std::uint32_t keepInType2);

}  // namespace vorna
