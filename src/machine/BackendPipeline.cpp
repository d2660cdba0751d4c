// Program preparation and the 40 steps of the back-end pipeline.
#include "machine/BackendPipeline.h"

#include "machine/BackendCallees.h"
#include "machine/BackendError.h"
#include "machine/BackendMemory.h"
#include "machine/BackendState.h"
#include "machine/BlockEdges.h"
#include "machine/BlockWalkers.h"
#include "machine/BufferRange.h"
#include "machine/ChainEntry.h"
#include "machine/ControlFlowSimplification.h"
#include "machine/CoreDescription.h"
#include "machine/Dominators.h"
#include "machine/HwFunction.h"
#include "machine/HwInstruction.h"
#include "machine/HwPredicates.h"
#include "machine/IntrusiveList.h"
#include "machine/MemoryAccessExpansion.h"
#include "machine/OperandEditing.h"
#include "machine/ProgramDescription.h"
#include "machine/ProgramKindRecords.h"

namespace vorna {

namespace {

// Readies a translated program for the machine passes and then drives those passes over it in one
// fixed order. prepareBackendProgram sorts the function list, drops functions without caller or
// name, builds predecessor lists and gives partial writes a preserved source; its flag check stops
// a second run. runBackendPipeline needs the error exit armed and hands over to runMainPipeline,
// which reaches many passes through the backendCallees table and runs block-sized ones through
// perBlock. The passes share the BackendState with its functions, flags and register budget.
// Guards such as core feature 27, the optimisation level, option bits and the program kind decide
// which steps run.
constexpr std::uint32_t STATE_PREPARED = STATE_PREDECESSORS_KEPT;
constexpr std::uint32_t ALL_CHANNELS = 0xF;

bool coreFeature(const BackendState* state, std::uint32_t bit) { return hasCoreFeature(state->core, bit); }
// Holds for every level but 0, which includes the 0xFFFFFFFF that initBackendState stores when no
// level is taken from the description.
bool optimising(const BackendState* state) { return state->optimizationLevel != 0; }
bool option(const BackendState* state, std::uint32_t bit) { return ((state->optionBits >> bit) & 1) != 0; }

void perBlock(BackendState* state, BlockOperation operation) {
  for (HwFunction* f = state->firstFunction; f; f = f->next) runOnEachBlock(state, f, operation, 0);
}

void simplifyEveryFunction(BackendState* state) {
  for (HwFunction* f = state->firstFunction; f; f = f->next) simplifyControlFlow(state, f);
}

// Picks, among the unsorted positions from `start`, the function that goes to the head of
// the list next: the greatest key, never the secondary-update function while another
// remains; the displaced candidates keep their place in the array.
void orderFunctionList(BackendState* state) {
  std::uint32_t count = 0;
  for (HwFunction* f = state->lastFunction; f; f = f->previous) ++count;
  HwFunction** array = allocateBackendArray<HwFunction*>(state, count + 1);
  std::uint32_t n = 0;
  for (HwFunction* f = state->lastFunction; f; f = f->previous) array[n++] = f;
  state->firstFunction = nullptr;
  state->lastFunction = nullptr;
  for (std::uint32_t start = 0; start < count; ++start) {
    HwFunction* candidate = array[start];
    for (std::uint32_t i = start + 1; i < count; ++i) {
      HwFunction* f = array[i];
      // The secondary-update function is never picked while another remains, so that
      // it ends up first whatever its key and its place in the array.
      if (f == state->secondaryUpdateFunction) continue;
      // The comparison is strict, so an equal key does not displace the candidate.
      if (f->sortKey > candidate->sortKey || candidate == state->secondaryUpdateFunction) {
        // The displaced candidate moves into the slot that f leaves. array[start] may now be
        // stale, but the next round begins behind it and never reads it.
        array[i] = candidate;
        candidate = f;
      }
    }
    // Each pick goes in front of the earlier ones, which turns greatest-first picking into
    // ascending order: keys 3, 1, 2 are picked as 3, 2, 1, and the list reads 1, 2, 3 from
    // firstFunction. The first pick finds an empty list and so becomes lastFunction.
    candidate->previous = nullptr;
    candidate->next = state->firstFunction;
    if (state->firstFunction) state->firstFunction->previous = candidate; else state->lastFunction = candidate;
    state->firstFunction = candidate;
  }
  freeBackendBlock(state, array);
}

void buildPredecessors(BackendState* state) {
  for (HwFunction* f = state->firstFunction; f; f = f->next)
    forEachBlockOfFunction(state, f, nullptr, [](BackendState* s, HwBlock* b, void*) { buildPredecessorLists(s, b); },
                           1, nullptr);
}

// Divisor for the register need elementCount * 4 / unit: 4 elements need 16 registers with unit 1
// and 8 with unit 2. A format kind not listed, such as 3, 4 or 9, is an internal error.
std::uint32_t rangeUnit(BackendState* state, std::uint32_t formatKind) {
  switch (formatKind) {
    case 0: case 5: case 6: case 7: case 8: case 10: case 11: return 1;
    case 1: case 2: return 2;
    default: raiseBackendErrorInCore(state);
  }
}

struct CandidateTable {
  BufferRangeCandidate** candidates;
};

int compareCandidateSlots(std::uint32_t a, std::uint32_t b, void* context) {
  auto* table = static_cast<CandidateTable*>(context);
  return compareRangeCandidates(table->candidates[a], table->candidates[b]);
}

void runMainPipeline(BackendState* state);

}  // namespace

// A negative result puts a in front. Priority 1 beats any score: score 5 with priority 1 sorts
// before score 9 with priority 0. promoteBufferRanges gives its candidates priority 0, so there
// the greater score decides.
int compareRangeCandidates(const BufferRangeCandidate* a, const BufferRangeCandidate* b) {
  bool aFirst = a->priority == 1;
  bool bFirst = b->priority == 1;
  if (aFirst != bFirst) return aFirst ? -1 : 1;
  if (a->score > b->score) return -1;
  if (a->score < b->score) return 1;
  return 0;
}

// Works in two passes: the first collects the ranges that could fit, the second walks them by
// falling score and takes each one that fits what the earlier ones left of the budget. With a
// budget of 16 and needs of 12, 8 and 4 in that order, 12 is taken, 8 no longer fits, and 4 uses
// up the rest.
void promoteBufferRanges(BackendState* state) {
  std::uint32_t count = state->bufferCount;
  auto** candidates = allocateBackendArray<BufferRangeCandidate*>(state, count);
  std::uint32_t candidateCount = 0;
  for (std::uint32_t i = 0; i < count; ++i) {
    // A reference to the table slot, so that freeing an unused range also clears its entry and no
    // dangling pointer stays behind.
    BufferRange*& range = state->bufferRanges[i];
    if (range == nullptr) continue;
    if (range->useScore == 0) {
      freeBackendBlock(state, range);
      continue;
    }
    if (range->staticAccess == 0) continue;
    std::uint32_t needed = range->elementCount * 4 / rangeUnit(state, range->formatKind);
    if (needed > state->registerBudget) continue;
    auto* candidate = allocateBackendArray<BufferRangeCandidate>(state, 1);
    *candidate = BufferRangeCandidate{range->useScore + range->extraScore, i, needed, 0};
    candidates[candidateCount++] = candidate;
  }
  auto* order = allocateBackendArray<std::uint32_t>(state, candidateCount);
  for (std::uint32_t i = 0; i < candidateCount; ++i) order[i] = i;
  CandidateTable table{candidates};
  if (candidateCount > 1) sortWordArray(state, &compareCandidateSlots, &table, candidateCount, order);
  std::uint32_t promotions = 0;
  for (std::uint32_t k = 0; k < candidateCount; ++k) {
    const BufferRangeCandidate* candidate = candidates[order[k]];
    if (candidate->needed > state->registerBudget) continue;
    BufferRange* range = state->bufferRanges[candidate->slot];
    range->firstTemporary = newTemporaryRange(state, candidate->needed);
    range->arrayIndex = 0xFFFFFFFFu;
    range->promoted = 1;
    state->scratchMemorySize -= range->byteSize;
    state->registerBudget -= candidate->needed;
    ++promotions;
    checkBackend(state, promotions <= state->bufferCount);
    // A range with at least one element needs 4 / 2 = 2 registers or more, so a budget of 1 cannot
    // hold another.
    if (state->registerBudget <= 1 || promotions == MAX_PROMOTED_RANGES) break;
  }
  for (std::uint32_t i = 0; i < candidateCount; ++i) freeBackendBlock(state, candidates[i]);
  freeBackendBlock(state, order);
  freeBackendBlock(state, candidates);
}

// An unwritten channel, or a destination whose predicate is false, keeps its old value. Naming the
// destination itself as preserved source turns that into a visible read: a write with mask 0x3
// then reads its own register for the other two channels. Full unpredicated writes and
// destinations that already have a preserved source are left alone.
void makePartialWritesExplicit(BackendState* state, HwBlock* block, void*) {
  for (HwInstruction* inst = block->firstInstruction; inst; inst = inst->blockNext) {
    for (std::uint32_t k = 0; k < inst->destinationCount; ++k) {
      if (inst->preservedSources != nullptr && inst->preservedSources[k] != nullptr) continue;
      if (isUnpredicated(inst) && inst->writeMasks[k] == ALL_CHANNELS) continue;
      HwArgument own = inst->destinations[k];
      setPreservedSource(state, inst, k, &own);
    }
  }
}

// Repeats until a round reports no change, so it ends only if the callee comes to rest. Copy
// propagation has its own signal and still runs after a last round that changed nothing but asked
// for it.
void simplifyVectorBlockRepeatedly(BackendState* state, HwBlock* block, void*) {
  const BackendCallees& callees = backendCallees();
  for (;;) {
    std::uint32_t propagate = 0;
    std::uint32_t changed = callees.simplifyVectorInstructionsInBlock(state, block, &propagate);
    if (propagate != 0) callees.propagateCopiesInBlock(state, block, nullptr);
    if (changed == 0) break;
  }
}

void propagateCopiesIfMarked(BackendState* state, HwBlock* block, void*) {
  if ((block->flags & BLOCK_COPY_PROPAGATION) == 0) return;
  backendCallees().propagateCopiesInBlock(state, block, nullptr);
  // With the mark cleared, a later walk skips this block unless some pass marks it again.
  block->flags &= ~std::uint32_t{BLOCK_COPY_PROPAGATION};
}

void markSecondaryDefinedOutputs(BackendState* state) {
  VertexProgramRecord* record = vertexProgramRecord(state);
  if (record == nullptr || record->markWord != -1) return;
  const BackendCallees& callees = backendCallees();
  // One bit per output, rounded up to whole words: 33 outputs take 2 words, and the output at
  // index 32 is bit 0 of the second. An existing vector is kept together with the bits already set
  // in it.
  if (record->outputCount != 0 && record->secondaryDefinedBits == nullptr)
    record->secondaryDefinedBits = allocateBackendArray<std::uint32_t>(state, (record->outputCount + 31) / 32);
  for (std::uint32_t i = 0; i < record->outputCount; ++i) {
    ChainEntry* definition =
        callees.findRegisterChainDefinition(state, record->outputRegisterType, record->outputRegisters[i]);
    if (definition == nullptr) continue;
    bool secondary = false;
    if (definition->kind == ENTRY_DESTINATION) {
      auto* inst = static_cast<HwInstruction*>(definition->owner);
      // The null test matters if owningFunction yields null: without it, null would equal an
      // absent secondary-update function and the output would be marked.
      secondary = inst->block != nullptr && owningFunction(inst->block) == state->secondaryUpdateFunction &&
                  state->secondaryUpdateFunction != nullptr;
    } else if (definition->kind == ENTRY_IMPLICIT_DEFINITION) {
      secondary = callees.isSecondaryProgramGroup(state, static_cast<ImplicitRegisterGroup*>(definition->owner)) != 0;
    }
    if (secondary) record->secondaryDefinedBits[i / 32] |= 1u << (i % 32);
  }
}

void prepareBackendProgram(BackendState* state) {
  checkBackend(state, (state->flags & STATE_PREPARED) == 0);
  if (state->functionCount != 0) {
    orderFunctionList(state);
    for (HwFunction* f = state->firstFunction; f;) {
      HwFunction* next = f->next;
      if (f->calls == nullptr && f->name == nullptr) deleteFunction(state, f);
      f = next;
    }
    buildPredecessors(state);
  }
  // Set before the first simplification, which therefore runs with STATE_PREDECESSORS_KEPT on. The
  // same bit makes a second call fail the check at the top.
  state->flags |= STATE_PREPARED;
  simplifyEveryFunction(state);
  if ((state->flags2 & STATE2_SPLIT_POINT) != 0 && state->splitPointBlock != nullptr) {
    HwFunction* main = state->mainFunction;
    // Every path to the main function's exit must pass through the split point, and this is tested
    // on the graph as simplification left it.
    checkBackend(state, main != nullptr && dominates(state, state->splitPointBlock, main->exitBlock) != 0);
  }
  perBlock(state, &makePartialWritesExplicit);
}

void runBackendPipeline(BackendState* state) {
  // A raise inside the passes must find its catcher; with the exit unarmed the compile stops here,
  // before a pass has touched the program.
  checkBackend(state, state->errorJumpArmed != 0);
  runMainPipeline(state);
}

namespace {

// Passes that rewrite the program are often followed by a simplification that tidies up after
// them, so moving one means moving its follow-up too. Where a pass returns a result that is tested
// here, 0 means that nothing changed and the follow-up is skipped.
void runMainPipeline(BackendState* state) {
  const BackendCallees& c = backendCallees();
  const bool vectorCore = coreFeature(state, 27);
  const ProgramKind kind = state->description ? state->description->getProgramKind() : PROGRAM_KIND_FRAGMENT;

  // 2
  if ((state->flags & STATE_MEMORY_TEMPORARIES) != 0) {
    // Ranges are chosen before the two walks below rewrite the accesses. A budget of 0 skips only
    // the promotion, not the walks.
    if (state->registerBudget != 0) promoteBufferRanges(state);
    perBlock(state, &expandMemoryAccesses);
    perBlock(state, &rewritePromotedMemoryAccesses);
  }
  // 3
  c.computeProgramLiveness(state, 1);
  c.enterSingleDefinitionForm(state);
  c.simplifyUntilStableThenControlFlow(state);
  c.simplifyConditionsAndMoves(state);
  c.simplifyAllInstructions(state);
  // 4
  if (vectorCore) c.foldIndexAddends(state);
  // 5
  c.lowerTextureSamples(state);
  c.computeProgramLiveness(state, 0);
  c.promoteConstantLoads(state);
  // 6
  if (state->maskOverlap == 0 && coreFeature(state, 16)) c.packHalfTextureResults(state);
  // 7
  if (optimising(state)) {
    perBlock(state, [](BackendState* s, HwBlock* b, void*) { backendCallees().simplifyHalfConversionsInBlock(s, b, nullptr); });
    c.runHalfConversionRewrites(state);
    c.simplifyAllInstructions(state);
  }
  if (c.sinkPacksBelowJoins(state) != 0) perBlock(state, &propagateCopiesIfMarked);
  // 8
  if ((state->flags & STATE_VECTOR_BLOCK_SIMPLIFY) != 0) {
    perBlock(state, &simplifyVectorBlockRepeatedly);
    perBlock(state, &propagateCopiesIfMarked);
  }
  // 9
  if (vectorCore) {
    c.foldConstantChannelWrites(state);
    c.splitVectorRegisters(state);
    c.convertMovesForVectorUses(state);
    if (c.mergeChainedVectorMoves(state) != 0) c.simplifyUntilStable(state);
  }
  // 10
  c.formSelects(state);
  if (optimising(state)) perBlock(state, c.eliminateRedundantInstructionsInBlock);
  c.narrowOutputFormats(state);
  // 11
  if (kind == PROGRAM_KIND_FRAGMENT) perBlock(state, c.simplifyKnownRangesInBlock);
  // 12
  simplifyEveryFunction(state);
  // 13
  c.convertCountingLoops(state);
  if (c.predicateConditionalRegions(state) != 0) {
    // Predicating regions changes conditions and control flow, so dead definitions, selects and
    // the block structure are worked over once more.
    c.eliminateDeadDefinitions(state);
    c.simplifyUntilStable(state);
    c.formSelects(state);
    simplifyEveryFunction(state);
    c.simplifyAllInstructions(state);
  }
  // 14
  c.foldPredicateCombinations(state);
  c.removeRedundantPredicates(state);
  c.simplifyUntilStable(state);
  // 15
  if (option(state, 8)) {
    c.hoistToSecondaryProgram(state);
    c.simplifyUntilStable(state);
  }
  // 16
  if (optimising(state)) {
    c.fuseOperationsIntoTests(state);
    perBlock(state, c.combineInstructionPairsInBlock);
    simplifyEveryFunction(state);
    // Pairing is for cores without feature 27; those with it go through
    // mergeVectorInstructionsInBlocks below instead.
    if (!vectorCore) perBlock(state, c.pairInstructionsInBlock);
  }
  // 17
  c.formDotProducts(state);
  c.clearUnreadSources(state);
  // 18
  if (vectorCore) {
    perBlock(state, c.eliminateRedundantInstructionsInBlock);
    c.removeDuplicateChannels(state);
    c.reusePreservedSourceValues(state);
    c.foldCopiesIntoOpcode155(state);
    c.splitMoveChainReaders(state);
    c.mergeVectorInstructionsInBlocks(state);
    c.mergeConversionChains(state);
    c.convertOpcode184ForOpcode173Users(state);
  }
  // 19
  if (state->predicateCount != 0) c.reorderBlocksForPredicates(state);
  c.expandTableDrivenOpcodes(state);
  // 20
  if (optimising(state) && !option(state, 30)) c.mergeRepeatedInstructions(state);
  c.lowerMemoryAccessOffsets(state);
  // 21
  if (optimising(state) && option(state, 23)) perBlock(state, c.chainLargeReadOffsets);
  // 22
  if ((state->coreErrata[1] & 0x4) != 0) perBlock(state, c.addReadFenceDestinations);
  // 23
  if (option(state, 5) && kind == PROGRAM_KIND_FRAGMENT && state->description != nullptr &&
      state->description->getOutputMode() == 3 && !option(state, 6))
    c.placeOutputWrites(state);
  // 24
  if (vectorCore) {
    c.convertHalfOpcode166(state);
    c.legalizeVectorSourceModifiers(state);
    c.legalizeVectorSwizzles(state);
    c.useHardwareConstantsForImmediates(state);
    c.enforceHardwareWriteMasks(state);
  }
  // 25
  perBlock(state, c.eliminateRedundantInstructionsInBlock);
  // 26
  for (HwFunction* f = state->lastFunction; f; f = f->previous) findNaturalLoops(state, f->entryBlock);
  // 27
  if (vectorCore) {
    c.lowerPerChannelPredicates(state);
    state->flags2 |= STATE2_PREDICATED_VECTOR_SPLIT;
  }
  // 28
  c.allocateBlockLocalRegisters(state);
  // 29
  if ((state->coreErrata[0] & 0x8) != 0) {
    perBlock(state, &applyErrataWorkaroundInBlock);
    state->flags |= STATE_ERRATA_DONE;
  }
  // 30
  if (state->optimizationLevel > 1 && vectorCore && state->hostCallbacks != nullptr &&
      state->hostCallbacks->isOptionEnabled(state->host, ENABLE_VDUAL_OPTION) != 0)
    c.formDualIssuePairs(state);
  // 31
  if (vectorCore) c.convertToRegisterWidth(state);
  // 32
  c.computeOutputSizes(state);
  // 33
  if (kind == PROGRAM_KIND_FRAGMENT) c.trimInputSlots(state);
  else if (kind == PROGRAM_KIND_VERTEX) markSecondaryDefinedOutputs(state);
  // 34
  c.buildRegisterGroups(state);
  // 35
  if (kind == PROGRAM_KIND_FRAGMENT) c.orderInputSlots(state);
  // 36
  c.legaliseSourceOperands(state);
  // 37
  state->flags |= STATE_BEFORE_ALLOCATION;
  // 38
  c.lowerIndexedArrayAccesses(state);
  c.placeSecondaryRegisters(state);
  c.allocateRegisters(state);
  // The groups built in step 34 have to last through the allocation and are released right after
  // it, before the graph is simplified for the last time here.
  c.destroyRegisterGroups(state);
  // 39
  simplifyEveryFunction(state);
  // 40
  c.finishProgramPhases(state);
}

}  // namespace

}  // namespace vorna
