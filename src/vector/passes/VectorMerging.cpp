// Merging vector instructions: two instructions of one opcode become one that computes the
// channels of both, when the moves that copy the second's channels back and gather its
// operands fold away or go to the secondary update program. The per-block scheduler
// re-emits each block in dependency order and offers the pairs that may legally meet.
#include "vector/passes/VectorMerging.h"

#include <bit>
#include <initializer_list>

#include "machine/BackendCallees.h"
#include "machine/BackendMemory.h"
#include "machine/BackendState.h"
#include "machine/BlockWalkers.h"
#include "machine/ChainEntry.h"
#include "machine/ChainQueries.h"
#include "machine/DependencyGraph.h"
#include "machine/HwFunction.h"
#include "machine/HwInstruction.h"
#include "machine/HwOpcode.h"
#include "machine/HwOpcodeDescriptor.h"
#include "machine/HwPredicates.h"
#include "machine/ImplicitRegisterGroup.h"
#include "machine/InstructionPlacement.h"
#include "machine/InstructionWorklist.h"
#include "machine/OperandEditing.h"
#include "machine/RegisterChain.h"
#include "machine/Swizzle.h"
#include "machine/vector/VectorModel.h"
#include "machine/vector/VectorSources.h"
#include "machineopt/hoisting/SecondaryHoisting.h"
#include "machineopt/simplify/VectorMoveFolding.h"
#include "vector/passes/ChainedMoves.h"
#include "vector/passes/DotProducts.h"
#include "vector/passes/DuplicateChannels.h"
#include "vector/passes/PreservedSourceReuse.h"

namespace vorna {

namespace {

constexpr std::uint32_t INCLUDE_CALL_BLOCKS = 1;
constexpr std::uint32_t MAX_DESTINATIONS = 63;
constexpr std::uint32_t FOLD = 0;
constexpr std::uint32_t FOLD_CHECK_ONLY = 1;
// Opcodes 183 in form 2 compare four channels into four predicates.
constexpr std::uint32_t FORM_REPLICATED = 1;
constexpr std::uint32_t FORM_FOUR_PREDICATES = 2;

Swizzle withSelector(Swizzle swizzle, std::uint32_t c, SwizzleSelector s) {
  return (swizzle & ~(7u << (3 * c))) | ((s & 7u) << (3 * c));
}

bool inSecondaryProgram(const BackendState* state, const HwBlock* block) {
  return state->secondaryUpdateFunction != nullptr && block != nullptr &&
         owningFunction(block) == state->secondaryUpdateFunction;
}

std::uint32_t channelCount(std::uint32_t mask) { return static_cast<std::uint32_t>(std::popcount(mask & 15u)); }

HwInstruction* nodeInstruction(DependencyGraph* graph, const HwInstruction* inst) {
  if (inst->dependencyNode < 0 || static_cast<std::uint32_t>(inst->dependencyNode) >= graph->nodeCount)
    return nullptr;
  return getDependencyNodeInstruction(graph, static_cast<std::uint32_t>(inst->dependencyNode));
}

bool isGraphNode(DependencyGraph* graph, const HwInstruction* inst) { return nodeInstruction(graph, inst) == inst; }

std::uint32_t node(const HwInstruction* inst) { return static_cast<std::uint32_t>(inst->dependencyNode); }

bool isReady(DependencyGraph* graph, const HwInstruction* inst) {
  return getPredecessorCount(graph, node(inst)) == getSatisfiedCount(graph, node(inst));
}

// Per destination of the first instruction of a pair, the channels it writes.
void makeChannelCounts(BackendState* state, const HwInstruction* inst, std::uint32_t* counts) {
  if (inst->destinationCount > MAX_DESTINATIONS) raiseVectorInternalError(state);
  for (std::uint32_t d = 0; d < inst->destinationCount; ++d) counts[d] = channelCount(inst->writeMasks[d]);
}

bool sameModifiersAndFormats(BackendState* state, const HwInstruction* a, const HwInstruction* b, bool formats) {
  const std::uint32_t* pa = vectorParams(state, a);
  const std::uint32_t* pb = vectorParams(state, b);
  for (std::uint32_t k = 0; k < getVectorSourceCount(state, b); ++k) {
    if (pa[VP_NEGATE + 2 * k] != pb[VP_NEGATE + 2 * k] || pa[VP_ABSOLUTE + 2 * k] != pb[VP_ABSOLUTE + 2 * k])
      return false;
    if (formats && pa[VP_FORMAT + k] != pb[VP_FORMAT + k]) return false;
  }
  return true;
}

// The channels b writes must fit beside the channels live in a's first destination.
bool fitsBeside(const HwInstruction* a, const HwInstruction* b) {
  return b->destinationCount == 1 && channelCount(b->writeMasks[0]) + channelCount(a->liveMasks[0]) <= 4;
}

bool isFourPredicateComparison(BackendState* state, const HwInstruction* inst) {
  return inst->opcode == HwOpcode::VECTOR_TEST && inst->destinationCount == 4 &&
         vectorParams(state, inst)[VP_FORM] == FORM_FOUR_PREDICATES;
}

// The instruction that defines the predicate read through slot s, or null.
HwInstruction* predicateDefinition(const HwInstruction* inst, std::uint32_t s) {
  if (s >= inst->predicateCount || inst->predicateEntries == nullptr || inst->predicateEntries[s] == nullptr)
    return nullptr;
  const RegisterChain* chain = inst->predicateEntries[s]->chain;
  if (chain == nullptr) return nullptr;
  std::uint32_t index = 0;
  return getDefiningInstruction(chain, &index);
}

std::uint32_t predicateNumber(const HwInstruction* inst, std::uint32_t s) {
  std::uint32_t predicate = 0;
  bool negate = false, perChannel = false;
  getPredicate(inst, &predicate, &negate, &perChannel, s);
  return predicate;
}

// The predicate slots an instruction reads: all four of a per-channel predicated one that
// writes them (only the written channels), else slot 0.
std::uint32_t readPredicateSlots(BackendState* state, const HwInstruction* inst) {
  if (!isPredicatePerChannel(state, inst)) return 1;
  std::uint32_t written = 0;
  for (std::uint32_t d = 0; d < inst->destinationCount; ++d) written |= inst->writeMasks[d];
  return written & 15u;
}

bool arePredicatesMergeable(BackendState* state, const HwInstruction* a, const HwInstruction* b) {
  if (!isPredicatePerChannel(state, a)) {
    if (a->destinationCount > MAX_DESTINATIONS || b->destinationCount > MAX_DESTINATIONS)
      raiseVectorInternalError(state);
    std::uint32_t wa = 0, wb = 0;
    for (std::uint32_t d = 0; d < a->destinationCount; ++d) wa += channelCount(a->writeMasks[d]);
    for (std::uint32_t d = 0; d < b->destinationCount; ++d) wb += channelCount(b->writeMasks[d]);
    if (wa > 1 || wb > 1) return false;
  }
  for (std::uint32_t s = 0; s < 4; ++s) {
    if ((s == 0 || isPredicatePerChannel(state, a)) && predicateDefinition(a, s) != nullptr) return false;
    if ((s == 0 || isPredicatePerChannel(state, b)) && predicateDefinition(b, s) != nullptr) return false;
  }
  const std::uint32_t slotsA = readPredicateSlots(state, a);
  const std::uint32_t slotsB = readPredicateSlots(state, b);
  for (std::uint32_t s = 0; s < 4; ++s) {
    if (((slotsA >> s) & 1) == 0 || s >= a->predicateCount) continue;
    for (std::uint32_t t = 0; t < 4; ++t)
      if (((slotsB >> t) & 1) != 0 && t < b->predicateCount && predicateNumber(a, s) == predicateNumber(b, t))
        return false;
  }
  return true;
}

// Both without predicate slots, or both with slots that may meet in one instruction.
bool predicatesAllowPair(BackendState* state, const HwInstruction* a, const HwInstruction* b) {
  if (a->predicateCount == 0 && b->predicateCount == 0) return true;
  if (a->predicateCount == 0 || b->predicateCount == 0) return false;
  return arePredicatesMergeable(state, a, b);
}

HwInstruction* newCopyBackMove(BackendState* state, HwInstruction* c, std::uint32_t d, HwInstruction* b,
                               const std::uint32_t* targets, std::uint32_t written) {
  HwInstruction* move = createInstruction(state);
  setOpcode(state, move, HwOpcode::VECTOR_MOVE);
  const HwArgument& result = c->destinations[d];
  HwArgument source;
  makeRegisterArgument(state, result.registerType, result.registerNumber, result.dataFormat, &source);
  setSourceArgument(state, move, 0, &source);
  transferDestinationArgument(state, move, 0, b, d);
  move->writeMasks[0] = b->writeMasks[d];
  move->liveMasks[0] = b->liveMasks[d];
  Swizzle swizzle = SWIZZLE_XYZW;
  for (std::uint32_t ch = 0; ch < 4; ++ch)
    if ((written >> ch) & 1) swizzle = withSelector(swizzle, ch, targets[ch]);
  std::uint32_t* p = vectorParams(state, move);
  p[VP_SWIZZLE] = swizzle;
  p[VP_FORMAT] = result.dataFormat;
  if (b->preservedSources != nullptr && b->preservedSources[d] != nullptr) copyPreservedSource(state, move, 0, b, d);
  copyPredicate(state, move, c);
  return move;
}

std::uint32_t pendingCount(const PendingMoves* pending) {
  std::uint32_t n = 0;
  while (pending->moves[n] != nullptr) ++n;
  return n;
}

void pushPending(BackendState* state, PendingMoves* pending, HwInstruction* move) {
  const std::uint32_t n = pendingCount(pending);
  if (n >= PENDING_MOVE_CAPACITY) raiseVectorInternalError(state);
  pending->moves[n] = move;
  pending->moves[n + 1] = nullptr;
}

void removeFromBlock(BackendState* state, HwInstruction* inst) {
  if (inst->block != nullptr) removeInstruction(state, inst->block, inst);
}

// The merged instruction stands for both: a new node takes over the nodes of a and b.
void becomeNodeOfBoth(DependencyGraph* graph, HwInstruction* c, HwInstruction* a, HwInstruction* b) {
  const std::uint32_t merged = addDependencyNode(graph, c);
  mergeDependencyNodes(graph, merged, node(a), 1);
  mergeDependencyNodes(graph, merged, node(b), 1);
}

// After a merge that cost nothing: the originals are freed and the copy-back moves that
// do not fold away wait, out of the block, on the pending list.
HwInstruction* completeMerge(BackendState* state, DependencyGraph* graph, HwInstruction* c, HwInstruction* a,
                             HwInstruction* b, PendingMoves* pending) {
  becomeNodeOfBoth(graph, c, a, b);
  freeInstruction(state, a);
  freeInstruction(state, b);
  std::uint32_t kept = 0;
  for (std::uint32_t i = 0; pending->moves[i] != nullptr; ++i) {
    HwInstruction* move = pending->moves[i];
    if (move->block != nullptr) {
      if (tryFoldInstructionIntoNeighbours(state, move, FOLD) != 0) continue;
      removeFromBlock(state, move);
    }
    pending->moves[kept++] = move;
  }
  pending->moves[kept] = nullptr;
  removeFromBlock(state, c);
  return c;
}

// Places the gathering moves of source k as a merge wants them: a second move alone may go
// to the update program, two moves become one. The cost they add.
std::uint32_t placeGatheringMoves(BackendState* state, HwBlock* block, GatheringRecord* gathering,
                                  std::uint32_t costSoFar, bool countCost) {
  std::uint32_t cost = 0;
  HwInstruction* first = gathering->first;
  HwInstruction* second = gathering->second;
  if (first == nullptr && second == nullptr) return 0;
  if (first == nullptr) {
    if ((costSoFar == 0 || !countCost) && !inSecondaryProgram(state, block) &&
        tryHoistToSecondaryProgram(state, second, false, true) != 0)
      return 0;
    appendInstruction(state, block, second);
    if (tryFoldInstructionIntoNeighbours(state, second, FOLD_CHECK_ONLY) == 0) ++cost;
    return cost;
  }
  appendInstruction(state, block, first);
  appendInstruction(state, block, second);
  if (vectorParams(state, second)[VP_FORMAT] == FORMAT_HALF &&
      !buildHalfImmediateFromConstants(state, nullptr, first, second) &&
      !buildHalfVectorFromChannelRegisters(state, nullptr, first, second))
    ++cost;
  if (first->sources[0].registerType == second->sources[0].registerType &&
      (first->sources[0].registerType == REG_IMMEDIATE_VECTOR ||
       first->sources[0].registerNumber == second->sources[0].registerNumber)) {
    HwInstruction* merged = mergeVectorMoves(state, first, second);
    if (merged == nullptr) raiseVectorInternalError(state);
    gathering->first = merged;
    gathering->second = nullptr;
    if (tryFoldInstructionIntoNeighbours(state, merged, FOLD_CHECK_ONLY) == 0) ++cost;
  } else {
    ++cost;
  }
  return cost;
}

void discardGatheringMoves(BackendState* state, HwBlock* block, GatheringRecord* gathering) {
  for (HwInstruction** slot : {&gathering->first, &gathering->second}) {
    HwInstruction* move = *slot;
    if (move == nullptr) continue;
    if (move->block != block) raiseVectorInternalError(state);
    removeInstruction(state, block, move);
    freeInstruction(state, move);
    *slot = nullptr;
  }
}

// Two four-predicate comparisons become one that packs their live destinations.
HwInstruction* mergeFourPredicateComparisons(BackendState* state, HwBlock* block, HwInstruction* a, HwInstruction* b,
                                             PendingMoves* pending, GatheringRecord* gathering,
                                             DependencyGraph* graph, std::int32_t differing) {
  const std::uint32_t formA = vectorParams(state, a)[VP_FORM];
  const std::uint32_t formB = vectorParams(state, b)[VP_FORM];
  if (a->destinationCount != 4 || b->destinationCount != 4 || (formA != FORM_REPLICATED && formA != FORM_FOUR_PREDICATES) ||
      (formB != FORM_REPLICATED && formB != FORM_FOUR_PREDICATES))
    return nullptr;
  // Slot of each listed destination: a's live ones first, then b's.
  std::uint32_t fromA[4], fromB[4];
  std::uint32_t countA = 0, countB = 0;
  for (std::uint32_t d = 0; d < 4; ++d)
    if (a->liveMasks[d] != 0) fromA[countA++] = d;
  for (std::uint32_t d = 0; d < 4; ++d)
    if (b->liveMasks[d] != 0) fromB[countB++] = d;
  // More live destinations than slots: nothing to pack them into.
  if (countA + countB > 4) return nullptr;
  for (std::uint32_t i = 0; i < countA; ++i)
    if (a->destinations[fromA[i]].registerType == REG_NO_CHANNELS) raiseVectorInternalError(state);
  for (std::uint32_t i = 0; i < countB; ++i)
    if (b->destinations[fromB[i]].registerType == REG_NO_CHANNELS) raiseVectorInternalError(state);

  HwInstruction* c = cloneInstruction(state, a);
  gathering->negated[0] = gathering->negated[1] = nullptr;
  std::uint32_t* pc = vectorParams(state, c);
  const std::uint32_t* pa = vectorParams(state, a);
  const std::uint32_t* pb = vectorParams(state, b);
  const std::uint32_t sources = getVectorSourceCount(state, a);
  for (std::uint32_t k = 0; k < sources; ++k) {
    Swizzle swizzle = pc[VP_SWIZZLE + k];
    for (std::uint32_t i = 0; i < countA; ++i) swizzle = withSelector(swizzle, i, swizzleSelector(pa[VP_SWIZZLE + k], fromA[i]));
    for (std::uint32_t i = 0; i < countB; ++i)
      swizzle = withSelector(swizzle, countA + i, swizzleSelector(pb[VP_SWIZZLE + k], fromB[i]));
    pc[VP_SWIZZLE + k] = swizzle;
  }
  for (std::uint32_t d = 0; d < 4; ++d) c->writeMasks[d] = c->liveMasks[d] = 0;
  for (std::uint32_t i = 0; i < countA; ++i) {
    transferDestinationArgument(state, c, i, a, fromA[i]);
    c->writeMasks[i] = a->writeMasks[fromA[i]];
    c->liveMasks[i] = a->liveMasks[fromA[i]];
  }
  for (std::uint32_t i = 0; i < countB; ++i) {
    transferDestinationArgument(state, c, countA + i, b, fromB[i]);
    c->writeMasks[countA + i] = b->writeMasks[fromB[i]];
    c->liveMasks[countA + i] = b->liveMasks[fromB[i]];
  }
  for (std::uint32_t s = countA + countB; s < 4; ++s)
    setDestinationRegister(state, c, s, REG_PREDICATE, newPredicateRegister(state), 0);
  pc[VP_FORM] = FORM_FOUR_PREDICATES;
  appendInstruction(state, block, c);

  if (differing >= 0) {
    const std::uint32_t k = static_cast<std::uint32_t>(differing);
    OperandMergeChannel plan[4];
    for (std::uint32_t i = 0; i < countB; ++i) plan[i] = {fromB[i], 0, 0};
    OperandMergeMoves moves;
    buildOperandMergeMoves(state, a, b, k, plan, countB, &moves);
    gathering->first = moves.first;
    gathering->second = moves.second;
    for (std::uint32_t i = 0; i < countB; ++i) pc[VP_SWIZZLE + k] = withSelector(pc[VP_SWIZZLE + k], countA + i, plan[i].chosen);
    if (moves.second != nullptr) {
      const HwArgument& gathered = moves.second->destinations[0];
      HwArgument head;
      makeRegisterArgument(state, REG_TEMPORARY, gathered.registerNumber, gathered.dataFormat, &head);
      const std::uint32_t base = VECTOR_SOURCE_ARGUMENTS * k;
      setSourceArgument(state, c, base, &head);
      for (std::uint32_t r = 1; r < VECTOR_SOURCE_ARGUMENTS; ++r) resetSourceArgument(state, c, base + r);
      pc[VP_FORMAT + k] = gathered.dataFormat;
      if (const RegisterChain* chain = gathered.registerInfo ? gathered.registerInfo->chain : nullptr)
        moves.second->liveMasks[0] = unionChainReadMasks(state, chain);
    }
    placeGatheringMoves(state, block, gathering, 0, false);
  }
  return completeMerge(state, graph, c, a, b, pending);
}

// The operand comparison may leave b's first two sources exchanged, when that makes them
// match a's. A pair that is refused afterwards gets them back: a refused merge leaves the
// program as it was, and the order of b's sources decides how its swizzles are legalised
// later.
std::uint32_t countDifferingSourcesOf(BackendState* state, const HwInstruction* a, HwInstruction* b,
                                      std::uint32_t* count, bool* exchanged) {
  const std::uint32_t last = countDifferingSources(state, a, b, count, 0);
  *exchanged = false;
  if (*count <= 1) return last;
  const std::uint32_t commuted = countDifferingSources(state, a, b, count, 1);
  *exchanged = *count <= 1;
  return commuted;
}

void restoreSources(BackendState* state, HwInstruction* b, bool exchanged) {
  if (exchanged && !swapVectorSources(state, b, 0, b, 1)) raiseVectorInternalError(state);
}

bool sameOperandsTest(BackendState* state, const HwInstruction* a, HwInstruction* b, bool* exchanged) {
  std::uint32_t count = 0;
  countDifferingSourcesOf(state, a, b, &count, exchanged);
  if (count == 0 && sameModifiersAndFormats(state, a, b, false) && fitsBeside(a, b)) return true;
  restoreSources(state, b, *exchanged);
  *exchanged = false;
  return false;
}

bool oneDifferingSourceTest(BackendState* state, const HwInstruction* a, HwInstruction* b,
                            const std::uint32_t* channelCounts, std::uint32_t* source, bool* exchanged) {
  *exchanged = false;
  const std::uint32_t* pa = vectorParams(state, a);
  const std::uint32_t* pb = vectorParams(state, b);
  if (a->opcode == HwOpcode::VECTOR_TEST) {
    for (std::uint32_t w : {17u, 18u, 19u, 20u, 21u, 25u, 45u, 46u})
      if (pa[w] != pb[w]) return false;
  } else if (!vectorParamsEqualExceptSources(state, a, b)) {
    return false;
  }
  if (a->destinationCount == 0 || b->destinationCount == 0 ||
      a->destinations[0].dataFormat != b->destinations[0].dataFormat)
    return false;
  std::uint32_t count = 0;
  const std::uint32_t k = countDifferingSourcesOf(state, a, b, &count, exchanged);
  bool fits = count == 1 && isConstantVectorSourceFor(state, a, k) == isConstantVectorSourceFor(state, b, k) &&
              sameModifiersAndFormats(state, a, b, true);
  if (fits && a->opcode == HwOpcode::VECTOR_TEST) {
    if (b->destinationCount > MAX_DESTINATIONS) raiseVectorInternalError(state);
    std::uint32_t used = 0;
    for (std::uint32_t d = 0; d < a->destinationCount; ++d) used += channelCounts[d] != 0 ? 1 : 0;
    for (std::uint32_t d = 0; d < b->destinationCount; ++d) used += b->writeMasks[d] != 0 ? 1 : 0;
    fits = used <= 4;
  } else if (fits) {
    fits = fitsBeside(a, b);
  }
  if (!fits) {
    restoreSources(state, b, *exchanged);
    *exchanged = false;
    return false;
  }
  *source = k;
  return true;
}

// Values the merged instruction may hold side by side. The cost test counts the moves a
// merge adds before registers are allocated, not the copies the allocator needs when one
// register has to hold two values that live apart:
// - the gathering of a differing source joins two unrelated values into one register,
//   either by making the definer of one write into the other's register or through the
//   update program (one more instruction and a secondary register there); both were
//   found to cost more than the instruction they save, so such pairs stay apart;
// - the two results share one register from the merged instruction on, so they must be
//   read by the same instructions: with other readers one of them outlives the other in
//   a register that the allocator can no longer split (a successor that keeps the first
//   result in its other channels builds one value and needs no such test);
// - a 16-bit result packs two channels into each register of a pair; a merged result
//   that reaches into both registers makes one value of two that were apart.
const RegisterChain* resultChain(const HwInstruction* inst) {
  if (inst->destinationCount == 0 || inst->destinations[0].registerInfo == nullptr) return nullptr;
  return inst->destinations[0].registerInfo->chain;
}

bool readsFromChain(const RegisterChain* chain, const HwInstruction* reader) {
  for (const ChainEntry* e = chain->firstEntry; e != nullptr; e = e->next)
    if (e != chain->definition && e->owner == reader && (e->kind == ENTRY_SOURCE || e->kind == ENTRY_PRESERVED_SOURCE))
      return true;
  return false;
}

// Whether every reader of `inst`'s result reads `other`'s result too. Results read in other
// ways (outputs, indices, predicates) or by many instructions are taken as not shared.
constexpr std::uint32_t MAX_SHARED_READERS = 8;
bool readersAlsoRead(const HwInstruction* inst, const HwInstruction* other) {
  const RegisterChain* chain = resultChain(inst);
  const RegisterChain* otherChain = resultChain(other);
  if (chain == nullptr || otherChain == nullptr) return false;
  std::uint32_t readers = 0;
  for (const ChainEntry* e = chain->firstEntry; e != nullptr; e = e->next) {
    if (e == chain->definition || e->kind == ENTRY_DESTINATION) continue;
    if ((e->kind != ENTRY_SOURCE && e->kind != ENTRY_PRESERVED_SOURCE) || ++readers > MAX_SHARED_READERS) return false;
    if (!readsFromChain(otherChain, static_cast<const HwInstruction*>(e->owner))) return false;
  }
  return true;
}

bool keepsResultOf(const HwInstruction* b, const HwInstruction* a) {
  if (b->preservedSources == nullptr || b->preservedSources[0] == nullptr || a->destinationCount == 0) return false;
  const HwArgument* kept = b->preservedSources[0];
  return kept->registerType == a->destinations[0].registerType &&
         kept->registerNumber == a->destinations[0].registerNumber;
}

bool mayShareOneRegister(const HwInstruction* a, const HwInstruction* b, std::int32_t differing) {
  if (differing >= 0) return false;
  return keepsResultOf(b, a) || (readersAlsoRead(a, b) && readersAlsoRead(b, a));
}

// Whether a 16-bit result with these channels lies within one register of its pair.
bool withinOneRegisterOfPair(std::uint32_t format, std::uint32_t channels) {
  return format != FORMAT_HALF || (channels & 3u) == 0 || (channels & 12u) == 0;
}

}  // namespace

namespace {

// Whether the instruction lies within the reorder window of a block of `instructionCount`
// instructions.
bool isWithinReorderWindowAt(BackendState* state, std::uint32_t instructionCount, const HwInstruction* inst) {
  const std::uint32_t window = state->descriptionParameterA;
  if (window == 0xFFFFFFFFu) return true;
  const std::int64_t distance =
      static_cast<std::int64_t>(inst->dependencyNode) - static_cast<std::int64_t>(instructionCount);
  return (distance < 0 ? -distance : distance) <= static_cast<std::int64_t>(window);
}

}  // namespace

bool isWithinReorderWindow(BackendState* state, const HwBlock* block, const HwInstruction* inst) {
  return isWithinReorderWindowAt(state, block->instructionCount, inst);
}

bool isConstantVectorSourceFor(BackendState* state, const HwInstruction* inst, std::uint32_t k) {
  (void)state;
  for (std::uint32_t r = 0; r < VECTOR_SOURCE_ARGUMENTS; ++r) {
    const HwArgument& argument = inst->sources[VECTOR_SOURCE_ARGUMENTS * k + r];
    switch (argument.registerType) {
      case REG_IMMEDIATE:
      case REG_HARDWARE_CONSTANT:
      case REG_HARDWARE_3:
      case REG_NONE:
      case REG_IMMEDIATE_VECTOR:
      case NO_INDEX_REGISTER:
        continue;
      case REG_TEMPORARY: {
        // A value the constant bank delivers.
        const RegisterChain* chain = argument.registerInfo ? argument.registerInfo->chain : nullptr;
        const ChainEntry* definition = chain ? chain->definition : nullptr;
        if (definition != nullptr && definition->kind == ENTRY_IMPLICIT_DEFINITION &&
            static_cast<const ImplicitRegisterGroup*>(definition->owner)->program == 0)
          continue;
        return false;
      }
      default:
        return false;
    }
  }
  return true;
}

bool canMergeWithSameOperands(BackendState* state, const HwInstruction* a, HwInstruction* b) {
  bool exchanged = false;
  return sameOperandsTest(state, a, b, &exchanged);
}

bool canMergeWithOneDifferingSource(BackendState* state, const HwInstruction* a, HwInstruction* b,
                                    const std::uint32_t* channelCounts, std::uint32_t* source) {
  bool exchanged = false;
  return oneDifferingSourceTest(state, a, b, channelCounts, source, &exchanged);
}

HwInstruction* mergeVectorInstructions(BackendState* state, HwBlock* block, HwInstruction* a, HwInstruction* b,
                                       PendingMoves* pending, GatheringRecord* gathering, DependencyGraph* graph,
                                       std::int32_t differing) {
  if (a->opcode == HwOpcode::VECTOR_TEST)
    return mergeFourPredicateComparisons(state, block, a, b, pending, gathering, graph, differing);
  if (b->destinationCount != 1) raiseVectorInternalError(state);
  // The copy-back moves wait on the pending list until the merged instruction is placed.
  if (pendingCount(pending) + b->destinationCount > PENDING_MOVE_CAPACITY) return nullptr;
  // A predicated pair would need the channel of the comparison that defines the first
  // predicate; the scheduler offers only pairs whose predicates have no defining
  // instruction, so there is none to map to and the pair stays as it is.
  if (a->predicateCount != 0) {
    if (b->predicateCount == 0) raiseVectorInternalError(state);
    return nullptr;
  }
  if (!mayShareOneRegister(a, b, differing)) return nullptr;

  // Where each channel b writes goes in the merged instruction.
  const std::uint32_t written = b->writeMasks[0] & 15u;
  std::uint32_t targets[4] = {0, 1, 2, 3};
  std::uint32_t taken = 0;
  for (std::uint32_t ch = 0; ch < 4; ++ch) {
    if (((written >> ch) & 1) == 0) continue;
    std::uint32_t n = 0;
    if (findChannelComputingSame(state, ch, a, b, &n) != 0) {
      targets[ch] = n;
      taken |= 1u << n;
      continue;
    }
    const std::uint32_t busy = (a->liveMasks[0] | taken) & 15u;
    n = ch;
    if ((busy >> n) & 1) {
      n = 0;
      while (n < 4 && ((busy >> n) & 1)) ++n;
      if (n == 4) raiseVectorInternalError(state);
    }
    targets[ch] = n;
    taken |= 1u << n;
  }
  if (!withinOneRegisterOfPair(a->destinations[0].dataFormat, a->liveMasks[0] | taken)) return nullptr;

  // The gathering moves read a's and b's operands as they stand.
  OperandMergeChannel plan[4];
  std::uint32_t planCount = 0;
  OperandMergeMoves moves;
  if (differing >= 0) {
    for (std::uint32_t ch = 0; ch < 4; ++ch)
      if ((written >> ch) & 1) plan[planCount++] = {ch, 0, 0};
    buildOperandMergeMoves(state, a, b, static_cast<std::uint32_t>(differing), plan, planCount, &moves);
  }

  HwInstruction* c = cloneInstruction(state, a);
  gathering->first = gathering->second = nullptr;
  gathering->negated[0] = gathering->negated[1] = nullptr;
  std::uint32_t* pc = vectorParams(state, c);
  const std::uint32_t* pb = vectorParams(state, b);
  const std::uint32_t sources = getVectorSourceCount(state, a);
  for (std::uint32_t k = 0; k < sources; ++k) {
    const std::uint32_t head = VECTOR_SOURCE_ARGUMENTS * k;
    for (std::uint32_t ch = 0; ch < 4; ++ch) {
      if (((written >> ch) & 1) == 0) continue;
      const SwizzleSelector s = swizzleSelector(pb[VP_SWIZZLE + k], ch);
      pc[VP_SWIZZLE + k] = withSelector(pc[VP_SWIZZLE + k], targets[ch], s);
      if (isConstantSelector(s)) continue;
      if (b->sources[head].registerType == REG_IMMEDIATE_VECTOR) {
        std::uint32_t record;
        switch (pb[VP_FORMAT + k]) {
          case FORMAT_WORD: record = s; break;
          case FORMAT_HALF: record = s / 2; break;
          default: raiseVectorInternalError(state);
        }
        copySourceArgument(state, c, head + 1 + record, b, head + 1 + record);
      } else {
        copySourceArgument(state, c, head, b, head);
      }
    }
    if (pc[VP_FORMAT + k] != pb[VP_FORMAT + k]) pc[VP_FORMAT + k] = pb[VP_FORMAT + k];
  }

  for (std::uint32_t d = 0; d < a->destinationCount; ++d) {
    transferDestinationArgument(state, c, d, a, d);
    for (std::uint32_t ch = 0; ch < 4; ++ch)
      if ((written >> ch) & 1) {
        c->writeMasks[d] |= 1u << targets[ch];
        c->liveMasks[d] |= 1u << targets[ch];
      }
  }
  appendInstruction(state, block, c);

  const std::uint32_t firstOwnMove = pendingCount(pending);
  std::uint32_t cost = 0;
  for (std::uint32_t d = 0; d < b->destinationCount; ++d) {
    HwInstruction* move = newCopyBackMove(state, c, d, b, targets, written);
    insertInstructionAfter(state, block, move, c);
    pushPending(state, pending, move);
    if (tryFoldInstructionIntoNeighbours(state, move, FOLD_CHECK_ONLY) == 0) ++cost;
  }

  if (differing >= 0) {
    const std::uint32_t k = static_cast<std::uint32_t>(differing);
    gathering->first = moves.first;
    gathering->second = moves.second;
    for (std::uint32_t i = 0; i < planCount; ++i)
      pc[VP_SWIZZLE + k] = withSelector(pc[VP_SWIZZLE + k], targets[plan[i].channel], plan[i].chosen);
    if (moves.second != nullptr) {
      const HwArgument& gathered = moves.second->destinations[0];
      HwArgument head;
      makeRegisterArgument(state, REG_TEMPORARY, gathered.registerNumber, gathered.dataFormat, &head);
      const std::uint32_t base = VECTOR_SOURCE_ARGUMENTS * k;
      setSourceArgument(state, c, base, &head);
      pc[VP_FORMAT + k] = gathered.dataFormat;
      for (std::uint32_t r = 1; r < VECTOR_SOURCE_ARGUMENTS; ++r) resetSourceArgument(state, c, base + r);
      if (const RegisterChain* chain = gathered.registerInfo ? gathered.registerInfo->chain : nullptr)
        moves.second->liveMasks[0] = unionChainReadMasks(state, chain);
    }
    cost += placeGatheringMoves(state, block, gathering, cost, true);
  }

  if (cost == 0) return completeMerge(state, graph, c, a, b, pending);

  // Undo: a takes its destinations back, the moves made here go.
  for (std::uint32_t d = 0; d < a->destinationCount; ++d) transferDestinationArgument(state, a, d, c, d);
  removeInstruction(state, block, c);
  freeInstruction(state, c);
  if (differing >= 0) discardGatheringMoves(state, block, gathering);
  for (std::uint32_t i = pendingCount(pending); i > firstOwnMove; --i) {
    HwInstruction* move = pending->moves[i - 1];
    transferDestinationArgument(state, b, i - 1 - firstOwnMove, move, 0);
    removeFromBlock(state, move);
    freeInstruction(state, move);
    pending->moves[i - 1] = nullptr;
  }
  return nullptr;
}

namespace {

// Only four-predicate comparisons merge with a differing source: every other pair with one
// is refused by mayShareOneRegister. The scheduler asks this before it places a partner's
// dependencies, so that a pair bound to be refused costs no pass over the block.
bool mayMergeWithDifferingSource(const HwInstruction* inst) { return inst->opcode == HwOpcode::VECTOR_TEST; }

// The scheduling state of one block.
struct BlockMerge {
  BackendState* state;
  HwBlock* block;
  DependencyGraph* graph;
  PendingMoves pending;
  GatheringRecord gathering;
};

// The instructions appended for a partner's dependencies, in order.
struct AppendedList {
  HwInstruction** items = nullptr;
  std::uint32_t count = 0;
};

// Appends, in node order, every waiting instruction that b depends on; with a node given,
// nothing when one of them depends on that node.
bool scheduleDependencies(BlockMerge& m, const HwInstruction* b, std::int32_t avoid, AppendedList* appended) {
  DependencyGraph* graph = m.graph;
  appended->count = 0;
  // b's closure row names its dependencies: asking every node of the block in turn would
  // make each pairing attempt cost the whole block.
  const std::uint32_t total = getDependencies(graph, node(b), 1, nullptr, 0);
  auto* nodes = static_cast<std::uint32_t*>(allocateBackendMemory(m.state, (total + 1) * sizeof(std::uint32_t)));
  getDependencies(graph, node(b), 1, nodes, total);
  // Checked first, so that a refusal appends nothing.
  std::uint32_t needed = 0;
  for (std::uint32_t k = 0; k < total; ++k) {
    HwInstruction* inst = getDependencyNodeInstruction(graph, nodes[k]);
    if (inst == nullptr || inst == b) continue;
    if (avoid >= 0 && dependsOn(graph, nodes[k], static_cast<std::uint32_t>(avoid), 1) != 0) {
      freeBackendBlock(m.state, nodes);
      return false;
    }
    nodes[needed++] = nodes[k];
  }
  appended->items = static_cast<HwInstruction**>(allocateBackendMemory(m.state, needed * sizeof(HwInstruction*)));
  for (std::uint32_t k = 0; k < needed; ++k) {
    HwInstruction* inst = getDependencyNodeInstruction(graph, nodes[k]);
    appendInstruction(m.state, m.block, inst);
    appended->items[appended->count++] = inst;
  }
  freeBackendBlock(m.state, nodes);
  return true;
}

// i may be among the instructions appended for its successor's dependencies; it leaves the
// block before the merge, which frees it on success, so the list must not name it.
void forgetAppended(AppendedList* appended, const HwInstruction* inst) {
  std::uint32_t kept = 0;
  for (std::uint32_t i = 0; i < appended->count; ++i)
    if (appended->items[i] != inst) appended->items[kept++] = appended->items[i];
  appended->count = kept;
}

void takeOut(BlockMerge& m, AppendedList* appended) {
  for (std::uint32_t i = appended->count; i > 0; --i) removeFromBlock(m.state, appended->items[i - 1]);
  appended->count = 0;
  freeBackendBlock(m.state, appended->items);
}

// Only a definer still waiting in the graph needs an edge; one already placed comes first.
void followDefinitionOf(BlockMerge& m, const HwArgument* argument, std::uint32_t follower) {
  if (argument == nullptr || argument->registerInfo == nullptr || argument->registerInfo->chain == nullptr) return;
  std::uint32_t index = 0;
  HwInstruction* definer = getDefiningInstruction(argument->registerInfo->chain, &index);
  if (definer == nullptr || !isGraphNode(m.graph, definer) || node(definer) == follower) return;
  addDependency(m.state, m.graph, node(definer), follower);
}

// The gathering moves that stayed in this block wait as graph nodes before the merged
// instruction.
void addGatheringMovesToGraph(BlockMerge& m, HwInstruction* merged) {
  bool firstNode = false, secondNode = false;
  for (HwInstruction* move : {m.gathering.first, m.gathering.second}) {
    if (move == nullptr) continue;
    if (move->block == nullptr) raiseVectorInternalError(m.state);
    if (move->block != m.block) continue;
    removeInstruction(m.state, m.block, move);
    const std::uint32_t n = addDependencyNode(m.graph, move);
    for (std::uint32_t i = 0; i < move->sourceCount; ++i) followDefinitionOf(m, &move->sources[i], n);
    for (std::uint32_t d = 0; d < move->destinationCount; ++d)
      if (move->preservedSources != nullptr) followDefinitionOf(m, move->preservedSources[d], n);
    (move == m.gathering.first ? firstNode : secondNode) = true;
  }
  if (secondNode) {
    addDependency(m.state, m.graph, node(m.gathering.second), node(merged));
    if (firstNode) addDependency(m.state, m.graph, node(m.gathering.first), node(m.gathering.second));
  } else if (firstNode && m.gathering.second == nullptr) {
    addDependency(m.state, m.graph, node(m.gathering.first), node(merged));
  }
}

// The copy-back moves of a merge become graph nodes after the merged instruction and
// before every reader of what they write.
void pendingMovesToGraph(BlockMerge& m, HwInstruction* merged) {
  for (std::uint32_t i = 0; m.pending.moves[i] != nullptr; ++i) {
    HwInstruction* move = m.pending.moves[i];
    const std::uint32_t n = addDependencyNode(m.graph, move);
    const RegisterChain* chain =
        move->destinations[0].registerInfo != nullptr ? move->destinations[0].registerInfo->chain : nullptr;
    for (const ChainEntry* e = chain ? chain->firstEntry : nullptr; e != nullptr; e = e->next) {
      if (e->kind != ENTRY_SOURCE && e->kind != ENTRY_PRESERVED_SOURCE && e->kind != ENTRY_PREDICATE) continue;
      const auto* reader = static_cast<const HwInstruction*>(e->owner);
      if (reader == move || (reader->block != nullptr && reader->block != m.block)) continue;
      if (!isGraphNode(m.graph, reader) || dependsOn(m.graph, node(reader), n, 1) != 0) continue;
      addDependency(m.state, m.graph, n, node(reader));
    }
    addDependency(m.state, m.graph, node(merged), n);
  }
  m.pending.moves[0] = nullptr;
}

bool takesPartInMerging(BackendState* state, const HwInstruction* inst) {
  const HwOpcodeDescriptor& descriptor = getOpcodeDescriptor(state, inst->opcode);
  return (descriptor.flags0 & (1u << 22)) != 0 && (descriptor.flags0 & (1u << 23)) != 0 &&
         (descriptor.flags1 & (1u << 10)) == 0 && inst->opcode != HwOpcode::OPCODE_174_UNNAMED;
}

bool readsRegisterOf(const HwInstruction* inst, const HwArgument& target) {
  for (std::uint32_t i = 0; i < inst->sourceCount; ++i)
    if (inst->sources[i].registerType == target.registerType && inst->sources[i].registerNumber == target.registerNumber)
      return true;
  return false;
}

bool preservesResultOf(const HwInstruction* j, const HwInstruction* i) {
  if (j->preservedSources == nullptr) return false;
  for (std::uint32_t d = 0; d < j->destinationCount; ++d) {
    const HwArgument* kept = j->preservedSources[d];
    if (kept == nullptr) continue;
    for (std::uint32_t e = 0; e < i->destinationCount; ++e)
      if (kept->registerType == i->destinations[e].registerType &&
          kept->registerNumber == i->destinations[e].registerNumber)
        return true;
  }
  return false;
}

// Whether j depends on some other reader of i's first destination.
bool followsAnotherReader(BlockMerge& m, const HwInstruction* i, const HwInstruction* j) {
  const RegisterChain* chain =
      i->destinations[0].registerInfo != nullptr ? i->destinations[0].registerInfo->chain : nullptr;
  for (const ChainEntry* e = chain ? chain->firstEntry : nullptr; e != nullptr; e = e->next) {
    if (e == chain->definition || e->kind == ENTRY_DESTINATION || e->kind == ENTRY_IMPLICIT_DEFINITION ||
        e->kind == ENTRY_IMPLICIT_USE || e->kind == ENTRY_FUNCTION_OUTPUT || e->kind == ENTRY_FUNCTION_INPUT)
      continue;
    const auto* reader = static_cast<const HwInstruction*>(e->owner);
    if (reader == i || reader == j || !isGraphNode(m.graph, reader)) continue;
    if (dependsOn(m.graph, node(j), node(reader), 1) != 0) return true;
  }
  return false;
}

bool sameOperandsPair(BlockMerge& m, HwInstruction* a, HwInstruction* b, bool* exchanged) {
  *exchanged = false;
  return vectorParamsEqualExceptSources(m.state, a, b) && sameOperandsTest(m.state, a, b, exchanged);
}

// Step 3.2: a successor that keeps i's result in its other channels.
HwInstruction* trySuccessorPartners(BlockMerge& m, HwInstruction* i) {
  const std::uint32_t total = getDependencySuccessors(m.graph, node(i), nullptr, 0);
  if (total == 0) return nullptr;
  auto* successors = static_cast<std::uint32_t*>(allocateBackendMemory(m.state, total * sizeof(std::uint32_t)));
  getDependencySuccessors(m.graph, node(i), successors, total);
  std::uint32_t counts[MAX_DESTINATIONS + 1];
  HwInstruction* merged = nullptr;
  for (std::uint32_t s = 0; s < total && merged == nullptr; ++s) {
    HwInstruction* j = getDependencyNodeInstruction(m.graph, successors[s]);
    if (j == nullptr || j == i) continue;
    makeChannelCounts(m.state, i, counts);
    if (!preservesResultOf(j, i) || j->opcode != i->opcode || i->predicateCount != 0 || j->predicateCount != 0)
      continue;
    bool reads = false;
    for (std::uint32_t d = 0; d < i->destinationCount && !reads; ++d) reads = readsRegisterOf(j, i->destinations[d]);
    if (reads || followsAnotherReader(m, i, j)) continue;
    std::int32_t differing = -1;
    bool exchanged = false;
    if (!sameOperandsPair(m, i, j, &exchanged)) {
      std::uint32_t k = 0;
      if (!oneDifferingSourceTest(m.state, i, j, counts, &k, &exchanged)) continue;
      if (!mayMergeWithDifferingSource(i)) {
        restoreSources(m.state, j, exchanged);
        continue;
      }
      differing = static_cast<std::int32_t>(k);
    }
    AppendedList appended;
    if (!scheduleDependencies(m, j, i->dependencyNode, &appended)) {
      restoreSources(m.state, j, exchanged);
      continue;
    }
    removeFromBlock(m.state, i);
    forgetAppended(&appended, i);
    if (isWithinReorderWindow(m.state, m.block, i) && isWithinReorderWindow(m.state, m.block, j))
      merged = mergeVectorInstructions(m.state, m.block, i, j, &m.pending, &m.gathering, m.graph, differing);
    takeOut(m, &appended);
    if (merged == nullptr) restoreSources(m.state, j, exchanged);
  }
  freeBackendBlock(m.state, successors);
  return merged;
}

// Steps 3.3 and 3.4: partners on the ready list, with the same operands or one differing
// source. The merged instruction, or null.
HwInstruction* tryReadyPartners(BlockMerge& m, HwInstruction* i, bool sameOperands) {
  std::uint32_t counts[MAX_DESTINATIONS + 1];
  for (HwInstruction* k = nextReadyInstruction(m.graph, nullptr); k != nullptr; k = nextReadyInstruction(m.graph, k)) {
    if (!isWithinReorderWindow(m.state, m.block, i) || !isWithinReorderWindow(m.state, m.block, k)) break;
    if (k == i || k->opcode != i->opcode) continue;
    for (std::uint32_t order = 0; order < 2; ++order) {
      HwInstruction* first = order == 0 ? i : k;
      HwInstruction* second = order == 0 ? k : i;
      std::int32_t differing = -1;
      bool exchanged = false;
      if (sameOperands) {
        if (!predicatesAllowPair(m.state, first, second) || !sameOperandsPair(m, first, second, &exchanged)) continue;
      } else {
        makeChannelCounts(m.state, first, counts);
        std::uint32_t source = 0;
        if (!predicatesAllowPair(m.state, first, second) ||
            !oneDifferingSourceTest(m.state, first, second, counts, &source, &exchanged))
          continue;
        differing = static_cast<std::int32_t>(source);
      }
      HwInstruction* merged =
          mergeVectorInstructions(m.state, m.block, first, second, &m.pending, &m.gathering, m.graph, differing);
      if (merged == nullptr) {
        restoreSources(m.state, second, exchanged);
        continue;
      }
      for (HwInstruction* move : {m.gathering.first, m.gathering.second}) {
        if (move == nullptr) continue;
        if (move->block == nullptr) raiseVectorInternalError(m.state);
        tryFoldInstructionIntoNeighbours(m.state, move, FOLD);
      }
      return merged;
    }
  }
  return nullptr;
}

// Whether i and k may lie within the reorder window once k's waiting dependencies are
// appended. Appending them only to take them out again relinks every register chain they
// name, so a pair the window refuses is refused before anything moves; where the block
// would not simply grow by the instructions appended, the answer is yes and the appending
// decides.
bool mayBeWithinWindowOnceScheduled(BlockMerge& m, const HwInstruction* i, const HwInstruction* k) {
  if (m.block->firstInstruction == nullptr || startsWithCallOrStandAlone(m.state, m.block) != 0) return true;
  DependencyGraph* graph = m.graph;
  const std::uint32_t total = getDependencies(graph, node(k), 1, nullptr, 0);
  auto* nodes = static_cast<std::uint32_t*>(allocateBackendMemory(m.state, (total + 1) * sizeof(std::uint32_t)));
  getDependencies(graph, node(k), 1, nodes, total);
  std::uint32_t waiting = 0;
  bool known = true;
  for (std::uint32_t n = 0; n < total && known; ++n) {
    const HwInstruction* inst = getDependencyNodeInstruction(graph, nodes[n]);
    if (inst == nullptr || inst == k) continue;
    known = inst->block == nullptr;
    ++waiting;
  }
  freeBackendBlock(m.state, nodes);
  if (!known) return true;
  const std::uint32_t count = m.block->instructionCount + waiting;
  return isWithinReorderWindowAt(m.state, count, i) && isWithinReorderWindowAt(m.state, count, k);
}

// Step 3.5: partners that are waiting for other instructions and do not follow i.
HwInstruction* tryOtherPartners(BlockMerge& m, HwInstruction* i) {
  if (!mayMergeWithDifferingSource(i)) return nullptr;
  std::uint32_t counts[MAX_DESTINATIONS + 1];
  for (std::uint32_t n = 0; n < m.graph->nodeCount; ++n) {
    HwInstruction* k = getDependencyNodeInstruction(m.graph, n);
    if (k == nullptr || k == i || k->opcode != i->opcode || isReady(m.graph, k) ||
        dependsOn(m.graph, n, node(i), 1) != 0)
      continue;
    for (std::uint32_t order = 0; order < 2; ++order) {
      HwInstruction* first = order == 0 ? i : k;
      HwInstruction* second = order == 0 ? k : i;
      makeChannelCounts(m.state, first, counts);
      std::uint32_t source = 0;
      bool exchanged = false;
      if (!predicatesAllowPair(m.state, first, second) ||
          !oneDifferingSourceTest(m.state, first, second, counts, &source, &exchanged))
        continue;
      if (!mayBeWithinWindowOnceScheduled(m, i, k)) {
        restoreSources(m.state, second, exchanged);
        continue;
      }
      AppendedList appended;
      scheduleDependencies(m, k, -1, &appended);
      HwInstruction* merged = nullptr;
      if (isWithinReorderWindow(m.state, m.block, i) && isWithinReorderWindow(m.state, m.block, k))
        merged = mergeVectorInstructions(m.state, m.block, first, second, &m.pending, &m.gathering, m.graph,
                                         static_cast<std::int32_t>(source));
      takeOut(m, &appended);
      if (merged != nullptr) return merged;
      restoreSources(m.state, second, exchanged);
    }
  }
  return nullptr;
}

void place(BlockMerge& m, HwInstruction* i) {
  markInstructionScheduled(m.graph, i);
  appendInstruction(m.state, m.block, i);
  if (i->opcode == HwOpcode::VECTOR_MOVE) tryFoldInstructionIntoNeighbours(m.state, i, FOLD);
  for (std::uint32_t p = 0; m.pending.moves[p] != nullptr; ++p) {
    appendInstruction(m.state, m.block, m.pending.moves[p]);
    tryFoldInstructionIntoNeighbours(m.state, m.pending.moves[p], FOLD);
  }
  m.pending.moves[0] = nullptr;
}

// Whether a predicate of the comparison feeds an instruction with one predicate per channel.
bool feedsPerChannelPredicate(BackendState* state, const HwInstruction* inst) {
  for (std::uint32_t d = 0; d < 4; ++d) {
    if (inst->liveMasks[d] == 0) continue;
    if (inst->destinations[d].registerType != REG_PREDICATE) raiseVectorInternalError(state);
    const RegisterChain* chain =
        inst->destinations[d].registerInfo != nullptr ? inst->destinations[d].registerInfo->chain : nullptr;
    for (const ChainEntry* e = chain ? chain->firstEntry : nullptr; e != nullptr; e = e->next)
      if (e->kind == ENTRY_PREDICATE && isPredicatePerChannel(state, static_cast<const HwInstruction*>(e->owner)))
        return true;
  }
  return false;
}

HwInstruction* findSplittableComparison(BackendState* state) {
  for (ListLink* link = state->opcodeLists[HwOpcode::VECTOR_TEST].head; link != nullptr; link = link->next) {
    HwInstruction* inst = instructionOfOpcodeLink(link);
    if (isFourPredicateComparison(state, inst) && !feedsPerChannelPredicate(state, inst)) return inst;
  }
  return nullptr;
}

// The nodes a merge with a waiting partner made: its gathering moves, the merged
// instruction and its copy-back moves. They take the place of the instruction that was
// first on the ready list; by their new node numbers alone they would come after every
// other ready instruction of the block, and everything that reads the merged result would
// wait behind the rest of the block (a sum of many products would compute every product
// first and hold them all).
struct MergedInPlace {
  std::uint32_t nodes[PENDING_MOVE_CAPACITY + 3];
  std::uint32_t count = 0;
};

void recordMergedNodes(BlockMerge& m, HwInstruction* merged, MergedInPlace& made) {
  made.count = 0;
  for (HwInstruction* move : {m.gathering.first, m.gathering.second})
    if (move != nullptr && move->block == nullptr && isGraphNode(m.graph, move)) made.nodes[made.count++] = node(move);
  made.nodes[made.count++] = node(merged);
}

void mergeWithWaitingPartner(BlockMerge& m, HwInstruction* merged, MergedInPlace& made) {
  addGatheringMovesToGraph(m, merged);
  HwInstruction* moves[PENDING_MOVE_CAPACITY + 1];
  const std::uint32_t pendingMoves = pendingCount(&m.pending);
  for (std::uint32_t p = 0; p <= pendingMoves; ++p) moves[p] = m.pending.moves[p];
  pendingMovesToGraph(m, merged);
  recordMergedNodes(m, merged, made);
  for (std::uint32_t p = 0; p < pendingMoves; ++p) made.nodes[made.count++] = node(moves[p]);
}

// The first ready instruction a merge made, else the first of the ready list.
HwInstruction* nextToPlace(BlockMerge& m, MergedInPlace& made) {
  bool waiting = false;
  for (std::uint32_t k = 0; k < made.count; ++k) {
    HwInstruction* inst = getDependencyNodeInstruction(m.graph, made.nodes[k]);
    if (inst == nullptr) continue;
    if (isReady(m.graph, inst)) return inst;
    waiting = true;
  }
  if (!waiting) made.count = 0;
  return nextReadyInstruction(m.graph, nullptr);
}

}  // namespace

void mergeVectorInstructionsInBlock(BackendState* state, HwBlock* block, void*) {
  if (inSecondaryProgram(state, block) || block->firstInstruction == nullptr) return;
  BlockMerge m{state, block, getBlockDependencyGraph(state, block, 0), {}, {}};
  rebuildDependencyClosure(m.graph, 0);
  removeAllInstructions(state, block);
  MergedInPlace made;
  while (HwInstruction* i = nextToPlace(m, made)) {
    if (takesPartInMerging(state, i)) {
      if (HwInstruction* merged = trySuccessorPartners(m, i)) {
        mergeWithWaitingPartner(m, merged, made);
        continue;
      }
      // A merge with a ready partner leaves the merged instruction ready in i's place.
      for (bool sameOperands : {true, false})
        while (HwInstruction* merged = tryReadyPartners(m, i, sameOperands)) i = merged;
      if (HwInstruction* merged = tryOtherPartners(m, i)) {
        mergeWithWaitingPartner(m, merged, made);
        continue;
      }
    }
    place(m, i);
  }
  releaseBlockDependencyGraph(state, block);
}

void splitFourPredicateComparison(BackendState* state, HwInstruction* inst) {
  if (!isFourPredicateComparison(state, inst)) raiseVectorInternalError(state);
  const std::uint32_t* pi = vectorParams(state, inst);
  const std::uint32_t sources = getVectorSourceCount(state, inst);
  for (std::uint32_t d = 0; d < 4; ++d) {
    if (inst->liveMasks[d] == 0) continue;
    HwInstruction* copy = cloneInstruction(state, inst);
    std::uint32_t* pc = vectorParams(state, copy);
    for (std::uint32_t k = 0; k < sources; ++k)
      pc[VP_SWIZZLE + k] = withSelector(SWIZZLE_XYZW, 0, swizzleSelector(pi[VP_SWIZZLE + k], d));
    transferDestinationArgument(state, copy, 0, inst, d);
    setPreservedSource(state, copy, 0, inst->preservedSources != nullptr ? inst->preservedSources[d] : nullptr);
    copy->writeMasks[0] = copy->liveMasks[0] = 15;
    for (std::uint32_t e = 1; e < 4; ++e) {
      clearDestination(state, copy, e);
      setPreservedSource(state, copy, e, nullptr);
      copy->writeMasks[e] = copy->liveMasks[e] = 0;
    }
    pc[VP_FORM] = FORM_REPLICATED;
    insertInstructionAfter(state, inst->block, copy, inst);
  }
  removeInstruction(state, inst->block, inst);
  freeInstruction(state, inst);
}

std::uint32_t mergeVectorInstructionsInBlocks(BackendState* state) {
  forEachBlock(state, nullptr, &mergeVectorInstructionsInBlock, INCLUDE_CALL_BLOCKS, nullptr);
  bool split = false;
  while (HwInstruction* inst = findSplittableComparison(state)) {
    splitFourPredicateComparison(state, inst);
    split = true;
  }
  if (split) backendCallees().simplifyUntilStable(state);
  return 0;
}

}  // namespace vorna
