// Hazard spacing in layout order: the flag two slots before an instruction that follows a
// block-local write (moving a later instruction up or inserting a no-operation where no
// instruction can carry it), the paired-slot variant, and even slots for branch targets.
#include "machineopt/phases/HazardSpacing.h"

#include <cstdint>

#include "machine/BackendError.h"
#include "machine/BackendState.h"
#include "machine/CoreDescription.h"
#include "machine/HwArgument.h"
#include "machine/HwFunction.h"
#include "machine/HwInstruction.h"
#include "machine/HwOpcodeDescriptor.h"
#include "machine/InstructionPlacement.h"
#include "machine/InternalRegisterLiveness.h"
#include "machine/ProgramLayout.h"
#include "machine/RegisterUseSet.h"
#include "machineopt/phases/DataFences.h"
#include "machineopt/phases/GradientLiveness.h"
#include "machineopt/phases/ProgramPhases.h"

namespace vorna {
namespace {

// Positions in this walk are bytes and one instruction fills one slot, so with a base of 0,
// position 24 is slot 3.
constexpr std::uint32_t SLOT_BYTES = 8;
// Descriptor flag word 0: the opcode can carry the hazard flag in the paired layout.
constexpr std::uint32_t D0_CARRIES_HAZARD_SYNC = 1u << 14;
// Core feature word 0 bit 0: slots are not paired.
constexpr std::uint32_t SINGLE_SLOT_FEATURE = 0;

// The two forms of the placeholder no-operation encode alike and the hardware-code pass
// replaces them by exact match, so neither may carry the hazard flag nor move into a
// hazard slot: the phase word written over them uses that flag bit for the class flag.
bool isPlaceholderNoOperation(const HwInstruction* inst) {
  return inst->opcode == HwOpcode::NO_OPERATION || inst->opcode == HwOpcode::NO_OPERATION_ALTERNATE;
}

HazardLayout& layoutOf(LayoutWalker* walker) { return *static_cast<HazardLayout*>(walker->context); }

// The filler uses ALIGNMENT_FILLER and not a placeholder opcode because callers put the hazard
// flag on it. Its destination is REG_NONE, so it writes no block-local register and starts no new
// hazard.
HwInstruction* makeNoOperation(BackendState* state) {
  HwInstruction* inst = createInstruction(state);
  setOpcodeWithDestinations(state, inst, HwOpcode::ALIGNMENT_FILLER, 1);
  inst->destinations[0].registerType = REG_NONE;
  return inst;
}

void moveBefore(BackendState* state, HwBlock* block, HwInstruction* inst, HwInstruction* before) {
  removeInstruction(state, block, inst);
  insertInstructionBefore(state, block, inst, before);
}

bool canCarryPairedSync(BackendState* state, const HwInstruction* inst) {
  return (getOpcodeDescriptor(state, inst->opcode).flags0 & D0_CARRIES_HAZARD_SYNC) != 0;
}

void recordEndPlaceholder(BackendState* state, const HwInstruction* inst, std::uint32_t slot) {
  if (inst == state->endPlaceholder) state->endPlaceholderPosition = static_cast<std::int32_t>(slot);
}

std::uint32_t acceptHazardSlot(BackendState* state, HwInstruction* candidate, HwInstruction*, void*) {
  return isMovableIntoHazardSlot(state, candidate);
}

// Unlike acceptHazardSlot, this predicate needs its context: the caller must pass the
// LayoutWalker, whose lastTransfer decides the answer.
std::uint32_t acceptWithoutSeparator(BackendState* state, HwInstruction* candidate, HwInstruction*, void* walker) {
  return needsNoControlSeparator(state, candidate, static_cast<LayoutWalker*>(walker));
}

// An instruction found to move up, or else a no-operation, placed just before `place`.
HwInstruction* fillSlotBefore(BackendState* state, HwBlock* block, HwInstruction* place, HwInstruction* searchStart) {
  HwInstruction* found = nullptr;
  // The search begins at searchStart, which callers set just past the hazard instruction, so the
  // instructions between `place` and the hazard keep their order.
  if (canMoveInstructionUp(state, place, searchStart, &found, &acceptHazardSlot, nullptr)) {
    checkBackend(state, !isPlaceholderNoOperation(found));
    moveBefore(state, block, found, place);
    return found;
  }
  HwInstruction* filler = makeNoOperation(state);
  insertInstructionBefore(state, block, filler, place);
  return filler;
}

void markCarrier(BackendState* state, HwInstruction* carrier) {
  // The gradient and hazard flags must not meet on one instruction, so a carrier already marked
  // for gradient synchronisation stops the back end.
  checkBackend(state, (carrier->flags & INST_GRADIENT_SYNC) == 0);
  carrier->flags |= INST_HAZARD_SYNC;
}

// The hazard before I in the paired layout; true when the block's walk must start again.
bool handlePairedHazard(BackendState* state, HwBlock* block, HwInstruction* inst, HwInstruction* anchor,
                        bool anchorFlag, std::uint32_t history, std::uint32_t* slot) {
  // With the hazard at even slot 6, p is slot 5, q slot 4 and `anchor` slot 3, the second half of
  // the pair before the previous one. The cases below choose either the anchor as carrier or a
  // place for two new instructions, which leave the hazard on an even slot.
  checkBackend(state, *slot >= 2);
  HwInstruction* p = inst->blockPrevious;
  checkBackend(state, p != nullptr && p->opcode != HwOpcode::WAIT_DATA_FENCE && (p->flags & INST_GRADIENT_SYNC) == 0);
  HwInstruction* q = p->blockPrevious;
  HwInstruction* place = nullptr;
  bool firstCarries = true;
  HwInstruction* carrier = nullptr;
  if (q == nullptr || q->opcode == HwOpcode::WAIT_DATA_FENCE) {
    checkBackend(state, q == nullptr || (q->flags & INST_GRADIENT_SYNC) == 0);
    // Two instructions placed before p give first, second, p, inst, so the first of them ends up
    // three slots back and carries the flag.
    place = p;
  } else if (q->flags & INST_GRADIENT_SYNC) {
    raiseBackendErrorInCore(state);
  } else if (anchor == nullptr || anchor->opcode == HwOpcode::WAIT_DATA_FENCE) {
    // Placed before q, the order becomes first, second, q, p, inst, so here the second one is
    // three slots back.
    place = q;
    firstCarries = false;
  } else if (anchor->flags & INST_GRADIENT_SYNC) {
    place = p;
  } else if (!canCarryPairedSync(state, anchor) && anchor->blockPrevious != nullptr &&
             (anchor->blockPrevious->flags & INST_GRADIENT_SYNC)) {
    // If the anchor cannot carry the flag, the fallback would be the instruction before it, which
    // is already a gradient mark. New instructions after the anchor avoid touching either.
    place = anchor->blockNext;
    firstCarries = false;
  } else if (isPlaceholderNoOperation(anchor) && isPlaceholderNoOperation(q)) {
    place = p;
  } else if (isPlaceholderNoOperation(anchor) && anchor->blockPrevious != nullptr &&
             isPlaceholderNoOperation(anchor->blockPrevious)) {
    place = anchor->blockNext;
    firstCarries = false;
  } else {
    carrier = anchor;
  }
  if (place != nullptr) {
    HwInstruction* first = fillSlotBefore(state, block, place, inst->blockNext);
    HwInstruction* second = fillSlotBefore(state, block, place, inst->blockNext);
    *slot += 2;
    // The hazard moved from, say, slot 6 to slot 8, and the carrier now sits at slot 5.
    carrier = firstCarries ? first : second;
  }
  const HwInstruction* third = inst->blockPrevious ? inst->blockPrevious->blockPrevious : nullptr;
  // Whichever case ran, the carrier must stand exactly three instructions before the hazard; a
  // wrong place or firstCarries above would be caught here.
  checkBackend(state, third != nullptr && third->blockPrevious == carrier);
  if (canCarryPairedSync(state, carrier)) {
    markCarrier(state, carrier);
    return false;
  }
  // When the carrier's opcode cannot hold the flag, the other half of its pair may: for a hazard
  // at slot 6 that is slot 2 instead of slot 3.
  HwInstruction* before = carrier->blockPrevious;
  if (before != nullptr && canCarryPairedSync(state, before)) {
    markCarrier(state, before);
    return false;
  }
  checkBackend(state, before == nullptr || (before->flags & INST_GRADIENT_SYNC) == 0);
  // Neither half can carry it, so two fillers go in front of the carrier. With the hazard at slot
  // 6 and the carrier at 3, the fillers take slots 3 and 4, the carrier moves to 5 and the hazard
  // to 8; the second filler now shares the carrier's pair.
  HwInstruction* firstFiller = makeNoOperation(state);
  HwInstruction* secondFiller = makeNoOperation(state);
  insertInstructionBefore(state, block, firstFiller, carrier);
  insertInstructionBefore(state, block, secondFiller, carrier);
  *slot += 2;
  // Bit 1 of the history tells whether a value was live before the instruction two slots back.
  // That instruction was a hazard too and has also moved by two, from slot 4 to 6 in the example,
  // so the first filler at slot 3 has to carry its flag.
  const bool twoBackLive = ((history >> 1) & 1) != 0;
  secondFiller->flags |= INST_HAZARD_SYNC;
  if (twoBackLive) firstFiller->flags |= INST_HAZARD_SYNC;
  // A value live before the anchor is now live before the second filler as well, which makes that
  // even slot a new hazard. If the instruction two back was itself a hazard, the flag set earlier
  // for its old slot serves the filler; otherwise the block is walked again.
  return anchorFlag && !twoBackLive;
}

// Branch targets and separators start at even slots: an odd one gets a no-operation.
void alignToEvenSlot(LayoutWalker* walker) {
  HazardLayout& layout = layoutOf(walker);
  // The distance is counted in 4-byte words, four to a pair of slots, so a remainder of 2 means an
  // odd slot. Position 24 gives 6 words, remainder 2, and advances to 32; position 16 gives
  // remainder 0 and stays. The filler is counted here without putting an instruction into a block.
  if (((layout.position - layout.base) / 4) % 4 != 2) return;
  setLayoutTerminator(walker, HwOpcode::ALIGNMENT_FILLER);
  layout.position += SLOT_BYTES;
}

void alignSeparator(BackendState*, LayoutWalker* walker) { alignToEvenSlot(walker); }

// Label numbers as emission hands them out; each program counts its slots from its start.
// The walk records where the program's sections start, as emission's walk does after it:
// emission sizes its code from those positions. No output exists yet, so the position is
// a byte offset from a null output base.
std::uint32_t hazardStage(BackendState* state, LayoutWalker* walker, std::uint32_t stage) {
  HazardLayout& layout = layoutOf(walker);
  // The cursor must be set before recordLayoutPositions runs, and the position is reset after it,
  // so that the recorded section start is not lost to the reset.
  walker->cursor = reinterpret_cast<void*>(static_cast<std::uintptr_t>(layout.position));
  const std::uint32_t handled = recordLayoutPositions(state, walker, stage);
  if (stage == 0 || stage == 4) layout.position = layout.base;
  return handled;
}

void* padBlockInSlots(BackendState* state, HwBlock* block, void* cursor, LayoutWalker* walker) {
  HazardLayout& layout = layoutOf(walker);
  // Progress is kept in the layout's position, so the walker's cursor is handed back unchanged.
  layout.position = padLayoutHazardsInBlock(state, block, layout.position, walker);
  return cursor;
}

void* padBlockInPairs(BackendState* state, HwBlock* block, void* cursor, LayoutWalker* walker) {
  HazardLayout& layout = layoutOf(walker);
  layout.position = padLayoutHazardsPaired(state, block, layout.position, walker);
  return cursor;
}

}  // namespace

std::uint32_t isMovableIntoHazardSlot(BackendState* state, const HwInstruction* inst) {
  (void)state;
  // Moving a block-local write up would make its value live across more instructions and so create
  // hazards of its own.
  for (std::uint32_t d = 0; d < inst->destinationCount; ++d)
    if (inst->destinations[d].registerType == REG_BLOCK_LOCAL) return 0;
  if (isPlaceholderNoOperation(inst)) return 0;
  return (inst->flags & (INST_GRADIENT_SYNC | INST_PRE_SPLIT_END)) == 0 ? 1 : 0;
}

std::uint32_t needsNoControlSeparator(BackendState* state, const HwInstruction* inst, LayoutWalker* walker) {
  return needsLayoutSeparator(state, walker->lastTransfer, inst->opcode) != 0 ? 0 : 1;
}

std::uint32_t padLayoutHazardsInBlock(BackendState* state, HwBlock* block, std::uint32_t position,
                                      LayoutWalker* walker) {
  const HazardLayout& layout = layoutOf(walker);
  checkBackend(state, block->firstInstruction == nullptr || block->firstInstruction->opcode != HwOpcode::CALL);
  InternalRegisterLiveness live;
  initInternalRegisterLivenessAtBlockStart(state, block, &live);
  bool previousLive = false;
  for (HwInstruction* inst = block->firstInstruction; inst; inst = inst->blockNext) {
    checkBackend(state, inst->opcode != HwOpcode::CALL);
    recordEndPlaceholder(state, inst, (position - layout.base) / SLOT_BYTES);
    // Liveness is read before this instruction's own writes are collected below, so a block-local
    // write is not a hazard itself; the instruction after it is.
    const bool liveBefore = live.liveMask != 0;
    if (liveBefore || (inst->flags & INST_NEEDS_HAZARD_SYNC)) {
      HwInstruction* p = inst->blockPrevious;
      checkBackend(state,
                   p != nullptr && p->opcode != HwOpcode::WAIT_DATA_FENCE && (p->flags & INST_GRADIENT_SYNC) == 0);
      HwInstruction* q = p->blockPrevious;
      // The flag belongs two slots back: for a hazard at slot 5 that is q at slot 3. If q is
      // absent or a placeholder, a new instruction goes between q and p, taking slot 4 and moving
      // the hazard to 6.
      if (q != nullptr && !isPlaceholderNoOperation(q)) {
        q->flags |= INST_HAZARD_SYNC;
      } else {
        HwInstruction* found = nullptr;
        // Candidates come from behind the hazard, so p and inst stay adjacent.
        if (canMoveInstructionUp(state, p, inst->blockNext, &found, &acceptHazardSlot, nullptr)) {
          checkBackend(state, !isPlaceholderNoOperation(found));
          moveBefore(state, block, found, p);
          found->flags |= INST_HAZARD_SYNC;
        } else {
          // Two hazards in a row with nothing to move between them cannot be spaced.
          checkBackend(state, !previousLive);
          HwInstruction* filler = makeNoOperation(state);
          filler->flags |= INST_HAZARD_SYNC;
          insertInstructionBefore(state, block, filler, p);
        }
        // This counts the slot added before p. A moved instruction is not met again later in the
        // walk, so the block's total stays the same; a filler makes it one slot longer.
        position += SLOT_BYTES;
      }
    }
    // This follows register liveness alone; a hazard raised just by INST_NEEDS_HAZARD_SYNC does
    // not set it.
    previousLive = liveBefore;
    position += SLOT_BYTES;
    collectRegisterDefinitionBits(state, &live, inst);
    setLayoutTerminator(walker, inst->opcode);
  }
  return position;
}

std::uint32_t padLayoutHazardsPaired(BackendState* state, HwBlock* block, std::uint32_t position,
                                     LayoutWalker* walker) {
  const HazardLayout& layout = layoutOf(walker);
  // Pairing is decided by the parity of position / 8, which matches the layout's slots because the
  // base is 0.
  checkBackend(state, layout.base == 0);
  const std::uint32_t firstSlot = position / SLOT_BYTES;
  // A restart walks the block again from the walker's state at its start.
  const std::uint32_t savedTransfer = walker->lastTransfer;
  const std::int32_t savedPending = walker->pendingLabel;
  const std::int32_t savedNew = walker->newLabel;
  for (;;) {
    // The walk below changes lastTransfer through setLayoutTerminator. Without this reset, a
    // restarted pass would test the block's front against the block's own instructions instead of
    // what precedes it.
    walker->lastTransfer = savedTransfer;
    walker->pendingLabel = savedPending;
    walker->newLabel = savedNew;
    HwInstruction* front = block->firstInstruction;
    // A block starting on an odd slot whose front needs a separator gets another instruction in
    // front, which puts the old front on an even slot. The candidate must not need a separator
    // after the same transfer.
    if (front != nullptr && (firstSlot & 1) != 0 &&
        needsLayoutSeparator(state, walker->lastTransfer, front->opcode) != 0) {
      HwInstruction* found = nullptr;
      if (canMoveInstructionUp(state, front, front->blockNext, &found, &acceptWithoutSeparator, walker)) {
        checkBackend(state, needsNoControlSeparator(state, found, walker) != 0);
        moveBefore(state, block, found, front);
      } else {
        insertInstructionBefore(state, block, makeNoOperation(state), front);
      }
    }
    InternalRegisterLiveness live;
    initInternalRegisterLivenessAtBlockStart(state, block, &live);
    // Each step shifts in one bit, 1 if a value was live before that instruction. When an
    // instruction is examined, bit 0 describes the one before it and bit 1 the one two back.
    std::uint32_t history = 0;
    HwInstruction* anchor = nullptr;
    bool anchorFlag = false;
    std::uint32_t slot = firstSlot;
    bool restart = false;
    for (HwInstruction* inst = block->firstInstruction; inst; inst = inst->blockNext) {
      checkBackend(state, inst->opcode != HwOpcode::CALL && (inst->flags & INST_NEEDS_HAZARD_SYNC) == 0);
      recordEndPlaceholder(state, inst, slot);
      const bool liveBefore = live.liveMask != 0;
      // Odd slots are passed over: the hazard is handled for a pair's first slot, and liveness at
      // an odd slot is just recorded in the history.
      if ((slot & 1) == 0 && liveBefore) {
        restart = handlePairedHazard(state, block, inst, anchor, anchorFlag, history, &slot);
        history = 2 * history + 1;
        if (restart) break;
      } else {
        history = 2 * history + (liveBefore ? 1 : 0);
      }
      collectRegisterDefinitionBits(state, &live, inst);
      setLayoutTerminator(walker, inst->opcode);
      // At even slot 4 the anchor becomes the instruction in slot 3, ready for a hazard at slot 6.
      // The history already includes slot 4, so its bit 1 is the liveness before the anchor. In
      // the block's first slot there is no predecessor to take.
      if ((slot & 1) == 0 && slot > firstSlot) {
        anchor = inst->blockPrevious;
        anchorFlag = ((history >> 1) & 1) != 0;
      }
      ++slot;
    }
    if (restart) continue;
    // No block-local value may still be live at the block's end, since the history and anchor are
    // not carried into the next block.
    checkBackend(state, live.liveMask == 0);
    return layout.base + SLOT_BYTES * slot;
  }
}

void countLayoutControlTransfer(BackendState* state, LayoutWalker* walker, std::uint32_t opcode,
                                std::int32_t* label, std::int32_t predicate, std::uint32_t negate,
                                std::uint32_t mark, std::uint32_t) {
  noteLayoutControlTransfer(state, walker, opcode, label, predicate, negate, mark);
  // The transfer takes a slot of its own, which the block callbacks have not counted.
  layoutOf(walker).position += SLOT_BYTES;
}

void alignLayoutLabel(BackendState*, LayoutWalker* walker, std::int32_t, std::uint32_t) { alignToEvenSlot(walker); }

void padLayoutHazards(BackendState* state) {
  // All callbacks share this one layout through the walker's context, and it has to outlive the
  // walk. The paired callback refuses a base other than 0.
  HazardLayout layout{0, 0};
  const LayoutEmitBlock padBlock =
      hasCoreFeature(state->core, SINGLE_SLOT_FEATURE) ? &padBlockInSlots : &padBlockInPairs;
  walkProgramLayout(state, padBlock, &countLayoutControlTransfer, &alignLayoutLabel, &hazardStage, &alignSeparator,
                    LAYOUT_BOTH_PROGRAMS, &layout);
}

}  // namespace vorna
