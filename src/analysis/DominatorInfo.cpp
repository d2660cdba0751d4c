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

DominatorInfo::~DominatorInfo() {
  if (nodes_ != nullptr) freeMemory(nodes_);
}

void DominatorInfo::release() {
  if (decrementRefCount(&refCount_) == 0) destroyObject(this);
}

namespace {

std::uint32_t hashBlockId(std::uint32_t id) {
  std::uint32_t hash = id * 0x9E3779B1u;
  return hash ^ (hash >> 16);
}

}  // namespace

DominatorInfo::IndexSlot& DominatorInfo::probeIndex(std::uint32_t blockId) {
  const std::uint32_t mask = static_cast<std::uint32_t>(index_.size()) - 1;
  for (std::uint32_t slot = hashBlockId(blockId) & mask;; slot = (slot + 1) & mask) {
    IndexSlot& entry = index_[slot];
    if (entry.number == 0 || entry.blockId == blockId) return entry;
  }
}

std::uint32_t DominatorInfo::findIndex(std::uint32_t blockId) const {
  if (index_.empty()) return 0;
  return const_cast<DominatorInfo*>(this)->probeIndex(blockId).number;
}

void DominatorInfo::reserveIndex(std::uint32_t count) {
  std::size_t capacity = index_.empty() ? 16 : index_.size();
  while (capacity < std::size_t{count} * 2) capacity *= 2;
  if (capacity == index_.size()) return;
  IndexTable old;
  old.assign(index_.begin(), index_.end());
  index_.clear();
  index_.resize(capacity);
  for (const IndexSlot& entry : old)
    if (entry.number != 0) probeIndex(entry.blockId) = entry;
}

void DominatorInfo::compute(IrFunction& function, bool postDominators) {
  checkInternal(computed_ == 0);
  computed_ = 1;
  postDominators_ = postDominators ? 1 : 0;
  std::uint32_t listed = 0;
  for (IrBasicBlock* block = function.getFirstBlock(); block != nullptr; block = block->getNext())
    ++listed;
  reserveIndex(listed + 1);

  // The nodes in the order they are made: the blocks the walk reaches in post-order, then
  // the function's other blocks in list order.
  InlineVector<IrBasicBlock*, 16> blocks;
  InlineVector<std::int32_t, 16> idom;
  // A block is numbered when the walk leaves it; until then its slot holds this.
  constexpr std::uint32_t PENDING = 0xFFFFFFFF;
  IrBasicBlock* start = postDominators ? function.getLastBlock() : function.getFirstBlock();
  std::int32_t count = 0;
  if (start != nullptr) {
    // Post-order over successors, or over predecessors for post-dominators. An edge back
    // into the start block leaves the root with a dominator of its own: no tree.
    InlineVector<IrBasicBlock*, 16> stack;
    probeIndex(start->getId()) = {start->getId(), PENDING};
    indexCount_ = 1;
    stack.push_back(start);
    while (!stack.empty()) {
      IrBasicBlock* top = stack.back();
      bool pushed = false;
      for (std::uint32_t i = 0, edges = getEdgeCount(top, postDominators); i < edges; ++i) {
        IrBasicBlock* next = getEdge(top, i, postDominators);
        checkInternal(next != nullptr && next != start);
        IndexSlot& slot = probeIndex(next->getId());
        if (slot.number != 0) continue;
        slot = {next->getId(), PENDING};
        stack.push_back(next);
        pushed = true;
        // A block outside the function's list may still be reached.
        if (++indexCount_ * 2 > index_.size()) reserveIndex(indexCount_);
      }
      if (!pushed) {
        probeIndex(top->getId()).number = static_cast<std::uint32_t>(blocks.size()) + 1;
        blocks.push_back(top);
        stack.pop_back();
      }
    }
    count = static_cast<std::int32_t>(blocks.size());

    // Incoming edges run against the walk's direction.
    const bool incoming = !postDominators;
    idom.resize(blocks.size());
    for (std::int32_t i = 0; i < count; ++i)
      idom[i] = getEdgeCount(blocks[i], incoming) == 0 ? i : -1;

    bool changed = true;
    while (changed) {
      changed = false;
      for (std::int32_t i = count - 1; i >= 0; --i) {
        const IrBasicBlock* block = blocks[i];
        const std::uint32_t edges = getEdgeCount(block, incoming);
        if (edges == 0) continue;
        std::int32_t candidate = -1;
        for (std::uint32_t e = 0; e < edges; ++e) {
          // A block the walk did not reach counts as one whose dominator is still unknown.
          const std::uint32_t number = findIndex(getEdge(block, e, incoming)->getId());
          if (number == 0) continue;
          std::int32_t j = static_cast<std::int32_t>(number - 1);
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
  }
  for (IrBasicBlock* block = function.getFirstBlock(); block != nullptr; block = block->getNext()) {
    IndexSlot& slot = probeIndex(block->getId());
    if (slot.number != 0) continue;
    slot = {block->getId(), static_cast<std::uint32_t>(blocks.size()) + 1};
    blocks.push_back(block);
    if (++indexCount_ * 2 > index_.size()) reserveIndex(indexCount_);
  }

  // One block for the nodes and the child lists, each node's children in increasing order.
  nodeCount_ = static_cast<std::uint32_t>(blocks.size());
  if (nodeCount_ == 0) return;
  const std::size_t nodeBytes = sizeof(DominatorTreeNode) * nodeCount_;
  void* storage = allocate(nodeBytes + sizeof(DominatorTreeNode*) * nodeCount_);
  nodes_ = static_cast<DominatorTreeNode*>(storage);
  auto** children = reinterpret_cast<DominatorTreeNode**>(static_cast<char*>(storage) + nodeBytes);
  for (std::uint32_t i = 0; i < nodeCount_; ++i) ::new (&nodes_[i]) DominatorTreeNode(blocks[i]);
  for (std::int32_t i = 0; i < count; ++i) {
    checkInternal(idom[i] != -1);
    if (idom[i] == i)
      root_ = &nodes_[i];
    else
      ++nodes_[idom[i]].childCount_;
  }
  DominatorTreeNode** next = children;
  for (std::uint32_t i = 0; i < nodeCount_; ++i) {
    nodes_[i].children_ = next;
    next += nodes_[i].childCount_;
    nodes_[i].childCount_ = 0;
  }
  for (std::int32_t i = 0; i < count; ++i) {
    if (idom[i] == i) continue;
    DominatorTreeNode& parent = nodes_[idom[i]];
    nodes_[i].parent_ = &parent;
    parent.children_[parent.childCount_++] = &nodes_[i];
  }
  numberNodes();
}

void DominatorInfo::numberNodes() {
  std::uint32_t next = 0;
  if (root_ != nullptr) {
    // The stack holds each open node with the index of its next child to enter.
    struct Frame {
      DominatorTreeNode* node;
      std::uint32_t child;
    };
    InlineVector<Frame, 16> stack;
    root_->entryNumber_ = next++;
    stack.push_back({root_, 0});
    while (!stack.empty()) {
      Frame& frame = stack.back();
      DominatorTreeNode* node = frame.node;
      if (frame.child < node->childCount_) {
        DominatorTreeNode* entered = node->children_[frame.child++];
        entered->entryNumber_ = next++;
        stack.push_back({entered, 0});
        continue;
      }
      node->exitNumber_ = next++;
      stack.pop_back();
    }
  }
  for (std::uint32_t i = 0; i < nodeCount_; ++i) {
    DominatorTreeNode& node = nodes_[i];
    if (&node == root_ || node.parent_ != nullptr) continue;
    node.entryNumber_ = next++;
    node.exitNumber_ = next++;
  }
}

DominatorTreeNode* DominatorInfo::getNode(const IrBasicBlock* block) const {
  checkInternal(block != nullptr);
  const std::uint32_t number = findIndex(block->getId());
  checkInternal(number != 0 && nodes_[number - 1].getBlock() == block);
  return &nodes_[number - 1];
}

bool DominatorInfo::strictlyDominates(const IrBasicBlock* a, const IrBasicBlock* b) const {
  const DominatorTreeNode* nodeB = getNode(b);
  // A block the tree does not know dominates nothing.
  if (a == nullptr) return false;
  const std::uint32_t number = findIndex(a->getId());
  if (number == 0 || nodes_[number - 1].getBlock() != a) return false;
  return strictlyDominates(&nodes_[number - 1], nodeB);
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
