// The phase split of the main function and the flow-control structuring of every
// function: loops collapsed and wrapped, graphs structured, exits resolved, phases
// rejoined.
#include "machineopt/structure/PhaseSplit.h"

#include "machine/BackendError.h"
#include "machine/BackendState.h"
#include "machine/BlockEdges.h"
#include "machine/BlockWalkers.h"
#include "machine/ControlFlowSimplification.h"
#include "machine/HwFunction.h"
#include "machine/HwInstruction.h"
#include "machine/InstructionPlacement.h"
#include "machine/OperandEditing.h"
#include "machineopt/phases/IndexedArrayAccess.h"
#include "machineopt/structure/FlowControl.h"
#include "machineopt/structure/LoopCollapsing.h"
#include "machineopt/structure/RegionTree.h"
#include "machineopt/structure/StructuredFlowWalker.h"

namespace vorna {

namespace {

// Cuts the main function at up to two recorded blocks into separate functions, structures the flow
// control of the listed functions, and appends the phases to main again. splitProgramPhases drives
// this: the cut helpers move blocks out, wrapLoop brackets each collapsed loop,
// structureBlockGraph rebuilds what remains, and appendFunctionBody moves the blocks back. The
// enum order is the order of rejoining. Cuts must precede the loop list, a function's loops must
// precede its own graph, and exits must be resolved before the rejoin.
enum PhaseSlot : std::uint32_t { PRE_FEEDBACK, POST_FEEDBACK, PRE_SPLIT, POST_SPLIT, PHASE_COUNT };
constexpr const char* PHASE_NAMES[PHASE_COUNT] = {"PRE FEEDBACK", "POST FEEDBACK", "PRE SPLIT", "POST SPLIT"};

HwBlock* firstSuccessorOrFail(BackendState* state, const HwBlock* block) {
  if (block == nullptr || block->successorCount == 0) raiseBackendErrorInCore(state);
  return block->successors[0].block;
}

// The predicate form of the loop end: chosen by the core revision.
bool usesPredicateLoopEnd(const BackendState* state) {
  return state->coreErrata != nullptr && (state->coreErrata[0] & 0x80000000u) != 0;
}

// Context for linkLoopControlEdges. continueBlock is the block that jumps to the loop end: the
// predicate setter when one was made, otherwise the continue point.
struct LoopWrapping {
  HwBlock* continueBlock;
  HwBlock* loopEnd;
  HwBlockGraph* body;
};

// Adds the second edge that a loop's control blocks still lack: a marker has only its fall-through
// so far, the loop end only its way out. A marker that already has two edges stays as it is.
void linkLoopControlEdges(BackendState* state, HwBlock* block, void* context) {
  const LoopWrapping& wrapping = *static_cast<LoopWrapping*>(context);
  switch (firstOpcode(block)) {
    case HwOpcode::FLOW_BREAK_MARKER:
    case HwOpcode::FLOW_CONTINUE_MARKER: {
      if (block->successorCount > 1) return;
      if (block->successorCount == 0) raiseBackendErrorInCore(state);
      // A break goes straight to the loop end and skips the setter's write to the loop predicate;
      // a continue enters at continueBlock and passes through the setter if there is one.
      HwBlock* target = firstOpcode(block) == HwOpcode::FLOW_BREAK_MARKER ? wrapping.loopEnd : wrapping.continueBlock;
      setTwoWayBranch(state, block, NO_PREDICATE, block->successors[0].block, target, 0);
      return;
    }
    case HwOpcode::FLOW_LOOP_END: {
      HwInstruction* end = block->firstInstruction;
      if (end->destinationCount < 2 || end->destinations[1].registerType != REG_PREDICATE)
        raiseBackendErrorInCore(state);
      HwBlock* next = firstSuccessorOrFail(state, block);
      // Edge 0 is the back edge, taken on the predicate that the loop end writes as its second
      // destination; edge 1 leaves the loop.
      setTwoWayBranch(state, block, static_cast<std::int32_t>(end->destinations[1].registerNumber),
                      wrapping.body->entryBlock, next, 1);
      return;
    }
    default: return;
  }
}

void blockStartsWithExitMarker(BackendState*, HwBlock* block, void* context) {
  if (firstOpcode(block) == HwOpcode::FLOW_EXIT_MARKER) *static_cast<std::uint32_t*>(context) = 1;
}

// Brackets a collapsed loop's body with its loop start, continue point and loop end.
void wrapLoop(BackendState* state, CollapsedLoop* loop) {
  HwRegion* body = loop->body;
  if (body->blockCount > 1) structureBlockGraph(state, body, 0);
  HwBlock* continuePoint = createBlock(state, body);
  // What used to enter the exit now enters the continue point, and the exit is linked again behind
  // the loop end. The finished order is start, body, continue point, optional setter, loop end,
  // exit.
  redirectBlockPredecessors(state, body->exitBlock, continuePoint, 0);
  emitFlowControlInstruction(state, continuePoint, HwOpcode::FLOW_CONTINUE_POINT, NO_PREDICATE, 1, NO_PREDICATE, 0);
  const std::uint32_t q = newPredicateRegister(state);
  HwBlock* loopEnd = createBlock(state, body);
  HwBlock* last = continuePoint;
  // In this form, falling through or continuing writes constant predicate 1 to p, and a break
  // bypasses that write. usesBreak is cleared so that the loop end is emitted with p and
  // continueSense instead of flag 1.
  if (usesPredicateLoopEnd(state) && loop->usesBreak) {
    HwBlock* setter = createBlock(state, body);
    const std::uint32_t p = newPredicateRegister(state);
    HwInstruction* move = createInstruction(state);
    setOpcodeWithDestinations(state, move, HwOpcode::PREDICATE_MOVE, 1);
    setDestinationRegister(state, move, 0, REG_PREDICATE, p, FORMAT_WORD);
    setSourceRegister(state, move, 0, REG_CONSTANT_PREDICATE, 1, FORMAT_WORD);
    appendInstruction(state, setter, move);
    setBlockJump(state, continuePoint, setter);
    loop->loopPredicate = static_cast<std::int32_t>(p);
    loop->usesBreak = 0;
    last = setter;
  }
  emitFlowControlInstruction(state, loopEnd, HwOpcode::FLOW_LOOP_END, loop->loopPredicate,
                             loop->usesBreak ? 1 : loop->continueSense, static_cast<std::int32_t>(q),
                             loop->negated ? 3 : 2);
  setBlockJump(state, last, loopEnd);
  setBlockJump(state, loopEnd, body->exitBlock);
  LoopWrapping wrapping{last, loopEnd, body};
  // Runs before the loop start exists, because the back edge targets body->entryBlock; done later,
  // it would lead to the start block and execute it on each iteration.
  forEachBlockOfFunction(state, body, nullptr, linkLoopControlEdges, 1, &wrapping);
  HwBlock* start = createBlock(state, body);
  emitFlowControlInstruction(state, start, HwOpcode::FLOW_LOOP_START, NO_PREDICATE, 1, NO_PREDICATE, 2);
  setBlockJump(state, start, body->entryBlock);
  body->entryBlock = start;
}

// Gives every multi-level exit its level count in a register.
void bindExitLevels(BackendState* state, ConstantKeyLookup lookup) {
  // Follows the opcode list, whichever function holds the exit. For a level count of 2 without a
  // binding, a new temporary t is loaded with 2 in a block in front of the exit, and source 3
  // becomes t.
  for (ListLink* link = state->opcodeLists[HwOpcode::FLOW_EXIT_LEVELS].head; link; link = link->next) {
    HwInstruction* exit = instructionOfOpcodeLink(link);
    if (exit->sourceCount < 4 || exit->sources[3].registerType != REG_IMMEDIATE) raiseBackendErrorInCore(state);
    const std::uint32_t levels = exit->sources[3].registerNumber;
    if (lookup != nullptr && lookup(state, levels, nullptr, nullptr) != 0) {
      std::uint32_t type = 0;
      std::uint32_t number = 0;
      lookup(state, levels, &type, &number);
      setSourceRegister(state, exit, 3, type, number, FORMAT_WORD);
      continue;
    }
    const std::uint32_t t = newTemporary(state);
    HwBlock* loader = insertBlockBefore(state, exit->block);
    HwInstruction* load = createInstruction(state);
    setOpcodeWithDestinations(state, load, HwOpcode::IMMEDIATE_LOAD, 1);
    setDestinationTemporary(state, load, 0, t);
    setSourceRegister(state, load, 0, REG_IMMEDIATE, levels, FORMAT_WORD);
    appendInstruction(state, loader, load);
    setSourceTemporary(state, exit, 3, t);
  }
}

}  // namespace

// Walks depth first from start and moves each newly visited block into `function` unless it is
// already there. The caller owns `visited`; blocks already in it are neither moved nor followed.
void collectRegionBlocks(BackendState* state, HwBlockGraph* function, HwBlock* stop, HwBlock* start,
                         VisitedBlocks* visited) {
  struct Frame {
    HwBlock* block;
    std::uint32_t next;
  };
  ArenaVector<Frame> stack;
  auto visit = [&](HwBlock* block) {
    if (!addVisitedBlock(state, visited, block)) return;
    if (block->function != function) {
      removeBlockFromFunction(state, block, block->function);
      addBlockToFunction(state, block, function);
    }
    stack.push(state, Frame{block, 0});
  };
  visit(start);
  while (stack.count != 0) {
    Frame& frame = stack.back();
    // stop is moved but not followed: its edges may still lead into the code after the region,
    // which would be moved as well.
    if (frame.block == stop || frame.next >= frame.block->successorCount) {
      stack.pop();
      continue;
    }
    // The edge index advances before visit, because a push may move the stack's storage and leave
    // frame dangling.
    HwBlock* successor = frame.block->successors[frame.next++].block;
    visit(successor);
  }
  stack.release(state);
}

// Returns 1 when target can be reached from start, start itself included. Blocks already in
// `visited` count as searched, so a reused set can hide even the target.
std::uint32_t reachesBlock(BackendState* state, HwBlock* start, HwBlock* target, VisitedBlocks* visited) {
  ArenaVector<HwBlock*> stack;
  stack.push(state, start);
  std::uint32_t found = 0;
  while (stack.count != 0 && !found) {
    HwBlock* block = stack.back();
    stack.pop();
    if (!addVisitedBlock(state, visited, block)) continue;
    if (block == target) {
      found = 1;
      break;
    }
    for (std::uint32_t j = block->successorCount; j-- > 0;) stack.push(state, block->successors[j].block);
  }
  stack.release(state);
  return found;
}

// Moves the blocks from entry up to exit into a new function. entry and exit may be the same
// block, which gives a function of one block.
HwFunction* extractRegionAsFunction(BackendState* state, HwFunction** slot, const char* name, HwBlock* entry,
                                    HwBlock* exit) {
  HwFunction* function = createFunction(state, name);
  HwBlock* made = function->entryBlock;
  VisitedBlocks visited;
  initVisitedBlocks(&visited);
  collectRegionBlocks(state, function, exit, entry, &visited);
  freeVisitedBlocks(state, &visited);
  function->entryBlock = entry;
  // The edges out of the region are dropped here, so a caller has to read the block behind exit
  // beforehand.
  clearBlockSuccessors(state, exit);
  resetBlockTerminator(state, exit);
  function->exitBlock = nullptr;
  if (removeBlockIfUnreachable(state, made) == 0) raiseBackendErrorInCore(state);
  exit->terminatorKind = TERMINATOR_EXIT;
  function->exitBlock = exit;
  *slot = function;
  return function;
}

// An empty block takes over all predecessors of `block`, which can then start another function.
// function->exitBlock is left alone, because the cut may end a phase instead of `function`.
HwBlock* cutBeforeBlock(BackendState* state, HwFunction* function, HwBlock* block) {
  HwBlock* cut = createBlock(state, function);
  redirectBlockPredecessors(state, block, cut, 0);
  cut->terminatorKind = TERMINATOR_EXIT;
  return cut;
}

HwBlock* cutBeforeBlockAsExit(BackendState* state, HwFunction* function, HwBlock* block) {
  HwBlock* cut = cutBeforeBlock(state, function, block);
  function->exitBlock = cut;
  return cut;
}

// Moves the blocks of `appended` behind the current exit and makes its exit the new one, so
// repeated calls build a chain in call order. `appended` is deleted and must not be used
// afterwards.
void appendFunctionBody(BackendState* state, HwFunction* function, HwFunction* appended) {
  HwBlock* oldExit = function->exitBlock;
  VisitedBlocks visited;
  initVisitedBlocks(&visited);
  collectRegionBlocks(state, function, appended->exitBlock, appended->entryBlock, &visited);
  freeVisitedBlocks(state, &visited);
  setBlockJump(state, oldExit, appended->entryBlock);
  function->exitBlock = appended->exitBlock;
  if (deleteFunction(state, appended) == 0) raiseBackendErrorInCore(state);
}

// With both cuts, main keeps the code before the feedback block; PRE FEEDBACK holds that block and
// its successor, POST FEEDBACK runs from there to the split, PRE SPLIT is the split block alone,
// and POST SPLIT reaches from its successor to the old exit. `pending` names the slot whose start
// is known and whose end the next cut decides.
void splitProgramPhases(BackendState* state, ConstantKeyLookup lookup) {
  HwFunction* main = state->mainFunction;
  if (main == nullptr || main->entryBlock == nullptr || main->exitBlock == nullptr) raiseBackendErrorInCore(state);
  // Kept because a cut can give main a new exit, while the last phase still has to end at the
  // original one.
  HwBlock* mainExit = main->exitBlock;
  HwFunction* phases[PHASE_COUNT] = {};
  std::int32_t pending = -1;  // -1: the code after the last cut stays in the main function
  HwBlock* pendingStart = main->entryBlock;

  // 1. The feedback cut.
  if ((state->flags & STATE_OUTPUT_WRITE_BLOCK) && state->outputWriteBlock != nullptr) {
    HwBlock* feedback = state->outputWriteBlock;
    HwBlock* after = firstSuccessorOrFail(state, feedback);
    HwBlock* resume = firstSuccessorOrFail(state, after);
    cutBeforeBlockAsExit(state, main, feedback);
    HwFunction* pre = extractRegionAsFunction(state, &phases[PRE_FEEDBACK], PHASE_NAMES[PRE_FEEDBACK], feedback, after);
    state->outputWriteBlock = pre->entryBlock;
    state->outputWriteBlock2 = pre->entryBlock->successorCount ? pre->entryBlock->successors[0].block : nullptr;
    pending = POST_FEEDBACK;
    pendingStart = resume;
  }

  // 2. The split cut.
  if ((state->flags2 & STATE2_SPLIT_POINT) && state->splitPointBlock != nullptr) {
    HwBlock* split = state->splitPointBlock;
    if (split->successorCount != 1) raiseBackendErrorInCore(state);
    HwBlock* resume = split->successors[0].block;
    HwBlock* cut = cutBeforeBlock(state, main, split);
    if (pending < 0) {
      main->exitBlock = cut;
    } else if (split == pendingStart) {
      // The split directly follows the feedback region, so the pending phase is empty and consists
      // of the cut alone. A walk from pendingStart would begin at the split block and run on into
      // the later code.
      extractRegionAsFunction(state, &phases[pending], PHASE_NAMES[pending], cut, cut);
    } else {
      extractRegionAsFunction(state, &phases[pending], PHASE_NAMES[pending], pendingStart, cut);
    }
    HwFunction* pre = extractRegionAsFunction(state, &phases[PRE_SPLIT], PHASE_NAMES[PRE_SPLIT], split, split);
    state->splitPointBlock = pre->entryBlock;
    pending = POST_SPLIT;
    pendingStart = resume;
  }

  // 3. The last region.
  if (pending >= 0)
    extractRegionAsFunction(state, &phases[pending], PHASE_NAMES[pending], pendingStart, mainExit);

  // 4. and 5.
  bool anyPhase = false;
  for (HwFunction* phase : phases) anyPhase = anyPhase || phase != nullptr;
  // Changes blocks and edges, so it comes before the loop list, whose records point at blocks.
  if (anyPhase) simplifyAllControlFlow(state);
  LoopList loops;
  buildLoopList(state, &loops);
  // Stays null during structuring; step 8 sets it again from the phase's entry, provided that a
  // PRE FEEDBACK phase was cut.
  state->outputWriteBlock = nullptr;

  // 6. and 7. Every function: loops, its own graph, exits.
  for (LoopFunctionRecord* record = loops.first; record; record = record->next) {
    HwFunction* function = record->function;
    if (function->entryBlock == nullptr || function->exitBlock == nullptr) continue;
    // Inner loops come first, so a nested loop is already a single block when the loop around it
    // is collapsed.
    for (LoopRecord* loop = record->firstLoop; loop; loop = loop->next) {
      CollapsedLoop collapsed{};
      collapseLoop(state, loop, record, &collapsed);
      wrapLoop(state, &collapsed);
    }
    if (function->blockCount > 1) structureBlockGraph(state, function, 1);
    flattenRegions(state, function);
    std::uint32_t hasExitMarker = 0;
    if (function != main) forEachBlockOfFunction(state, function, nullptr, blockStartsWithExitMarker, 1, &hasExitMarker);
    const std::uint32_t mode = (function == main || hasExitMarker == 0) ? 1 : 0;
    const std::uint32_t madeJoin = resolveFunctionExits(state, function->entryBlock, mode);
    bool isPhase = false;
    for (HwFunction* phase : phases) isPhase = isPhase || phase == function;
    // Phases are left out because they become part of main again; another function for which a
    // join was made gets a loop start as its new entry.
    if (function != main && !isPhase && madeJoin) {
      HwBlock* oldEntry = function->entryBlock;
      HwBlock* start = createBlock(state, function);
      emitFlowControlInstruction(state, start, HwOpcode::FLOW_LOOP_START, NO_PREDICATE, 1, NO_PREDICATE, 1);
      setBlockJump(state, start, oldEntry);
      function->entryBlock = start;
    }
  }

  // 8. The phases go back into the main function, in their order.
  for (std::uint32_t slot = 0; slot < PHASE_COUNT; ++slot) {
    // The entry is read after structuring, which can replace it, and before the append, which
    // deletes the phase's function.
    HwFunction* phase = phases[slot];
    if (phase == nullptr) continue;
    if (slot == PRE_FEEDBACK) {
      state->outputWriteBlock = phase->entryBlock;
      state->outputWriteBlock2 =
          phase->entryBlock->successorCount ? phase->entryBlock->successors[0].block : nullptr;
    } else if (slot == PRE_SPLIT) {
      state->splitPointBlock = phase->entryBlock;
    }
    appendFunctionBody(state, main, phase);
  }

  // 9. to 11.
  freeLoopList(state, &loops);
  // Waits until main is whole, then sets the shared flow-control temporary to zero in its entry
  // block.
  if (state->flowControlTemporaryMade) {
    HwInstruction* clear = createInstruction(state);
    setOpcodeWithDestinations(state, clear, HwOpcode::MOVE, 1);
    setDestinationRegister(state, clear, 0, REG_TEMPORARY, state->flowControlTemporary, FORMAT_WORD);
    setSourceRegister(state, clear, 0, REG_IMMEDIATE, 0, FORMAT_WORD);
    insertInstructionAfter(state, main->entryBlock, clear, nullptr);
  }
  bindExitLevels(state, lookup);
}

}  // namespace vorna
