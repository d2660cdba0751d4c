// In-order copy propagation of one block.
#include "machineopt/simplify/CopyPropagation.h"

#include "machine/BackendError.h"
#include "machine/HwFunction.h"
#include "machine/HwInstruction.h"
#include "machine/HwPredicates.h"
#include "machineopt/simplify/MoveSimplification.h"

namespace vorna {

std::uint32_t forwardSingleSourceOperation(BackendState* state, HwInstruction* inst, InstructionWorklist* worklist) {
  checkBackend(state, inst->opcode == HwOpcode::SINGLE_SOURCE);
  const HwArgument& destination = inst->destinations[0];
  // A predicated operation may leave the old destination value in place, so its source cannot
  // stand in for every read of the result.
  if (!isUnpredicated(inst) || destination.registerType == REG_BLOCK_LOCAL || destination.isIndexed() ||
      inst->sources[0].registerType == REG_BLOCK_LOCAL)
    return 0;
  // Both operands are copied out because `destination` refers into `inst`, which the call below
  // may remove.
  const HwArgument value = inst->sources[0];
  const HwArgument reg = destination;
  return forwardValueAndRemoveDefinition(state, inst->block, inst, &value, &reg, worklist);
}

void propagateCopiesInBlock(BackendState* state, HwBlock* block) {
  for (HwInstruction* inst = block->firstInstruction; inst != nullptr;) {
    // Read before the rewrite, since forwarding can take `inst` out of the block.
    HwInstruction* next = inst->blockNext;
    // Walking forward resolves chains: after t1 = a is forwarded, a later t2 = t1 already reads a
    // when visited.
    if (inst->opcode == HwOpcode::MOVE) simplifyMove(state, inst, nullptr);
    else if (inst->opcode == HwOpcode::SINGLE_SOURCE) forwardSingleSourceOperation(state, inst, nullptr);
    inst = next;
  }
}

}  // namespace vorna
