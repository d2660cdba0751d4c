// The stand-in of the matrix ops analysis.
#include "analysis/MatrixOpsAnalysis.h"

#include "support/FatalError.h"
#include "support/Memory.h"

namespace vorna {

MatrixOpsAnalysis::MatrixOpsAnalysis() : BasicBlockPass("matrix ops analysis") {}

void MatrixOpsAnalysis::getAnalysisUsage(AnalysisUsage& usage) const {
  declareAnalysisUsage(ID, usage);
}

bool MatrixOpsAnalysis::runOnBasicBlock(IrBasicBlock&) { return true; }

void MatrixOpsAnalysis::getBlockInfo(const IrBasicBlock&) const {
  raiseFatalError(FATAL_INTERNAL_ERROR);
}

void createMatrixOpsAnalysis(PassRef& out) { out.reset(makeObject<MatrixOpsAnalysis>()); }

}  // namespace vorna
