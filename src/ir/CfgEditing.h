// Control-flow edits that passes share. Each keeps predecessor vectors, successor slots and
// PHI operand order consistent (one PHI operand per predecessor, in predecessor order).
#pragma once

#include "support/Containers.h"

namespace vorna {

class DominanceQuery;
class IrBasicBlock;
class IrCmovInstruction;
class IrFunction;
class IrInstruction;

// Drops the edge from `predecessor` into `block` and drops the matching operand of each PHI
// of the block; a PHI left with one incoming value on a single edge is replaced by it.
// Internal error when `predecessor` is not a predecessor of the block.
void removePredecessorUpdatingPhis(IrBasicBlock* block, IrBasicBlock* predecessor);

// Routes every normal path into the exit block through one block named "preexit", and with
// `separateKills` each discarding path through its own "preexit-kill" block; the created
// blocks are appended to `created` in creation order.
void insertPreExitBlocks(IrFunction* function, Vector<IrBasicBlock*>& created,
                         bool separateKills);

// Whether `instruction` may move into the block of `where`, before it or before an earlier
// instruction of that block that uses it (written back to `where`). Unless `testOnly`, the
// instruction is moved. With a false answer nothing changes. The operands are not examined:
// the caller picks a point at which they are available.
bool moveInstructionBefore(IrInstruction* instruction, const DominanceQuery& dominance,
                           IrInstruction*& where, bool testOnly);

// Replaces a CMOV by branches: one diamond and PHI per component, gathered by a SHUF when
// the CMOV has more than one component.
void expandCmovToBranches(IrCmovInstruction* cmov);

}  // namespace vorna
