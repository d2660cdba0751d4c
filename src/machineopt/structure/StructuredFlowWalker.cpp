// Exit resolution over structured code: the walker, the function, conditional and loop
// handler sets, and the read-only probe of a loop body.
#include "machineopt/structure/StructuredFlowWalker.h"

#include "machine/BackendError.h"
#include "machine/BackendState.h"
#include "machine/BlockEdges.h"
#include "machine/HwFunction.h"
#include "machine/HwInstruction.h"
#include "machine/InstructionPlacement.h"
#include "machine/OperandEditing.h"
#include "machineopt/structure/FlowControl.h"

namespace vorna {

namespace {

FlowWalkContext* walkContext(void* context) { return static_cast<FlowWalkContext*>(context); }

// Null for a block without successors; a null current block is what ends the loop in
// walkStructuredFlow.
HwBlock* firstSuccessor(const HwBlock* block) {
  return block->successorCount != 0 ? block->successors[0].block : nullptr;
}

// Takes successor 0 even when the block has a second edge, where advanceToSuccessor would raise.
// Handler sets use it for markers that need no rewriting, such as the continue point.
void advanceToFirstSuccessor(BackendState*, HwBlock* block, std::uint32_t*, HwBlock** current, void*) {
  *current = firstSuccessor(block);
}

// The index is checked before the operand is read, so a short source list raises instead of
// reading past its end.
std::uint32_t immediateSource(BackendState* state, const HwInstruction* inst, std::uint32_t i) {
  if (i >= inst->sourceCount || inst->sources[i].registerType != REG_IMMEDIATE) raiseBackendErrorInCore(state);
  return inst->sources[i].registerNumber;
}

// The loop end (opcode 265) of the loop whose start block is `start`.
HwInstruction* findLoopEnd(BackendState* state, const HwBlock* start) {
  // The edge from the loop end must be predecessor 0 of the first body block. Code that edits
  // edges into the body has to keep that order, because a different opcode there raises.
  const HwBlock* body = firstSuccessor(start);
  if (body == nullptr || body->predecessorCount == 0 || body->predecessors == nullptr)
    raiseBackendErrorInCore(state);
  const HwBlock* end = body->predecessors[0].block;
  if (end == nullptr || firstOpcode(end) != HwOpcode::FLOW_LOOP_END) raiseBackendErrorInCore(state);
  return end->firstInstruction;
}

// Source 3 of the loop end holds the mode. leaveLoop reads it again after the body walk, so
// enterLoop has to settle it before that walk starts.
void setLoopEndMode(BackendState* state, HwInstruction* loopEnd, std::uint32_t mode) {
  setSourceRegister(state, loopEnd, 3, REG_IMMEDIATE, mode, FORMAT_WORD);
}

// Replaces the block's marker by a multi-level exit.
HwInstruction* replaceMarkerByExit(BackendState* state, HwBlock* block, std::uint32_t level) {
  // The first instruction is dropped without a check of its opcode, so this may run only once per
  // marker block, from the handler of that marker.
  removeFirstInstruction(state, block);
  return emitFlowControlInstruction(state, block, HwOpcode::FLOW_EXIT_LEVELS, NO_PREDICATE, 1, NO_PREDICATE, level);
}

// The handlers below start walks with these sets, and the sets in turn name those handlers. The
// extern declarations break that cycle; without extern, a const at namespace scope would be a
// definition.
extern const FlowHandlerSet CONDITIONAL_SET;
extern const FlowHandlerSet LOOP_BODY_SET;
extern const FlowHandlerSet PROBE_SET;

// Walks the whole conditional, both arms included, in a nested walk. That walk writes the block
// after the end-if into the outer walk's current, so the outer walk resumes there.
void enterConditional(BackendState* state, HwBlock* block, std::uint32_t*, HwBlock** current, void* context) {
  // Changes to mode, depth and level stay in this copy and vanish when the conditional ends. The
  // counters and exitJoin are pointers, so the nested walk still updates those of the enclosing
  // loop and function.
  FlowWalkContext inner = *walkContext(context);
  // A uniform conditional in mode 1 adds no level, so exits inside it keep the outer numbers. Any
  // other conditional switches its contents to mode 0, and mode 0 is never raised back to 1 by a
  // conditional further in.
  if (!(block->isUniform && inner.mode == 1)) {
    // This tests the mode inherited from outside, so it must come before the reset to 0 below.
    if (inner.mode == 0 && block->terminatorKind == TERMINATOR_BRANCH) setBranchSense(state, block, 0);
    inner.mode = 0;
    // Depth -1 means that no loop encloses the block. It has to stay -1, or resolveLoopLeave would
    // accept a break outside a loop.
    if (inner.depth != -1) ++inner.depth;
    ++inner.level;
  }
  HwBlock* first = firstSuccessor(block);
  if (first == nullptr) raiseBackendErrorInCore(state);
  std::uint32_t stop = 0;
  walkStructuredFlow(state, first, &stop, current, &CONDITIONAL_SET, &inner);
}

// Reached from the end of the first arm, in the context that enterConditional made. Successor 0
// leads into the second arm, so one walk covers both arms in turn.
void alternativeArm(BackendState* state, HwBlock* block, std::uint32_t*, HwBlock** current, void* context) {
  if (block->isUniform && walkContext(context)->mode == 0 && block->terminatorKind == TERMINATOR_BRANCH)
    setBranchSense(state, block, 0);
  *current = firstSuccessor(block);
}

// A predecessor of `block` that reaches it through its second edge and starts with `opcode`.
HwBlock* secondEdgePredecessor(const HwBlock* block, std::uint32_t opcode) {
  // An if reaches its else, or its end-if when there is no else, by edge slot 1, and an else
  // reaches the end-if the same way. Slot 0 leads into an arm, so testing the slot keeps arm edges
  // out.
  for (std::uint32_t j = 0; j < block->predecessorCount; ++j) {
    const BlockEdge& edge = block->predecessors[j];
    if (edge.slot == 1 && firstOpcode(edge.block) == opcode) return edge.block;
  }
  return nullptr;
}

// Closes the nested walk begun by enterConditional. If the opening block is uniform, whatever the
// mode, the conditional becomes a direct two-way branch and its else block is removed.
void leaveConditional(BackendState* state, HwBlock* block, std::uint32_t* stop, HwBlock** current, void*) {
  if (block->predecessorCount == 0 || block->predecessors == nullptr) raiseBackendErrorInCore(state);
  HwBlock* alternative = secondEdgePredecessor(block, HwOpcode::FLOW_ELSE);
  // With an else, the if is found in two steps back from the end-if; without one, in a single
  // step.
  HwBlock* start = secondEdgePredecessor(alternative ? alternative : block, HwOpcode::FLOW_IF);
  if (start == nullptr) raiseBackendErrorInCore(state);
  if (start->isUniform) {
    HwInstruction* opening = start->firstInstruction;
    if (start->predecessorCount != 1 || opening->sourceCount < 3 ||
        opening->sources[1].registerType != REG_PREDICATE)
      raiseBackendErrorInCore(state);
    opening->flags |= INST_BRANCH_FORM;
    block->firstInstruction->flags |= INST_BRANCH_FORM;
    HwBlock* thenEntry = firstSuccessor(start);
    // Read before the else block loses its successors below. Without an else, the second target is
    // the end-if itself.
    HwBlock* otherEntry = alternative ? firstSuccessor(alternative) : block;
    if (thenEntry == nullptr || otherEntry == nullptr) raiseBackendErrorInCore(state);
    const std::int32_t predicate = static_cast<std::int32_t>(opening->sources[1].registerNumber);
    // Source 2 selects the order of the targets: with 0 the then entry comes first, with any other
    // value the two are swapped.
    if (immediateSource(state, opening, 2) == 0)
      setTwoWayBranch(state, start, predicate, thenEntry, otherEntry, 1);
    else
      setTwoWayBranch(state, start, predicate, otherEntry, thenEntry, 1);
    if (alternative) {
      // The if now branches straight to the second arm, so the else block is detached and its
      // remaining predecessors go to the end-if. If it can still be reached after that, the graph
      // is inconsistent and the code raises.
      clearBlockSuccessors(state, alternative);
      resetBlockTerminator(state, alternative);
      alternative->terminatorKind = TERMINATOR_UNSET;
      redirectBlockPredecessors(state, alternative, block, 0);
      if (removeBlockIfUnreachable(state, alternative) == 0) raiseBackendErrorInCore(state);
    }
  }
  *current = firstSuccessor(block);
  *stop = 1;
}

void probeLoopBody(BackendState* state, HwBlock* start, std::uint32_t* found);

// Settles the loop end's mode first, then walks the body with fresh counters and depth 0, so
// breaks and continues are counted for this loop alone. The walk ends in leaveLoop, which hands
// back the block after the loop.
void enterLoop(BackendState* state, HwBlock* block, std::uint32_t*, HwBlock** current, void* context) {
  const FlowWalkContext& outer = *walkContext(context);
  HwInstruction* loopEnd = findLoopEnd(state, block);
  std::uint32_t breaks = 0;
  std::uint32_t continues = 0;
  FlowWalkContext inner = outer;
  inner.depth = 0;
  inner.breakCount = &breaks;
  inner.continueCount = &continues;
  // The body gets mode 1 only if the loop end holds 3, the surrounding mode is not 0 and the probe
  // finds nothing. If the loop end holds 3 but another condition fails, it is changed to 2.
  if (immediateSource(state, loopEnd, 3) != 3) {
    inner.mode = 0;
  } else if (outer.mode == 0) {
    setLoopEndMode(state, loopEnd, 2);
    inner.mode = 0;
  } else {
    std::uint32_t found = 0;
    // The probe must run before the body walk, because that walk replaces the markers the probe
    // looks for.
    probeLoopBody(state, block, &found);
    if (found) {
      setLoopEndMode(state, loopEnd, 2);
      inner.mode = 0;
    } else {
      inner.mode = 1;
    }
  }
  // A loop adds two levels and a conditional that is not kept in mode 1 adds one. Starting from
  // level 1, an exit in such a conditional inside a loop gets 1 + 2 + 1 = 4.
  inner.level += 2;
  std::uint32_t stop = 0;
  walkStructuredFlow(state, firstSuccessor(block), &stop, current, &LOOP_BODY_SET, &inner);
}

void leaveLoop(BackendState* state, HwBlock* block, std::uint32_t* stop, HwBlock** current, void* context) {
  HwInstruction* loopEnd = block->firstInstruction;
  const bool testAtEnd = immediateSource(state, loopEnd, 3) == 3;
  // continueCount counts only continues resolved in mode 0. The continue point therefore takes
  // branch form when there were none, or when the loop end still holds 3.
  if (*walkContext(context)->continueCount == 0 || testAtEnd) {
    if (block->predecessorCount == 0) raiseBackendErrorInCore(state);
    // The continue point heads the first predecessor; with the predicate form a block
    // that sets the loop predicate sits between them.
    HwBlock* point = block->predecessors[0].block;
    if (firstOpcode(point) != HwOpcode::FLOW_CONTINUE_POINT && point->predecessorCount != 0)
      point = point->predecessors[0].block;
    if (firstOpcode(point) != HwOpcode::FLOW_CONTINUE_POINT) raiseBackendErrorInCore(state);
    point->firstInstruction->flags |= INST_BRANCH_FORM;
    if (testAtEnd) loopEnd->flags |= INST_BRANCH_FORM;
  }
  *current = block->successorCount > 1 ? block->successors[1].block : nullptr;
  *stop = 1;
}

// Turns an exit marker into a multi-level exit whose second target is the shared join if one
// exists, otherwise the function's exit block. The walk goes on at successor 0.
void resolveExit(BackendState* state, HwBlock* block, std::uint32_t*, HwBlock** current, void* context) {
  const FlowWalkContext& walk = *walkContext(context);
  HwBlockGraph* function = block->function;
  if (function == nullptr || function->exitBlock == nullptr) raiseBackendErrorInCore(state);
  // The join is created at the first exit met in mode 0 and shared through exitJoin by all nested
  // contexts, so a function gets at most one.
  if (walk.mode == 0 && *walk.exitJoin == nullptr) {
    HwBlock* join = createBlock(state, function);
    emitFlowControlInstruction(state, join, HwOpcode::FLOW_EXIT_JOIN, NO_PREDICATE, 0, NO_PREDICATE, 1);
    // Existing edges into the exit block are moved first. Were the join's own jump added before
    // this, it would be redirected to the join itself.
    redirectBlockPredecessors(state, function->exitBlock, join, 0);
    setBlockJump(state, join, function->exitBlock);
    *walk.exitJoin = join;
  }
  HwBlock* next = firstSuccessor(block);
  if (next == nullptr) raiseBackendErrorInCore(state);
  HwInstruction* exit = replaceMarkerByExit(state, block, walk.level);
  block->exitBranch = 1;
  HwBlock* target = *walk.exitJoin ? *walk.exitJoin : function->exitBlock;
  if (walk.mode == 0) {
    setTwoWayBranch(state, block, NO_PREDICATE, next, target, 0);
  } else {
    exit->flags |= INST_BRANCH_FORM;
    setTwoWayBranch(state, block, NO_PREDICATE, next, target, 1);
  }
  *current = next;
}

void resolveLoopLeave(BackendState* state, HwBlock* block, HwBlock** current, const FlowWalkContext& walk,
                      std::uint32_t level, std::uint32_t* counter, bool clearsDestination) {
  // Outside a loop the counters are null, so this check must come before the increment below.
  if (walk.depth == -1) raiseBackendErrorInCore(state);
  HwInstruction* exit = replaceMarkerByExit(state, block, level);
  if (walk.mode == 0) {
    block->exitBranch = 1;
    ++*counter;
  } else {
    exit->flags |= INST_BRANCH_FORM;
    if (clearsDestination) clearDestination(state, exit, 0);
    if (block->successorCount != 2) raiseBackendErrorInCore(state);
    // Both targets are read before setTwoWayBranch rewrites the edges; they keep their order, and
    // only the form of the branch changes.
    HwBlock* target0 = block->successors[0].block;
    HwBlock* target1 = block->successors[1].block;
    setTwoWayBranch(state, block, NO_PREDICATE, target0, target1, 1);
  }
  *current = firstSuccessor(block);
}

void resolveContinue(BackendState* state, HwBlock* block, std::uint32_t*, HwBlock** current, void* context) {
  const FlowWalkContext& walk = *walkContext(context);
  // Depth counts the conditionals entered since the loop start that are not kept in mode 1.
  // Directly in the body a continue gets level 1 and a break 2; inside one such conditional they
  // get 2 and 3.
  resolveLoopLeave(state, block, current, walk, static_cast<std::uint32_t>(walk.depth + 1), walk.continueCount,
                   true);
}

void resolveBreak(BackendState* state, HwBlock* block, std::uint32_t*, HwBlock** current, void* context) {
  const FlowWalkContext& walk = *walkContext(context);
  resolveLoopLeave(state, block, current, walk, static_cast<std::uint32_t>(walk.depth + 2), walk.breakCount,
                   false);
}

void endNothing(BackendState*, std::uint32_t*, void*, HwBlock*) {}

// Null entries make the walk raise. At function level that rejects a break, a continue, or an
// else, end-if or loop end without its opening. This is also the only resolving set that accepts
// the exit join or the end of the chain.
const FlowHandlerSet FUNCTION_SET = {
    nullptr, nullptr, resolveExit, enterConditional, nullptr, nullptr, enterLoop, nullptr, nullptr,
    advanceToSuccessor, advanceToFirstSuccessor, endNothing,
};

const FlowHandlerSet CONDITIONAL_SET = {
    resolveBreak, resolveContinue, resolveExit, enterConditional, alternativeArm, leaveConditional, enterLoop,
    nullptr,      nullptr,         advanceToSuccessor, nullptr, nullptr,
};

const FlowHandlerSet LOOP_BODY_SET = {
    resolveBreak, resolveContinue,         resolveExit, enterConditional,   nullptr, nullptr, enterLoop,
    advanceToFirstSuccessor, leaveLoop, advanceToSuccessor, nullptr, nullptr,
};

// The probe: a marker counts while `counting` is 0; inside an inner loop only exits do.
struct ProbeContext {
  std::uint32_t found;
  // Starts at 1 in probeLoopBody. Once a nested construct sets it to 0, deeper ones cannot bring
  // it back to 1.
  std::uint32_t counting;
  // Breaks and continues in an inner loop leave only that loop, so they do not affect the loop
  // being probed, while an exit leaves both.
  std::uint32_t insideInnerLoop;
};

ProbeContext* probeContext(void* context) { return static_cast<ProbeContext*>(context); }

// A hit stops the walk at once, since one marker is enough to decide. Markers that do not count
// are stepped over.
void probeMarker(std::uint32_t* stop, HwBlock* block, HwBlock** current, ProbeContext* probe, bool isExit) {
  if (probe->counting == 0 && (isExit || !probe->insideInnerLoop)) {
    probe->found = 1;
    *stop = 1;
    return;
  }
  *current = firstSuccessor(block);
}

void probeBreakOrContinue(BackendState*, HwBlock* block, std::uint32_t* stop, HwBlock** current, void* context) {
  probeMarker(stop, block, current, probeContext(context), false);
}

void probeExit(BackendState*, HwBlock* block, std::uint32_t* stop, HwBlock** current, void* context) {
  probeMarker(stop, block, current, probeContext(context), true);
}

extern const FlowHandlerSet PROBE_CONDITIONAL_SET;
extern const FlowHandlerSet PROBE_INNER_LOOP_SET;

void probeNested(BackendState* state, HwBlock* first, std::uint32_t* stop, HwBlock** current, ProbeContext inner,
                 const FlowHandlerSet* set, ProbeContext* outer) {
  // The nested walk has its own stop flag, because it also stops at its normal end. Only a hit is
  // passed outward, and it then stops each enclosing walk in turn.
  std::uint32_t innerStop = 0;
  walkStructuredFlow(state, first, &innerStop, current, set, &inner);
  if (inner.found) {
    outer->found = 1;
    *stop = 1;
  }
}

void probeConditional(BackendState* state, HwBlock* block, std::uint32_t* stop, HwBlock** current, void* context) {
  ProbeContext* probe = probeContext(context);
  ProbeContext inner = *probe;
  // Only a uniform conditional keeps the value 1. A break directly in the probed body is ignored,
  // but the same break inside a non-uniform conditional is a hit.
  inner.counting = (block->isUniform && probe->counting == 1) ? 1 : 0;
  probeNested(state, firstSuccessor(block), stop, current, inner, &PROBE_CONDITIONAL_SET, probe);
}

void probeInnerLoop(BackendState* state, HwBlock* block, std::uint32_t* stop, HwBlock** current, void* context) {
  ProbeContext* probe = probeContext(context);
  HwInstruction* loopEnd = findLoopEnd(state, block);
  ProbeContext inner = *probe;
  // An inner loop whose end does not hold 3 sets this to 0, so an exit anywhere inside it is a
  // hit.
  inner.counting = (immediateSource(state, loopEnd, 3) == 3 && probe->counting) ? 1 : 0;
  inner.insideInnerLoop = 1;
  probeNested(state, firstSuccessor(block), stop, current, inner, &PROBE_INNER_LOOP_SET, probe);
}

void probeEndNested(BackendState*, HwBlock* block, std::uint32_t* stop, HwBlock** current, void*) {
  *current = firstSuccessor(block);
  *stop = 1;
}

void probeLeaveInnerLoop(BackendState*, HwBlock* block, std::uint32_t* stop, HwBlock** current, void*) {
  *current = block->successorCount > 1 ? block->successors[1].block : nullptr;
  *stop = 1;
}

// Ends the probe at the probed loop's own end, so the code after the loop is not examined.
void probeStopAtLoopEnd(BackendState*, HwBlock*, std::uint32_t* stop, HwBlock** current, void*) {
  *current = nullptr;
  *stop = 1;
}

const FlowHandlerSet PROBE_CONDITIONAL_SET = {
    probeBreakOrContinue, probeBreakOrContinue, probeExit, probeConditional, advanceToFirstSuccessor,
    probeEndNested,       probeInnerLoop,       nullptr,   nullptr,          advanceToSuccessor,
    nullptr,              nullptr,
};

const FlowHandlerSet PROBE_INNER_LOOP_SET = {
    probeBreakOrContinue,    probeBreakOrContinue, probeExit,          probeConditional, nullptr, nullptr,
    probeInnerLoop,          advanceToFirstSuccessor, probeLeaveInnerLoop, advanceToSuccessor, nullptr, nullptr,
};

const FlowHandlerSet PROBE_SET = {
    probeBreakOrContinue,    probeBreakOrContinue, probeExit,         probeConditional, nullptr, nullptr,
    probeInnerLoop,          advanceToFirstSuccessor, probeStopAtLoopEnd, advanceToSuccessor, nullptr, endNothing,
};

void probeLoopBody(BackendState* state, HwBlock* start, std::uint32_t* found) {
  ProbeContext probe{0, 1, 0};
  std::uint32_t stop = 0;
  HwBlock* out = nullptr;
  walkStructuredFlow(state, firstSuccessor(start), &stop, &out, &PROBE_SET, &probe);
  *found = probe.found;
}

}  // namespace

// Follows one chain of blocks, choosing a handler by each block's first opcode. A handler must
// either move current on or set stop. On a stop, out receives the block to resume at; when the
// chain runs out it is null and onEnd is called.
void walkStructuredFlow(BackendState* state, HwBlock* first, std::uint32_t* stop, HwBlock** out,
                        const FlowHandlerSet* handlers, void* context) {
  HwBlock* current = first;
  // A chain longer than every block of the program has gone round in a circle.
  std::uint32_t steps = state->blockCounter + 1;
  while (current != nullptr) {
    // With a blockCounter of 5, six blocks are handled and a seventh raises. Each nested walk has
    // its own budget.
    if (steps-- == 0) raiseBackendErrorInCore(state);
    FlowHandler handler = nullptr;
    switch (firstOpcode(current)) {
      case HwOpcode::FLOW_BREAK_MARKER: handler = handlers->onBreak; break;
      case HwOpcode::FLOW_CONTINUE_MARKER: handler = handlers->onContinue; break;
      case HwOpcode::FLOW_EXIT_MARKER: handler = handlers->onExit; break;
      case HwOpcode::FLOW_IF: handler = handlers->onIf; break;
      case HwOpcode::FLOW_ELSE: handler = handlers->onElse; break;
      case HwOpcode::FLOW_END_IF: handler = handlers->onEndIf; break;
      case HwOpcode::FLOW_LOOP_START: handler = handlers->onLoopStart; break;
      case HwOpcode::FLOW_CONTINUE_POINT: handler = handlers->onContinuePoint; break;
      case HwOpcode::FLOW_LOOP_END: handler = handlers->onLoopEnd; break;
      case HwOpcode::FLOW_EXIT_JOIN: handler = handlers->onExitJoin; break;
      default: handler = handlers->onDefault; break;
    }
    if (handler == nullptr) reportMissingFlowHandler(state);
    // The handler overwrites current through the pointer, so the block it works on is passed as a
    // separate copy.
    HwBlock* block = current;
    handler(state, block, stop, &current, context);
    if (*stop) {
      *out = current;
      return;
    }
  }
  *out = nullptr;
  // Sets for nested constructs leave onEnd null, so a conditional or loop whose end is never met
  // raises here.
  if (handlers->onEnd == nullptr) reportMissingFlowHandler(state);
  handlers->onEnd(state, stop, context, nullptr);
}

void advanceToSuccessor(BackendState* state, HwBlock* block, std::uint32_t*, HwBlock** current, void*) {
  if (block->successorCount > 1) raiseBackendErrorInCore(state);
  *current = firstSuccessor(block);
}

void reportMissingFlowHandler(BackendState* state) { raiseBackendErrorInCore(state); }

// Starts at depth -1, outside any loop, and at level 1, with null counters. Returns 1 if an exit
// resolved in mode 0 made the join block, otherwise 0.
std::uint32_t resolveFunctionExits(BackendState* state, HwBlock* entry, std::uint32_t mode) {
  HwBlock* exitJoin = nullptr;
  FlowWalkContext context{-1, 1, mode, nullptr, nullptr, &exitJoin};
  std::uint32_t stop = 0;
  HwBlock* out = nullptr;
  walkStructuredFlow(state, entry, &stop, &out, &FUNCTION_SET, &context);
  return exitJoin != nullptr ? 1 : 0;
}

}  // namespace vorna
