// The pass "divergence analysis": which values are the same in every thread, which blocks
// end in a branch whose condition is not, and which blocks run under such a branch.
#pragma once

#include "analysis/AnalysisIds.h"
#include "analysis/BlockOrder.h"
#include "ir/Pass.h"
#include "support/WalkMarks.h"

namespace vorna {

// Only the module's first function is analysed; every block of the others counts as
// divergent.
class DivergenceAnalysis final : public ModulePass {
public:
  static constexpr AnalysisId ID = DIVERGENCE_ANALYSIS_ID;

  DivergenceAnalysis();

  void getAnalysisUsage(AnalysisUsage& usage) const override;
  bool runOnModule(IrModule& module) override;

  // Uniform: constants, global constants and what ordinary instructions compute from them,
  // with no PHI joining paths from a divergent block and no load inside one. Answers for
  // the current divergent blocks.
  bool isUniformValue(const IrValue* value) const;
  bool isDivergentBlock(const IrBasicBlock* block) const;
  bool hasDivergentBranch(const IrBasicBlock* block) const;
  bool hasDivergentPredecessor(const IrBasicBlock* block) const;
  // Counts every block of the function as divergent, and every block ending in a BRC as a
  // divergent branch.
  void markAllBlocks(IrFunction& function);

  const BlockSet& getDivergentBlocks() const { return divergentBlocks_; }
  const BlockSet& getDivergentBranchBlocks() const { return divergentBranchBlocks_; }

private:
  // What the walks of one round found, by value id: values known uniform, and values known
  // to reach something that is not.
  struct RoundAnswers {
    WalkMarks uniform;
    WalkMarks divergent;
  };

  bool walkOperands(const IrValue* value, RoundAnswers* answers) const;

  BlockSet divergentBlocks_;
  BlockSet divergentBranchBlocks_;
  // The instructions examined by the current isUniformValue walk, by value id.
  mutable WalkMarks examined_;
};

void createDivergenceAnalysis(PassRef& out);

}  // namespace vorna
