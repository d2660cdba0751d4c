// Natural loops and their discovery.
#include "analysis/Loop.h"

#include <algorithm>

#include "analysis/DominatorInfo.h"
#include "ir/ConstantFolding.h"
#include "ir/IrBasicBlock.h"
#include "ir/IrInstruction.h"
#include "support/Casting.h"
#include "support/FatalError.h"
#include "support/Memory.h"

namespace vorna {

namespace {

// Builds the loops of a function from its dominator tree and answers questions about a finished
// loop. buildLoopForest finds headers through their back edges, settles the loops nested under a
// header before the header's own loop, and fills a Loop through addSubLoop, addBlock and
// computeBoundary, in that order. evaluateTripCount reads the lists computeBoundary left, so a
// change to the blocks or nested loops calls for another computeBoundary first. Membership tests
// scan the own blocks, then walk the nested loops.
bool listContains(const BlockList& list, const IrBasicBlock* block) {
  return std::find(list.begin(), list.end(), block) != list.end();
}

void appendUnique(BlockList& list, IrBasicBlock* block) {
  if (!listContains(list, block)) list.push_back(block);
}

// One level of the discovery: the headers of `range` are looked for in order; while the
// loop of `header` waits for its nested loops, they collect in `nested`.
struct DiscoveryLevel {
  BlockList range;
  // Where finished loops go: the forest for the bottom level, otherwise the `nested` list of the
  // level below.
  LoopList* output;
  std::size_t position = 0;
  // Ids of headers and body blocks already taken at this level. Nested levels start with an empty
  // set, so a block claimed here can still be a header there.
  Set<std::uint32_t> claimed;
  // Doubles as the state flag: non-null while the loop waits for its nested loops.
  IrBasicBlock* header = nullptr;
  BlockList body;
  LoopList nested;
};

}  // namespace

// Nested loops point back without a counted reference, so one that is held elsewhere would keep a
// dangling parent. A loop that addSubLoop has since given to another parent is left alone.
Loop::~Loop() {
  for (const LoopRef& loop : subLoops_)
    if (loop->parent_ == this) loop->parent_ = nullptr;
}

void Loop::release() {
  if (decrementRefCount(&refCount_) == 0) destroyObject(this);
}

bool Loop::containsBlock(const IrBasicBlock* block) const { return listContains(blocks_, block); }

LoopRef Loop::findNestedLoopContaining(const IrBasicBlock* block) const {
  // Depth first, each loop's own blocks before its nested loops, siblings in order.
  Vector<Loop*> stack;
  // Siblings go on the stack last to first, so that the first one is popped first.
  for (auto it = subLoops_.rbegin(); it != subLoops_.rend(); ++it) stack.push_back(it->get());
  while (!stack.empty()) {
    Loop* loop = stack.back();
    stack.pop_back();
    if (loop->containsBlock(block)) return LoopRef(loop);
    for (auto it = loop->subLoops_.rbegin(); it != loop->subLoops_.rend(); ++it)
      stack.push_back(it->get());
  }
  return LoopRef();
}

bool Loop::nestedLoopsContainBlock(const IrBasicBlock* block) const {
  return static_cast<bool>(findNestedLoopContaining(block));
}

bool Loop::containsBlockOrNested(const IrBasicBlock* block) const {
  return containsBlock(block) || nestedLoopsContainBlock(block);
}

void Loop::addBlock(IrBasicBlock* block) {
  checkInternal(block != nullptr && !containsBlockOrNested(block));
  blocks_.push_back(block);
}

// The newest owner becomes the parent; a previous owner's list is not touched, and neither are
// this loop's boundary lists.
void Loop::addSubLoop(const LoopRef& loop) {
  checkInternal(static_cast<bool>(loop) && loop.get() != this);
  subLoops_.push_back(loop);
  loop->parent_ = this;
}

void Loop::eraseNestedLoop(std::uint32_t index) {
  checkInternal(index < subLoops_.size());
  // Holds a reference across the erase, which may drop the list's last one; the loop is still read
  // and written afterwards.
  LoopRef erased = subLoops_[index];
  subLoops_.erase(subLoops_.begin() + index);
  if (erased->parent_ == this) erased->parent_ = nullptr;
}

// The latch pass has to come last, because it looks successors up in the entry list, which must be
// complete by then. Clearing first lets the whole computation run again after edits.
void Loop::computeBoundary() {
  exitBlocks_.clear();
  exitingBlocks_.clear();
  enteringBlocks_.clear();
  entryBlocks_.clear();
  latchBlocks_.clear();
  unrollAnnotation_ = nullptr;
  for (const IrBasicBlock* block : blocks_) {
    if (IrAnnotation* annotation = block->findAnnotation(IrAnnotationKind::LOOP_UNROLL)) {
      unrollAnnotation_ = cast<LoopUnrollAnnotation>(annotation);
      break;
    }
  }
  // Only own blocks count: an edge leaving from a nested loop belongs to that loop.
  for (IrBasicBlock* block : blocks_) {
    for (std::uint32_t i = 0; i < block->getSuccessorCount(); ++i) {
      IrBasicBlock* successor = block->getSuccessor(i);
      if (containsBlockOrNested(successor)) continue;
      appendUnique(exitBlocks_, successor);
      appendUnique(exitingBlocks_, block);
    }
  }
  for (IrBasicBlock* block : blocks_) {
    for (IrBasicBlock* predecessor : block->getPredecessors()) {
      if (containsBlockOrNested(predecessor)) continue;
      appendUnique(enteringBlocks_, predecessor);
      appendUnique(entryBlocks_, block);
    }
  }
  for (IrBasicBlock* block : blocks_)
    for (std::uint32_t i = 0; i < block->getSuccessorCount(); ++i)
      if (listContains(entryBlocks_, block->getSuccessor(i))) latchBlocks_.push_back(block);
}

// For example, one PHI, two texture samples and three additions cost 0 + 10 + 3 = 13. Blocks of
// nested loops add nothing.
std::uint32_t Loop::estimateBodyCost() const {
  std::uint32_t cost = 0;
  for (const IrBasicBlock* block : blocks_) {
    for (const IrInstruction* instruction : *block) {
      if (instruction->isShufInstruction() || instruction->isGetElemPtrInstruction() ||
          instruction->isPhiInstruction())
        continue;
      cost += instruction->isTexLdInstruction() ? 5 : 1;
    }
  }
  return cost;
}

namespace {

// The position also selects the PHI operand in evaluateTripCount, which takes a PHI's operands to
// be in the order of its block's predecessors. A block that is not a predecessor is an internal
// error.
std::uint32_t predecessorIndex(const IrBasicBlock* block, const IrBasicBlock* predecessor) {
  const auto& predecessors = block->getPredecessors();
  auto found = std::find(predecessors.begin(), predecessors.end(), predecessor);
  checkInternal(found != predecessors.end());
  return static_cast<std::uint32_t>(found - predecessors.begin());
}

}  // namespace

std::int32_t Loop::evaluateTripCount(std::uint32_t limit) const {
  if (exitingBlocks_.size() != 1) return -1;
  const IrBasicBlock* exiting = exitingBlocks_.front();
  const IrInstruction* branch = exiting->getLastInstruction();
  if (branch == nullptr || !branch->isBrcInstruction()) return -1;
  const IrValue* condition = branch->getOperandCount() > 0 ? branch->getOperand(0) : nullptr;
  if (condition == nullptr || !condition->isCmpInstruction()) return -1;
  // The shape checks above are the callers' guarantee; a loop without a header, preheader
  // or latch has no count either.
  if (entryBlocks_.empty() || enteringBlocks_.empty() || latchBlocks_.empty()) return -1;
  const IrBasicBlock* header = entryBlocks_.front();
  const bool leavesOnTrue = !containsBlock(exiting->getSuccessor(0));
  const std::uint32_t fromPreheader = predecessorIndex(header, enteringBlocks_.front());
  const std::uint32_t fromLatch = predecessorIndex(header, latchBlocks_.front());

  // Between trips the state holds only the header PHIs' values for the coming trip, so
  // everything derived from them is evaluated afresh.
  ConstEvalMemo state;
  ConstEvalVector value;
  for (const IrInstruction* phi : *header) {
    // PHIs lead the block, so the first other instruction ends the scan. An unknown PHI value does
    // not end the evaluation by itself; it matters only if the test comes to depend on it.
    if (!phi->isPhiInstruction()) break;
    const IrValue* incoming = phi->getOperand(fromPreheader);
    if (incoming == nullptr)
      evaluateAsUnknown(value, state, phi);
    else
      evaluateConstant(value, state, incoming, true);
    state.assign(phi, value);
  }
  // Needed because the count is already 1 when it is first compared with the limit. The shape
  // checks come earlier, so an unsuitable loop gives -1 even here.
  if (limit == 0) return 0;

  // Take a header PHI that starts at 0, grows by 1 and is compared as less than 3, with the true
  // edge staying in the loop. The test sees 0, 1, 2 and 3, and its fourth run returns 4; a limit
  // of 2 returns 2 after seeing 0 and 1.
  std::uint32_t count = 0;
  for (;;) {
    evaluateConstant(value, state, condition, true);
    checkInternal(value.getKind() == ConstEvalKind::BOOL && value.getLaneCount() == 1);
    const ConstEvalLane& test = value.lane(0);
    if (!test.isKnown()) return -1;
    ++count;
    if ((test.flag != 0) == leavesOnTrue) return static_cast<std::int32_t>(count);
    // PHIs change together, so the new values are collected apart while `state` still holds the
    // old ones. With a = 1 and b = 2 swapped by the latch, this gives a = 2 and b = 1; assigning
    // in place would give 2 and 2.
    ConstEvalMemo next;
    for (const IrInstruction* phi : *header) {
      if (!phi->isPhiInstruction()) break;
      const IrValue* incoming = phi->getOperand(fromLatch);
      if (incoming == nullptr)
        evaluateAsUnknown(value, state, phi);
      else
        evaluateConstant(value, state, incoming, true);
      next.assign(phi, value);
    }
    state.clear();
    for (const IrInstruction* phi : *header) {
      if (!phi->isPhiInstruction()) break;
      state.assign(phi, *next.find(phi));
    }
    // Checked after the exit test, so a result equal to the limit may also mean that the loop left
    // on that very test.
    if (count == limit) return static_cast<std::int32_t>(count);
  }
}

void buildLoopForest(const DominatorInfo& dominators, LoopForest& forest) {
  BlockList reference;
  dominators.getBlocksBreadthFirst(reference);

  // Each level finds the loops whose headers lie in its range; a header's body becomes the
  // range of the level above it, whose loops nest in the header's loop.
  Deque<DiscoveryLevel> levels;
  levels.emplace_back();
  levels.back().range = reference;
  levels.back().output = &forest.loops;
  while (!levels.empty()) {
    DiscoveryLevel& level = levels.back();
    // The nested level has been popped by now, so `nested` is complete and the waiting loop can be
    // built. Resetting the three fields lets the scan go on from `position`.
    if (level.header != nullptr) {
      LoopRef loop(makeObject<Loop>());
      // Nested loops go in before the body, so that the blocks they hold are skipped below and
      // stay out of the own blocks.
      for (const LoopRef& nested : level.nested) loop->addSubLoop(nested);
      loop->addBlock(level.header);
      for (IrBasicBlock* block : level.body)
        if (!loop->containsBlockOrNested(block)) loop->addBlock(block);
      loop->computeBoundary();
      level.output->push_back(loop);
      level.header = nullptr;
      level.body.clear();
      level.nested.clear();
      continue;
    }
    if (level.position == level.range.size()) {
      levels.pop_back();
      continue;
    }
    IrBasicBlock* header = level.range[level.position++];
    // Breadth-first order reaches an outer header before the headers it dominates, so the outer
    // loop claims them first. They are tried as headers in its nested level instead.
    if (level.claimed.count(header->getId()) != 0) continue;
    BlockList worklist;
    // A predecessor that the header dominates is the source of a back edge. A block branching to
    // itself qualifies too: the walk skips it as claimed, leaving a loop of the header alone.
    for (IrBasicBlock* predecessor : header->getPredecessors())
      if (dominators.dominates(header, predecessor)) worklist.push_back(predecessor);
    if (worklist.empty()) continue;

    // The body: what reaches a back edge's source backwards without passing the header,
    // below the header's immediate dominator.
    IrBasicBlock* above = dominators.getImmediateDominator(header);
    BlockSet body;
    level.claimed.insert(header->getId());
    while (!worklist.empty()) {
      IrBasicBlock* block = worklist.back();
      worklist.pop_back();
      if (level.claimed.count(block->getId()) != 0) continue;
      if (above == nullptr || !dominators.strictlyDominates(above, block)) continue;
      level.claimed.insert(block->getId());
      body.insert(block);
      for (IrBasicBlock* predecessor : block->getPredecessors()) worklist.push_back(predecessor);
    }
    level.header = header;
    // Restores breadth-first order, which the nested level's header search and the order of the
    // own blocks both rely on.
    for (IrBasicBlock* block : reference)
      if (body.count(block) != 0) level.body.push_back(block);

    // Growing a deque at its end leaves the existing elements in place, so `level` and the pointer
    // to its `nested` list stay valid.
    DiscoveryLevel& inner = levels.emplace_back();
    inner.range = level.body;
    inner.output = &level.nested;
  }
}

}  // namespace vorna
