// "schedule inter block": computations move down the control-flow graph into the block that
// needs them; cheap ones are copied into each using block instead.
#pragma once

#include "analysis/BlockOrder.h"
#include "ir/Pass.h"

namespace vorna {

class IrInstruction;
class IrValue;
class TrivialAliasAnalysis;

class ScheduleInterBlockPass : public FunctionPass {
public:
  void getAnalysisUsage(AnalysisUsage& usage) const override;
  bool runOnFunction(IrFunction& function) override;

  // True for an instruction that is copied into each block using it rather than sunk.
  virtual bool shouldDuplicate(const IrInstruction* instruction) const = 0;

  // Gives every user in another block (PHIs aside) a copy of the instruction at the start of
  // its block; the instruction stays for its remaining users.
  void duplicateIntoUserBlocks(IrInstruction* instruction);
  // Whether no ST on a path from the instruction to the target block may write the address.
  // Each block is looked at once: a path through a block seen before adds no new store.
  static bool noAliasingStoreOnPaths(IrInstruction* instruction, IrBasicBlock* target,
                                     IrValue* address, TrivialAliasAnalysis& aliases,
                                     BlockSet& visited);

protected:
  ScheduleInterBlockPass();
};

// The subclass of the pipeline: negations, and float swizzles of one source, are copied.
class TargetScheduleInterBlockPass final : public ScheduleInterBlockPass {
public:
  bool shouldDuplicate(const IrInstruction* instruction) const override;
};

// Depth-first post-order of the blocks reachable from the start, over successors or (with
// `overPredecessors`) over predecessors; the first unvisited edge is followed first.
void collectBlocksPostOrder(BlockList& out, IrBasicBlock* start, bool overPredecessors);

// The pipeline's factory makes a TargetScheduleInterBlockPass.
void createScheduleInterBlockPass(PassRef& out);

}  // namespace vorna
