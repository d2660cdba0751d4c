// Relations between the blocks of one function derived from a dominator tree: dominance
// frontiers, post-dominance frontiers and control dependence.
#pragma once

#include <cstdint>

#include "analysis/BlockOrder.h"
#include "analysis/DominatorInfo.h"
#include "ir/CountedRef.h"
#include "support/Containers.h"
#include "support/Mutex.h"

namespace vorna {

class IrFunction;
class BlockSetMap;

using BlockSetMapRef = CountedRef<BlockSetMap>;

// A map from a block to an ordered set of blocks; keys and members walk in ascending value
// id order. Filled once by the operation that makes it, read-only afterwards.
class BlockSetMap {
public:
  using Entries = Map<IrBasicBlock*, BlockSet, ValueIdLess>;

  BlockSetMap() = default;
  BlockSetMap(const BlockSetMap&) = delete;
  BlockSetMap& operator=(const BlockSetMap&) = delete;

  // The frontier of every block in the tree: over predecessors for a forward tree, or over
  // successors (reverse) for a post-dominator tree, which gives the post-dominance frontier.
  static BlockSetMapRef initDominanceFrontier(const DominatorInfoRef& tree, bool reverse);

  void retain() { incrementRefCount(&refCount_); }
  void release();
  std::uint32_t getRefCount() const { return refCount_.load(); }

  // The set recorded for the block; internal error when it has no entry.
  const BlockSet& getBlockSet(const IrBasicBlock* block) const;
  bool hasEntry(const IrBasicBlock* block) const;
  const Entries& getEntries() const { return entries_; }

  // Adds the member to the key's set, making the entry when needed.
  void add(IrBasicBlock* key, IrBasicBlock* member) { entries_[key].insert(member); }

private:
  AtomicRefCount refCount_{0};
  Entries entries_;
};

// Every pair of the source turned around; keys with empty sets leave no trace.
BlockSetMapRef invertBlockSetMap(const BlockSetMap& source);

// For each branch block, the blocks control dependent on it: the post-dominance frontier of
// a fresh post-dominator tree, inverted.
BlockSetMapRef computeControlDependence(IrFunction& function);

}  // namespace vorna
