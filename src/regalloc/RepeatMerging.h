// Repeat merging of offset loads before register allocation.
#pragma once

#include <cstdint>

namespace vorna {

struct BackendState;
struct HwInstruction;

// Whether an offset load (opcode 33) may take part: its offset, with the state's offset
// bias, lies above the first register.
bool isMergeableOffsetLoad(BackendState* state, const HwInstruction* inst);
// Block order, predicates, parameters, the other sources, the offset, the position.
int compareRepeatCandidates(BackendState* state, const HwInstruction* a, const HwInstruction* b);
// Loads of consecutive steps become one load of up to 16 destinations with a repeat
// count; one missing step is filled by a destination nothing reads.
void mergeRepeatedInstructions(BackendState* state);

}  // namespace vorna
