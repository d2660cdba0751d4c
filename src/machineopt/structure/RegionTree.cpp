// The region tree of an acyclic block graph and the regeneration of the graph from it.
#include "machineopt/structure/RegionTree.h"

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

namespace vorna {

namespace {

// Rebuilds an acyclic block graph as nested if, else and end-if blocks. buildRegionTree follows
// the edges and uses post-dominance to put each block under the branch arms that decide whether it
// runs; emitRegion then turns the tree back into blocks and copies those that several arms share.
// structureBlockGraph drives both between a temporary top and bottom block, and needs dominators
// computed before the tree is built. The tree owns its regions but not the blocks they point at.
Region* newRegion(BackendState* state, RegionTree* tree, std::uint32_t kind, HwBlock* block) {
  Region* region = allocateBackendArray<Region>(state, 1);
  region->kind = kind;
  region->block = block;
  region->predicate = NO_PREDICATE;
  tree->allRegions.push(state, region);
  return region;
}

// A block is in at most one of the two lists, because findOrCreateBlockRegion searches here before
// it creates a region. Null means the block has none yet.
Region* findBlockRegion(RegionTree* tree, const HwBlock* block) {
  for (std::uint32_t i = 0; i < tree->blockRegions.count; ++i)
    if (tree->blockRegions.items[i]->block == block) return tree->blockRegions.items[i];
  for (std::uint32_t i = 0; i < tree->multiWayRegions.count; ++i)
    if (tree->multiWayRegions.items[i]->block == block) return tree->multiWayRegions.items[i];
  return nullptr;
}

// Keeps one region per block, so a block that two arms control becomes one region with two
// parents, which emitRegion takes as the sign to copy it. sense carries the block's isUniform back
// to the rebuilt branch.
Region* findOrCreateBlockRegion(BackendState* state, RegionTree* tree, HwBlock* block) {
  if (Region* found = findBlockRegion(tree, block)) return found;
  if (block->terminatorKind == TERMINATOR_SWITCH) {
    Region* region = newRegion(state, tree, REGION_MULTI_WAY, block);
    region->sense = block->isUniform;
    tree->multiWayRegions.push(state, region);
    return region;
  }
  Region* region = newRegion(state, tree, REGION_BLOCK, block);
  region->sense = block->isUniform;
  if (block->terminatorKind == TERMINATOR_BRANCH && block->condition.registerType == REG_PREDICATE)
    region->predicate = static_cast<std::int32_t>(block->condition.registerNumber);
  tree->blockRegions.push(state, region);
  return region;
}

Region* armForEdge(BackendState* state, RegionTree* tree, HwBlock* block, std::uint32_t i) {
  if (block->terminatorKind == TERMINATOR_SWITCH) {
    // The default is the last successor: with three successors and hasDefault, edges 0 and 1 take
    // their case values and edge 2 takes -1. The separate flag keeps it apart from a real case of
    // -1. Edges with equal case values share an arm.
    const bool isDefault = block->hasDefault && i + 1 == block->successorCount;
    const std::int32_t value = isDefault ? -1 : static_cast<std::int32_t>(block->caseValues[i]);
    Region* multiWay = findBlockRegion(tree, block);
    if (multiWay == nullptr || multiWay->kind != REGION_MULTI_WAY) raiseBackendErrorInCore(state);
    for (std::uint32_t c = 0; c < multiWay->cases.count; ++c) {
      const RegionCase& existing = multiWay->cases.items[c];
      if (existing.caseValue == value && existing.isDefault == (isDefault ? 1u : 0u)) return existing.arm;
    }
    Region* arm = newRegion(state, tree, REGION_ARM, nullptr);
    multiWay->cases.push(state, RegionCase{value, isDefault ? 1u : 0u, arm});
    return arm;
  }
  if (i > 1) raiseBackendErrorInCore(state);
  // Edge 0 is the then side, recorded as 1, and edge 1 the else side, recorded as 0.
  const std::uint32_t side = i == 0 ? 1 : 0;
  for (std::uint32_t a = 0; a < tree->arms.count; ++a)
    if (tree->arms.items[a].block == block && tree->arms.items[a].side == side) return tree->arms.items[a].arm;
  Region* owner = findBlockRegion(tree, block);
  if (owner == nullptr || owner->kind != REGION_BLOCK) raiseBackendErrorInCore(state);
  Region*& slot = i == 0 ? owner->thenArm : owner->elseArm;
  // An arm in the slot without a matching record means that the tree contradicts itself.
  if (slot != nullptr) raiseBackendErrorInCore(state);
  Region* arm = newRegion(state, tree, REGION_ARM, nullptr);
  slot = arm;
  tree->arms.push(state, RegionArmRecord{block, side, arm});
  return arm;
}

bool holds(const ArenaVector<Region*>& list, const Region* region) {
  for (std::uint32_t i = 0; i < list.count; ++i)
    if (list.items[i] == region) return true;
  return false;
}

// Steps 1 and 2 of the construction for one edge.
void fillArmForEdge(BackendState* state, RegionTree* tree, EdgeSet* visited, HwBlock* block, std::uint32_t i) {
  HwBlock* target = block->successors[i].block;
  // An edge gets no arm when its target runs whichever way the block branches. Otherwise the
  // blocks on the post-dominator chain from the target, up to the first that post-dominates
  // `block`, depend on this edge and become the arm's children in execution order. If A branches
  // to B and C and both go to D, edge 0 collects B, edge 1 collects C, and both stop at D, which
  // belongs to the arm around A.
  if (postDominates(state, block, target) || isEdgeInSet(state, visited, block, i)) return;
  Region* arm = armForEdge(state, tree, block, i);
  // The chain cannot be longer than the number of blocks, so running out of steps reveals a cycle
  // in the post-dominators.
  std::uint32_t steps = block->function->blockCount + 1;
  for (HwBlock* x = target; !postDominates(state, block, x); x = x->immediatePostDominator) {
    if (x == nullptr || steps-- == 0) raiseBackendErrorInCore(state);
    Region* region = findOrCreateBlockRegion(state, tree, x);
    if (!holds(arm->children, region)) arm->children.push(state, region);
    // A duplicate parent would make emitRegion produce one copy too many.
    if (!holds(region->parents, arm)) region->parents.push(state, arm);
  }
}

void removeFirstParent(Region* region) { region->parents.removeAt(0); }

void chain(BackendState* state, HwBlock* exit, HwBlock* entry) { setBlockJump(state, exit, entry); }

HwBlock* newBlockWith(BackendState* state, HwBlockGraph* graph, std::uint32_t opcode, std::int32_t predicate,
                      std::uint32_t flag) {
  HwBlock* block = createBlock(state, graph);
  emitFlowControlInstruction(state, block, opcode, predicate, flag, NO_PREDICATE, 1);
  return block;
}

// Declared early because cloneBlock and this function call each other for nested regions.
HwBlock* cloneNestedGraphBlocks(BackendState* state, HwRegion* from, HwRegion* to);

}  // namespace

// Blocks that are met again are walked again, but their finished edges are skipped. The graph must
// be acyclic: an edge is marked only after the walk below it returns, so a cycle would push frames
// without end.
void addRegionsFromBlock(BackendState* state, HwBlock* start, EdgeSet* visited, RegionTree* tree) {
  // An explicit stack of (block, edge); the edge is marked visited once the walk below
  // its target returns.
  struct Frame {
    HwBlock* block;
    std::uint32_t edge;
    std::uint32_t pending;
  };
  ArenaVector<Frame> stack;
  stack.push(state, Frame{start, 0, 0});
  while (stack.count != 0) {
    Frame& frame = stack.back();
    if (frame.pending) {
      addEdgeToSet(state, visited, frame.block, frame.edge);
      frame.pending = 0;
      ++frame.edge;
      continue;
    }
    if (frame.edge >= frame.block->successorCount) {
      stack.pop();
      continue;
    }
    HwBlock* block = frame.block;
    const std::uint32_t i = frame.edge;
    fillArmForEdge(state, tree, visited, block, i);
    if (isEdgeInSet(state, visited, block, i)) {
      ++frame.edge;
      continue;
    }
    // Set before the push, which may move the stack's storage and invalidate frame.
    frame.pending = 1;
    HwBlock* target = block->successors[i].block;
    stack.push(state, Frame{target, 0, 0});
  }
  stack.release(state);
}

RegionTree* buildRegionTree(BackendState* state, HwBlock* entry) {
  RegionTree* tree = allocateBackendArray<RegionTree>(state, 1);
  tree->root = findOrCreateBlockRegion(state, tree, entry);
  EdgeSet visited;
  initEdgeSet(&visited);
  addRegionsFromBlock(state, entry, &visited, tree);
  freeEdgeSet(state, &visited);
  return tree;
}

void freeRegionTree(BackendState* state, RegionTree** slot) {
  RegionTree* tree = *slot;
  if (tree == nullptr) return;
  // allRegions lists each region once, so a region shared by several arms is freed once.
  for (std::uint32_t i = 0; i < tree->allRegions.count; ++i) {
    Region* region = tree->allRegions.items[i];
    region->cases.release(state);
    region->children.release(state);
    region->parents.release(state);
    freeBackendBlock(state, region);
  }
  tree->allRegions.release(state);
  tree->blockRegions.release(state);
  tree->arms.release(state);
  tree->multiWayRegions.release(state);
  freeBackendBlock(state, tree);
  *slot = nullptr;
}

// Returns the first and last block of the emitted piece for the caller to chain. With clone set,
// everything below the region is copied as well; with 0, the original blocks are reused where
// possible.
void emitRegion(BackendState* state, Region* region, HwBlockGraph* graph, HwBlock** entry, HwBlock** exit,
                HwBlock* stop, std::uint32_t clone) {
  if (region->kind == REGION_MULTI_WAY) raiseBackendErrorInCore(state);
  if (region->kind == REGION_ARM) {
    HwBlock* first = nullptr;
    HwBlock* last = nullptr;
    for (std::uint32_t i = 0; i < region->children.count; ++i) {
      HwBlock* childEntry = nullptr;
      HwBlock* childExit = nullptr;
      emitRegion(state, region->children.items[i], graph, &childEntry, &childExit, stop, clone);
      if (last)
        chain(state, last, childEntry);
      else
        first = childEntry;
      last = childExit;
    }
    if (first == nullptr) raiseBackendErrorInCore(state);
    *entry = first;
    *exit = last;
    return;
  }
  // Each emission outside a copied subtree uses up one parent, and the last one takes the original
  // block. With two parents, the first call sees a count of 2, drops one and copies; the second
  // sees 1 and reuses the block.
  if (clone == 0 && region->parents.count > 1) {
    removeFirstParent(region);
    clone = 1;
  }
  HwBlock* block = region->block;
  if (region->thenArm == nullptr && region->elseArm == nullptr) {
    // The function's exit must remain a single block, so a marker stands in for it here and
    // structureBlockGraph places the real exit behind everything.
    if (block == stop) {
      HwBlock* marker = createBlock(state, graph);
      appendFlowMarker(state, marker, HwOpcode::FLOW_EXIT_MARKER);
      *entry = *exit = marker;
      return;
    }
    HwBlock* copy = clone ? cloneBlock(state, block, graph) : block;
    *entry = *exit = copy;
    return;
  }
  HwBlock* copy = clone ? cloneBlock(state, block, graph) : block;
  const std::int32_t predicate = region->predicate;
  const std::uint32_t sense = region->sense;
  if (region->thenArm == nullptr || region->elseArm == nullptr) {
    const bool thenSide = region->thenArm != nullptr;
    HwBlock* armEntry = nullptr;
    HwBlock* armExit = nullptr;
    emitRegion(state, thenSide ? region->thenArm : region->elseArm, graph, &armEntry, &armExit, stop, clone);
    // The arm's entry is the first target in both cases; the flag on the IF, 0 for a then arm and
    // 1 for an else arm, tells them apart.
    HwBlock* opening = newBlockWith(state, graph, HwOpcode::FLOW_IF, predicate, thenSide ? 0 : 1);
    chain(state, copy, opening);
    HwBlock* closing = newBlockWith(state, graph, HwOpcode::FLOW_END_IF, NO_PREDICATE, 0);
    setTwoWayBranch(state, opening, predicate, armEntry, closing, sense);
    chain(state, armExit, closing);
    *entry = copy;
    *exit = closing;
    return;
  }
  HwBlock* thenEntry = nullptr;
  HwBlock* thenExit = nullptr;
  emitRegion(state, region->thenArm, graph, &thenEntry, &thenExit, stop, clone);
  HwBlock* opening = newBlockWith(state, graph, HwOpcode::FLOW_IF, predicate, 0);
  chain(state, copy, opening);
  // The ELSE block is both the IF's second target and the end of the then arm. Its own two edges
  // lead to the else arm and to the END_IF.
  HwBlock* alternative = newBlockWith(state, graph, HwOpcode::FLOW_ELSE, NO_PREDICATE, 1);
  setTwoWayBranch(state, opening, predicate, thenEntry, alternative, sense);
  chain(state, thenExit, alternative);
  HwBlock* elseEntry = nullptr;
  HwBlock* elseExit = nullptr;
  emitRegion(state, region->elseArm, graph, &elseEntry, &elseExit, stop, clone);
  HwBlock* closing = newBlockWith(state, graph, HwOpcode::FLOW_END_IF, NO_PREDICATE, 0);
  setTwoWayBranch(state, alternative, predicate, elseEntry, closing, sense);
  chain(state, elseExit, closing);
  *entry = copy;
  *exit = closing;
}

// Copies the instructions and the nested region but no edges; the caller links the copy. The block
// must not carry live register sets yet.
HwBlock* cloneBlock(BackendState* state, HwBlock* block, HwBlockGraph* target) {
  HwBlock* copy = createBlock(state, target);
  for (const HwInstruction* inst = block->firstInstruction; inst; inst = inst->blockNext) {
    HwInstruction* clone = cloneInstruction(state, inst);
    for (std::uint32_t d = 0; d < inst->destinationCount; ++d) {
      const HwArgument destination = inst->destinations[d];
      setDestination(state, clone, d, &destination);
    }
    appendInstruction(state, copy, clone);
  }
  // Live register sets belong to the liveness layer, which copies its own.
  checkBackend(state, block->registers == nullptr);
  copy->loopHeader = block->loopHeader;
  if (block->flags & BLOCK_REGION) {
    HwRegion* from = block->region;
    if (from == nullptr || from->entryBlock == nullptr || from->blockCount == 0) raiseBackendErrorInCore(state);
    // A deep copy, so that the two blocks do not share one nested graph.
    HwRegion* to = createRegion(state, target->owner);
    to->entryBlock = cloneNestedGraphBlocks(state, from, to);
    copy->region = to;
    copy->flags |= BLOCK_REGION;
  }
  return copy;
}

namespace {

// The depth-first copy of a nested graph: blocks in the order first met, then the edges.
HwBlock* cloneNestedGraphBlocks(BackendState* state, HwRegion* from, HwRegion* to) {
  // Indexed by block position; a null entry means not copied yet, so the array has to start
  // cleared. indexOf stops on a block of another graph or a position out of range.
  HwBlock** map = allocateBackendArray<HwBlock*>(state, from->blockCount);
  auto indexOf = [&](const HwBlock* block) {
    if (block->function != from || block->position < 0 ||
        static_cast<std::uint32_t>(block->position) >= from->blockCount)
      raiseBackendErrorInCore(state);
    return static_cast<std::uint32_t>(block->position);
  };
  // Entered in advance, so the walk ends at the exit and edges to it lead to the new region's own
  // exit block.
  map[indexOf(from->exitBlock)] = to->exitBlock;
  ArenaVector<HwBlock*> order;
  ArenaVector<HwBlock*> stack;
  stack.push(state, from->entryBlock);
  while (stack.count != 0) {
    HwBlock* block = stack.back();
    stack.pop();
    if (map[indexOf(block)] != nullptr) continue;
    if (block->terminatorKind != TERMINATOR_JUMP && block->terminatorKind != TERMINATOR_BRANCH)
      raiseBackendErrorInCore(state);
    map[indexOf(block)] = cloneBlock(state, block, to);
    order.push(state, block);
    for (std::uint32_t j = block->successorCount; j-- > 0;) stack.push(state, block->successors[j].block);
  }
  // Edges wait for a second pass, because a successor may be copied later than the block that
  // leads to it, and a wrapped loop has a back edge.
  for (std::uint32_t n = 0; n < order.count; ++n) {
    HwBlock* block = order.items[n];
    HwBlock* copy = map[indexOf(block)];
    if (block->terminatorKind == TERMINATOR_JUMP) {
      setBlockJump(state, copy, map[indexOf(block->successors[0].block)]);
      continue;
    }
    HwBlock* target0 = map[indexOf(block->successors[0].block)];
    HwBlock* target1 = map[indexOf(block->successors[1].block)];
    if (block->condition.registerType == 32) {
      setTwoWayBranch(state, copy, NO_PREDICATE, target0, target1, block->isUniform);
    } else {
      setTwoWayBranch(state, copy, static_cast<std::int32_t>(block->condition.registerNumber), target0, target1,
                      block->isUniform);
    }
  }
  HwBlock* entry = map[indexOf(from->entryBlock)];
  order.release(state);
  stack.release(state);
  freeBackendBlock(state, map);
  return entry;
}

}  // namespace

// Removes exit markers that lead into `block`, directly or through other markers, and hands their
// predecessors on. For M1 to M2 to `block`, M1 is merged into M2 first, then M2 into `block`,
// which itself stays.
void mergeExitMarkerChains(BackendState* state, HwBlock* block) {
  // Post-order: the markers in front of a marker are merged into it before it is merged
  // into the block after it.
  struct Frame {
    HwBlock* block;
    HwBlock* into;
    std::uint32_t scan;
  };
  ArenaVector<Frame> stack;
  stack.push(state, Frame{block, nullptr, 0});
  while (stack.count != 0) {
    Frame& frame = stack.back();
    HwBlock* current = frame.block;
    bool descended = false;
    while (frame.scan < current->predecessorCount) {
      HwBlock* predecessor = current->predecessors[frame.scan].block;
      if (firstOpcode(predecessor) == HwOpcode::FLOW_EXIT_MARKER && predecessor != current) {
        // scan does not advance here: once the marker is merged, the same index can hold a
        // different predecessor, which must be examined too.
        descended = true;
        stack.push(state, Frame{predecessor, current, 0});
        break;
      }
      ++frame.scan;
    }
    if (descended) continue;
    HwBlock* into = frame.into;
    stack.pop();
    // Only the starting block has no block to merge into.
    if (into == nullptr) continue;
    redirectBlockPredecessors(state, current, into, 0);
    clearBlockSuccessors(state, current);
    resetBlockTerminator(state, current);
    current->terminatorKind = TERMINATOR_UNSET;
    if (removeBlockIfUnreachable(state, current) == 0) raiseBackendErrorInCore(state);
  }
  stack.release(state);
}

// The temporary top branches to the old entry or to bottom, which makes the blocks that run
// unconditionally depend on its first edge. Its then arm is therefore the top-level sequence: for
// A branching to B and C that meet in D, it holds A and D, with B and C in A's arms. Mode 0 takes
// the last emitted block as the exit; mode 1 keeps the old exit.
void structureBlockGraph(BackendState* state, HwBlockGraph* graph, std::uint32_t mode) {
  HwBlock* top = createBlock(state, graph);
  HwBlock* bottom = createBlock(state, graph);
  HwBlock* oldExit = graph->exitBlock;
  HwBlock* oldEntry = graph->entryBlock;
  setBlockJump(state, oldExit, bottom);
  const std::uint32_t p = newPredicateRegister(state);
  // p only gives top a condition to branch on; top is removed below, before the function returns.
  setBlockPredicatedBranch(state, top, p, oldEntry, bottom, 0);
  graph->entryBlock = top;
  bottom->terminatorKind = TERMINATOR_EXIT;
  graph->exitBlock = bottom;
  computeDominators(state, graph);
  graph->cfgChanged = 0;

  RegionTree* tree = buildRegionTree(state, top);
  Region* sequence = tree->root->thenArm;
  if (sequence == nullptr) raiseBackendErrorInCore(state);
  // Without a stop block, mode 0 emits the old exit like any other block and makes no markers.
  HwBlock* stop = mode == 1 ? oldExit : nullptr;
  HwBlock* last = nullptr;
  for (std::uint32_t i = 0; i < sequence->children.count; ++i) {
    HwBlock* entry = nullptr;
    HwBlock* exit = nullptr;
    emitRegion(state, sequence->children.items[i], graph, &entry, &exit, stop, 0);
    if (last)
      setBlockJump(state, last, entry);
    else
      graph->entryBlock = entry;
    last = exit;
  }
  if (mode == 0) {
    graph->exitBlock = last;
  } else {
    // The old exit was emitted as a marker only, so it is linked in here as the final block.
    setBlockJump(state, last, oldExit);
    graph->exitBlock = oldExit;
  }
  HwBlock* exit = graph->exitBlock;
  // Drops a remaining edge to bottom, which could not be removed while something still led to it.
  clearBlockSuccessors(state, exit);
  resetBlockTerminator(state, exit);
  resetBlockTerminator(state, top);
  top->terminatorKind = TERMINATOR_UNSET;
  if (removeBlockIfUnreachable(state, top) == 0 || removeBlockIfUnreachable(state, bottom) == 0)
    raiseBackendErrorInCore(state);
  exit->terminatorKind = TERMINATOR_EXIT;
  // Could still name top, which is gone.
  graph->entryBlock->immediateDominator = nullptr;
  graph->orderTag = nullptr;
  freeRegionTree(state, &tree);
  if (mode == 1) mergeExitMarkerChains(state, graph->exitBlock);
}

}  // namespace vorna
