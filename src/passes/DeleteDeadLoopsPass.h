// "delete dead loops": a loop whose exit test works out with constants, that has no effect
// and whose values nothing after it reads, is cut out of the control flow with its nested
// loops.
#pragma once

#include "analysis/Loop.h"
#include "ir/Pass.h"

namespace vorna {

class DeleteDeadLoopsPass final : public FunctionPass {
public:
  DeleteDeadLoopsPass();

  void getAnalysisUsage(AnalysisUsage& usage) const override;
  bool runOnFunction(IrFunction& function) override;

  // Deletes the loop when it is dead, else tries its nested loops.
  void deleteDeadLoopNest(const LoopRef& loop);
  bool deleteLoopIfDead(const LoopRef& loop);
};

// The loop's own blocks, then those of each nested loop by the same rule.
void collectLoopBlocks(const LoopRef& loop, BlockList& out);

void createDeleteDeadLoopsPass(PassRef& out);

}  // namespace vorna
