// Phase-shape steps of the allocated program: empty phases, the opening instruction, padded
// phase starts, placeholder slots and the end mark of the pre-split phase.
#include "machineopt/phases/ProgramPhases.h"

#include "machine/BackendError.h"
#include "machine/BackendMemory.h"
#include "machine/BackendState.h"
#include "machine/BlockWalkers.h"
#include "machine/Dominators.h"
#include "machine/HwArgument.h"
#include "machine/HwFunction.h"
#include "machine/HwInstruction.h"
#include "machine/HwOpcodeDescriptor.h"
#include "machine/InstructionPlacement.h"
#include "machine/HwParamClasses.h"
#include "machine/ProgramDescription.h"
#include "machineopt/structure/BlockCollections.h"

namespace vorna {
namespace {

constexpr std::uint32_t OPCODE_WAIT_FOR_FENCE = 50;
constexpr std::uint32_t OPCODE_CALL = 107;
constexpr std::uint32_t OPCODE_NO_OPERATION = 112;
constexpr std::uint32_t OPCODE_NO_OPERATION_ALT = 113;
constexpr std::uint32_t OPCODE_OPEN_PROGRAM = 115;
constexpr std::uint32_t OPCODE_PHASE_FILLER = 117;
constexpr std::uint32_t OPCODE_NO_OPERATION_SYNC = 118;
constexpr std::uint32_t OPCODE_RESTRICTED_START = 186;
constexpr std::uint32_t OPCODE_RETURN = 106;

constexpr std::uint32_t STATE_OPENS_WITH_115 = 1u << 0;
constexpr std::uint32_t OPTION_NO_OPENING = 1u << 2;
constexpr std::uint32_t OPTION_END_PLACEHOLDERS = 1u << 5;
constexpr std::uint32_t D1_NOT_FIRST_IN_PHASE = 1u << 11;
constexpr std::uint32_t D1_CARRIES_PHASE_END = 1u << 8;
constexpr std::uint32_t FRAGMENT_OPENING_VALUE_WORD = 19;

bool isPhaseLeader(std::uint32_t opcode) {
  return opcode == OPCODE_WAIT_FOR_FENCE || opcode == OPCODE_NO_OPERATION || opcode == OPCODE_NO_OPERATION_ALT ||
         opcode == OPCODE_NO_OPERATION_SYNC;
}

HwInstruction* makeNoDestination(BackendState* state, std::uint32_t opcode) {
  HwInstruction* inst = createInstruction(state);
  setOpcodeWithDestinations(state, inst, opcode, 1);
  inst->destinations[0].registerType = REG_NONE;
  return inst;
}

// Opcode 115 or 117: no destination, four immediate sources of one value.
HwInstruction* makeFourImmediateInstruction(BackendState* state, std::uint32_t opcode, std::uint32_t value) {
  HwInstruction* inst = makeNoDestination(state, opcode);
  setSourceCount(state, inst, 4);
  for (std::uint32_t i = 0; i < 4; ++i) {
    inst->sources[i].registerType = REG_IMMEDIATE;
    inst->sources[i].registerNumber = value;
  }
  return inst;
}

void insertAtStart(BackendState* state, HwBlock* block, HwInstruction* inst) {
  if (block->firstInstruction)
    insertInstructionBefore(state, block, inst, block->firstInstruction);
  else
    appendInstruction(state, block, inst);
}

void requireJumpWithOneSuccessor(BackendState* state, const HwBlock* block) {
  if (block == nullptr || block->terminatorKind != TERMINATOR_JUMP || block->successorCount != 1)
    raiseBackendErrorInCore(state);
}

bool isEmptyExit(const HwBlock* block) {
  return block->firstInstruction == nullptr && block->terminatorKind == TERMINATOR_EXIT;
}

bool isCallOnlyBlock(const HwBlock* block) { return block->blockCallCount != 0; }

// Per-block answers of the phase-start scan.
enum PhaseStartAnswer : std::uint32_t { RESTRICTED_FIRST = 0, OTHER_FIRST = 1, UNDECIDED = 2 };

std::uint32_t mergePhaseStartScan(BackendState* state, HwBlock* block, void* ownData, void** successorData, void*) {
  auto* own = static_cast<std::uint32_t*>(ownData);
  if (*own > UNDECIDED) raiseBackendErrorInCore(state);
  if (*own != UNDECIDED) return 0;
  bool allOther = true;
  for (std::uint32_t j = 0; j < block->successorCount; ++j) {
    const std::uint32_t answer = *static_cast<std::uint32_t*>(successorData[j]);
    if (answer == RESTRICTED_FIRST) {
      *own = RESTRICTED_FIRST;
      return 1;
    }
    if (answer != OTHER_FIRST) allOther = false;
  }
  if (!allOther) return 0;
  *own = OTHER_FIRST;
  return 1;
}

void initPhaseStartScan(BackendState* state, const HwBlock* block, std::uint32_t* answer) {
  *answer = UNDECIDED;
  for (const HwInstruction* inst = block->firstInstruction; inst; inst = inst->blockNext) {
    if (inst->opcode == OPCODE_RESTRICTED_START) {
      *answer = RESTRICTED_FIRST;
      return;
    }
    if (inst->opcode == OPCODE_CALL) {
      const auto* call = static_cast<const CallParams*>(inst->params);
      if (call == nullptr || call->callee == nullptr || call->callee->index >= state->functionCount)
        raiseBackendErrorInCore(state);
      continue;
    }
    if (isPhaseLeader(inst->opcode)) continue;
    *answer = OTHER_FIRST;
    return;
  }
}

std::uint32_t& answerOf(BackendState* state, std::uint32_t* answers, const HwBlockGraph* function,
                        const HwBlock* block) {
  if (block->position < 0 || static_cast<std::uint32_t>(block->position) >= function->blockCount)
    raiseBackendErrorInCore(state);
  return answers[block->position];
}

void padAfterPhaseBlock(BackendState* state, std::uint32_t* answers, const HwBlockGraph* function, HwBlock* block) {
  requireJumpWithOneSuccessor(state, block);
  HwBlock* next = block->successors[0].block;
  if (next->predecessorCount != 1 || next->predecessors[0].block != block) raiseBackendErrorInCore(state);
  if (next->function != function) raiseBackendErrorInCore(state);
  std::uint32_t& answer = answerOf(state, answers, function, next);
  if (answer != RESTRICTED_FIRST) return;
  insertAtStart(state, next, makeFourImmediateInstruction(state, OPCODE_PHASE_FILLER, 0));
  answer = OTHER_FIRST;
}

void insertSlots(BackendState* state, HwBlock* block, bool atEnd, std::uint32_t count, std::uint32_t opcode,
                 std::uint32_t wordValue, HwInstruction** first) {
  HwInstruction* before = atEnd ? nullptr : block->firstInstruction;
  for (std::uint32_t n = 0; n < count; ++n) {
    HwInstruction* slot = makeNoDestination(state, opcode);
    slot->dependencyNode = static_cast<std::int32_t>(wordValue);  // instruction word 21
    if (before)
      insertInstructionBefore(state, block, slot, before);
    else
      appendInstruction(state, block, slot);
    if (first && *first == nullptr) *first = slot;
  }
}

}  // namespace

std::uint32_t hasActiveSplitPoint(BackendState* state) {
  const HwBlock* split = state->splitPointBlock;
  if (split == nullptr) return 0;
  if (split->terminatorKind != TERMINATOR_JUMP) raiseBackendErrorInCore(state);
  if (split->successorCount == 0) raiseBackendErrorInCore(state);
  return isEmptyExit(split->successors[0].block) ? 0 : 1;
}

std::uint32_t hasLoopInDominatorSubtree(BackendState* state, const HwBlock* block) {
  ArenaVector<const HwBlock*> pending;
  pending.push(state, block);
  std::uint32_t found = 0;
  while (pending.count != 0 && !found) {
    const HwBlock* next = pending.items[--pending.count];
    if (isLoopHeader(next)) found = 1;
    for (std::uint32_t c = 0; c < next->dominatorChildCount; ++c) pending.push(state, next->dominatorChildren[c]);
  }
  pending.release(state);
  return found;
}

void padPhaseStart(BackendState* state, HwBlock* block) {
  for (const HwInstruction* inst = block->firstInstruction; inst; inst = inst->blockNext) {
    if (getOpcodeDescriptor(state, inst->opcode).flags1 & D1_NOT_FIRST_IN_PHASE) break;
    if (isPhaseLeader(inst->opcode)) continue;
    return;
  }
  insertAtStart(state, block, makeFourImmediateInstruction(state, OPCODE_PHASE_FILLER, 0));
}

void clearEmptyPhases(BackendState* state) {
  if (state->flags & STATE_OUTPUT_WRITE_BLOCK) {
    const HwBlock* after = state->outputWriteBlock2;
    if (after == nullptr) {
      clearOutputWriteBlock(state);
    } else {
      if (after->terminatorKind != TERMINATOR_JUMP || after->successorCount == 0) raiseBackendErrorInCore(state);
      if (isEmptyExit(after->successors[0].block)) clearOutputWriteBlock(state);
    }
  }
  if (state->flags2 & STATE2_SPLIT_POINT) {
    const HwBlock* split = state->splitPointBlock;
    bool empty = split == nullptr;
    if (split != nullptr) {
      if (split->terminatorKind != TERMINATOR_JUMP || split->successorCount == 0) raiseBackendErrorInCore(state);
      empty = isEmptyExit(split->successors[0].block);
    }
    if (empty) {
      state->flags2 &= ~STATE2_SPLIT_POINT;
      state->splitPointBlock = nullptr;
    }
  }
}

void insertOpeningInstruction(BackendState* state) {
  if (state->optionBits & OPTION_NO_OPENING) return;
  if ((state->flags & STATE_OPENS_WITH_115) == 0) return;
  if (state->description == nullptr || state->description->getProgramKind() != PROGRAM_KIND_FRAGMENT) return;
  if (state->programKindRecord == nullptr || state->mainFunction == nullptr) raiseBackendErrorInCore(state);
  const std::uint32_t value = state->programKindRecord[FRAGMENT_OPENING_VALUE_WORD];
  insertAtStart(state, state->mainFunction->entryBlock,
                makeFourImmediateInstruction(state, OPCODE_OPEN_PROGRAM, value));
}

void padRestrictedPhaseStarts(BackendState* state) {
  if (state->opcodeLists[OPCODE_RESTRICTED_START].head == nullptr) return;
  for (HwFunction* function = state->firstFunction; function; function = function->next) {
    if (function->index >= state->functionCount) raiseBackendErrorInCore(state);
    const std::uint32_t count = function->blockCount;
    auto* answers = allocateBackendArray<std::uint32_t>(state, count);
    for (std::uint32_t b = 0; b < count; ++b) {
      const HwBlock* block = function->blocks[b];
      if (isCallOnlyBlock(block))
        answers[b] = UNDECIDED;
      else
        initPhaseStartScan(state, block, &answers[b]);
    }
    if (count != 0) solveBlockDataflow(state, function, 0, sizeof(std::uint32_t), answers, mergePhaseStartScan, nullptr);
    if (function == state->secondaryUpdateFunction || function == state->mainFunction) {
      HwBlock* entry = function->entryBlock;
      std::uint32_t& answer = answerOf(state, answers, function, entry);
      if (answer == RESTRICTED_FIRST) {
        insertAtStart(state, entry, makeFourImmediateInstruction(state, OPCODE_PHASE_FILLER, 0));
        answer = OTHER_FIRST;
      }
    }
    if (function == state->mainFunction) {
      if (state->splitPointBlock) padAfterPhaseBlock(state, answers, function, state->splitPointBlock);
      if (state->outputWriteBlock2) padAfterPhaseBlock(state, answers, function, state->outputWriteBlock2);
    }
    freeBackendBlock(state, answers);
  }
}

HwInstruction* insertPlaceholderSlots(BackendState* state, const PhasePlaceholders& placeholders) {
  HwFunction* main = state->mainFunction;
  if (main == nullptr || main->entryBlock == nullptr) raiseBackendErrorInCore(state);
  HwBlock* entry = main->entryBlock;
  auto opcodeOf = [&](std::uint32_t group) {
    return (placeholders.flagWord1 >> (group + 1)) & 1 ? OPCODE_NO_OPERATION_ALT : OPCODE_NO_OPERATION;
  };
  const bool split = (state->flags2 & STATE2_SPLIT_POINT) != 0;
  const bool emptySplitEntry = state->splitPointBlock == entry && entry->firstInstruction == nullptr;

  // Program start.
  if (placeholders.counts[0] != 0) {
    HwBlock* target = entry;
    if (split && emptySplitEntry) {
      if (entry->successorCount != 1) raiseBackendErrorInCore(state);
      target = entry->successors[0].block;
    }
    insertSlots(state, target, false, placeholders.counts[0], opcodeOf(0), 0, nullptr);
  }
  // After feedback: the shape around the feedback point must be exact.
  if ((state->optionBits & OPTION_END_PLACEHOLDERS) && (state->flags & STATE_OUTPUT_WRITE_BLOCK)) {
    HwBlock* after = state->outputWriteBlock2;
    HwBlock* feedback = state->outputWriteBlock;
    requireJumpWithOneSuccessor(state, after);
    if (after->predecessorCount != 1 || after->predecessors[0].block != feedback) raiseBackendErrorInCore(state);
    requireJumpWithOneSuccessor(state, feedback);
    if (feedback->successors[0].block != after) raiseBackendErrorInCore(state);
    HwBlock* next = after->successors[0].block;
    if (next->predecessorCount != 1 || next->predecessors[0].block != after) raiseBackendErrorInCore(state);
    insertSlots(state, next, false, placeholders.counts[1], opcodeOf(1), 0, nullptr);
  }
  // After split.
  if (placeholders.counts[2] != 0 && split && state->splitPointBlock != nullptr && !emptySplitEntry) {
    HwBlock* block = state->splitPointBlock;
    if (block->successorCount != 1) raiseBackendErrorInCore(state);
    HwBlock* next = block->successors[0].block;
    if (next->predecessorCount != 1 || next->predecessors[0].block != block) raiseBackendErrorInCore(state);
    insertSlots(state, next, false, placeholders.counts[2], opcodeOf(2), 0, nullptr);
  }
  // Program end; the first slot is the end placeholder.
  HwInstruction* first = nullptr;
  if ((state->optionBits & OPTION_END_PLACEHOLDERS) && placeholders.counts[3] != 0) {
    HwBlock* target = (state->flags & STATE_OUTPUT_WRITE_BLOCK) ? state->outputWriteBlock2 : main->exitBlock;
    if (target == nullptr) raiseBackendErrorInCore(state);
    insertSlots(state, target, true, placeholders.counts[3], opcodeOf(3), PLACEHOLDER_AT_END, &first);
  }
  return first;
}

void markPreSplitPhaseEnd(BackendState* state) {
  if ((state->flags2 & STATE2_SPLIT_POINT) == 0 || state->splitPointBlock == nullptr) return;
  HwBlock* split = state->splitPointBlock;
  const bool isEntry = state->mainFunction && split == state->mainFunction->entryBlock;
  if (split->lastInstruction == nullptr) {
    if (isEntry) return;
    appendInstruction(state, split, makeNoDestination(state, OPCODE_NO_OPERATION_SYNC));
  }
  HwInstruction* last = split->lastInstruction;
  if (last->opcode == OPCODE_RETURN) raiseBackendErrorInCore(state);
  if ((getOpcodeDescriptor(state, last->opcode).flags1 & D1_CARRIES_PHASE_END) == 0) {
    last->flags |= INST_PRE_SPLIT_END;
    return;
  }
  HwInstruction* mark = makeNoDestination(state, OPCODE_NO_OPERATION_SYNC);
  mark->flags |= INST_PRE_SPLIT_END;
  appendInstruction(state, split, mark);
}

}  // namespace vorna
