// "simplify control flow graph": unreachable blocks, trivial PHIs, block merging, constant
// branches and discards, branch flattening into CMOVs, and KILL blocks folded into KILLCs.
#pragma once

#include "ir/Pass.h"

namespace vorna {

class IrBasicBlock;

class SimplifyControlFlowGraphPass final : public FunctionPass {
public:
  SimplifyControlFlowGraphPass();

  bool runOnFunction(IrFunction& function) override;

  // Drops the block's leading PHIs whose incoming values are all one present value.
  static void removeTrivialPhis(IrBasicBlock* block);
  // Replaces the BRC that ends `block` by a BR to `join` when neither arm has an effect,
  // turning the join's scalar PHIs into CMOVs; false when nothing changed.
  static bool flattenBranch(IrBasicBlock* block, IrBasicBlock* takenArm, IrBasicBlock* otherArm,
                            IrBasicBlock* join);

private:
  bool runIteration(IrFunction& function);
};

void createSimplifyControlFlowGraphPass(PassRef& out);

}  // namespace vorna
