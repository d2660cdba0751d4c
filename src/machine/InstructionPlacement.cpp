// Instruction placement in blocks.
#include "machine/InstructionPlacement.h"

#include "machine/BackendError.h"
#include "machine/BlockEdges.h"
#include "machine/ChainEntry.h"
#include "machine/DependencyGraph.h"
#include "machine/HwFunction.h"
#include "machine/HwInstruction.h"
#include "machine/HwOpcodeDescriptor.h"
#include "machine/HwParamClasses.h"
#include "machine/InstructionPosition.h"

namespace vorna {

namespace {

bool isUnpredicated(const HwInstruction* inst) {
  for (std::uint32_t n = 0; n < inst->predicateCount; ++n)
    if (inst->predicates[n] != nullptr) return false;
  return true;
}

// Whether the block starts with a call; such a block must hold the call alone,
// unpredicated, and end in a jump.
bool startsWithCall(BackendState* state, const HwBlock* block) {
  const HwInstruction* first = block->firstInstruction;
  if (first == nullptr || first->opcode != HwOpcode::CALL) return false;
  if (first != block->lastInstruction || !isUnpredicated(first) || block->terminatorKind != TERMINATOR_JUMP)
    raiseBlockInternalError(state);
  return true;
}

bool isStandAlone(BackendState* state, const HwInstruction* inst) {
  return (getOpcodeDescriptor(state, inst->opcode).flags1 & OPCODE1_STAND_ALONE) != 0;
}

void linkAtEnd(BackendState* state, HwBlock* block, HwInstruction* inst) {
  if (inst->block != nullptr) raiseBlockInternalError(state);
  inst->blockPrevious = block->lastInstruction;
  inst->blockNext = nullptr;
  if (block->lastInstruction)
    block->lastInstruction->blockNext = inst;
  else
    block->firstInstruction = inst;
  block->lastInstruction = inst;
  attachInstruction(state, block, inst);
}

void detachInstruction(BackendState* state, HwBlock* block, HwInstruction* inst) {
  if (block == nullptr || inst->block != block) raiseBlockInternalError(state);
  markBlockInstructionsChanged(state, block);
  if (inst->opcode == HwOpcode::JOIN) unlinkJoinFromBlock(state, inst);
  inst->block = nullptr;
  resortInstructionEntries(state, inst, block);
  numberRemovedInstruction(block, inst);
  inst->cachedPosition = -1;
  if (inst->blockPrevious)
    inst->blockPrevious->blockNext = inst->blockNext;
  else
    block->firstInstruction = inst->blockNext;
  if (inst->blockNext)
    inst->blockNext->blockPrevious = inst->blockPrevious;
  else
    block->lastInstruction = inst->blockPrevious;
  inst->blockPrevious = inst->blockNext = nullptr;
  if (block->instructionCount == 0) raiseBlockInternalError(state);
  if (--block->instructionCount == 0 && block->function) block->function->blockEmptied = 1;
  if (inst->opcode == HwOpcode::CALL) {
    HwFunction* owner = owningFunction(block);
    if (block->blockCallCount == 0 || owner == nullptr || owner->callCount == 0 || inst->params == nullptr)
      raiseBlockInternalError(state);
    --block->blockCallCount;
    --owner->callCount;
    static_cast<CallParams*>(inst->params)->callingBlock = nullptr;
  }
}

}  // namespace

void attachInstruction(BackendState* state, HwBlock* block, HwInstruction* inst) {
  if (inst->block != nullptr) raiseBlockInternalError(state);
  inst->block = block;
  numberPlacedInstruction(block, inst);
  resortInstructionEntries(state, inst, nullptr);
  ++block->instructionCount;
  if (inst->opcode == HwOpcode::JOIN) {
    linkJoinIntoBlock(state, inst, block);
  } else if (inst->opcode == HwOpcode::CALL) {
    auto* params = static_cast<CallParams*>(inst->params);
    HwFunction* owner = owningFunction(block);
    if (params == nullptr || owner == nullptr) raiseBlockInternalError(state);
    params->callingBlock = block;
    ++block->blockCallCount;
    ++owner->callCount;
  }
  markBlockInstructionsChanged(state, block);
  block->opcodeClassBits |= getOpcodeDescriptor(state, inst->opcode).channelFlags;
}

void appendInstruction(BackendState* state, HwBlock* block, HwInstruction* inst) {
  if (inst->block != nullptr) raiseBlockInternalError(state);
  HwInstruction* first = block->firstInstruction;
  if (first == nullptr) {
    linkAtEnd(state, block, inst);
  } else if (startsWithCall(state, block)) {
    // The call block stays as it is; the instruction goes into a new block after it.
    if (block->successorCount != 1) raiseBlockInternalError(state);
    HwBlock* after = createBlock(state, block->function);
    setBlockJump(state, after, block->successors[0].block);
    setBlockJump(state, block, after);
    linkAtEnd(state, after, inst);
  } else if (isStandAlone(state, first)) {
    // The stand-alone instruction moves into a block of its own in front.
    removeInstruction(state, block, first);
    HwBlock* front = insertBlockBefore(state, block);
    linkAtEnd(state, front, first);
    linkAtEnd(state, block, inst);
  } else {
    linkAtEnd(state, block, inst);
  }
}

void insertInstructionBefore(BackendState* state, HwBlock* block, HwInstruction* inst, HwInstruction* before) {
  if (before == nullptr) {
    appendInstruction(state, block, inst);
    return;
  }
  if (inst->block != nullptr) raiseBlockInternalError(state);
  HwInstruction* first = block->firstInstruction;
  if (first != nullptr && (startsWithCall(state, block) || isStandAlone(state, first))) {
    if (before != first) raiseBlockInternalError(state);
    HwBlock* front = insertBlockBefore(state, block);
    linkAtEnd(state, front, inst);
    return;
  }
  inst->blockNext = before;
  inst->blockPrevious = before->blockPrevious;
  if (before->blockPrevious)
    before->blockPrevious->blockNext = inst;
  else
    block->firstInstruction = inst;
  before->blockPrevious = inst;
  attachInstruction(state, block, inst);
}

void insertInstructionAfter(BackendState* state, HwBlock* block, HwInstruction* inst, HwInstruction* after) {
  insertInstructionBefore(state, block, inst, after ? after->blockNext : block->firstInstruction);
}

void removeInstruction(BackendState* state, HwBlock* block, HwInstruction* inst) {
  detachInstruction(state, block, inst);
}

void removeAllInstructions(BackendState* state, HwBlock* block) {
  while (block->firstInstruction) removeInstruction(state, block, block->firstInstruction);
}

void deleteAllInstructions(BackendState* state, HwBlock* block) {
  for (HwInstruction* inst = block->firstInstruction; inst;) {
    HwInstruction* next = inst->blockNext;
    detachInstruction(state, block, inst);
    HwInstruction* chained = inst->chainedNext;
    freeInstruction(state, inst);
    while (chained) {
      HwInstruction* following = chained->chainedNext;
      freeInstruction(state, chained);
      chained = following;
    }
    inst = next;
  }
  if (block->firstInstruction || block->lastInstruction || block->instructionCount != 0)
    raiseBlockInternalError(state);
}

void appendToInstructionGroup(BackendState* state, HwInstruction* leader, HwInstruction* member,
                              HwInstruction* inst) {
  if (inst->block) removeInstruction(state, inst->block, inst);
  member->chainedNext = inst;
  inst->groupLeader = leader;
  inst->groupDepth = member->groupDepth + 1;
  resortInstructionEntries(state, inst, nullptr);
}

// The numbering keeps one invariant: the block's first `numberedCount` instructions, up to
// `lastNumbered`, hold positions 0, 1, ... in order, and every later one holds a position
// (read unsigned) of at least `numberedCount`. So whether an instruction is numbered right
// shows from its own position. A read numbers the rest of the block at once, which leaves
// nothing after the run to keep that bound for.
void numberBlockInstructions(const HwBlock* block) {
  const HwInstruction* last = block->lastNumbered;
  std::uint32_t next = block->numberedCount;
  for (const HwInstruction* cursor = last ? last->blockNext : block->firstInstruction; cursor;
       cursor = cursor->blockNext) {
    cursor->cachedPosition = static_cast<std::int32_t>(next++);
    last = cursor;
  }
  block->numberedCount = next;
  block->lastNumbered = last;
}

namespace {

// Appends leave this gap between order keys, so that the first insertions between two
// instructions find room and the keys of a block are rarely spread out again.
constexpr std::uint64_t ORDER_KEY_GAP = std::uint64_t{1} << 32;

void spreadOrderKeys(HwBlock* block) {
  std::uint64_t key = 0;
  for (HwInstruction* cursor = block->firstInstruction; cursor; cursor = cursor->blockNext)
    cursor->orderKey = key += ORDER_KEY_GAP;
}

void keyPlacedInstruction(HwBlock* block, HwInstruction* inst) {
  const std::uint64_t before = inst->blockPrevious ? inst->blockPrevious->orderKey : 0;
  if (inst->blockNext == nullptr) {
    if (before <= UINT64_MAX - ORDER_KEY_GAP) inst->orderKey = before + ORDER_KEY_GAP;
    else spreadOrderKeys(block);
    return;
  }
  const std::uint64_t after = inst->blockNext->orderKey;
  if (after > before + 1) inst->orderKey = before + (after - before) / 2;
  else spreadOrderKeys(block);
}

}  // namespace

void numberPlacedInstruction(HwBlock* block, HwInstruction* inst) {
  keyPlacedInstruction(block, inst);
  HwInstruction* previous = inst->blockPrevious;
  const std::uint32_t numbered = block->numberedCount;
  if (previous != nullptr && static_cast<std::uint32_t>(previous->cachedPosition) >= numbered) {
    // Placed past the numbered run, which stays as it is.
    inst->cachedPosition = static_cast<std::int32_t>(numbered);
    return;
  }
  const std::uint32_t at = previous == nullptr ? 0 : static_cast<std::uint32_t>(previous->cachedPosition) + 1;
  inst->cachedPosition = static_cast<std::int32_t>(at);
  // The instructions from here on move up one: the run ends in front of the new one, or
  // takes it in when it was appended right after the run.
  if (inst->blockNext == nullptr && at == numbered) {
    block->numberedCount = at + 1;
    block->lastNumbered = inst;
  } else {
    block->numberedCount = at;
    block->lastNumbered = previous;
  }
}

void moveInstructionsToFront(BackendState* state, HwBlock* from, HwBlock* to) {
  HwInstruction* first = from->firstInstruction;
  if (first == nullptr) return;
  if (from == to) raiseBlockInternalError(state);
  std::uint32_t count = 0;
  bool hasCall = false;
  for (const HwInstruction* inst = first; inst; inst = inst->blockNext) {
    if (inst->block != from) raiseBlockInternalError(state);
    hasCall |= inst->opcode == HwOpcode::CALL;
    ++count;
  }
  if (count != from->instructionCount) raiseBlockInternalError(state);
  HwInstruction* front = to->firstInstruction;
  if (hasCall) {
    // A call is also counted by its block and function: it moves on its own.
    while (HwInstruction* inst = from->firstInstruction) {
      removeInstruction(state, from, inst);
      insertInstructionBefore(state, to, inst, front);
      for (HwInstruction* chained = inst->chainedNext; chained; chained = chained->chainedNext)
        resortInstructionEntries(state, chained, from);
    }
    return;
  }
  // The moved instructions take order keys below the first of `to`'s. Each changes
  // blocks on its own, so that every chain it is re-sorted into is in order: those still
  // in `from` keep their old keys, those moved sort in front of `to`'s.
  std::uint64_t step = ORDER_KEY_GAP;
  if (front != nullptr) {
    if (front->orderKey <= count) spreadOrderKeys(to);
    step = front->orderKey / (count + 1);
  }
  std::uint64_t key = 0;
  for (HwInstruction* inst = first; inst; inst = inst->blockNext) {
    // A join leaves the list of its block's joins and goes to the end of the target's.
    const bool join = inst->opcode == HwOpcode::JOIN;
    if (join) unlinkJoinFromBlock(state, inst);
    inst->block = to;
    if (join) linkJoinIntoBlock(state, inst, to);
    inst->orderKey = key += step;
    inst->cachedPosition = -1;
    resortInstructionEntries(state, inst, from);
    for (HwInstruction* chained = inst->chainedNext; chained; chained = chained->chainedNext)
      resortInstructionEntries(state, chained, from);
    to->opcodeClassBits |= getOpcodeDescriptor(state, inst->opcode).channelFlags;
  }
  HwInstruction* last = from->lastInstruction;
  last->blockNext = front;
  if (front != nullptr)
    front->blockPrevious = last;
  else
    to->lastInstruction = last;
  to->firstInstruction = first;
  to->instructionCount += count;
  from->firstInstruction = from->lastInstruction = nullptr;
  from->instructionCount = 0;
  // Neither numbering holds a run any more: the next read numbers each block afresh.
  from->numberedCount = to->numberedCount = 0;
  from->lastNumbered = to->lastNumbered = nullptr;
  markBlockInstructionsChanged(state, from);
  markBlockInstructionsChanged(state, to);
  if (from->function) from->function->blockEmptied = 1;
}

void numberRemovedInstruction(HwBlock* block, const HwInstruction* inst) {
  const auto at = static_cast<std::uint32_t>(inst->cachedPosition);
  if (at >= block->numberedCount) return;
  block->numberedCount = at;
  block->lastNumbered = inst->blockPrevious;
}

std::uint32_t isJumpOnlyBlock(BackendState* state, HwBlock* block) { return startsWithCall(state, block) ? 1 : 0; }

std::uint32_t startsWithCallOrStandAlone(BackendState* state, HwBlock* block) {
  const HwInstruction* first = block->firstInstruction;
  if (first == nullptr) return 0;
  if (startsWithCall(state, block)) return 1;
  return isStandAlone(state, first) ? 1 : 0;
}

}  // namespace vorna
