// Restructuring of control flow around gradient instructions: single-entry gradient
// regions through dispatch blocks, single back edges for loops holding gradients, and
// the edge and start marks where paths out of such regions meet.
#include "regalloc/GradientControlFlow.h"

#include <cstdint>

#include "machine/BackendError.h"
#include "machine/BackendMemory.h"
#include "machine/BackendState.h"
#include "machine/BlockEdges.h"
#include "machine/ControlFlowSimplification.h"
#include "machine/Dominators.h"
#include "machine/HwFunction.h"
#include "machine/HwInstruction.h"
#include "machine/HwOpcodeDescriptor.h"
#include "machine/HwParamClasses.h"
#include "machine/InstructionPlacement.h"
#include "machine/OperandEditing.h"
#include "machine/PagedStack.h"
#include "machine/ProgramDescription.h"
#include "machine/RegisterSet.h"
#include "machine/SwitchLowering.h"
#include "regalloc/AllocatorRewrites.h"
#include "regalloc/PredicateAllocation.h"

namespace vorna {
namespace {

// Negative so that it can never equal a successor slot; edgeTarget refuses it, so code that walks
// an edge list must test for it before asking for a target.
constexpr std::int32_t FUNCTION_EXIT = -1;

// Names an edge by its source block and successor slot, not by its target, so edgeTarget follows
// whatever the slot holds at the time. A node sits in one list at a time and moves between lists
// without being copied.
struct RegionExitEdge {
  HwBlock* block;
  std::int32_t successor;  // FUNCTION_EXIT: leaving through the function's exit block
  RegionExitEdge* next;
};

// One distinct destination of a dispatch block. Edges bound for `target` are sent to `path`, which
// records the choice before jumping to the dispatch; `selector` is the index of this choice in the
// switch arrays.
struct RegionTarget {
  HwBlock* target;
  HwBlock* path;
  std::uint32_t selector;
  RegionTarget* next;
};

[[noreturn]] void internalError(BackendState* state) { raiseBackendErrorInCore(state); }

std::uint32_t& mark(HwBlock* block, GradientMark which) { return block->passMarks[which]; }
bool holdsGradient(HwBlock* block) { return block->passMarks[MARK_HOLDS_GRADIENT] != 0; }
bool isBackEdgeBlock(const HwBlock* block) {
  return block->terminatorKind == TERMINATOR_BACK_EDGE && block->loopHeader != nullptr;
}

// Raises an internal error for FUNCTION_EXIT as well as for a slot past the end, so callers filter
// the function exit first.
HwBlock* edgeTarget(BackendState* state, const RegionExitEdge* edge) {
  if (edge->successor < 0 || static_cast<std::uint32_t>(edge->successor) >= edge->block->successorCount)
    internalError(state);
  return edge->block->successors[edge->successor].block;
}

void pushEdge(BackendState* state, RegionExitEdge** list, HwBlock* block, std::int32_t successor) {
  RegionExitEdge* edge = allocateBackendArray<RegionExitEdge>(state, 1);
  *edge = RegionExitEdge{block, successor, *list};
  *list = edge;
}

void freeEdges(BackendState* state, RegionExitEdge* list) {
  while (list) {
    RegionExitEdge* next = list->next;
    freeBackendBlock(state, list);
    list = next;
  }
}

// `count` covers only the lists filled so far: the array is allocated at full size, and the later
// entries are not set until the children finish.
void freeLists(BackendState* state, RegionExitEdge**& lists, std::uint32_t count) {
  for (std::uint32_t i = 0; i < count; ++i) freeEdges(state, lists[i]);
  freeBackendBlock(state, lists);
}

// Takes every outgoing edge, even one that stays in the region; releaseRegionExitEdges sorts them
// out later. A back-edge block yields an empty list, so its edge to the loop header never counts
// as leaving a region.
RegionExitEdge* collectRegionExitEdges(BackendState* state, HwBlock* block) {
  if (isBackEdgeBlock(block)) {
    if (block->successorCount != 1 || block->successors[0].block != block->loopHeader) internalError(state);
    return nullptr;
  }
  RegionExitEdge* list = nullptr;
  for (std::uint32_t i = 0; i < block->successorCount; ++i)
    pushEdge(state, &list, block, static_cast<std::int32_t>(i));
  // This extra entry has no target that could release it, so it climbs the dominator tree to the
  // root, where checkFunctionExit expects it.
  if (block->function->exitBlock == block) pushEdge(state, &list, block, FUNCTION_EXIT);
  return list;
}

// The region of a block is what it dominates. Edges of `list` that end inside it are freed, the
// others are relinked in front of `kept`; `list` is used up either way.
RegionExitEdge* releaseRegionExitEdges(BackendState* state, HwBlock* block, RegionExitEdge* kept,
                                       RegionExitEdge* list) {
  while (list) {
    RegionExitEdge* edge = list;
    list = list->next;
    if (edge->successor != FUNCTION_EXIT) {
      HwBlock* target = edgeTarget(state, edge);
      if (dominates(state, block, target)) {
        // An edge to a block deeper in the region should have been dropped when that target's
        // immediate dominator was finished. What is dropped here can therefore only lead to
        // `block` itself or to one of its dominator children.
        if (target != block && !dominates(state, target->immediateDominator, block)) internalError(state);
        freeBackendBlock(state, edge);
        continue;
      }
    }
    edge->next = kept;
    kept = edge;
  }
  return kept;
}

// Merges the block's own edges and those of its children into the one list handed to the parent.
// The array is freed, the surviving nodes are not.
RegionExitEdge* releaseLists(BackendState* state, HwBlock* block, RegionExitEdge**& lists, std::uint32_t count) {
  RegionExitEdge* kept = nullptr;
  for (std::uint32_t j = 0; j < count; ++j) kept = releaseRegionExitEdges(state, block, kept, lists[j]);
  freeBackendBlock(state, lists);
  return kept;
}

// One back-edge block for a loop header holding gradients; the dominator and
// post-dominator words are kept up to date by hand.
void makeBackEdgeBlock(BackendState* state, HwBlock* header) {
  HwBlockGraph* function = header->function;
  // The dominance queries below need up-to-date dominators. That is also why the change flag is
  // cleared after each edit here: left set, it would stop the next header at this check.
  if (!isLoopHeader(header) || !holdsGradient(header) || function->cfgChanged) internalError(state);
  HwBlock* backEdge = createBlock(state, function);
  function->cfgChanged = 0;
  HwBlock* common = nullptr;
  // The index advances only past entries from outside the loop. Moving a back edge takes its entry
  // out of this list, so the same index then names another predecessor.
  for (std::uint32_t j = 0; j < header->predecessorCount;) {
    HwBlock* source = header->predecessors[j].block;
    if (!dominates(state, header, source)) {
      ++j;
      continue;
    }
    // The source now reaches the header through the new block, which becomes its nearest
    // post-dominator if the header was.
    if (source->immediatePostDominator == header) source->immediatePostDominator = backEdge;
    else if (source != header && postDominates(state, source, header)) internalError(state);
    // Finds the nearest common dominator of all back-edge sources by climbing from the one found
    // so far. With one source in each arm of an if, the climb ends at the block that branches.
    if (common == nullptr) common = source;
    else
      while (!dominates(state, common, source)) common = common->immediateDominator;
    // Both slots of a branch may lead to the header, so every slot is checked.
    for (std::uint32_t s = 0; s < source->successorCount; ++s) {
      if (source->successors[s].block != header) continue;
      retargetBlockEdge(state, source, s, backEdge);
      function->cfgChanged = 0;
    }
  }
  if (common == nullptr) internalError(state);
  // Linked only after the loop above, which would otherwise meet the new block among the header's
  // predecessors before its dominator is set.
  setBlockJump(state, backEdge, header);
  function->cfgChanged = 0;
  backEdge->terminatorKind = TERMINATOR_BACK_EDGE;
  backEdge->loopHeader = header;
  backEdge->immediatePostDominator = header;
  backEdge->immediateDominator = common;
  backEdge->dominatorChildCount = 0;

  // The new child goes before the first one with a smaller loop depth than `common`, which keeps
  // the order made by sortDominatorChildren. With `common` at depth 1 and children at depths 2, 1,
  // 0, it lands at index 2, ahead of the child at depth 0.
  const std::uint32_t depth = getLoopDepth(common);
  const std::uint32_t count = common->dominatorChildCount;
  std::uint32_t at = count;
  for (std::uint32_t i = 0; i < count; ++i)
    if (getLoopDepth(common->dominatorChildren[i]) < depth) {
      at = i;
      break;
    }
  // `common` is the header or lies below it, and markGradientBlocks has already gone through its
  // children, so the longer list does not disturb that walk.
  HwBlock** children = allocateBackendArray<HwBlock*>(state, count + 1);
  for (std::uint32_t i = 0, k = 0; i <= count; ++i) children[i] = i == at ? backEdge : common->dominatorChildren[k++];
  freeBackendBlock(state, common->dominatorChildren);
  common->dominatorChildren = children;
  common->dominatorChildCount = count + 1;

  mark(backEdge, MARK_HOLDS_GRADIENT) = 1;
  // The path from the new block up to the header must carry the mark too. These blocks were
  // finished earlier in the walk, so it will not pass through them again; the header was checked
  // at the start.
  for (HwBlock* block = common; block && block != header; block = block->immediateDominator)
    mark(block, MARK_HOLDS_GRADIENT) = 1;
}

// Runs when all dominated blocks are finished, so a mark inherited from a child is already in
// place. That mark alone does not show that the loop holds a gradient, since the child may lie
// behind the loop's exit; the block is therefore still scanned while its header is unmarked.
void finishGradientMarks(BackendState* state, HwBlock* block) {
  HwBlock* header = isLoopHeader(block) ? block : block->loopHeader;
  if (!holdsGradient(block) || (header && mark(header, MARK_LOOP_OR_START) == 0)) {
    bool gradient = false;
    for (HwInstruction* inst = block->firstInstruction; inst && !gradient; inst = inst->blockNext)
      gradient = isGradientInstruction(inst);
    if (!gradient && isJumpOnlyBlock(state, block) && block->successorCount == 1)
      gradient = holdsGradient(block->successors[0].block);
    if (gradient) {
      mark(block, MARK_HOLDS_GRADIENT) = 1;
      // A gradient in an inner loop also counts for every loop around it, so each of those headers
      // gets its own single back edge when its turn comes.
      for (HwBlock* h = header; h; h = h->loopHeader) mark(h, MARK_LOOP_OR_START) = 1;
    }
  }
  if (mark(block, MARK_LOOP_OR_START)) makeBackEdgeBlock(state, block);
}

struct MarkFrame {
  HwBlock* block;
  std::uint32_t child;
};

// Walks the dominator tree in post-order with an explicit stack, so deep nesting does not use up
// the call stack. A marked block marks its immediate dominator, so in the end every dominator of a
// gradient block is marked.
void markGradientBlocks(BackendState* state, HwBlock* entry) {
  PagedStack* stack = createStack(state, sizeof(MarkFrame));
  MarkFrame first{entry, 0};
  pushStack(state, stack, &first);
  while (!isStackEmpty(stack)) {
    MarkFrame* frame = static_cast<MarkFrame*>(peekStack(stack));
    HwBlock* block = frame->block;
    if (frame->child < block->dominatorChildCount) {
      MarkFrame next{block->dominatorChildren[frame->child++], 0};
      pushStack(state, stack, &next);
      continue;
    }
    finishGradientMarks(state, block);
    popStack(state, stack);
    if (!isStackEmpty(stack) && holdsGradient(block))
      mark(static_cast<MarkFrame*>(peekStack(stack))->block, MARK_HOLDS_GRADIENT) = 1;
  }
  destroyStack(state, stack);
}

// Each destination gets its own block in front of the dispatch, because the value that selects the
// destination has to be set on the way in.
HwBlock* newPathBlock(BackendState* state, HwBlock* dispatch) {
  HwBlock* path = createBlock(state, dispatch->function);
  setBlockJump(state, path, dispatch);
  return path;
}

void addLiveOut(BackendState* state, HwBlock* block, std::uint32_t type, std::uint32_t number) {
  if (block->registers == nullptr) block->registers = createRegisterSet(state);
  addRegisterChannels(state, block->registers, type, number, 0, 15);
}

// A join would need a source for every edge moved away from it: its values move onto
// the incoming edges instead. The blocks made on edges from branching blocks get their
// dominator by hand, so that the region test still tells inside from outside.
// Answers the number of blocks the function had before: the new ones follow.
std::uint32_t lowerEntryJoins(BackendState* state, HwBlock* child) {
  HwBlockGraph* function = child->function;
  const std::uint32_t oldCount = function->blockCount;
  if (child->joinHead == nullptr) return oldCount;
  lowerBlockJoinsToEdgeMoves(state, child);
  // New blocks are appended to the function's array, so those at `oldCount` and above are exactly
  // the ones made by the lowering. Each sits on a single edge, which makes its predecessor its
  // immediate dominator.
  for (std::uint32_t i = oldCount; i < function->blockCount; ++i) {
    HwBlock* middle = function->blocks[i];
    if (middle->predecessorCount != 1 || middle->successorCount != 1) internalError(state);
    middle->immediateDominator = middle->predecessors[0].block;
    middle->immediatePostDominator = child;
  }
  function->cfgChanged = 0;
  return oldCount;
}

// Moves the entries of `child` from outside its region to `path`.
void moveEntryEdges(BackendState* state, HwBlock* child, HwBlock* path) {
  // The predecessor array of `path` is replaced below, so it must be empty, and a join on `child`
  // would lose the match between its sources and the predecessors.
  if (child->joinHead != nullptr || path->predecessorCount != 0) internalError(state);
  const std::uint32_t count = child->predecessorCount;
  BlockEdge* old = child->predecessors;
  std::uint32_t keeping = 0;
  // Predecessors dominated by `child` are back edges from inside its region and stay. If all of
  // them are, there is no entry to move.
  for (std::uint32_t j = 0; j < count; ++j) keeping += dominates(state, child, old[j].block);
  if (keeping == count) internalError(state);
  BlockEdge* kept = keeping != 0 ? allocateBackendArray<BlockEdge>(state, keeping) : nullptr;
  BlockEdge* moved = allocateBackendArray<BlockEdge>(state, count - keeping);
  std::uint32_t keptCount = 0;
  std::uint32_t movedCount = 0;
  // An edge is stored twice: in the source's successor slot and in the target's predecessor array,
  // each half holding the index of the other. Every forward half must therefore get its new index.
  // For predecessors A outside, B inside, C outside, the result is kept = B and moved = C, A, so
  // A's edge now has slot 1 of `path`.
  for (std::uint32_t j = count; j-- > 0;) {
    const BlockEdge edge = old[j];
    BlockEdge& forward = edge.block->successors[edge.slot];
    if (dominates(state, child, edge.block)) {
      forward.slot = keptCount;
      kept[keptCount++] = edge;
    } else {
      forward = BlockEdge{path, movedCount};
      moved[movedCount++] = edge;
    }
  }
  freeBackendBlock(state, old);
  child->predecessors = kept;
  child->predecessorCount = keptCount;
  child->predecessorCapacity = keptCount;
  path->predecessors = moved;
  path->predecessorCount = movedCount;
  path->predecessorCapacity = movedCount;
  // Set only now, after the last dominance query: from here on the dominators no longer match the
  // edges.
  child->function->cfgChanged = 1;
}

// Makes the region of `child` single-entry: its entries and the exits of the region of
// `remembered` meet in one dispatch block.
void redirectRegionEntry(BackendState* state, HwBlock* child, RegionExitEdge* rememberedExits) {
  HwBlockGraph* function = child->function;
  const std::uint32_t firstEdgeBlock = lowerEntryJoins(state, child);
  // The blocks made for join moves fill the positions from `firstEdgeBlock` up to this bound. The
  // dispatch and path blocks are created afterwards, so they fall outside it.
  const std::uint32_t edgeBlockEnd = function->blockCount;
  HwBlock* dispatch = createBlock(state, function);
  RegionTarget* targets = allocateBackendArray<RegionTarget>(state, 1);
  *targets = RegionTarget{child, newPathBlock(state, dispatch), 0, nullptr};
  std::uint32_t count = 1;
  HwBlock* childPath = targets->path;
  // Only new blocks were touched so far: the old ones' dominators still hold.
  function->cfgChanged = 0;
  // Must come before the loop over the remembered exits, which recognizes an edge already moved by
  // its arrival at `childPath`.
  moveEntryEdges(state, child, childPath);
  // markGradientBlocks runs only once per function, so a block created later has to be marked by
  // hand.
  mark(dispatch, MARK_HOLDS_GRADIENT) = 1;

  for (RegionExitEdge* edge = rememberedExits; edge; edge = edge->next) {
    HwBlock* source = edge->block;
    std::uint32_t slot = static_cast<std::uint32_t>(edge->successor);
    // Leaving through the function's exit has no edge to redirect. The old exit block is given a
    // jump to a fresh exit, and slot 0 of that jump is then handled like any other edge.
    if (edge->successor == FUNCTION_EXIT) {
      HwBlock* exit = createBlock(state, function);
      exit->terminatorKind = TERMINATOR_EXIT;
      if (source->terminatorKind != TERMINATOR_EXIT || function->exitBlock != source) internalError(state);
      setBlockJump(state, source, exit);
      function->exitBlock = exit;
      slot = 0;
      if (source->successors[0].block != exit) internalError(state);
    }
    if (slot >= source->successorCount) internalError(state);
    HwBlock* target = source->successors[slot].block;
    // An entry edge that now runs through a block holding a join's moves was moved too.
    HwBlock* reached = target;
    while (static_cast<std::uint32_t>(reached->position) >= firstEdgeBlock &&
           static_cast<std::uint32_t>(reached->position) < edgeBlockEnd)
      reached = reached->successors[0].block;
    if (reached == childPath) continue;
    // Edges to the same target share one path block. For exits to X, Y and X, the records are
    // child 0, X 1 and Y 2, and `count` is 3.
    RegionTarget* record = targets;
    while (record && record->target != target) record = record->next;
    if (record == nullptr) {
      record = allocateBackendArray<RegionTarget>(state, 1);
      *record = RegionTarget{target, newPathBlock(state, dispatch), count++, targets};
      targets = record;
    }
    retargetBlockEdge(state, source, slot, record->path);
  }

  // Every remembered exit already led to the child, so there is nothing to choose.
  if (count == 1) {
    setBlockJump(state, dispatch, child);
  } else if (count == 2) {
    // Records are added at the front, so the child's record, the first made, is the last in the
    // list.
    RegionTarget* older = targets->next;
    if (older->target != child || older->selector != 0) internalError(state);
    const std::uint32_t predicate = newPredicateRegister(state);
    setBlockPredicatedBranch(state, dispatch, predicate, child, targets->target, 0);
    for (RegionTarget* record = targets; record; record = record->next) {
      // The child's path sets the predicate to 1 and the other path sets it to 0. The write and
      // the branch that reads it are in different blocks, so the predicate is also entered in the
      // path block's register set.
      emitPredicateConstant(state, nullptr, record->path, nullptr, predicate, -1, false, record == older ? 1 : 0);
      addLiveOut(state, record->path, REG_PREDICATE, predicate);
    }
  } else {
    HwArgument* selector = allocateBackendArray<HwArgument>(state, 1);
    makeTemporaryArgument(state, FORMAT_WORD, selector);
    HwBlock** blocks = allocateBackendArray<HwBlock*>(state, count);
    std::uint32_t* values = allocateBackendArray<std::uint32_t>(state, count);
    std::uint32_t value = 0;
    // The value follows list order, while the arrays are indexed by selector. With the child, X
    // and Y as selectors 0, 1 and 2, the list runs Y, X, child, so Y gets 0, X gets 1 and the
    // child gets 2. The move and `values` use the same number, so they agree.
    for (RegionTarget* record = targets; record; record = record->next, ++value) {
      HwInstruction* move = createInstruction(state);
      setOpcode(state, move, HwOpcode::MOVE);
      setDestination(state, move, 0, selector);
      setSourceRegister(state, move, 0, REG_IMMEDIATE, value, FORMAT_WORD);
      appendInstruction(state, record->path, move);
      blocks[record->selector] = record->target;
      values[record->selector] = value;
    }
    setBlockSwitch(state, dispatch, count, blocks, selector, 0, values);
    freeBackendBlock(state, blocks);
    // Lowered at once, so that the edge marks made later land on the two-way branches
    // that reach the layout.
    lowerSwitchBlock(state, dispatch, nullptr);
  }
  while (targets) {
    RegionTarget* next = targets->next;
    freeBackendBlock(state, targets);
    targets = next;
  }
  function->cfgChanged = 1;
}

// State of one dominator-tree node in the walk. `remembered` is the last child with gradients that
// passed the ordering test, and `rememberedList` is the index of its exit edges in `lists`.
struct RegionFrame {
  HwBlock* block;
  std::uint32_t child;
  RegionExitEdge** lists;  // 0: the block's own edges, i + 1: child i's
  HwBlock* remembered;
  std::uint32_t rememberedList;
};

// Only entry 0 is filled here; entry i + 1 is set when child i is finished. Until then only
// `child` + 1 entries may be read or freed.
RegionFrame openRegionFrame(BackendState* state, HwBlock* block) {
  RegionFrame frame{block, 0, allocateBackendArray<RegionExitEdge*>(state, block->dominatorChildCount + 1), nullptr, 0};
  frame.lists[0] = collectRegionExitEdges(state, block);
  return frame;
}

// Null with the function's dominators out of date when edges were changed.
RegionExitEdge* restructureRegion(BackendState* state, HwBlock* entry, std::uint32_t* changed) {
  PagedStack* stack = createStack(state, sizeof(RegionFrame));
  RegionFrame first = openRegionFrame(state, entry);
  pushStack(state, stack, &first);
  RegionExitEdge* result = nullptr;
  bool abandoned = false;
  while (!isStackEmpty(stack)) {
    RegionFrame* frame = static_cast<RegionFrame*>(peekStack(stack));
    HwBlock* block = frame->block;
    // After a redirect the dominators are out of date, so the remaining frames are only freed, not
    // judged.
    if (abandoned) {
      freeLists(state, frame->lists, frame->child + 1);
      popStack(state, stack);
      continue;
    }
    if (frame->child < block->dominatorChildCount) {
      RegionFrame next = openRegionFrame(state, block->dominatorChildren[frame->child]);
      pushStack(state, stack, &next);
      continue;
    }
    // By now the children's edge lists have been collected, with the back edges left out, so these
    // blocks can become plain jumps. `changed` tells the caller to simplify the graph again.
    for (std::uint32_t i = 0; i < block->dominatorChildCount; ++i) {
      HwBlock* child = block->dominatorChildren[i];
      if (!isBackEdgeBlock(child)) continue;
      if (child->successorCount != 1 || child->successors[0].block != child->loopHeader) internalError(state);
      child->terminatorKind = TERMINATOR_JUMP;
      child->edgeMark = 0;
      *changed = 1;
    }
    RegionExitEdge* kept = releaseLists(state, block, frame->lists, block->dominatorChildCount + 1);
    popStack(state, stack);
    if (isStackEmpty(stack)) {
      result = kept;
      break;
    }
    // Hand the result to the parent and judge the child there.
    RegionFrame* parent = static_cast<RegionFrame*>(peekStack(stack));
    // Advanced only when the child is finished, so `child` + 1 is always the number of filled
    // lists in the parent.
    const std::uint32_t index = parent->child++;
    parent->lists[index + 1] = kept;
    if (!holdsGradient(block)) continue;
    // Children with gradients must form a chain in post-dominance order. While they do, only the
    // newest is remembered; the parent is marked as well, because blocks added by a redirect bring
    // marks the first walk never saw.
    if (parent->remembered == nullptr || postDominates(state, parent->remembered, block)) {
      mark(parent->block, MARK_HOLDS_GRADIENT) = 1;
      parent->remembered = block;
      parent->rememberedList = index + 1;
      continue;
    }
    // Example: A branches to T and E, both with gradients, and both go on to J. With T remembered,
    // the edge from A to E and the edge from T to J now meet in the dispatch, which then picks E
    // or J. The gradient regions are thus entered one after the other.
    redirectRegionEntry(state, block, parent->lists[parent->rememberedList]);
    abandoned = true;
  }
  destroyStack(state, stack);
  return abandoned ? nullptr : result;
}

// `entryLoopMark` keeps the loop meaning of MARK_LOOP_OR_START, because the word itself is cleared
// and reused for start marks during this walk. `gradientChildren` counts the finished children
// that hold gradients.
struct MarkExitFrame {
  HwBlock* block;
  std::uint32_t child;
  RegionExitEdge** lists;
  std::uint32_t entryLoopMark;
  std::uint32_t gradientChildren;
};

MarkExitFrame openMarkExitFrame(BackendState* state, HwBlock* block) {
  MarkExitFrame frame{block, 0, nullptr, 0, 0};
  if (mark(block, MARK_LOOP_OR_START)) {
    if (!isLoopHeader(block)) internalError(state);
    frame.entryLoopMark = 1;
    mark(block, MARK_LOOP_OR_START) = 0;
  }
  frame.lists = allocateBackendArray<RegionExitEdge*>(state, block->dominatorChildCount + 1);
  frame.lists[0] = collectRegionExitEdges(state, block);
  // A block that only jumps takes over the exit mark its successor has when the frame is opened.
  if (isJumpOnlyBlock(state, block) && block->successorCount == 1) {
    mark(block, MARK_EXIT_MARKED) = mark(block->successors[0].block, MARK_EXIT_MARKED);
    if (mark(block, MARK_EXIT_MARKED) && !holdsGradient(block)) internalError(state);
  }
  return frame;
}

void markEdgesTo(BackendState* state, RegionExitEdge* list, HwBlock* target) {
  for (RegionExitEdge* edge = list; edge; edge = edge->next)
    if (edge->successor != FUNCTION_EXIT && edgeTarget(state, edge) == target)
      markBlockEdge(state, edge->block, static_cast<std::uint32_t>(edge->successor));
}

// Goes along the chain of children that starts at the first one with gradients. At each later
// link, edges into it are marked unless they come from the region of the previous link.
void markJoins(BackendState* state, MarkExitFrame& frame) {
  HwBlock* block = frame.block;
  HwBlock* remembered = nullptr;
  std::uint32_t rememberedIndex = 0;
  for (std::uint32_t i = 0; i < block->dominatorChildCount; ++i) {
    HwBlock* child = block->dominatorChildren[i];
    if (remembered == nullptr) {
      if (holdsGradient(child)) {
        remembered = child;
        rememberedIndex = i;
      }
      continue;
    }
    if (!postDominates(state, remembered, child)) {
      // restructureRegion ends only when all children with gradients are in order, so one out of
      // order here is an internal error.
      if (holdsGradient(child)) internalError(state);
      continue;
    }
    // List 0 holds the block's own edges and list j those of child j - 1. With T as child 0 and J
    // as child 1, lists 0 and 1 are looked at and list 1, T's own, is skipped, so only a direct
    // edge from the block to J is marked.
    for (std::uint32_t j = 0; j <= i; ++j)
      if (j != rememberedIndex + 1) markEdgesTo(state, frame.lists[j], child);
    if (mark(remembered, MARK_EXIT_MARKED) && !postDominates(state, remembered, block))
      mark(remembered, MARK_LOOP_OR_START) = 1;
    // These headers strictly dominate the child, so their frames are already open and their old
    // loop marks saved; the marks set here are not cleared again.
    for (HwBlock* header = child->loopHeader; header; header = header->loopHeader)
      mark(header, MARK_LOOP_OR_START) = 1;
    mark(block, MARK_EXIT_MARKED) = 1;
    remembered = child;
    rememberedIndex = i;
  }
}

// Marks edges that leave for the region's exit block or, in a loop that held gradients, return to
// its header. It looks at the block's own edges and those of children without gradients.
void markExits(BackendState* state, MarkExitFrame& frame) {
  HwBlock* block = frame.block;
  for (std::uint32_t j = 0; j <= block->dominatorChildCount; ++j) {
    if (j != 0 && holdsGradient(block->dominatorChildren[j - 1])) continue;
    for (RegionExitEdge* edge = frame.lists[j]; edge; edge = edge->next) {
      if (edge->successor == FUNCTION_EXIT) continue;
      HwBlock* target = edgeTarget(state, edge);
      if (target == block && frame.entryLoopMark) mark(block, MARK_EXIT_MARKED) = 1;
      else if (target != block->regionExitBlock) continue;
      markBlockEdge(state, edge->block, static_cast<std::uint32_t>(edge->successor));
    }
  }
  for (std::uint32_t i = 0; i < block->dominatorChildCount; ++i)
    if (mark(block->dominatorChildren[i], MARK_EXIT_MARKED))
      mark(block->dominatorChildren[i], MARK_LOOP_OR_START) = 1;
}

// Starts at the enclosing header, so a loop's own header is not counted as enclosed by that loop.
bool enclosedByLoop(const HwBlock* block, const HwBlock* header) {
  for (const HwBlock* h = block->loopHeader; h; h = h->loopHeader)
    if (h == header) return true;
  return false;
}

RegionExitEdge* finishMarkExitFrame(BackendState* state, MarkExitFrame& frame) {
  HwBlock* block = frame.block;
  // Looks for the first post-dominator outside the region. Blocks inside it were finished earlier
  // and already have their `regionExitBlock`, so the search jumps from one to the next; null means
  // that there is none.
  HwBlock* exit = block->immediatePostDominator;
  while (exit && dominates(state, block, exit)) exit = exit->regionExitBlock;
  block->regionExitBlock = exit;
  if (frame.gradientChildren != 0) {
    markJoins(state, frame);
    markExits(state, frame);
  }
  if (frame.entryLoopMark) {
    // Finds the first post-dominator behind the loop and marks every edge into it, including edges
    // that come from outside the loop.
    HwBlock* after = block->immediatePostDominator;
    while (after && enclosedByLoop(after, block)) after = after->immediatePostDominator;
    if (after)
      for (std::uint32_t j = 0; j < after->predecessorCount; ++j) {
        HwBlock* source = after->predecessors[j].block;
        for (std::uint32_t s = 0; s < source->successorCount; ++s)
          if (source->successors[s].block == after) markBlockEdge(state, source, s);
      }
  }
  // Must come last: markJoins and markExits need the edges still separated by child.
  return releaseLists(state, block, frame.lists, block->dominatorChildCount + 1);
}

// Post-order walk like restructureRegion, but it sets only marks and leaves the edges alone, so it
// needs no restart.
RegionExitEdge* markRegionExitEdges(BackendState* state, HwBlock* entry) {
  PagedStack* stack = createStack(state, sizeof(MarkExitFrame));
  MarkExitFrame first = openMarkExitFrame(state, entry);
  pushStack(state, stack, &first);
  RegionExitEdge* result = nullptr;
  while (!isStackEmpty(stack)) {
    MarkExitFrame* frame = static_cast<MarkExitFrame*>(peekStack(stack));
    HwBlock* block = frame->block;
    if (frame->child < block->dominatorChildCount) {
      MarkExitFrame next = openMarkExitFrame(state, block->dominatorChildren[frame->child]);
      pushStack(state, stack, &next);
      continue;
    }
    RegionExitEdge* kept = finishMarkExitFrame(state, *frame);
    popStack(state, stack);
    if (isStackEmpty(stack)) {
      result = kept;
      break;
    }
    MarkExitFrame* parent = static_cast<MarkExitFrame*>(peekStack(stack));
    // The index is raised first because entry 0 belongs to the parent's own edges: child 0 stores
    // into entry 1.
    parent->lists[++parent->child] = kept;
    if (holdsGradient(block)) ++parent->gradientChildren;
    if (mark(block, MARK_EXIT_MARKED)) mark(parent->block, MARK_EXIT_MARKED) = 1;
  }
  destroyStack(state, stack);
  return result;
}

// The entry dominates all its targets, so every ordinary edge must have been released by now and
// exactly one function exit must remain. Frees the list.
void checkFunctionExit(BackendState* state, RegionExitEdge* list) {
  if (list == nullptr || list->next != nullptr || list->successor != FUNCTION_EXIT) internalError(state);
  freeEdges(state, list);
}

void restructureFunction(BackendState* state, HwFunction* function) {
  if (function->cfgChanged) internalError(state);
  HwBlock* entry = function->entryBlock;
  // The order matters: sorting compares loop depths, and the marking walk inserts back-edge blocks
  // into child lists that are already sorted.
  findNaturalLoops(state, entry);
  sortDominatorChildren(function);
  markGradientBlocks(state, entry);
  std::uint32_t changed = 0;
  // Each pass makes one more region single-entry; a graph that keeps changing is a fault.
  std::uint32_t passes = 4 * function->blockCount + 16;
  for (;;) {
    if (passes-- == 0) internalError(state);
    // Reset for each pass, because a pass that redirects edges is followed by a simplification
    // anyway. Only jumps converted in the last pass still need one after the loop.
    changed = 0;
    if (RegionExitEdge* list = restructureRegion(state, function->entryBlock, &changed))
      checkFunctionExit(state, list);
    if (function->cfgChanged == 0) break;
    simplifyControlFlow(state, function);
    findNaturalLoops(state, function->entryBlock);
    sortDominatorChildren(function);
  }
  if (changed) {
    function->cfgChanged = 1;
    simplifyControlFlow(state, function);
    sortDominatorChildren(function);
  }
  checkFunctionExit(state, markRegionExitEdges(state, function->entryBlock));
}

}  // namespace

// Moves children at least as deep in loops as their dominator to the front, so that walks visit a
// loop's body before the blocks behind it. It is a partition, not a full sort: at depth 1,
// children at depths 0, 1, 2 become 1, 2, 0.
void sortDominatorChildren(HwBlockGraph* function) {
  for (std::uint32_t b = 0; b < function->blockCount; ++b) {
    HwBlock* block = function->blocks[b];
    const std::uint32_t depth = getLoopDepth(block);
    std::uint32_t front = 0;
    for (std::uint32_t i = 0; i < block->dominatorChildCount; ++i) {
      if (getLoopDepth(block->dominatorChildren[i]) < depth) continue;
      HwBlock* child = block->dominatorChildren[i];
      block->dominatorChildren[i] = block->dominatorChildren[front];
      block->dominatorChildren[front++] = child;
    }
  }
}

// Does nothing unless the program is a fragment program with at least one divergent branch.
void restructureGradientControlFlow(BackendState* state) {
  if (state->description->getProgramKind() != PROGRAM_KIND_FRAGMENT || state->divergentBranchCount == 0) return;
  for (HwFunction* function = state->firstFunction; function; function = function->next) {
    HwBlock* exit = function->exitBlock;
    function->singleBlock = function->blockCount == 1;
    // An exit block without predecessors cannot be reached, as in a function that loops forever,
    // unless it is also the only block. Such a function is skipped, since the walks would find no
    // function exit and checkFunctionExit would raise an error.
    if (exit->predecessorCount == 0 && !(exit == function->entryBlock && function->singleBlock)) continue;
    restructureFunction(state, function);
  }
}

}  // namespace vorna
