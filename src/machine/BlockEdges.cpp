// Block edges, terminators and joins of the machine IR.
#include "machine/BlockEdges.h"

#include "machine/BackendError.h"
#include "machine/BackendMemory.h"
#include "machine/BackendState.h"
#include "machine/CoreDescription.h"
#include "machine/HwFunction.h"
#include "machine/HwInstruction.h"
#include "machine/HwParamClasses.h"
#include "machine/OperandEditing.h"

namespace vorna {

namespace {

// Tells the owning graph that its edges changed; a block whose `function` is null has no graph to
// tell.
void markChanged(HwBlock* block) {
  if (block->function) block->function->cfgChanged = 1;
}

// Edge arrays are exact-sized: every change reallocates them.
void resizeEdges(BackendState* state, BlockEdge*& edges, std::uint32_t oldCount, std::uint32_t newCount) {
  // The buffer call works on a void pointer, so the array goes through a local and is stored back,
  // as the block may have moved. Callers must write the entries gained by growing.
  void* block = edges;
  reallocateBuffer(state, block, sizeof(BlockEdge) * oldCount, sizeof(BlockEdge) * newCount, &block);
  edges = static_cast<BlockEdge*>(block);
}

// Adds {from, slot} to target's predecessors and records the new index at the other end.
void addPredecessorEntry(BackendState* state, HwBlock* target, HwBlock* from, std::uint32_t slot) {
  const std::uint32_t index = target->predecessorCount;
  // Before predecessor lists are built, a target without an array only counts its predecessors.
  // The index is still handed out and stored in the successor below, so the edge has a number
  // until buildPredecessorLists assigns the final one.
  if (predecessorListsBuilt(state) || target->predecessors != nullptr) {
    resizeEdges(state, target->predecessors, index, index + 1);
    target->predecessors[index] = BlockEdge{from, slot};
  }
  target->predecessorCount = index + 1;
  // Completes the pair: `from->successors[slot]` names this entry and the entry names `slot`. The
  // caller must already have allocated the successor array and set the entry's block.
  from->successors[slot].slot = index;
}

// The predecessor entry that successor slot i of `block` names, checked to point back.
BlockEdge& farPredecessorEntry(BackendState* state, HwBlock* block, std::uint32_t i) {
  // The rule behind the edge code: if `block->successors[i]` is {T, s}, then `T->predecessors[s]`
  // is {block, i}. For example, successor 1 holding {T, 3} needs entry 3 of T to hold {block, 1}.
  // The caller guarantees that `i` is below the successor count.
  const BlockEdge& edge = block->successors[i];
  HwBlock* target = edge.block;
  if (target == nullptr || edge.slot >= target->predecessorCount || target->predecessors == nullptr)
    raiseEdgeInternalError(state);
  BlockEdge& back = target->predecessors[edge.slot];
  if (back.block != block || back.slot != i) raiseEdgeInternalError(state);
  return back;
}

// The same where the far end may still lack its array (before predecessor lists are
// built): null then.
BlockEdge* farPredecessorEntryIfKept(BackendState* state, HwBlock* block, std::uint32_t i) {
  HwBlock* target = block->successors[i].block;
  if (target == nullptr) raiseEdgeInternalError(state);
  // A missing array is acceptable only while lists are unbuilt; afterwards the call below reports
  // it as an internal error.
  if (target->predecessors == nullptr && !predecessorListsBuilt(state)) return nullptr;
  return &farPredecessorEntry(state, block, i);
}

void checkTwoWay(BackendState* state, const HwBlock* block) {
  if (block->terminatorKind != TERMINATOR_BRANCH || block->successorCount != 2) raiseEdgeInternalError(state);
}

// Turns a two-way block whose kept edge is {target, slot} into a jump over that edge.
void shrinkToJump(BackendState* state, HwBlock* block, std::uint32_t keptEdge, HwBlock* target, std::uint32_t slot) {
  // The dropped edge must already be gone from its target's predecessors, and `slot` must be the
  // kept edge's index after that removal.
  if (slot >= target->predecessorCount) raiseEdgeInternalError(state);
  if (target->predecessors) {
    BlockEdge& back = target->predecessors[slot];
    if (back.block != block || back.slot != keptEdge) raiseEdgeInternalError(state);
    // A jump has its single edge in slot 0, so a kept edge that was slot 1 must be renamed at the
    // far end too.
    back.slot = 0;
  }
  // Shrinking to one entry cuts off the kept edge when it was slot 1. Entry 0 is therefore
  // rewritten from the `target` and `slot` arguments, not from the array.
  resizeEdges(state, block->successors, block->successorCount, 1);
  block->successors[0] = BlockEdge{target, slot};
  block->successorCount = 1;
  block->terminatorKind = TERMINATOR_JUMP;
  block->edgeMark = 0;
  markChanged(block);
}

}  // namespace

// False only when the option bit and core feature 27 are both set and erratum bit 22 is clear; a
// null errata table counts as clear. Both setting up a predicated branch and resetting a
// terminator ask this before touching `divergentBranchCount`.
bool divergentBranchesCounted(const BackendState* state) {
  const bool option = (state->optionBits2 & 1) != 0;
  const bool feature = hasCoreFeature1(state->core, 27);
  const bool errata = state->coreErrata != nullptr && ((state->coreErrata[0] >> 22) & 1) != 0;
  return !(option && feature && !errata);
}

// Closes the gap at `slot` and keeps the order of the rest, since join sources are matched to
// predecessors by position. The removed edge's own successor entry is left alone, so the caller
// must drop or overwrite it. Join sources must be removed first, while the counts still agree.
void removePredecessorEntry(BackendState* state, HwBlock* block, std::uint32_t slot) {
  const std::uint32_t count = block->predecessorCount;
  if (slot >= count) raiseEdgeInternalError(state);
  // Without an array there is nothing to renumber: only the count drops, and buildPredecessorLists
  // later assigns the slots.
  if (block->predecessors == nullptr) {
    if (predecessorListsBuilt(state)) raiseEdgeInternalError(state);
    block->predecessorCount = count - 1;
    return;
  }
  BlockEdge* kept = allocateBackendArray<BlockEdge>(state, count - 1);
  std::uint32_t k = 0;
  for (std::uint32_t j = 0; j < count; ++j) {
    if (j == slot) continue;
    const BlockEdge& edge = block->predecessors[j];
    // Entries before the gap keep their index; each later one moves down by one and its source
    // block must learn the new number. Removing slot 1 of 4 turns entries 2 and 3 into 1 and 2.
    if (k != j) {
      HwBlock* from = edge.block;
      if (from == nullptr || edge.slot >= from->successorCount) raiseEdgeInternalError(state);
      BlockEdge& forward = from->successors[edge.slot];
      if (forward.block != block || forward.slot != j) raiseEdgeInternalError(state);
      forward.slot = k;
    }
    kept[k++] = edge;
  }
  // The old array is released only after the loop, which reads the entries from it.
  freeBackendBlock(state, block->predecessors);
  block->predecessors = kept;
  block->predecessorCount = count - 1;
}

// The mirror of removePredecessorEntry: later successors move down and their far ends are
// renumbered, so removing slot 0 of 3 makes edges 1 and 2 into 0 and 1. The removed edge's
// predecessor entry at its target and the block's terminator are not touched; the caller has to
// deal with both.
void removeSuccessorEntry(BackendState* state, HwBlock* block, std::uint32_t slot) {
  const std::uint32_t count = block->successorCount;
  if (slot >= count || block->successors == nullptr) raiseEdgeInternalError(state);
  BlockEdge* kept = allocateBackendArray<BlockEdge>(state, count - 1);
  std::uint32_t k = 0;
  for (std::uint32_t i = 0; i < count; ++i) {
    if (i == slot) continue;
    if (k != i) {
      if (BlockEdge* back = farPredecessorEntryIfKept(state, block, i)) back->slot = k;
    }
    kept[k++] = block->successors[i];
  }
  freeBackendBlock(state, block->successors);
  block->successors = kept;
  block->successorCount = count - 1;
}

void removeJoinSource(BackendState* state, HwInstruction* join, std::uint32_t slot) {
  const std::uint32_t n = join->sourceCount;
  // A join keeps at least two sources; with fewer there is nothing a move could keep.
  if (join->opcode != HwOpcode::JOIN || n < 2 || slot >= n || join->destinationCount == 0)
    raiseEdgeInternalError(state);
  // Going upwards, each source lands in a slot whose own value has already moved on or is the one
  // being removed. With four sources and slot 1 removed, source 2 goes to 1 and source 3 to 2.
  for (std::uint32_t i = slot + 1; i < n; ++i) transferSourceArgument(state, join, i - 1, join, i);
  if (n > 2) {
    setSourceCount(state, join, n - 1);
    return;
  }
  // With two sources, one remains in slot 0 and the join becomes a move. The kind is read before
  // the opcode changes, while `params` still holds join parameters.
  const bool vectorJoin = static_cast<const JoinParams*>(join->params)->w3 != 0;
  if (vectorJoin) {
    setOpcode(state, join, HwOpcode::VECTOR_MOVE);
    join->writeMasks[0] = join->liveMasks[0];
    std::uint32_t* words = paramWords(join);
    words[0] = 0x688;
    words[12] = join->destinations[0].dataFormat;
    // Source 0 carries the surviving value; leftover sources from 1 up to 4 are reset.
    for (std::uint32_t i = 1; i < join->sourceCount && i <= 4; ++i) resetSourceArgument(state, join, i);
  } else {
    setOpcode(state, join, join->destinations[0].registerType == REG_PREDICATE ? 2 : 1);
  }
}

// Source i of a join belongs to predecessor i, so every join of the block loses the same slot.
// Call this before removePredecessorEntry: the check below compares the source count with the
// predecessor count as it stood before the edge went.
void removeJoinSources(BackendState* state, HwBlock* block, std::uint32_t slot) {
  for (JoinParams* p = block->joinHead; p;) {
    HwInstruction* join = p->owner;
    JoinParams* next = p->next;  // a join turned into a move leaves the list
    if (join == nullptr || join->opcode != HwOpcode::JOIN || join->block != block ||
        join->sourceCount != block->predecessorCount)
      raiseEdgeInternalError(state);
    removeJoinSource(state, join, slot);
    p = next;
  }
}

// Replaces whatever ended the block with a jump. The new edge goes at the end of the target's
// predecessors, and joins there gain no source for it here. The old terminator is reset before
// `terminatorKind` is overwritten, because the reset chooses what to release by that field.
void setBlockJump(BackendState* state, HwBlock* block, HwBlock* target) {
  clearBlockSuccessors(state, block);
  resetBlockTerminator(state, block);
  block->successors = allocateBackendArray<BlockEdge>(state, 1);
  block->successors[0].block = target;
  block->successorCount = 1;
  addPredecessorEntry(state, target, block, 0);
  block->terminatorKind = TERMINATOR_JUMP;
  block->edgeMark = 0;
  markChanged(block);
}

namespace {

// Shared part of the two branch setters, which have already sent equal targets to setBlockJump.
// The caller fills in condition, marks and uniformity afterwards: resetBlockTerminator must still
// see the old `isUniform`.
void setTwoWay(BackendState* state, HwBlock* block, HwBlock* target0, HwBlock* target1) {
  resetBlockTerminator(state, block);
  clearBlockSuccessors(state, block);
  block->terminatorKind = TERMINATOR_BRANCH;
  block->successors = allocateBackendArray<BlockEdge>(state, 2);
  block->successors[0].block = target0;
  block->successors[1].block = target1;
  block->successorCount = 2;
  addPredecessorEntry(state, target0, block, 0);
  addPredecessorEntry(state, target1, block, 1);
}

}  // namespace

void setBlockConditional(BackendState* state, HwBlock* block, HwBlock* target0, HwBlock* target1,
                         std::uint32_t isUniform) {
  // Two edges to one target decide nothing, so a jump is made instead and `isUniform` is ignored.
  if (target0 == target1) {
    setBlockJump(state, block, target0);
    return;
  }
  setTwoWay(state, block, target0, target1);
  block->condition.registerType = 32;
  block->edgeMarks = 0;
  block->isUniform = isUniform;
}

void setBlockPredicatedBranch(BackendState* state, HwBlock* block, std::uint32_t predicate, HwBlock* target0,
                              HwBlock* target1, std::uint32_t isUniform) {
  if (target0 == target1) {
    setBlockJump(state, block, target0);
    return;
  }
  // Checked after the equal-target case, so a branch that turns into a jump may come without a
  // predicate.
  if (predicate == 0xFFFFFFFFu) raiseEdgeInternalError(state);
  setTwoWay(state, block, target0, target1);
  // The chain entry is initialised before the predicate is set, and only after setTwoWay, whose
  // reset takes the old condition's entry off its chain.
  initChainEntry(&block->conditionEntry, block, ENTRY_BRANCH_CONDITION, 0xFFFFFFFFu);
  setBlockBranchPredicate(state, block, predicate);
  block->isUniform = isUniform;
  // Counted only now, after setTwoWay has settled the old terminator's share of the counter.
  if (isUniform == 0 && divergentBranchesCounted(state)) ++state->divergentBranchCount;
  block->branchClass = 0;
  block->edgeMarks = 0;
}

// The block takes over `selector` and `caseValues`: resetBlockTerminator frees them with the
// terminator. They must therefore not be the ones the block already holds, which are freed here
// before the new ones are stored. A target may appear several times and gets one predecessor entry
// for each case.
void setBlockSwitch(BackendState* state, HwBlock* block, std::uint32_t n, HwBlock* const* targets,
                    HwArgument* selector, std::uint32_t hasDefault, std::uint32_t* caseValues) {
  resetBlockTerminator(state, block);
  clearBlockSuccessors(state, block);
  block->terminatorKind = TERMINATOR_SWITCH;
  state->flags3 |= 0x8;
  block->successors = allocateBackendArray<BlockEdge>(state, n);
  block->isUniform = 0;
  ++state->divergentBranchCount;
  block->edgeMarkTable = allocateBackendArray<std::uint32_t>(state, n);
  block->selector = selector;
  block->hasDefault = hasDefault;
  block->caseValues = caseValues;
  initChainEntry(&block->selectorEntries.registerEntry, block, ENTRY_SWITCH_SELECTOR, 0xFFFFFFFFu);
  block->selectorEntries.indexEntry = nullptr;
  for (std::uint32_t i = 0; i < n; ++i) {
    block->successors[i].block = targets[i];
    block->successorCount = i + 1;
    addPredecessorEntry(state, targets[i], block, i);
  }
  markChanged(block);
}

// Detaches the block from its targets, first taking the matching join sources, then the
// predecessor entries. The terminator kind and its data stay, so callers pair this with
// resetBlockTerminator.
void clearBlockSuccessors(BackendState* state, HwBlock* block) {
  // Each removal renumbers later entries of the same target, so the far end is read
  // afresh for every slot.
  for (std::uint32_t i = 0; i < block->successorCount; ++i) {
    // If both edges of a branch go to T at slots 0 and 1, removing the first makes the second slot
    // 0, and the next round must read that 0.
    HwBlock* target = block->successors[i].block;
    const std::uint32_t slot = block->successors[i].slot;
    if (target == nullptr) raiseEdgeInternalError(state);
    // Called for its consistency check alone; the returned entry is not needed.
    farPredecessorEntryIfKept(state, block, i);
    removeJoinSources(state, target, slot);
    removePredecessorEntry(state, target, slot);
  }
  freeBackendBlock(state, block->successors);
  block->successorCount = 0;
}

// Releases what the current terminator owns and takes its entries off their chains.
// `terminatorKind` itself stays, so a second call would release the same data again; callers set a
// new kind afterwards.
void resetBlockTerminator(BackendState* state, HwBlock* block) {
  const std::uint32_t kind = block->terminatorKind;
  if (kind == TERMINATOR_BRANCH) {
    removeChainEntryAndQueue(state, &block->conditionEntry);
  } else if (kind == TERMINATOR_SWITCH) {
    removeChainEntryAndQueue(state, &block->selectorEntries.registerEntry);
    removeChainEntryAndQueue(state, block->selectorEntries.indexEntry);
    freeBackendBlock(state, block->selectorEntries.indexEntry);
    freeBackendBlock(state, block->edgeMarkTable);
    freeBackendBlock(state, block->selector);
    freeBackendBlock(state, block->caseValues);
  }
  if ((kind == TERMINATOR_BRANCH || kind == TERMINATOR_SWITCH) && block->isUniform == 0 &&
      divergentBranchesCounted(state)) {
    // The counter is unsigned, so a decrement at zero would wrap; that is reported as an internal
    // error instead.
    if (state->divergentBranchCount == 0) raiseEdgeInternalError(state);
    --state->divergentBranchCount;
  }
}

// Exchanges only the two edges. The condition is left as it is, so the branch now goes the other
// way unless the caller inverts it.
void swapBranchTargets(BackendState* state, HwBlock* block) {
  checkTwoWay(state, block);
  BlockEdge first = block->successors[0];
  block->successors[0] = block->successors[1];
  block->successors[1] = first;
  // The far ends still name the old slots: 1 for the new slot 0, 0 for the new slot 1.
  for (std::uint32_t i = 0; i < 2; ++i) {
    HwBlock* target = block->successors[i].block;
    if (target == nullptr) raiseEdgeInternalError(state);
    // A target that only counts its predecessors holds no entry to rename.
    if (target->predecessors == nullptr) {
      if (predecessorListsBuilt(state)) raiseEdgeInternalError(state);
      continue;
    }
    if (block->successors[i].slot >= target->predecessorCount) raiseEdgeInternalError(state);
    BlockEdge& back = target->predecessors[block->successors[i].slot];
    if (back.block != block || back.slot != 1 - i) raiseEdgeInternalError(state);
    back.slot = i;
  }
}

// For a branch whose edges both reach one target: `keptEdge` chooses which predecessor entry
// survives. Unlike dropBranchEdge, this leaves the target's joins alone.
void collapseBranchToJump(BackendState* state, HwBlock* block, std::uint32_t keptEdge) {
  checkTwoWay(state, block);
  if (keptEdge > 1) raiseEdgeInternalError(state);
  HwBlock* target = block->successors[0].block;
  if (target != block->successors[1].block) raiseEdgeInternalError(state);
  farPredecessorEntryIfKept(state, block, 0);
  farPredecessorEntryIfKept(state, block, 1);
  std::uint32_t k = block->successors[keptEdge].slot;
  const std::uint32_t d = block->successors[1 - keptEdge].slot;
  removePredecessorEntry(state, target, d);
  // Removing entry d moves later entries down, and the local copy has to follow: with d = 1 and k
  // = 3, the kept edge is now entry 2.
  if (d < k) --k;
  resetBlockTerminator(state, block);
  shrinkToJump(state, block, keptEdge, target, k);
}

// Any nonzero `droppedEdge` means edge 1. The dropped target stays in the graph even if this was
// its last predecessor.
void dropBranchEdge(BackendState* state, HwBlock* block, std::uint32_t droppedEdge) {
  checkTwoWay(state, block);
  const std::uint32_t dropped = droppedEdge != 0 ? 1 : 0;
  const std::uint32_t other = 1 - dropped;
  HwBlock* droppedTarget = block->successors[dropped].block;
  const std::uint32_t d = block->successors[dropped].slot;
  HwBlock* keptTarget = block->successors[other].block;
  std::uint32_t k = block->successors[other].slot;
  removeJoinSources(state, droppedTarget, d);
  removePredecessorEntry(state, droppedTarget, d);
  // The kept slot shifts only if both edges share a target: with d = 0 and k = 1, it becomes 0. In
  // different targets the two indices are unrelated.
  if (keptTarget == droppedTarget && k > d) --k;
  resetBlockTerminator(state, block);
  shrinkToJump(state, block, other, keptTarget, k);
}

void retargetBlockEdge(BackendState* state, HwBlock* block, std::uint32_t slot, HwBlock* newTarget) {
  if (slot >= block->successorCount || newTarget == nullptr || newTarget->function != block->function)
    raiseEdgeInternalError(state);
  // The old block and slot must be read for the removal before the entry is overwritten;
  // addPredecessorEntry then stores the new slot in this same entry. The edge becomes the new
  // target's last predecessor, and joins at either end are not adjusted.
  BlockEdge& edge = block->successors[slot];
  removePredecessorEntry(state, edge.block, edge.slot);
  edge.block = newTarget;
  addPredecessorEntry(state, newTarget, block, slot);
  markChanged(block);
}

// Appends the predecessors of `from` to those of `to` in their order: with two already there,
// three moved ones become entries 2, 3 and 4. A nonzero `mark` also marks each moved edge in its
// source block.
void redirectBlockPredecessors(BackendState* state, HwBlock* from, HwBlock* to, std::uint32_t mark) {
  if (!predecessorListsBuilt(state)) raiseEdgeInternalError(state);
  if (from == to) raiseEdgeInternalError(state);
  const std::uint32_t moved = from->predecessorCount;
  const std::uint32_t base = to->predecessorCount;
  if ((moved != 0 && from->predecessors == nullptr) || (base != 0 && to->predecessors == nullptr))
    raiseEdgeInternalError(state);
  resizeEdges(state, to->predecessors, base, base + moved);
  for (std::uint32_t j = 0; j < moved; ++j) {
    const BlockEdge edge = from->predecessors[j];
    HwBlock* p = edge.block;
    if (p == nullptr || edge.slot >= p->successorCount) raiseEdgeInternalError(state);
    BlockEdge& forward = p->successors[edge.slot];
    if (forward.block != from || forward.slot != j) raiseEdgeInternalError(state);
    // Both ends are rewritten together; the source keeps its successor slot, so its condition or
    // case numbering still fits.
    forward = BlockEdge{to, base + j};
    to->predecessors[base + j] = edge;
    if (mark) markBlockEdge(state, p, edge.slot);
  }
  HwBlockGraph* owner = from->function;
  // The entry role moves along with the incoming edges.
  if (owner && owner->entryBlock == from) owner->entryBlock = to;
  to->predecessorCount = base + moved;
  freeBackendBlock(state, from->predecessors);
  from->predecessorCount = 0;
  if (owner) {
    owner->orderTag = nullptr;
    owner->cfgChanged = 1;
  }
}

// Appends the successors of `from` to those of `to`. Each target keeps its predecessor entry at
// the same index and only the block named there changes, so join sources still line up. Terminator
// kind, condition and marks are not moved; the caller has to set them.
void moveBlockSuccessors(BackendState* state, HwBlock* from, HwBlock* to) {
  if (!predecessorListsBuilt(state)) raiseEdgeInternalError(state);
  if (from == to) raiseEdgeInternalError(state);
  const std::uint32_t moved = from->successorCount;
  const std::uint32_t base = to->successorCount;
  resizeEdges(state, to->successors, base, base + moved);
  for (std::uint32_t j = 0; j < moved; ++j) {
    // This check expects the far end to name `from` and slot j, so it must run before the entry is
    // overwritten.
    BlockEdge& back = farPredecessorEntry(state, from, j);
    back = BlockEdge{to, base + j};
    to->successors[base + j] = from->successors[j];
  }
  HwBlockGraph* owner = from->function;
  if (owner && owner->exitBlock == from) owner->exitBlock = to;
  to->successorCount = base + moved;
  freeBackendBlock(state, from->successors);
  from->successorCount = 0;
  if (owner) {
    owner->orderTag = nullptr;
    owner->cfgChanged = 1;
  }
}

// Puts a new jump block on one incoming edge. It takes over the same predecessor slot in `block`,
// so joins there need no change, and the source block's terminator keeps its slot numbering.
HwBlock* splitIncomingEdge(BackendState* state, HwBlock* block, std::uint32_t predecessorSlot) {
  if (predecessorSlot >= block->predecessorCount || block->predecessors == nullptr || block->function == nullptr)
    raiseEdgeInternalError(state);
  const BlockEdge incoming = block->predecessors[predecessorSlot];
  HwBlock* p = incoming.block;
  if (p == nullptr || incoming.slot >= p->successorCount) raiseEdgeInternalError(state);
  BlockEdge& forward = p->successors[incoming.slot];
  if (forward.block != block || forward.slot != predecessorSlot) raiseEdgeInternalError(state);
  HwBlock* middle = createBlock(state, block->function);
  middle->terminatorKind = TERMINATOR_JUMP;
  middle->edgeMark = 0;
  middle->predecessors = allocateBackendArray<BlockEdge>(state, 1);
  middle->predecessors[0] = incoming;
  middle->predecessorCount = 1;
  middle->successors = allocateBackendArray<BlockEdge>(state, 1);
  middle->successors[0] = BlockEdge{block, predecessorSlot};
  middle->successorCount = 1;
  // Done last, as the middle block's own entries were copied from the old edge.
  forward = BlockEdge{middle, 0};
  block->predecessors[predecessorSlot] = BlockEdge{middle, 0};
  return middle;
}

// Undoes a split: `block` goes straight to `finalTarget`, and the jump block between them is
// deleted. That block must have this edge as its only predecessor. Its instructions are not looked
// at here, so the caller must know they can go.
void bypassJumpBlock(BackendState* state, HwBlock* block, std::uint32_t slot, HwBlock* finalTarget) {
  if (finalTarget == nullptr || block->function != finalTarget->function || slot >= block->successorCount)
    raiseEdgeInternalError(state);
  HwBlock* jump = block->successors[slot].block;
  if (jump == nullptr || jump->terminatorKind != TERMINATOR_JUMP || jump->successorCount != 1 ||
      jump->successors[0].block != finalTarget || jump->predecessorCount != 1)
    raiseEdgeInternalError(state);
  if (jump->predecessors && (jump->predecessors[0].block != block || jump->predecessors[0].slot != slot))
    raiseEdgeInternalError(state);
  const std::uint32_t p = jump->successors[0].slot;
  if (p >= finalTarget->predecessorCount) raiseEdgeInternalError(state);
  // The edge inherits the jump block's slot p in the final target, so predecessor order and join
  // sources there stay as they were.
  block->successors[slot] = BlockEdge{finalTarget, p};
  if (finalTarget->predecessors) finalTarget->predecessors[p] = BlockEdge{block, slot};
  // The jump block is cut loose without removePredecessorEntry, because slot p now belongs to
  // `block`. With both counts at zero it must prove removable, or the graph is inconsistent.
  freeBackendBlock(state, jump->predecessors);
  freeBackendBlock(state, jump->successors);
  jump->predecessorCount = 0;
  jump->successorCount = 0;
  if (removeBlockIfUnreachable(state, jump) == 0) raiseEdgeInternalError(state);
  markChanged(block);
}

// Each terminator keeps its marks differently: one flag for a jump, a bit per edge for a branch
// (slot 1 sets value 2), and a table entry per case for a switch.
void markBlockEdge(BackendState* state, HwBlock* block, std::uint32_t slot) {
  if (slot >= block->successorCount) raiseEdgeInternalError(state);
  switch (block->terminatorKind) {
    case TERMINATOR_JUMP: block->edgeMark = 1; return;
    case TERMINATOR_BRANCH: block->edgeMarks |= 1u << slot; return;
    case TERMINATOR_SWITCH: block->edgeMarkTable[slot] = 1; return;
    default: raiseEdgeInternalError(state);
  }
}

// Handles one block's outgoing edges, so it has to run once for each block; a repeated run would
// overflow the capacity and raise the error. Predecessor order follows the order in which blocks
// are visited.
void buildPredecessorLists(BackendState* state, HwBlock* block) {
  for (std::uint32_t j = 0; j < block->successorCount; ++j) {
    HwBlock* target = block->successors[j].block;
    if (target == nullptr) raiseEdgeInternalError(state);
    // The first edge to reach a target turns its count into the capacity and restarts the count as
    // a fill position. A target counted at 2 gets two entries, and its count goes 0, 1, 2.
    if (target->predecessors == nullptr) {
      if (target->predecessorCount == 0) raiseEdgeInternalError(state);
      target->predecessors = allocateBackendArray<BlockEdge>(state, target->predecessorCount);
      target->predecessorCapacity = target->predecessorCount;
      target->predecessorCount = 0;
    }
    // The counted predecessors bound the array: an edge beyond them is a graph whose
    // counts went wrong before the arrays existed.
    if (target->predecessorCount >= target->predecessorCapacity) raiseEdgeInternalError(state);
    target->predecessors[target->predecessorCount] = BlockEdge{block, j};
    block->successors[j].slot = target->predecessorCount;
    ++target->predecessorCount;
  }
}

// Needs built predecessor lists. The redirect must come first: if the jump were already there, its
// edge would be redirected too and the new block would jump to itself.
HwBlock* insertBlockBefore(BackendState* state, HwBlock* block) {
  HwBlock* front = createBlock(state, block->function);
  redirectBlockPredecessors(state, block, front, 0);
  setBlockJump(state, front, block);
  return front;
}

// Writes three words to `testRecord`: the code looked up for `comparison`, then two zeros. Values
// 0 to 8 are accepted, the table's index range; 5 gives code 7, while 0, 7 and 8 share code 0.
void encodeTestCondition(BackendState* state, std::uint32_t comparison, std::uint32_t* testRecord) {
  static constexpr std::uint32_t CODES[9] = {0, 2, 4, 3, 5, 7, 6, 0, 0};
  if (comparison > 8) raiseEdgeInternalError(state);
  testRecord[0] = CODES[comparison];
  testRecord[1] = 0;
  testRecord[2] = 0;
}

}  // namespace vorna
