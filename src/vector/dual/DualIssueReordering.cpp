// Dual issue: bringing a pair together. Every instruction of the block keeps how far it can
// move up and down; a pair is tried with the few reorderings that let the two stand at one
// place, and with each the VDUAL forms (also with exchanged sources). A move keeps the live
// masks of internal registers right for the new order; a rejected pair leaves the block, its
// live masks and preserved sources as they were.
#include <initializer_list>

#include "machine/BackendMemory.h"
#include "machine/BackendState.h"
#include "machine/ChainQueries.h"
#include "machine/ChannelUsage.h"
#include "machine/HwFunction.h"
#include "machine/HwInstruction.h"
#include "machine/InstructionLinks.h"
#include "machine/InstructionPlacement.h"
#include "machine/InstructionPosition.h"
#include "machine/OperandEditing.h"
#include "machine/PagedStack.h"
#include "machine/RegisterChain.h"
#include "machine/RegisterUseSet.h"
#include "machine/vector/VectorModel.h"
#include "vector/dual/DualIssue.h"

namespace vorna {

namespace {

std::uint32_t positionOf(const HwInstruction* inst) { return static_cast<std::uint32_t>(instructionPosition(inst)); }

RegisterUseSet* newSet(BackendState* state) {
  RegisterUseSet* set = allocateBackendArray<RegisterUseSet>(state, 1);
  initRegisterUseSet(set);
  return set;
}

// The instruction's cached register sets, built on first use.
DualIssueInfo* withSets(BackendState* state, HwInstruction* inst) {
  DualIssueInfo* info = getDualIssueInfo(inst);
  if (info == nullptr) raiseVectorInternalError(state);
  if (info->reads == nullptr) {
    info->reads = newSet(state);
    collectReadRegisters(state, inst, info->reads);
  }
  if (info->writes == nullptr) {
    info->writes = newSet(state);
    collectWrittenRegisters(state, inst, info->writes);
  }
  if (info->compareSet == nullptr) {
    info->compareSet = newSet(state);
    collectCompareRegisters(state, inst, info->compareSet, nullptr);
  }
  return info;
}

bool touchesInternal(BackendState* state, RegisterUseSet* set) { return touchesAnyType7Register(state, set) != 0; }

// Whether one of the instruction's sources reads a register of the set.
bool readsFromSet(BackendState* state, const HwInstruction* inst, RegisterUseSet* set) {
  for (std::uint32_t j = 0; j < inst->sourceCount; ++j) {
    const HwArgument& source = inst->sources[j];
    const std::uint32_t type = source.registerType;
    const bool tracked = type == REG_TEMPORARY || type == REG_HARDWARE_1 || type == REG_HARDWARE_2 ||
                         type == REG_INDEX || type == REG_BLOCK_LOCAL;
    if (tracked && getRegisterUseChannels(state, set, type, source.registerNumber) != 0) return true;
  }
  return false;
}

// Whether `moving` cannot be moved past `other`.
bool stops(BackendState* state, HwInstruction* moving, HwInstruction* other) {
  DualIssueInfo* m = withSets(state, moving);
  DualIssueInfo* o = withSets(state, other);
  if (!areRegisterUsesDisjoint(state, m->writes, o->reads)) return true;
  // An instruction that keeps its order ends the lifetimes of internal registers.
  const bool movingTouches = touchesInternal(state, m->reads) || touchesInternal(state, m->writes);
  const bool otherTouches = touchesInternal(state, o->reads) || touchesInternal(state, o->writes);
  if ((m->writes->keepsOrder || m->reads->keepsOrder) && otherTouches) return true;
  if ((o->writes->keepsOrder || o->reads->keepsOrder) && movingTouches) return true;
  if (conflictsWithWrites(state, m->reads, other) || conflictsWithWrites(state, m->writes, other)) return true;
  return readsFromSet(state, moving, o->compareSet);
}

void recordPendingMove(HwInstruction* inst) {
  DualIssueInfo* info = getDualIssueInfo(inst);
  if (info == nullptr || info->operation.pendingMove != 0) return;
  info->operation.pendingMove = 1;
  info->operation.moveAfter = inst->blockPrevious;
}

bool isVdual(const HwInstruction* inst) { return inst->opcode == HwOpcode::VECTOR_TWO_DESTINATION_GROUPS; }

// How many instructions next to `inst` (above it or below it) it can pass, and the one that
// stops it (nullptr at the block's edge). The window bounds the walk, so a range costs the
// same however long the block is.
std::uint32_t reach(BackendState* state, HwInstruction* inst, bool up, HwInstruction** stop) {
  const std::uint32_t window = state->descriptionParameterA;
  std::uint32_t passed = 0;
  for (HwInstruction* x = up ? inst->blockPrevious : inst->blockNext; x; x = up ? x->blockPrevious : x->blockNext) {
    if ((window != 0xFFFFFFFFu && passed >= window) || stops(state, inst, x)) {
      *stop = x;
      return passed;
    }
    ++passed;
  }
  *stop = nullptr;
  return passed;
}

}  // namespace

std::uint32_t conflictsWithWrites(BackendState* state, RegisterUseSet* set, HwInstruction* other) {
  DualIssueInfo* o = withSets(state, other);
  if (!areRegisterUsesDisjoint(state, set, o->writes)) return 1;
  return touchesInternal(state, set) && touchesInternal(state, o->writes) ? 1 : 0;
}

const DualMovementRange& movementRangeOf(BackendState* state, DualIssuePlan* plan, HwInstruction* inst) {
  if (isVdual(inst)) raiseVectorInternalError(state);
  DualMovementRange& range = withSets(state, inst)->range;
  if (range.generation != 0 && range.generation == plan->rangeGeneration) return range;
  range.generation = plan->rangeGeneration;
  range.up = reach(state, inst, true, &range.upStop);
  range.down = reach(state, inst, false, &range.downStop);
  return range;
}

namespace {

std::uint32_t nextRangeGeneration(DualIssuePlan* plan) {
  std::uint32_t& last = plan->lastRangeGeneration;
  if (last < plan->rangeGeneration) last = plan->rangeGeneration;
  if (last < plan->blockRangeGeneration) last = plan->blockRangeGeneration;
  if (++last != 0) return last;
  // The numbers went round: no range may take an old number for a new order.
  for (HwInstruction* inst = plan->block->firstInstruction; inst; inst = inst->blockNext)
    if (DualIssueInfo* info = getDualIssueInfo(inst)) info->range.generation = 0;
  plan->askedGeneration = 0;
  last = 1;
  return last;
}

}  // namespace

void invalidateMovementRanges(DualIssuePlan* plan) {
  plan->rangeGeneration = nextRangeGeneration(plan);
  plan->blockRangeGeneration = plan->rangeGeneration;
}

void beginTentativeOrder(DualIssuePlan* plan) {
  plan->blockRangeGeneration = plan->rangeGeneration;
  plan->rangeGeneration = nextRangeGeneration(plan);
}

void endTentativeOrder(DualIssuePlan* plan) { plan->rangeGeneration = plan->blockRangeGeneration; }

std::uint32_t cannotMoveAbove(BackendState* state, DualIssuePlan* plan, HwInstruction* a, HwInstruction* b) {
  if (getDualIssueInfo(b) == nullptr) raiseVectorInternalError(state);
  const std::uint32_t from = positionOf(a), to = positionOf(b);
  if (from >= to) return 0;
  return movementRangeOf(state, plan, b).up >= to - from ? 0 : 1;
}

namespace {

// The instruction's cached read and compare sets are rebuilt on their next use: a preserved
// source added or removed changes what it reads.
void dropReadSets(BackendState* state, HwInstruction* inst) {
  DualIssueInfo* info = getDualIssueInfo(inst);
  if (info == nullptr) return;
  for (RegisterUseSet** set : {&info->reads, &info->compareSet}) {
    if (*set == nullptr) continue;
    clearRegisterUseSet(state, *set);
    freeBackendBlock(state, *set);
    *set = nullptr;
  }
}

// The instruction of an entry in an internal register's chain, which holds only sources,
// preserved sources and definitions of instructions of its block.
HwInstruction* movedPastEntryOwner(BackendState* state, const ChainEntry* entry) {
  if (entry->kind != ENTRY_PRESERVED_SOURCE && entry->kind != ENTRY_SOURCE && entry->kind != ENTRY_DESTINATION)
    raiseVectorInternalError(state);
  return static_cast<HwInstruction*>(entry->owner);
}

// A definition entry's destination index, checked against its instruction.
std::uint32_t definedDestination(BackendState* state, const ChainEntry* entry, const HwInstruction* owner) {
  if (entry->index >= owner->destinationCount) raiseVectorInternalError(state);
  return entry->index;
}

ChainEntry* internalRegisterEntry(BackendState* state, ChainEntryPair* pair) {
  if (pair->registerEntry.chain == nullptr) raiseVectorInternalError(state);
  return &pair->registerEntry;
}

// `inst` moved up from `former`: every internal register it writes is now written before the
// instructions it passed. Those that write the register too keep what it writes, and it keeps
// the channels that they read.
void keepLiveMasksAfterMovingUp(BackendState* state, HwInstruction* inst, std::uint32_t former,
                                PagedStack* undoStack) {
  for (std::uint32_t d = 0; d < inst->destinationCount; ++d) {
    if (inst->destinations[d].registerType != REG_BLOCK_LOCAL) continue;
    ChainEntry* own = internalRegisterEntry(state, &inst->destinationEntries[d]);
    // The entries of the instructions passed follow the instruction's own in the chain.
    auto lastPassed = [&]() {
      ChainEntry* last = own;
      for (ChainEntry* e = own->next; e; e = e->next) {
        HwInstruction* owner = movedPastEntryOwner(state, e);
        if (positionOf(owner) > former) break;
        last = e;
      }
      return last;
    };
    const std::uint32_t written = inst->writeMasks[d];
    for (ChainEntry* e = own->next, *end = lastPassed()->next; e != end; e = e->next) {
      if (e->kind != ENTRY_DESTINATION) continue;
      HwInstruction* owner = static_cast<HwInstruction*>(e->owner);
      if (owner == inst) continue;
      const std::uint32_t index = definedDestination(state, e, owner);
      dropReadSets(state, owner);
      if (written != 0) widenLiveMask(state, undoStack, owner, index, written);
    }
    // What is live after the instruction's new place: what the passed instructions read
    // before they write it, over what was live after its old place. The walk sees the
    // preserved sources the step above gave.
    const std::uint32_t live = inst->liveMasks[d];
    std::uint32_t needed = live;
    for (ChainEntry* e = lastPassed(); e != own; e = e->previous) {
      const HwInstruction* owner = static_cast<const HwInstruction*>(e->owner);
      if (owner == inst) continue;
      if (e->kind == ENTRY_DESTINATION)
        needed &= ~owner->writeMasks[definedDestination(state, e, owner)];
      else
        needed |= getChainEntryReadMask(state, e);
    }
    if ((live & ~needed) != 0) raiseVectorInternalError(state);
    dropReadSets(state, inst);
    if ((needed & ~live) != 0) widenLiveMask(state, undoStack, inst, d, needed & ~live);
  }
}

// `inst` moved down from `former`: every internal register it reads is now read after the
// instructions it passed. Those that write other channels of the register keep the ones it
// reads.
void keepLiveMasksAfterMovingDown(BackendState* state, HwInstruction* inst, std::uint32_t former,
                                  PagedStack* undoStack) {
  for (std::uint32_t j = 0; j < inst->sourceCount; ++j) {
    if (inst->sources[j].registerType != REG_BLOCK_LOCAL) continue;
    const std::uint32_t read = getSourceReadMask(state, inst, j);
    ChainEntry* own = internalRegisterEntry(state, &inst->sourceEntries[j]);
    for (ChainEntry* e = own->previous; e; e = e->previous) {
      HwInstruction* owner = movedPastEntryOwner(state, e);
      if (positionOf(owner) < former) break;
      if (e->kind != ENTRY_DESTINATION || owner == inst) continue;
      const std::uint32_t d = definedDestination(state, e, owner);
      if ((owner->writeMasks[d] & read) != 0) break;
      dropReadSets(state, owner);
      if (read != 0) widenLiveMask(state, undoStack, owner, d, read);
    }
  }
}

}  // namespace

void widenLiveMask(BackendState* state, PagedStack* undoStack, HwInstruction* inst, std::uint32_t d,
                   std::uint32_t channels) {
  if (undoStack == nullptr || d >= inst->destinationCount) raiseVectorInternalError(state);
  DualUndoEntry entry{inst, d, inst->liveMasks[d], 0};
  inst->liveMasks[d] |= channels;
  if (inst->preservedSources[d] == nullptr) {
    // The channels it does not write now pass through it.
    const HwArgument destination = inst->destinations[d];
    setPreservedSource(state, inst, d, &destination);
    entry.preservedSourceAdded = 1;
  } else if (!isSameArgument(inst->preservedSources[d], &inst->destinations[d])) {
    raiseVectorInternalError(state);
  }
  pushStack(state, undoStack, &entry);
  reclassifyDualIssueOperation(state, inst);
}

void undoLiveMaskWidenings(BackendState* state, PagedStack* undoStack) {
  if (undoStack == nullptr) return;
  while (isStackEmpty(undoStack) == 0) {
    const DualUndoEntry entry = *static_cast<const DualUndoEntry*>(peekStack(undoStack));
    popStack(state, undoStack);
    HwInstruction* inst = entry.instruction;
    inst->liveMasks[entry.destination] = entry.liveMask;
    if (entry.preservedSourceAdded != 0) setPreservedSource(state, inst, entry.destination, nullptr);
    dropReadSets(state, inst);
    reclassifyDualIssueOperation(state, inst);
  }
}

void moveInstructionBefore(BackendState* state, HwInstruction* inst, HwInstruction* position, PagedStack* undoStack) {
  if (position == inst) raiseVectorInternalError(state);
  HwBlock* block = inst->block;
  const std::uint32_t former = positionOf(inst);
  const std::uint32_t target = position != nullptr ? positionOf(position) : block->instructionCount;
  removeInstruction(state, block, inst);
  insertInstructionBefore(state, block, inst, position);
  // Internal registers keep their live masks in program order: the instructions passed
  // now stand on the other side of what the moved one reads and writes.
  if (target < former)
    keepLiveMasksAfterMovingUp(state, inst, former, undoStack);
  else if (target > former + 1)
    keepLiveMasksAfterMovingDown(state, inst, former, undoStack);
}

std::uint32_t planDualIssuePair(BackendState* state, DualIssueOperation* first, DualIssueOperation* second,
                                DualIssuePlan* plan) {
  HwInstruction* earlier = first->instruction;
  HwInstruction* later = second->instruction;
  if (positionOf(later) < positionOf(earlier)) {
    HwInstruction* t = earlier;
    earlier = later;
    later = t;
  }
  plan->earlier = earlier;
  plan->later = later;
  if (hasConsumer(earlier, later)) return 0;
  if (positionOf(later) == 0) raiseVectorInternalError(state);
  DualIssueInfo* e = getDualIssueInfo(earlier);
  DualIssueInfo* l = getDualIssueInfo(later);
  if (e == nullptr || l == nullptr || isVdual(earlier) || isVdual(later)) return 0;
  const std::uint32_t pe = positionOf(earlier), pl = positionOf(later);
  const std::uint32_t between = pl - pe - 1;
  const DualMovementRange earlierRange = movementRangeOf(state, plan, earlier);
  const DualMovementRange laterRange = movementRangeOf(state, plan, later);

  for (std::uint32_t s = 0; s < 3; ++s) plan->strategyAnchor[s] = plan->strategyPartner[s] = nullptr;
  // The later one moves up to the earlier, or the earlier down to the later.
  if (laterRange.up >= between) {
    plan->strategyAnchor[0] = earlier;
    plan->strategyPartner[0] = later;
  }
  if (earlierRange.down >= between) {
    plan->strategyAnchor[1] = later;
    plan->strategyPartner[1] = earlier;
  }
  // Or both meet just above what stops the earlier one on its way down, when the later one
  // can pass everything up to and including the earlier one.
  if (earlierRange.down > 0 && earlierRange.down < between && laterRange.up > between) {
    plan->strategyAnchor[2] = earlierRange.downStop;
    plan->strategyPartner[2] = later;
  }
  if (plan->strategyAnchor[0] == nullptr && plan->strategyAnchor[1] == nullptr && plan->strategyAnchor[2] == nullptr)
    return 0;

  HwBlock* block = plan->block;
  plan->freeCacheStale = 1;
  for (std::uint32_t s = 0; s < 3; ++s) {
    if (plan->strategyAnchor[s] == nullptr) continue;
    bool moved = false;
    if (later->blockPrevious != earlier || s == 2) {
      moved = true;
      if (s == 0) {
        recordPendingMove(later);
        moveInstructionBefore(state, later, earlier->blockNext, plan->undoStack);
      } else if (s == 1) {
        recordPendingMove(earlier);
        moveInstructionBefore(state, earlier, later, plan->undoStack);
      } else {
        HwInstruction* anchor = plan->strategyAnchor[2];
        recordPendingMove(earlier);
        moveInstructionBefore(state, earlier, anchor, plan->undoStack);
        recordPendingMove(later);
        moveInstructionBefore(state, later, anchor, plan->undoStack);
      }
    }
    plan->insertBefore = s == 1 ? later : earlier;
    plan->insertAfter = s == 1 ? earlier : later;
    if (moved) {
      beginTentativeOrder(plan);
      plan->freeCacheStale = 1;
    }
    DualIssueInfo* fi = getDualIssueInfo(first->instruction);
    DualIssueInfo* si = getDualIssueInfo(second->instruction);
    if (fi->classified && si->classified) {
      auto attempt = [&]() {
        if (first->highDestination && second->highDestination) return false;
        if (first->partialWrite && second->partialWrite) return false;
        if (!dualIssueOperationsCompatible(first, second)) return false;
        return chooseDualIssueForm(state, first, second, plan) != 0;
      };
      bool accepted = attempt();
      // Then with exchanged sources: the first, both, the second alone. A failed exchange
      // is taken back.
      if (!accepted && first->exchangeAvailable) {
        useExchangedSourceLayout(state, first);
        accepted = attempt();
        if (!accepted && second->exchangeAvailable) {
          useExchangedSourceLayout(state, second);
          accepted = attempt();
          if (!accepted) useExchangedSourceLayout(state, second);
        }
        if (!accepted) useExchangedSourceLayout(state, first);
      }
      if (!accepted && second->exchangeAvailable) {
        useExchangedSourceLayout(state, second);
        accepted = attempt();
        if (!accepted) useExchangedSourceLayout(state, second);
      }
      if (accepted) {
        // Only the two instructions of the pair take pending moves.
        for (DualIssueInfo* info : {e, l}) info->operation.pendingMove = 0;
        while (plan->undoStack != nullptr && popStack(state, plan->undoStack)) {
        }
        return 1;
      }
    }
    // Undo the strategy: every moved instruction goes back after the one it followed.
    for (HwInstruction* inst : {earlier, later}) {
      DualIssueInfo* info = getDualIssueInfo(inst);
      if (info == nullptr || info->operation.pendingMove == 0) continue;
      HwInstruction* after = info->operation.moveAfter;
      removeInstruction(state, block, inst);
      insertInstructionAfter(state, block, inst, after);
      info->operation.pendingMove = 0;
      info->operation.moveAfter = nullptr;
    }
    undoLiveMaskWidenings(state, plan->undoStack);
    if (moved) {
      endTentativeOrder(plan);
      plan->freeCacheStale = 1;
    }
  }
  return 0;
}

}  // namespace vorna
