// Natural loops of a function and the forest of its top-level loops, found from the
// dominator tree.
#pragma once

#include <cstdint>

#include "analysis/BlockOrder.h"
#include "ir/CountedRef.h"
#include "ir/IrAnnotation.h"
#include "support/Containers.h"
#include "support/Mutex.h"

namespace vorna {

class DominatorInfo;
class Loop;

using LoopRef = CountedRef<Loop>;
using LoopList = Vector<LoopRef>;

// A block belongs to the own blocks of one loop at most, the innermost that contains it.
// The records do not follow later edits of the IR: a pass that changes the control flow
// keeps them consistent itself or has the analysis run again.
class Loop {
public:
  Loop() = default;
  // Nested loops that outlive this one lose their parent.
  ~Loop();
  Loop(const Loop&) = delete;
  Loop& operator=(const Loop&) = delete;

  void retain() { incrementRefCount(&refCount_); }
  // Destroys the loop, and releases its nested loops, with its last reference.
  void release();
  std::uint32_t getRefCount() const { return refCount_.load(); }

  // The own blocks: the header first, then the others in breadth-first dominator-tree
  // order; blocks of nested loops are not among them.
  const BlockList& getBlocks() const { return blocks_; }
  IrBasicBlock* getHeader() const { return blocks_.empty() ? nullptr : blocks_.front(); }
  // Blocks outside the loop that an own block branches to.
  const BlockList& getExitBlocks() const { return exitBlocks_; }
  // Own blocks with a successor outside the loop.
  const BlockList& getExitingBlocks() const { return exitingBlocks_; }
  // Blocks outside the loop that branch to an own block.
  const BlockList& getEnteringBlocks() const { return enteringBlocks_; }
  // Own blocks with a predecessor outside the loop.
  const BlockList& getEntryBlocks() const { return entryBlocks_; }
  // Own blocks branching to an entry block, once per such edge.
  const BlockList& getLatchBlocks() const { return latchBlocks_; }
  const LoopList& getSubLoops() const { return subLoops_; }
  // The enclosing loop, or null; not a counted reference.
  Loop* getParent() const { return parent_; }
  // The unroll pragma of the first own block that has one, or null.
  LoopUnrollAnnotation* getUnrollAnnotation() const { return unrollAnnotation_; }

  bool containsBlock(const IrBasicBlock* block) const;
  bool nestedLoopsContainBlock(const IrBasicBlock* block) const;
  bool containsBlockOrNested(const IrBasicBlock* block) const;
  // The innermost nested loop (not this one) whose own blocks hold the block, or null.
  LoopRef findNestedLoopContaining(const IrBasicBlock* block) const;

  // Internal error for a block already in the loop or in a nested loop.
  void addBlock(IrBasicBlock* block);
  // Appends a nested loop and makes this loop its parent.
  void addSubLoop(const LoopRef& loop);
  // Removes one nested loop, keeping the order of the others.
  void eraseNestedLoop(std::uint32_t index);
  // Recomputes the exit, exiting, entering, entry and latch lists and the unroll pragma
  // from the own blocks and the nested loops.
  void computeBoundary();

  // Instructions of the own blocks, weighted: SHUF, GETELEMPTR and PHI 0, texture samples
  // 5, every other instruction 1.
  std::uint32_t estimateBodyCost() const;

  // How many times the exit test runs, up to and including the run that leaves, found by
  // simulating the loop over constants: `limit` when it is still running after that many
  // tests, -1 when the loop has not one exiting block ending in a compare-driven BRC or a
  // test value is not a determined constant, 0 for a limit of 0.
  std::int32_t evaluateTripCount(std::uint32_t limit) const;

private:
  AtomicRefCount refCount_{0};
  BlockList blocks_;
  BlockList exitBlocks_;
  BlockList exitingBlocks_;
  BlockList enteringBlocks_;
  BlockList entryBlocks_;
  BlockList latchBlocks_;
  LoopList subLoops_;
  Loop* parent_ = nullptr;
  LoopUnrollAnnotation* unrollAnnotation_ = nullptr;
};

// The top-level loops of one function, in discovery order.
struct LoopForest {
  LoopList loops;
};

// Finds the natural loops of the function whose dominator tree is given and appends the
// top-level ones to the forest; headers are taken in breadth-first dominator-tree order.
void buildLoopForest(const DominatorInfo& dominators, LoopForest& forest);

}  // namespace vorna
