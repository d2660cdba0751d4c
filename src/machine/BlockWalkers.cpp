// Block worklists, walkers, the depth-first ordering and the data-flow solver.
#include "machine/BlockWalkers.h"

#include "machine/BackendError.h"
#include "machine/BackendMemory.h"
#include "machine/BackendState.h"
#include "machine/InstructionPlacement.h"

namespace vorna {

// Gives machine passes their block traversal: a queue threaded through the blocks themselves,
// walkers that call an operation on the blocks of one function or of the whole state, a
// depth-first renumbering, and a data-flow solver built on the queue. The walkers run an ordering
// only when the function is not already tagged with it. The solver seeds the queue with the whole
// block array, then requeues the neighbours of a block whose data changed until the queue drains.
// Block positions tie the parts together: the ordering assigns them, and the solver uses them to
// find each block's data slot.
void initBlockWorklist(BlockWorklist* worklist) { worklist->head = worklist->tail = nullptr; }

void pushBlockWorklistBack(BlockWorklist* worklist, HwBlock* block) {
  // The last block of a list has a null link, so the link alone cannot show that it is queued; the
  // test also compares it with this list's tail. A block linked in the middle of another list
  // counts as queued too and is not added.
  if (isBlockQueued(worklist, block)) return;
  if (worklist->tail)
    worklist->tail->worklistNext = block;
  else
    worklist->head = block;
  worklist->tail = block;
}

void pushBlockWorklistFront(BlockWorklist* worklist, HwBlock* block) {
  if (isBlockQueued(worklist, block)) return;
  block->worklistNext = worklist->head;
  worklist->head = block;
  // Only an empty list has no tail; the block just became its head with a null link, so it is both
  // ends.
  if (worklist->tail == nullptr) worklist->tail = block;
}

void pushPredecessorsBack(BlockWorklist* worklist, HwBlock* block) {
  if (block->predecessors == nullptr) return;
  for (std::uint32_t j = 0; j < block->predecessorCount; ++j) pushBlockWorklistBack(worklist, block->predecessors[j].block);
}

// Checks the list's shape while popping: a lone block must have a null link, and a head that is
// not the tail must have a successor. Clearing the popped block's link is what lets it be queued
// again, even while it is being processed.
HwBlock* popBlockWorklist(BackendState* state, BlockWorklist* worklist) {
  HwBlock* head = worklist->head;
  if (head == nullptr) {
    if (worklist->tail != nullptr) raiseBlockInternalError(state);
    return nullptr;
  }
  if (head == worklist->tail) {
    if (head->worklistNext != nullptr) raiseBlockInternalError(state);
    worklist->head = worklist->tail = nullptr;
  } else {
    if (head->worklistNext == nullptr) raiseBlockInternalError(state);
    worklist->head = head->worklistNext;
  }
  head->worklistNext = nullptr;
  return head;
}

void forEachBlockOfFunction(BackendState* state, HwBlockGraph* function, BlockOrdering ordering,
                            BlockOperation operation, std::uint32_t includeCallBlocks, void* context) {
  if (function->entryBlock == nullptr) {
    if (function->blockCount != 0) raiseBlockInternalError(state);
    return;
  }
  // The tag makes a repeated request for the same ordering free. It records which ordering ran
  // last, not whether the graph changed since, so code that alters the blocks must reset it to get
  // a fresh order.
  if (ordering != nullptr && ordering != function->orderTag) {
    ordering(state, function);
    function->orderTag = ordering;
  }
  // An ordering without an operation is a request to order only; with neither there is nothing to
  // do, which counts as an error.
  if (operation == nullptr) {
    if (ordering != nullptr) return;
    raiseBlockInternalError(state);
  }
  // The count and the array are read again on each round, which is how blocks appended by the
  // operation get their visit.
  for (std::uint32_t i = 0; i < function->blockCount; ++i) {
    HwBlock* block = function->blocks[i];
    if (block == nullptr) raiseBlockInternalError(state);
    if (includeCallBlocks == 0 && isJumpOnlyBlock(state, block)) continue;
    operation(state, block, context);
  }
}

void forEachBlock(BackendState* state, BlockOrdering ordering, BlockOperation operation,
                  std::uint32_t includeCallBlocks, void* context) {
  for (HwFunction* function = state->firstFunction; function;) {
    // The link is read before the visit, so the walk goes on even if the operation unlinks the
    // current function.
    HwFunction* next = function->next;
    forEachBlockOfFunction(state, function, ordering, operation, includeCallBlocks, context);
    function = next;
  }
}

void runOnEachBlock(BackendState* state, HwBlockGraph* function, BlockOperation operation,
                    std::uint32_t includeCallBlocks) {
  // The walker returns early for a function without blocks, before it looks at the operation;
  // checking here rejects a null operation in that case as well.
  if (operation == nullptr) raiseBlockInternalError(state);
  forEachBlockOfFunction(state, function, nullptr, operation, includeCallBlocks, nullptr);
}

// Fills the array from the back as blocks finish, with the exit pinned to the last slot. For an
// entry E with edges to A and the exit X, and A with an edge to X, X gets 2, A finishes first and
// gets 1, and E gets 0. Each block needs position 0 at the start, because zero and negative values
// serve as cursors until the final number is stored.
void orderBlocksDepthFirst(BackendState* state, HwBlockGraph* function) {
  const std::uint32_t count = function->blockCount;
  HwBlock* entry = function->entryBlock;
  HwBlock* exit = function->exitBlock;
  if (count == 0 || entry == nullptr || exit == nullptr) raiseBlockInternalError(state);
  // The old order, for the blocks the walk does not reach.
  HwBlock** previousOrder = allocateBackendArray<HwBlock*>(state, count);
  for (std::uint32_t i = 0; i < count; ++i) {
    previousOrder[i] = function->blocks[i];
    function->blocks[i]->position = 0;
    function->blocks[i] = nullptr;
  }
  std::uint32_t working = count;
  if (entry != exit) {
    if (exit->function != function) raiseBlockInternalError(state);
    exit->position = static_cast<std::int32_t>(count - 1);
    function->blocks[count - 1] = exit;
    --working;
  }
  // A block's position is its successor cursor while its walk is in progress (0, -1,
  // -2, ...); a frame remembers whether it entered the block fresh, since only that visit
  // finishes it (a back edge into a block in progress just continues its walk).
  struct Frame {
    HwBlock* block;
    std::uint32_t finishes;
  };
  std::uint32_t capacity = 16;
  std::uint32_t depth = 0;
  Frame* frames = allocateBackendArray<Frame>(state, capacity);
  auto push = [&](HwBlock* block) {
    if (depth == capacity) {
      void* grown = frames;
      reallocateBuffer(state, grown, sizeof(Frame) * capacity, sizeof(Frame) * capacity * 2, &grown);
      frames = static_cast<Frame*>(grown);
      capacity *= 2;
    }
    // Position 0 means no successor has been taken yet. Any entered block with successors has
    // already gone negative, so a back edge pushes a frame that does not finish the block a second
    // time.
    frames[depth++] = Frame{block, block->position == 0 ? 1u : 0u};
  };
  if (entry->position <= 0) push(entry);
  while (depth != 0) {
    HwBlock* block = frames[depth - 1].block;
    // Position -2 means two successors are taken and index 2 is next. The sign test below must
    // stay with it, since a positive final position would turn into a huge cursor.
    const std::uint32_t cursor = static_cast<std::uint32_t>(-block->position);
    if (block->position <= 0 && cursor < block->successorCount) {
      --block->position;
      HwBlock* successor = block->successors[cursor].block;
      if (successor == nullptr) raiseBlockInternalError(state);
      if (successor->position <= 0) push(successor);
      continue;
    }
    const bool finishes = frames[--depth].finishes != 0;
    if (!finishes) continue;
    // More finishing blocks than slots: an edge left the function.
    if (working == 0) raiseBlockInternalError(state);
    --working;
    if (function->blocks[working] != nullptr) raiseBlockInternalError(state);
    block->position = static_cast<std::int32_t>(working);
    function->blocks[working] = block;
  }
  freeBackendBlock(state, frames);
  // Leftover slots, or an entry that is not at 0, are accepted only when no edge leads to the
  // exit.
  if ((working != 0 || entry->position != 0) && exit->predecessorCount != 0) raiseBlockInternalError(state);
  // Blocks the walk did not reach (a program that never ends normally) keep their old
  // relative order in the slots left at the front, so the array stays whole.
  std::uint32_t free = 0;
  // With five slots and two left unfilled, the unreached blocks take 0 and 1. A reached block is
  // recognised by its slot pointing back at it; an unreached one still has position 0, where the
  // slot is empty or holds another block.
  for (std::uint32_t i = 0; i < count && free < working; ++i) {
    HwBlock* block = previousOrder[i];
    if (block == exit || function->blocks[block->position] == block) continue;
    block->position = static_cast<std::int32_t>(free);
    function->blocks[free++] = block;
  }
  freeBackendBlock(state, previousOrder);
}

namespace {

// The blocks in the order of completion of a depth-first walk from the entry over the
// successor edges, then the blocks the walk does not reach, from the array's back.
// Reversed for a forward problem.
void orderBlocksForSolving(BackendState* state, HwBlockGraph* function, std::uint32_t forward, HwBlock** order) {
  const std::uint32_t count = function->blockCount;
  // Positions index the flags below, so a block counts only if its position is in range and its
  // slot points back at it; edges to other blocks are ignored.
  auto isOwn = [&](const HwBlock* block) {
    return block != nullptr && block->position >= 0 && static_cast<std::uint32_t>(block->position) < count &&
           function->blocks[block->position] == block;
  };
  struct Frame {
    HwBlock* block;
    std::uint32_t cursor;
  };
  bool* seen = allocateBackendArray<bool>(state, count);
  // One frame per block is enough, because a block is marked seen before it is pushed and so
  // enters once. The array never moves, which keeps the reference to the top frame valid.
  Frame* frames = allocateBackendArray<Frame>(state, count);
  std::uint32_t done = 0;
  std::uint32_t depth = 0;
  if (isOwn(function->entryBlock)) {
    seen[function->entryBlock->position] = true;
    frames[depth++] = Frame{function->entryBlock, 0};
  }
  while (depth != 0) {
    Frame& top = frames[depth - 1];
    if (top.cursor < top.block->successorCount && top.block->successors != nullptr) {
      HwBlock* successor = top.block->successors[top.cursor++].block;
      if (isOwn(successor) && !seen[successor->position]) {
        seen[successor->position] = true;
        frames[depth++] = Frame{successor, 0};
      }
      continue;
    }
    order[done++] = top.block;
    --depth;
  }
  // Completion order puts successors before a block, as a backward problem wants; reversing it
  // puts predecessors first, cycles aside.
  if (forward)
    for (std::uint32_t i = 0, j = done; i + 1 < j; ++i, --j) {
      HwBlock* swapped = order[i];
      order[i] = order[j - 1];
      order[j - 1] = swapped;
    }
  // A null array slot is copied into the order as well, so the solver's own check still catches
  // it.
  for (std::uint32_t n = 0; n < count; ++n) {
    HwBlock* block = function->blocks[forward ? n : count - 1 - n];
    if (block == nullptr || !isOwn(block) || !seen[block->position]) order[done++] = block;
  }
  freeBackendBlock(state, frames);
  freeBackendBlock(state, seen);
}

}  // namespace

void solveBlockDataflow(BackendState* state, HwBlockGraph* function, std::uint32_t forward, std::size_t stride,
                        void* base, BlockTransfer transfer, void* context, bool depthFirst) {
  std::uint32_t capacity = 5;
  void** inputs = allocateBackendArray<void*>(state, capacity);
  const std::uint32_t count = function->blockCount;
  if (count == 0) {
    freeBackendBlock(state, inputs);
    return;
  }
  char* data = static_cast<char*>(base);
  // With a stride of 16, the block at position 3 has its data at base + 48. Positions must
  // therefore stay fixed and distinct during the solve.
  auto slotOf = [&](const HwBlock* block) -> void* {
    if (block->position < 0 || static_cast<std::uint32_t>(block->position) >= count) raiseBlockInternalError(state);
    return data + stride * static_cast<std::size_t>(block->position);
  };
  HwBlock** order = nullptr;
  if (depthFirst) {
    order = allocateBackendArray<HwBlock*>(state, count);
    orderBlocksForSolving(state, function, forward, order);
  }
  BlockWorklist queue;
  for (std::uint32_t n = 0; n < count; ++n) {
    HwBlock* block = order != nullptr ? order[n] : function->blocks[forward ? n : count - 1 - n];
    // Catches a block that appears twice or is still linked in another list; the push would
    // otherwise skip it silently and it would miss its first visit.
    if (block == nullptr || block->worklistNext != nullptr || queue.tail == block) raiseBlockInternalError(state);
    pushBlockWorklistBack(&queue, block);
  }
  freeBackendBlock(state, order);
  // The loop ends only when the transfers stop reporting changes, so a transfer must settle even
  // around cycles.
  while (HwBlock* block = popBlockWorklist(state, &queue)) {
    const std::uint32_t inputCount = forward ? block->predecessorCount : block->successorCount;
    const BlockEdge* inputEdges = forward ? block->predecessors : block->successors;
    if (inputCount != 0 && inputEdges == nullptr) raiseBlockInternalError(state);
    if (inputCount > capacity) {
      // The old contents need no copying, since the pointers are filled in anew for each block.
      freeBackendBlock(state, inputs);
      capacity = inputCount;
      inputs = allocateBackendArray<void*>(state, capacity);
    }
    for (std::uint32_t j = 0; j < inputCount; ++j) inputs[j] = slotOf(inputEdges[j].block);
    if (transfer(state, block, slotOf(block), inputs, context) == 0) continue;
    const std::uint32_t outputCount = forward ? block->successorCount : block->predecessorCount;
    const BlockEdge* outputEdges = forward ? block->successors : block->predecessors;
    if (outputCount != 0 && outputEdges == nullptr) raiseBlockInternalError(state);
    for (std::uint32_t j = outputCount; j-- > 0;) pushBlockWorklistBack(&queue, outputEdges[j].block);
  }
  freeBackendBlock(state, inputs);
}

}  // namespace vorna
