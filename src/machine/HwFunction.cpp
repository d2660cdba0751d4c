// Functions, regions and blocks of the machine IR: creation, deletion and splicing.
#include "machine/HwFunction.h"

#include "machine/BackendError.h"
#include "machine/BackendMemory.h"
#include "machine/BackendState.h"
#include "machine/BlockEdges.h"
#include "machine/DependencyGraph.h"
#include "machine/InstructionPlacement.h"
#include "machine/RegisterSet.h"

namespace vorna {

namespace {

// Builds, edits and tears down the block graphs of the machine IR. Functions and regions hold
// their blocks in an array, and every block is also linked into a list kept in the state. A
// block's position must equal its slot in the array of its graph; adding, removing and splicing
// maintain this, and removal checks it. Whether predecessor lists are kept decides how the arrays
// grow and shrink and whether a region can be spliced. Regions are flattened from the innermost
// outwards, which moves their blocks into the container without copying them.
template <typename T>
void resizeArray(BackendState* state, T*& array, std::uint32_t oldCount, std::uint32_t newCount) {
  void* block = array;
  reallocateBuffer(state, block, sizeof(T) * oldCount, sizeof(T) * newCount, &block);
  array = static_cast<T*>(block);
}

// Zero needs its own test, because 0 & (0 - 1) is 0 and would pass.
bool isPowerOfTwo(std::uint32_t n) { return n != 0 && (n & (n - 1)) == 0; }

// A link without a neighbour on one side must be the end the state points at on that side;
// otherwise the block is not on the list and the back end stops.
void unlinkFromBlockList(BackendState* state, HwBlock* block) {
  ListLink* link = &block->allBlocksLink;
  if (link->previous)
    link->previous->next = link->next;
  else if (state->firstBlock == link)
    state->firstBlock = link->next;
  else
    raiseBackendErrorInCore(state);
  if (link->next)
    link->next->previous = link->previous;
  else if (state->lastBlock == link)
    state->lastBlock = link->previous;
  else
    raiseBackendErrorInCore(state);
  link->previous = link->next = nullptr;
}

// Moves a flattened region's blocks into its container and routes the region block's
// edges through them: what entered the region block enters the region, and what reached
// the region's exit reaches the region block, which runs after the region.
void spliceRegion(BackendState* state, HwBlockGraph* graph, HwBlock* regionBlock) {
  // The splice moves predecessors from block to block and then relies on predecessorCount to drop
  // the region's exit.
  if (!predecessorListsBuilt(state)) raiseBackendErrorInCore(state);
  HwRegion* region = regionBlock->region;
  const std::uint32_t oldCount = graph->blockCount;
  const std::uint32_t added = region->blockCount;
  resizeArray(state, graph->blocks, oldCount, oldCount + added);
  for (std::uint32_t i = 0; i < added; ++i) {
    HwBlock* block = region->blocks[i];
    // The moved blocks follow the container's own: with 5 blocks there and 3 in the region they
    // take slots 5 to 7.
    block->position = static_cast<std::int32_t>(oldCount + i);
    // Must be set before removeBlockIfUnreachable below, which looks the block up through its
    // function.
    block->function = graph;
    graph->blocks[oldCount + i] = block;
    region->blocks[i] = nullptr;
  }
  graph->blockCount = oldCount + added;
  HwBlock* regionExit = region->exitBlock;
  if (region->entryBlock == nullptr || regionExit == nullptr) raiseBackendErrorInCore(state);
  // The order matters. The region block first hands its incoming edges to the region's entry and
  // only then receives those of the exit; the other way round, the exit's edges would be passed on
  // to the entry as well.
  redirectBlockPredecessors(state, regionBlock, region->entryBlock, 0);
  redirectBlockPredecessors(state, regionExit, regionBlock, 0);
  clearBlockSuccessors(state, regionExit);
  removeBlockIfUnreachable(state, regionExit);
  // Only the array and the region record are freed; the blocks now belong to the container.
  freeBackendBlock(state, region->blocks);
  freeBackendBlock(state, region);
  regionBlock->region = nullptr;
  graph->cfgChanged = 1;
  regionBlock->flags &= ~BLOCK_REGION;
}

}  // namespace

bool predecessorListsBuilt(const BackendState* state) { return (state->flags & STATE_PREDECESSORS_KEPT) != 0; }

HwFunction* createFunction(BackendState* state, const char* name) {
  HwFunction* function = allocateBackendArray<HwFunction>(state, 1);
  function->name = name;
  function->index = state->functionCount++;
  // A function is its own owner, whereas a region stores the function passed to createRegion.
  function->owner = function;
  function->next = state->firstFunction;
  if (state->firstFunction)
    state->firstFunction->previous = function;
  else
    state->lastFunction = function;
  state->firstFunction = function;
  // One block serves as entry and exit at first, so removeBlockIfUnreachable keeps it although it
  // has no predecessors.
  HwBlock* block = createBlock(state, function);
  block->terminatorKind = TERMINATOR_EXIT;
  function->entryBlock = block;
  function->exitBlock = block;
  return function;
}

std::uint32_t deleteFunction(BackendState* state, HwFunction* function) {
  // This test precedes every change, so a refused function stays whole and linked.
  if (function->calls != nullptr) return 0;
  if (function->previous) {
    if (function->previous->next != function) raiseBackendErrorInCore(state);
    function->previous->next = function->next;
  } else {
    if (state->firstFunction != function) raiseBackendErrorInCore(state);
    state->firstFunction = function->next;
  }
  if (function->next) {
    if (function->next->previous != function) raiseBackendErrorInCore(state);
    function->next->previous = function->previous;
  } else {
    if (state->lastFunction != function) raiseBackendErrorInCore(state);
    state->lastFunction = function->previous;
  }
  function->previous = function->next = nullptr;
  if (state->mainFunction == function) state->mainFunction = nullptr;
  if (state->secondaryUpdateFunction == function) state->secondaryUpdateFunction = nullptr;
  function->entryBlock = function->exitBlock = nullptr;
  // deleteBlock leaves this array and its count alone, so the index walk stays valid.
  // removeBlockFromFunction would move the last block into the slot just visited, and the walk
  // would miss it.
  for (std::uint32_t i = 0; i < function->blockCount; ++i) deleteBlock(state, function->blocks[i]);
  if (function->callCount != 0) raiseBackendErrorInCore(state);
  freeBackendBlock(state, function->blocks);
  function->blockCount = 0;
  destroyRegisterSet(state, &function->registers);
  // The entries live inside the array, so they leave their chains before it is freed.
  for (std::uint32_t i = 0; i < function->inputCount; ++i) removeChainEntry(state, &function->inputEntries[i]);
  freeBackendBlock(state, function->inputEntries);
  freeBackendBlock(state, function->inputRegisters);
  for (std::uint32_t i = 0; i < function->outputCount; ++i)
    removeChainEntryAndQueue(state, &function->outputEntries[i]);
  freeBackendBlock(state, function->outputEntries);
  freeBackendBlock(state, function->outputRegisters);
  function->owner = nullptr;
  freeBackendBlock(state, function);
  return 1;
}

// Only the exit block is made here. The caller has to set entryBlock before the region is
// flattened, since spliceRegion stops on a null one.
HwRegion* createRegion(BackendState* state, HwFunction* owner) {
  HwRegion* region = allocateBackendArray<HwRegion>(state, 1);
  region->owner = owner;
  HwBlock* exit = createBlock(state, region);
  exit->terminatorKind = TERMINATOR_EXIT;
  region->exitBlock = exit;
  return region;
}

HwBlock* createBlock(BackendState* state, HwBlockGraph* owner) {
  HwBlock* block = allocateBackendArray<HwBlock>(state, 1);
  block->terminatorKind = TERMINATOR_UNSET;
  initArgument(&block->condition);
  // The id comes from a running counter and stays with the block, while position changes as blocks
  // are moved.
  block->id = state->blockCounter++;
  ListLink* link = &block->allBlocksLink;
  link->previous = state->lastBlock;
  if (state->lastBlock)
    state->lastBlock->next = link;
  else
    state->firstBlock = link;
  state->lastBlock = link;
  addBlockToFunction(state, block, owner);
  return block;
}

void addBlockToFunction(BackendState* state, HwBlock* block, HwBlockGraph* owner) {
  const std::uint32_t count = owner->blockCount;
  // With predecessor lists kept, the array is exactly as long as the count and grows by one.
  // Otherwise no capacity is stored: the array counts as full when the count is a power of two, so
  // adding at counts 1, 2 and 4 resizes it to 2, 4 and 8, and adding at 3 does not.
  if (predecessorListsBuilt(state))
    resizeArray(state, owner->blocks, count, count + 1);
  else if (owner->blocks == nullptr)
    resizeArray(state, owner->blocks, 0, 1);
  else if (isPowerOfTwo(count))
    resizeArray(state, owner->blocks, count, count * 2);
  block->position = static_cast<std::int32_t>(count);
  block->function = owner;
  owner->blocks[count] = block;
  owner->blockCount = count + 1;
  owner->cfgChanged = 1;
}

void removeBlockFromFunction(BackendState* state, HwBlock* block, HwBlockGraph* owner) {
  const std::uint32_t count = owner->blockCount;
  const std::int32_t position = block->position;
  if (position < 0 || static_cast<std::uint32_t>(position) >= count || owner->blocks[position] != block)
    raiseBackendErrorInCore(state);
  // The last block fills the gap, so block order is not preserved: removing position 1 of 5 moves
  // the block at 4 to 1. Code that removes while walking the array must look at the same slot
  // again.
  HwBlock* last = owner->blocks[count - 1];
  owner->blocks[position] = last;
  last->position = position;
  if (predecessorListsBuilt(state)) {
    resizeArray(state, owner->blocks, count, count - 1);
  } else {
    owner->blocks[count - 1] = nullptr;
    if (count == 1) freeBackendBlock(state, owner->blocks);
  }
  owner->blockCount = count - 1;
  owner->cfgChanged = 1;
}

// Does not touch the owner's array or the edge lists of other blocks. The caller detaches the
// block first, as removeBlockIfUnreachable does, or discards the whole graph, as deleteFunction
// does.
void deleteBlock(BackendState* state, HwBlock* block) {
  freeBackendBlock(state, block->predecessors);
  freeBackendBlock(state, block->dominatorChildren);
  freeBackendBlock(state, block->successors);
  destroyDependencyGraph(state, &block->dependencyGraph);
  destroyRegisterSet(state, &block->registers);
  // The terminator kind tells which operand entries exist. They leave their chains before their
  // memory goes; indexEntry is a separate allocation and is freed on its own.
  if (block->terminatorKind == TERMINATOR_SWITCH) {
    removeChainEntryAndQueue(state, &block->selectorEntries.registerEntry);
    removeChainEntryAndQueue(state, block->selectorEntries.indexEntry);
    freeBackendBlock(state, block->selectorEntries.indexEntry);
    freeBackendBlock(state, block->edgeMarkTable);
    freeBackendBlock(state, block->selector);
    freeBackendBlock(state, block->caseValues);
  } else if (block->terminatorKind == TERMINATOR_BRANCH) {
    removeChainEntryAndQueue(state, &block->conditionEntry);
  }
  deleteAllInstructions(state, block);
  for (RegisterChain*& chain : block->localChains) {
    if (chain) destroyRegisterChain(state, chain);
    chain = nullptr;
  }
  unlinkFromBlockList(state, block);
  block->function = nullptr;
  block->position = -1;
  freeBackendBlock(state, block);
}

std::uint32_t removeBlockIfUnreachable(BackendState* state, HwBlock* block) {
  HwBlockGraph* owner = block->function;
  if (owner == nullptr || block->position < 0 || static_cast<std::uint32_t>(block->position) >= owner->blockCount ||
      owner->blocks[block->position] != block)
    raiseBackendErrorInCore(state);
  // Entry and exit stay even without predecessors, because the graph still points at them.
  if (block->predecessorCount != 0 || owner->entryBlock == block || owner->exitBlock == block) return 0;
  // Successors that lose their last predecessor here are not removed in turn. The array removal
  // then comes before deleteBlock, as it reads the block's position.
  clearBlockSuccessors(state, block);
  removeBlockFromFunction(state, block, owner);
  deleteBlock(state, block);
  return 1;
}

void flattenRegions(BackendState* state, HwBlockGraph* container) {
  // Regions nest, and the walk keeps its own stack so that no input runs the host stack
  // out. A frame is a container, the next of its original blocks to look at, and the
  // region block whose region is being flattened above it (spliced once that frame ends).
  struct Frame {
    HwBlockGraph* graph;
    std::uint32_t next;
    std::uint32_t end;
    HwBlock* pending;
  };
  std::uint32_t capacity = 8;
  std::uint32_t depth = 0;
  Frame* frames = allocateBackendArray<Frame>(state, capacity);
  // The end is fixed at the original count. If block 1 of 4 is a region of 3 blocks, the splice
  // fills slots 4 to 6 and the walk goes on at 2 and still stops at 4. The added blocks need no
  // visit, as their own regions were flattened first. Dropping the region's exit only rearranges
  // slots from 4 on.
  frames[depth++] = Frame{container, 0, container->blockCount, nullptr};
  while (depth != 0) {
    Frame& frame = frames[depth - 1];
    // This frame is on top again, so the frame of the pending region has ended and that region
    // holds no nested regions any more.
    if (frame.pending) {
      spliceRegion(state, frame.graph, frame.pending);
      frame.pending = nullptr;
      ++frame.next;
      continue;
    }
    if (frame.next == frame.end) {
      --depth;
      continue;
    }
    // The array is fetched anew each round, because a splice may have reallocated it.
    HwBlock* block = frame.graph->blocks[frame.next];
    if ((block->flags & BLOCK_REGION) == 0) {
      ++frame.next;
      continue;
    }
    if (block->region == nullptr) raiseBackendErrorInCore(state);
    // Written before the stack can move: once reallocateBuffer has run, `frame` may refer to the
    // old buffer and must not be used again in this round.
    frame.pending = block;
    if (depth == capacity) {
      void* grown = frames;
      reallocateBuffer(state, grown, sizeof(Frame) * capacity, sizeof(Frame) * capacity * 2, &grown);
      frames = static_cast<Frame*>(grown);
      capacity *= 2;
    }
    frames[depth] = Frame{block->region, 0, block->region->blockCount, nullptr};
    ++depth;
  }
  freeBackendBlock(state, frames);
}

}  // namespace vorna
