// Removal of instructions that repeat what an earlier instruction of the same block
// computed, and the ordered per-opcode lists it finds the earlier copies in.
#pragma once

#include <cstdint>

#include "machine/IntrusiveList.h"

namespace vorna {

struct BackendState;
struct HwBlock;
struct HwInstruction;

// Three-way order of two instructions of one opcode (`a` listed, `b` new); 0 when `b`
// computes what `a` computes.
int compareInstructionsForRedundancy(BackendState* state, const HwInstruction* a, const HwInstruction* b);
// Exchanges sources 0 and 1 of an instruction whose first two sources commute so that
// equal computations list their sources in one order.
void canonicaliseSourceOrder(BackendState* state, HwInstruction* inst);
// The member of `list` (linked through readyLink, ascending) equal to `inst`; with `insert`
// and no such member, links `inst` at its ordered place and returns null.
HwInstruction* findOrInsertEqualInstruction(BackendState* state, IntrusiveList* list, HwInstruction* inst,
                                            bool insert);
void eliminateRedundantInstructionsInBlock(BackendState* state, HwBlock* block);

}  // namespace vorna
