// In-order copy propagation of one block: its moves and plain single-source operations
// forward their value into its uses.
#pragma once

#include <cstdint>

namespace vorna {

struct BackendState;
struct HwBlock;
struct HwInstruction;
struct InstructionWorklist;

// Forwards the value of a single-source operation (opcode 5) into every use when it is
// unpredicated and neither its destination nor its source is a block-local register or
// indexed destination; 1 when it was removed.
std::uint32_t forwardSingleSourceOperation(BackendState* state, HwInstruction* inst, InstructionWorklist* worklist);
void propagateCopiesInBlock(BackendState* state, HwBlock* block);

}  // namespace vorna
