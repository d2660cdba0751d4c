// "simplify control flow graph": iterations over a worklist of blocks in id order until
// one iteration changes nothing.
#include "passes/SimplifyControlFlowGraphPass.h"

#include "ir/CfgEditing.h"
#include "ir/ConstantEvaluation.h"
#include "ir/ConstantFolding.h"
#include "ir/IrAnnotation.h"
#include "ir/IrBasicBlock.h"
#include "ir/IrFunction.h"
#include "ir/IrInstructions.h"
#include "ir/IrType.h"
#include "ir/ValueQueries.h"
#include "support/Casting.h"
#include "support/FatalError.h"
#include "support/Memory.h"

namespace vorna {

namespace {

using BlockWorklist = Set<IrBasicBlock*, IrValueIdLess>;

// Walks the successors depth-first from the entry with its own stack, so a deep graph costs no
// call depth. A block can be pushed again before its first visit; the failed insert then drops the
// extra copy.
void markReachable(IrBasicBlock* entry, Set<const IrBasicBlock*, IrValueIdLess>& reachable) {
  Vector<IrBasicBlock*> stack{entry};
  while (!stack.empty()) {
    IrBasicBlock* block = stack.back();
    stack.pop_back();
    if (!reachable.insert(block).second) continue;
    // Successors are pushed last to first, so that the first one is popped and visited first.
    for (std::uint32_t i = block->getSuccessorCount(); i-- > 0;)
      if (reachable.count(block->getSuccessor(i)) == 0) stack.push_back(block->getSuccessor(i));
  }
}

// Removing the block from the function leaves the object alive, so it is destroyed here. Callers
// must have cut or moved its edges already and must not use the pointer afterwards.
void deleteBlock(IrFunction& function, IrBasicBlock* block) {
  function.removeBlock(block);
  destroyObject(block);
}

// Cuts the edges in both directions before the block is freed. A successor may be reachable and
// hold PHIs with an incoming value for this block, so that value goes together with the
// predecessor link. Self edges are left to the two clears.
void deleteUnreachableBlock(IrFunction& function, IrBasicBlock* block) {
  for (std::uint32_t i = block->getSuccessorCount(); i-- > 0;) {
    IrBasicBlock* successor = block->getSuccessor(i);
    if (successor != block) removePredecessorUpdatingPhis(successor, block);
  }
  // The loop runs over a copy, so it does not depend on what cutting an edge does to the block's
  // own list. These predecessors are unreachable too: a reachable one would have made this block
  // reachable.
  Vector<IrBasicBlock*> predecessors = block->getPredecessors();
  for (IrBasicBlock* predecessor : predecessors)
    if (predecessor != block) predecessor->removeSuccessor(block);
  block->clearPredecessors();
  block->clearSuccessors();
  deleteBlock(function, block);
}

// Joins a straight-line pair: the predecessor leads nowhere else and the block is entered from
// nowhere else. In A → B → C, B goes into A, and A is queued again; C can then go into A the same
// way. On true the block has been freed.
bool tryMergeIntoPredecessor(IrFunction& function, IrBasicBlock* block, BlockWorklist& worklist) {
  if (block->getPredecessorCount() != 1 || !block->isMergeable()) return false;
  IrBasicBlock* predecessor = block->getPredecessor(0);
  // A one-block loop cut off from the rest is deleted as unreachable next time round.
  if (predecessor == block || predecessor == function.getEntryBlock()) return false;
  IrInstruction* last = predecessor->getLastInstruction();
  // A block ending in a KILL can have a single successor as well, so the count alone is not
  // enough: the last instruction must be a plain BR.
  if (predecessor->getSuccessorCount() != 1 || last == nullptr || !last->isBrInstruction())
    return false;
  predecessor->absorbSuccessor(block);
  deleteBlock(function, block);
  // The predecessor now ends the way the block did, so it may have become a candidate for folding
  // or flattening.
  worklist.insert(predecessor);
  return true;
}

// Makes a two-way end one-way when its compare has a known result. Successor 0 is where a holding
// condition leads; for a KILLC that is the discard side. A block passed in must end in a BRC or
// KILLC on a CMP, or the compilation stops with a fatal error.
bool tryFoldConstantCondition(IrBasicBlock* block, ConstEvalMemo& memo, BlockWorklist& worklist,
                              bool& isConstant) {
  isConstant = false;
  IrInstruction* terminator = block->getLastInstruction();
  if (terminator == nullptr || (!terminator->isBrcInstruction() && !terminator->isKillcInstruction()))
    raiseFatalError(FATAL_INTERNAL_ERROR);
  IrValue* condition = terminator->getOperand(0);
  if (condition == nullptr || !condition->isCmpInstruction()) raiseFatalError(FATAL_INTERNAL_ERROR);
  ConstEvalVector result;
  evaluateConstant(result, memo, condition, true);
  if (result.getKind() != ConstEvalKind::BOOL || result.getLaneCount() < 1)
    raiseFatalError(FATAL_INTERNAL_ERROR);
  // An unknown result is an ordinary outcome: nothing has been changed yet, and the caller may
  // still flatten the branch.
  if (!result.lane(0).isKnown()) return false;
  isConstant = true;

  const bool holds = result.lane(0).flag != 0;
  IrBasicBlock* taken = block->getSuccessor(0);
  IrBasicBlock* other = block->getSuccessor(1);
  // Both ends are queued again, since the lost edge may leave either of them mergeable. The exit
  // block can get in this way; runIteration skips it.
  worklist.insert(taken);
  worklist.insert(other);
  IrBasicBlock* dropped = holds ? other : taken;
  block->removeSuccessor(dropped);
  removePredecessorUpdatingPhis(dropped, block);
  // A KILLC whose condition holds discards for certain and becomes a KILL; one whose condition
  // fails becomes a BR to the other successor. A BRC becomes a BR either way.
  if (terminator->isKillcInstruction() && holds)
    IrKillInstruction::create(block, terminator->getLocation());
  else
    IrBrInstruction::create(block, terminator->getLocation());
  // The memo is updated first, while the terminator still exists to be looked up.
  eraseValueAndUsersFromSet(memo, terminator);
  terminator->eraseFromBlock();
  return true;
}

// More than a query: true means that the branch has been flattened and the graph changed. Two
// shapes are triangles, where one side leads straight to the join and its arm is passed as null;
// the third is a diamond. The join may have no predecessors beyond the two of the shape.
bool isBranchFlattenable(IrBasicBlock* block) {
  IrBasicBlock* taken = block->getSuccessor(0);
  IrBasicBlock* other = block->getSuccessor(1);
  // An arm must be reached from the branch only: flattening cuts its edges.
  auto isArm = [&](IrBasicBlock* arm) {
    return arm->getPredecessorCount() == 1 && arm->getPredecessor(0) == block;
  };
  if (taken->getSuccessorCount() == 1 && taken->getSuccessor(0) == other &&
      other->getPredecessorCount() == 2)
    return isArm(taken) &&
           SimplifyControlFlowGraphPass::flattenBranch(block, taken, nullptr, other);
  if (other->getSuccessorCount() == 1 && other->getSuccessor(0) == taken &&
      taken->getPredecessorCount() == 2)
    return isArm(other) &&
           SimplifyControlFlowGraphPass::flattenBranch(block, nullptr, other, taken);
  if (taken->getSuccessorCount() == 1 && other->getSuccessorCount() == 1 &&
      taken->getSuccessor(0) == other->getSuccessor(0) &&
      taken->getSuccessor(0)->getPredecessorCount() == 2)
    return isArm(taken) && isArm(other) &&
           SimplifyControlFlowGraphPass::flattenBranch(block, taken, other,
                                                       taken->getSuccessor(0));
  return false;
}

// Turns a BRC to a block holding just a KILL into a KILLC on the same condition. The KILL must be
// on the taken side, because a KILLC discards when its condition holds; on the other side the
// compare would have to be inverted. On true the block has been freed.
bool tryFoldKillBlock(IrFunction& function, IrBasicBlock* block) {
  IrInstruction* kill = block->getFirstInstruction();
  if (kill == nullptr || kill != block->getLastInstruction() || !kill->isKillInstruction())
    return false;
  if (block->getPredecessorCount() != 1) return false;
  IrBasicBlock* predecessor = block->getPredecessor(0);
  IrInstruction* branch = predecessor->getLastInstruction();
  if (branch == nullptr || !branch->isBrcInstruction() || predecessor->getSuccessor(0) != block)
    return false;
  if (block->getSuccessorCount() != 1) return false;

  IrBasicBlock* fallThrough = predecessor->getSuccessor(1);
  IrBasicBlock* discard = block->getSuccessor(0);
  IrInstruction* killc = IrKillcInstruction::create(predecessor, branch->getLocation());
  killc->setOperand(0, branch->getOperand(0));
  branch->eraseFromBlock();
  discard->replacePredecessor(block, predecessor);
  // The order matters: tryFoldConstantCondition reads successor 0 as the discard side. The
  // fall-through block still lists this predecessor, so just this end of its edge is rebuilt.
  predecessor->clearSuccessors();
  predecessor->addSuccessor(discard);
  predecessor->addSuccessor(fallThrough);
  block->clearPredecessors();
  block->clearSuccessors();
  deleteBlock(function, block);
  return true;
}

bool isScalarPhiWithAllIncoming(const IrInstruction* phi) {
  const auto* type = dyn_cast<IrVectorType>(phi->getType());
  if (type == nullptr || type->getComponentCount() != 1) return false;
  for (std::uint32_t i = 0; i < phi->getOperandCount(); ++i)
    if (phi->getOperand(i) == nullptr) return false;
  return true;
}

bool armHasSideEffects(const IrBasicBlock* arm) {
  if (arm == nullptr) return false;
  for (IrInstruction* instruction : *arm)
    if (instruction->hasSideEffects()) return true;
  return false;
}

// The terminator counts as an instruction, so a count of one means that the arm computes nothing.
bool isEmptyArm(const IrBasicBlock* arm) {
  return arm == nullptr || arm->getInstructionCount() == 1;
}

}  // namespace

void createSimplifyControlFlowGraphPass(PassRef& out) {
  out = PassRef(makeObject<SimplifyControlFlowGraphPass>());
}

SimplifyControlFlowGraphPass::SimplifyControlFlowGraphPass()
    : FunctionPass("simplify control flow graph") {}

bool SimplifyControlFlowGraphPass::runOnFunction(IrFunction& function) {
  while (runIteration(function)) {
  }
  return true;
}

// Unreachable blocks go first because the later steps rely on predecessor counts: a dead block
// leading to B would keep B at two predecessors and stop a merge. Removing PHIs does not count as
// a change, so it does not by itself bring on another iteration.
bool SimplifyControlFlowGraphPass::runIteration(IrFunction& function) {
  bool changed = false;
  IrBasicBlock* entry = function.getEntryBlock();
  IrBasicBlock* exit = function.getExitBlock();
  if (entry == nullptr) return false;

  Set<const IrBasicBlock*, IrValueIdLess> reachable;
  markReachable(entry, reachable);
  // The scan lies strictly between entry and exit, so these two are kept even if nothing reaches
  // them. The next block is read before the current one may be freed.
  for (IrBasicBlock* block = entry->getNext(); block != nullptr && block != exit;) {
    IrBasicBlock* next = block->getNext();
    if (reachable.count(block) == 0) {
      deleteUnreachableBlock(function, block);
      changed = true;
    }
    block = next;
  }

  BlockWorklist worklist;
  if (entry != exit)
    for (IrBasicBlock* block = exit->getPrevious(); block != nullptr && block != entry;
         block = block->getPrevious()) {
      removeTrivialPhis(block);
      worklist.insert(block);
    }

  ConstEvalMemo memo;
  while (!worklist.empty()) {
    IrBasicBlock* block = *worklist.begin();
    worklist.erase(worklist.begin());
    if (block == function.getEntryBlock() || block == function.getExitBlock()) continue;

    if (tryMergeIntoPredecessor(function, block, worklist)) {
      // The block no longer exists, so none of the tests below may look at it.
      changed = true;
      continue;
    }
    if (block->getSuccessorCount() == 2) {
      bool isConstant = false;
      if (tryFoldConstantCondition(block, memo, worklist, isConstant)) {
        changed = true;
        continue;
      }
      if (!isConstant && block->getLastInstruction()->isBrcInstruction() &&
          isBranchFlattenable(block)) {
        changed = true;
        continue;
      }
    }
    // This comes last because success frees the block.
    if (tryFoldKillBlock(function, block)) changed = true;
  }
  return changed;
}

void SimplifyControlFlowGraphPass::removeTrivialPhis(IrBasicBlock* block) {
  for (IrInstruction* instruction = block->getFirstInstruction();
       instruction != nullptr && instruction->isPhiInstruction();) {
    IrInstruction* next = instruction->getNext();
    // An absent first value rules the PHI out: PHI(v, v) is replaced by v, while PHI(v, null)
    // stays.
    IrValue* first = instruction->getOperandCount() != 0 ? instruction->getOperand(0) : nullptr;
    bool trivial = first != nullptr;
    for (std::uint32_t i = 1; trivial && i < instruction->getOperandCount(); ++i)
      trivial = instruction->getOperand(i) == first;
    // A PHI fed by itself on every edge but the first still stands for that first value.
    if (trivial && first != instruction) {
      instruction->replaceAllUsesWith(first);
      instruction->eraseFromBlock();
    }
    instruction = next;
  }
}

bool SimplifyControlFlowGraphPass::flattenBranch(IrBasicBlock* block, IrBasicBlock* takenArm,
                                                 IrBasicBlock* otherArm, IrBasicBlock* join) {
  if (join == join->getFunction()->getExitBlock()) return false;
  // A value computed in an arm can reach the join only through a PHI. Without PHIs, arms free of
  // side effects can be dropped with all they compute; with PHIs both arms must be empty, so that
  // each incoming value exists before the branch.
  if (armHasSideEffects(takenArm) || armHasSideEffects(otherArm)) return false;

  IrInstruction* branch = block->getLastInstruction();
  IrInstruction* first = join->getFirstInstruction();
  bool joinHasPhis = first != nullptr && first->isPhiInstruction();

  auto* compare = dyn_cast<IrCmpInstruction>(branch->getOperand(0));
  PragmaPolicy policy = PragmaPolicy::DEFAULT;
  if (IrAnnotation* annotation = branch->findAnnotation(IrAnnotationKind::BRANCH_FLATTEN))
    policy = cast<BranchFlattenAnnotation>(annotation)->getPolicy();
  // A CMOV cannot carry a CMP's combined third operand.
  if (joinHasPhis && isEmptyArm(takenArm) && isEmptyArm(otherArm) && compare != nullptr &&
      compare->getOperandCount() == 2 && policy != PragmaPolicy::NEVER) {
    IrValueSet phis;
    // All PHIs are checked before the first is converted: a partial conversion would leave a PHI
    // with two incoming values in a block that is about to have one predecessor.
    bool allQualify = true;
    for (IrInstruction* instruction = first; instruction != nullptr && instruction->isPhiInstruction();
         instruction = instruction->getNext()) {
      if (!isScalarPhiWithAllIncoming(instruction)) {
        allQualify = false;
        break;
      }
      phis.insert(instruction);
    }
    if (allQualify) {
      for (IrValue* value : phis) {
        auto* phi = cast<IrInstruction>(value);
        if (phi->getOperandCount() != 2) raiseFatalError(FATAL_INTERNAL_ERROR);
        IrCmovInstruction* cmov = IrCmovInstruction::createBefore(
            phi, phi->getType(), compare->getCondition(), phi->getLocation());
        cmov->setOperand(0, compare->getOperand(0));
        cmov->setOperand(1, compare->getOperand(1));
        cmov->setOperand(2, phi->getOperand(0));
        cmov->setOperand(3, phi->getOperand(1));
        phi->replaceAllUsesWith(cmov);
        phi->eraseFromBlock();
      }
      joinHasPhis = false;
    }
  }
  if (joinHasPhis) return false;

  // No PHI is left in the join here, so its predecessors can be replaced without adjusting
  // incoming values.
  block->clearSuccessors();
  join->clearPredecessors();
  block->addSuccessor(join);
  join->addPredecessor(block);
  SourceLocation location = branch->getLocation();
  branch->eraseFromBlock();
  IrBrInstruction::create(block, location);
  // The arms stay in the function without edges. A later visit from the worklist finds nothing to
  // do for them, and the next iteration deletes them as unreachable.
  for (IrBasicBlock* arm : {takenArm, otherArm}) {
    if (arm == nullptr) continue;
    arm->removeSuccessor(join);
    arm->removePredecessor(block);
  }
  return true;
}

}  // namespace vorna
