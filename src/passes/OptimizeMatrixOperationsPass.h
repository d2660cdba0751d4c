// "optimize matrix operations": reshapes the product graphs of the matrix ops analysis
// (never the IR) so that transpositions fold into matrix-vector products and neighbouring
// factors read from constant buffers are multiplied with each other first.
#pragma once

#include <cstdint>

#include "analysis/MatrixOpNode.h"
#include "ir/Pass.h"
#include "ir/ValueQueries.h"
#include "support/Containers.h"

namespace vorna {

class OptimizeMatrixOperationsPass final : public BasicBlockPass {
public:
  OptimizeMatrixOperationsPass();

  // Requires the matrix ops analysis and keeps it, so that the reshaped graphs reach
  // "rewrite matrix ops".
  void getAnalysisUsage(AnalysisUsage& usage) const override;
  bool doInitialization(IrFunction& function) override;
  bool doFinalization(IrModule& module) override;
  bool runOnBasicBlock(IrBasicBlock& block) override;

  // transposition(M) times a vector becomes the vector times M.
  static void foldTransposeOnLeft(const MatrixOpNodeRef& node);
  // A vector times transposition(M) becomes M times the vector.
  static void foldTransposeOnRight(const MatrixOpNodeRef& node);
  // Multiplies the runs of constant-buffer factors of each product chain first.
  static void regroupUniformFactors(const MatrixOpNodeRef& node);

  // Appends the factors of the product, flattening the sub-products that only this graph
  // uses.
  static void flattenProduct(MatrixOpNode& node, Vector<MatrixOpNodeRef>& factors);
  // The LIST nodes reached from the node upwards through users (a LIST reached twice
  // counts twice).
  static void collectListUsers(MatrixOpNode& node, Vector<MatrixOpNode*>& lists);
  // The left-associated product of the factors [first, end), anchored at the instruction;
  // null for no factor, the factor itself for one.
  static MatrixOpNodeRef buildProductChain(const MatrixOpNodeRef* first,
                                           const MatrixOpNodeRef* end, IrInstruction* anchor);

private:
  // The values that flow into the invariant outputs of the function being walked; the
  // pass does not change the IR, so one collection serves all its blocks.
  IrValueSet protectedValues_;
};

void createOptimizeMatrixOperationsPass(PassRef& out);

}  // namespace vorna
