// Dominator and post-dominator trees of one IR function, with the dominance queries passes
// ask of them.
#pragma once

#include <cstdint>
#include <span>

#include "analysis/BlockOrder.h"
#include "ir/CountedRef.h"
#include "support/Containers.h"
#include "support/InlineVector.h"
#include "support/Mutex.h"

namespace vorna {

class IrFunction;
class IrInstruction;
class DominatorInfo;

using DominatorInfoRef = CountedRef<DominatorInfo>;

class DominatorTreeNode {
public:
  explicit DominatorTreeNode(IrBasicBlock* block) : block_(block) {}

  IrBasicBlock* getBlock() const { return block_; }
  // The immediate dominator's node; null for the root and for blocks outside the tree.
  DominatorTreeNode* getParent() const { return parent_; }
  // In increasing order of the children's post-order index.
  std::span<DominatorTreeNode* const> getChildren() const { return {children_, childCount_}; }

private:
  friend class DominatorInfo;

  IrBasicBlock* block_;
  DominatorTreeNode* parent_ = nullptr;
  // A run of the tree's shared child array.
  DominatorTreeNode** children_ = nullptr;
  std::uint32_t childCount_ = 0;
  // Entry and exit numbers of a depth-first walk of the tree: a node's descendants are the
  // nodes whose numbers lie inside its own pair. A block outside the tree has a pair of its own.
  std::uint32_t entryNumber_ = 0;
  std::uint32_t exitNumber_ = 0;
};

// Computed once, for the function as it is then; a pass that changes the blocks builds a
// new one. Every query about a block the tree has no node for is an internal error.
class DominatorInfo {
public:
  DominatorInfo() = default;
  ~DominatorInfo();
  DominatorInfo(const DominatorInfo&) = delete;
  DominatorInfo& operator=(const DominatorInfo&) = delete;

  // A new tree of the function, forward or post-dominator, computed.
  static DominatorInfoRef initForFunction(IrFunction& function, bool postDominators);

  void retain() { incrementRefCount(&refCount_); }
  // Destroys the tree with its last reference.
  void release();
  std::uint32_t getRefCount() const { return refCount_.load(); }

  // Fills an empty tree: rooted at the first block, or at the last block (over reversed
  // edges) for post-dominators. A start block with incoming edges is an internal error.
  void compute(IrFunction& function, bool postDominators);

  bool isPostDominatorTree() const { return postDominators_ != 0; }
  // Null until computed, and for a function without blocks.
  DominatorTreeNode* getRoot() const { return root_; }

  // Dominance for a forward tree, post-dominance for a post-dominator tree.
  bool dominates(const IrBasicBlock* a, const IrBasicBlock* b) const;
  bool strictlyDominates(const IrBasicBlock* a, const IrBasicBlock* b) const;
  // The same over nodes already looked up, for callers that ask about the same blocks often.
  static bool strictlyDominates(const DominatorTreeNode* a, const DominatorTreeNode* b) {
    return a != b && a->entryNumber_ < b->entryNumber_ && b->exitNumber_ < a->exitNumber_;
  }
  bool dominatesInstruction(const IrInstruction* a, const IrInstruction* b) const;
  DominatorTreeNode* getNode(const IrBasicBlock* block) const;
  IrBasicBlock* getImmediateDominator(const IrBasicBlock* block) const;

  // Append the tree's blocks (nodes) breadth first from the root, each node's children in
  // order; blocks outside the tree are not listed.
  void getBlocksBreadthFirst(BlockList& blocks) const;
  void getNodesBreadthFirst(Vector<DominatorTreeNode*>& nodes) const;

  // The closest block that dominates every member of the set; internal error when none does.
  IrBasicBlock* findClosestCommonDominator(IrFunction& function, const BlockSet& blocks) const;

private:
  // Block ids to node numbers by open addressing; a slot's number is the node's plus one,
  // zero when the slot is free. Small functions fit the inline slots.
  struct IndexSlot {
    std::uint32_t blockId;
    std::uint32_t number;
  };
  using IndexTable = InlineVector<IndexSlot, 16>;

  // The slot holding the id, or the free slot it would take.
  IndexSlot& probeIndex(std::uint32_t blockId);
  // The node number plus one, or zero for a block without a node.
  std::uint32_t findIndex(std::uint32_t blockId) const;
  // Keeps at most half the slots in use, so that every probe ends at a free slot.
  void reserveIndex(std::uint32_t count);
  void numberNodes();

  AtomicRefCount refCount_{0};
  DominatorTreeNode* root_ = nullptr;
  // The nodes and their children lists share one block, made once the count is known.
  DominatorTreeNode* nodes_ = nullptr;
  std::uint32_t nodeCount_ = 0;
  IndexTable index_;
  std::uint32_t indexCount_ = 0;
  std::uint8_t postDominators_ = 0;
  std::uint8_t computed_ = 0;
};

// Appends the blocks reachable from the start in post-order: over successors, or over
// predecessors with the reverse flag. The start block comes last.
void computePostOrder(BlockList& order, IrBasicBlock* start, bool reverse);

}  // namespace vorna
