// The three ways machine passes visit blocks: walkers over every block of a function
// (optionally after an ordering), a queue of blocks linked through the blocks themselves,
// and an iterative data-flow solver that runs to a fixed point.
#pragma once

#include <cstddef>
#include <cstdint>

#include "machine/HwFunction.h"

namespace vorna {

struct BackendState;

// Linked through HwBlock::worklistNext, so a block is on one worklist at a time.
struct BlockWorklist {
  HwBlock* head = nullptr;
  HwBlock* tail = nullptr;
};

using BlockOperation = void (*)(BackendState* state, HwBlock* block, void* context);
// Non-zero when the block's data changed. The number of inputs is the block's own edge
// count (predecessors going forwards, successors going backwards).
using BlockTransfer = std::uint32_t (*)(BackendState* state, HwBlock* block, void* ownData, void** inputData,
                                        void* context);

void initBlockWorklist(BlockWorklist* worklist);
// Nothing for a block that is already queued.
void pushBlockWorklistBack(BlockWorklist* worklist, HwBlock* block);
void pushBlockWorklistFront(BlockWorklist* worklist, HwBlock* block);
void pushPredecessorsBack(BlockWorklist* worklist, HwBlock* block);
// The first block, or null when the list is empty.
HwBlock* popBlockWorklist(BackendState* state, BlockWorklist* worklist);
inline bool isBlockQueued(const BlockWorklist* worklist, const HwBlock* block) {
  return block->worklistNext != nullptr || worklist->tail == block;
}

// Visits the blocks in array order (after `ordering`, when given and not current); blocks
// appended by the operation are visited too. Call blocks are skipped unless included.
void forEachBlockOfFunction(BackendState* state, HwBlockGraph* function, BlockOrdering ordering,
                            BlockOperation operation, std::uint32_t includeCallBlocks, void* context);
// The same for every function of the state, newest first.
void forEachBlock(BackendState* state, BlockOrdering ordering, BlockOperation operation,
                  std::uint32_t includeCallBlocks, void* context);
void runOnEachBlock(BackendState* state, HwBlockGraph* function, BlockOperation operation,
                    std::uint32_t includeCallBlocks);

// Reverse order of completion of a depth-first walk from the entry, the exit last.
void orderBlocksDepthFirst(BackendState* state, HwBlockGraph* function);

// Runs `transfer` over the blocks until no block's data changes. A block's data slot is
// at base + position * stride. The blocks are first queued in array order (from the back
// for a backward problem) or, with `depthFirst`, each after the blocks its data comes from
// wherever the graph has no cycle, which takes about one visit per block whatever the
// array's order: only for problems whose answer and side effects do not depend on the
// order of the visits.
void solveBlockDataflow(BackendState* state, HwBlockGraph* function, std::uint32_t forward, std::size_t stride,
                        void* base, BlockTransfer transfer, void* context, bool depthFirst = false);

}  // namespace vorna
