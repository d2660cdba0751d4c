// Simplify and select: the colouring step of one allocation iteration.
#include "regalloc/SimplifySelect.h"

#include <algorithm>

#include "codegen/RegisterArray.h"
#include "machine/BackendError.h"
#include "machine/BackendMemory.h"
#include "machine/BackendState.h"
#include "machine/BitMatrix.h"
#include "machine/BlockEdges.h"
#include "machine/ChainEntryMoves.h"
#include "machine/HwFunction.h"
#include "machine/HwInstruction.h"
#include "machine/InstructionPlacement.h"
#include "machine/OperandEditing.h"
#include "machine/ProgramDescription.h"
#include "machine/RegisterChain.h"
#include "machine/RegisterSet.h"
#include "machine/WordBlockList.h"
#include "regalloc/AllocatorRewrites.h"
#include "regalloc/AllocatorState.h"
#include "regalloc/ApplyColours.h"
#include "regalloc/ColourChoice.h"
#include "regalloc/InterferenceGraph.h"
#include "regalloc/OutputPlacement.h"
#include "regalloc/RegisterGroup.h"
#include "support/StableSort.h"

namespace vorna {

namespace {


// A set bit means the node has left the graph. The select steps lean on this: a node taken out by
// simplification is put back when it gets its colour, so presence then tells that a neighbour's
// colour counts.
bool isPresent(const AllocatorState* allocator, std::uint32_t node) {
  return testBitVector(allocator->graph->removedNodes, node) == 0;
}

// The count covers just referenced nodes, because the caller subtracts it from the number of
// referenced nodes to size the stack. An element named by two arrays is counted once: the second
// call finds it gone and returns.
void removeIfPresent(AllocatorState* allocator, std::uint32_t node, std::uint32_t* removedReferenced) {
  if (!isPresent(allocator, node)) return;
  removeGraphNode(allocator->state, allocator->graph, node);
  if (allocator->nodes[node].flags & NODE_REFERENCED) ++*removedReferenced;
}

// Temporaries fill a contiguous range of nodes from firstTempNode, so the index is a plain sum.
// The check catches a temporary created after the node array was sized.
std::uint32_t temporaryNode(const AllocatorState* allocator, std::uint32_t temporary) {
  const std::uint32_t node = allocator->firstTempNode + temporary;
  checkBackend(allocator->state, node < allocator->nodeCount);
  return node;
}

// Pointer difference, so `node` must point into allocator->nodes; the graph's node array is
// indexed by the same number.
std::uint32_t nodeIndex(const AllocatorState* allocator, const AllocatorNode* node) {
  return static_cast<std::uint32_t>(node - allocator->nodes);
}

// The number alone is not enough: register 3 of BANK_TYPE1 and register 3 of BANK_TYPE2 are
// different colours.
bool sameColour(const RegisterAssignment& a, const RegisterAssignment& b) {
  return a.kind == b.kind && a.number == b.number;
}

// A node can hold several assignments, so each one is compared. With an assignmentCount of zero
// the answer is false.
bool holdsColour(const AllocatorNode& node, const RegisterAssignment& colour) {
  for (std::uint32_t s = 0; s < node.assignmentCount; ++s)
    if (sameColour(node.assignments[s], colour)) return true;
  return false;
}

// Writes the first assignment and puts the node back in the graph, so that neighbours coloured
// later see the register as taken. A node with more than one assignment gets the colour but is not
// put back here.
void giveColour(AllocatorState* allocator, std::uint32_t node, RegisterAssignment colour) {
  AllocatorNode& record = allocator->nodes[node];
  checkBackend(allocator->state, record.assignmentCount != 0);
  record.assignments[0] = colour;
  // As a chosen colour: the degrees are counted afresh before the next simplification.
  if (record.assignmentCount == 1 && !isPresent(allocator, node))
    returnGraphNodeUncounted(allocator->state, allocator->graph, node);
}

// Hardware types 2 and 3 share one bank, so a caller that must tell them apart has to look at the
// backing's register type and not at the colour kind. A type outside the list raises a backend
// error.
std::uint32_t colourKindOfBacking(BackendState* state, std::uint32_t backingType) {
  switch (backingType) {
    case REG_TEMPORARY: return BANK_TEMP;
    case REG_HARDWARE_1: return BANK_TYPE1;
    case REG_HARDWARE_2:
    case REG_HARDWARE_3: return BANK_TYPE2;
    case REG_BLOCK_LOCAL: return BANK_TYPE7;
    default: raiseBackendErrorInCore(state);
  }
}

// 1 when a run that must start on the alignment's parity would not at `position`.
std::uint32_t parityPadding(std::uint32_t alignment, std::uint32_t position) {
  // With even alignment, position 5 gives 1, so the run starts at 6, while position 4 gives 0. Odd
  // alignment is the mirror image: 4 gives 1 and 5 gives 0.
  if (alignment == GROUP_ALIGN_EVEN) return position & 1;
  if (alignment == GROUP_ALIGN_ODD) return (position & 1) ^ 1;
  return 0;
}

// A soft link does not tie a member to the one before it, so the member after such a link begins a
// run of its own. A node without a group is a run of one.
bool startsRun(const RegisterGroup* group) {
  return group == nullptr || group->previous == nullptr || group->previous->linkSoft != 0;
}

// The count can be raised once for as long as the caller keeps the flag set: a second raise fails
// the check. colourNodes clears `retry` at its start but leaves this flag alone.
void raiseType2Count(BackendState* state, std::uint32_t* type2Raised, std::uint32_t count, std::uint32_t* retry) {
  checkBackend(state, *type2Raised == 0);
  *type2Raised = 1;
  state->type2RegisterCount = count;
  *retry |= RETRY_TYPE2_RAISED;
}

// A state without a program description counts as not being a fragment program.
bool isFragmentProgram(const BackendState* state) {
  return state->description != nullptr && state->description->getProgramKind() == PROGRAM_KIND_FRAGMENT;
}

// The end of the type-2 registers that arrays of given registers hold (the program's
// inputs), which the type-2 count need not cover yet.
std::uint32_t fixedType2End(const AllocatorState* allocator) {
  // The result is one past the last register, or 0 when no array qualifies. An array of 3 at
  // register 4 and one of 2 at register 2 give ends 7 and 4, so the answer is 7.
  std::uint32_t end = 0;
  for (const RegisterArray* array = *allocator->groupRequests; array; array = array->next) {
    const std::uint32_t b = array->backing.registerNumber;
    if (array->elementType != REG_TEMPORARY || array->backing.registerType != REG_HARDWARE_2 || b == UNSET_REGISTER)
      continue;
    if (b + array->count > end) end = b + array->count;
  }
  return end;
}

// Whether the temporary is a copy of an array element that an earlier round made. A copy
// sits at the end of the element's block and takes the banks that block allows: when its
// node is left with no bank, copying it again gives a copy of the same kind in the same
// place, with no bank either, and the rounds would never end. The element keeps the
// register its backing gives it.
bool isArrayCopy(BackendState* state, std::uint32_t temporary) {
  // The mark sits on the temporary's group node, where colourRegisterArrays sets it after copying.
  // A temporary without a group node has no mark and counts as no copy.
  const RegisterGroup* group = findRegisterGroupNode(state, temporary);
  return group != nullptr && group->arrayCopy != 0;
}

// Step 7: the arrays whose elements must stand in given registers.
void colourRegisterArrays(BackendState* state, AllocatorState* allocator, AvailableColours* available,
                          std::uint32_t* retry, std::uint32_t* type2Raised) {
  // An array without a backing register is placed wherever type-2 registers are free. An array
  // with one is first tested element by element, and gets its colours in a second pass only if no
  // element had to be copied.
  for (RegisterArray* array = *allocator->groupRequests; array; array = array->next) {
    if (array->elementType != REG_TEMPORARY || array->count == 0) continue;
    const std::uint32_t b = array->backing.registerNumber;
    if (b == UNSET_REGISTER) {
      checkBackend(state, array->backing.registerType == REG_HARDWARE_2 ||
                              array->backing.registerType == REG_HARDWARE_3);
      // The array is placed through its first element, with the table that offers type-2
      // registers. If that succeeds there is nothing more to do for this array in this round.
      const std::uint32_t node = temporaryNode(allocator, array->elementNumbers[0]);
      if (colourNode(allocator, available, node, 0, 0, &allocator->type2OnlyTable)) continue;
      // Making room by raising the type-2 count is open to fragment programs in mode 0; elsewhere
      // a failed placement is an error.
      checkBackend(state, allocator->mode == 0 && isFragmentProgram(state));
      const RegisterGroup* head = findRegisterGroupNode(state, array->elementNumbers[0]);
      // The new registers follow those the inputs hold: registers the count does not
      // cover yet but an input array takes give the array no room.
      const std::uint32_t count = std::max(state->type2RegisterCount, fixedType2End(allocator));
      // With 5 registers in use, an even-aligned array of 4 needs one register of padding: n is 5,
      // the count becomes 10 and the array can stand in 6 to 9.
      const std::uint32_t n = array->count + parityPadding(getGroupNodeAlignment(head), count);
      raiseType2Count(state, type2Raised, count + n, retry);
      continue;
    }
    const std::uint32_t kind = colourKindOfBacking(state, array->backing.registerType);
    // For these backings an element whose node is flagged NODE_SORT_LAST is copied even if no
    // neighbour holds its register.
    const bool copiesSortLast = array->backing.registerType == REG_TEMPORARY ||
                                array->backing.registerType == REG_HARDWARE_3 ||
                                array->backing.registerType == REG_BLOCK_LOCAL;
    bool changed = false;
    // The step is made in the body because one copy may cover several elements. Nothing is
    // coloured in this pass, so an array is never left half coloured when a later element turns
    // out to need a copy.
    for (std::uint32_t i = 0; i < array->count;) {
      const std::uint32_t node = temporaryNode(allocator, array->elementNumbers[i]);
      const AllocatorNode& record = allocator->nodes[node];
      const RegisterAssignment wanted{kind, b + i};
      // Step 2 took the elements out of the graph, so one that is present has been coloured since,
      // for instance through another array that names it. It must then stand exactly where this
      // array wants it.
      if (isPresent(allocator, node)) {
        checkBackend(state, sameColour(record.assignments[0], wanted));
        ++i;
        continue;
      }
      // Two things count as a conflict: a node left with no bank, unless it is already a copy, or
      // a neighbour in the graph that holds the wanted register. Neighbours still out of the graph
      // are passed over, since their colours are yet to be chosen.
      bool conflict = record.bankMask == 0 && !isArrayCopy(state, array->elementNumbers[i]);
      forEachWordInBlockList(&allocator->graph->nodes[node].neighbours, [&](std::uint32_t m) {
        if (!conflict && isPresent(allocator, m) && holdsColour(allocator->nodes[m], wanted)) conflict = true;
      });
      if (conflict || (copiesSortLast && (record.flags & NODE_SORT_LAST))) {
        std::uint32_t next = i + 1;
        // `next` goes in as the element after i and may come back larger when the copy takes in
        // more elements. The check below demands progress within the array, which keeps the outer
        // loop finite.
        copyImplicitGroupMember(state, array->elementNumbers[i], &next, false);
        checkBackend(state, next > i && next <= array->count);
        // Marks the temporaries the array names after the copy, so that isArrayCopy recognises
        // them in a later round and a missing bank does not cause yet another copy.
        for (std::uint32_t j = i; j < next; ++j) findRegisterGroupNode(state, array->elementNumbers[j])->arrayCopy = 1;
        changed = true;
        i = next;
        continue;
      }
      ++i;
    }
    // A copied array stays uncoloured in this round, since the graph does not describe the edited
    // program. The loop still goes on to the other arrays, so one round can gather several copies.
    if (changed) {
      *retry |= RETRY_PROGRAM_EDITED;
      continue;
    }
    // Reached when each element can take its register. With b = 4 and three elements they get 4, 5
    // and 6; elements that were already present keep the colour checked above.
    for (std::uint32_t i = 0; i < array->count; ++i) {
      const std::uint32_t node = temporaryNode(allocator, array->elementNumbers[i]);
      if (!isPresent(allocator, node)) giveColour(allocator, node, RegisterAssignment{kind, b + i});
    }
    if (array->backing.registerType == REG_TEMPORARY) {
      // Temporaries have two high-water marks, and arrays that use the flag in a split fragment
      // program raise the reduced one. A mark is one past the highest register: b = 4 with three
      // elements raises it to at least 7.
      const bool reduced = isFragmentProgram(state) && (state->flags2 & STATE2_SPLIT_POINT) && array->usesFlag;
      std::uint32_t& mark = reduced ? allocator->reducedTempHighWater : allocator->tempHighWater;
      if (mark < b + array->count) mark = b + array->count;
    }
  }
}

// Answers 1 exactly for blocks after the split point, the same test that splitAtSplitPoint applies
// to instructions, so live-out sets and operands are judged by one boundary. The rename record is
// not consulted.
std::uint32_t noSplitFilter(BackendState* state, HwBlock* block, LiveOutRename*) {
  return isBlockAfterSplitPoint(state, block) ? 1 : 0;
}

// Gives a value live across the split point a new temporary in every block after it.
void splitAtSplitPoint(BackendState* state, AllocatorState* allocator, std::uint32_t headNode) {
  // Works through the group from headNode on, one temporary at a time: make the new temporary,
  // link it, move the later uses and definitions to it, rename it in the live-out sets, then copy
  // the value over in `target`.
  HwBlock* split = state->splitPointBlock;
  HwFunction* main = state->mainFunction;
  checkBackend(state, split != nullptr && main != nullptr);
  HwBlock* target = nullptr;
  // The copies need a block behind the split block. A sole successor serves; otherwise a new block
  // is put between the split block and its successors, so that one set of copies covers each way
  // out.
  if (split->successorCount == 1) {
    target = split->successors[0].block;
  } else {
    target = createBlock(state, main);
    // The successors must move before the jump is set: the other way round, the new edge to
    // `target` would be moved along with the old ones.
    moveBlockSuccessors(state, split, target);
    setBlockJump(state, split, target);
  }
  std::uint32_t t = 0;
  std::uint32_t type = 0;
  nodeToRegister(allocator, headNode, &type, &t);
  checkBackend(state, type == REG_TEMPORARY);
  RegisterGroup* member = findRegisterGroupNode(state, t);
  RegisterGroup* previousNew = nullptr;
  while (true) {
    RegisterChain* chain = findRegisterChainOrNone(state, REG_TEMPORARY, t);
    // A temporary without a chain, or with a format still unsettled, gets a new temporary of word
    // format.
    const std::uint32_t format = chain != nullptr ? chain->dataFormat : FORMAT_WORD;
    HwArgument u;
    makeTemporaryArgument(state, format == FORMAT_UNSETTLED ? FORMAT_WORD : format, &u);
    if (member != nullptr) {
      // The new temporaries are linked in the order of the old ones and take over their alignment,
      // so the group's demand for neighbouring registers also holds after the split point. A link
      // that cannot be made is an error.
      RegisterGroup* g = findOrCreateRegisterGroupNode(state, u.registerNumber);
      if (previousNew != nullptr &&
          !linkGroupNodes(state, previousNew->registerNumber, previousNew, u.registerNumber, g, false, false))
        raiseBackendErrorInCore(state);
      if (member->alignment != GROUP_ALIGN_NONE) setGroupAlignment(state, g, member->alignment, member->alignmentFixed);
      previousNew = g;
    }
    if (chain != nullptr) {
      // Collected first: every rewrite takes the entry out of this chain.
      std::uint32_t count = 0;
      for (ChainEntry* entry = chain->firstEntry; entry; entry = entry->next) ++count;
      ChainEntry** entries = allocateBackendArray<ChainEntry*>(state, count ? count : 1);
      std::uint32_t n = 0;
      for (ChainEntry* entry = chain->firstEntry; entry; entry = entry->next) entries[n++] = entry;
      for (std::uint32_t k = 0; k < n; ++k) {
        ChainEntry* entry = entries[k];
        if (isInstructionEntryKind(entry->kind)) {
          const HwInstruction* inst = getChainEntryInstruction(entry);
          // Entries in blocks up to the split point keep the old temporary, as do instructions
          // that belong to no block.
          if (inst->block != nullptr && isBlockAfterSplitPoint(state, inst->block))
            rewriteChainEntryRegister(state, chain, entry, &u, true);
        } else if (entry->kind == ENTRY_IMPLICIT_USE || entry->kind == ENTRY_IMPLICIT_DEFINITION) {
          auto* array = static_cast<RegisterArray*>(entry->owner);
          const std::uint32_t i = entry->index;
          // An array without placement codes is treated as code 0, whose elements move to the new
          // temporary. Code 2 leaves the element on the old one, and code 1 is refused by the
          // check, as is an array outside the main program.
          const std::uint32_t placement = array->placementCodes != nullptr ? array->placementCodes[i] : 0;
          checkBackend(state, placement != 1 && array->program == REGISTER_ARRAY_MAIN_PROGRAM);
          if (placement == 2) continue;
          // The order matters: the entry leaves the old chain first, then the element is
          // renumbered, then it is registered again. The add calls receive the array and the index
          // but not the number, so elementNumbers[i] must already be the new one.
          removeChainEntry(state, entry);
          array->elementNumbers[i] = u.registerNumber;
          if (entry->kind == ENTRY_IMPLICIT_USE) addImplicitGroupUse(state, array, i);
          else addImplicitGroupDefinition(state, array, i);
        } else {
          raiseBackendErrorInCore(state);
        }
      }
      freeBackendBlock(state, entries);
    }
    LiveOutRename rename{REG_TEMPORARY, t, REG_TEMPORARY, u.registerNumber, &noSplitFilter};
    forEachAllocationBlock(state, 0, &transferLiveOutChannels, &rename);
    // These are the channels of the old temporary that still leave the split block after the
    // rename. They decide whether a copy is needed and which channels it writes.
    const std::uint32_t live =
        split->registers != nullptr ? getRegisterChannels(state, split->registers, REG_TEMPORARY, t, 0) : 0;
    if (live != 0) {
      // Created after the chain has been rewritten, so its source goes on naming the old temporary
      // even though the move stands behind the split point. Made any earlier, it could be turned
      // into a copy of the new temporary to itself.
      HwInstruction* move = createInstruction(state);
      setOpcode(state, move, HwOpcode::MOVE);
      setDestination(state, move, 0, &u);
      setSourceRegister(state, move, 0, REG_TEMPORARY, t, u.dataFormat);
      move->writeMasks[0] = live;
      move->flags |= INST_ALLOCATOR_COPY;
      insertInstructionBefore(state, target, move, target->firstInstruction);
    }
    if (member == nullptr || member->next == nullptr) return;
    member = member->next;
    t = member->registerNumber;
  }
}

// Step 8: values that must keep a type-2 register across the feedback or split point.
void colourPhaseLiveValues(BackendState* state, AllocatorState* allocator, AvailableColours* available,
                           std::uint32_t* retry, std::uint32_t* type2Raised) {
  // `need` adds up the room for all runs that found no type-2 register, so that one raise at the
  // end serves them together.
  std::uint32_t need = state->type2RegisterCount;
  for (AllocatorNode* x = allocator->phaseLiveList.head; x;) {
    AllocatorNode* next = x->next;
    const std::uint32_t node = nodeIndex(allocator, x);
    checkBackend(state, node >= allocator->firstTempNode && node < allocator->nodeCount);
    RegisterGroup* group = findNodeRegisterGroup(allocator, node);
    // The list must hold the first node of each run, in the graph with a single assignment slot;
    // the lengths added below would otherwise count members twice.
    checkBackend(state, startsRun(group) && (x->flags & NODE_ON_PHASE_LIST) && (x->flags & NODE_PHASE_LIVE) &&
                            x->assignmentCount == 1);
    if (colourNode(allocator, available, node, 0, 0, &allocator->type2OnlyTable)) {
      x = next;
      continue;
    }
    // A run can go to type-2 registers only if each member allows that bank, so the masks are
    // intersected while the length is counted.
    std::uint32_t banks = x->bankMask;
    std::uint32_t length = 1;
    for (RegisterGroup* m = group != nullptr ? group->next : nullptr; m; m = m->next) {
      banks &= allocator->nodes[temporaryNode(allocator, m->registerNumber)].bankMask;
      ++length;
    }
    if (banks & (1u << BANK_TYPE2)) {
      // From a count of 8, an odd-aligned run of 3 adds 1 for padding and 3 for itself, making 12,
      // and can stand in 9 to 11. A single unaligned value after it brings `need` to 13.
      need += parityPadding(getGroupNodeAlignment(group), need) + length;
    } else {
      // No larger type-2 count would help this run, since some member bars the bank. Splitting
      // ends its need for one register across the split point, and the edited program needs a new
      // round.
      splitAtSplitPoint(state, allocator, node);
      *retry |= RETRY_PROGRAM_EDITED;
    }
    x = next;
  }
  // The count is left alone when a retry is already due. The next round works out the need afresh,
  // and if step 7 has raised the count, a second raise would fail the check in raiseType2Count.
  if (*retry == 0 && need > state->type2RegisterCount) {
    checkBackend(state, isFragmentProgram(state));
    raiseType2Count(state, type2Raised, need, retry);
  }
}

// Step 9: a type-2 array element read once gets the reader's destinations coloured early.
void colourArrayDestinations(BackendState* state, AllocatorState* allocator, AvailableColours* available) {
  for (RegisterArray* array = *allocator->groupRequests; array; array = array->next) {
    if (array->elementType != REG_TEMPORARY || array->backing.registerType != REG_HARDWARE_2 || array->count == 0)
      continue;
    for (std::uint32_t i = 0; i < array->count; ++i) {
      RegisterChain* chain = findRegisterChainOrNone(state, REG_TEMPORARY, array->elementNumbers[i]);
      // The value must come from the array itself, through an implicit definition; elements
      // defined by an instruction are passed over.
      if (chain == nullptr || chain->definition == nullptr || chain->definition->kind != ENTRY_IMPLICIT_DEFINITION)
        continue;
      ChainEntry* reader = nullptr;
      std::uint32_t readers = 0;
      for (ChainEntry* entry = chain->firstEntry; entry; entry = entry->next)
        if (entry->kind == ENTRY_SOURCE) {
          reader = entry;
          ++readers;
        }
      // Two source entries count as two readers, wherever they lie, and such an element is
      // skipped, as is one that is not read.
      if (readers != 1) continue;
      const HwInstruction* inst = getChainEntryInstruction(reader);
      for (std::uint32_t d = 0; d < inst->destinationCount; ++d) {
        const HwArgument& destination = inst->destinations[d];
        // Destinations linked to other registers are left out, because their place depends on the
        // whole run.
        if (destination.registerType != REG_TEMPORARY ||
            isGroupNodeLinked(findRegisterGroupNode(state, destination.registerNumber)))
          continue;
        const std::uint32_t node = argumentToNode(allocator, &destination);
        checkBackend(state, node >= allocator->firstTempNode);
        const BankTable* table = (allocator->nodes[node].flags & NODE_REDUCED_TEMPS) ? &allocator->reducedBankTable
                                                                                      : &allocator->bankTable;
        // The result is dropped because this is just an early attempt: step 10 works through the
        // whole simplification stack whatever happens here.
        colourNode(allocator, available, node, 0, 1, table);
      }
    }
  }
}

}  // namespace

// Takes at most one node, the first in sorted order that fits the mode, and returns 0 when none
// fits. The caller must supply a stack with room for it.
std::uint32_t simplifyStep(AllocatorState* allocator, AllocatorNode* const* sortedNodes, std::uint32_t sortedCount,
                           std::uint32_t mode, std::uint32_t* stack, std::uint32_t* stackCount) {
  const GraphNode* graphNodes = allocator->graph->nodes;
  for (std::uint32_t k = 0; k < sortedCount; ++k) {
    const std::uint32_t node = nodeIndex(allocator, sortedNodes[k]);
    const std::uint32_t counter = graphNodes[node].degreeCount;
    if (counter == 0) continue;
    // Mode 0 wants a count below colourCount, any other mode a count at or above it. With 8
    // colours, a count of 7 is taken in mode 0 and 8 in mode 1; a count of 0 is skipped in both.
    if ((mode == 0) != (counter < allocator->colourCount)) continue;
    stack[(*stackCount)++] = node;
    removeGraphNode(allocator->state, allocator->graph, node);
    return 1;
  }
  return 0;
}

// Takes nodes in the same order as calling simplifyStep until it returns 0, but without scanning
// from the start each time. Returns how many nodes it added to the stack.
std::uint32_t simplifyWhilePossible(AllocatorState* allocator, AllocatorNode* const* sortedNodes,
                                    std::uint32_t sortedCount, std::uint32_t mode, std::uint32_t* stack,
                                    std::uint32_t* stackCount) {
  BackendState* state = allocator->state;
  AdjacencyGraph* graph = allocator->graph;
  const std::uint32_t colours = allocator->colourCount;
  std::uint32_t moved = 0;
  auto take = [&](std::uint32_t node) {
    stack[(*stackCount)++] = node;
    removeGraphNode(state, graph, node);
    ++moved;
  };
  if (mode != 0) {
    // Counters only fall while nodes leave: a node passed over stays of low degree (or
    // gone), so the next one of high degree lies after the one just taken.
    for (std::uint32_t k = 0; k < sortedCount; ++k) {
      const std::uint32_t node = nodeIndex(allocator, sortedNodes[k]);
      const std::uint32_t counter = graph->nodes[node].degreeCount;
      // The count is read when the node's turn comes. With 8 colours, a node that began at 9 and
      // lost two neighbours earlier in this pass is at 7 and is left for the next low-degree pass.
      if (counter != 0 && counter >= colours) take(node);
    }
    return moved;
  }
  // A node of low degree stays so until taken, and a node joins them when a neighbour
  // leaves: the first in the array's order is the smallest place in a heap of them.
  std::uint32_t* places = allocateBackendArray<std::uint32_t>(state, allocator->nodeCount ? allocator->nodeCount : 1);
  // Stays true after a place is popped, so a place enters the heap at most once and sortedCount
  // slots are enough.
  bool* queued = allocateBackendArray<bool>(state, sortedCount ? sortedCount : 1);
  std::uint32_t* heap = allocateBackendArray<std::uint32_t>(state, sortedCount ? sortedCount : 1);
  std::uint32_t heapSize = 0;
  // Moves larger parents down until the place fits, which keeps the smallest place at heap[0].
  auto push = [&](std::uint32_t place) {
    queued[place] = true;
    std::uint32_t i = heapSize++;
    while (i != 0 && heap[(i - 1) / 2] > place) {
      heap[i] = heap[(i - 1) / 2];
      i = (i - 1) / 2;
    }
    heap[i] = place;
  };
  // The heap must not be empty. The last entry fills the gap at the top after smaller children
  // have moved up: from 2, 5, 3 it returns 2 and leaves 3, 5. When one entry was left, there is
  // nothing to put back.
  auto pop = [&]() {
    const std::uint32_t top = heap[0];
    const std::uint32_t last = heap[--heapSize];
    std::uint32_t i = 0;
    for (;;) {
      std::uint32_t child = 2 * i + 1;
      if (child >= heapSize) break;
      if (child + 1 < heapSize && heap[child + 1] < heap[child]) ++child;
      if (heap[child] >= last) break;
      heap[i] = heap[child];
      i = child;
    }
    if (heapSize != 0) heap[i] = last;
    return top;
  };
  auto isLow = [&](std::uint32_t node) {
    const std::uint32_t counter = graph->nodes[node].degreeCount;
    return counter != 0 && counter < colours;
  };
  constexpr std::uint32_t UNSORTED = 0xFFFFFFFFu;
  // Nodes outside the sorted array keep this marker. They can be neighbours of a taken node, but
  // must not be pushed, as they have no place in the order.
  for (std::uint32_t n = 0; n < allocator->nodeCount; ++n) places[n] = UNSORTED;
  for (std::uint32_t k = 0; k < sortedCount; ++k) {
    const std::uint32_t node = nodeIndex(allocator, sortedNodes[k]);
    checkBackend(state, node < allocator->nodeCount);
    places[node] = k;
    if (isLow(node)) push(k);
  }
  while (heapSize != 0) {
    const std::uint32_t node = nodeIndex(allocator, sortedNodes[pop()]);
    if (!isLow(node)) continue;
    stack[(*stackCount)++] = node;
    // A neighbour's count changes only by this node's leaving, so it is final when visited.
    removeGraphNodeVisiting(state, graph, node, [&](std::uint32_t m) {
      // Pushes a neighbour just when it is in the sorted array, has not been queued before and has
      // now dropped below the colour count. With 8 colours, that is the removal taking it from 8
      // to 7.
      if (m >= allocator->nodeCount || places[m] == UNSORTED || queued[places[m]] || !isLow(m)) return;
      push(places[m]);
    });
    ++moved;
  }
  freeBackendBlock(state, heap);
  freeBackendBlock(state, queued);
  freeBackendBlock(state, places);
  return moved;
}

// Runs one colouring round to its end even when a step asks for a retry, and reports through
// `retry`, the assignments, the high-water marks and uncolouredList. The steps depend on their
// order: presence in the graph means "not yet simplified" up to step 4 and "coloured" from step 5
// on.
void colourNodes(BackendState* state, AllocatorState* allocator, std::uint32_t* retry, std::uint32_t* type2Raised) {
  *retry = 0;
  // 1. The referenced nodes in simplify order.
  std::uint32_t referenced = 0;
  for (std::uint32_t n = 0; n < allocator->nodeCount; ++n)
    if (allocator->nodes[n].flags & NODE_REFERENCED) ++referenced;
  allocator->colourNodeCount = referenced;
  AllocatorNode** sorted = allocateBackendArray<AllocatorNode*>(state, referenced ? referenced : 1);
  std::uint32_t collected = 0;
  for (std::uint32_t n = 0; n < allocator->nodeCount; ++n) {
    AllocatorNode& node = allocator->nodes[n];
    if (!(node.flags & NODE_REFERENCED)) continue;
    checkBackend(state, collected < referenced);
    // A snapshot taken before any node leaves the graph, so the sort works on fixed values while
    // degreeCount goes on falling.
    node.degree = allocator->graph->nodes[n].degreeCount;
    sorted[collected++] = &node;
  }
  checkBackend(state, collected == referenced);
  // The nodes were collected by rising index, and a stable sort keeps that order among equals, so
  // the result does not vary from run to run.
  stableSort(sorted, sorted + collected,
             [](const AllocatorNode* a, const AllocatorNode* b) { return simplifyOrderCompare(a, b) < 0; });

  // 2. Fixed arrays and the pre-coloured banks leave the graph first.
  std::uint32_t removed = 0;
  // These nodes do not go on the stack, since their registers are settled apart from the general
  // selection: arrays return in step 7, the hardware registers in step 5.
  for (RegisterArray* array = *allocator->groupRequests; array; array = array->next) {
    if (array->elementType != REG_TEMPORARY || array->count == 0) continue;
    for (std::uint32_t i = 0; i < array->count; ++i)
      removeIfPresent(allocator, temporaryNode(allocator, array->elementNumbers[i]), &removed);
  }
  for (std::uint32_t n = 0; n < allocator->type2Count; ++n) removeIfPresent(allocator, n, &removed);
  for (std::uint32_t n = 0; n < allocator->type1Count; ++n)
    removeIfPresent(allocator, allocator->firstType1Node + n, &removed);
  checkBackend(state, removed <= referenced);

  // 3. Simplify: low degree first; when none is left, high degree until none is left.
  const std::uint32_t k = referenced - removed;
  // Holds exactly the referenced nodes still in the graph: 20 referenced and 6 of them removed
  // above leave 14 slots.
  std::uint32_t* stack = allocateBackendArray<std::uint32_t>(state, k ? k : 1);
  std::uint32_t depth = 0;
  // Taking high-degree nodes can bring others below the limit, so the two passes alternate. A
  // round that takes nothing would repeat forever, hence the check on progress.
  while (depth < k) {
    const std::uint32_t before = depth;
    simplifyWhilePossible(allocator, sorted, collected, 0, stack, &depth);
    simplifyWhilePossible(allocator, sorted, collected, 1, stack, &depth);
    checkBackend(state, depth != before);
  }
  // 4.
  freeBackendBlock(state, sorted);

  // 5. Pre-colour the type-2 and type-1 registers.
  for (std::uint32_t n = 0; n < allocator->type2Count; ++n) giveColour(allocator, n, RegisterAssignment{BANK_TYPE2, n});
  for (std::uint32_t n = 0; n < allocator->type1Count; ++n)
    giveColour(allocator, allocator->firstType1Node + n, RegisterAssignment{BANK_TYPE1, n});

  // 6.
  AvailableColours* available = createAvailableColours(allocator);
  // Must be cleared before step 7, which already raises the marks for temporaries.
  allocator->tempHighWater = 0;
  allocator->reducedTempHighWater = 0;
  allocator->type2HighWater = 0;

  // The most constrained values go first: arrays with given registers, then values limited to
  // type-2 registers, then early choices for readers of arrays. Step 8 also reads the retry bits
  // that step 7 leaves.
  colourRegisterArrays(state, allocator, available, retry, type2Raised);  // 7
  colourPhaseLiveValues(state, allocator, available, retry, type2Raised);  // 8
  colourArrayDestinations(state, allocator, available);                   // 9

  // 10. Select in the reverse order of removal. Choices change colours, hints and runs,
  // not instructions: what they learn of block-local registers holds for the rest, and for
  // later rounds while the program stays as it is.
  allocator->uncolouredList = AllocatorNodeList{};
  bool outputPointCleared = false;
  if (*retry & RETRY_PROGRAM_EDITED) clearType7Answers(allocator);
  // The answers belong to the allocator and outlast the round; `available` has the pointer for the
  // select loop and gives it up before it is destroyed.
  available->type7Answers = allocator->type7Answers;
  while (depth != 0) {
    const std::uint32_t x = stack[--depth];
    AllocatorNode& record = allocator->nodes[x];
    // Nodes flagged for reduced temporaries choose from their own table, as in step 9.
    const BankTable* table = (record.flags & NODE_REDUCED_TEMPS) ? &allocator->reducedBankTable : &allocator->bankTable;
    const bool coloured = colourNodeHintedFirst(allocator, available, x, 0, table) != 0;
    if (!coloured) {
      // Only temporaries may fail to get a colour: the type-1 and type-2 registers left the graph
      // in step 2 and are not on the stack.
      checkBackend(state, x >= allocator->firstTempNode);
      // A member inside a run is left to the start of its run.
      if (startsRun(findNodeRegisterGroup(allocator, x))) {
        // The run's first node stands for the whole run on the list, so a run is entered once even
        // if several of its members fail.
        record.flags |= NODE_UNCOLOURED;
        appendAllocatorNode(&allocator->uncolouredList, &record);
      }
      continue;
    }
    checkBackend(state, record.assignmentCount == 1);
    // The first such node to land in a temporary register clears the output write block, once per
    // call. Answers about block-local registers gathered before that point are dropped with it, as
    // they may no longer hold.
    if (!outputPointCleared && record.assignments[0].kind == BANK_TEMP && (record.flags & NODE_SORT_LAST)) {
      clearOutputWriteBlock(state);
      outputPointCleared = true;
      clearType7Answers(allocator);
    }
  }
  // 11.
  available->type7Answers = nullptr;
  destroyAvailableColours(state, available);
  freeBackendBlock(state, stack);
}

}  // namespace vorna
