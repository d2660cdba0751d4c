// Instruction placement in blocks.
#include "machine/InstructionPlacement.h"

#include "machine/BackendError.h"
#include "machine/BlockEdges.h"
#include "machine/ChainEntry.h"
#include "machine/HwFunction.h"
#include "machine/HwInstruction.h"
#include "machine/HwOpcodeDescriptor.h"
#include "machine/HwParamClasses.h"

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

// Unlinks the instruction. Without `renumber` the instructions after it keep positions one
// too high, which only a caller removing them all may allow.
void detachInstruction(BackendState* state, HwBlock* block, HwInstruction* inst, bool renumber) {
  if (block == nullptr || inst->block != block) raiseBlockInternalError(state);
  block->flags |= BLOCK_INSTRUCTIONS_CHANGED;
  if (inst->opcode == HwOpcode::JOIN) unlinkJoinFromBlock(state, inst);
  inst->block = nullptr;
  resortInstructionEntries(state, inst, block);
  if (renumber)
    for (HwInstruction* after = inst->blockNext; after; after = after->blockNext) --after->position;
  inst->position = -1;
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
  inst->position = inst->blockPrevious ? inst->blockPrevious->position + 1 : 0;
  for (HwInstruction* after = inst->blockNext; after; after = after->blockNext) ++after->position;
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
  block->flags |= BLOCK_INSTRUCTIONS_CHANGED;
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
  detachInstruction(state, block, inst, true);
}

void removeAllInstructions(BackendState* state, HwBlock* block) {
  while (block->firstInstruction) removeInstruction(state, block, block->firstInstruction);
}

void deleteAllInstructions(BackendState* state, HwBlock* block) {
  // Every instruction goes, so the ones still waiting keep their positions: their order is
  // all that is read meanwhile, and renumbering them per removal would cost the square of
  // the block.
  for (HwInstruction* inst = block->firstInstruction; inst;) {
    HwInstruction* next = inst->blockNext;
    detachInstruction(state, block, inst, false);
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

std::uint32_t isJumpOnlyBlock(BackendState* state, HwBlock* block) { return startsWithCall(state, block) ? 1 : 0; }

std::uint32_t startsWithCallOrStandAlone(BackendState* state, HwBlock* block) {
  const HwInstruction* first = block->firstInstruction;
  if (first == nullptr) return 0;
  if (startsWithCall(state, block)) return 1;
  return isStandAlone(state, first) ? 1 : 0;
}

}  // namespace vorna
