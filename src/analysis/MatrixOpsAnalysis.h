// The pass "matrix ops analysis", a stand-in until matrix products are recognised: it runs
// without recording anything, and reading its result is an internal error.
#pragma once

#include "analysis/AnalysisIds.h"
#include "ir/Pass.h"

namespace vorna {

class MatrixOpsAnalysis final : public BasicBlockPass {
public:
  static constexpr AnalysisId ID = MATRIX_OPS_ANALYSIS_ID;

  MatrixOpsAnalysis();

  void getAnalysisUsage(AnalysisUsage& usage) const override;
  bool runOnBasicBlock(IrBasicBlock& block) override;

  // No block has a recorded result: always an internal error.
  [[noreturn]] void getBlockInfo(const IrBasicBlock& block) const;
};

void createMatrixOpsAnalysis(PassRef& out);

}  // namespace vorna
