// Moving instructions of the main program whose every input is fixed for the whole program
// into the secondary update program, which computes them once for all invocations; the
// main program then reads their results from secondary registers.
#pragma once

#include <cstdint>

#include "machine/IntrusiveList.h"

namespace vorna {

struct BackendState;
struct HwBlock;
struct HwInstruction;

// The pipeline pass: hoists from every block of the main program, then recomputes which
// bound values the main program still reads.
void hoistToSecondaryProgram(BackendState* state);
// Hoists what it can of one block; `hoisted` holds one ordered list per opcode of the
// instructions hoisted so far, so that a repeat is hoisted once.
void hoistInstructionsOfBlock(BackendState* state, HwBlock* block, IntrusiveList* hoisted);
// 1 when the instruction left the main program (moved, or replaced by an equal one hoisted
// before).
std::uint32_t tryHoistInstruction(BackendState* state, HwBlock* secondaryBlock, HwInstruction* inst,
                                  IntrusiveList* hoisted);
// Instructions that stay where they are whatever they read.
bool isNeverHoisted(BackendState* state, const HwInstruction* inst);

}  // namespace vorna
