// "merge getelemptr": the first index of the outer address steps over the pointer itself,
// so it is dropped when the two address computations are joined.
#include "passes/MergeGetElemPtrPass.h"

#include "ir/IrBasicBlock.h"
#include "ir/IrInstructions.h"
#include "support/FatalError.h"
#include "support/Memory.h"

namespace vorna {

// Folds chained address computations inside one block in a single forward walk. The merged
// instruction takes over the outer one's uses, so a later GETELEMPTR built on it finds it as its
// base and can fold again, which collapses a whole chain in one walk. The inner instruction is not
// erased here; it stays in the block without users.
void createMergeGetElemPtrPass(PassRef& out) { out = PassRef(makeObject<MergeGetElemPtrPass>()); }

MergeGetElemPtrPass::MergeGetElemPtrPass() : BasicBlockPass("merge getelemptr") {}

bool MergeGetElemPtrPass::runOnBasicBlock(IrBasicBlock& block) {
  IrInstruction* instruction = block.getFirstInstruction();
  while (instruction != nullptr) {
    IrInstruction* next = instruction->getNext();
    if (!instruction->isGetElemPtrInstruction()) {
      instruction = next;
      continue;
    }
    IrValue* base = instruction->getOperand(0);
    checkInternal(base != nullptr);
    const std::uint32_t indexCount = instruction->getOperandCount() - 1;
    if (base->isGetElemPtrInstruction()) {
      auto* inner = static_cast<IrInstruction*>(base);
      if (inner->getUseCount() == 1) {
        const std::uint32_t innerCount = inner->getOperandCount();
        // An inner base with two indices has innerCount 3; an outer with two indices adds one,
        // giving 3 merged indices. Operands 0 to 2 come from the inner, and outer operand 2 lands
        // in slot 3 + 2 - 2 = 3.
        const std::uint32_t mergedIndices = innerCount - 1 + (indexCount > 0 ? indexCount - 1 : 0);
        IrInstruction* merged = IrGetElemPtrInstruction::createBefore(
            instruction, instruction->getType(), mergedIndices, instruction->getLocation());
        for (std::uint32_t i = 0; i < innerCount; ++i) merged->setOperand(i, inner->getOperand(i));
        for (std::uint32_t i = 2; i <= indexCount; ++i)
          merged->setOperand(innerCount + i - 2, instruction->getOperand(i));
        instruction->replaceAllUsesWith(merged);
        instruction->eraseFromBlock();
      }
    } else if (indexCount == 1) {
      instruction->replaceAllUsesWith(base);
      instruction->eraseFromBlock();
    }
    instruction = next;
  }
  return true;
}

}  // namespace vorna
