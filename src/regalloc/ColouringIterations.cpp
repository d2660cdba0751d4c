// Colouring iterations of one allocation mode and the finishing that writes the colours
// into the program, the register arrays and the high-water marks.
#include "regalloc/ColouringIterations.h"

#include "codegen/RegisterArray.h"
#include "machine/BackendError.h"
#include "machine/BackendMemory.h"
#include "machine/BackendState.h"
#include "machine/BitMatrix.h"
#include "machine/CoreDescription.h"
#include "machine/HwFunction.h"
#include "machine/HwInstruction.h"
#include "machine/IndexableArray.h"
#include "machine/ProgramDescription.h"
#include "machine/ProgramInterface.h"
#include "machine/RegisterChain.h"
#include "machine/RegisterSet.h"
#include "regalloc/AllocationDriver.h"
#include "regalloc/AllocatorRewrites.h"
#include "regalloc/AllocatorState.h"
#include "regalloc/ApplyColours.h"
#include "regalloc/ArrayUseRewriting.h"
#include "regalloc/BlockLocalEligibility.h"
#include "regalloc/ColourChoice.h"
#include "regalloc/ConstantBindings.h"
#include "regalloc/GroupStartFixups.h"
#include "regalloc/InterferenceGraph.h"
#include "regalloc/MoveCoalescing.h"
#include "regalloc/RegisterGroup.h"
#include "regalloc/SecondaryRegisters.h"
#include "regalloc/SimplifySelect.h"
#include "regalloc/SpillCode.h"

namespace vorna {

namespace {

constexpr std::uint32_t BACKING_KIND_CONSTANT_RANGE = 5;
constexpr std::uint32_t BACKING_KIND_RESERVED_RANGE = 6;

bool isSecondaryKind(std::uint32_t kind) {
  return kind == BACKING_KIND_CONSTANT_RANGE || kind == BACKING_KIND_RESERVED_RANGE;
}

bool isFragmentProgram(const BackendState* state) {
  return state->description->getProgramKind() == PROGRAM_KIND_FRAGMENT;
}

std::uint32_t kind0Divisor(const BackendState* state) {
  const ProgramInterface* interface = state->programInterface;
  return interface != nullptr && interface->kind0Divisor != 0 ? interface->kind0Divisor : 1;
}

// Whether moving the graph's rows is cheaper than offering its edges again. A walk pays
// some fifty instructions for each edge it offers, and offers each at least once; moving
// pays a few for each list entry and a few hundred for each page of bits. Either way gives
// the same graph.
bool isDenseGraph(const AdjacencyGraph* graph) {
  if (graph == nullptr) return false;
  std::uint64_t entries = 0;
  for (std::uint32_t n = 0; n < graph->nodeCount; ++n) {
    const WordBlockList& list = graph->nodes[n].neighbours;
    for (const WordBlock* block = list.firstBlock; block; block = block->next)
      entries += block == list.lastBlock ? list.countInLastBlock : WORD_BLOCK_WORDS;
  }
  return entries >= std::uint64_t{16} * graph->pageCount;
}

// `sameProgram`: nothing the edges come from (the program, its liveness) changed since the
// graph was built. A graph over the same node numbering is kept. When only the type-2 bank
// grew, its nodes come before all others, so the graph is the old one with the new type-2
// nodes put in edgeless: the walk met no type-2 register the larger bank gives a node, and
// every other node keeps its place in the order. Only the node marks are then redone.
void prepareIteration(BackendState* state, AllocatorState** allocator, std::uint32_t mode, SpillArea* spillArea,
                      bool sameProgram = false) {
  AllocatorState* old = *allocator;
  const bool numberingKnown = sameProgram && old != nullptr && old->mode == mode;
  const std::uint32_t numbering[5] = {numberingKnown ? old->type2Count : 0, numberingKnown ? old->type1Count : 0,
                                      numberingKnown ? old->type7Count : 0,
                                      numberingKnown ? old->nodeCount - old->firstTempNode : 0,
                                      numberingKnown ? old->nodeCount : 0};
  const AllocatorBankInputs inputs = readAllocatorBankInputs(state);
  // Held apart while the state is refreshed, which frees a graph of another size.
  AdjacencyGraph* grownGraph = nullptr;
  if (numberingKnown && mode == 0 && inputs.type2Registers > old->type2Count && old->type2PastBank == 0 &&
      isDenseGraph(old->graph)) {
    grownGraph = old->graph;
    old->graph = nullptr;
  }
  bool kept = prepareAllocatorState(state, allocator, mode, inputs, numberingKnown);
  AllocatorState* fresh = *allocator;
  fresh->result = spillArea;
  const bool sameBanks = fresh->type1Count == numbering[1] && fresh->type7Count == numbering[2] &&
                         fresh->nodeCount - fresh->firstTempNode == numbering[3];
  if (kept && !(sameBanks && fresh->type2Count == numbering[0])) {
    destroyAdjacencyGraph(state, fresh->graph);
    fresh->graph = createAdjacencyGraph(state, fresh->nodeCount);
    kept = false;
  }
  if (grownGraph != nullptr) {
    if (sameBanks && fresh->type2Count > numbering[0] && grownGraph->nodeCount == numbering[4]) {
      destroyAdjacencyGraph(state, fresh->graph);
      insertGraphNodes(state, grownGraph, numbering[0], fresh->type2Count - numbering[0]);
      fresh->graph = grownGraph;
      kept = true;
    } else {
      destroyAdjacencyGraph(state, grownGraph);
    }
  }
  if (!kept) {
    buildInterferenceGraph(state, fresh, mode);
    return;
  }
  restoreEveryGraphNode(fresh->graph);
  markInterferenceNodes(state, fresh, mode);
}

void convertMovesOfBlock(BackendState* state, HwBlock* block, void*) { convertSingleChannelMoves(state, block); }

bool isHostOptionEnabled(BackendState* state, std::uint32_t option) {
  return state->hostCallbacks != nullptr && state->hostCallbacks->isOptionEnabled != nullptr &&
         state->hostCallbacks->isOptionEnabled(state->host, option) != 0;
}

std::uint32_t hostInputRegisterCount(BackendState* state) {
  if (state->hostCallbacks == nullptr || state->hostCallbacks->inputRegister == nullptr) return 0;
  return state->hostCallbacks->inputRegister(state->host, 0);
}

// Whether the temporary is written or read anywhere as 16-bit halves.
bool holdsHalves(BackendState* state, std::uint32_t temporary) {
  const RegisterChain* chain = findRegisterChainOrNone(state, REG_TEMPORARY, temporary);
  if (chain == nullptr) return false;
  for (const ChainEntry* entry = chain->firstEntry; entry; entry = entry->next)
    if (getChainEntryFormat(entry) == FORMAT_HALF) return true;
  return false;
}

// Which temporaries may not take a block-local register, worked out once for a program
// and kept while colouring rounds leave the program as it was: the answer reads only the
// temporaries' chains and instructions.
struct BlockLocalExclusions {
  std::uint8_t* excluded;  // per temporary: 1 when it loses the block-local bank
  std::uint32_t count;     // temporaries covered
  bool current;            // false once the program may have changed
};

// What colouring rounds learn of the block-local registers each temporary cannot take,
// kept while the rounds leave the program as it was.
struct Type7AnswerCache {
  Type7Answers* entries;
  std::uint32_t count;  // temporaries covered
  bool current;         // false once the program may have changed
};

void refreshType7Answers(BackendState* state, AllocatorState* allocator, Type7AnswerCache* cache) {
  const std::uint32_t temporaries = allocator->nodeCount - allocator->firstTempNode;
  if (!cache->current || cache->count != temporaries) {
    freeBackendBlock(state, cache->entries);
    cache->entries = allocateBackendArray<Type7Answers>(state, temporaries != 0 ? temporaries : 1);
    cache->count = temporaries;
    cache->current = true;
  }
  allocator->type7Answers = cache->entries;
}

// Temporaries that may not go into block-local registers lose that bank.
//
// Colouring names a block-local operand in the 32-bit format, and a block-local register
// keeps one 32-bit lane per part: a temporary of two 16-bit halves would keep only its lower
// half there, and its upper half would be counted dead. Such values reach block-local
// registers through the block-local allocation, which rewrites their readers to match; here
// they keep to the other banks.
void restrictBlockLocalBank(BackendState* state, AllocatorState* allocator, BlockLocalExclusions* exclusions) {
  const std::uint32_t temporaries = allocator->nodeCount - allocator->firstTempNode;
  if (!exclusions->current || exclusions->count != temporaries) {
    freeBackendBlock(state, exclusions->excluded);
    exclusions->excluded = allocateBackendArray<std::uint8_t>(state, temporaries != 0 ? temporaries : 1);
    exclusions->count = temporaries;
    exclusions->current = true;
    for (std::uint32_t temporary = 0; temporary < temporaries; ++temporary) {
      HwInstruction* first = nullptr;
      HwInstruction* last = nullptr;
      const bool candidate = isBlockLocalCandidate(state, temporary, &first, &last, true);
      const bool excluded = !candidate || first == nullptr || first->block == nullptr ||
                            first->block->firstInstruction == first || holdsHalves(state, temporary);
      exclusions->excluded[temporary] = excluded ? 1 : 0;
    }
  }
  for (std::uint32_t temporary = 0; temporary < temporaries; ++temporary)
    if (exclusions->excluded[temporary])
      allocator->nodes[allocator->firstTempNode + temporary].bankMask &= ~(1u << BANK_TYPE7);
}

// Whether the option-driven budgets grew; sets retry.
void growBudgets(BackendState* state, AllocatorState* allocator, std::uint32_t mode, std::uint32_t* retry) {
  if (mode != 0) return;
  ProgramDescription* description = const_cast<ProgramDescription*>(state->description);
  if (isHostOptionEnabled(state, OPTION_INCREASE_TEMPS_BEFORE_SPILLING)) {
    const std::uint32_t limit = increasedTemporaryLimit(hostInputRegisterCount(state), state->type2RegisterCount);
    if (limit > description->getTemporaryRegisterCount()) {
      description->setTemporaryRegisterCount(limit);
      *retry = 1;
    }
    return;
  }
  if (!isHostOptionEnabled(state, OPTION_INCREASE_PAS_BEFORE_SPILLING)) return;
  const std::uint32_t limit = isFragmentProgram(state) && kind0Divisor(state) != 1 ? 60 : 64;
  std::uint32_t u = 0;
  for (const AllocatorNode* node = allocator->uncolouredList.head; node; node = node->next)
    if (!(node->flags & NODE_REDUCED_TEMPS)) ++u;
  if (state->type2RegisterCount < limit && u != 0) {
    const std::uint32_t grown = state->type2RegisterCount + u;
    state->type2RegisterCount = grown < limit ? grown : limit;
    *retry = 1;
  }
}

std::uint32_t nodeOfTemporary(const AllocatorState* allocator, std::uint32_t temporary) {
  const std::uint32_t node = allocator->firstTempNode + temporary;
  checkBackend(allocator->state, node < allocator->nodeCount);
  return node;
}

bool startsRun(const RegisterGroup* group) {
  return group == nullptr || group->previous == nullptr || group->previous->linkSoft != 0;
}

void spillNode(BackendState* state, AllocatorState* allocator, std::uint32_t s) {
  checkBackend(state, s >= allocator->firstTempNode);
  RegisterGroup* group = findNodeRegisterGroup(allocator, s);
  checkBackend(state, startsRun(group));
  insertSpillCode(state, allocator, group, s - allocator->firstTempNode);
  if (group == nullptr) {
    markSpillChosen(state, allocator, s);
    return;
  }
  for (RegisterGroup* member = group; member; member = member->next) {
    markSpillChosen(state, allocator, nodeOfTemporary(allocator, member->registerNumber));
    if (member->linkSoft) break;
  }
}

bool hasOperandFromHere(const AllocatorState* allocator, const RegisterGroup* group) {
  for (const RegisterGroup* m = group; m; m = m->next)
    if (allocator->nodes[nodeOfTemporary(allocator, m->registerNumber)].flags & NODE_OPERAND) return true;
  return false;
}

// The first neighbour of x that may be spilled in its place, as the start of its run; -1
// when none qualifies.
std::int64_t findSpillNeighbour(BackendState* state, AllocatorState* allocator, std::uint32_t x) {
  std::int64_t chosen = -1;
  forEachWordInBlockList(&allocator->graph->nodes[x].neighbours, [&](std::uint32_t y) {
    if (chosen >= 0) return;
    const AllocatorNode& record = allocator->nodes[y];
    if (!(record.flags & NODE_OPERAND)) return;
    checkBackend(state, y >= allocator->firstTempNode);
    const std::uint32_t t = y - allocator->firstTempNode;
    RegisterGroup* group = findRegisterGroupNode(state, t);
    if (isGroupNodeInArray(group) || (record.flags & NODE_SPILL_CHOSEN) ||
        testSparseBit(state, &allocator->spillTemporaries, t) || !areNodesAdjacent(allocator->graph, x, y))
      return;
    RegisterGroup* head = group;
    while (head != nullptr && head->previous != nullptr && head->previous->linkSoft == 0) head = head->previous;
    chosen = head != nullptr ? nodeOfTemporary(allocator, head->registerNumber) : y;
  });
  return chosen;
}

// Finishing, step 1: the backing registers of the indexable arrays the mode allocated.
void finishIndexableArrays(BackendState* state, AllocatorState* allocator, std::uint32_t mode) {
  for (std::uint32_t i = 0; i < state->indexableArrayCount; ++i) {
    IndexableArray* array = state->indexableArrays != nullptr ? state->indexableArrays[i] : nullptr;
    if (array == nullptr || isSecondaryKind(array->backingKind) != (mode == 1)) continue;
    std::uint32_t node = UNSET_REGISTER;
    switch (array->backingType) {
      case REG_TEMPORARY: node = allocator->firstTempNode + array->baseNumber; break;
      case REG_HARDWARE_2: node = array->baseNumber; break;
      case REG_HARDWARE_1: node = allocator->firstType1Node + array->baseNumber; break;
      case REG_BLOCK_LOCAL: node = allocator->firstType7Node + array->baseNumber; break;
      default: break;
    }
    const bool referenced = node < allocator->nodeCount && (allocator->nodes[node].flags & NODE_REFERENCED);
    if (array->elementCount == 0 || !referenced) {
      array->backingType = REG_NONE;
      array->baseNumber = UNSET_REGISTER;
      continue;
    }
    if (array->backingType == REG_TEMPORARY) {
      resolveAssignedRegister(allocator, &array->backingType, &array->baseNumber, true);
      if (array->backingType == REG_TEMPORARY && allocator->tempHighWater < array->baseNumber + array->elementCount)
        allocator->tempHighWater = array->baseNumber + array->elementCount;
    }
    if (array->backingType == REG_HARDWARE_2 && allocator->type2HighWater < array->baseNumber + array->elementCount)
      allocator->type2HighWater = array->baseNumber + array->elementCount;
  }
}

std::uint32_t registerTypeOfColour(BackendState* state, std::uint32_t kind) {
  switch (kind) {
    case BANK_TYPE2: return REG_HARDWARE_2;
    case BANK_TYPE1: return REG_HARDWARE_1;
    case BANK_TYPE7: return REG_BLOCK_LOCAL;
    case BANK_TEMP: return REG_TEMPORARY;
    case BANK_NONE: return REG_NO_CHANNELS;
    default: raiseBackendErrorInCore(state);
  }
}

// Finishing, mode 0 step 2: the main program's register arrays take their registers.
void finishMainRegisterArrays(BackendState* state, AllocatorState* allocator) {
  for (RegisterArray* array = *getRegisterArrayList(state, REGISTER_ARRAY_MAIN_PROGRAM).head; array;
       array = array->next) {
    if (array->elementType != REG_TEMPORARY) continue;
    const std::uint32_t backingType = array->backing.registerType;
    if (array->count == 0) {
      array->elementType = backingType;
      continue;
    }
    // Secondary registers (type 3) are coloured in the type-2 bank.
    const std::uint32_t colourType = backingType == REG_HARDWARE_3 ? REG_HARDWARE_2 : backingType;
    for (std::uint32_t i = 0; i < array->count; ++i) {
      const AllocatorNode& node = allocator->nodes[nodeOfTemporary(allocator, array->elementNumbers[i])];
      checkBackend(state, node.assignmentCount >= 1);
      const RegisterAssignment colour = node.assignments[0];
      const std::uint32_t type = registerTypeOfColour(state, colour.kind);
      if (colour.kind == BANK_NONE) continue;
      checkBackend(state, type == colourType);
      if (array->backing.registerNumber == UNSET_REGISTER) {
        const ProgramInterface* interface = state->programInterface;
        checkBackend(state, i == 0 && isFragmentProgram(state) && interface != nullptr &&
                                interface->primaryOutputArray == array && colour.number < state->type2RegisterCount);
        array->backing.registerNumber = colour.number;
      } else {
        checkBackend(state, colour.number == array->backing.registerNumber + i);
      }
    }
    checkBackend(state, array->backing.registerNumber != UNSET_REGISTER);
    array->elementType = backingType;
    for (std::uint32_t i = 0; i < array->count; ++i) array->elementNumbers[i] = array->backing.registerNumber + i;
  }
}

void raiseUsedSecondary(BackendState* state, std::uint32_t registerNumber, std::uint32_t start,
                        std::uint32_t size) {
  checkBackend(state, registerNumber >= start && registerNumber < start + size);
  if (state->secondaryRegistersUsed < registerNumber + 1 - start)
    state->secondaryRegistersUsed = registerNumber + 1 - start;
}

// Finishing, mode 1 steps 2 to 6.
void finishSecondaryProgram(BackendState* state, AllocatorState* allocator) {
  // The main program reads what the secondary program leaves in type-2 registers as
  // secondary (type-3) registers.
  Vector<HwInstruction*> rewritten;
  for (std::uint32_t i = 0; i < state->indexableArrayCount; ++i) {
    IndexableArray* array = state->indexableArrays != nullptr ? state->indexableArrays[i] : nullptr;
    if (array == nullptr || !isSecondaryKind(array->backingKind)) continue;
    checkBackend(state, array->backingType == REG_HARDWARE_2);
    if (array->elementChain != nullptr)
      rewriteArrayUsesToType3(state, array->elementChain, array->baseNumber, array->backingKind, rewritten);
  }
  for (RegisterArray* array = *getRegisterArrayList(state, REGISTER_ARRAY_SECONDARY_PROGRAM).head; array;
       array = array->next) {
    checkBackend(state, array->count == 1 && array->elementType == REG_TEMPORARY);
    if (array->indexableArrayIndex != -1) continue;
    RegisterChain* chain = findRegisterChainOrNone(state, REG_TEMPORARY, array->elementNumbers[0]);
    checkBackend(state, chain != nullptr);
    rewriteArrayUsesToType3(state, chain, getSingleElementArrayRegister(allocator, array), ARRAY_KIND_NONE,
                            rewritten);
  }
  for (HwInstruction* inst : rewritten) {
    inst->flags &= ~INST_ON_REWRITTEN_LIST;
    fixGroupedDestinationStart(state, inst);
  }

  const ProgramDescription* description = state->description;
  const std::uint32_t start = description->getFirstSecondaryRegister();
  const std::uint32_t size = description->getSecondaryRegisterCount();
  state->secondaryRegistersUsed =
      allocator->type2HighWater < start ? 0
                                        : (allocator->type2HighWater - start < size ? allocator->type2HighWater - start
                                                                                    : size);
  SecondaryRegisterFile* file = state->secondaryRegisterFile;
  if (file == nullptr) return;
  // The window bounds the coloured register, not the bound temporary's number.
  for (ConstantChannel* channel = file->channelHead; channel; channel = channel->next) {
    checkBackend(state, channel->binding != nullptr);
    raiseUsedSecondary(state, getSingleElementArrayRegister(allocator, channel->binding->array), start, size);
  }
  HwFunction* secondary = state->secondaryUpdateFunction;
  RegisterSet* exitLive =
      secondary != nullptr && secondary->exitBlock != nullptr ? secondary->exitBlock->registers : nullptr;
  if (exitLive == nullptr) return;
  for (ConstantBinding* binding = file->bindingHead; binding; binding = binding->next) {
    const std::uint32_t temporary = binding->array->elementNumbers[0];
    const std::uint32_t live = getRegisterChannels(state, exitLive, REG_TEMPORARY, temporary, 0);
    if (live == 0) continue;
    const std::uint32_t target = getSingleElementArrayRegister(allocator, binding->array);
    setRegisterChannels(state, exitLive, REG_TEMPORARY, temporary, 0, 0);
    addRegisterChannels(state, exitLive, REG_HARDWARE_2, target, 0, live);
    const RegisterChain* chain = findRegisterChainOrNone(state, REG_TEMPORARY, temporary);
    if (chain != nullptr && chain->definition != nullptr) raiseUsedSecondary(state, target, start, size);
  }
}

void finish(BackendState* state, AllocatorState* allocator, std::uint32_t mode) {
  finishIndexableArrays(state, allocator, mode);
  if (mode == 0) {
    state->flags2 |= STATE2_MAIN_COLOURED;
    forEachAllocationBlock(state, 0, &applyColoursInBlock, allocator);
    finishMainRegisterArrays(state, allocator);
    state->mainTempRegisters = allocator->tempHighWater;
    state->reducedTempRegisters = allocator->reducedTempHighWater;
    return;
  }
  state->flags |= STATE_SECONDARY_COLOURED;
  forEachAllocationBlock(state, 1, &applyColoursInBlock, allocator);
  finishSecondaryProgram(state, allocator);
  state->secondaryTempRegisters = allocator->tempHighWater;
  checkBackend(state, !hasCoreFeature(state->core, 14) || allocator->tempHighWater == 0);
}

}  // namespace

AllocatorBankInputs readAllocatorBankInputs(const BackendState* state) {
  AllocatorBankInputs inputs;
  inputs.kind0Divisor = kind0Divisor(state);
  inputs.type2Registers = state->type2RegisterCount;
  inputs.type1Registers = state->type1RegisterCount;
  // The state counts block-local registers by channel on the vector core (four per
  // register); the banks start from registers and spread them over channels themselves.
  inputs.type7Registers = state->internalRegisterCount / (hasCoreFeature(state->core, 27) ? 4 : 1);
  inputs.usedSecondaryRegisters = state->secondaryRegistersUsed;
  return inputs;
}

std::uint32_t increasedTemporaryLimit(std::uint32_t inputRegisters, std::uint32_t type2Registers) {
  const std::uint32_t larger = inputRegisters > type2Registers ? inputRegisters : type2Registers;
  return larger >= 124 ? 0 : (124 - larger) & ~1u;
}

void chooseSpillNodes(BackendState* state, AllocatorState* allocator) {
  allocator->spillList = AllocatorNodeList{};
  while (AllocatorNode* record = allocator->uncolouredList.head) {
    unlinkAllocatorNode(&allocator->uncolouredList, record);
    record->flags &= ~NODE_UNCOLOURED;
    checkBackend(state, (record->flags & NODE_SPILL_CHOSEN) == 0);
    const std::uint32_t x = static_cast<std::uint32_t>(record - allocator->nodes);
    std::uint32_t type = 0;
    std::uint32_t number = 0;
    nodeToRegister(allocator, x, &type, &number);
    bool spillSelf = false;
    if (!(type == REG_TEMPORARY && testSparseBit(state, &allocator->spillTemporaries, number))) {
      checkBackend(state, type == REG_TEMPORARY);
      const RegisterGroup* group = findRegisterGroupNode(state, number);
      spillSelf = group == nullptr ? (record->flags & NODE_OPERAND) != 0 : hasOperandFromHere(allocator, group);
    }
    if (spillSelf) {
      spillNode(state, allocator, x);
      continue;
    }
    const std::int64_t h = findSpillNeighbour(state, allocator, x);
    if (h >= 0 && static_cast<std::uint32_t>(h) != x) spillNode(state, allocator, static_cast<std::uint32_t>(h));
  }
  if (allocator->spillList.head == nullptr)
    raiseBackendError(state, BACKEND_ERROR_OUT_OF_REGISTERS, nullptr, "", 0);
}

void colourProgram(BackendState* state, SpillArea* spillArea, std::uint32_t mode) {
  checkBackend(state, mode <= 1 && state->description != nullptr);
  forEachAllocationBlock(state, mode, &convertMovesOfBlock, nullptr);
  AllocatorState* allocator = nullptr;
  std::uint32_t useHints = 1;
  std::uint32_t type2Raised = 0;
  bool sameProgram = false;
  BlockLocalExclusions exclusions{};
  Type7AnswerCache answers{};
  for (std::uint32_t iteration = 0;; ++iteration) {
    prepareIteration(state, &allocator, mode, spillArea, sameProgram);
    if (!sameProgram) {
      exclusions.current = false;
      answers.current = false;
    }
    sameProgram = false;
    if (iteration == 0) {
      // Coalescing until a pass changes nothing, the graph rebuilt after each change.
      for (CoalescingContext context{allocator, 1}; context.changed;) {
        context.changed = 0;
        forEachAllocationBlock(state, mode, &coalesceBlockMoves, &context);
        if (context.changed) {
          prepareIteration(state, &allocator, mode, spillArea);
          context.allocator = allocator;
        }
      }
    }
    if (useHints) forEachAllocationBlock(state, mode, &linkRepeatRunOperands, allocator);
    restrictBlockLocalBank(state, allocator, &exclusions);
    refreshType7Answers(state, allocator, &answers);
    std::uint32_t retry = 0;
    colourNodes(state, allocator, &retry, &type2Raised);
    // Larger budgets change nothing the edges come from; copies and splits do.
    sameProgram = (retry & RETRY_PROGRAM_EDITED) == 0;
    if (allocator->uncolouredList.head == nullptr) {
      if (retry) continue;
      break;
    }
    if (iteration == 0) {
      useHints = 0;
      // The hint pass links nothing in mode 1; what mode 0 left is coloured by then.
      if (mode == 0) dropRepeatRunHints(state);
      continue;
    }
    growBudgets(state, allocator, mode, &retry);
    if (retry) continue;
    sameProgram = false;
    chooseSpillNodes(state, allocator);
    forEachAllocationBlock(state, mode, &dropSpilledFromLiveOut, allocator);
  }
  freeBackendBlock(state, exclusions.excluded);
  allocator->type7Answers = nullptr;
  freeBackendBlock(state, answers.entries);
  finish(state, allocator, mode);
  destroyAllocatorState(state, &allocator);
}

}  // namespace vorna
