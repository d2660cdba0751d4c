// Predicate register allocation: interference, coalescing and lowering of predicate
// moves, simplify/select over the four hardware predicates, spill iterations and the
// final renaming of every predicate operand.
#include "regalloc/PredicateAllocation.h"

#include <cstring>

#include "machine/BackendError.h"
#include "machine/BackendMemory.h"
#include "machine/BackendState.h"
#include "machine/BitMatrix.h"
#include "machine/BlockWalkers.h"
#include "machine/ChainEntryMoves.h"
#include "machine/ChannelUsage.h"
#include "machine/HwFunction.h"
#include "machine/HwInstruction.h"
#include "machine/HwOpcodeDescriptor.h"
#include "machine/HwPredicates.h"
#include "machine/ImplicitRegisterGroup.h"
#include "machine/InstructionPlacement.h"
#include "machine/InstructionWorklist.h"
#include "machine/OperandEditing.h"
#include "machine/ProgramInterface.h"
#include "machine/RegisterChain.h"
#include "machine/RegisterSet.h"
#include "machine/WordBlockList.h"
#include "regalloc/AllocationDriver.h"
#include "regalloc/ApplyColours.h"
#include "regalloc/PredicateSpilling.h"

namespace vorna {

namespace {

// Flag word A: a feedback point is set.
constexpr std::uint32_t STATE_FEEDBACK_POINT = 1u << 3;
// The inner operations and comparisons of the tests made here.
constexpr std::uint32_t COMPARE_TRUE = 4;
constexpr std::uint32_t COMPARE_FALSE = 7;
// Parameter word 22 of the vector test: the form that writes four predicates at once.
constexpr std::uint32_t VECTOR_TEST_FORM_WORD = 22;
constexpr std::uint32_t VECTOR_TEST_FOUR_PREDICATES = 2;

// Indexed by opcode category (2 to 5) and by whether the predicate is negated.
constexpr std::uint32_t PREDICATE_CATEGORY_LIMITS[6][2] = {{0, 0}, {0, 0}, {4, 2}, {2, 1}, {3, 3}, {1, 1}};

// Null is accepted because predicate slots and preserved sources may be empty. Constant predicates
// have their own register type, so they fail this test and keep their number through allocation
// and renaming.
bool isPredicate(const HwArgument* argument) {
  return argument != nullptr && argument->registerType == REG_PREDICATE;
}

// The number indexes the node and live arrays, which hold n entries, so it is checked first. A
// predicate made after those arrays were sized would fail here, which is one reason the driver
// rebuilds after each round of spilling.
std::uint32_t predicateNumber(BackendState* state, const HwArgument* argument, std::uint32_t n) {
  checkBackend(state, argument->registerNumber < n);
  return argument->registerNumber;
}

bool isFourPredicateTest(const HwInstruction* inst) {
  return inst->opcode == HwOpcode::VECTOR_TEST &&
         paramWords(inst)[VECTOR_TEST_FORM_WORD] == VECTOR_TEST_FOUR_PREDICATES;
}

// Narrows the half-open range from colourFloor to colourLimit to one colour and never widens it.
// Starting from 0 to 4, colour 1 gives floor 1 and limit 2. A second demand for colour 2 then
// gives floor 2 and limit 2, an empty range, and the select step sends such a node to the spill
// list.
void restrictToColour(PredicateNode& node, std::uint32_t colour) {
  if (node.colourFloor < colour) node.colourFloor = colour;
  if (node.colourLimit > colour + 1) node.colourLimit = colour + 1;
}

// Callers ask for the array only when STATE_RESERVED_PREDICATE is set, so a missing, empty or
// differently typed array is a backend error and not a case to handle.
const ImplicitRegisterGroup* reservedPredicateArray(BackendState* state) {
  const ProgramInterface* interface = state->programInterface;
  const ImplicitRegisterGroup* array = interface != nullptr ? interface->reservedPredicateArray : nullptr;
  checkBackend(state, array != nullptr && array->count >= 1 && array->elementType == REG_PREDICATE);
  return array;
}

// A stored count is read as one more than the number of neighbours, so 3 means degree 2, while 0
// and 1 both mean degree 0.
std::uint32_t degreeOf(const AdjacencyGraph* graph, std::uint32_t node) {
  const std::uint32_t count = graph->nodes[node].degreeCount;
  return count == 0 ? 0 : count - 1;
}

// Simplify takes nodes out and select puts each coloured one back, so during select this also
// tells whether a node's colour already counts against its neighbours.
bool isInGraph(const AdjacencyGraph* graph, std::uint32_t node) { return !testBitVector(graph->removedNodes, node); }

// A run of similar predicated instructions before `inst`, each guarded by another
// predicate, gets consecutive preferred colours so that they can share one encoding.
void preferColoursForRun(PredicateAllocation* allocation, HwInstruction* inst) {
  if (inst->predicateCount == 0 || !isPredicate(inst->predicates[0])) return;
  if (inst->flags & (INST_PREDICATE_NEGATED | INST_PREDICATE_PER_CHANNEL)) return;
  // By PREDICATE_CATEGORY_LIMITS, category 2 is the one whose plain predicates may take all four
  // colours, which a full run of four needs.
  if (getOpcodeCategory(inst) != 2) return;
  const std::uint32_t p = inst->predicates[0]->registerNumber;
  // Blocks are walked backwards, so the last instruction of a run comes here first and hands out
  // the colours. The earlier members then find a preference already set and leave it alone.
  if (p >= allocation->nodeCount || allocation->nodes[p].preferredColour != PREDICATE_UNCOLOURED) return;
  HwInstruction* run[HARDWARE_PREDICATE_COUNT] = {inst};
  std::uint32_t r = 1;
  // Only instructions directly in a row count: the first one that differs in opcode, operand types
  // or guard form ends the run, and four members fill it.
  for (HwInstruction* previous = inst->blockPrevious; previous && r < HARDWARE_PREDICATE_COUNT;
       previous = previous->blockPrevious) {
    if (previous->opcode != inst->opcode || previous->destinationCount != inst->destinationCount) break;
    if (inst->destinationCount != 0 &&
        previous->destinations[0].registerType != inst->destinations[0].registerType)
      break;
    if (previous->sourceCount != inst->sourceCount) break;
    bool sameSources = true;
    for (std::uint32_t s = 0; s < inst->sourceCount; ++s)
      sameSources = sameSources && previous->sources[s].registerType == inst->sources[s].registerType;
    if (!sameSources) break;
    if (previous->predicateCount == 0 || !isPredicate(previous->predicates[0])) break;
    if (previous->flags & INST_PREDICATE_NEGATED) break;
    const std::uint32_t q = previous->predicates[0]->registerNumber;
    if (q == p || q >= allocation->nodeCount || allocation->nodes[q].preferredColour != PREDICATE_UNCOLOURED)
      break;
    run[r++] = previous;
  }
  if (r == 1) return;
  // The run was collected backwards, so run[0] is the last instruction and gets the highest
  // colour. With r = 3 the colours are 2, 1, 0 from last to first, which makes them rise in
  // program order. They are wishes only: select ignores one that is taken or out of range.
  for (std::uint32_t i = 0; i < r; ++i)
    allocation->nodes[run[i]->predicates[0]->registerNumber].preferredColour = static_cast<std::int32_t>(r - 1 - i);
}

// From here on the number is a colour and no longer a node index, so an operand must not be
// renamed twice: the second lookup would read some other predicate's node.
void renameOperand(BackendState* state, PredicateAllocation* allocation, HwArgument* argument) {
  if (!isPredicate(argument)) return;
  const std::uint32_t p = predicateNumber(state, argument, allocation->nodeCount);
  const std::int32_t colour = allocation->nodes[p].colour;
  checkBackend(state, colour >= 0 && colour < static_cast<std::int32_t>(HARDWARE_PREDICATE_COUNT));
  argument->registerNumber = static_cast<std::uint32_t>(colour);
  argument->registerInfo = nullptr;
}

// The walks here know a branch condition as the one predicate operand a terminator can hold, so
// block ends of the other listed kinds are rejected before their operands could be missed.
void checkTerminator(BackendState* state, const HwBlock* block) {
  checkBackend(state, block->terminatorKind != TERMINATOR_SWITCH && block->terminatorKind != 4 &&
                          block->terminatorKind != TERMINATOR_UNSET);
}

PredicateAllocation* buildAllocation(BackendState* state, PredicateAllocation* allocation,
                                     SpillCreatedPredicates* created) {
  const std::uint32_t n = state->predicateCount;
  if (allocation != nullptr && allocation->nodeCount != n) {
    destroyAdjacencyGraph(state, allocation->graph);
    freeBackendBlock(state, allocation->nodes);
    freeBackendBlock(state, allocation->live);
    freeBackendBlock(state, allocation->order);
    freeBackendBlock(state, allocation->stack);
    freeBackendBlock(state, allocation->spillList);
    freeBackendBlock(state, allocation);
  }
  if (allocation == nullptr) {
    allocation = allocateBackendArray<PredicateAllocation>(state, 1);
    allocation->nodeCount = n;
    allocation->nodes = allocateBackendArray<PredicateNode>(state, n);
    allocation->live = allocateBackendArray<std::uint8_t>(state, n);
    allocation->order = allocateBackendArray<std::uint32_t>(state, n);
    allocation->stack = allocateBackendArray<std::uint32_t>(state, n);
    allocation->spillList = allocateBackendArray<std::uint32_t>(state, n);
  } else {
    destroyAdjacencyGraph(state, allocation->graph);
  }
  allocation->spillCreated = created;
  allocation->stackCount = 0;
  allocation->spillCount = 0;
  // Each node starts again with the full range 0 to 4 and neither colour nor preference, because
  // the block walk below gathers all constraints anew from the current instructions. The graph has
  // to exist before that walk, which adds its edges as it goes.
  for (std::uint32_t k = 0; k < n; ++k)
    allocation->nodes[k] = PredicateNode{HARDWARE_PREDICATE_COUNT, 0, PREDICATE_UNCOLOURED, PREDICATE_UNCOLOURED};
  allocation->graph = createAdjacencyGraph(state, n);
  forEachBlock(state, nullptr, &addPredicateInterference, 1, allocation);
  return allocation;
}

void destroyAllocation(BackendState* state, PredicateAllocation* allocation) {
  if (allocation == nullptr) return;
  destroyAdjacencyGraph(state, allocation->graph);
  freeBackendBlock(state, allocation->nodes);
  freeBackendBlock(state, allocation->live);
  freeBackendBlock(state, allocation->order);
  freeBackendBlock(state, allocation->stack);
  freeBackendBlock(state, allocation->spillList);
  freeBackendBlock(state, allocation);
}

// Every operand of predicate d names s instead, by d's chain when chains are kept.
void renamePredicateEverywhere(BackendState* state, std::uint32_t d, std::uint32_t s) {
  HwArgument replacement;
  makeRegisterArgument(state, REG_PREDICATE, s, FORMAT_WORD, &replacement);
  if (state->flags2 & STATE2_PREDICATE_CHAINS) {
    RegisterChain* chain = findRegisterChainOrNone(state, REG_PREDICATE, d);
    // Takes the first entry each time and relies on the rewrite moving that operand off d's chain;
    // otherwise the loop would not end.
    while (chain != nullptr && chain->firstEntry != nullptr)
      rewriteArgumentRegister(state, chain, chain->firstEntry, &replacement);
    return;
  }
  // The type test matters as much as the number, since a register of another type may carry the
  // same number d. Live-out sets are not touched here; coalesceMove transfers them separately.
  auto rename = [&](HwArgument* argument) {
    if (isPredicate(argument) && argument->registerNumber == d) {
      argument->registerNumber = s;
      argument->registerInfo = replacement.registerInfo;
    }
  };
  for (HwFunction* function = state->firstFunction; function; function = function->next) {
    for (std::uint32_t b = 0; b < function->blockCount; ++b) {
      HwBlock* block = function->blocks[b];
      if (block->terminatorKind == TERMINATOR_BRANCH) rename(&block->condition);
      for (HwInstruction* inst = block->firstInstruction; inst; inst = inst->blockNext) {
        for (std::uint32_t k = 0; k < inst->predicateCount; ++k) rename(inst->predicates[k]);
        for (std::uint32_t i = 0; i < inst->destinationCount; ++i) {
          rename(&inst->destinations[i]);
          if (inst->preservedSources) rename(inst->preservedSources[i]);
        }
        for (std::uint32_t i = 0; i < inst->sourceCount; ++i) rename(&inst->sources[i]);
      }
    }
  }
}

// Context of the lowering walk. The count covers only moves that went through a temporary, and a
// count above zero makes the driver rebuild the graph.
struct MoveWalk {
  PredicateAllocation* allocation;
  std::uint32_t lowered;
};

void checkPredicateMove(BackendState* state, const HwInstruction* move) {
  checkBackend(state, move->destinationCount == 1 && move->destinations[0].registerType == REG_PREDICATE);
}

// Removes a move by making its destination and source one predicate. This is possible only for a
// plain copy between predicates whose live ranges do not conflict; a constant source or a negated
// copy stays for lowerRemainingMove.
void coalesceMove(BackendState* state, HwInstruction* move, void* context) {
  auto* allocation = static_cast<PredicateAllocation*>(context);
  checkPredicateMove(state, move);
  if (move->sources[0].registerType != REG_PREDICATE || paramWords(move)[0] != 0) return;
  const std::uint32_t n = allocation->nodeCount;
  const std::uint32_t d = predicateNumber(state, &move->destinations[0], n);
  const std::uint32_t s = predicateNumber(state, &move->sources[0], n);
  if (d != s) {
    // An edge means that the two values are live together somewhere, so they need separate
    // registers. An unguarded move does not cause such an edge by itself, because
    // addPredicateInterference drops its source from the live set first.
    if (areNodesAdjacent(allocation->graph, d, s)) return;
    SpillCreatedPredicates* created = allocation->spillCreated;
    // The reserved predicate must keep its identity when it is the one merged away, as the driver
    // later takes it out of the graph and colours it by this number.
    if (created->reserved == static_cast<std::int32_t>(d)) created->reserved = static_cast<std::int32_t>(s);
    PredicateNode& kept = allocation->nodes[s];
    const PredicateNode& gone = allocation->nodes[d];
    // The survivor has to satisfy the constraints of both, so it gets the intersection of the
    // ranges: 0 to 4 merged with 1 to 2 leaves 1 to 2.
    if (gone.colourLimit < kept.colourLimit) kept.colourLimit = gone.colourLimit;
    if (gone.colourFloor > kept.colourFloor) kept.colourFloor = gone.colourFloor;
    mergeGraphNodes(state, allocation->graph, s, d);
    // The merged node stays in the graph without neighbours. It still counts in nodeCount and is
    // pushed and coloured like the others, which keeps the driver's count of nodes to place
    // correct.
    checkBackend(state, isInGraph(allocation->graph, d) && degreeOf(allocation->graph, d) == 0);
    renamePredicateEverywhere(state, d, s);
    // Live-out sets name predicates by number as well. Without this transfer, s would look dead at
    // the end of blocks where d was live, and the next interference walk would miss edges.
    LiveOutRename rename{REG_PREDICATE, d, REG_PREDICATE, s, nullptr};
    forEachBlock(state, nullptr, &transferLiveOutChannels, 1, &rename);
  }
  // A move of a predicate onto itself comes straight here. The block is read first because the
  // move is freed below.
  HwBlock* block = move->block;
  removeInstruction(state, block, move);
  freeInstruction(state, move);
}

void lowerRemainingMove(BackendState* state, HwInstruction* move, void* context) {
  auto* walk = static_cast<MoveWalk*>(context);
  checkPredicateMove(state, move);
  const HwArgument& source = move->sources[0];
  const bool negated = paramWords(move)[0] != 0;
  const std::uint32_t destination = move->destinations[0].registerNumber;
  HwBlock* block = move->block;
  if (source.registerType == REG_PREDICATE) {
    if (source.registerNumber == destination && !negated) {
      // Nothing to do: the move copies a predicate onto itself.
    } else if (source.registerNumber == destination || move->predicateCount != 0) {
      // Two cases need the detour through a temporary. If source and destination are the same,
      // writing a constant first would destroy the value still to be tested, and a move with its
      // own predicate cannot use the single guard of emitPredicateConstant for the source too. The
      // call removes and frees the move itself, hence the early return.
      lowerPredicateMove(state, walk->allocation, move);
      ++walk->lowered;
      return;
    } else {
      emitPredicateConstant(state, walk->allocation, block, move, destination, -1, false, 0);
      emitPredicateConstant(state, walk->allocation, block, move, destination,
                            static_cast<std::int32_t>(source.registerNumber), negated, 1);
    }
  } else if (source.registerType == REG_CONSTANT_PREDICATE) {
    // The constant is flipped by the move's negation: source 0 with negation gives 1, source 1
    // with negation gives 0.
    const std::uint32_t value = ((source.registerNumber != 0) != negated) ? 1 : 0;
    checkBackend(state, (move->flags & INST_PREDICATE_PER_CHANNEL) == 0);
    std::int32_t guard = -1;
    if (move->predicateCount != 0 && isPredicate(move->predicates[0]))
      guard = static_cast<std::int32_t>(move->predicates[0]->registerNumber);
    emitPredicateConstant(state, walk->allocation, block, move, destination, guard,
                          (move->flags & INST_PREDICATE_NEGATED) != 0, value);
  } else {
    raiseBackendErrorInCore(state);
  }
  removeInstruction(state, block, move);
  freeInstruction(state, move);
}

// A block that is null or has no register sets counts as having nothing live out, so the caller
// can pass a boundary point that is not set.
bool isLiveOutOf(BackendState* state, HwBlock* block, std::uint32_t k) {
  return block != nullptr && block->registers != nullptr &&
         getRegisterChannels(state, block->registers, REG_PREDICATE, k, 0) != 0;
}

bool isSpillCreated(BackendState* state, SpillCreatedPredicates* created, std::uint32_t k);

// Predicates that cross the feedback or split point cannot stay in predicate registers. The
// count is re-read so that predicates made by these spills are examined too; those are
// short-lived retests and never spilled again, else a retest live out of the boundary block
// would be spilled into a new retest without end.
bool spillAcrossPhaseBoundaries(BackendState* state, SpillCreatedPredicates* created) {
  HwBlock* feedback = (state->flags & STATE_FEEDBACK_POINT) ? state->outputWriteBlock : nullptr;
  HwBlock* split = (state->flags2 & STATE2_SPLIT_POINT) ? state->splitPointBlock : nullptr;
  if (feedback == nullptr && split == nullptr) return false;
  bool spilled = false;
  for (std::uint32_t k = 0; k < state->predicateCount; ++k) {
    if (isSpillCreated(state, created, k)) continue;
    if (isLiveOutOf(state, feedback, k) || isLiveOutOf(state, split, k)) {
      spillPredicate(state, created, k);
      spilled = true;
    }
  }
  return spilled;
}

// Insertion sort by falling degree, with ties in number order: degrees 1, 3, 3 for nodes 0, 1, 2
// give the order 1, 2, 0. The order is taken once from the full graph and not updated while
// simplify removes nodes.
void orderNodes(PredicateAllocation* allocation) {
  std::uint32_t count = 0;
  for (std::uint32_t k = 0; k < allocation->nodeCount; ++k) {
    const std::uint32_t degree = degreeOf(allocation->graph, k);
    std::uint32_t at = 0;
    while (at < count && degreeOf(allocation->graph, allocation->order[at]) >= degree) ++at;
    for (std::uint32_t i = count; i > at; --i) allocation->order[i] = allocation->order[i - 1];
    allocation->order[at] = k;
    ++count;
  }
}

// Pushes one node and reports whether it found any. The scan starts from the front on each call
// because removing a node lowers its neighbours' degrees and may make an earlier one eligible.
bool simplifyPredicateNode(BackendState* state, PredicateAllocation* allocation, std::uint32_t pass) {
  for (std::uint32_t i = 0; i < allocation->nodeCount; ++i) {
    const std::uint32_t k = allocation->order[i];
    if (!isInGraph(allocation->graph, k)) continue;
    // A node with fewer neighbours than its limit is low. With limit 2 and degree 1 it is pushed
    // in pass 0; with degree 2 it waits for pass 1. The floor is not considered, so even a low
    // node can fail in select.
    const bool low = degreeOf(allocation->graph, k) < allocation->nodes[k].colourLimit;
    // Pass 0 accepts low nodes, pass 1 the others. Those are pushed in the hope that their
    // neighbours end up sharing colours, and only select decides whether they must be spilled.
    if (low != (pass == 0)) continue;
    allocation->stack[allocation->stackCount++] = k;
    removeGraphNode(state, allocation->graph, k);
    return true;
  }
  return false;
}

void selectColours(BackendState* state, PredicateAllocation* allocation, std::int32_t reserved) {
  AdjacencyGraph* graph = allocation->graph;
  // The reserved predicate is not on the stack. It gets colour 1 and returns to the graph before
  // any other node is popped, so that its neighbours avoid that colour.
  if (reserved >= 0) {
    PredicateNode& node = allocation->nodes[reserved];
    checkBackend(state, node.colourLimit > 1);
    node.colour = 1;
    restoreGraphNode(state, graph, static_cast<std::uint32_t>(reserved));
  }
  while (allocation->stackCount != 0) {
    const std::uint32_t k = allocation->stack[--allocation->stackCount];
    PredicateNode& node = allocation->nodes[k];
    std::uint32_t available = 0;
    // Builds a mask of the allowed colours: floor 1 and limit 4 give bits 1, 2 and 3, or 14. An
    // empty range gives 0 and leads to a spill.
    for (std::uint32_t c = node.colourFloor; c < node.colourLimit && c < HARDWARE_PREDICATE_COUNT; ++c)
      available |= 1u << c;
    // Only neighbours already put back into the graph take a colour away. Those still on the stack
    // will choose later and will avoid this node in turn.
    forEachWordInBlockList(&graph->nodes[k].neighbours, [&](std::uint32_t m) {
      if (isInGraph(graph, m) && areNodesAdjacent(graph, k, m) && allocation->nodes[m].colour >= 0)
        available &= ~(1u << allocation->nodes[m].colour);
    });
    // The node is left out of the graph, so it blocks no colour for the rest. Selection goes on,
    // so that one iteration collects all the nodes that fail and not just the first.
    if (available == 0) {
      node.colour = PREDICATE_TO_SPILL;
      allocation->spillList[allocation->spillCount++] = k;
      continue;
    }
    if (node.preferredColour >= 0 && (available >> node.preferredColour) & 1)
      node.colour = node.preferredColour;
    else
      node.colour = static_cast<std::int32_t>(lowestSetBit(available));
    // Done only after the colour is set, since nodes popped later look at both the graph and the
    // colour.
    restoreGraphNode(state, graph, k);
  }
}

bool isSpillCreated(BackendState* state, SpillCreatedPredicates* created, std::uint32_t k) {
  return testSparseBit(state, &created->predicates, k) != 0;
}

// Spills what the select step could not colour; a short-lived predicate of an earlier
// spill gives way to a neighbour instead.
bool spillUncoloured(BackendState* state, PredicateAllocation* allocation, bool reservedKept) {
  SpillCreatedPredicates* created = allocation->spillCreated;
  bool changed = false;
  for (std::uint32_t i = 0; i < allocation->spillCount; ++i) {
    const std::uint32_t k = allocation->spillList[i];
    // An ordinary predicate is spilled directly. One that came from an earlier spill is already as
    // short-lived as spilling can make it, so repeating that would gain nothing.
    if (!isSpillCreated(state, created, k)) {
      changed = spillPredicate(state, created, k) != 0 || changed;
      continue;
    }
    std::int32_t chosen = -1;
    // Takes the first adjacent predicate that is neither the reserved one nor itself made by a
    // spill. If there is none, no spill could free a colour and the check below stops the
    // allocation.
    forEachWordInBlockList(&allocation->graph->nodes[k].neighbours, [&](std::uint32_t j) {
      if (chosen >= 0 || !areNodesAdjacent(allocation->graph, k, j)) return;
      if (reservedKept && static_cast<std::int32_t>(j) == created->reserved) return;
      if (isSpillCreated(state, created, j)) return;
      chosen = static_cast<std::int32_t>(j);
    });
    checkBackend(state, chosen >= 0);
    PredicateNode& neighbour = allocation->nodes[chosen];
    // A neighbour with this mark is either on the spill list itself or was already chosen for
    // another node, so it is not spilled a second time.
    if (neighbour.colour != PREDICATE_TO_SPILL) {
      neighbour.colour = PREDICATE_TO_SPILL;
      changed = spillPredicate(state, created, static_cast<std::uint32_t>(chosen)) != 0 || changed;
    }
  }
  return changed;
}

}  // namespace

// Only ever tightens a node's range, so the order in which a predicate's uses are visited does not
// matter. A range that ends up empty is not an error here; it makes select spill the predicate.
void applyPredicateConstraints(BackendState* state, PredicateAllocation* allocation, HwInstruction* inst) {
  const std::uint32_t category = getOpcodeCategory(inst);
  checkBackend(state, category >= 2 && category <= 5);
  const bool negated = (inst->flags & INST_PREDICATE_NEGATED) != 0;
  if (inst->flags & INST_PREDICATE_PER_CHANNEL) {
    // In the per-channel form slot k must hold hardware predicate k, so the operand in slot 2 is
    // pinned to colour 2. The negated form allows no colour at all: limit 0 forces a spill.
    for (std::uint32_t k = 0; k < inst->predicateCount; ++k) {
      if (!isPredicate(inst->predicates[k])) continue;
      PredicateNode& node = allocation->nodes[predicateNumber(state, inst->predicates[k], allocation->nodeCount)];
      if (negated)
        node.colourLimit = 0;
      else
        restrictToColour(node, k);
    }
    return;
  }
  checkBackend(state, inst->predicateCount == 1);
  if (!isPredicate(inst->predicates[0])) return;
  PredicateNode& node = allocation->nodes[predicateNumber(state, inst->predicates[0], allocation->nodeCount)];
  // For example, a negated guard in category 3 has limit 1 and so must be predicate 0, while a
  // plain guard in category 2 may be any of the four.
  const std::uint32_t limit = PREDICATE_CATEGORY_LIMITS[category][negated ? 1 : 0];
  if (limit < node.colourLimit) node.colourLimit = limit;
}

// Writes a constant by testing 0 AND 0 with a comparison that holds or fails as wanted. A guard of
// -1 means an unconditional write.
HwInstruction* emitPredicateConstant(BackendState* state, PredicateAllocation* allocation, HwBlock* block,
                                     HwInstruction* before, std::uint32_t destination, std::int32_t guard,
                                     bool guardNegated, std::uint32_t value) {
  HwInstruction* test = createInstruction(state);
  setOpcodeWithDestinations(state, test, HwOpcode::TEST, 1);
  std::uint32_t* params = paramWords(test);
  params[0] = HwOpcode::AND;
  params[3] = value != 0 ? COMPARE_TRUE : COMPARE_FALSE;
  setDestinationRegister(state, test, 0, REG_PREDICATE, destination, FORMAT_WORD);
  setSourceRegister(state, test, 0, REG_IMMEDIATE, 0, FORMAT_WORD);
  setSourceRegister(state, test, 1, REG_IMMEDIATE, 0, FORMAT_WORD);
  if (guard >= 0) {
    setScalarPredicate(state, test, static_cast<std::uint32_t>(guard), guardNegated);
    // When the guard fails the destination must keep its old value, so it is named as its own
    // preserved source. The interference walk then also sees it as live before this test.
    setPreservedSource(state, test, 0, &test->destinations[0]);
  }
  insertInstructionBefore(state, block, test, before);
  // The nodes may already be built and go to colouring without another walk over this block, so
  // the new use of the guard has to be recorded at once. Callers without an allocation pass null.
  if (allocation != nullptr && guard >= 0) applyPredicateConstraints(state, allocation, test);
  return test;
}

// With a guard, the temporary keeps its earlier value when the guard fails, through the preserved
// source. The caller must therefore have written the temporary before, as lowerPredicateMove does
// with its unguarded 0.
HwInstruction* emitPredicatedTemporaryMove(BackendState* state, PredicateAllocation* allocation,
                                           HwInstruction* before, std::int32_t guard, bool guardNegated,
                                           std::uint32_t temporary, std::uint32_t value) {
  HwInstruction* move = createInstruction(state);
  setOpcode(state, move, HwOpcode::MOVE);
  setDestinationRegister(state, move, 0, REG_TEMPORARY, temporary, FORMAT_WORD);
  setSourceRegister(state, move, 0, REG_IMMEDIATE, value, FORMAT_WORD);
  if (guard >= 0) {
    setScalarPredicate(state, move, static_cast<std::uint32_t>(guard), guardNegated);
    setPreservedSource(state, move, 0, &move->destinations[0]);
  }
  insertInstructionBefore(state, before->block, move, before);
  if (allocation != nullptr && guard >= 0) applyPredicateConstraints(state, allocation, move);
  return move;
}

// Carries the predicate through a temporary: t = 0, then t = 1 under the source, then a test of t.
// For a negated move with source 0, the second write happens, t is 1 and the destination becomes
// 1. The source is read before the destination is written, so both may be the same predicate.
void lowerPredicateMove(BackendState* state, PredicateAllocation* allocation, HwInstruction* move) {
  checkPredicateMove(state, move);
  checkBackend(state, move->sources[0].registerType == REG_PREDICATE);
  HwBlock* block = move->block;
  const std::uint32_t t = newTemporary(state);
  emitPredicatedTemporaryMove(state, allocation, move, -1, false, t, 0);
  emitPredicatedTemporaryMove(state, allocation, move, static_cast<std::int32_t>(move->sources[0].registerNumber),
                              paramWords(move)[0] != 0, t, 1);
  HwInstruction* test = createInstruction(state);
  setOpcodeWithDestinations(state, test, HwOpcode::TEST, 1);
  paramWords(test)[0] = HwOpcode::OR;
  // The value tested is t OR 0, and this comparison fails on 0 and holds on 1, so the destination
  // receives exactly what t recorded.
  paramWords(test)[3] = COMPARE_FALSE;
  setSourceRegister(state, test, 0, REG_TEMPORARY, t, FORMAT_WORD);
  setSourceRegister(state, test, 1, REG_IMMEDIATE, 0, FORMAT_WORD);
  insertInstructionBefore(state, block, test, move);
  transferDestinationArgument(state, test, 0, move, 0);
  if (move->preservedSources != nullptr && move->preservedSources[0] != nullptr)
    copyPreservedSource(state, test, 0, move, 0);
  // The move's own predicate guards only the final test; writing the temporary regardless does no
  // harm, as it is new. The move is removed last because its destination, preserved source and
  // predicate are read up to this point.
  copyPredicate(state, test, move);
  removeInstruction(state, block, move);
  freeInstruction(state, move);
}

// Walks the block backwards with the set of live predicates, adds an edge from each written
// predicate to those live at that point, and collects the colour constraints on the way.
void addPredicateInterference(BackendState* state, HwBlock* block, void* context) {
  auto* allocation = static_cast<PredicateAllocation*>(context);
  const std::uint32_t n = allocation->nodeCount;
  std::uint8_t* live = allocation->live;
  // The starting set is what is live out of the block. Without register sets the array must still
  // be cleared, as it holds the values of the block walked before.
  if (block->registers != nullptr)
    readSparseBits(&block->registers->predicates, n, live);
  else if (n != 0)
    std::memset(live, 0, n);
  checkTerminator(state, block);
  // The condition is read after the last instruction, so it is live at the very end even when it
  // is not live out.
  if (block->terminatorKind == TERMINATOR_BRANCH && isPredicate(&block->condition))
    live[predicateNumber(state, &block->condition, n)] = 1;
  for (HwInstruction* inst = block->lastInstruction; inst; inst = inst->blockPrevious) {
    // Source and destination of an unguarded move hold the same value, so the move must not make
    // them conflict, or coalesceMove could not merge them. The source becomes live again below
    // with the other sources.
    if (inst->opcode == HwOpcode::PREDICATE_MOVE && inst->predicateCount == 0 && isPredicate(&inst->sources[0]))
      live[predicateNumber(state, &inst->sources[0], n)] = 0;
    for (std::uint32_t d = 0; d < inst->destinationCount; ++d) {
      if (!isPredicate(&inst->destinations[d])) continue;
      const std::uint32_t p = predicateNumber(state, &inst->destinations[d], n);
      // A result nobody reads is accepted only from instructions that write predicates as a fixed
      // set. From any other opcode it is treated as an internal error.
      if (!live[p]) checkBackend(state, inst->opcode == HwOpcode::RLP || isFourPredicateTest(inst));
      // Even an unread destination occupies a register while the instruction writes, so it has to
      // conflict with the other destinations and with everything live across.
      live[p] = 1;
    }
    if (isFourPredicateTest(inst)) {
      checkBackend(state, inst->destinationCount >= HARDWARE_PREDICATE_COUNT);
      for (std::uint32_t k = 0; k < HARDWARE_PREDICATE_COUNT; ++k) {
        checkBackend(state, isPredicate(&inst->destinations[k]));
        // This test writes the hardware predicates by position, so destination k must end up in
        // predicate k.
        restrictToColour(allocation->nodes[inst->destinations[k].registerNumber], k);
      }
    }
    for (std::uint32_t d = 0; d < inst->destinationCount; ++d) {
      if (!isPredicate(&inst->destinations[d])) continue;
      const std::uint32_t p = inst->destinations[d].registerNumber;
      for (std::uint32_t q = 0; q < n; ++q)
        if (live[q] && q != p) addGraphEdge(state, allocation->graph, p, q);
    }
    // Destinations die only after all edges are made, and before the reads below are added. A
    // predicate both read and written thus stays live above the instruction.
    for (std::uint32_t d = 0; d < inst->destinationCount; ++d)
      if (isPredicate(&inst->destinations[d])) live[inst->destinations[d].registerNumber] = 0;
    for (std::uint32_t k = 0; k < inst->predicateCount; ++k) {
      if (!isPredicateSlotUsed(state, inst, k)) continue;
      checkBackend(state, isPredicate(inst->predicates[k]));
      live[predicateNumber(state, inst->predicates[k], n)] = 1;
    }
    if (inst->predicateCount != 0) {
      preferColoursForRun(allocation, inst);
      applyPredicateConstraints(state, allocation, inst);
    }
    for (std::uint32_t s = 0; s < inst->sourceCount; ++s)
      if (isPredicate(&inst->sources[s])) live[predicateNumber(state, &inst->sources[s], n)] = 1;
    // A preserved source is a read: the old value survives when the write does not happen, so its
    // live range has to continue upwards past this instruction.
    if (inst->preservedSources != nullptr)
      for (std::uint32_t d = 0; d < inst->destinationCount; ++d)
        if (isPredicate(inst->preservedSources[d]))
          live[predicateNumber(state, inst->preservedSources[d], n)] = 1;
  }
}

void renamePredicatesInBlock(BackendState* state, HwBlock* block, void* context) {
  auto* allocation = static_cast<PredicateAllocation*>(context);
  const std::uint32_t n = allocation->nodeCount;
  checkTerminator(state, block);
  if (block->registers != nullptr) {
    // Old numbers and colours share one number space, so the new channels are gathered here and
    // added only after the old entries are cleared. Otherwise predicate 0 with colour 3 would be
    // wiped out when old predicate 3 is cleared.
    std::uint32_t masks[HARDWARE_PREDICATE_COUNT] = {};
    // Read once before any is cleared; clearing one leaves the others as they were.
    std::uint8_t* live = allocation->live;
    readSparseBits(&block->registers->predicates, n, live);
    for (std::uint32_t k = 0; k < n; ++k) {
      if (live[k] == 0) continue;
      const std::uint32_t mask = getRegisterChannels(state, block->registers, REG_PREDICATE, k, 0);
      const std::int32_t colour = allocation->nodes[k].colour;
      checkBackend(state, colour >= 0);
      masks[colour] |= mask;
      setRegisterChannels(state, block->registers, REG_PREDICATE, k, 0, 0);
    }
    for (std::uint32_t c = 0; c < HARDWARE_PREDICATE_COUNT; ++c)
      if (masks[c] != 0) addRegisterChannels(state, block->registers, REG_PREDICATE, c, 0, masks[c]);
  }
  if (block->terminatorKind == TERMINATOR_BRANCH) renameOperand(state, allocation, &block->condition);
  for (HwInstruction* inst = block->firstInstruction; inst; inst = inst->blockNext) {
    for (std::uint32_t d = 0; d < inst->destinationCount; ++d) {
      renameOperand(state, allocation, &inst->destinations[d]);
      if (inst->preservedSources != nullptr) renameOperand(state, allocation, inst->preservedSources[d]);
    }
    for (std::uint32_t k = 0; k < inst->predicateCount; ++k) renameOperand(state, allocation, inst->predicates[k]);
    for (std::uint32_t s = 0; s < inst->sourceCount; ++s) renameOperand(state, allocation, &inst->sources[s]);
  }
}

void allocatePredicateRegisters(BackendState* state) {
  if (state->predicateCount != 0) {
    const bool reservedKept = (state->flags & STATE_RESERVED_PREDICATE) != 0;
    SpillCreatedPredicates created{};
    initSparseBitSet(&created.predicates, REGISTER_SET_CHUNK_WORDS, 0);
    // Minus one stands for no reserved predicate. Coalescing may change this number later, so the
    // code below reads it from here and not from the array again.
    created.reserved = reservedKept ? static_cast<std::int32_t>(reservedPredicateArray(state)->elementNumbers[0]) : -1;
    PredicateAllocation* allocation = nullptr;
    bool firstIteration = true;
    // Each round rebuilds the graph, merges and lowers moves, then colours. A round that rewrote
    // instructions starts over, because the graph no longer matches the code; only a round without
    // spills reaches the renaming and leaves the loop.
    for (;;) {
      allocation = buildAllocation(state, allocation, &created);
      forEachInstructionOfOpcode(state, HwOpcode::PREDICATE_MOVE, &coalesceMove, allocation);
      if (state->lowerPredicateMoves != 0) {
        MoveWalk walk{allocation, 0};
        forEachInstructionOfOpcode(state, HwOpcode::PREDICATE_MOVE, &lowerRemainingMove, &walk);
        // Lowering through a temporary added guarded instructions and changed live ranges, so
        // colouring has to wait for a fresh graph.
        if (walk.lowered != 0) continue;
      }
      // Cleared before the call, so the boundary spills run once, in the first round that gets
      // past move lowering.
      if (firstIteration) {
        firstIteration = false;
        if (spillAcrossPhaseBoundaries(state, &created)) continue;
      }
      orderNodes(allocation);
      const std::uint32_t n = allocation->nodeCount;
      std::uint32_t toPlace = n;
      if (reservedKept) {
        // Removed after ordering but before simplify, which skips nodes outside the graph. The
        // stack therefore never holds it, and one node fewer has to be placed.
        removeGraphNode(state, allocation->graph, static_cast<std::uint32_t>(created.reserved));
        --toPlace;
      }
      // Pass 1 can lower degrees so that pass 0 finds nodes again, hence the outer loop. A node
      // still in the graph fits one of the two passes, so each turn makes progress.
      while (allocation->stackCount < toPlace) {
        while (simplifyPredicateNode(state, allocation, 0)) {
        }
        while (simplifyPredicateNode(state, allocation, 1)) {
        }
      }
      selectColours(state, allocation, reservedKept ? created.reserved : -1);
      if (allocation->spillCount != 0) {
        // If no spill changed anything, the next round would meet the same graph and fail the same
        // way forever, so this is an error.
        checkBackend(state, spillUncoloured(state, allocation, reservedKept));
        continue;
      }
      forEachBlock(state, nullptr, &renamePredicatesInBlock, 1, allocation);
      if (reservedKept) {
        const ImplicitRegisterGroup* array = reservedPredicateArray(state);
        const std::int32_t colour = allocation->nodes[created.reserved].colour;
        // The array's backing register is fixed from outside, so the colour given to the reserved
        // predicate must agree with it before the array is updated.
        checkBackend(state, colour == static_cast<std::int32_t>(array->backing.registerNumber));
        array->elementNumbers[0] = static_cast<std::uint32_t>(colour);
      }
      break;
    }
    destroyAllocation(state, allocation);
    clearSparseBitSet(state, &created.predicates);
  }
  // The chains are keyed by the numbers from before renaming, and renameOperand has cleared the
  // operands' links to them, so they are dropped as a whole.
  if (state->flags2 & STATE2_PREDICATE_CHAINS) dropRegisterChains(state, REG_PREDICATE);
  // Set even when the program has no predicates, so that later code can rely on this phase being
  // over.
  state->flags2 |= STATE2_PREDICATES_ALLOCATED;
}

}  // namespace vorna
