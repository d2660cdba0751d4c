// Liveness of registers over blocks and functions (following calls), and the removal of
// dead instructions, spent preserved sources, unneeded write channels and dead calls.
#pragma once

#include <cstdint>

namespace vorna {

struct BackendState;
struct HwBlock;
struct HwFunction;
struct HwInstruction;
struct RegisterSet;

struct LivenessContext {
  std::uint32_t allDead;       // no instruction of the function (or its callees) stays alive
  RegisterSet* functionSlots;  // indexed by function index, or null
  // Where a block's new live-in set is built before it replaces the slot's: the replaced
  // set is kept for the next block, so that a transfer reuses storage instead of copying.
  RegisterSet* scratch;
};

void computeProgramLiveness(BackendState* state, bool simplify);
// liveSet: live at the function's exit on entry, its live-in set on return. Answers allDead.
std::uint32_t solveFunctionLiveness(BackendState* state, RegisterSet* functionSlots, HwFunction* function,
                                    RegisterSet* liveSet);
// The backward transfer over one block for the data-flow solver; 1 when the slot changed.
std::uint32_t livenessTransfer(BackendState* state, HwBlock* block, void* slot, void** successorSlots,
                               void* context);
// `live` holds the set after the instruction and becomes the set before it. 1 when the
// instruction is dead (and, with modify, removed and freed).
std::uint32_t applyInstructionLiveness(BackendState* state, HwBlock* block, HwInstruction* inst, RegisterSet* live,
                                       bool modify);
void applyBlockLiveness(BackendState* state, HwBlock* block, bool modify);
// Copies the block's live-out set into `target` and walks the block backwards over it.
std::uint32_t computeBlockLiveIn(BackendState* state, HwBlock* block, RegisterSet* target);
void computeSecondaryUpdateLiveness(BackendState* state);

}  // namespace vorna
