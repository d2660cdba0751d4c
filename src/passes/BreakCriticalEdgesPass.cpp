// "break critical edges": each block with several predecessors and two successors is split
// after its first instruction that is not a PHI; the new block does the branching.
#include "passes/BreakCriticalEdgesPass.h"

#include "ir/IrBasicBlock.h"
#include "ir/IrFunction.h"
#include "ir/ValueQueries.h"
#include "support/Memory.h"

namespace vorna {

void createBreakCriticalEdgesPass(PassRef& out) {
  out = PassRef(makeObject<BreakCriticalEdgesPass>());
}

BreakCriticalEdgesPass::BreakCriticalEdgesPass() : FunctionPass("break critical edges") {}

bool BreakCriticalEdgesPass::runOnFunction(IrFunction& function) {
  // All candidates are chosen before the first split, in id order.
  Set<IrBasicBlock*, IrValueIdLess> candidates;
  for (IrBasicBlock* block = function.getFirstBlock(); block != nullptr; block = block->getNext())
    if (block->getPredecessorCount() >= 2 && block->getSuccessorCount() == 2)
      candidates.insert(block);
  for (IrBasicBlock* block : candidates) {
    IrInstruction* first = block->firstAfterPhis();
    // A block of PHIs and its terminator has nothing to split after; it is left whole.
    if (first == nullptr || first == block->getLastInstruction()) continue;
    block->splitAfter(first);
  }
  return true;
}

}  // namespace vorna
