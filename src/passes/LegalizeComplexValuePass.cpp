// "legalize complex value": sweeps repeat until nothing moves; GETELEMs moved behind one
// aggregate end up in the reverse order of their moves.
#include "passes/LegalizeComplexValuePass.h"

#include "ir/IrBasicBlock.h"
#include "ir/IrFunction.h"
#include "ir/IrInstructions.h"
#include "support/FatalError.h"
#include "support/Memory.h"

namespace vorna {

void createLegalizeComplexValuePass(PassRef& out) {
  out = PassRef(makeObject<LegalizeComplexValuePass>());
}

LegalizeComplexValuePass::LegalizeComplexValuePass() : FunctionPass("legalize complex value") {}

bool LegalizeComplexValuePass::runOnFunction(IrFunction& function) {
  // One sweep may not be enough: a GETELEM that reads another GETELEM can be visited before that
  // one moves to a different block, and then has to follow it in the next sweep.
  bool moved = true;
  while (moved) {
    moved = false;
    for (IrBasicBlock* block = function.getFirstBlock(); block != nullptr;
         block = block->getNext()) {
      IrInstruction* instruction = block->getFirstInstruction();
      while (instruction != nullptr) {
        // Read before the move, after which the instruction's successor would be one in the other
        // block.
        IrInstruction* next = instruction->getNext();
        if (instruction->isGetElemInstruction()) {
          IrValue* aggregate = instruction->getOperand(0);
          checkInternal(aggregate != nullptr && aggregate->isInstruction());
          auto* producer = static_cast<IrInstruction*>(aggregate);
          IrBasicBlock* home = producer->getBlock();
          checkInternal(home != nullptr);
          // Only a difference of blocks causes a move, so a GETELEM already beside its producer's
          // block mates stays where it is and the sweeps come to an end.
          if (home != block) {
            block->removeInstruction(instruction);
            home->insertInstructionBefore(producer->getNext(), instruction);
            moved = true;
          }
        }
        instruction = next;
      }
    }
  }
  return true;
}

}  // namespace vorna
