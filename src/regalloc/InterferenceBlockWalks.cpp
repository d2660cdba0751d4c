// The sweeps of the interference build over blocks and register runs, and the marks that
// keep values live across the feedback or split point in type-2 registers.
#include "regalloc/InterferenceBlockWalks.h"

#include "machine/BackendError.h"
#include "machine/CoreDescription.h"
#include "machine/HwFunction.h"
#include "machine/HwInstruction.h"
#include "machine/RegisterSet.h"
#include "machine/SparseSet.h"
#include "regalloc/InterferenceGraph.h"
#include "regalloc/OutputPlacement.h"
#include "regalloc/RegisterGroup.h"

namespace vorna {

namespace {

// Seeds the live nodes of one bank of the live-out set: register r of the set is node
// base + r, for r below `limit`.
void seedBank(BackendState* state, LiveSet* live, SparseBitSet* channels, std::uint32_t base, std::uint32_t limit,
              std::uint32_t type) {
  const bool temporaries = type == REG_TEMPORARY;
  AllocatorState* allocator = live->allocator;
  BitSetIterator it;
  for (beginBitIteration(state, channels, 4, &it); isBitIteratorValid(&it); advanceBitIterator(&it)) {
    const std::uint32_t mask = bitIteratorGroup(&it);
    if (mask == 0) continue;
    // Each register owns four consecutive channel bits: bits 20 to 23 belong to register 5.
    const std::uint32_t number = bitIteratorPosition(&it) / 4;
    // Hardware registers past the bank are never operands the allocator colours.
    if (!temporaries && number >= limit) {
      if (type == REG_HARDWARE_2) allocator->type2PastBank = 1;
      continue;
    }
    // Only temporaries can fail here, since hardware registers past the limit were skipped above;
    // a temporary without a node is an error.
    checkBackend(state, number < limit);
    const std::uint32_t node = base + number;
    if (allocator->nodes[node].flags & NODE_SECONDARY_DEFINED) continue;
    addLiveChannels(live, node, mask);
  }
}

void markEveryLiveNode(LiveSet* live, std::uint32_t keepInType2) {
  // Marking never changes the members, so the dense array stays put.
  for (std::uint32_t k = 0; k < live->members->memberCount; ++k)
    markLiveAcrossPhasePoint(live->allocator, live->members->denseMembers[k], keepInType2);
}

std::uint32_t runMemberNode(BackendState* state, const AllocatorState* allocator, const RegisterGroup* member) {
  // A group's register number is a temporary number, while nodes count the hardware banks first,
  // so the offset must be added.
  const std::uint32_t node = allocator->firstTempNode + member->registerNumber;
  checkBackend(state, node < allocator->nodeCount);
  return node;
}

}  // namespace

void markFormat2Operand(AllocatorState* allocator, const HwArgument* operand) {
  if (!isAllocatableOperand(allocator, operand) || operand->dataFormat != FORMAT_PACKED) return;
  if (!operand->isIndexed()) {
    allocator->nodes[argumentToNode(allocator, operand)].flags |= NODE_FORMAT2;
    return;
  }
  // An index can reach any element at run time, so the whole array takes the mark.
  std::uint32_t first = 0;
  std::uint32_t end = 0;
  getArrayNodeRange(allocator, operand, &first, &end);
  checkBackend(allocator->state, end <= allocator->nodeCount);
  for (std::uint32_t n = first; n < end; ++n) allocator->nodes[n].flags |= NODE_FORMAT2;
}

void markFormat2Operands(BackendState*, HwBlock* block, AllocatorState* allocator) {
  for (HwInstruction* inst = block->firstInstruction; inst; inst = inst->blockNext) {
    for (std::uint32_t i = 0; i < inst->destinationCount; ++i) {
      markFormat2Operand(allocator, &inst->destinations[i]);
      // The preserved sources run parallel to the destinations, so one index serves both.
      if (inst->preservedSources != nullptr && inst->preservedSources[i] != nullptr)
        markFormat2Operand(allocator, inst->preservedSources[i]);
    }
    for (std::uint32_t i = 0; i < inst->sourceCount; ++i) markFormat2Operand(allocator, &inst->sources[i]);
  }
}

void walkBlockInterference(BackendState* state, HwBlock* block, LiveSet* live) {
  AllocatorState* allocator = live->allocator;
  // One live set serves all blocks of a walk, so what the previous block left must go first.
  clearLiveSet(live);
  const bool outputPoint = (state->flags & STATE_OUTPUT_WRITE_BLOCK) && !hasCoreFeature(state->core, 14) &&
                           block == state->outputWriteBlock2;
  const bool splitPoint = (state->flags2 & STATE2_SPLIT_POINT) && block == state->splitPointBlock;
  if (RegisterSet* out = block->registers) {
    // Without edges the live set is read only by the phase points below; the type-2 bank
    // is still walked for the registers past it.
    seedBank(state, live, &out->type2Channels, 0, allocator->type2Count, REG_HARDWARE_2);
    if (live->addEdges || outputPoint || splitPoint) {
      seedBank(state, live, &out->type1Channels, allocator->firstType1Node, allocator->type1Count, REG_HARDWARE_1);
      seedBank(state, live, &out->type0Channels, allocator->firstTempNode,
               allocator->nodeCount - allocator->firstTempNode, REG_TEMPORARY);
    }
  }
  // The marks are made before any instruction is walked, while the set still holds exactly the
  // values live at the block's end. If the block is both points, the second call can strengthen a
  // sort-last mark into a type-2 one.
  if (outputPoint) markEveryLiveNode(live, hasCodeAfterSplitPoint(state) ? 1 : 0);
  if (splitPoint) markEveryLiveNode(live, 1);

  const bool afterFeedback = isBlockAfterFeedbackPoint(state, block);
  const bool afterSplit = isBlockAfterSplitPoint(state, block);
  // Going backward, the live set on entry to each step holds what is live after that instruction,
  // which is what its definitions must be kept apart from.
  for (HwInstruction* inst = block->lastInstruction; inst;) {
    HwInstruction* previous = inst->blockPrevious;
    addInstructionInterference(state, allocator, inst, live, afterFeedback, afterSplit);
    inst = previous;
  }
}

void markRunNeeds(BackendState* state, RegisterGroup* runHead, AllocatorState* allocator) {
  checkBackend(state, runHead != nullptr && runHead->previous == nullptr);
  bool referenced = false;
  bool phaseLive = false;
  // The marks are gathered over the whole run before any is spread, so a mark on the last member
  // still reaches the first. If only the third of three members was phase-live, it was not listed
  // itself; marking the head below puts the run on the list.
  for (const RegisterGroup* member = runHead; member; member = member->next) {
    const std::uint32_t flags = allocator->nodes[runMemberNode(state, allocator, member)].flags;
    referenced = referenced || (flags & NODE_REFERENCED);
    phaseLive = phaseLive || (flags & NODE_PHASE_LIVE);
  }
  for (const RegisterGroup* member = runHead; member; member = member->next) {
    const std::uint32_t node = runMemberNode(state, allocator, member);
    if (referenced) allocator->nodes[node].flags |= NODE_REFERENCED;
    if (phaseLive) markLiveAcrossPhasePoint(allocator, node, 1);
  }
}

void markLiveAcrossPhasePoint(AllocatorState* allocator, std::uint32_t node, std::uint32_t keepInType2) {
  BackendState* state = allocator->state;
  checkBackend(state, node < allocator->nodeCount);
  AllocatorNode& record = allocator->nodes[node];
  if (keepInType2 == 0) {
    record.flags |= NODE_SORT_LAST;
    return;
  }
  // Repeated calls end here, which keeps the node from being appended to the list twice.
  if (record.flags & NODE_PHASE_LIVE) return;
  // Only temporaries can be kept this way; a hardware register node arriving here raises an error.
  checkBackend(state, node >= allocator->firstTempNode);
  const RegisterGroup* group = findRegisterGroupNode(state, node - allocator->firstTempNode);
  // A value bound to a register array keeps the array's placement.
  if (group != nullptr && group->array != nullptr) return;
  record.flags |= NODE_PHASE_LIVE;
  // The mask is replaced, not narrowed, so restrictions collected earlier are dropped. Operand
  // marks made afterwards can still clear bits from it.
  record.bankMask = 1u << BANK_TYPE2;
  // A soft link from the previous member counts as a break, so a chain containing one can have
  // more than one listed node. Members behind a hard link are marked but left off the list.
  const bool startsRun = group == nullptr || group->previous == nullptr || group->previous->linkSoft;
  if (!startsRun) return;
  checkBackend(state, (record.flags & NODE_ON_PHASE_LIST) == 0);
  record.flags |= NODE_ON_PHASE_LIST;
  appendAllocatorNode(&allocator->phaseLiveList, &record);
}

}  // namespace vorna
