// Rewriting the results of dual instructions before the pairing pass schedules the block.
#include "vector/pairing/DualResultRewriting.h"

#include <bit>

#include "machine/BackendError.h"
#include "machine/BackendMemory.h"
#include "machine/ChainEntry.h"
#include "machine/ChainQueries.h"
#include "machine/DependencyGraph.h"
#include "machine/HwFunction.h"
#include "machine/HwInstruction.h"
#include "machine/HwPredicates.h"
#include "machine/OperandEditing.h"
#include "machineopt/simplify/OptimiserHelpers.h"
#include "vector/pairing/DualSplitting.h"
#include "vector/pairing/DualUnitFlags.h"
#include "vector/pairing/PairingRecords.h"
#include "vector/pairing/ResultCarrying.h"
#include "vector/pairing/ResultRouting.h"

namespace vorna {

namespace {

// Delivers the two results of a dual so that they need no separate move out of their internal
// registers. runDualResultStep tries the cheapest means first: it merges two readers, routes
// results to their readers, folds a result into destination 0, splits the dual, and last hands
// what is left to a carrier. Destination slots carry the state between these stages, since a
// delivered result has its slot cleared and later stages skip an empty slot. Edits to the
// parameter words are followed by a recomputation of the unit flags, and edits to readers by a
// rebuild of their dependencies.
std::uint32_t nodeOf(BackendState* state, const HwInstruction* inst) {
  checkBackend(state, inst->dependencyNode >= 0);
  return static_cast<std::uint32_t>(inst->dependencyNode);
}

// REG_NO_CHANNELS marks an empty destination slot. The steps below test this again after each
// attempt, because an earlier one may have cleared the slot.
bool inUse(const HwInstruction* inst, std::uint32_t d) { return inst->destinations[d].registerType != REG_NO_CHANNELS; }

// Only results in ordinary registers, or in array elements without an index register, are
// folded or carried.
bool isPlainRegister(const HwArgument& argument) {
  switch (argument.registerType) {
    case REG_TEMPORARY: case REG_HARDWARE_1: case REG_HARDWARE_2: return true;
    case REG_ARRAY_ELEMENT: return !argument.isIndexed();
    default: return false;
  }
}

// Returns a reference to the stored flag. Any d other than DUAL_RESULT1 selects the flag of result
// 2, so callers pass only the two result slots.
std::uint32_t& routingFlag(PairingInfo* info, std::uint32_t d) {
  return d == DUAL_RESULT1 ? info->routesResult1 : info->routesResult2;
}

// Routes destination `first` (and `second`, unless 0) of the dual to their readers
// through internal register k (and k + 1).
bool routeResults(BackendState* state, PairingContext* context, HwBlock* block, HwInstruction* dual,
                  std::uint32_t first, std::uint32_t second, std::uint32_t k) {
  const std::uint32_t node = nodeOf(state, dual);
  const HwArgument* result1 = &dual->destinations[first];
  // Destination 0 is not routed by this helper, which is why 0 can stand for "no second result".
  const HwArgument* result2 = second != 0 ? &dual->destinations[second] : nullptr;
  HwInstruction* memberReader = nullptr;
  HwInstruction* orderingReader = nullptr;
  // The check comes before any edit, so a refusal leaves the dual as it was. The two readers it
  // finds are handed on to the applying call.
  if (!checkResultRouting(state, context, block, dual, node, result1, result2, &memberReader, &orderingReader))
    return false;
  applyResultRouting(state, block, context, dual, node, result1, result2, k, memberReader, orderingReader);
  // result1 and result2 point into these destination slots, so they may be cleared only after the
  // routing has been applied.
  clearDestination(state, dual, first);
  if (second != 0) clearDestination(state, dual, second);
  return true;
}

// The dual becomes a one-result dual whose destination 0 receives result k from unit u.
// A result a later dual reads from its internal register keeps that register written.
void foldResult(BackendState* state, HwInstruction* dual, std::uint32_t k, std::uint32_t unit) {
  std::uint32_t* words = dualWords(dual);
  words[DUAL_TWO_RESULTS] = 0;
  words[DUAL_DESTINATION0_SOURCE] = unit;
  // The register moves to destination 0 before slot k is cleared; the other order would lose it.
  transferDestinationArgument(state, dual, DUAL_SINGLE_RESULT, dual, k);
  clearDestination(state, dual, k);
  if (routingFlag(requirePairingInfo(state, dual), k) != 0) return;
  // The internal copy of result k sits two slots further on, so k = 1 clears destination 3 and k =
  // 2 clears destination 4. The word below follows the same pattern: k = 1 addresses
  // DUAL_RESULT1_TO_INTERNAL0 itself and k = 2 the word after it.
  clearDestination(state, dual, k + 2);
  words[DUAL_RESULT1_TO_INTERNAL0 + k - 1] = 0;
  recomputeDualUnitFlags(state, dual);
}

// Result 1 from multiplier 4 and result 2 from multiplier 5, only result 1 wanted: unit 2
// adds 0.0 to the first product, and result 1 folds into destination 0 from unit 2.
void foldFirstOfTwoProducts(BackendState* state, const PairingContext* context, HwInstruction* dual) {
  // With null outputs this only asks whether a register holding 0.0 can be had, so the function
  // can give up before it has changed a word.
  if (!getZeroConstantRegister(state, nullptr, nullptr)) return;
  std::uint32_t* words = dualWords(dual);
  const std::uint32_t otherSlot = context->coreFlag == 0 ? SELECT_SLOT0 : SELECT_SLOT2;
  // Unit 4 must use slot 1 and unit 5 the other slot, each with an internal register. That leaves
  // one slot unnamed by either product: slot 2 when coreFlag is 0, slot 0 otherwise. The 0.0 goes
  // there without displacing a factor.
  if (words[DUAL_UNIT4_FIRST] != SELECT_SLOT1 || words[DUAL_UNIT4_SECOND] != SELECT_INTERNAL0 ||
      words[DUAL_UNIT5_FIRST] != otherSlot || words[DUAL_UNIT5_SECOND] != SELECT_INTERNAL1)
    return;
  std::uint32_t type = 0, number = 0;
  checkBackend(state, getZeroConstantRegister(state, &type, &number));
  words[DUAL_UNIT2_FIRST] = SELECT_UNIT4;
  if (context->coreFlag == 0) {
    words[DUAL_UNIT2_SECOND] = SELECT_SLOT2;
    setSourceRegister(state, dual, 2, type, number, FORMAT_WORD);
  } else {
    words[DUAL_UNIT2_SECOND] = SELECT_SLOT0;
    setSourceRegister(state, dual, 0, type, number, FORMAT_WORD);
  }
  // Result 1 must name the adder before the flags are recomputed and the fold records unit 2 as
  // the source of destination 0.
  words[DUAL_RESULT1_UNIT] = DUAL_UNIT_ADD2;
  recomputeDualUnitFlags(state, dual);
  foldResult(state, dual, DUAL_RESULT1, DUAL_UNIT_ADD2);
}

bool followsGroup(const PairingContext* context, std::uint32_t r, std::uint32_t c) {
  // Reads the transitive order, so a group that r follows only through other groups counts as
  // well.
  return testGroupOrder(context->transitiveOrder, context->orderRowWords, r, c);
}

// Result d reaches its register through the next member of the dual's group, the first
// member of a group that may come right after it, or a later instruction turned carrier.
void carryResult(BackendState* state, PairingContext* context, HwBlock* block, HwInstruction* dual, std::uint32_t d) {
  // Result 1 gives internal register 0 and result 2 gives internal register 1.
  const std::uint32_t k = d - DUAL_RESULT1;
  PairingInfo* info = requirePairingInfo(state, dual);
  checkBackend(state, info->group >= 0);
  const auto g = static_cast<std::uint32_t>(info->group);
  // A next member comes straight after the dual, so it is the only group candidate tried; other
  // groups are considered only when the dual ends its group.
  if (info->nextMember != nullptr) {
    if (routeResultToGroup(state, context, block, dual, d, info->nextMember, k)) {
      clearDestination(state, dual, d);
      return;
    }
  } else {
    for (std::uint32_t h = 0; h < context->groupCount; ++h) {
      HwInstruction* first = context->groups[h].firstMember;
      // Skips the dual's own group, emptied groups, groups that must precede this one, and groups
      // that would have another group in between. The first remaining group that accepts the
      // result takes it.
      if (h == g || first == nullptr || followsGroup(context, g, h) ||
          hasGroupBetween(state, context, g, h, -1))
        continue;
      if (routeResultToGroup(state, context, block, dual, d, first, k)) {
        clearDestination(state, dual, d);
        return;
      }
    }
  }
  // Once the result is routed through its internal register the carrier search is not tried.
  if (routingFlag(info, d) == 0 && findCarrierReader(state, context, block, dual, d, k))
    clearDestination(state, dual, d);
}

// An opcode-71 reader of a result that merging can rewrite: its result channel c and its
// other channel o.
bool isMergeableReader(BackendState* state, const HwInstruction* reader, std::uint32_t j, std::uint32_t* c,
                       std::uint32_t* o) {
  if (reader->opcode != HwOpcode::OPCODE_71_UNNAMED || !isUnpredicated(reader) || reader->destinationCount == 0)
    return false;
  const std::uint32_t mask = reader->writeMasks[0];
  if (std::popcount(mask) != 2) return false;
  checkBackend(state, j <= 1);
  // Neither the other operand nor the preserved value may sit in an internal register, because
  // merging moves operands to an instruction at another position.
  if (reader->sources[1 - j].registerType == REG_BLOCK_LOCAL) return false;
  if (reader->preservedSources != nullptr && reader->preservedSources[0] != nullptr &&
      reader->preservedSources[0]->registerType == REG_BLOCK_LOCAL)
    return false;
  // Isolates the lowest set bit. For mask 1010 low is 0010 and high is 1000; source 0 supplies the
  // low channel and source 1 the high one.
  const std::uint32_t low = mask & (0u - mask);
  const std::uint32_t high = mask & ~low;
  *c = j == 0 ? low : high;
  *o = j == 0 ? high : low;
  return true;
}

// Compares only type and number, so operands that differ in channels or modifiers still count as
// the same register.
bool namesRegister(const HwArgument& a, const HwArgument& b) {
  return a.registerType == b.registerType && a.registerNumber == b.registerNumber;
}

// Whether `inst` reads (as predicate, source or index) or writes through destination 0
// a register some destination of `other` names.
bool touchesDestinationsOf(const HwInstruction* inst, const HwInstruction* other) {
  for (std::uint32_t d = 0; d < other->destinationCount; ++d) {
    const HwArgument& r = other->destinations[d];
    if (r.registerType == REG_NO_CHANNELS) continue;
    for (std::uint32_t p = 0; p < inst->predicateCount; ++p)
      if (inst->predicates != nullptr && inst->predicates[p] != nullptr && namesRegister(*inst->predicates[p], r))
        return true;
    for (std::uint32_t j = 0; j < inst->sourceCount; ++j)
      if (namesRegister(inst->sources[j], r) || isIndexRegisterOf(r.registerType, r.registerNumber, &inst->sources[j]))
        return true;
    if (inst->destinationCount != 0 && namesRegister(inst->destinations[0], r)) return true;
  }
  return false;
}

// The direct dependencies of a rewritten reader, anew from what it now reads and writes.
void recomputeReaderDependencies(BackendState* state, DependencyGraph* graph, HwInstruction* inst,
                                 const HwInstruction* earlier, const HwInstruction* later, const HwInstruction* other) {
  // The edges may be rebuilt only while none of this reader's dependencies has been counted as
  // satisfied.
  checkBackend(state, getSatisfiedCount(graph, nodeOf(state, inst)) == 0);
  for (std::uint32_t s = 0; s < graph->nodeCount; ++s) {
    const HwInstruction* j = getDependencyNodeInstruction(graph, s);
    if (j == nullptr || j == inst) continue;
    bool keep;
    // Between the two readers the order is fixed: the later one depends on the earlier through its
    // preserved source, and the reverse edge is removed.
    if (j == other)
      keep = inst == later && j == earlier;
    else
      keep = touchesDestinationsOf(inst, j);
    if (keep)
      addDirectDependency(graph, s, nodeOf(state, inst));
    else
      removeDependency(graph, s, inst);
  }
}

}  // namespace

// Example: the earlier reader writes x from result 1 and y from a, the later one z from result 2
// and w from b. Afterwards the earlier writes x and z from the two results, and the later writes y
// and w from a and b.
void mergeResultReaders(BackendState* state, PairingContext* context, HwBlock* block, HwInstruction* dual) {
  HwInstruction* readers[2];
  std::uint32_t index[2], channel[2], otherChannel[2];
  for (std::uint32_t r = 0; r < 2; ++r) {
    void* owner = nullptr;
    std::uint32_t kind = 0;
    // Each result needs exactly one use, and that as an ordinary source, since its operand may
    // move to the other reader.
    if (getSoleUseOfDestination(state, &dual->destinations[DUAL_RESULT1 + r], &owner, &kind, &index[r]) == 0 ||
        kind != ENTRY_SOURCE)
      return;
    readers[r] = static_cast<HwInstruction*>(owner);
    if (readers[r]->block != block) return;
  }
  if (readers[0] == readers[1]) return;
  for (std::uint32_t r = 0; r < 2; ++r)
    if (!isMergeableReader(state, readers[r], index[r], &channel[r], &otherChannel[r])) return;
  const std::uint32_t e = nodeOf(state, readers[0]) < nodeOf(state, readers[1]) ? 0 : 1;
  const std::uint32_t l = 1 - e;
  HwInstruction* earlier = readers[e];
  HwInstruction* later = readers[l];
  checkBackend(state, earlier->destinationCount == 1);
  void* owner = nullptr;
  std::uint32_t kind = 0, preservedIndex = 0;
  // The earlier result must be used only as the value the later reader preserves. Then nobody else
  // sees it half built, and channels can move between the two writes.
  if (getSoleUseOfDestination(state, &earlier->destinations[0], &owner, &kind, &preservedIndex) == 0 ||
      kind != ENTRY_PRESERVED_SOURCE || owner != later)
    return;
  checkBackend(state, preservedIndex == 0);
  // With overlapping masks the later write would replace a channel of the earlier one, and
  // exchanging channels would change the final value. This is the last refusal; edits start below.
  if ((earlier->writeMasks[0] & later->writeMasks[0]) != 0) return;

  const std::uint32_t je = index[e], jl = index[l];
  // A copy is needed because the transfer on the next line overwrites this source.
  const HwArgument laterResult = later->sources[jl];
  transferSourceArgument(state, later, jl, earlier, 1 - je);
  setSourceArgument(state, earlier, 1 - je, &laterResult);
  const std::uint32_t ce = channel[e], cl = channel[l], oe = otherChannel[e], ol = otherChannel[l];
  // Sources must stand in channel order, lowest first. With je = 0, ce = z and cl = x, the earlier
  // reader's sources are swapped so that source 0 supplies x.
  if ((je == 0 && ce > cl) || (je == 1 && cl > ce)) swapSourcesOfInstruction(state, earlier, 0, 1);
  earlier->writeMasks[0] = ce | cl;
  if ((jl == 1 && ol > oe) || (jl == 0 && oe > ol)) swapSourcesOfInstruction(state, later, 0, 1);
  later->writeMasks[0] = oe | ol;

  DependencyGraph* graph = requirePairingGraph(state, context);
  recomputeReaderDependencies(state, graph, readers[0], earlier, later, readers[1]);
  recomputeReaderDependencies(state, graph, readers[1], earlier, later, readers[0]);
  // The closure is derived from the direct edges, so it is rebuilt once, after both readers have
  // theirs.
  rebuildDependencyClosure(graph, 1);
}

void runDualResultStep(BackendState* state, PairingContext* context, HwBlock* block, HwInstruction* dual) {
  std::uint32_t* words = dualWords(dual);
  PairingInfo* info = requirePairingInfo(state, dual);
  if (inUse(dual, DUAL_RESULT1)) {
    bool delivered = false;
    if (inUse(dual, DUAL_RESULT2)) {
      // Merging goes first because it can leave one reader taking both results, which the joint
      // routing below then tries to serve.
      mergeResultReaders(state, context, block, dual);
      delivered = routeResults(state, context, block, dual, DUAL_RESULT1, DUAL_RESULT2, 0);
    }
    // If the pair cannot be routed, result 1 is tried alone, and folding is considered only after
    // that fails too.
    if (!delivered && !routeResults(state, context, block, dual, DUAL_RESULT1, 0, 0) &&
        words[DUAL_TWO_RESULTS] != 0 && isPlainRegister(dual->destinations[DUAL_RESULT1])) {
      const std::uint32_t unit = words[DUAL_RESULT1_UNIT];
      if (unit == DUAL_UNIT_ADD2 || unit == DUAL_UNIT_ADD3)
        foldResult(state, dual, DUAL_RESULT1, unit);
      else if (unit == DUAL_UNIT_MUL4 && words[DUAL_RESULT2_UNIT] == DUAL_UNIT_MUL5)
        foldFirstOfTwoProducts(state, context, dual);
    }
  }
  // Result 2 is tested afresh, as the joint routing may have cleared it. Folding result 1 sets
  // DUAL_TWO_RESULTS to 0, which keeps result 2 from being folded into the occupied destination 0.
  if (inUse(dual, DUAL_RESULT2) && !routeResults(state, context, block, dual, DUAL_RESULT2, 0, 1) &&
      words[DUAL_TWO_RESULTS] != 0 && isPlainRegister(dual->destinations[DUAL_RESULT2])) {
    const std::uint32_t unit = words[DUAL_RESULT2_UNIT];
    if (unit == DUAL_UNIT_ADD2 || unit == DUAL_UNIT_ADD3) foldResult(state, dual, DUAL_RESULT2, unit);
  }
  // Splitting is left to duals that no routed reader, next member or follower relies on. The first
  // call only checks and the second performs the split.
  if (inUse(dual, DUAL_RESULT1) && inUse(dual, DUAL_RESULT2) && words[DUAL_TWO_RESULTS] != 0 &&
      info->routesResult1 == 0 && info->routesResult2 == 0 && info->nextMember == nullptr &&
      info->firstFollower == nullptr &&
      splitDualInstruction(state, context, block, dual->dependencyNode, dual, true, true)) {
    splitDualInstruction(state, context, block, dual->dependencyNode, dual, true, false);
    // The dual and its pairing info have been deleted, so nothing below may touch them.
    return;
  }
  for (std::uint32_t d = DUAL_RESULT1; d <= DUAL_RESULT2; ++d)
    if (isPlainRegister(dual->destinations[d])) carryResult(state, context, block, dual, d);
}

}  // namespace vorna
