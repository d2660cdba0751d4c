// The program layout walk, its label numbering, block transfers and separators, and the
// recording of section positions.
#include "machine/ProgramLayout.h"

#include <cstdint>

#include "machine/BackendCallees.h"
#include "machine/BackendError.h"
#include "machine/BackendMemory.h"
#include "machine/BackendState.h"
#include "machine/BlockWalkers.h"
#include "machine/CoreDescription.h"
#include "machine/HwFunction.h"
#include "machine/HwInstruction.h"
#include "machine/HwOpcodeDescriptor.h"
#include "machine/HwParamClasses.h"
#include "machine/InstructionPlacement.h"

namespace vorna {

namespace {

// Turns the program's functions into one linear sequence of blocks, labels and control transfers,
// which it hands to a caller's callbacks. walkProgramLayout orders a function's blocks, makes a
// label map for them and sends the blocks through layoutBlock, which defines the label, has the
// body emitted and then adds the terminator. The callbacks share the LayoutWalker, above all its
// cursor and last transfer, and a null cursor over a real output base makes layoutBlock return
// early. Stage 0 has to come first, because recordLayoutPositions sets the cursor and the label
// counter there.
constexpr std::uint32_t NO_SEPARATORS_FEATURE = 0;
constexpr std::uint32_t MAIN_WITHOUT_SEPARATOR_FEATURE = 12;
constexpr std::uint32_t OPCODE1_ENDS_PROGRAM = 0x100;

bool noSeparators(const BackendState* state) { return hasCoreFeature(state->core, NO_SEPARATORS_FEATURE); }

// A null output base belongs to the walk that only counts, where a null cursor is simply position
// 0. Only with a real base does a null cursor mean that no space was obtained.
bool outOfSpace(const BackendState* state, const LayoutWalker* walker) {
  return state->outputBase != nullptr && walker->cursor == nullptr;
}

void callSeparator(BackendState* state, LayoutWalker* walker) {
  if (walker->separator != nullptr) walker->separator(state, walker);
}

// recordLayoutPositions starts the counter at functionCount + 1, so with 3 functions the first
// block label is 4. The lower numbers are left to function indices, which serve as entry labels.
std::int32_t nextLabel(BackendState* state) { return static_cast<std::int32_t>(state->labelCounter++); }

// The separator (or the core's promise that none is needed) in front of the main program
// and in front of the blocks after the output-write and split points.
void separateProgramPoint(BackendState* state, LayoutWalker* walker) {
  if (!hasCoreFeature(state->core, MAIN_WITHOUT_SEPARATOR_FEATURE))
    callSeparator(state, walker);
  else
    checkBackend(state, noSeparators(state));
}

// Handing out the slot's address lets a forward transfer number a block that has not been laid out
// yet. The block's position must already be set, so orderOnly has to run first.
std::int32_t* labelSlot(LayoutWalker* walker, const HwBlock* block) {
  return &walker->labelMap[static_cast<std::uint32_t>(block->position)];
}

bool followsInLayout(const HwBlock* block, const HwBlock* successor) {
  return successor->function == block->function && successor->position == block->position + 1;
}

void emitTerminator(BackendState* state, HwBlock* block, LayoutWalker* walker) {
  switch (block->terminatorKind) {
    case TERMINATOR_EXIT:
      return;
    case TERMINATOR_JUMP: {
      HwBlock* successor = block->successors[0].block;
      // Falling through replaces the jump, but not on a marked edge, because the mark is carried
      // by the emitted transfer.
      if (followsInLayout(block, successor) && block->edgeMark == 0) return;
      walker->emitTransfer(state, walker, HwOpcode::BRANCH, labelSlot(walker, successor), -1, 0, block->edgeMark, 0);
      return;
    }
    case TERMINATOR_BRANCH: {
      checkBackend(state, block->successorCount == 2);
      HwBlock* first = block->successors[0].block;
      HwBlock* second = block->successors[1].block;
      std::uint32_t mark0 = block->edgeMarks & 1;
      std::uint32_t mark1 = (block->edgeMarks >> 1) & 1;
      auto predicate = static_cast<std::int32_t>(block->condition.registerNumber);
      std::uint32_t tested = 0;
      bool jumpAfter = true;
      // Block at position 4, first successor at 5, second at 9, no marks: with condition register
      // 0 or 1 a single branch with negate 1 goes to 9 and the first successor is reached by
      // falling through. With register 2 the negated form is not used, so a branch to 5 is
      // followed by an unconditional one to 9.
      if (followsInLayout(block, first) && mark0 == 0) {
        if (block->condition.registerNumber <= 1) {
          tested = 1;
          jumpAfter = false;
        }
      } else if (followsInLayout(block, second) && mark1 == 0) {
        jumpAfter = false;
      }
      HwBlock* target = tested == 0 ? first : second;
      walker->emitTransfer(state, walker, HwOpcode::BRANCH, labelSlot(walker, target), predicate, tested,
                           tested == 0 ? mark0 : mark1, 0);
      // Reached only when the conditional branch above is not taken, hence predicate -1. It is
      // left out when the other successor is reached by falling through.
      if (jumpAfter)
        walker->emitTransfer(state, walker, HwOpcode::BRANCH, labelSlot(walker, second), -1, 0, mark1, 0);
      return;
    }
    default:
      raiseBackendErrorInCore(state);
  }
}

// A point block must end in a single jump; the block it jumps to is where the next program part
// begins.
bool isJumpSuccessorOf(BackendState* state, const HwBlock* block, const HwBlock* point) {
  if (point == nullptr) return false;
  checkBackend(state, point->terminatorKind == TERMINATOR_JUMP && point->successorCount == 1);
  return point->successors[0].block == block;
}

void walkBlocks(BackendState* state, HwFunction* function, LayoutWalker* walker) {
  forEachBlockOfFunction(
      state, function, &orderBlocksDepthFirst,
      [](BackendState* s, HwBlock* b, void* w) { layoutBlock(s, b, static_cast<LayoutWalker*>(w)); }, 1, walker);
}

// Runs the same ordering as walkBlocks with an empty visitor. Label slots and fall-through tests
// read positions of blocks the real walk has not reached, so these must be settled beforehand.
void orderOnly(BackendState* state, HwFunction* function) {
  forEachBlockOfFunction(state, function, &orderBlocksDepthFirst, [](BackendState*, HwBlock*, void*) {}, 1,
                         nullptr);
}

std::int32_t* newLabelMap(BackendState* state, const HwFunction* function) {
  auto* map = allocateBackendArray<std::int32_t>(state, function->blockCount);
  for (std::uint32_t i = 0; i < function->blockCount; ++i) map[i] = -1;
  return map;
}

}  // namespace

// The order of the pair matters: CALL followed by 111 needs a separator, and so does 110 followed
// by RETURN. Two transfers in a row need one whichever they are.
std::uint32_t needsLayoutSeparator(BackendState* state, std::uint32_t previous, std::uint32_t next) {
  if (noSeparators(state)) return 0;
  auto isTransfer = [](std::uint32_t op) { return op == HwOpcode::BRANCH || op == HwOpcode::CALL || op == HwOpcode::RETURN; };
  if (isTransfer(previous) && isTransfer(next)) return 1;
  if (previous == 110 && (next == 111 || next == HwOpcode::RETURN || next == HwOpcode::CALL)) return 1;
  if (previous == HwOpcode::CALL && next == 111) return 1;
  return 0;
}

// Moves the label defined since the previous transfer into pendingLabel. If label 7 was noted
// before this transfer, pendingLabel becomes 7 and newLabel 0, and the next flushLayoutSeparator
// sees that the transfer had a label in front of it.
void setLayoutTerminator(LayoutWalker* walker, std::uint32_t opcode) {
  walker->lastTransfer = opcode;
  walker->pendingLabel = walker->newLabel;
  walker->newLabel = 0;
}

// Label 0 means that no label is being defined. pendingLabel is left as it is, so until the next
// setLayoutTerminator each further flush asks for a separator again.
void flushLayoutSeparator(BackendState* state, LayoutWalker* walker, void*, std::int32_t label) {
  if (!noSeparators(state) && (label != 0 || walker->pendingLabel != 0)) callSeparator(state, walker);
  if (label != 0) walker->newLabel = label;
}

void noteLayoutControlTransfer(BackendState* state, LayoutWalker* walker, std::uint32_t opcode, std::int32_t* label,
                               std::int32_t predicate, std::uint32_t negate, std::uint32_t mark) {
  if (predicate != -1 && mark != 0) {
    std::int32_t fresh = -1;
    // This nested transfer carries mark 0, so a callback that calls back into this function does
    // not enter this branch again. It also writes the new label's number into `fresh`, which
    // defineLabel needs below.
    walker->emitTransfer(state, walker, HwOpcode::BRANCH, &fresh, predicate, negate, 0, 0);
    if (outOfSpace(state, walker)) return;
    // Holds only if the callback recorded its branch through setLayoutTerminator.
    checkBackend(state, walker->lastTransfer == HwOpcode::BRANCH);
    if (!noSeparators(state) && (opcode == HwOpcode::BRANCH || opcode == HwOpcode::CALL || opcode == HwOpcode::RETURN))
      callSeparator(state, walker);
    walker->defineLabel(state, walker, fresh, 0);
    if (outOfSpace(state, walker)) return;
  }
  // Must come before setLayoutTerminator, which overwrites the previous opcode compared here.
  if (needsLayoutSeparator(state, walker->lastTransfer, opcode) != 0) callSeparator(state, walker);
  // The first transfer to a block gives it its number; later transfers and layoutBlock reuse it. A
  // RETURN passes a null label.
  if (label != nullptr && *label == -1) *label = nextLabel(state);
  setLayoutTerminator(walker, opcode);
}

// Looks only at marks on incoming edges, not at whether something jumps here. edge.slot says which
// successor of the predecessor this block is: with edgeMarks 2 and slot 1, (2 >> 1) & 1 gives 1.
// The result also travels to defineLabel as its mark.
std::uint32_t blockNeedsLabel(BackendState* state, HwBlock* block) {
  for (std::uint32_t i = 0; i < block->predecessorCount; ++i) {
    const BlockEdge& edge = block->predecessors[i];
    HwBlock* predecessor = edge.block;
    switch (predecessor->terminatorKind) {
      case TERMINATOR_JUMP:
        if (predecessor->edgeMark != 0) {
          checkBackend(state, block->predecessorCount > 1);
          return 1;
        }
        break;
      case TERMINATOR_BRANCH:
        if (((predecessor->edgeMarks >> edge.slot) & 1) != 0) return 1;
        break;
      case TERMINATOR_SWITCH:
        if (predecessor->edgeMarkTable != nullptr && predecessor->edgeMarkTable[edge.slot] != 0) return 1;
        break;
      default:
        raiseBackendErrorInCore(state);
    }
  }
  return 0;
}

void layoutBlock(BackendState* state, HwBlock* block, LayoutWalker* walker) {
  if (outOfSpace(state, walker)) return;
  std::int32_t* slot = labelSlot(walker, block);
  // A single predecessor that comes later, lies in another function or is the block itself has not
  // emitted its transfer yet, so the slot may still be -1. The label must be numbered now, since
  // it cannot be defined after the block is out.
  bool laterPredecessor = block->predecessorCount == 1 &&
                          !(block->predecessors[0].block->function == block->function &&
                            block->predecessors[0].block->position < block->position);
  std::uint32_t needsLabel = blockNeedsLabel(state, block);
  if (block->predecessorCount >= 2 || laterPredecessor) {
    if (*slot == -1) *slot = nextLabel(state);
  } else if (*slot == -1 && needsLabel != 0) {
    *slot = nextLabel(state);
  }
  if (*slot != -1) walker->defineLabel(state, walker, *slot, needsLabel);

  // The stage call comes after the label and the separator, so that the recorded position is that
  // of the block's own code.
  if ((state->flags & STATE_OUTPUT_WRITE_BLOCK) != 0 && isJumpSuccessorOf(state, block, state->outputWriteBlock2)) {
    separateProgramPoint(state, walker);
    walker->stage(state, walker, 6);
  }
  if ((state->flags2 & STATE2_SPLIT_POINT) != 0 && isJumpSuccessorOf(state, block, state->splitPointBlock)) {
    separateProgramPoint(state, walker);
    walker->stage(state, walker, 8);
  }

  // Such a block is a lone call. The callee's index is its label, the same number
  // walkProgramLayout puts in the slot of a function's entry block.
  if (isJumpOnlyBlock(state, block) != 0) {
    HwInstruction* call = block->firstInstruction;
    checkBackend(state, call != nullptr && call->predicateCount == 0);
    auto* params = static_cast<CallParams*>(call->params);
    checkBackend(state, params != nullptr && params->callee != nullptr);
    auto calleeLabel = static_cast<std::int32_t>(params->callee->index);
    walker->emitTransfer(state, walker, HwOpcode::CALL, &calleeLabel, -1, 0, 0, 0);
  } else {
    walker->cursor = walker->emitBlock(state, block, walker->cursor, walker);
  }
  if (outOfSpace(state, walker)) return;

  // The jump that ends a point block gets no transfer, so an edge mark on it would be lost; the
  // check excludes that.
  if (((state->flags & STATE_OUTPUT_WRITE_BLOCK) != 0 && block == state->outputWriteBlock2) ||
      ((state->flags2 & STATE2_SPLIT_POINT) != 0 && block == state->splitPointBlock)) {
    checkBackend(state, block->terminatorKind == TERMINATOR_JUMP && block->edgeMark == 0);
    return;
  }
  emitTerminator(state, block, walker);
}

void walkProgramLayout(BackendState* state, LayoutEmitBlock emitBlock, LayoutEmitTransfer emitTransfer,
                       LayoutDefineLabel defineLabel, LayoutStage stage, LayoutSeparator separator,
                       std::uint32_t mode, void* context) {
  checkBackend(state, emitBlock != nullptr && emitTransfer != nullptr && defineLabel != nullptr && stage != nullptr);
  LayoutWalker walker{};
  walker.context = context;
  // Runs before the fields below are set, so a stage callback can rely only on `context` at stage
  // 0.
  stage(state, &walker, 0);
  walker.lastTransfer = HwOpcode::ALIGNMENT_FILLER;
  walker.pendingLabel = walker.newLabel = 0;
  walker.emitTransfer = emitTransfer;
  walker.defineLabel = defineLabel;
  walker.stage = stage;
  walker.separator = separator;
  walker.emitBlock = emitBlock;

  if (mode == LAYOUT_MAIN_PROGRAM || mode == LAYOUT_BOTH_PROGRAMS) {
    for (HwFunction* function = state->firstFunction; function; function = function->next) {
      if (function == state->secondaryUpdateFunction) continue;
      orderOnly(state, function);
      checkBackend(state, function->entryBlock->position == 0 || function->exitBlock->predecessorCount == 0);
      walker.labelMap = newLabelMap(state, function);
      if (function == state->mainFunction) {
        separateProgramPoint(state, &walker);
        stage(state, &walker, 1);
      } else {
        *labelSlot(&walker, function->entryBlock) = static_cast<std::int32_t>(function->index);
        if (!noSeparators(state)) callSeparator(state, &walker);
      }
      walkBlocks(state, function, &walker);
      freeBackendBlock(state, walker.labelMap);
      // TERMINATOR_EXIT emits nothing, so the return of a called function has to be added here.
      if (function != state->mainFunction) emitTransfer(state, &walker, HwOpcode::RETURN, nullptr, -1, 0, 0, 0);
      stage(state, &walker, 2);
    }
    stage(state, &walker, 3);
    state->sectionStart[1] = static_cast<std::int32_t>(state->labelCounter);
    if (state->emissionContext != nullptr) backendCallees().releaseEmissionScratchBlock(state);
  }
  if (mode == LAYOUT_SECONDARY_PROGRAM || mode == LAYOUT_BOTH_PROGRAMS) {
    if (HwFunction* secondary = state->secondaryUpdateFunction) {
      stage(state, &walker, 4);
      orderOnly(state, secondary);
      walker.labelMap = newLabelMap(state, secondary);
      walkBlocks(state, secondary, &walker);
      freeBackendBlock(state, walker.labelMap);
    }
    // Called even without a secondary function, so that its section is recorded as 0.
    stage(state, &walker, 5);
  }
}

std::uint32_t recordLayoutPositions(BackendState* state, LayoutWalker* walker, std::uint32_t stage) {
  // Counts in units of 8 bytes: a cursor 48 bytes past the base gives 6.
  auto position = [&]() -> std::int32_t {
    // As integers: the walk before emission counts from a null output base.
    return static_cast<std::int32_t>(
        (reinterpret_cast<std::uintptr_t>(walker->cursor) - reinterpret_cast<std::uintptr_t>(state->outputBase)) / 8);
  };
  auto requireSpace = [&]() {
    if (outOfSpace(state, walker)) raiseBackendError(state, BACKEND_ERROR_OUT_OF_MEMORY, nullptr, "", 0);
  };
  switch (stage) {
    case 0:
      walker->cursor = state->outputBase;
      state->labelCounter = state->functionCount + 1;
      return 1;
    case 1:
      state->sectionStart[2] = position();
      return 1;
    case 2:
      requireSpace();
      return 1;
    case 3:
      requireSpace();
      state->sectionStart[0] = position();
      return 1;
    case 4:
      // Position and space checks measure against state->outputBase, so it is redirected for the
      // secondary program. Stage 5 puts it back, after taking the position.
      walker->savedOutputBase = state->outputBase;
      state->outputBase = state->secondaryOutputBase;
      walker->cursor = state->secondaryOutputBase;
      return 1;
    case 5:
      if (state->secondaryUpdateFunction == nullptr) {
        state->sectionStart[7] = 0;
      } else {
        requireSpace();
        state->sectionStart[7] = position();
        state->outputBase = walker->savedOutputBase;
      }
      return 1;
    case 6:
    case 8: {
      std::int32_t& entry = state->sectionStart[stage == 6 ? 5 : 6];
      // -1 means not recorded yet. A later walk that reaches the same point must arrive at the
      // same position.
      if (entry == -1)
        entry = position();
      else
        checkBackend(state, entry == position());
      return 1;
    }
    default:
      return 0;
  }
}

// An empty exit block also gives 0, as does one whose last instruction already ends the program.
std::uint32_t exitBlockNeedsEnd(BackendState* state, HwFunction* function) {
  HwInstruction* last = function->exitBlock->lastInstruction;
  if (last == nullptr) return 0;
  if ((getOpcodeDescriptor(state, last->opcode).flags1 & OPCODE1_ENDS_PROGRAM) != 0) return 0;
  checkBackend(state, last->opcode != HwOpcode::BRANCH);
  return 1;
}

}  // namespace vorna
