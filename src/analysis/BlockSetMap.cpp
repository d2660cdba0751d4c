// Dominance frontiers and control dependence.
#include "analysis/BlockSetMap.h"

#include "ir/IrFunction.h"
#include "support/FatalError.h"
#include "support/Memory.h"

namespace vorna {

// Builds reference-counted maps from a block to a set of blocks: dominance frontiers from a
// dominator tree, and control dependence as the inverse of the post-dominance frontier. The last
// release destroys the map.
void BlockSetMap::release() {
  if (decrementRefCount(&refCount_) == 0) destroyObject(this);
}

const BlockSet& BlockSetMap::getBlockSet(const IrBasicBlock* block) const {
  checkInternal(block != nullptr);
  auto found = entries_.find(block);
  checkInternal(found != entries_.end());
  return found->second;
}

bool BlockSetMap::hasEntry(const IrBasicBlock* block) const {
  return block != nullptr && entries_.count(block) != 0;
}

BlockSetMapRef BlockSetMap::initDominanceFrontier(const DominatorInfoRef& tree, bool reverse) {
  checkInternal(static_cast<bool>(tree));
  BlockSetMapRef frontier(makeObject<BlockSetMap>());
  Vector<DominatorTreeNode*> nodes;
  tree->getNodesBreadthFirst(nodes);
  // Gives blocks with an empty frontier an entry too, since getBlockSet treats a missing one as an
  // internal error.
  for (const DominatorTreeNode* node : nodes) frontier->entries_[node->getBlock()];
  for (const DominatorTreeNode* node : nodes) {
    IrBasicBlock* block = node->getBlock();
    // The root has no parent, so walks for it run up through the root itself.
    const IrBasicBlock* stop = node->getParent() == nullptr ? nullptr : node->getParent()->getBlock();
    const std::uint32_t edges =
        reverse ? block->getSuccessorCount() : block->getPredecessorCount();
    if (edges < 2) continue;
    for (std::uint32_t e = 0; e < edges; ++e) {
      IrBasicBlock* runner = reverse ? block->getSuccessor(e) : block->getPredecessor(e);
      // A chain that ends without meeting the parent (a block outside the tree) stops
      // after its last block.
      while (runner != nullptr && runner != stop) {
        frontier->add(runner, block);
        runner = tree->getImmediateDominator(runner);
      }
    }
  }
  return frontier;
}

// A block that is in no source set gets no entry here, so ask hasEntry before getBlockSet.
BlockSetMapRef invertBlockSetMap(const BlockSetMap& source) {
  BlockSetMapRef inverted(makeObject<BlockSetMap>());
  for (const auto& [key, members] : source.getEntries())
    for (IrBasicBlock* member : members) inverted->add(member, key);
  return inverted;
}

// Both calls must pass true, so that the tree and the edges walked run the same way. If A branches
// to B and C, which both go on to D, then D post-dominates A, the frontiers of B and C are {A},
// and the inverse maps A to {B, C}.
BlockSetMapRef computeControlDependence(IrFunction& function) {
  DominatorInfoRef postDominators = DominatorInfo::initForFunction(function, true);
  BlockSetMapRef frontier = BlockSetMap::initDominanceFrontier(postDominators, true);
  return invertBlockSetMap(*frontier);
}

}  // namespace vorna
