// "propagate conditionality": a side-effect-free instruction whose every use lies in blocks
// that one conditional block dominates moves to the top of that block. Blocks inside loops
// are left alone, so nothing moves into a loop.
#include "passes/PropagateConditionalityPass.h"

#include "analysis/AnalysisAccess.h"
#include "analysis/DominanceAnalysis.h"
#include "analysis/DominatorInfo.h"
#include "analysis/LoopAnalysis.h"
#include "ir/IrBasicBlock.h"
#include "ir/IrFunction.h"
#include "ir/IrInstruction.h"
#include "support/Casting.h"
#include "support/Memory.h"

namespace vorna {

namespace {

// Decides what may change blocks. Side effects, ordering constraints and the PHI form tie an
// instruction to its place, and texture loads stay where they stand. Constants and arguments fail
// the cast and are refused as well.
bool isMovable(const IrValue* value) {
  const auto* instruction = dyn_cast<IrInstruction>(value);
  return instruction != nullptr && !instruction->hasSideEffects() &&
         !instruction->hasOrderingConstraint() && !instruction->isPhiInstruction() &&
         !instruction->isTexLdInstruction();
}

bool usesStayUnder(const IrInstruction* definition, const IrBasicBlock* block,
                   const DominatorInfo& dominators) {
  for (IrUse* use : definition->uses()) {
    const IrInstruction* user = use->getUser();
    if (user == nullptr || !dominators.dominates(block, user->getBlock())) return false;
    // A PHI at the top of the block reads its operand on the incoming edge, before anything placed
    // below the PHIs has run, so such a use refuses the move.
    if (user->isPhiInstruction() && user->getBlock() == block) return false;
  }
  return true;
}

}  // namespace

void createPropagateConditionalityPass(PassRef& out) {
  out = PassRef(makeObject<PropagateConditionalityPass>());
}

PropagateConditionalityPass::PropagateConditionalityPass()
    : FunctionPass("propagate conditionality") {}

void PropagateConditionalityPass::getAnalysisUsage(AnalysisUsage& usage) const {
  usage.addRequired(DominanceAnalysis::ID);
  usage.addRequired(LoopAnalysis::ID);
  // Instructions change blocks, but blocks and edges do not, so dominance and loops stay valid.
  usage.setPreservesAll();
}

bool PropagateConditionalityPass::runOnFunction(IrFunction& function) {
  DominatorInfoRef dominators =
      getRequiredAnalysis<DominanceAnalysis>(*this).getDominatorInfo(function);
  checkInternal(static_cast<bool>(dominators));
  const LoopForest& forest = getRequiredAnalysis<LoopAnalysis>(*this).getLoopForestConst(function);
  const IrBasicBlock* exit = function.getLastBlock();
  for (IrBasicBlock* block = function.getFirstBlock(); block != nullptr; block = block->getNext()) {
    // A block that dominates the last block runs on every path to it, so a move there would make
    // nothing conditional.
    if (dominators->dominates(block, exit)) continue;
    if (LoopAnalysis::findLoopContaining(forest, block)) continue;
    // Upwards, so that what lands at the top is met again and its operands follow it.
    for (IrInstruction* instruction = block->getLastInstruction(); instruction != nullptr;
         instruction = instruction->getPrevious()) {
      for (std::uint32_t i = 0; i < instruction->getOperandCount(); ++i) {
        IrValue* operand = instruction->getOperand(i);
        if (operand == nullptr || !isMovable(operand)) continue;
        auto* definition = cast<IrInstruction>(operand);
        IrBasicBlock* home = definition->getBlock();
        // Already in this block or below it, so a move would carry it up instead of down.
        if (home == block || dominators->dominates(block, home)) continue;
        if (!usesStayUnder(definition, block, *dominators)) continue;
        home->removeInstruction(definition);
        // With d = c * 2 read here and c read only by d, the scan moves d to the top, later
        // reaches d and moves c above it. c passes the use test only because d has moved first.
        block->insertInstructionBefore(block->firstAfterPhis(), definition);
      }
    }
  }
  return true;
}

}  // namespace vorna
