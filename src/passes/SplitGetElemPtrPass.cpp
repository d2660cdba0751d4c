// "split getelemptr": both parts take the original pointer type, although the first
// addresses an enclosing element; the second repeats the first index over that pointer.
#include "passes/SplitGetElemPtrPass.h"

#include "ir/IrBasicBlock.h"
#include "ir/IrInstructions.h"
#include "support/FatalError.h"
#include "support/Memory.h"

namespace vorna {

// Breaks long addresses into chains of shorter ones, in place, one block at a time. The walk hands
// over each GETELEMPTR it meets; the splitter puts two shorter ones before it, moves the users to
// the second, erases the original and goes on with the second until no inner run-time index is
// left. Nothing is kept from one block to the next.
void createSplitGetElemPtrPass(PassRef& out) { out = PassRef(makeObject<SplitGetElemPtrPass>()); }

SplitGetElemPtrPass::SplitGetElemPtrPass() : BasicBlockPass("split getelemptr") {}

bool SplitGetElemPtrPass::runOnBasicBlock(IrBasicBlock& block) {
  IrInstruction* instruction = block.getFirstInstruction();
  while (instruction != nullptr) {
    // Read first because the split erases the instruction. The new parts go in before it, so the
    // walk does not meet them.
    IrInstruction* next = instruction->getNext();
    if (instruction->isGetElemPtrInstruction()) splitGetElemPtr(instruction);
    instruction = next;
  }
  return true;
}

void SplitGetElemPtrPass::splitGetElemPtr(IrInstruction* address) {
  checkInternal(address != nullptr && address->isGetElemPtrInstruction());
  while (address->getOperandCount() - 1 > 2) {
    const std::uint32_t indexCount = address->getOperandCount() - 1;
    std::uint32_t cut = 0;
    for (std::uint32_t p = 2; p < indexCount; ++p) {
      IrValue* index = address->getOperand(p);
      if (index == nullptr || !index->isVectorConstant()) {
        cut = p;
        break;
      }
    }
    if (cut == 0) return;
    IrType* type = address->getType();
    const SourceLocation location = address->getLocation();
    // With indices 0, 1, x, 2 and x not constant, cut is 3: the first part takes 0, 1, x and the
    // second 4-3+1 = 2 indices, 0 and 2. As cut is at least 2, the second is shorter than the
    // address it replaces, which ends the loop.
    IrInstruction* first = IrGetElemPtrInstruction::createBefore(address, type, cut, location);
    for (std::uint32_t i = 0; i <= cut; ++i) first->setOperand(i, address->getOperand(i));
    IrInstruction* second =
        IrGetElemPtrInstruction::createBefore(address, type, indexCount - cut + 1, location);
    second->setOperand(0, first);
    second->setOperand(1, address->getOperand(1));
    for (std::uint32_t i = cut + 1; i <= indexCount; ++i)
      second->setOperand(i - cut + 1, address->getOperand(i));
    address->replaceAllUsesWith(second);
    address->eraseFromBlock();
    address = second;
  }
}

}  // namespace vorna
