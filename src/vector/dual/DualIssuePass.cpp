// Dual issue: the pairing pass. Block by block it looks for pairs of classified vector
// instructions that can stand at one place, reorders the block so that they do, and
// replaces the pair by one VDUAL instruction.
#include <initializer_list>

#include "machine/BackendCallees.h"
#include "machine/BackendMemory.h"
#include "machine/BackendState.h"
#include "machine/BlockWalkers.h"
#include "machine/HwFunction.h"
#include "machine/HwInstruction.h"
#include "machine/HwOpcodeDescriptor.h"
#include "machine/HwPredicates.h"
#include "machine/InstructionLinks.h"
#include "machine/InstructionPlacement.h"
#include "machine/InstructionPosition.h"
#include "machine/PagedStack.h"
#include "machine/RegisterUseSet.h"
#include "machine/vector/RewritePlans.h"
#include "machine/vector/VectorModel.h"
#include "vector/dual/DualIssue.h"

namespace vorna {

namespace {

constexpr std::uint32_t LINK_MODE = LINK_PRESERVED_SOURCES | LINK_WITH_KEYS | LINK_REPEATED_PRODUCERS;

void clearMove(DualIssueInfo* info) {
  info->moveAnchor = nullptr;
  info->moveKind = DUAL_MOVE_NONE;
}

// Moves the instructions marked to go to the block's start (or its end) there, keeping
// their order: the walk starts at the far end.
void moveMarkedToEdge(BackendState* state, HwBlock* block, bool toStart) {
  const std::uint32_t kind = toStart ? DUAL_MOVE_TO_START : DUAL_MOVE_TO_END;
  for (HwInstruction* inst = toStart ? block->lastInstruction : block->firstInstruction; inst;) {
    HwInstruction* following = toStart ? inst->blockPrevious : inst->blockNext;
    DualIssueInfo* info = getDualIssueInfo(inst);
    if (info->moveAnchor == inst && info->moveKind == kind) {
      markLinksStale(inst);
      removeInstruction(state, block, inst);
      if (toStart)
        insertInstructionAfter(state, block, inst, nullptr);
      else
        insertInstructionBefore(state, block, inst, nullptr);
      clearMove(info);
    }
    inst = following;
  }
}

// Carries out the ordering moves that the accepted pair's renamings recorded.
void carryOutMoves(BackendState* state, HwBlock* block) {
  moveMarkedToEdge(state, block, true);
  moveMarkedToEdge(state, block, false);
  for (HwInstruction* inst = block->firstInstruction; inst;) {
    HwInstruction* next = inst->blockNext;
    DualIssueInfo* info = getDualIssueInfo(inst);
    if (info->moveAnchor != nullptr && info->moveAnchor != inst && info->moveKind == DUAL_MOVE_AFTER_ANCHOR) {
      HwInstruction* anchor = info->moveAnchor;
      if (instructionPosition(anchor) >= instructionPosition(inst)) raiseVectorInternalError(state);
      markLinksStale(inst);
      removeInstruction(state, block, inst);
      insertInstructionAfter(state, block, inst, anchor);
      clearMove(info);
    }
    inst = next;
  }
  for (HwInstruction* inst = block->lastInstruction; inst;) {
    HwInstruction* previous = inst->blockPrevious;
    DualIssueInfo* info = getDualIssueInfo(inst);
    if (info->moveAnchor != nullptr && info->moveAnchor != inst && info->moveKind == DUAL_MOVE_BEFORE_ANCHOR) {
      HwInstruction* anchor = info->moveAnchor;
      if (instructionPosition(anchor) <= instructionPosition(inst)) raiseVectorInternalError(state);
      markLinksStale(inst);
      removeInstruction(state, block, inst);
      insertInstructionBefore(state, block, inst, anchor);
      clearMove(info);
    }
    inst = previous;
  }
  for (HwInstruction* inst = block->firstInstruction; inst; inst = inst->blockNext) {
    const DualIssueInfo* info = getDualIssueInfo(inst);
    if (info->moveAnchor != nullptr || (info->moveKind != DUAL_MOVE_NONE && info->moveKind != DUAL_MOVE_STAYS))
      raiseVectorInternalError(state);
  }
}

// The instructions whose links a formed pair may change: those on the journal (the pair's
// two, the moved, renamed and relinked ones) and the readers of their results, whose
// producers may now be others. Every other instruction keeps the writers it read. Drops
// their producer links and tells whether all of them can be linked again one by one; with
// `whole` the block is linked anew instead.
bool unlinkJournaled(BackendState* state, DualLinkJournal* journal, bool* whole) {
  for (DualIssueInfo* info = journal->head; info; info = info->nextStale)
    for (InstructionLink* link = consumerLinksOf(info->owner); link; link = link->next)
      markLinksStale(link->instruction);
  *whole = backendCallees().findPreviousWriter != &findPreviousOperandWriter;
  for (DualIssueInfo* info = journal->head; info && !*whole; info = info->nextStale)
    if (!hasPlainLinkOperands(info->owner)) *whole = true;
  if (*whole) return false;
  for (DualIssueInfo* info = journal->head; info; info = info->nextStale) unlinkInstructionProducers(state, info->owner);
  return true;
}

// Takes an instruction about to be freed off the journal.
void dropFromJournal(DualLinkJournal* journal, const HwInstruction* inst) {
  for (DualIssueInfo** at = &journal->head; *at; at = &(*at)->nextStale)
    if ((*at)->owner == inst) {
      DualIssueInfo* dropped = *at;
      *at = dropped->nextStale;
      dropped->nextStale = nullptr;
      dropped->linksStale = 0;
      return;
    }
}

// Links the journaled instructions again and empties the journal.
void relinkJournaled(BackendState* state, DualLinkJournal* journal, bool whole, HwBlock* block) {
  for (DualIssueInfo* info = journal->head; info;) {
    DualIssueInfo* next = info->nextStale;
    if (!whole) linkInstructionProducersInOrder(state, info->owner, LINK_MODE);
    info->linksStale = 0;
    info->nextStale = nullptr;
    info = next;
  }
  journal->head = nullptr;
  if (whole) buildInstructionLinksOfBlock(state, block, LINK_MODE);
}


void unlinkCandidate(DualIssueInfo* info, DualIssueInfo** head) {
  if (info->previousCandidate != nullptr) info->previousCandidate->nextCandidate = info->nextCandidate;
  else *head = info->nextCandidate;
  if (info->nextCandidate != nullptr) info->nextCandidate->previousCandidate = info->previousCandidate;
  info->previousCandidate = info->nextCandidate = nullptr;
  info->candidateOrder = 0;
}

// Whether P and Q can be issued together; when they can, the block is reordered for them.
bool pairs(BackendState* state, DualIssueInfo* p, DualIssueInfo* q, DualIssuePlan* plan) {
  DualIssueOperation* a = &p->operation;
  DualIssueOperation* b = &q->operation;
  if (!samePredicates(a->instruction, b->instruction)) return false;
  if ((a->highDestination && b->highDestination) || (a->partialWrite && b->partialWrite)) return false;
  if (!dualIssueOperationsCompatible(a, b)) return false;
  plan->insertBefore = nullptr;
  plan->insertAfter = nullptr;
  plan->wide = isDualIssueWide(state) ? 1 : 0;
  return planDualIssuePair(state, a, b, plan) != 0;
}

// The widest movement window the search by neighbourhood serves; a wider one searches the
// whole candidate list.
constexpr std::uint32_t MAX_NEIGHBOURHOOD_WINDOW = 32;

// Tries the candidates after P in list order; the first that can pair with P. Two
// instructions come together only when one of them moves past everything between them,
// and none moves past more than the window: a candidate further than the window plus one
// from P never pairs with it, so only P's neighbours are tried (in list order, as a walk of
// the whole list would try them).
DualIssueInfo* findPartner(BackendState* state, DualIssueInfo* p, DualIssuePlan* plan) {
  const std::uint32_t window = state->descriptionParameterA;
  if (window >= MAX_NEIGHBOURHOOD_WINDOW) {
    for (DualIssueInfo* q = p->nextCandidate; q; q = q->nextCandidate)
      if (pairs(state, p, q, plan)) return q;
    return nullptr;
  }
  DualIssueInfo* near[2 * (MAX_NEIGHBOURHOOD_WINDOW + 1)];
  std::uint32_t count = 0;
  const HwInstruction* inst = p->operation.instruction;
  for (const bool up : {true, false}) {
    const HwInstruction* x = up ? inst->blockPrevious : inst->blockNext;
    for (std::uint32_t step = 0; x != nullptr && step <= window; ++step, x = up ? x->blockPrevious : x->blockNext) {
      DualIssueInfo* info = getDualIssueInfo(x);
      if (info == nullptr || info->candidateOrder <= p->candidateOrder) continue;
      std::uint32_t at = count++;
      for (; at > 0 && near[at - 1]->candidateOrder > info->candidateOrder; --at) near[at] = near[at - 1];
      near[at] = info;
    }
  }
  for (std::uint32_t i = 0; i < count; ++i)
    if (pairs(state, p, near[i], plan)) return near[i];
  return nullptr;
}

void formPairsInBlock(BackendState* state, HwBlock* block, void*) { formDualIssuePairsInBlock(state, block); }

}  // namespace

void formDualIssuePairsInBlock(BackendState* state, HwBlock* block) {
  buildInstructionLinksOfBlock(state, block, LINK_MODE);
  DualLinkJournal journal{nullptr};
  DualIssueInfo* head = nullptr;
  DualIssueInfo* tail = nullptr;
  std::uint32_t candidates = 0;
  {
    // Classifying changes no instruction's writes: one sweep answers the writer queries of
    // the exchanges it keeps.
    PreviousWriterTable writers(state, block);
    for (HwInstruction* inst = block->firstInstruction; inst; inst = inst->blockNext) {
      DualIssueInfo* info = createDualIssueInfo(state, inst);
      info->journal = &journal;
      const std::uint32_t liveMask = inst->destinationCount != 0 ? inst->liveMasks[0] : 0;
      info->classified = classifyDualIssueOperation(state, inst, liveMask, &info->operation, true, &writers);
      writers.pass(inst);
      if (info->classified == 0) continue;
      info->candidateOrder = ++candidates;
      info->previousCandidate = tail;
      if (tail != nullptr) tail->nextCandidate = info;
      else head = info;
      tail = info;
    }
  }
  if (candidates >= 2) {
    DualIssuePlan plan{};
    plan.block = block;
    invalidateMovementRanges(&plan);
    plan.undoStack = createStack(state, sizeof(DualUndoEntry));
    plan.freeCacheStale = 1;
    for (DualIssueInfo* p = head; p;) {
      DualIssueInfo* q = findPartner(state, p, &plan);
      if (q == nullptr) {
        p = p->nextCandidate;
        continue;
      }
      carryOutMoves(state, block);
      HwInstruction* first = p->operation.instruction;
      HwInstruction* second = q->operation.instruction;
      markLinksStale(first);
      markLinksStale(second);
      bool whole = false;
      if (!unlinkJournaled(state, &journal, &whole)) freeInstructionLinksOfBlock(state, block);
      HwInstruction* vdual = buildDualIssueInstruction(state, first, second, &p->operation, &q->operation, &plan);
      createDualIssueInfo(state, vdual)->journal = &journal;
      insertInstructionBefore(state, block, vdual, plan.insertBefore);
      markLinksStale(vdual);
      // The pair reads and writes values through internal registers: from here on operands
      // may be block-local registers, as after a block-local allocation that found some.
      state->flags |= STATE_BLOCK_LOCAL_SOURCES;
      DualIssueInfo* next = p->nextCandidate == q ? q->nextCandidate : p->nextCandidate;
      unlinkCandidate(p, &head);
      unlinkCandidate(q, &head);
      for (HwInstruction* inst : {first, second}) {
        dropFromJournal(&journal, inst);
        if (DualIssueInfo* info = getDualIssueInfo(inst)) dropMoveMark(&plan, info);
        freeDualIssueInfo(state, inst);
        removeInstruction(state, block, inst);
        freeInstruction(state, inst);
      }
      relinkJournaled(state, &journal, whole, block);
      invalidateMovementRanges(&plan);
      plan.freeCacheStale = 1;
      p = next;
    }
    destroyStack(state, plan.undoStack);
    releaseStretchIndex(state, &plan);
  }
  // A candidate that took no part in a pair reads its sources in their first order again:
  // the exchange only served the search, and later passes place the sources as they were.
  for (HwInstruction* inst = block->firstInstruction; inst; inst = inst->blockNext) {
    DualIssueInfo* info = getDualIssueInfo(inst);
    if (info != nullptr && info->operation.keptExchange != 0 && commuteFirstTwoSources(state, inst, true))
      restoreOriginalSwizzles(state, &info->operation);
  }
  freeInstructionLinksOfBlock(state, block);
  for (HwInstruction* inst = block->firstInstruction; inst; inst = inst->blockNext) freeDualIssueInfo(state, inst);
}

void formDualIssuePairs(BackendState* state) {
  for (HwFunction* f = state->firstFunction; f; f = f->next) runOnEachBlock(state, f, &formPairsInBlock, 0);
}

std::uint32_t tryDualIssueWithMove(BackendState*, HwInstruction*, const std::int32_t*, std::uint32_t, std::uint32_t,
                                   std::uint32_t, HwInstruction**, HwArgument**) {
  return 0;
}

}  // namespace vorna
