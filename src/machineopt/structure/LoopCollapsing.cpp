// Loop discovery over the dominator tree and the collapse of each natural loop into a
// loop block with continue, break and exit markers.
#include "machineopt/structure/LoopCollapsing.h"

#include "machine/BackendError.h"
#include "machine/BackendState.h"
#include "machine/BlockEdges.h"
#include "machine/Dominators.h"
#include "machine/HwFunction.h"
#include "machine/HwInstruction.h"
#include "machine/InstructionPlacement.h"
#include "machine/OperandEditing.h"
#include "machine/PagedStack.h"
#include "machineopt/structure/FlowControl.h"
#include "machineopt/structure/PhaseSplit.h"

namespace vorna {

namespace {

// Finds the natural loops of each function and folds a recorded loop into a single block that
// carries the body as a nested region. buildLoopList computes dominators and loop headers, then
// walks the dominator tree so that inner loops are recorded before the loops around them, with
// their back edges and their exits grouped by target. collapseLoop consumes one such record: it
// puts marker blocks on the back edges and exits, moves the body, links the loop block to the exit
// targets and rewrites the records of the enclosing loops to match.
constexpr std::uint32_t TEST_EQUAL = 4;

HwBlock* successorOf(const HwBlock* block, std::uint32_t slot) { return block->successors[slot].block; }

bool isTwoWayWithOtherSuccessor(const HwBlock* block, std::uint32_t slot, const HwBlock* target) {
  // The count of two is checked first because 1 - slot only names the other successor when the
  // slots are 0 and 1.
  return block->terminatorKind == TERMINATOR_BRANCH && block->successorCount == 2 &&
         successorOf(block, 1 - slot) == target;
}

bool isRecordedHeader(const LoopFunctionRecord* record, const HwBlock* block) {
  // Records arrive inner loops first, so while a loop is being classified the headers of the loops
  // inside it are already found here. The loop's own header is found too, which is why callers
  // test for it separately.
  for (const LoopRecord* loop = record->firstLoop; loop; loop = loop->next)
    if (loop->header == block) return true;
  return false;
}

bool postDominatesBackEdgeSource(BackendState* state, const LoopRecord* loop, const HwBlock* block) {
  // Only back edges already pushed to the record are looked at, so the answer depends on how far
  // classifyLoopEdges has come through the body.
  for (std::uint32_t k = 0; k < loop->backEdges.count; ++k)
    if (postDominates(state, loop->backEdges.items[k].block, block)) return true;
  return false;
}

void setLoopHeaderUnlessInside(HwBlock* block, HwBlock* header) {
  // A block in a deeper loop reaches the header through its loopHeader chain and keeps its inner
  // header; overwriting it would flatten the nesting.
  if (!isInsideLoop(block, header)) block->loopHeader = header;
}

// The block list of a loop body: every block that reaches a back-edge source backwards
// without passing the header, in the order first met.
void collectLoopBody(BackendState* state, HwBlock* header, VisitedBlocks* body) {
  // Marking the header as seen without listing it stops the backward walk there and leaves it out
  // of the body list, so recordLoopAt handles the header separately. For a block that loops to
  // itself the list stays empty.
  assignSparseBit(state, &body->seen, header->id, 1);
  PagedStack* stack = createStack(state, sizeof(HwBlock*));
  for (std::uint32_t j = 0; j < header->predecessorCount; ++j) {
    HwBlock* source = header->predecessors[j].block;
    // A predecessor the header does not dominate is an entry into the loop, not a back edge, and
    // is not followed.
    if (source->function != header->function || !dominates(state, header, source)) continue;
    pushStack(state, stack, &source);
    while (!isStackEmpty(stack)) {
      HwBlock* block = *static_cast<HwBlock**>(peekStack(stack));
      popStack(state, stack);
      // A block can be pushed by several successors before it is first popped; the later pops end
      // here.
      if (!addVisitedBlock(state, body, block)) continue;
      // Pushing in reverse makes predecessor 0 the next one popped, which keeps the body order
      // fixed by the edge order.
      for (std::uint32_t p = block->predecessorCount; p-- > 0;) {
        HwBlock* predecessor = block->predecessors[p].block;
        if (predecessor->function == header->function && !isBlockVisited(state, body, predecessor))
          pushStack(state, stack, &predecessor);
      }
    }
  }
  destroyStack(state, stack);
}

void recordLoopAt(BackendState* state, HwBlock* header, LoopFunctionRecord* record) {
  LoopRecord* loop = allocateBackendArray<LoopRecord>(state, 1);
  loop->header = header;
  if (record->lastLoop)
    record->lastLoop->next = loop;
  else
    record->firstLoop = loop;
  record->lastLoop = loop;
  VisitedBlocks body;
  initVisitedBlocks(&body);
  collectLoopBody(state, header, &body);
  std::uint32_t exits = 0;
  // The exits of the whole loop are counted before any edge is classified, because
  // classifyLoopEdges treats a loop with exactly one exit edge differently and needs the final
  // total.
  countLoopExitEdges(state, header, header, record, &exits);
  for (std::uint32_t i = 0; i < body.blocks.count; ++i)
    countLoopExitEdges(state, body.blocks.items[i], header, record, &exits);
  classifyLoopEdges(state, header, loop, record, exits);
  for (std::uint32_t i = 0; i < body.blocks.count; ++i)
    classifyLoopEdges(state, body.blocks.items[i], loop, record, exits);
  freeVisitedBlocks(state, &body);
}

void removeExitEdge(BackendState* state, LoopRecord* loop, const LoopEdge& leaving) {
  // A group that loses its last edge stays in the list with count 0 and null ends, and
  // addLoopExitEdge can append to it again.
  for (LoopExitGroup* group = loop->firstGroup; group; group = group->next) {
    LoopExitEdge* previous = nullptr;
    for (LoopExitEdge* edge = group->first; edge;) {
      LoopExitEdge* next = edge->next;
      if (edge->leaving.block == leaving.block && edge->leaving.slot == leaving.slot) {
        if (previous)
          previous->next = next;
        else
          group->first = next;
        if (group->last == edge) group->last = previous;
        --group->count;
        freeBackendBlock(state, edge);
      } else {
        previous = edge;
      }
      edge = next;
    }
  }
}

// Edges of enclosing loops that match `leaving` become `replacement`; duplicates of the
// replacement within one group are dropped.
void replaceExitEdgeInParents(BackendState* state, LoopRecord* loop, const LoopEdge& leaving,
                              const LoopEdge& replacement) {
  // An edge that leaves several levels at once can be recorded in each enclosing loop, so the walk
  // goes up the whole parent chain.
  for (LoopRecord* outer = loop->parent; outer; outer = outer->parent) {
    for (LoopExitGroup* group = outer->firstGroup; group; group = group->next) {
      bool present = false;
      LoopExitEdge* previous = nullptr;
      for (LoopExitEdge* edge = group->first; edge;) {
        LoopExitEdge* next = edge->next;
        const bool matches = edge->leaving.block == leaving.block && edge->leaving.slot == leaving.slot;
        const bool isReplacement =
            edge->leaving.block == replacement.block && edge->leaving.slot == replacement.slot;
        // The first edge that matches or already equals the replacement is kept and later ones are
        // unlinked. Replacing A by R in the group A, R, B turns A into R and drops the old R,
        // leaving R, B and a count of 2.
        if (matches || isReplacement) {
          if (present) {
            if (previous)
              previous->next = next;
            else
              group->first = next;
            if (group->last == edge) group->last = previous;
            --group->count;
            freeBackendBlock(state, edge);
            edge = next;
            continue;
          }
          present = true;
          // The group's target stays as it is, because collapseLoop passes replacement edges that
          // enter that same target.
          edge->leaving = replacement;
          edge->loopEdge = replacement;
        }
        previous = edge;
        edge = next;
      }
    }
  }
}

// Where a new marker block on an edge out of `source` goes on: the first other successor
// inside the loop when that cannot come back to the marker, else the last continue block.
HwBlock* markerFallThrough(BackendState* state, HwBlock* source, std::uint32_t slot, HwBlock* marker,
                           HwBlock* header, HwBlock* lastContinue) {
  for (std::uint32_t j = 0; j < source->successorCount; ++j) {
    if (j == slot) continue;
    HwBlock* other = successorOf(source, j);
    // The first other successor that sits directly in this loop decides the result; further
    // successors are not tried.
    if (other->loopHeader != header) continue;
    VisitedBlocks visited;
    initVisitedBlocks(&visited);
    // The source must already lead to the marker when this runs, since the walk may come back to
    // it through the source. If it does, a jump from the marker to this successor would close a
    // cycle in the body, so the last continue block is used.
    const std::uint32_t reaches = reachesBlock(state, other, marker, &visited);
    freeVisitedBlocks(state, &visited);
    return reaches ? lastContinue : other;
  }
  return lastContinue;
}

HwBlock* newLoopBlock(BackendState* state, HwBlockGraph* function, HwBlock* loopHeader) {
  HwBlock* block = createBlock(state, function);
  block->loopHeader = loopHeader;
  return block;
}

void setSelector(BackendState* state, HwBlock* block, std::uint32_t selector, std::uint32_t value) {
  HwInstruction* move = createInstruction(state);
  setOpcodeWithDestinations(state, move, HwOpcode::MOVE, 1);
  setDestinationRegister(state, move, 0, REG_TEMPORARY, selector, FORMAT_WORD);
  setSourceRegister(state, move, 0, REG_IMMEDIATE, value, FORMAT_WORD);
  appendInstruction(state, block, move);
}

// Step 5 and 6 of collapsing: every edge of the group enters a break block, through a
// block setting the selector when there is one.
void breakOutOfGroup(BackendState* state, LoopExitGroup* group, HwBlock* header, HwBlock* lastContinue,
                     bool withSelector, std::uint32_t selector, std::uint32_t value) {
  HwBlockGraph* function = header->function;
  // Each edge gets its own break block. With a selector the path is source, selector block, break
  // block, and without one the source enters the break block directly.
  for (LoopExitEdge* edge = group->first; edge; edge = edge->next) {
    HwBlock* source = edge->leaving.block;
    const std::uint32_t slot = edge->leaving.slot;
    HwBlock* breakBlock = newLoopBlock(state, function, header);
    appendFlowMarker(state, breakBlock, HwOpcode::FLOW_BREAK_MARKER);
    HwBlock* first = breakBlock;
    if (withSelector) {
      first = newLoopBlock(state, function, header);
      setSelector(state, first, selector, value);
      setBlockJump(state, first, breakBlock);
    }
    // The edge is moved before the fall-through is chosen, because markerFallThrough tests
    // reachability over the new edges.
    retargetBlockEdge(state, source, slot, first);
    setBlockJump(state, breakBlock, markerFallThrough(state, source, slot, breakBlock, header, lastContinue));
  }
}

}  // namespace

std::uint32_t isInsideLoop(const HwBlock* block, const HwBlock* header) {
  // The step limit, taken from the number of blocks in the graph, ends the climb even if the
  // loopHeader links form a cycle. A header counts as inside its own loop, since the block itself
  // is compared first.
  std::uint32_t steps = block->function ? block->function->blockCount + 1 : 1;
  for (const HwBlock* x = block; x; x = x->loopHeader) {
    if (x == header) return 1;
    if (steps-- == 0) return 0;
  }
  return 0;
}

std::uint32_t staysInLoopNest(const HwBlock* block, const HwBlock* header) {
  // Home level means inside the loop, or directly in the same surrounding loop as the header.
  auto atHomeLevel = [header](const HwBlock* x) {
    return isInsideLoop(x, header) || x->loopHeader == header->loopHeader;
  };
  // The result is 1 when the block is away from home level or one of its direct successors is;
  // only one step is looked ahead.
  if (!atHomeLevel(block)) return 1;
  for (std::uint32_t j = 0; j < block->successorCount; ++j) {
    const HwBlock* successor = successorOf(block, j);
    if (atHomeLevel(successor)) continue;
    // A successor whose header is this block is the body of a loop that starts here beside the
    // examined one, so stepping into it does not count as leaving the level.
    if (successor->loopHeader == block && block->loopHeader == header->loopHeader) continue;
    return 1;
  }
  return 0;
}

void countLoopExitEdges(BackendState*, HwBlock* block, HwBlock* header, const LoopFunctionRecord* record,
                        std::uint32_t* counter) {
  // The loop's own header is in the record as well, hence the first test; without it the header's
  // exits would be missed.
  if (block != header && isRecordedHeader(record, block)) return;
  // Edges are counted, not targets, so two slots that leave to the same block add 2.
  for (std::uint32_t j = 0; j < block->successorCount; ++j)
    if (!isInsideLoop(successorOf(block, j), header)) ++*counter;
}

void addLoopExitEdge(BackendState* state, LoopRecord* loop, LoopEdge loopEdge, LoopEdge leaving) {
  // The group is chosen by where the edge points now, so the edge must already lead to its final
  // target when it is added.
  HwBlock* target = successorOf(leaving.block, leaving.slot);
  LoopExitGroup* group = loop->firstGroup;
  for (; group; group = group->next) {
    if (group->target != target) continue;
    // An edge is identified by its leaving block and slot; adding it again changes nothing, and
    // the first loopEdge stays.
    for (LoopExitEdge* edge = group->first; edge; edge = edge->next)
      if (edge->leaving.block == leaving.block && edge->leaving.slot == leaving.slot) return;
    break;
  }
  if (group == nullptr) {
    group = allocateBackendArray<LoopExitGroup>(state, 1);
    group->target = target;
    // New groups go to the end, so the list order is the order in which targets were first met,
    // and collapseLoop numbers its selector values by that order.
    if (loop->lastGroup)
      loop->lastGroup->next = group;
    else
      loop->firstGroup = group;
    loop->lastGroup = group;
  }
  LoopExitEdge* edge = allocateBackendArray<LoopExitEdge>(state, 1);
  edge->loopEdge = loopEdge;
  edge->leaving = leaving;
  if (group->last)
    group->last->next = edge;
  else
    group->first = edge;
  group->last = edge;
  ++group->count;
}

void classifyLoopEdges(BackendState* state, HwBlock* block, LoopRecord* loop, const LoopFunctionRecord* record,
                       std::uint32_t exitEdgeCount) {
  HwBlock* header = loop->header;
  HwBlock* functionExit = header->function->exitBlock;
  for (std::uint32_t i = 0; i < block->successorCount; ++i) {
    HwBlock* target = successorOf(block, i);
    // This test has to come before the inside test, because the header lies inside its own loop
    // and its back edges would otherwise be skipped.
    if (target == header) {
      loop->backEdges.push(state, LoopEdge{block, i});
      continue;
    }
    if (isInsideLoop(target, header)) continue;
    // An inner loop's header can still supply a back edge above, but its exits are left out, in
    // line with countLoopExitEdges.
    if (block != header && isRecordedHeader(record, block)) continue;
    const LoopEdge edge{block, i};
    // If any of these conditions holds, the edge is a plain exit and is its own leaving edge.
    // Otherwise the target's region is drawn into the loop and the exits are recorded further out.
    if (exitEdgeCount == 1 || !dominates(state, block, target) || staysInLoopNest(target, header) == 1 ||
        target->successorCount == 0 || postDominatesBackEdgeSource(state, loop, target) ||
        dominates(state, target, functionExit) || isTwoWayWithOtherSuccessor(block, i, header)) {
      addLoopExitEdge(state, loop, edge, edge);
      continue;
    }
    // The region entered at the target joins the loop up to the edges that truly leave.
    ArenaVector<HwBlock*> region;
    region.push(state, target);
    // Joining changes what isInsideLoop answers from here on, so a later edge of the loop into
    // this region is skipped as internal.
    setLoopHeaderUnlessInside(target, header);
    // The region doubles as the worklist: its count grows while the loop runs, and the search
    // below keeps a block from entering twice.
    for (std::uint32_t n = 0; n < region.count; ++n) {
      HwBlock* x = region.items[n];
      for (std::uint32_t j = 0; j < x->successorCount; ++j) {
        HwBlock* u = successorOf(x, j);
        bool listed = false;
        for (std::uint32_t m = 0; m < region.count && !listed; ++m) listed = region.items[m] == u;
        if (listed) continue;
        // A successor joins if the target dominates it and none of the exit conditions applies to
        // it; the single-exit case cannot occur at this point.
        if (dominates(state, target, u) && staysInLoopNest(u, header) == 0 && u->successorCount != 0 &&
            !postDominatesBackEdgeSource(state, loop, u) && !dominates(state, u, functionExit) &&
            !isTwoWayWithOtherSuccessor(x, j, header)) {
          region.push(state, u);
          setLoopHeaderUnlessInside(u, header);
        } else {
          // loopEdge keeps the edge that first left the loop, and leaving is the edge on the
          // region's rim. If slot 1 of B enters T and slot 0 of T goes to a rejected block, the
          // pair is {B, 1} and {T, 0}.
          addLoopExitEdge(state, loop, edge, LoopEdge{x, j});
        }
      }
    }
    region.release(state);
  }
}

void collectLoopsInDominatorTree(BackendState* state, HwBlock* root, LoopFunctionRecord* record) {
  // Post-order over the dominator tree, so that inner loops come before outer ones.
  struct Frame {
    HwBlock* block;
    std::uint32_t child;
  };
  ArenaVector<Frame> stack;
  stack.push(state, Frame{root, 0});
  while (stack.count != 0) {
    Frame& frame = stack.back();
    if (frame.child < frame.block->dominatorChildCount) {
      // The child index is advanced before the push, because a push may move the array and leave
      // the frame reference dangling.
      HwBlock* child = frame.block->dominatorChildren[frame.child++];
      stack.push(state, Frame{child, 0});
      continue;
    }
    // The block pointer is copied out before the frame is popped, since the frame's slot is free
    // for reuse afterwards.
    HwBlock* block = frame.block;
    stack.pop();
    for (std::uint32_t j = 0; j < block->predecessorCount; ++j) {
      HwBlock* predecessor = block->predecessors[j].block;
      // One predecessor dominated by the block is enough to make it a header; recordLoopAt gathers
      // all its back edges itself, so the scan stops after one record.
      if (predecessor->function != block->function || !dominates(state, block, predecessor)) continue;
      if (isRecordedHeader(record, block)) break;
      recordLoopAt(state, block, record);
      break;
    }
  }
  stack.release(state);
}

void buildLoopList(BackendState* state, LoopList* list) {
  list->first = list->last = nullptr;
  for (HwFunction* function = state->firstFunction; function; function = function->next) {
    LoopFunctionRecord* record = allocateBackendArray<LoopFunctionRecord>(state, 1);
    record->function = function;
    if (list->last)
      list->last->next = record;
    else
      list->first = record;
    list->last = record;
    // A function without an entry or exit block keeps an empty record, so the list still has one
    // record per function.
    if (function->entryBlock == nullptr || function->exitBlock == nullptr) continue;
    computeDominators(state, function);
    function->cfgChanged = 0;
    // Old headers are cleared before findNaturalLoops, because the collection below reads
    // loopHeader to decide what lies inside a loop and would otherwise act on stale nesting.
    for (std::uint32_t i = 0; i < function->blockCount; ++i) function->blocks[i]->loopHeader = nullptr;
    findNaturalLoops(state, function->entryBlock);
    collectLoopsInDominatorTree(state, function->entryBlock, record);
    for (LoopRecord* loop = record->firstLoop; loop; loop = loop->next) {
      HwBlock* outerHeader = loop->header->loopHeader;
      if (outerHeader == nullptr) continue;
      // The search starts after the loop itself, because post-order places an enclosing loop later
      // in the list.
      for (LoopRecord* later = loop->next; later; later = later->next) {
        if (later->header == outerHeader) {
          loop->parent = later;
          break;
        }
      }
    }
  }
}

void freeLoopList(BackendState* state, LoopList* list) {
  // Each next pointer is read before its node is freed. Only the records go; the blocks they name
  // are left alone.
  for (LoopFunctionRecord* record = list->first; record;) {
    for (LoopRecord* loop = record->firstLoop; loop;) {
      for (LoopExitGroup* group = loop->firstGroup; group;) {
        for (LoopExitEdge* edge = group->first; edge;) {
          LoopExitEdge* next = edge->next;
          freeBackendBlock(state, edge);
          edge = next;
        }
        LoopExitGroup* next = group->next;
        freeBackendBlock(state, group);
        group = next;
      }
      // The back-edge array is an allocation of its own and has to be released while the loop
      // record still exists.
      loop->backEdges.release(state);
      LoopRecord* next = loop->next;
      freeBackendBlock(state, loop);
      loop = next;
    }
    LoopFunctionRecord* next = record->next;
    freeBackendBlock(state, record);
    record = next;
  }
  list->first = list->last = nullptr;
}

// The block is returned without a terminator or a loop header; the caller sets both once the whole
// chain of tests exists.
HwBlock* createSelectorTestBlock(BackendState* state, std::uint32_t selector, std::uint32_t k,
                                 std::uint32_t* predicate, HwBlockGraph* function) {
  HwBlock* block = createBlock(state, function);
  *predicate = newPredicateRegister(state);
  HwInstruction* test = createInstruction(state);
  setOpcodeWithDestinations(state, test, HwOpcode::TEST, 1);
  // XOR gives 0 exactly when selector and k are equal: 2 and 2 give 0, while 3 and 2 give 1. The
  // equality test is therefore made on that result.
  paramWords(test)[0] = HwOpcode::XOR;
  paramWords(test)[3] = TEST_EQUAL;
  setDestinationRegister(state, test, 0, REG_PREDICATE, *predicate, FORMAT_WORD);
  setSourceRegister(state, test, 0, REG_TEMPORARY, selector, FORMAT_WORD);
  setSourceRegister(state, test, 1, REG_IMMEDIATE, k, FORMAT_WORD);
  appendInstruction(state, block, test);
  // The block's live register set belongs to the liveness layer; a block made here has
  // none yet, and one that had would need the predicate's channels recorded in it.
  checkBackend(state, block->registers == nullptr);
  return block;
}

// The order of the steps matters: markers first, then the exits, then the move of the body, and
// last the links of the loop block. Records of enclosing loops are updated on the way, so they
// still describe real edges when their turn comes.
void collapseLoop(BackendState* state, LoopRecord* loop, LoopFunctionRecord* record, CollapsedLoop* out) {
  HwBlock* header = loop->header;
  HwBlockGraph* graph = header->function;
  HwFunction* real = graph->owner;
  // commonContinue collects the ends of the body until the region exists, and is removed after
  // that. The loop block stands where the header stood, so it takes the header's outer loop.
  HwBlock* commonContinue = newLoopBlock(state, graph, header);
  HwBlock* loopBlock = newLoopBlock(state, graph, header->loopHeader);

  // Back edges become continue markers.
  if (loop->backEdges.count == 0) raiseBackendErrorInCore(state);
  HwBlock* lastContinue = nullptr;
  for (std::uint32_t k = 0; k < loop->backEdges.count; ++k) {
    const LoopEdge edge = loop->backEdges.items[k];
    HwBlock* marker = newLoopBlock(state, graph, header);
    appendFlowMarker(state, marker, HwOpcode::FLOW_CONTINUE_MARKER);
    retargetBlockEdge(state, edge.block, edge.slot, marker);
    HwBlock* other = nullptr;
    for (std::uint32_t j = 0; j < edge.block->successorCount && other == nullptr; ++j)
      if (j != edge.slot && successorOf(edge.block, j)->loopHeader == header) other = successorOf(edge.block, j);
    bool jumpsInside = false;
    // The last back edge skips this test if no marker has gone to commonContinue yet, which
    // guarantees one lastContinue. With a single back edge the test is skipped at once; with two,
    // the second is forced when the first jumps inside.
    if (other != nullptr && (lastContinue != nullptr || k + 1 < loop->backEdges.count)) {
      VisitedBlocks visited;
      initVisitedBlocks(&visited);
      // The marker may go on to the other successor only if that path cannot return to the marker,
      // which would leave a cycle in the body.
      jumpsInside = reachesBlock(state, other, marker, &visited) == 0;
      freeVisitedBlocks(state, &visited);
    }
    if (jumpsInside) {
      setBlockJump(state, marker, other);
    } else {
      setBlockJump(state, marker, commonContinue);
      // The latest marker that enters commonContinue wins; break and exit markers fall through to
      // it, and the latch search at the end starts from it.
      lastContinue = marker;
    }
  }
  if (lastContinue == nullptr) raiseBackendErrorInCore(state);

  // Exit groups: the function exit, the main group and the others.
  LoopExitGroup* functionExitGroup = nullptr;
  LoopExitGroup* mainGroup = nullptr;
  bool needsSelector = false;
  for (LoopExitGroup* group = loop->firstGroup; group; group = group->next) {
    // Function exits get their own marker, so this group by itself does not call for a selector.
    if (group->target == real->exitBlock) {
      functionExitGroup = group;
    } else if (group->target->loopHeader == header->loopHeader) {
      if (mainGroup == nullptr) {
        mainGroup = group;
      } else {
        needsSelector = true;
        // The main group is the largest one whose target lies directly in the surrounding loop,
        // and a tie keeps the earlier one: counts 2, 3, 3 choose the second group.
        if (group->count > mainGroup->count) mainGroup = group;
      }
    } else {
      // A target at another level needs the selector even as the sole group; it then gets value 1,
      // as there is no main group.
      needsSelector = true;
    }
  }
  if (functionExitGroup) {
    for (LoopExitEdge* edge = functionExitGroup->first; edge; edge = edge->next) {
      HwBlock* source = edge->leaving.block;
      HwBlock* marker = newLoopBlock(state, graph, header);
      appendFlowMarker(state, marker, HwOpcode::FLOW_EXIT_MARKER);
      retargetBlockEdge(state, source, edge->leaving.slot, marker);
      setBlockJump(state, marker, markerFallThrough(state, source, edge->leaving.slot, marker, header, lastContinue));
      // The exit marker now stands for this edge, so the enclosing loops must stop treating it as
      // one of their own exits.
      for (LoopRecord* outer = loop->parent; outer; outer = outer->parent) removeExitEdge(state, outer, edge->leaving);
    }
  }
  // The main group sets 0 and the others 1, 2 and so on in group order. The dispatch chain below
  // counts the same way, so both numberings must change together.
  std::uint32_t selector = 0;
  if (needsSelector) selector = newTemporary(state);
  if (mainGroup) breakOutOfGroup(state, mainGroup, header, lastContinue, needsSelector, selector, 0);
  std::uint32_t otherCount = 0;
  if (needsSelector) {
    for (LoopExitGroup* group = loop->firstGroup; group; group = group->next) {
      if (group == mainGroup || group == functionExitGroup) continue;
      breakOutOfGroup(state, group, header, lastContinue, true, selector, ++otherCount);
    }
  }

  // Entries go to the loop block, here and in the exits of loops still to collapse.
  redirectBlockPredecessors(state, header, loopBlock, 0);
  for (LoopRecord* other = record->firstLoop; other; other = other->next) {
    // Records of collapsed loops have been used up, so only those still waiting are adjusted.
    if (other == loop || other->collapsed) continue;
    for (LoopExitGroup* group = other->firstGroup; group; group = group->next) {
      if (group->target != header) continue;
      // An edge that already leads to the loop block is skipped, but the group's target is changed
      // in either case, because a later collapse compares and jumps by that field.
      for (LoopExitEdge* edge = group->first; edge; edge = edge->next)
        if (successorOf(edge->leaving.block, edge->leaving.slot) == header)
          retargetBlockEdge(state, edge->leaving.block, edge->leaving.slot, loopBlock);
      group->target = loopBlock;
    }
  }

  // The body moves into a nested graph that the loop block carries.
  HwRegion* body = createRegion(state, real);
  VisitedBlocks moved;
  initVisitedBlocks(&moved);
  // The markers' jumps have to be in place by now, since the body is gathered between
  // commonContinue and the header.
  collectRegionBlocks(state, body, commonContinue, header, &moved);
  freeVisitedBlocks(state, &moved);
  // Moving the predecessors to the region's exit leaves commonContinue without entries, so the
  // removal that follows has to succeed.
  redirectBlockPredecessors(state, commonContinue, body->exitBlock, 0);
  if (removeBlockIfUnreachable(state, commonContinue) == 0) raiseBackendErrorInCore(state);
  body->entryBlock = header;
  // The header is now the entry of its own graph, and an entry has no immediate dominator.
  header->immediateDominator = nullptr;
  loopBlock->region = body;
  loopBlock->flags |= BLOCK_REGION;

  // Where the loop block goes on.
  HwBlockGraph* parentGraph = graph;
  HwBlock* parentHeader = loop->parent ? loop->parent->header : nullptr;
  // Here the loop has no exits, or function exits alone. The loop block gets an edge to the
  // function exit, and the parent records it as a new exit of its own.
  if (!needsSelector && mainGroup == nullptr) {
    setBlockJump(state, loopBlock, real->exitBlock);
    if (loop->parent) addLoopExitEdge(state, loop->parent, LoopEdge{loopBlock, 0}, LoopEdge{loopBlock, 0});
  } else if (!needsSelector) {
    // With a single exit target no dispatch is needed, and the enclosing loops see the loop
    // block's edge in place of the edges now hidden in the body.
    setBlockJump(state, loopBlock, mainGroup->target);
    for (LoopExitEdge* edge = mainGroup->first; edge; edge = edge->next)
      replaceExitEdgeInParents(state, loop, edge->leaving, LoopEdge{loopBlock, 0});
  } else {
    // The dispatch chain: one test per group but the last, in group order, main first.
    ArenaVector<LoopExitGroup*> order;
    // The main group must come first, because its selector value 0 is what the first test compares
    // with.
    if (mainGroup) order.push(state, mainGroup);
    for (LoopExitGroup* group = loop->firstGroup; group; group = group->next)
      if (group != mainGroup && group != functionExitGroup) order.push(state, group);
    ArenaVector<HwBlock*> targets;
    for (std::uint32_t n = 0; n < order.count; ++n) {
      LoopExitGroup* group = order.items[n];
      HwBlock* target = group->target;
      // Without a parent loop, a target counts as near when it belongs to no loop at all.
      const bool inParentLoop = parentHeader ? isInsideLoop(target, parentHeader) != 0 : target->loopHeader == nullptr;
      if (!inParentLoop) {
        if (loop->parent == nullptr) raiseBackendErrorInCore(state);
        // A target beyond the parent is reached through a forwarding block that belongs to the
        // parent loop, so the parent's collapse finds an exit edge leaving one of its own blocks.
        HwBlock* forward = newLoopBlock(state, parentGraph, parentHeader);
        setBlockJump(state, forward, target);
        for (LoopExitEdge* edge = group->first; edge; edge = edge->next)
          replaceExitEdgeInParents(state, loop, edge->leaving, LoopEdge{forward, 0});
        // The parent may not have seen the exit (it skips the edges of inner loop
        // headers), so the forwarding edge is recorded there in any case.
        addLoopExitEdge(state, loop->parent, LoopEdge{forward, 0}, LoopEdge{forward, 0});
        target = forward;
      }
      targets.push(state, target);
    }
    // Test k sends its group's target first and the rest of the chain second.
    const std::uint32_t firstValue = mainGroup ? 0 : 1;
    // The last group needs no test, as it is what remains. With a main and two other groups the
    // values are 0, 1 and 2, the tests compare with 0 and 1, and 2 falls through both. A selector
    // implies at least one group here, so the subtraction does not wrap.
    const std::uint32_t testCount = order.count - 1;
    ArenaVector<HwBlock*> tests;
    ArenaVector<std::uint32_t> predicates;
    // All tests are made before any is linked, because each branch needs the next test as its
    // second target.
    for (std::uint32_t n = 0; n < testCount; ++n) {
      std::uint32_t predicate = 0;
      HwBlock* test = createSelectorTestBlock(state, selector, firstValue + n, &predicate, parentGraph);
      test->loopHeader = parentHeader;
      tests.push(state, test);
      predicates.push(state, predicate);
    }
    // With one group there is no test, and the loop block jumps straight to that target.
    setBlockJump(state, loopBlock, testCount ? tests.items[0] : targets.items[0]);
    for (std::uint32_t n = 0; n < testCount; ++n) {
      // The last test has no successor test, so its second side is the target of the last group.
      HwBlock* rest = n + 1 < testCount ? tests.items[n + 1] : targets.items[n + 1];
      setTwoWayBranch(state, tests.items[n], static_cast<std::int32_t>(predicates.items[n]), targets.items[n], rest,
                      0);
    }
    tests.release(state);
    predicates.release(state);
    order.release(state);
    targets.release(state);
  }

  // A latch that branches between the continue block and a break tests at the end.
  out->body = body;
  // These values describe a loop that leaves through its break markers; they stand unless a
  // suitable latch is found.
  out->usesBreak = 1;
  out->loopPredicate = NO_PREDICATE;
  out->continueSense = 0;
  out->negated = 0;
  if (lastContinue->predecessorCount > 1) {
    for (std::uint32_t j = 0; j < lastContinue->predecessorCount; ++j) {
      HwBlock* latch = lastContinue->predecessors[j].block;
      const std::uint32_t slot = lastContinue->predecessors[j].slot;
      if (latch->terminatorKind != TERMINATOR_BRANCH || latch->successorCount != 2) continue;
      HwBlock* other = successorOf(latch, 1 - slot);
      // With a selector the other successor begins with the MOVE that sets it, not with the break
      // marker, so such a latch is passed over and the loop keeps its break.
      if (firstOpcode(other) != HwOpcode::FLOW_BREAK_MARKER) continue;
      out->usesBreak = 0;
      // The condition, slot and sense are read while the latch still has both edges. If slot 0
      // continues and slot 1 breaks, continueSense is 0 and edge 1 is dropped.
      out->loopPredicate = latch->condition.registerType == REG_PREDICATE
                               ? static_cast<std::int32_t>(latch->condition.registerNumber)
                               : NO_PREDICATE;
      out->continueSense = slot;
      out->negated = latch->isUniform;
      dropBranchEdge(state, latch, 1 - slot);
      // The latch was the break block's entry, so without that edge the block must be unreachable;
      // anything else raises an error.
      if (removeBlockIfUnreachable(state, other) == 0) raiseBackendErrorInCore(state);
      // The search has to stop here, since removing the break block can change the predecessor
      // list being walked.
      break;
    }
  }
  // This comes last because the latch search reads the predecessors of lastContinue, which now
  // move to the region's exit.
  redirectBlockPredecessors(state, lastContinue, body->exitBlock, 0);
  if (removeBlockIfUnreachable(state, lastContinue) == 0) raiseBackendErrorInCore(state);
  // The flag keeps later collapses in this function from adjusting the record again.
  loop->collapsed = 1;
}

}  // namespace vorna
