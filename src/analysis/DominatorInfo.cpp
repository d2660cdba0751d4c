// Dominator trees by the iterative algorithm of Cooper, Harvey and Kennedy over a post-order.
#include "analysis/DominatorInfo.h"

#include <unordered_set>

#include "ir/IrFunction.h"
#include "support/FatalError.h"
#include "support/Memory.h"

namespace vorna {

namespace {

// The edges a walk follows out of a block: its successors, or its predecessors when the
// walk is reversed.
std::uint32_t getEdgeCount(const IrBasicBlock* block, bool reverse) {
  return reverse ? block->getPredecessorCount() : block->getSuccessorCount();
}

IrBasicBlock* getEdge(const IrBasicBlock* block, std::uint32_t index, bool reverse) {
  return reverse ? block->getPredecessor(index) : block->getSuccessor(index);
}

}  // namespace

void computePostOrder(BlockList& order, IrBasicBlock* start, bool reverse) {
  checkInternal(start != nullptr);
  // A block is marked when it is pushed; the start block is not, so an edge back into it
  // lists it twice, which the tree construction then rejects.
  std::unordered_set<std::uint32_t, std::hash<std::uint32_t>, std::equal_to<std::uint32_t>,
                     ModuleAllocator<std::uint32_t>>
      marked;
  Vector<IrBasicBlock*> stack;
  stack.push_back(start);
  while (!stack.empty()) {
    IrBasicBlock* top = stack.back();
    bool pushed = false;
    for (std::uint32_t i = 0, count = getEdgeCount(top, reverse); i < count; ++i) {
      IrBasicBlock* next = getEdge(top, i, reverse);
      checkInternal(next != nullptr);
      if (marked.insert(next->getId()).second) {
        stack.push_back(next);
        pushed = true;
      }
    }
    if (!pushed) {
      order.push_back(top);
      stack.pop_back();
    }
  }
}

DominatorInfoRef DominatorInfo::initForFunction(IrFunction& function, bool postDominators) {
  DominatorInfoRef info(makeObject<DominatorInfo>());
  info->compute(function, postDominators);
  return info;
}

void DominatorInfo::release() {
  if (decrementRefCount(&refCount_) == 0) destroyObject(this);
}

DominatorTreeNode* DominatorInfo::addNode(IrBasicBlock* block) {
  auto found = nodeOfBlock_.find(block->getId());
  if (found != nodeOfBlock_.end()) return found->second;
  DominatorTreeNode* node = &nodes_.emplace_back(block);
  nodeOfBlock_.emplace(block->getId(), node);
  return node;
}

void DominatorInfo::compute(IrFunction& function, bool postDominators) {
  checkInternal(computed_ == 0);
  computed_ = 1;
  postDominators_ = postDominators ? 1 : 0;
  IrBasicBlock* start = postDominators ? function.getLastBlock() : function.getFirstBlock();
  if (start != nullptr) {
    BlockList order;
    computePostOrder(order, start, postDominators);
    const auto count = static_cast<std::int32_t>(order.size());
    UnorderedMap<std::uint32_t, std::int32_t> indexOf;
    indexOf.reserve(order.size());
    nodeOfBlock_.reserve(order.size());
    for (std::int32_t i = 0; i < count; ++i) indexOf[order[i]->getId()] = i;

    // Incoming edges run against the walk's direction.
    const bool incoming = !postDominators;
    Vector<std::int32_t> idom(order.size());
    for (std::int32_t i = 0; i < count; ++i)
      idom[i] = getEdgeCount(order[i], incoming) == 0 ? i : -1;

    bool changed = true;
    while (changed) {
      changed = false;
      for (std::int32_t i = count - 1; i >= 0; --i) {
        const IrBasicBlock* block = order[i];
        const std::uint32_t edges = getEdgeCount(block, incoming);
        if (edges == 0) continue;
        std::int32_t candidate = -1;
        for (std::uint32_t e = 0; e < edges; ++e) {
          // A block the walk did not reach counts as one whose dominator is still unknown.
          auto found = indexOf.find(getEdge(block, e, incoming)->getId());
          if (found == indexOf.end()) continue;
          std::int32_t j = found->second;
          if (idom[j] == -1) continue;
          if (candidate == -1) {
            candidate = j;
            continue;
          }
          while (j != candidate) {
            // Every defined entry points to a later index, so both fingers climb.
            while (j < candidate) {
              checkInternal(idom[j] > j);
              j = idom[j];
            }
            while (candidate < j) {
              checkInternal(idom[candidate] > candidate);
              candidate = idom[candidate];
            }
          }
        }
        checkInternal(candidate != -1);
        if (idom[i] != candidate) {
          idom[i] = candidate;
          changed = true;
        }
      }
    }

    for (IrBasicBlock* block : order) addNode(block);
    for (std::int32_t i = 0; i < count; ++i) {
      checkInternal(idom[i] != -1);
      DominatorTreeNode* node = nodeOfBlock_.at(order[i]->getId());
      if (order[idom[i]] == order[i]) {
        root_ = node;
        continue;
      }
      auto parent = nodeOfBlock_.find(order[idom[i]]->getId());
      checkInternal(parent != nodeOfBlock_.end());
      node->parent_ = parent->second;
      parent->second->children_.push_back(node);
    }
  }
  for (IrBasicBlock* block = function.getFirstBlock(); block != nullptr; block = block->getNext())
    addNode(block);
  numberNodes();
}

void DominatorInfo::numberNodes() {
  std::uint32_t next = 0;
  if (root_ != nullptr) {
    // The stack holds each open node with the index of its next child to enter.
    Vector<std::pair<DominatorTreeNode*, std::size_t>> stack;
    root_->entryNumber_ = next++;
    stack.emplace_back(root_, 0);
    while (!stack.empty()) {
      auto& [node, child] = stack.back();
      if (child < node->children_.size()) {
        DominatorTreeNode* entered = node->children_[child++];
        entered->entryNumber_ = next++;
        stack.emplace_back(entered, 0);
        continue;
      }
      node->exitNumber_ = next++;
      stack.pop_back();
    }
  }
  for (DominatorTreeNode& node : nodes_) {
    if (&node == root_ || node.parent_ != nullptr) continue;
    node.entryNumber_ = next++;
    node.exitNumber_ = next++;
  }
}

DominatorTreeNode* DominatorInfo::getNode(const IrBasicBlock* block) const {
  checkInternal(block != nullptr);
  auto found = nodeOfBlock_.find(block->getId());
  checkInternal(found != nodeOfBlock_.end() && found->second->getBlock() == block);
  return found->second;
}

bool DominatorInfo::strictlyDominates(const IrBasicBlock* a, const IrBasicBlock* b) const {
  const DominatorTreeNode* nodeB = getNode(b);
  // A block the tree does not know dominates nothing.
  if (a == nullptr) return false;
  auto found = nodeOfBlock_.find(a->getId());
  if (found == nodeOfBlock_.end() || found->second->getBlock() != a) return false;
  const DominatorTreeNode* nodeA = found->second;
  return nodeA != nodeB && nodeA->entryNumber_ < nodeB->entryNumber_ && nodeB->exitNumber_ < nodeA->exitNumber_;
}

bool DominatorInfo::dominates(const IrBasicBlock* a, const IrBasicBlock* b) const {
  return a == b || strictlyDominates(a, b);
}

bool DominatorInfo::dominatesInstruction(const IrInstruction* a, const IrInstruction* b) const {
  checkInternal(a != nullptr && b != nullptr);
  if (a == b) return true;
  const IrBasicBlock* blockA = a->getBlock();
  const IrBasicBlock* blockB = b->getBlock();
  checkInternal(blockA != nullptr && blockB != nullptr);
  if (blockA == blockB) {
    // Forward: b follows a. Post-dominance: b precedes a.
    if (isPostDominatorTree()) {
      for (const IrInstruction* i = a->getPrevious(); i != nullptr; i = i->getPrevious())
        if (i == b) return true;
    } else {
      for (const IrInstruction* i = a->getNext(); i != nullptr; i = i->getNext())
        if (i == b) return true;
    }
    return false;
  }
  return strictlyDominates(blockA, blockB);
}

IrBasicBlock* DominatorInfo::getImmediateDominator(const IrBasicBlock* block) const {
  const DominatorTreeNode* parent = getNode(block)->getParent();
  return parent == nullptr ? nullptr : parent->getBlock();
}

void DominatorInfo::getNodesBreadthFirst(Vector<DominatorTreeNode*>& nodes) const {
  checkInternal(computed_ != 0);
  if (root_ == nullptr) return;
  // The output doubles as the queue: every node is appended once, after its parent.
  std::size_t front = nodes.size();
  nodes.push_back(root_);
  for (; front < nodes.size(); ++front) {
    const DominatorTreeNode* node = nodes[front];
    for (DominatorTreeNode* child : node->getChildren()) nodes.push_back(child);
  }
}

void DominatorInfo::getBlocksBreadthFirst(BlockList& blocks) const {
  Vector<DominatorTreeNode*> nodes;
  getNodesBreadthFirst(nodes);
  for (const DominatorTreeNode* node : nodes) blocks.push_back(node->getBlock());
}

IrBasicBlock* DominatorInfo::findClosestCommonDominator(IrFunction& function,
                                                        const BlockSet& blocks) const {
  const bool reverse = isPostDominatorTree();
  IrBasicBlock* start = reverse ? function.getLastBlock() : function.getFirstBlock();
  checkInternal(start != nullptr);
  // A block qualifies when it is each member or a proper ancestor of it. The ancestors of
  // every member are gathered once, so that each block of the walk is tested in log time.
  Vector<Set<std::uint32_t>> ancestorsOf;
  for (const IrBasicBlock* member : blocks) {
    Set<std::uint32_t>& ancestors = ancestorsOf.emplace_back();
    for (const DominatorTreeNode* node = getNode(member)->getParent(); node != nullptr;
         node = node->getParent())
      ancestors.insert(node->getBlock()->getId());
  }
  auto qualifies = [&](const IrBasicBlock* candidate) {
    auto ancestors = ancestorsOf.begin();
    for (const IrBasicBlock* member : blocks) {
      if (member != candidate && ancestors->count(candidate->getId()) == 0) return false;
      ++ancestors;
    }
    return true;
  };

  // A depth-first walk in which a block's depth is the length of the path that first
  // reaches it; the deepest qualifying block is the closest common dominator.
  struct Frame {
    IrBasicBlock* block;
    std::uint32_t nextEdge;
    std::int32_t depth;
  };
  Set<std::uint32_t> visited;
  Vector<Frame> stack;
  IrBasicBlock* best = nullptr;
  std::int32_t bestDepth = -1;
  auto enter = [&](IrBasicBlock* block, std::int32_t depth) {
    visited.insert(block->getId());
    if (qualifies(block) && depth > bestDepth) {
      best = block;
      bestDepth = depth;
    }
    stack.push_back(Frame{block, 0, depth});
  };
  enter(start, 0);
  while (!stack.empty()) {
    Frame& frame = stack.back();
    if (frame.nextEdge == getEdgeCount(frame.block, reverse)) {
      stack.pop_back();
      continue;
    }
    IrBasicBlock* next = getEdge(frame.block, frame.nextEdge++, reverse);
    checkInternal(next != nullptr);
    if (visited.count(next->getId()) == 0) enter(next, frame.depth + 1);
  }
  checkInternal(best != nullptr && bestDepth >= 0);
  return best;
}

}  // namespace vorna
