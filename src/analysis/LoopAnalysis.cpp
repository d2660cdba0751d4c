// The loop analysis.
#include "analysis/LoopAnalysis.h"

#include "analysis/AnalysisAccess.h"
#include "analysis/DominanceAnalysis.h"
#include "ir/IrFunction.h"
#include "support/FatalError.h"
#include "support/Memory.h"

namespace vorna {

// Keeps one loop forest per function, keyed by function id. runOnFunction fetches the dominator
// tree and fills the forest, and the getters treat a function it has not run on as an internal
// error.
LoopAnalysis::LoopAnalysis() : FunctionPass("loop analysis") {}

void LoopAnalysis::getAnalysisUsage(AnalysisUsage& usage) const {
  declareAnalysisUsage(ID, usage);
}

bool LoopAnalysis::runOnFunction(IrFunction& function) {
  DominatorInfoRef dominators =
      getRequiredAnalysis<DominanceAnalysis>(*this).getDominatorInfo(function);
  LoopForest& forest = forests_[function.getId()];
  // buildLoopForest appends, so the loops of an earlier run must go first.
  forest.loops.clear();
  buildLoopForest(*dominators, forest);
  return true;
}

LoopForest& LoopAnalysis::getLoopForest(const IrFunction& function) {
  auto found = forests_.find(function.getId());
  checkInternal(found != forests_.end());
  return found->second;
}

const LoopForest& LoopAnalysis::getLoopForestConst(const IrFunction& function) const {
  auto found = forests_.find(function.getId());
  checkInternal(found != forests_.end());
  return found->second;
}

// Own blocks are tested before nested loops; as a block is an own block of one loop at most, the
// first hit is the innermost loop. Null when no loop holds the block.
LoopRef LoopAnalysis::findLoopContaining(const LoopForest& forest, const IrBasicBlock* block) {
  for (const LoopRef& loop : forest.loops) {
    if (loop->containsBlock(block)) return loop;
    if (LoopRef nested = loop->findNestedLoopContaining(block)) return nested;
  }
  return LoopRef();
}

void createLoopAnalysis(PassRef& out) { out.reset(makeObject<LoopAnalysis>()); }

}  // namespace vorna
