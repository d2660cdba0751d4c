// "simplify math expression trees": within each block, constants of ADD, SUB and MUL nodes
// are folded and regrouped, then every tree of one commutative operation is flattened into
// its leaves, normalised (sorted, folded, cancelled, repeated terms and common factors
// combined) and rebuilt as a left-leaning chain. Values that feed invariant outputs are
// left as they are.
#pragma once

#include <cstdint>

#include "ir/ConstantFolding.h"
#include "ir/InstructionBuilders.h"
#include "ir/Pass.h"
#include "ir/ValueQueries.h"

namespace vorna {

class IrInstruction;
class IrType;
class IrValue;

class SimplifyMathExpressionTreesPass final : public FunctionPass {
public:
  SimplifyMathExpressionTreesPass();

  void getAnalysisUsage(AnalysisUsage& usage) const override;
  bool runOnFunction(IrFunction& function) override;

private:
  void simplifyNodesInBlock(IrBasicBlock* block);
  IrValue* simplifyNode(IrInstruction* instruction, ConstantExpressionMemo& memo);
  IrValue* simplifyNodeOnce(IrInstruction* instruction, ConstantExpressionMemo& memo);
  IrValue* negateConstant(IrInstruction* position, IrValue* constant, IrType* type);
  void simplifyTreesInBlock(IrBasicBlock* block);
  void simplifyTree(IrInstruction* root);
  void sortAndFoldLeaves(IrInstruction* root, OperandLeafList& leaves);
  void factorCommonFactors(IrInstruction* root, OperandLeafList& leaves);
  IrValue* removeFactor(IrInstruction* product, IrValue* factor);

  void deleteInstruction(IrInstruction* instruction);
  void replaceInstruction(IrInstruction* instruction, IrValue* replacement);
  bool isProtected(IrValue* value) const { return protectedValues_.count(value) != 0; }

  // Kept for the life of the pass; the entries of changed values are forgotten.
  ConstEvalMemo evaluationMemo_;
  IrValueSet protectedValues_;
  // Counts the edits of the first phase. A node whose last simplification changed nothing
  // is recorded with the count it saw; while the count stays the same, simplifying it again
  // would make the same decisions and change nothing, so the walk stops there instead of
  // descending its whole chain once more for every user further down the block.
  std::uint64_t editCount_ = 0;
  Map<std::uint32_t, std::uint64_t> unchangedAt_;
};

// Rewrites by the laws of real numbers, as fast math allows: a × (P ± Q) distributed
// gives NaN where the product gave an infinity (an infinite factor times a zero difference).
void createSimplifyMathExpressionTreesPass(PassRef& out);

}  // namespace vorna
