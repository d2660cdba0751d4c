// "schedule inter block": blocks are taken in post-order, so users are mostly placed before
// their producers are looked at, and each instruction goes to the block of its first user
// that dominates every use, stays at its loop depth, for a load, sees no store on the way,
// and keeps at most one operand live longer than it already is.
#include "passes/ScheduleInterBlockPass.h"

#include <algorithm>

#include "analysis/AnalysisAccess.h"
#include "analysis/DominanceAnalysis.h"
#include "analysis/DominatorInfo.h"
#include "analysis/LoopAnalysis.h"
#include "analysis/TrivialAliasAnalysis.h"
#include "ir/IrBasicBlock.h"
#include "ir/IrFunction.h"
#include "ir/IrInstructions.h"
#include "ir/IrType.h"
#include "support/Casting.h"
#include "support/FatalError.h"
#include "support/InlineVector.h"
#include "support/Memory.h"

namespace vorna {

namespace {

template <typename List, typename T>
bool listContains(const List& list, T value) {
  return std::find(list.begin(), list.end(), value) != list.end();
}

// The innermost loop of every block of the forest, found once per run so that the loop
// tests of the target search cost a lookup and a walk up the nest.
class LoopNesting {
public:
  explicit LoopNesting(const LoopForest& forest) {
    Vector<Loop*> stack;
    for (const LoopRef& loop : forest.loops) stack.push_back(loop.get());
    while (!stack.empty()) {
      Loop* loop = stack.back();
      stack.pop_back();
      // Nested loops are visited after their parent and overwrite its entry.
      for (IrBasicBlock* block : loop->getBlocks()) innermost_[block->getId()] = loop;
      for (const LoopRef& nested : loop->getSubLoops()) stack.push_back(nested.get());
    }
  }

  Loop* loopOf(const IrBasicBlock* block) const {
    auto found = innermost_.find(block->getId());
    return found != innermost_.end() ? found->second : nullptr;
  }

  // Whether the block lies in a loop nested inside `outer` (not in `outer` itself).
  bool isInNestedLoop(const Loop* outer, const IrBasicBlock* block) const {
    const Loop* loop = loopOf(block);
    if (loop == outer) return false;
    for (; loop != nullptr; loop = loop->getParent())
      if (loop->getParent() == outer) return true;
    return false;
  }

private:
  Map<std::uint32_t, Loop*> innermost_;
};

bool storesMayWrite(IrInstruction* from, IrValue* address, TrivialAliasAnalysis& aliases) {
  for (IrInstruction* instruction = from; instruction != nullptr;
       instruction = instruction->getNext()) {
    if (!instruction->isStInstruction()) continue;
    IrValue* stored = instruction->getOperand(1);
    checkInternal(stored != nullptr && stored->getType()->isPointer());
    if (aliases.alias(address, stored) != AliasResult::NO_ALIAS) return true;
  }
  return false;
}

// Whether the instruction may leave its block: PHIs, texture reads, and what has side effects
// or an order to keep (loads aside) stay.
bool isMovable(const IrInstruction* instruction) {
  if (instruction->isPhiInstruction() || instruction->isTexLdInstruction()) return false;
  return instruction->isLdInstruction() ||
         (!instruction->hasSideEffects() && !instruction->hasOrderingConstraint());
}

// How many values would live into `target` only because the instruction moved there. The
// instruction takes along the operands that only it reads from its block (and theirs, a
// few deep), as the later steps of the walk move them too; the values that tree reads are
// counted unless another reader in a block `target` dominates keeps them live there anyway.
// Moving ends the instruction's own value earlier, which pays for one such value; with more,
// the move keeps more values live across the blocks it passes than it frees, and a program
// of many small branches (a filter whose taps each go through a branchy transfer curve)
// runs out of registers where the unmoved code fits.
std::uint32_t stretchedValueCount(const IrInstruction* instruction, const IrBasicBlock* target,
                                  const DominatorInfo& dominators) {
  constexpr std::uint32_t MAX_TREE = 8;
  InlineVector<const IrInstruction*, MAX_TREE> tree;
  InlineVector<const IrValue*, 16> stretched;
  tree.push_back(instruction);
  for (std::uint32_t next = 0; next < tree.size(); ++next) {
    const IrInstruction* node = tree[next];
    for (std::uint32_t i = 0; i < node->getOperandCount(); ++i) {
      const IrValue* source = node->getOperand(i);
      if (source == nullptr || !isa<IrInstruction>(source) || listContains(tree, source) ||
          listContains(stretched, source))
        continue;
      const IrInstruction* producer = static_cast<const IrInstruction*>(source);
      bool liveThere = false;
      bool onlyTree = true;
      for (IrUse* use : source->uses()) {
        const IrInstruction* user = use->getUser();
        if (user != nullptr && listContains(tree, user)) continue;
        onlyTree = false;
        if (user != nullptr && dominators.dominates(target, user->getBlock())) {
          liveThere = true;
          break;
        }
      }
      if (liveThere) continue;
      if (onlyTree && producer->getBlock() == instruction->getBlock() && isMovable(producer) &&
          tree.size() < MAX_TREE)
        tree.push_back(producer);
      else
        stretched.push_back(source);
    }
  }
  return static_cast<std::uint32_t>(stretched.size());
}

}  // namespace

void collectBlocksPostOrder(BlockList& out, IrBasicBlock* start, bool overPredecessors) {
  checkInternal(start != nullptr);
  Set<std::uint32_t> visited;
  // Each entry remembers the next edge to try, so that a block is not rescanned.
  Vector<std::pair<IrBasicBlock*, std::uint32_t>> stack;
  visited.insert(start->getId());
  stack.emplace_back(start, 0);
  while (!stack.empty()) {
    auto& [block, edge] = stack.back();
    const std::uint32_t count =
        overPredecessors ? block->getPredecessorCount() : block->getSuccessorCount();
    IrBasicBlock* next = nullptr;
    while (edge < count && next == nullptr) {
      IrBasicBlock* candidate =
          overPredecessors ? block->getPredecessor(edge) : block->getSuccessor(edge);
      ++edge;
      if (visited.insert(candidate->getId()).second) next = candidate;
    }
    if (next != nullptr) {
      stack.emplace_back(next, 0);
    } else {
      out.push_back(block);
      stack.pop_back();
    }
  }
}

void createScheduleInterBlockPass(PassRef& out) {
  out = PassRef(makeObject<TargetScheduleInterBlockPass>());
}

ScheduleInterBlockPass::ScheduleInterBlockPass() : FunctionPass("schedule inter block") {}

void ScheduleInterBlockPass::getAnalysisUsage(AnalysisUsage& usage) const {
  usage.setPreservesAll();
  usage.addRequired(DominanceAnalysis::ID);
  usage.addRequired(LoopAnalysis::ID);
  usage.addRequired(TrivialAliasAnalysis::ID);
}

bool ScheduleInterBlockPass::runOnFunction(IrFunction& function) {
  DominatorInfoRef dominators =
      getRequiredAnalysis<DominanceAnalysis>(*this).getDominatorInfo(function);
  checkInternal(static_cast<bool>(dominators));
  TrivialAliasAnalysis& aliases = getRequiredAnalysis<TrivialAliasAnalysis>(*this);
  const LoopNesting nesting(getRequiredAnalysis<LoopAnalysis>(*this).getLoopForest(function));
  if (function.getFirstBlock() == nullptr) return true;

  BlockList order;
  collectBlocksPostOrder(order, function.getFirstBlock(), false);
  InlineVector<IrBasicBlock*, 8> phiBlocks;
  InlineVector<IrBasicBlock*, 8> userBlocks;
  for (IrBasicBlock* block : order) {
    const Loop* blockLoop = nesting.loopOf(block);
    for (IrInstruction* previous = block->getLastInstruction(); previous != nullptr;) {
      IrInstruction* instruction = previous;
      previous = instruction->getPrevious();
      if (shouldDuplicate(instruction)) {
        duplicateIntoUserBlocks(instruction);
        continue;
      }
      const bool isLoad = instruction->isLdInstruction();
      if ((instruction->hasSideEffects() || instruction->hasOrderingConstraint()) && !isLoad)
        continue;
      if (instruction->isPhiInstruction() || instruction->isTexLdInstruction()) continue;

      // The blocks of PHI users, and every user block once: a target must dominate them all.
      phiBlocks.clear();
      userBlocks.clear();
      for (IrUse* use : instruction->uses()) {
        IrInstruction* user = use->getUser();
        if (user == nullptr) continue;
        IrBasicBlock* userBlock = user->getBlock();
        if (user->isPhiInstruction() && !listContains(phiBlocks, userBlock))
          phiBlocks.push_back(userBlock);
        if (!listContains(userBlocks, userBlock)) userBlocks.push_back(userBlock);
      }

      IrBasicBlock* target = nullptr;
      for (IrUse* use : instruction->uses()) {
        IrInstruction* user = use->getUser();
        if (user == nullptr || user->isPhiInstruction()) continue;
        IrBasicBlock* candidate = user->getBlock();
        if (listContains(phiBlocks, candidate)) continue;
        if (blockLoop != nullptr ? nesting.isInNestedLoop(blockLoop, candidate)
                                 : nesting.loopOf(candidate) != nullptr)
          continue;
        bool dominatesAll = true;
        for (IrBasicBlock* userBlock : userBlocks)
          if (!dominators->dominates(candidate, userBlock)) {
            dominatesAll = false;
            break;
          }
        if (!dominatesAll) continue;
        if (isLoad) {
          IrValue* address = instruction->getOperand(0);
          checkInternal(address != nullptr && address->getType()->isPointer());
          BlockSet visited;
          if (!noAliasingStoreOnPaths(instruction, candidate, address, aliases, visited)) continue;
        }
        target = candidate;
        break;
      }
      if (target == nullptr || target->getFirstInstruction() == nullptr || target == block)
        continue;
      if (stretchedValueCount(instruction, target, *dominators) > 1) continue;
      block->removeInstruction(instruction);
      target->insertInstructionBefore(target->firstAfterPhis(), instruction);
    }
  }
  return true;
}

bool ScheduleInterBlockPass::noAliasingStoreOnPaths(IrInstruction* instruction,
                                                    IrBasicBlock* target, IrValue* address,
                                                    TrivialAliasAnalysis& aliases,
                                                    BlockSet& visited) {
  // An explicit stack of (block, first instruction to look at) keeps deep graphs off the
  // call stack.
  Vector<std::pair<IrBasicBlock*, IrInstruction*>> stack;
  stack.emplace_back(instruction->getBlock(), instruction);
  while (!stack.empty()) {
    auto [block, from] = stack.back();
    stack.pop_back();
    if (block == target || !visited.insert(block).second) continue;
    if (storesMayWrite(from, address, aliases)) return false;
    // Pushed in reverse so that successors are looked at in order.
    for (std::uint32_t i = block->getSuccessorCount(); i-- > 0;) {
      IrBasicBlock* successor = block->getSuccessor(i);
      if (successor->getFirstInstruction() != nullptr)
        stack.emplace_back(successor, successor->getFirstInstruction());
    }
  }
  return true;
}

void ScheduleInterBlockPass::duplicateIntoUserBlocks(IrInstruction* instruction) {
  IrBasicBlock* home = instruction->getBlock();
  InlineVector<IrInstruction*, 16> users;
  for (IrUse* use : instruction->uses()) {
    IrInstruction* user = use->getUser();
    if (user == nullptr || user->getBlock() == home || user->isPhiInstruction()) continue;
    if (!listContains(users, user)) users.push_back(user);
  }
  // The copy made for each block, keyed by block id.
  Map<std::uint32_t, IrInstruction*> copies;
  for (IrInstruction* user : users) {
    IrBasicBlock* userBlock = user->getBlock();
    IrInstruction*& copy = copies[userBlock->getId()];
    if (copy == nullptr) copy = instruction->cloneBefore(userBlock->firstAfterPhis());
    if (copy == nullptr) continue;
    for (std::uint32_t i = 0; i < user->getOperandCount(); ++i)
      if (user->getOperand(i) == instruction) user->getOperandUse(i).set(copy);
  }
}

bool TargetScheduleInterBlockPass::shouldDuplicate(const IrInstruction* instruction) const {
  const IrType* type = instruction->getType();
  if (type == nullptr || !type->isVector()) return false;
  const IrOpcode opcode = instruction->getOpcode();
  switch (static_cast<const IrVectorType*>(type)->getScalarKind()) {
  case IrScalarKind::FP64:
  case IrScalarKind::FP32:
  case IrScalarKind::FP16:
    return opcode == IrOpcode::NEG ||
           (opcode == IrOpcode::SHUF && instruction->getOperandCount() <= 1);
  default:
    return opcode == IrOpcode::NEG;
  }
}

}  // namespace vorna
