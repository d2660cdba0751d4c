// "rewrite matrix ops": materialises the product graphs of the matrix ops analysis as SHUF,
// DOT, MUL and ADD instructions and points the uses of the recognised results at them;
// the old instructions are left for "remove dead code".
#pragma once

#include <cstdint>

#include "analysis/MatrixOpNode.h"
#include "ir/Pass.h"

namespace vorna {

class IrInstruction;

// The new rows of one node and the components of each.
struct MaterializedMatrix {
  MatrixValueListRef list;
  std::uint32_t width = 0;
};

class RewriteMatrixOpsPass final : public BasicBlockPass {
public:
  RewriteMatrixOpsPass();

  // Requires the matrix ops analysis and keeps nothing.
  void getAnalysisUsage(AnalysisUsage& usage) const override;
  bool doInitialization(IrModule& module) override;
  bool doFinalization(IrModule& module) override;
  bool runOnBasicBlock(IrBasicBlock& block) override;

  // The instructions computing a node whose inputs are all leaves, inserted before the
  // position with the node's location.
  static MaterializedMatrix materializeNode(const MatrixOpNode& node, IrInstruction* position);
};

void createRewriteMatrixOpsPass(PassRef& out);

}  // namespace vorna
