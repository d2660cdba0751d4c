// Control-flow simplification, inlining and partial-write widening.
#include "machine/ControlFlowSimplification.h"

#include "machine/BackendError.h"
#include "machine/BackendMemory.h"
#include "machine/BitMatrix.h"
#include "machine/BlockEdges.h"
#include "machine/ChainEntry.h"
#include "machine/Dominators.h"
#include "machine/HwFunction.h"
#include "machine/HwInstruction.h"
#include "machine/HwOpcodeDescriptor.h"
#include "machine/HwParamClasses.h"
#include "machine/HwPredicates.h"
#include "machine/InstructionPlacement.h"
#include "machine/OperandEditing.h"
#include "machine/PagedStack.h"

namespace vorna {

namespace {

// Turns a block into its index in the graph's block array. The checks come first because callers
// use the result as a bit index or an array slot: a block of another graph, a negative position or
// one past the end raises a backend error.
std::uint32_t positionIn(BackendState* state, const HwBlockGraph* function, const HwBlock* block) {
  if (block->function != function || block->position < 0 ||
      static_cast<std::uint32_t>(block->position) >= function->blockCount)
    raiseBackendErrorInCore(state);
  return static_cast<std::uint32_t>(block->position);
}

// The state points directly at these three blocks, so simplifyJump refuses to fold them away. Only
// the block that would disappear is tested; its successor may be one of the three.
bool isProtected(const BackendState* state, const HwBlock* block) {
  return block == state->outputWriteBlock || block == state->outputWriteBlock2 || block == state->splitPointBlock;
}

// Tells the caller's record that a block is going. A watched block sets its own flag and is left
// out of otherChanges, which counts the rest. A null record means nobody asked.
void noteRemoved(CleanupRecord* record, const HwBlock* block) {
  if (record == nullptr) return;
  for (std::uint32_t i = 0; i < 3; ++i) {
    if (record->watched[i] == block && block != nullptr) {
      record->watchedRemoved[i] = true;
      return;
    }
  }
  ++record->otherChanges;
}

// Whether the block starts with a call (checked to stand alone) or a stand-alone instruction.
bool startsFixed(BackendState* state, HwBlock* block) { return startsWithCallOrStandAlone(state, block) != 0; }

// Takes a block nothing reaches out of the graph.
void removeUnreachableBlock(BackendState* state, HwBlock* block, CleanupRecord* record) {
  if (block->predecessorCount != 0 && block->predecessors == nullptr) raiseBackendErrorInCore(state);
  // Removing one edge renumbers the predecessor's later edges, which rewrites this
  // block's entries read after it.
  for (std::uint32_t j = 0; j < block->predecessorCount; ++j) {
    // The slot is the index of this edge in the predecessor's successor list, so the edge is taken
    // out from the predecessor's side.
    const BlockEdge edge = block->predecessors[j];
    removeSuccessorEntry(state, edge.block, edge.slot);
  }
  freeBackendBlock(state, block->predecessors);
  block->predecessorCount = 0;
  clearBlockSuccessors(state, block);
  noteRemoved(record, block);
  // With both edge lists gone the removal has to succeed; a zero result means something still
  // holds the block.
  if (removeBlockIfUnreachable(state, block) == 0) raiseBackendErrorInCore(state);
}

// Walks the graph from the entry and removes each block the walk did not reach, except the exit.
void removeUnreachableBlocks(BackendState* state, HwFunction* function, CleanupRecord* record) {
  const std::uint32_t total = function->blockCount;
  BitVector* reached = createBitVector(state, total);
  std::uint32_t count = 0;
  markReachableBlocks(state, function->entryBlock, &count, reached);
  HwBlock* exit = function->exitBlock;
  const std::uint32_t exitPosition = positionIn(state, function, exit);
  if (!testBitVector(reached, exitPosition)) {
    // The exit stays, whether or not anything reaches it.
    deleteAllInstructions(state, exit);
    // Marking the exit keeps it off the removal list, but count is not raised with it. With 4
    // blocks of which only the exit is unreached, count is 3, the branch below is entered and its
    // stack simply stays empty.
    setBitVectorBit(reached, exitPosition);
  }
  if (count < total) {
    // The doomed blocks are gathered before any is removed. A removal moves the last block into
    // the freed position, after which the bits in reached no longer match the positions.
    PagedStack* stack = createStack(state, sizeof(HwBlock*));
    for (std::uint32_t i = 0; i < total; ++i)
      if (!testBitVector(reached, i)) pushStack(state, stack, &function->blocks[i]);
    while (!isStackEmpty(stack)) {
      // The block pointer is copied out before the pop, since peekStack only gives the address of
      // the stack's entry.
      HwBlock* block = *static_cast<HwBlock**>(peekStack(stack));
      popStack(state, stack);
      removeUnreachableBlock(state, block, record);
    }
    destroyStack(state, stack);
  }
  freeBackendBlock(state, reached);
}

// The blocks a clean-up still has to look at, by position, when it knows what a change
// touched. Whether a block folds depends only on the block and its successor, so a block
// the last clean-up left alone stays unfoldable until it or its successor changes; the
// clean-up then visits the marked blocks in the order a scan of every block would, and so
// makes the same folds in the same order.
struct PendingBlocks {
  BitVector* bits;
  // The number of positions the bits cover, fixed when the set is made. Folding only removes
  // blocks, so positions stay below it.
  std::uint32_t size;
};

void markPending(BackendState* state, HwFunction* function, PendingBlocks* pending, const HwBlock* block) {
  const std::uint32_t position = positionIn(state, function, block);
  if (position >= pending->size) raiseBackendErrorInCore(state);
  setBitVectorBit(pending->bits, position);
}

// The block and every block whose fold reads it.
void markWithPredecessors(BackendState* state, HwFunction* function, PendingBlocks* pending, const HwBlock* block) {
  // No pending set means that foldBlocks scans every block, so there is nothing to mark.
  if (pending == nullptr) return;
  markPending(state, function, pending, block);
  if (block->predecessorCount != 0 && block->predecessors == nullptr) raiseBackendErrorInCore(state);
  for (std::uint32_t j = 0; j < block->predecessorCount; ++j)
    markPending(state, function, pending, block->predecessors[j].block);
}

// The first marked position at or after `*position`, unmarked; false when there is none.
bool takeNextPending(const HwFunction* function, PendingBlocks* pending, std::uint32_t* position) {
  // Blocks may have been removed since the set was made, so the smaller of the two bounds ends the
  // search.
  const std::uint32_t end = function->blockCount < pending->size ? function->blockCount : pending->size;
  std::uint32_t* words = bitVectorWords(pending->bits);
  for (std::uint32_t i = *position; i < end;) {
    // The shift drops the marks below i. From i = 35 with bit 40 set, word 1 is shifted right by
    // 3, the lowest set bit is then 5, and 35 + 5 gives 40. A zero word skips to the next multiple
    // of 32, here 64, and also keeps zero away from __builtin_ctz, which is undefined for it.
    const std::uint32_t word = words[i / 32] >> (i % 32);
    if (word == 0) {
      i = (i / 32 + 1) * 32;
      continue;
    }
    i += static_cast<std::uint32_t>(__builtin_ctz(word));
    // The search goes by whole words, so the bit it finds can lie at or past the end.
    if (i >= end) break;
    clearBitVectorBit(pending->bits, i);
    *position = i;
    return true;
  }
  return false;
}

// Removing a block moves the last one into its place: its mark moves with it.
void moveMarkOfLastBlock(BackendState* state, HwFunction* function, PendingBlocks* pending, const HwBlock* removed) {
  // Must run before the removal, while the position and the block count are still the old ones.
  // Removing block 2 of 6 gives position 2 the mark of position 5 and clears 5. If the removed
  // block is itself the last, the final clear drops its mark.
  if (pending == nullptr) return;
  const std::uint32_t position = positionIn(state, function, removed);
  const std::uint32_t last = function->blockCount - 1;
  if (last >= pending->size) raiseBackendErrorInCore(state);
  if (testBitVector(pending->bits, last))
    setBitVectorBit(pending->bits, position);
  else
    clearBitVectorBit(pending->bits, position);
  clearBitVectorBit(pending->bits, last);
}

// Removes an emptied jump block and points its predecessors at its successor. The block must hold
// no instructions by now, so callers move or delete them first. The pass marks pass to the
// successor; passMarks[1] travels only together with passMarks[0].
void foldIntoSuccessor(BackendState* state, HwFunction* function, HwBlock* block, HwBlock* successor,
                       CleanupRecord* record, PendingBlocks* pending) {
  if (block->passMarks[0]) {
    successor->passMarks[0] = block->passMarks[0];
    if (block->passMarks[1]) successor->passMarks[1] = block->passMarks[1];
  }
  if (block->passMarks[2]) successor->passMarks[2] = block->passMarks[2];
  if (block->firstInstruction != nullptr || block->instructionCount != 0) raiseBackendErrorInCore(state);
  // The block's own edge leaves the successor's predecessor list before the block's predecessors
  // are redirected there, so the list does not keep an entry for a block that is about to go.
  removePredecessorEntry(state, successor, block->successors[0].slot);
  freeBackendBlock(state, block->successors);
  block->successorCount = 0;
  redirectBlockPredecessors(state, block, successor, block->edgeMark);
  noteRemoved(record, block);
  moveMarkOfLastBlock(state, function, pending, block);
  if (removeBlockIfUnreachable(state, block) == 0) raiseBackendErrorInCore(state);
  // Comes after the removal, because marks are set by position and the removal may have moved the
  // successor. Its new predecessors are marked too, as their folds now depend on it.
  markWithPredecessors(state, function, pending, successor);
}

// Handles a jump block; true when it was folded away.
bool simplifyJump(BackendState* state, HwFunction* function, HwBlock* block, CleanupRecord* record,
                  PendingBlocks* pending) {
  // Tries three folds in turn: an empty block is bypassed, a FLOW_IF followed by a FLOW_ELSE is
  // joined, and a block whose successor has no other predecessor is merged into it. A block that
  // jumps to itself stays.
  HwBlock* successor = block->successors[0].block;
  if (successor == block || isProtected(state, block)) return false;
  if (block->firstInstruction == nullptr) {
    // An empty block with passMarks[2] set is not bypassed here; it falls through to the stricter
    // merge below, which needs a successor with a single predecessor.
    if (block->passMarks[2] == 0) {
      if (successor->joinHead != nullptr) return false;
      foldIntoSuccessor(state, function, block, successor, record, pending);
      return true;
    }
  } else if (block->firstInstruction->opcode == HwOpcode::FLOW_IF && successor->firstInstruction &&
             successor->firstInstruction->opcode == HwOpcode::FLOW_ELSE) {
    // The pair joins: the 263 goes and the 262 takes its place with its flag flipped.
    HwInstruction* dropped = successor->firstInstruction;
    removeInstruction(state, successor, dropped);
    freeInstruction(state, dropped);
    // The FLOW_IF has to be the only instruction of its block: foldIntoSuccessor raises an error
    // if others remain once it is taken out.
    HwInstruction* kept = block->firstInstruction;
    removeInstruction(state, block, kept);
    appendInstruction(state, successor, kept);
    if (kept->sourceCount < 3) raiseBackendErrorInCore(state);
    HwArgument flag = kept->sources[2];
    // Zero becomes 1 and every other value becomes 0. The change is made on a copy and stored
    // through setSourceArgument.
    flag.registerNumber = flag.registerNumber == 0 ? 1 : 0;
    setSourceArgument(state, kept, 2, &flag);
    foldIntoSuccessor(state, function, block, successor, record, pending);
    return true;
  }
  // With a second predecessor, the block's instructions would also run on the other path. The
  // entry block is excluded separately, because control enters it without an edge that the count
  // would show.
  if (successor == function->entryBlock || successor->predecessorCount > 1) return false;
  if (block->edgeMark != 0) raiseBackendErrorInCore(state);
  if (startsFixed(state, block) || startsFixed(state, successor)) return false;
  // The instructions go in front of the successor's own, which keeps the execution order and
  // leaves the block empty as foldIntoSuccessor requires.
  moveInstructionsToFront(state, block, successor);
  foldIntoSuccessor(state, function, block, successor, record, pending);
  return true;
}

}  // namespace

// Depth-first walk with an explicit stack. Bits already set in reached count as visited, and
// *count is added to rather than set, so the caller supplies a clear vector and a zero count for a
// full walk.
void markReachableBlocks(BackendState* state, HwBlock* block, std::uint32_t* count, BitVector* reached) {
  HwBlockGraph* function = block->function;
  if (function == nullptr) raiseBackendErrorInCore(state);
  // Every block pushes its successors once: the stack never holds more than the edges
  // plus the start.
  std::uint64_t edges = 1;
  // The sum is 64 bits wide so that it cannot wrap before the range check that precedes the
  // narrowing.
  for (std::uint32_t i = 0; i < function->blockCount; ++i) edges += function->blocks[i]->successorCount;
  if (edges >= UINT32_MAX) raiseBackendErrorInCore(state);
  const auto capacity = static_cast<std::uint32_t>(edges);
  HwBlock** stack = allocateBackendArray<HwBlock*>(state, capacity);
  std::uint32_t depth = 0;
  stack[depth++] = block;
  while (depth != 0) {
    HwBlock* current = stack[--depth];
    const std::uint32_t position = positionIn(state, function, current);
    // A block can be on the stack several times, once for each edge that leads to it; only the
    // first pop expands it.
    if (testBitVector(reached, position)) continue;
    setBitVectorBit(reached, position);
    ++*count;
    if (current->successorCount > capacity - depth) raiseBackendErrorInCore(state);
    // Pushing in reverse makes successor 0 the next block popped.
    for (std::uint32_t i = current->successorCount; i-- > 0;) stack[depth++] = current->successors[i].block;
  }
  freeBackendBlock(state, stack);
}

namespace {

// Which dominator information is recomputed after the clean-up. BY_CALLER recomputes none and
// reports that in the record, so it needs a record that is not null.
enum class DominatorUpdate { WHOLE, FORWARD, BY_CALLER };

// Folds blocks until none folds: every block, or with `pending` the marked ones.
std::uint32_t foldBlocks(BackendState* state, HwFunction* function, CleanupRecord* record, PendingBlocks* pending) {
  // Becomes 1 only when simplifyJump folds a block; turning a branch into a jump does not set it.
  std::uint32_t result = 0;
  do {
    // Both flags are cleared before each pass, and a pass that leaves either set is followed by
    // another. A mark set at a position already passed waits for that next pass, which starts
    // again from 0.
    function->cfgChanged = 0;
    function->blockEmptied = 0;
    for (std::uint32_t i = 0;;) {
      if (pending != nullptr ? !takeNextPending(function, pending, &i) : i >= function->blockCount) break;
      HwBlock* block = function->blocks[i];
      if (block->function == nullptr || block->function->owner != function) raiseBackendErrorInCore(state);
      if (block->terminatorKind == TERMINATOR_BRANCH) {
        if (block->successorCount != 2) raiseBackendErrorInCore(state);
        HwBlock* target = block->successors[0].block;
        // A branch whose two edges reach the same block decides nothing and can become a jump,
        // unless the target has a joinHead.
        if (target != block->successors[1].block || target->joinHead != nullptr) {
          ++i;
          continue;
        }
        collapseBranchToJump(state, block, 0);
        if (record != nullptr) ++record->otherChanges;
        markWithPredecessors(state, function, pending, block);
        // The target loses one incoming edge. If it had just these two, it now has a single
        // predecessor, and the jump test below may merge the block into it in this same visit.
        markWithPredecessors(state, function, pending, target);
      }
      if (block->terminatorKind == TERMINATOR_JUMP && simplifyJump(state, function, block, record, pending)) {
        result = 1;
        continue;  // the slot now holds the block the removal moved there
      }
      ++i;
    }
  } while (function->cfgChanged || function->blockEmptied);
  return result;
}

std::uint32_t finishSimplification(BackendState* state, HwFunction* function, DominatorUpdate update,
                                   CleanupRecord* record, std::uint32_t result) {
  // A function reduced to one empty block with no outputs does nothing, so its calls are deleted.
  // Then the requested dominator update runs.
  HwBlock* only = function->blockCount == 1 ? function->blocks[0] : nullptr;
  if (only && only->firstInstruction == nullptr && function->outputCount == 0) {
    if (record != nullptr) ++record->otherChanges;
    if (function->name == nullptr && function->calls == nullptr) raiseBackendErrorInCore(state);
    // Read before the loop, because the function may be gone after the last call is freed.
    const bool unnamed = function->name == nullptr;
    for (HwInstruction* call = function->calls; call;) {
      // The link lies in the call's parameters, so it is read before the call is freed.
      HwInstruction* next = static_cast<CallParams*>(call->params)->nextCall;
      if (call->block) removeInstruction(state, call->block, call);
      // Freeing the last call of an unnamed function deletes the function.
      freeInstruction(state, call);
      // The function no longer exists here, so the code must leave before it touches orderTag or
      // the dominators.
      if (unnamed && next == nullptr) return 1;
      call = next;
    }
  }
  function->orderTag = nullptr;
  switch (update) {
    case DominatorUpdate::WHOLE: computeDominators(state, function); break;
    case DominatorUpdate::FORWARD: computeForwardDominators(state, function); break;
    case DominatorUpdate::BY_CALLER: record->treeLeftToCaller = true; break;
  }
  return result;
}

// Does nothing when neither change flag is set, and then leaves the dominators as they are. A zero
// result does not mean an unchanged graph: unreachable blocks may have gone without any fold.
std::uint32_t simplifyGraph(BackendState* state, HwFunction* function, DominatorUpdate update,
                            CleanupRecord* record) {
  if (function->cfgChanged == 0 && function->blockEmptied == 0) return 0;
  if (function->entryBlock == nullptr || function->exitBlock == nullptr) raiseBackendErrorInCore(state);
  // Goes before the folding, because edges from dead blocks would still count as predecessors and
  // prevent merges.
  removeUnreachableBlocks(state, function, record);
  const std::uint32_t result = foldBlocks(state, function, record, nullptr);
  return finishSimplification(state, function, update, record, result);
}

// Resets the results but keeps the watched pointers, which the caller fills in beforehand.
// treeLeftToCaller remains false if there was no work or if the function was deleted.
void startRecord(BackendState* state, CleanupRecord* record) {
  if (record == nullptr) raiseBackendErrorInCore(state);
  for (bool& removed : record->watchedRemoved) removed = false;
  record->otherChanges = 0;
  record->treeLeftToCaller = false;
}

}  // namespace

std::uint32_t simplifyControlFlow(BackendState* state, HwFunction* function) {
  return simplifyGraph(state, function, DominatorUpdate::WHOLE, nullptr);
}

std::uint32_t simplifyControlFlowForTreeWalk(BackendState* state, HwFunction* function) {
  return simplifyGraph(state, function, DominatorUpdate::FORWARD, nullptr);
}

// When the record comes back with treeLeftToCaller set, the caller must bring the dominators up to
// date itself.
std::uint32_t simplifyControlFlowRecorded(BackendState* state, HwFunction* function, CleanupRecord* record) {
  startRecord(state, record);
  return simplifyGraph(state, function, DominatorUpdate::BY_CALLER, record);
}

// Does the clean-up without a reachability walk or a full scan. The caller must therefore name
// every block whose fold may have changed, and the orphan is the only unreachable block removed.
// Nothing happens, even to the orphan, unless a change flag is set on entry.
std::uint32_t simplifyControlFlowAround(BackendState* state, HwFunction* function, CleanupRecord* record,
                                        HwBlock* const* changed, std::uint32_t changedCount, HwBlock* orphan) {
  startRecord(state, record);
  if (function->cfgChanged == 0 && function->blockEmptied == 0) return 0;
  if (function->entryBlock == nullptr || function->exitBlock == nullptr) raiseBackendErrorInCore(state);
  if (orphan != nullptr) {
    if (orphan->predecessorCount != 0 || orphan == function->entryBlock || orphan == function->exitBlock)
      raiseBackendErrorInCore(state);
    // Called only for its check that the orphan belongs to this function.
    positionIn(state, function, orphan);
    removeUnreachableBlock(state, orphan, record);
  }
  // Made after the orphan has gone, so that the size and positions match the graph being folded.
  // The changed blocks must still be in it.
  PendingBlocks pending{createBitVector(state, function->blockCount), function->blockCount};
  for (std::uint32_t i = 0; i < changedCount; ++i)
    if (changed[i] != nullptr) markWithPredecessors(state, function, &pending, changed[i]);
  const std::uint32_t result = foldBlocks(state, function, record, &pending);
  freeBackendBlock(state, pending.bits);
  return finishSimplification(state, function, DominatorUpdate::BY_CALLER, record, result);
}

void simplifyAllControlFlow(BackendState* state) {
  for (HwFunction* function = state->firstFunction; function;) {
    // Read first, because the clean-up can delete an unnamed function.
    HwFunction* next = function->next;
    simplifyControlFlow(state, function);
    function = next;
  }
}

// Moves the callee's blocks into the caller's graph instead of copying them. The callee is left
// without blocks, entry or exit, so its body can be inlined only once. Predecessor lists must be
// built, and a function cannot be inlined into itself.
void inlineFunctionCall(BackendState* state, HwInstruction* call) {
  if (call->opcode != HwOpcode::CALL || call->params == nullptr) raiseBackendErrorInCore(state);
  auto* params = static_cast<CallParams*>(call->params);
  HwFunction* callee = params->callee;
  HwBlock* callBlock = params->callingBlock;
  if (callee == nullptr || callBlock == nullptr || call->block != callBlock || callBlock->function == nullptr)
    raiseBackendErrorInCore(state);
  if (callee->blockCount == 0 || !predecessorListsBuilt(state)) raiseBackendErrorInCore(state);
  HwBlockGraph* container = callBlock->function;
  HwFunction* caller = owningFunction(callBlock);
  if (caller == callee) raiseBackendErrorInCore(state);
  const std::uint32_t oldCount = container->blockCount;
  const std::uint32_t added = callee->blockCount;
  void* grown = container->blocks;
  // Grows the pointer array to hold both sets. With 5 blocks in the graph and 3 in the callee, it
  // goes from 5 entries to 8, and the callee's blocks take positions 5 to 7.
  reallocateBuffer(state, grown, sizeof(HwBlock*) * oldCount, sizeof(HwBlock*) * (oldCount + added), &grown);
  container->blocks = static_cast<HwBlock**>(grown);
  caller->callCount += callee->callCount;
  for (std::uint32_t i = 0; i < added; ++i) {
    HwBlock* block = callee->blocks[i];
    block->function = container;
    block->position = static_cast<std::int32_t>(oldCount + i);
    container->blocks[oldCount + i] = block;
  }
  container->blockCount = oldCount + added;
  // Only the callee's pointer array is freed; the blocks themselves now belong to the container.
  freeBackendBlock(state, callee->blocks);
  callee->blockCount = 0;
  callee->callCount = 0;
  HwBlock* entry = callee->entryBlock;
  HwBlock* exit = callee->exitBlock;
  callee->entryBlock = callee->exitBlock = nullptr;

  if (call->destinationCount < callee->outputCount) raiseBackendErrorInCore(state);
  for (std::uint32_t j = 0; j < callee->outputCount; ++j) {
    const HwInterfaceSlot& slot = callee->outputRegisters[j];
    const HwArgument& destination = call->destinations[j];
    // An output that already sits in the register the call writes needs no move. Otherwise a move
    // at the end of the exit block copies it there.
    if (destination.registerType == slot.registerType && destination.registerNumber == slot.registerNumber) continue;
    HwInstruction* move = createInstruction(state);
    setOpcode(state, move, slot.groupWord ? HwOpcode::VECTOR_MOVE : HwOpcode::MOVE);
    if (slot.groupWord) {
      paramWords(move)[0] = 0x688;
      paramWords(move)[12] = slot.dataFormat;
    }
    setSourceRegister(state, move, 0, slot.registerType, slot.registerNumber, slot.dataFormat);
    // Copied because destination refers into the call's own list, which the next line clears. The
    // move then becomes the writer of that register in place of the call.
    const HwArgument moved = destination;
    clearDestination(state, call, j);
    setDestination(state, move, 0, &moved);
    move->writeMasks[0] = slot.channelMask;
    appendInstruction(state, exit, move);
  }
  if (exit->terminatorKind != TERMINATOR_EXIT) raiseBackendErrorInCore(state);
  // Edges that led to the call block now lead to the callee's entry. The callee's exit then takes
  // over the call block's terminator and successors.
  redirectBlockPredecessors(state, callBlock, entry, 0);
  exit->terminatorKind = callBlock->terminatorKind;
  exit->edgeMark = callBlock->edgeMark;
  exit->successorCount = callBlock->successorCount;
  // The successor array is handed over, not copied, which is why the call block's pointer is
  // nulled further down: the array keeps one owner.
  exit->successors = callBlock->successors;
  exit->immediatePostDominator = callBlock->immediatePostDominator;
  if (entry->immediateDominator != nullptr) raiseBackendErrorInCore(state);
  entry->immediateDominator = callBlock->immediateDominator;
  for (std::uint32_t k = 0; k < exit->successorCount; ++k) {
    HwBlock* successor = exit->successors[k].block;
    const std::uint32_t p = exit->successors[k].slot;
    if (successor == nullptr || p >= successor->predecessorCount || successor->predecessors == nullptr)
      raiseBackendErrorInCore(state);
    BlockEdge& back = successor->predecessors[p];
    // Each edge is stored at both ends: successor entry k names slot p, and predecessor entry p
    // must name k. Since the array moved as a whole, the slots still hold and only the block has
    // to change.
    if (back.block != callBlock || back.slot != k) raiseBackendErrorInCore(state);
    back.block = exit;
  }
  callBlock->successors = nullptr;
  callBlock->successorCount = 0;
  callBlock->terminatorKind = TERMINATOR_UNSET;
  // Without this flag the next simplification would return at once and leave the new jumps
  // unfolded.
  container->cfgChanged = 1;
  if (removeBlockIfUnreachable(state, callBlock) == 0) raiseBackendErrorInCore(state);
}

// Makes the three opcodes below write mask 15 in their first destination, unless they already
// write the low three lanes. The mask is widened in place, widened after a source swap, or, when
// neither is possible, the result goes through a temporary.
void applyErrataWorkaroundInBlock(BackendState* state, HwBlock* block, void*) {
  for (HwInstruction* inst = block->firstInstruction; inst;) {
    // Read before any change, so a merge inserted after this instruction is not visited.
    HwInstruction* next = inst->blockNext;
    const std::uint32_t opcode = inst->opcode;
    if ((opcode != HwOpcode::OPCODE_75_UNNAMED && opcode != HwOpcode::HALF_SELECT &&
         opcode != HwOpcode::OPCODE_91_UNNAMED) ||
        inst->destinationCount == 0 || inst->destinations[0].registerType == REG_BLOCK_LOCAL) {
      inst = next;
      continue;
    }
    const std::uint32_t write = inst->writeMasks[0];
    const std::uint32_t live = inst->liveMasks[0];
    bool split = false;
    if ((write & 7) == 7) {
      inst = next;
      continue;
    }
    // A live channel outside the write mask must keep its old value, which a wider write would
    // destroy. With write 3 and live 7, channel bit 4 is such a channel, so the write is split.
    if ((live & ~write) != 0) {
      split = true;
    } else if (opcode == HwOpcode::HALF_SELECT) {
      if (write != 3 && write != 12) raiseBackendErrorInCore(state);
      if (write == 12) swapClass26Sources(state, inst);
      inst->writeMasks[0] = 15;
    } else if (write == 1 || write == 3 || write == 4 || write == 9 || write == 12 ||
               hasSymmetricSources(state, inst)) {
      // The extra lanes written are dead here, so widening loses nothing.
      inst->writeMasks[0] = 15;
    } else if (write == 2 || write == 6 || write == 8) {
      swapClass26Sources(state, inst);
      inst->writeMasks[0] = 15;
    } else {
      // Reached, for example, by masks 5, 10, 11, 13 and 14 when the sources are not symmetric.
      split = true;
    }
    if (split) {
      // The full write goes to a fresh temporary, and a merge puts its written channels
      // into the real destination.
      const std::uint32_t temporary = newTemporary(state);
      const bool halves = opcode == HwOpcode::HALF_SELECT;
      HwInstruction* merge = createInstruction(state);
      setOpcode(state, merge, halves ? HwOpcode::HALF_PACK : HwOpcode::PACKED_CHANNEL_MOVE);
      // The merge has to write under the same condition as the instruction it completes.
      copyPredicate(state, merge, inst);
      paramWords(merge)[2] = 0;
      // Takes the real destination before the instruction is redirected to the temporary below.
      // With the original write mask, the merge leaves the other channels of that register
      // untouched.
      setDestination(state, merge, 0, &inst->destinations[0]);
      merge->writeMasks[0] = write;
      merge->liveMasks[0] = live;
      const std::uint32_t format = halves ? FORMAT_HALF : FORMAT_PACKED;
      setSourceRegister(state, merge, 0, REG_TEMPORARY, temporary, format);
      setSourceRegister(state, merge, 1, REG_TEMPORARY, temporary, format);
      setPairedOperandWord(state, merge, 0, 0);
      setPairedOperandWord(state, merge, 1, halves ? 2 : 1);
      insertInstructionAfter(state, block, merge, inst);
      // Starts from a copy so that the destination's other fields survive; only the register
      // changes.
      HwArgument destination = inst->destinations[0];
      destination.registerType = REG_TEMPORARY;
      destination.registerNumber = temporary;
      setDestination(state, inst, 0, &destination);
      inst->writeMasks[0] = 15;
      inst->liveMasks[0] = halves ? 15 : 3;
    }
    inst = next;
  }
}

}  // namespace vorna
