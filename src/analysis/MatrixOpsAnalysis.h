// The pass "matrix ops analysis": the matrix and vector products spelled out in each block,
// as graphs of MatrixOpNode, with products that feed each other in one block linked into
// one graph.
#pragma once

#include <cstdint>

#include "analysis/AnalysisIds.h"
#include "analysis/MatrixOpNode.h"
#include "ir/Pass.h"
#include "support/Containers.h"

namespace vorna {

class MatrixPatternMatcher;

class MatrixOpsAnalysis final : public BasicBlockPass {
public:
  static constexpr AnalysisId ID = MATRIX_OPS_ANALYSIS_ID;

  MatrixOpsAnalysis();
  // Releases the graphs of every block.
  ~MatrixOpsAnalysis() override;

  void getAnalysisUsage(AnalysisUsage& usage) const override;
  // Forgets every block's graphs.
  bool doInitialization(IrModule& module) override;
  // Links the chained products of every block.
  bool doFinalization(IrModule& module) override;
  // Replaces the block's graphs by those of the products recognised in it now.
  bool runOnBasicBlock(IrBasicBlock& block) override;

  // Internal error for a block not walked since the last initialisation.
  void getBlockInfo(MatrixOpBlockInfoRef& result, const IrBasicBlock& block) const;
  // Builds the graph of a completed matcher and appends its root to the block's graphs.
  void analyseMatch(MatrixOpBlockInfo& info, const MatrixPatternMatcher& matcher);
  void linkAllChains();

private:
  // Keyed by block id.
  Map<std::uint32_t, MatrixOpBlockInfoRef> blocks_;
};

void createMatrixOpsAnalysis(PassRef& out);

}  // namespace vorna
