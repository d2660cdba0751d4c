// The divergence analysis.
#include "analysis/DivergenceAnalysis.h"

#include "analysis/AnalysisAccess.h"
#include "analysis/DominanceAnalysis.h"
#include "ir/IrFunction.h"
#include "ir/IrInstructions.h"
#include "ir/IrModule.h"
#include "ir/ValueQueries.h"
#include "support/Casting.h"
#include "support/FatalError.h"
#include "support/InlineVector.h"
#include "support/Memory.h"

namespace vorna {

namespace {

bool endsInBrc(const IrBasicBlock* block) {
  const IrInstruction* last = block->getLastInstruction();
  return last != nullptr && last->isBrcInstruction();
}

// The blocks control dependent on a branch block, or null for none. A branch whose two
// successors are the same block decides nothing, so nothing depends on it; any other branch
// block without an entry is an internal error.
const BlockSet* findControlledBlocks(const BlockSetMap& dependence, const IrBasicBlock* branch) {
  if (!dependence.hasEntry(branch) && branch->getSuccessorCount() == 2 &&
      branch->getSuccessor(0) == branch->getSuccessor(1))
    return nullptr;
  return &dependence.getBlockSet(branch);
}

}  // namespace

DivergenceAnalysis::DivergenceAnalysis() : ModulePass("divergence analysis") {}

void DivergenceAnalysis::getAnalysisUsage(AnalysisUsage& usage) const {
  declareAnalysisUsage(ID, usage);
}

bool DivergenceAnalysis::isDivergentBlock(const IrBasicBlock* block) const {
  return block != nullptr && divergentBlocks_.count(block) != 0;
}

bool DivergenceAnalysis::hasDivergentBranch(const IrBasicBlock* block) const {
  return block != nullptr && divergentBranchBlocks_.count(block) != 0;
}

bool DivergenceAnalysis::hasDivergentPredecessor(const IrBasicBlock* block) const {
  checkInternal(block != nullptr);
  for (const IrBasicBlock* predecessor : block->getPredecessors())
    if (isDivergentBlock(predecessor)) return true;
  return false;
}

bool DivergenceAnalysis::isUniformValue(const IrValue* value) const {
  return walkOperands(value, nullptr);
}

bool DivergenceAnalysis::walkOperands(const IrValue* value, RoundAnswers* answers) const {
  // The value is uniform when nothing its operands reach is not. Each instruction is
  // examined once, which also ends the walk around loops through PHIs. The walk is depth
  // first with its path on the stack: when it meets a value that is not uniform, every
  // value on the path reaches it and is not uniform either.
  examined_.startWalk();
  struct Frame {
    const IrInstruction* instruction;
    std::uint32_t nextOperand;
  };
  InlineVector<Frame, 32> path;
  InlineVector<const IrValue*, 32> visited;
  const IrValue* current = value;
  for (;;) {
    bool divergent = false;
    if (current == nullptr) {
      divergent = true;
    } else if (!current->isGlobalConstant() && !current->isVectorConstant() &&
               !examined_.isMarked(current->getId()) &&
               (answers == nullptr || !answers->uniform.isMarked(current->getId()))) {
      const auto* instruction = dyn_cast<IrInstruction>(current);
      if ((answers != nullptr && answers->divergent.isMarked(current->getId())) ||
          instruction == nullptr || dependsOnMoreThanOperands(instruction->getOpcode())) {
        divergent = true;
      } else {
        examined_.mark(current->getId());
        if ((instruction->isPhiInstruction() && hasDivergentPredecessor(instruction->getBlock())) ||
            (instruction->isLdInstruction() && isDivergentBlock(instruction->getBlock()))) {
          divergent = true;
        } else {
          path.push_back({instruction, 0});
          if (answers != nullptr) visited.push_back(instruction);
        }
      }
      if (divergent && answers != nullptr) answers->divergent.mark(current->getId());
    }
    if (divergent) {
      if (answers != nullptr)
        for (const Frame& frame : path) answers->divergent.mark(frame.instruction->getId());
      return false;
    }
    // The next operand of the deepest unfinished instruction.
    current = nullptr;
    while (!path.empty()) {
      Frame& top = path.back();
      if (top.nextOperand < top.instruction->getOperandCount()) {
        current = top.instruction->getOperand(top.nextOperand++);
        break;
      }
      path.pop_back();
    }
    if (path.empty()) break;
  }
  // The walk found nothing divergent, so neither does any walk from a value it examined.
  if (answers != nullptr)
    for (const IrValue* examined : visited) answers->uniform.mark(examined->getId());
  return true;
}

void DivergenceAnalysis::markAllBlocks(IrFunction& function) {
  for (IrBasicBlock* block = function.getFirstBlock(); block != nullptr; block = block->getNext()) {
    divergentBlocks_.insert(block);
    if (endsInBrc(block)) divergentBranchBlocks_.insert(block);
  }
}

bool DivergenceAnalysis::runOnModule(IrModule& module) {
  divergentBlocks_.clear();
  divergentBranchBlocks_.clear();
  DominanceAnalysis& dominance = getRequiredAnalysis<DominanceAnalysis>(*this);
  IrFunction* function = module.getFirstFunction();
  if (function == nullptr) return true;
  DominatorInfoRef dominators = dominance.getDominatorInfo(*function);

  const IrBasicBlock* last = function->getLastBlock();
  if (last == nullptr || last->getPredecessorCount() == 0) {
    for (IrFunction* other = function; other != nullptr; other = other->getNext())
      markAllBlocks(*other);
    return true;
  }

  BlockSetMapRef dependence = dominance.getControlDependence(*function);
  // Each round can only grow both sets, which are bounded by the function's blocks.
  RoundAnswers answers;
  for (;;) {
    // The answers hold for one round's divergent blocks only.
    answers.uniform.startWalk();
    answers.divergent.startWalk();
    BlockSet branches;
    BlockSet blocks;
    for (IrBasicBlock* block = function->getFirstBlock(); block != nullptr;
         block = block->getNext())
      if (endsInBrc(block) && !walkOperands(block->getLastInstruction()->getOperand(0), &answers))
        branches.insert(block);
    // A block is divergent when a block controlled by a divergent branch dominates it: the
    // controlled blocks are marked, then the marks run down the dominator tree.
    BlockSet controlled;
    for (const IrBasicBlock* branch : branches)
      if (const BlockSet* controlledBlocks = findControlledBlocks(*dependence, branch))
        controlled.insert(controlledBlocks->begin(), controlledBlocks->end());
    Vector<DominatorTreeNode*> nodes;
    dominators->getNodesBreadthFirst(nodes);
    BlockSet marked;
    for (const DominatorTreeNode* node : nodes) {
      const DominatorTreeNode* parent = node->getParent();
      if (controlled.count(node->getBlock()) != 0 || (parent != nullptr && marked.count(parent->getBlock()) != 0)) {
        marked.insert(node->getBlock());
        blocks.insert(node->getBlock());
      }
    }
    // A block outside the tree is dominated by itself alone.
    for (IrBasicBlock* block = function->getFirstBlock(); block != nullptr; block = block->getNext())
      if (controlled.count(block) != 0) blocks.insert(block);
    if (blocks == divergentBlocks_ && branches == divergentBranchBlocks_) break;
    divergentBlocks_.swap(blocks);
    divergentBranchBlocks_.swap(branches);
  }

  for (IrFunction* other = function->getNext(); other != nullptr; other = other->getNext())
    markAllBlocks(*other);
  return true;
}

void createDivergenceAnalysis(PassRef& out) { out.reset(makeObject<DivergenceAnalysis>()); }

}  // namespace vorna
