// "remove load stores": forwards a store into the load that directly follows it when the
// local has no other use.
#include "passes/RemoveLoadStoresPass.h"

#include "ir/IrBasicBlock.h"
#include "ir/IrInstructions.h"
#include "ir/IrType.h"
#include "support/Casting.h"
#include "support/FatalError.h"
#include "support/Memory.h"

namespace vorna {

void createRemoveLoadStoresPass(PassRef& out) {
  out = PassRef(makeObject<RemoveLoadStoresPass>());
}

RemoveLoadStoresPass::RemoveLoadStoresPass() : BasicBlockPass("remove load stores") {}

bool RemoveLoadStoresPass::runOnBasicBlock(IrBasicBlock& block) {
  IrInstruction* instruction = block.getLastInstruction();
  while (instruction != nullptr) {
    // Taken before any erase. The store and the load come after the local they use, so the
    // previous instruction survives the removal of all three.
    IrInstruction* previous = instruction->getPrevious();
    if (instruction->isInstaInstruction()) {
      auto* pointer = dyn_cast<IrPointerType>(instruction->getType());
      checkInternal(pointer != nullptr);
      IrType* pointee = pointer->getPointee();
      // Two uses, one load and one store, mean that nothing else can see the local.
      if (pointee->isVector() && instruction->getUseCount() == 2) {
        IrInstruction* load = nullptr;
        IrInstruction* store = nullptr;
        for (IrUse* use : instruction->uses()) {
          IrInstruction* user = use->getUser();
          if (user->isLdInstruction()) load = user;
          if (user->isStInstruction()) store = user;
        }
        // Being direct neighbours puts both in one block with nothing between them, so the load
        // must read exactly what was just stored, and no alias question arises.
        if (load != nullptr && store != nullptr && store->getNext() == load) {
          checkInternal(store->getOperandCount() == 2 && store->getOperand(1) == instruction);
          // The uses of the load move to the stored value first. The local goes last, when neither
          // of its users is left.
          load->replaceAllUsesWith(store->getOperand(0));
          store->eraseFromBlock();
          load->eraseFromBlock();
          instruction->eraseFromBlock();
        }
      }
    }
    instruction = previous;
  }
  return true;
}

}  // namespace vorna
