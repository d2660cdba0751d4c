// "constant propagation": folds instructions to constants until no candidate is left.
#include "passes/ConstantPropagationPass.h"

#include "ir/ConstantFolding.h"
#include "ir/IrBasicBlock.h"
#include "ir/IrConstant.h"
#include "ir/IrFunction.h"
#include "ir/ValueQueries.h"
#include "ir/ValueWorklist.h"
#include "support/Memory.h"

namespace vorna {

void createConstantPropagationPass(PassRef& out) {
  out = PassRef(makeObject<ConstantPropagationPass>());
}

ConstantPropagationPass::ConstantPropagationPass() : FunctionPass("constant propagation") {}

void ConstantPropagationPass::getAnalysisUsage(AnalysisUsage& usage) const {
  usage.setPreservesAll();
}

bool ConstantPropagationPass::runOnFunction(IrFunction& function) {
  IrBasicBlock* entry = function.getEntryBlock();
  IrBasicBlock* exit = function.getExitBlock();
  if (entry == nullptr || entry == exit) return true;

  // The entry and exit blocks are not scanned: their instructions fold only once an
  // operand they use has been folded.
  ValueWorklist worklist;
  for (IrBasicBlock* block = exit->getPrevious(); block != nullptr && block != entry;
       block = block->getPrevious())
    for (IrInstruction* instruction : *block) worklist.insert(instruction);

  ConstEvalMemo memo;
  while (!worklist.empty()) {
    auto* instruction = static_cast<IrInstruction*>(worklist.takeFirst());
    IrVectorConstant* constant = foldToConstant(memo, instruction, true);
    if (constant == nullptr) continue;
    for (IrUse* use : instruction->uses()) worklist.insert(use->getUser());
    eraseValueAndUsersFromSet(memo, instruction);
    instruction->replaceAllUsesWith(constant);
    // A PHI that fed itself was queued again above.
    worklist.erase(instruction);
    instruction->eraseFromBlock();
  }
  return true;
}

}  // namespace vorna
