// "kest classify branches": divergence answers turned into block marks.
#include "targetpasses/ClassifyBranchesPass.h"

#include "analysis/AnalysisAccess.h"
#include "analysis/DivergenceAnalysis.h"
#include "ir/IrBasicBlock.h"
#include "ir/IrFunction.h"
#include "ir/IrModule.h"
#include "passes/PassFactories.h"
#include "support/Memory.h"
#include "targetpasses/TargetAnnotations.h"

namespace vorna {

// Walks the blocks of each function once, puts two separate yes-or-no questions about each to the
// divergence analysis, and records each yes as an annotation on the block.
PassRef createClassifyBranchesPass() { return PassRef(makeObject<ClassifyBranchesPass>()); }

void createClassifyBranchesPass(PassRef& out) { out = createClassifyBranchesPass(); }

void ClassifyBranchesPass::getAnalysisUsage(AnalysisUsage& usage) const {
  // Holds because the pass only attaches annotations; a change that edits blocks or branches here
  // would have to give this up.
  usage.setPreservesAll();
  // runOnModule fetches this result, so the two must change together.
  usage.addRequired(DivergenceAnalysis::ID);
}

bool ClassifyBranchesPass::runOnModule(IrModule& module) {
  const DivergenceAnalysis& divergence = getRequiredAnalysis<DivergenceAnalysis>(*this);
  for (IrFunction* function = module.getFirstFunction(); function != nullptr;
       function = function->getNext()) {
    for (IrBasicBlock* block = function->getFirstBlock(); block != nullptr;
         block = block->getNext()) {
      // The branch mark comes first on a block that gets both.
      if (divergence.hasDivergentBranch(block)) DivergentBranchAnnotation::create(block);
      // Not an else: a block under a divergent branch may itself end in one.
      if (divergence.isDivergentBlock(block)) DivergentBlockAnnotation::create(block);
    }
  }
  return true;
}

}  // namespace vorna
