// Phase-shape steps of the allocated program: empty phases, the opening instruction, padded
// phase starts, placeholder slots and the end mark of the pre-split phase.
#include "machineopt/phases/ProgramPhases.h"

#include "machine/BackendCallees.h"
#include "machine/BackendError.h"
#include "machine/BackendMemory.h"
#include "machine/BackendState.h"
#include "machine/BitMatrix.h"
#include "machine/BlockEdges.h"
#include "machine/BlockWalkers.h"
#include "machine/ControlFlowSimplification.h"
#include "machine/Dominators.h"
#include "machine/HwArgument.h"
#include "machine/HwFunction.h"
#include "machine/HwInstruction.h"
#include "machine/HwOpcodeDescriptor.h"
#include "machine/HwParamClasses.h"
#include "machine/HwPredicates.h"
#include "machine/InstructionPlacement.h"
#include "machine/ProgramDescription.h"
#include "machineopt/phases/DataFences.h"
#include "machineopt/phases/GradientLiveness.h"
#include "machineopt/phases/HazardSpacing.h"
#include "machineopt/structure/BlockCollections.h"

namespace vorna {
namespace {

// Brings an allocated program into its final phase shape by a fixed sequence of steps. The
// split-point and output-write blocks in the shared state mark the phase borders, and the phase
// after a border is reached through that block's single jump. Empty phases are dropped first, then
// waits and fences are inserted and marked instructions removed, and only then are phase starts
// examined and padded. Placeholder slots, the end mark and hazard spacing come last, since they
// depend on the instructions already being in place. The conversion-mode setter at the end stands
// apart from this sequence.
constexpr std::uint32_t STATE_OPENS_WITH_115 = 1u << 0;
constexpr std::uint32_t OPTION_NO_OPENING = 1u << 2;
constexpr std::uint32_t OPTION_END_PLACEHOLDERS = 1u << 5;
constexpr std::uint32_t D1_NOT_FIRST_IN_PHASE = 1u << 11;
constexpr std::uint32_t D1_CARRIES_PHASE_END = 1u << 8;
constexpr std::uint32_t FRAGMENT_OPENING_VALUE_WORD = 19;
constexpr std::uint32_t TEST_EQUAL_TO_ZERO = 4;
constexpr std::uint32_t STATE3_COLLECT_IDENTIFIERS = 1u << 0;
// Core-revision feature words: word 0 bit 11 (restricted first instructions), bit 24
// (loads waited for at the program ends); word 1 bit 0 (sample-rate phase), bit 2 (reads
// fused with their fences).
constexpr std::uint32_t REVISION0_RESTRICTED_FIRST = 1u << 11;
constexpr std::uint32_t REVISION0_LOADS_WAITED_AT_EXIT = 1u << 24;
constexpr std::uint32_t REVISION1_SAMPLE_RATE_PHASE = 1u << 0;
constexpr std::uint32_t REVISION1_FUSED_READ_WAITS = 1u << 2;
// The hardware registers of the per-instance skip: type 5 numbers 20 (the instance mask)
// and 25 (the instance number), and block-local register 0.
constexpr std::uint32_t INSTANCE_MASK_REGISTER = 20;
constexpr std::uint32_t INSTANCE_NUMBER_REGISTER = 25;

// The scans for a phase's first instruction look through these opcodes: they neither count as a
// first instruction nor end the search.
bool isPhaseLeader(std::uint32_t opcode) {
  return opcode == HwOpcode::WAIT_DATA_FENCE || opcode == HwOpcode::NO_OPERATION ||
         opcode == HwOpcode::NO_OPERATION_ALTERNATE || opcode == HwOpcode::ALIGNMENT_FILLER;
}

// The instruction keeps one destination slot, typed as none, so code that reads destination 0
// finds a valid entry.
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

// An empty block offers no instruction to insert before, so appending stands in for it.
void insertAtStart(BackendState* state, HwBlock* block, HwInstruction* inst) {
  if (block->firstInstruction)
    insertInstructionBefore(state, block, inst, block->firstInstruction);
  else
    appendInstruction(state, block, inst);
}

// Accepts null and raises on it, so callers can pass a phase block straight from the state and
// read successor 0 afterwards.
void requireJumpWithOneSuccessor(BackendState* state, const HwBlock* block) {
  if (block == nullptr || block->terminatorKind != TERMINATOR_JUMP || block->successorCount != 1)
    raiseBackendErrorInCore(state);
}

bool isEmptyExit(const HwBlock* block) {
  return block->firstInstruction == nullptr && block->terminatorKind == TERMINATOR_EXIT;
}

// Tests for the presence of block calls alone; the block may hold other instructions too.
bool isCallOnlyBlock(const HwBlock* block) { return block->blockCallCount != 0; }

// Per-block answers of the phase-start scan.
enum PhaseStartAnswer : std::uint32_t { RESTRICTED_FIRST = 0, OTHER_FIRST = 1, UNDECIDED = 2 };

// Returns 1 when the block's answer changed. A decided answer stays as it is, so a block changes
// at most once and the iteration ends.
std::uint32_t mergePhaseStartScan(BackendState* state, HwBlock* block, void* ownData, void** successorData, void*) {
  auto* own = static_cast<std::uint32_t*>(ownData);
  if (*own > UNDECIDED) raiseBackendErrorInCore(state);
  if (*own != UNDECIDED) return 0;
  bool allOther = true;
  // One restricted successor is enough to make the block restricted, while the other answer needs
  // agreement from all successors. With answers 1 and 2 the block stays undecided; with 2 and 0 it
  // becomes restricted. A block without successors ends as other.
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
  // The first instruction that is neither a call nor a phase leader decides. A block made up of
  // those alone stays undecided and takes its answer from its successors.
  for (const HwInstruction* inst = block->firstInstruction; inst; inst = inst->blockNext) {
    if (inst->opcode == HwOpcode::VECTOR_TWO_DESTINATION_GROUPS) {
      *answer = RESTRICTED_FIRST;
      return;
    }
    // The callee is validated but not looked into; the search goes on behind the call.
    if (inst->opcode == HwOpcode::CALL) {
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

// Hands out a reference so that a caller that pads the block can record the new answer. The
// position is checked because it indexes an array sized by the function's block count.
std::uint32_t& answerOf(BackendState* state, std::uint32_t* answers, const HwBlockGraph* function,
                        const HwBlock* block) {
  if (block->position < 0 || static_cast<std::uint32_t>(block->position) >= function->blockCount)
    raiseBackendErrorInCore(state);
  return answers[block->position];
}

void padAfterPhaseBlock(BackendState* state, std::uint32_t* answers, const HwBlockGraph* function, HwBlock* block) {
  requireJumpWithOneSuccessor(state, block);
  HwBlock* next = block->successors[0].block;
  // The phase must be entered from this block alone; otherwise the inserted instruction would also
  // run on paths that do not cross the phase border.
  if (next->predecessorCount != 1 || next->predecessors[0].block != block) raiseBackendErrorInCore(state);
  if (next->function != function) raiseBackendErrorInCore(state);
  std::uint32_t& answer = answerOf(state, answers, function, next);
  if (answer != RESTRICTED_FIRST) return;
  insertAtStart(state, next, makeFourImmediateInstruction(state, HwOpcode::REGISTER_BASE_OFFSETS, 0));
  // Keeps a second query for the same block, as when both border blocks are one, from padding it
  // twice.
  answer = OTHER_FIRST;
}

void insertSlots(BackendState* state, HwBlock* block, bool atEnd, std::uint32_t count, std::uint32_t opcode,
                 std::uint32_t wordValue, HwInstruction** first) {
  // The anchor is fixed before the loop, so the slots line up in creation order ahead of the old
  // first instruction. An empty block leaves it null and the slots are appended.
  HwInstruction* before = atEnd ? nullptr : block->firstInstruction;
  for (std::uint32_t n = 0; n < count; ++n) {
    HwInstruction* slot = makeNoDestination(state, opcode);
    slot->dependencyNode = static_cast<std::int32_t>(wordValue);  // instruction word 21
    if (before)
      insertInstructionBefore(state, block, slot, before);
    else
      appendInstruction(state, block, slot);
    // Set by the first slot alone, provided the caller initialised the pointer to null.
    if (first && *first == nullptr) *first = slot;
  }
}

// Without a feature table each word reads as 0, which turns off the steps that depend on a
// revision bit.
std::uint32_t revisionWord(const BackendState* state, std::uint32_t word) {
  return state->coreErrata != nullptr ? state->coreErrata[word] : 0;
}

// Changes type and number and leaves the argument's other fields alone.
void setArgument(HwArgument* argument, std::uint32_t type, std::uint32_t number) {
  argument->registerType = type;
  argument->registerNumber = number;
}

void collectIdentifiersInBlock(BackendState* state, HwBlock* block, void*) {
  // The same count sizes the bit vector in collectSampleIdentifiers, so the range check below also
  // protects the bit write. Without a description the count is 0 and any matching instruction
  // fails the check.
  const std::uint32_t count = state->description != nullptr ? state->description->identifierCount : 0;
  for (const HwInstruction* inst = block->firstInstruction; inst; inst = inst->blockNext) {
    if (inst->opcode != HwOpcode::TEXTURE_SAMPLE_REPLACE) continue;
    const std::uint32_t* words = paramWords(inst);
    checkBackend(state, words != nullptr && words[3] < count);
    setBitVectorBit(state->sampleIdentifiers, words[3]);
  }
}

void resolveArrayOperandsInBlock(BackendState* state, HwBlock* block, void*) {
  for (HwInstruction* inst = block->firstInstruction; inst; inst = inst->blockNext) {
    // Destinations are resolved only for opcodes whose descriptor says they write one; sources are
    // resolved in either case.
    if (getOpcodeDescriptor(state, inst->opcode).writesDestination != 0)
      for (std::uint32_t d = 0; d < inst->destinationCount; ++d)
        resolveArrayElementArgument(state, &inst->destinations[d]);
    for (std::uint32_t i = 0; i < inst->sourceCount; ++i) resolveArrayElementArgument(state, &inst->sources[i]);
  }
}

// This adapter and the three after it fit per-block passes to the signature that forEachBlock
// expects.
void insertMemoryWaitsCallback(BackendState* state, HwBlock* block, void*) { insertMemoryWaitsInBlock(state, block); }
void assignDataFencesCallback(BackendState* state, HwBlock* block, void*) { assignDataFencesInBlock(state, block); }
void markGradientSyncCallback(BackendState* state, HwBlock* block, void*) { markGradientSyncPoints(state, block); }
void foldLoadWaitPairsCallback(BackendState* state, HwBlock* block, void*) { foldLoadWaitPairs(state, block); }

void removeMarkedInstructionsInBlock(BackendState* state, HwBlock* block, void*) {
  HwInstruction* next = nullptr;
  for (HwInstruction* inst = block->firstInstruction; inst; inst = next) {
    // The successor is read first because the instruction may be freed before the loop advances.
    next = inst->blockNext;
    if ((inst->flags & INST_REMOVAL_MARK) == 0) continue;
    removeInstruction(state, block, inst);
    freeInstruction(state, inst);
  }
}

// Two flags: whether a restricted first instruction occurs in the secondary-update
// program, and whether one occurs anywhere else.
struct RestrictedScan {
  bool inSecondary;
  bool elsewhere;
};

void scanRestrictedInBlock(BackendState* state, HwBlock* block, void* context) {
  auto* scan = static_cast<RestrictedScan*>(context);
  const bool secondary = owningFunction(block) == state->secondaryUpdateFunction;
  // The two flags stay apart because they lead to different padding: one for the secondary
  // program's entry, the other for the main program's phases.
  bool& found = secondary ? scan->inSecondary : scan->elsewhere;
  if (found) return;
  for (const HwInstruction* inst = block->firstInstruction; inst; inst = inst->blockNext) {
    if (getOpcodeDescriptor(state, inst->opcode).flags1 & D1_NOT_FIRST_IN_PHASE) {
      found = true;
      return;
    }
  }
}

// When the program stores to memory, the accesses at each function's exit are waited
// for; the marks live for one call.
void ensureLoadsWaitedAtProgramEnds(BackendState* state) {
  bool any = false;
  // The per-opcode lists show whether a store exists without walking the blocks.
  for (std::uint32_t opcode : MEMORY_STORE_OPCODES)
    if (state->opcodeLists[opcode].head != nullptr) any = true;
  if (!any) return;
  const std::uint32_t count = state->functionCount;
  auto* marks = allocateBackendArray<LoadWaitMarks>(state, count);
  for (HwFunction* function = state->firstFunction; function; function = function->next) {
    // The function's index selects its slot in the array, so it must lie below functionCount.
    checkBackend(state, function->index < count);
    marks[function->index] = LoadWaitMarks{createBitVector(state, function->blockCount),
                                           createBitVector(state, function->blockCount)};
  }
  // Both walks start from an exit block and share one set of marks.
  ensureLoadsWaitedAtExit(state, marks, state->mainFunction->exitBlock);
  if (state->secondaryUpdateFunction != nullptr)
    ensureLoadsWaitedAtExit(state, marks, state->secondaryUpdateFunction->exitBlock);
  for (std::uint32_t f = 0; f < count; ++f) {
    freeBackendBlock(state, marks[f].visited);
    freeBackendBlock(state, marks[f].answered);
  }
  freeBackendBlock(state, marks);
}

}  // namespace

// Goes by the block pointer, not by the flag in the state. A split block whose successor is an
// empty exit counts as inactive, and one that does not end in a jump raises.
std::uint32_t hasActiveSplitPoint(BackendState* state) {
  const HwBlock* split = state->splitPointBlock;
  if (split == nullptr) return 0;
  if (split->terminatorKind != TERMINATOR_JUMP) raiseBackendErrorInCore(state);
  if (split->successorCount == 0) raiseBackendErrorInCore(state);
  return isEmptyExit(split->successors[0].block) ? 0 : 1;
}

// Walks the dominator tree with an explicit stack, counts the starting block itself and stops at
// the first loop header. Loop headers must have been marked beforehand, which
// insertSampleRateInstanceSkip does through findNaturalLoops.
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

// Pads when a restricted instruction comes first, looking through phase leaders, and also when the
// block runs out undecided, as an empty one does. For a fence wait followed by a restricted
// instruction, the padding goes ahead of the wait, at the very start.
void padPhaseStart(BackendState* state, HwBlock* block) {
  for (const HwInstruction* inst = block->firstInstruction; inst; inst = inst->blockNext) {
    if (getOpcodeDescriptor(state, inst->opcode).flags1 & D1_NOT_FIRST_IN_PHASE) break;
    if (isPhaseLeader(inst->opcode)) continue;
    return;
  }
  insertAtStart(state, block, makeFourImmediateInstruction(state, HwOpcode::REGISTER_BASE_OFFSETS, 0));
}

void clearEmptyPhases(BackendState* state) {
  if (state->flags & STATE_OUTPUT_WRITE_BLOCK) {
    const HwBlock* after = state->outputWriteBlock2;
    // A set flag without a block behind it is treated as an empty phase instead of an error.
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
    // Flag and pointer are cleared together, because some later steps test one and some the other.
    if (empty) {
      state->flags2 &= ~STATE2_SPLIT_POINT;
      state->splitPointBlock = nullptr;
    }
  }
}

// Applies to fragment programs alone, and the program-kind record is read only after that test, so
// other kinds may lack one.
void insertOpeningInstruction(BackendState* state) {
  if (state->optionBits & OPTION_NO_OPENING) return;
  if ((state->flags & STATE_OPENS_WITH_115) == 0) return;
  if (state->description == nullptr || state->description->getProgramKind() != PROGRAM_KIND_FRAGMENT) return;
  if (state->programKindRecord == nullptr || state->mainFunction == nullptr) raiseBackendErrorInCore(state);
  const std::uint32_t value = state->programKindRecord[FRAGMENT_OPENING_VALUE_WORD];
  insertAtStart(state, state->mainFunction->entryBlock,
                makeFourImmediateInstruction(state, HwOpcode::PROGRAM_OPENING, value));
}

void padRestrictedPhaseStarts(BackendState* state) {
  // The scan hunts for this one opcode, so a program without it needs no dataflow.
  if (state->opcodeLists[HwOpcode::VECTOR_TWO_DESTINATION_GROUPS].head == nullptr) return;
  for (HwFunction* function = state->firstFunction; function; function = function->next) {
    if (function->index >= state->functionCount) raiseBackendErrorInCore(state);
    const std::uint32_t count = function->blockCount;
    auto* answers = allocateBackendArray<std::uint32_t>(state, count);
    for (std::uint32_t b = 0; b < count; ++b) {
      const HwBlock* block = function->blocks[b];
      // A block with calls starts undecided, so its answer comes from its successors and not from
      // its own instructions.
      if (isCallOnlyBlock(block))
        answers[b] = UNDECIDED;
      else
        initPhaseStartScan(state, block, &answers[b]);
    }
    if (count != 0) solveBlockDataflow(state, function, 0, sizeof(std::uint32_t), answers, mergePhaseStartScan, nullptr);
    // Program entries are where a first phase begins; a function entered by a call gets no padding
    // at its entry.
    if (function == state->secondaryUpdateFunction || function == state->mainFunction) {
      HwBlock* entry = function->entryBlock;
      std::uint32_t& answer = answerOf(state, answers, function, entry);
      if (answer == RESTRICTED_FIRST) {
        insertAtStart(state, entry, makeFourImmediateInstruction(state, HwOpcode::REGISTER_BASE_OFFSETS, 0));
        // Recorded so that the border checks below do not pad the entry block again.
        answer = OTHER_FIRST;
      }
    }
    if (function == state->mainFunction) {
      // The successors of the two border blocks begin the later phases of the main program. An
      // undecided answer there is left unpadded, unlike in padPhaseStart.
      if (state->splitPointBlock) padAfterPhaseBlock(state, answers, function, state->splitPointBlock);
      if (state->outputWriteBlock2) padAfterPhaseBlock(state, answers, function, state->outputWriteBlock2);
    }
    freeBackendBlock(state, answers);
  }
}

// Returns the first slot placed at the program end, or null when that group is off or has a count
// of 0.
HwInstruction* insertPlaceholderSlots(BackendState* state, const PhasePlaceholders& placeholders) {
  HwFunction* main = state->mainFunction;
  if (main == nullptr || main->entryBlock == nullptr) raiseBackendErrorInCore(state);
  HwBlock* entry = main->entryBlock;
  auto opcodeOf = [&](std::uint32_t group) {
    // Group 0 is governed by bit 1, group 1 by bit 2 and so on up to bit 4 for group 3; a set bit
    // selects the alternate no-operation.
    return (placeholders.flagWord1 >> (group + 1)) & 1 ? HwOpcode::NO_OPERATION_ALTERNATE : HwOpcode::NO_OPERATION;
  };
  const bool split = (state->flags2 & STATE2_SPLIT_POINT) != 0;
  // When the entry block is an empty split block, the first phase holds nothing. The start slots
  // then go into the block after it, and the after-split group is left out so that the same place
  // is not filled twice.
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
    // These shape checks run even when the group's count is 0, in which case insertSlots adds
    // nothing.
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
    // Slots here must belong to the phase behind the split alone, hence the demand for a single
    // predecessor.
    if (next->predecessorCount != 1 || next->predecessors[0].block != block) raiseBackendErrorInCore(state);
    insertSlots(state, next, false, placeholders.counts[2], opcodeOf(2), 0, nullptr);
  }
  // Program end; the first slot is the end placeholder.
  HwInstruction* first = nullptr;
  if ((state->optionBits & OPTION_END_PLACEHOLDERS) && placeholders.counts[3] != 0) {
    // With an output-write phase the slots close that phase's second block; otherwise they close
    // the main program's exit block.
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
  // An empty split block gets a filler to carry the mark, except at the entry, where there is no
  // earlier phase to end.
  if (split->lastInstruction == nullptr) {
    if (isEntry) return;
    appendInstruction(state, split, makeNoDestination(state, HwOpcode::ALIGNMENT_FILLER));
  }
  HwInstruction* last = split->lastInstruction;
  if (last->opcode == HwOpcode::BRANCH) raiseBackendErrorInCore(state);
  // An instruction whose descriptor lacks this bit takes the mark itself. One that has the bit is
  // left alone and a filler carrying the mark is appended behind it.
  if ((getOpcodeDescriptor(state, last->opcode).flags1 & D1_CARRIES_PHASE_END) == 0) {
    last->flags |= INST_PRE_SPLIT_END;
    return;
  }
  HwInstruction* mark = makeNoDestination(state, HwOpcode::ALIGNMENT_FILLER);
  mark->flags |= INST_PRE_SPLIT_END;
  appendInstruction(state, split, mark);
}

void insertSampleRateInstanceSkip(BackendState* state) {
  HwBlock* split = state->splitPointBlock;
  if ((revisionWord(state, 1) & REVISION1_SAMPLE_RATE_PHASE) == 0 || split == nullptr ||
      state->divergentBranchCount == 0)
    return;
  // Must run before the search below, which depends on loop headers being known. Without a loop
  // behind the split point the skip is not inserted.
  findNaturalLoops(state, split);
  if (hasLoopInDominatorSubtree(state, split) == 0) return;
  requireJumpWithOneSuccessor(state, split);
  HwFunction* main = state->mainFunction;
  checkBackend(state, main != nullptr && main->exitBlock != nullptr);
  HwBlock* phase = split->successors[0].block;
  // The new block on the edge between split and phase holds the test, so neither of those blocks
  // has to be changed.
  HwBlock* skip = splitIncomingEdge(state, phase, split->successors[0].slot);
  // The skip needs a target that holds no instructions. The old exit block may have some, so it
  // now jumps to a fresh exit, and the function's exitBlock must follow because later steps append
  // to it.
  HwBlock* end = createBlock(state, main);
  end->terminatorKind = TERMINATOR_EXIT;
  setBlockJump(state, main->exitBlock, end);
  main->exitBlock = end;

  // r7.0 = 1 << r5.25; p0 = (r5.20 & r7.0) == 0: set when this instance's bit is clear.
  HwInstruction* shift = createInstruction(state);
  setOpcodeWithDestinations(state, shift, HwOpcode::SHIFT_LEFT, 1);
  // For instance 2 the register becomes 1 << 2 = 4. With a mask of 5 the AND gives 4 and the phase
  // runs; instance 1 gives 2 & 5 = 0, which sets the predicate and jumps to the end.
  setArgument(&shift->destinations[0], REG_BLOCK_LOCAL, 0);
  setSourceCount(state, shift, 2);
  setArgument(&shift->sources[0], REG_IMMEDIATE, 1);
  setArgument(&shift->sources[1], REG_HARDWARE_5, INSTANCE_NUMBER_REGISTER);
  appendInstruction(state, skip, shift);
  HwInstruction* test = createInstruction(state);
  setOpcodeWithDestinations(state, test, HwOpcode::TEST, 1);
  std::uint32_t* words = paramWords(test);
  checkBackend(state, words != nullptr);
  words[0] = HwOpcode::AND;
  words[3] = TEST_EQUAL_TO_ZERO;
  words[4] = 0;
  setArgument(&test->destinations[0], REG_PREDICATE, 0);
  setSourceCount(state, test, 2);
  setArgument(&test->sources[0], REG_HARDWARE_5, INSTANCE_MASK_REGISTER);
  setArgument(&test->sources[1], REG_BLOCK_LOCAL, 0);
  appendInstruction(state, skip, test);
  setBlockPredicatedBranch(state, skip, 0, end, phase, 0);
  // Tidies the graph after the added blocks, before the next steps read the phase borders.
  simplifyControlFlow(state, main);
}

void collectSampleIdentifiers(BackendState* state) {
  const std::uint32_t count = state->description != nullptr ? state->description->identifierCount : 0;
  // The old set is replaced even when collection is switched off, so readers then find an empty
  // set and not stale identifiers.
  freeBackendBlock(state, state->sampleIdentifiers);
  state->sampleIdentifiers = createBitVector(state, count);
  if ((state->flags3 & STATE3_COLLECT_IDENTIFIERS) == 0) return;
  forEachBlock(state, nullptr, &collectIdentifiersInBlock, 1, nullptr);
}

void resolveRegisterArrayOperands(BackendState* state) {
  forEachBlock(state, nullptr, &resolveArrayOperandsInBlock, 1, nullptr);
}

void padRestrictedFirstInstructions(BackendState* state) {
  if ((revisionWord(state, 0) & REVISION0_RESTRICTED_FIRST) == 0) return;
  RestrictedScan scan{false, false};
  forEachBlock(state, nullptr, &scanRestrictedInBlock, 1, &scan);
  // A restricted instruction anywhere outside the secondary program has the start of each existing
  // main phase checked; padPhaseStart then decides for each one whether to pad.
  if (scan.elsewhere) {
    checkBackend(state, state->mainFunction != nullptr);
    padPhaseStart(state, state->mainFunction->entryBlock);
    if (state->flags & STATE_OUTPUT_WRITE_BLOCK) {
      // The flags can be relied on here because clearEmptyPhases has already dropped phases with
      // nothing in them; a wrong block shape raises.
      requireJumpWithOneSuccessor(state, state->outputWriteBlock2);
      padPhaseStart(state, state->outputWriteBlock2->successors[0].block);
    }
    if (state->flags2 & STATE2_SPLIT_POINT) {
      requireJumpWithOneSuccessor(state, state->splitPointBlock);
      padPhaseStart(state, state->splitPointBlock->successors[0].block);
    }
  }
  if (scan.inSecondary) padPhaseStart(state, state->secondaryUpdateFunction->entryBlock);
}

void finishProgramPhases(BackendState* state) {
  HwFunction* main = state->mainFunction;
  checkBackend(state, main != nullptr && main->entryBlock != nullptr && state->description != nullptr);
  // Reset first, so a failure or an unused placeholder group does not leave a result from an
  // earlier run.
  state->endPlaceholder = nullptr;
  state->endPlaceholderPosition = -1;

  // Comes before the empty-phase test because it adds blocks and moves the main exit, both of
  // which that test has to see.
  insertSampleRateInstanceSkip(state);
  // Later steps read the phase flags to choose blocks to pad or fill, so empty phases must be gone
  // by then.
  clearEmptyPhases(state);
  insertOpeningInstruction(state);
  collectSampleIdentifiers(state);
  resolveRegisterArrayOperands(state);
  backendCallees().runLateVectorFixups(state);
  forEachBlock(state, nullptr, &insertMemoryWaitsCallback, 1, nullptr);
  if (revisionWord(state, 0) & REVISION0_LOADS_WAITED_AT_EXIT) ensureLoadsWaitedAtProgramEnds(state);
  // Follows the insertion of memory waits, so that the waits are in the blocks when fences are
  // assigned.
  forEachBlock(state, nullptr, &assignDataFencesCallback, 1, nullptr);
  // Marked instructions have to leave before the phase starts are examined; one standing at the
  // front would otherwise decide the scan.
  forEachBlock(state, nullptr, &removeMarkedInstructionsInBlock, 1, nullptr);
  simplifyAllControlFlow(state);
  if (state->description->getProgramKind() == PROGRAM_KIND_FRAGMENT && state->divergentBranchCount != 0)
    forEachBlock(state, nullptr, &markGradientSyncCallback, 0, nullptr);
  padRestrictedFirstInstructions(state);
  // Does not double the padding of the step before: the instruction inserted there is no phase
  // leader, so this scan sees another first instruction.
  padRestrictedPhaseStarts(state);
  if (revisionWord(state, 1) & REVISION1_FUSED_READ_WAITS) forEachBlock(state, nullptr, &foldLoadWaitPairsCallback, 1, nullptr);
  // The slots are inserted after the padding and therefore stand ahead of it at a phase start. The
  // result is null when no end slot was made.
  state->endPlaceholder = insertPlaceholderSlots(state, state->description->placeholders);
  markPreSplitPhaseEnd(state);
  padLayoutHazards(state);
}

// Answers 1 when the source accepts the mode and 0 when it does not. With queryOnly nonzero
// nothing is changed, so a caller can ask first and set later.
std::uint32_t setSourceConversionMode(BackendState* state, HwInstruction* inst, std::uint32_t i, std::uint32_t mode,
                                      std::uint32_t queryOnly) {
  switch (inst->opcode) {
    case HwOpcode::HALF_SINGLE_SOURCE: case HwOpcode::HALF_ADD: case HwOpcode::HALF_MULTIPLY:
    case HwOpcode::HALF_MULTIPLY_ADD: {
      std::uint32_t* words = paramWords(inst);
      checkBackend(state, words != nullptr && i < inst->sourceCount && mode <= 3 && words[i] != 3);
      // Mode 0 is accepted but leaves the stored word as it was; a word already at 3 fails the
      // check above even for a query.
      if (queryOnly == 0 && mode != 0) words[i] = mode;
      return 1;
    }
    case HwOpcode::OPCODE_70_UNNAMED: case HwOpcode::OPCODE_91_UNNAMED: {
      if (mode >= 3) return 0;
      if (queryOnly == 0) {
        const std::uint32_t current = getSourceComponent(state, inst, i);
        // Modes 1 and 2 map to components 0 and 2. Mode 0 keeps the current choice but narrows it
        // to those two values, so a component of 3 becomes 2 and 0 stays 0.
        const std::uint32_t value = mode == 1 ? 0 : mode == 2 ? 2 : (current != 0 ? 2 : 0);
        setSourceComponent(state, inst, i, value);
      }
      return 1;
    }
    default:
      return 0;
  }
}

}  // namespace vorna
