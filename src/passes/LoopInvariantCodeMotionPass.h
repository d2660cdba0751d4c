// "loop invariant code motion": what a loop computes from values outside it moves to the
// preheader; what only the code after the loop reads moves to the single exit block.
#pragma once

#include "analysis/Loop.h"
#include "ir/Pass.h"

namespace vorna {

class TrivialAliasAnalysis;

class LoopInvariantCodeMotionPass final : public FunctionPass {
public:
  LoopInvariantCodeMotionPass();

  void getAnalysisUsage(AnalysisUsage& usage) const override;
  bool runOnFunction(IrFunction& function) override;

  // The nested loops, depth first, then the loop itself.
  void processLoopNest(const LoopRef& loop);
  void moveInvariants(const LoopRef& loop);

private:
  TrivialAliasAnalysis* aliasAnalysis_ = nullptr;
};

// The loop's own blocks, then those of each nested loop by the same rule.
void collectLoopBlockSet(const LoopRef& loop, BlockSet& out);

void createLoopInvariantCodeMotionPass(PassRef& out);

}  // namespace vorna
