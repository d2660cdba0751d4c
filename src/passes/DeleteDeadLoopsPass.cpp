// "delete dead loops": loops are examined from the outermost inwards; a deleted loop takes
// its nested loops with it. The loop records are left as they are: the analysis is not
// preserved and runs again for the next pass that asks.
#include "passes/DeleteDeadLoopsPass.h"

#include "analysis/AnalysisAccess.h"
#include "analysis/LoopAnalysis.h"
#include "ir/IrBasicBlock.h"
#include "ir/IrFunction.h"
#include "ir/IrInstruction.h"
#include "support/Memory.h"

namespace vorna {

namespace {

// The limit of the simulated trips; a loop still running after it counts as determined.
constexpr std::uint32_t TRIP_LIMIT = 1024;

}  // namespace

void collectLoopBlocks(const LoopRef& loop, BlockList& out) {
  for (IrBasicBlock* block : loop->getBlocks()) out.push_back(block);
  for (const LoopRef& nested : loop->getSubLoops()) collectLoopBlocks(nested, out);
}

void createDeleteDeadLoopsPass(PassRef& out) { out = PassRef(makeObject<DeleteDeadLoopsPass>()); }

DeleteDeadLoopsPass::DeleteDeadLoopsPass() : FunctionPass("delete dead loops") {}

void DeleteDeadLoopsPass::getAnalysisUsage(AnalysisUsage& usage) const {
  usage.addRequired(LoopAnalysis::ID);
}

bool DeleteDeadLoopsPass::runOnFunction(IrFunction& function) {
  LoopForest& forest = getRequiredAnalysis<LoopAnalysis>(*this).getLoopForest(function);
  for (const LoopRef& loop : forest.loops) deleteDeadLoopNest(loop);
  return true;
}

void DeleteDeadLoopsPass::deleteDeadLoopNest(const LoopRef& loop) {
  if (deleteLoopIfDead(loop)) return;
  for (const LoopRef& nested : loop->getSubLoops()) deleteDeadLoopNest(nested);
}

bool DeleteDeadLoopsPass::deleteLoopIfDead(const LoopRef& loop) {
  if (loop->getExitBlocks().size() != 1 || loop->getExitingBlocks().size() != 1 ||
      loop->getEntryBlocks().size() != 1 || loop->getEnteringBlocks().size() != 1)
    return false;
  // The exit takes the preheader in the exiting block's place, which needs one edge out.
  IrBasicBlock* exiting = loop->getExitingBlocks().front();
  if (exiting->getSuccessorCount() != 2 || exiting->getSuccessor(0) == exiting->getSuccessor(1))
    return false;
  if (loop->evaluateTripCount(TRIP_LIMIT) == -1) return false;
  BlockList blocks;
  collectLoopBlocks(loop, blocks);
  BlockSet inside;
  for (IrBasicBlock* block : blocks) inside.insert(block);
  for (const IrBasicBlock* block : blocks)
    for (const IrInstruction* instruction : *block)
      if (instruction->hasSideEffects() || instruction->isKillInstruction() ||
          instruction->isKillcInstruction())
        return false;
  for (const IrBasicBlock* block : blocks) {
    for (const IrInstruction* instruction : *block) {
      for (IrUse* use : instruction->uses()) {
        const IrInstruction* user = use->getUser();
        if (user != nullptr && inside.count(user->getBlock()) == 0) return false;
      }
    }
  }

  IrBasicBlock* preheader = loop->getEnteringBlocks().front();
  IrBasicBlock* header = loop->getEntryBlocks().front();
  IrBasicBlock* exit = loop->getExitBlocks().front();
  preheader->replaceSuccessor(header, exit);
  exit->replacePredecessor(exiting, preheader);
  for (IrBasicBlock* block : blocks) {
    block->getFunction()->removeBlock(block);
    destroyObject(block);
  }
  return true;
}

}  // namespace vorna
