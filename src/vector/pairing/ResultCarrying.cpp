// Carrying dual results through later instructions.
#include "vector/pairing/ResultCarrying.h"

#include "machine/ArgumentQueries.h"
#include "machine/BackendError.h"
#include "machine/BackendMemory.h"
#include "machine/DependencyGraph.h"
#include "machine/HwFunction.h"
#include "machine/HwInstruction.h"
#include "machine/HwOpcodeDescriptor.h"
#include "machine/HwPredicates.h"
#include "machine/OperandEditing.h"
#include "vector/pairing/DualBuilding.h"
#include "vector/pairing/DualUnitFlags.h"
#include "vector/pairing/PairingRecords.h"
#include "vector/pairing/ResultRouting.h"

namespace vorna {

namespace {

// Two groups are joined only while the source slots the matcher put into them stay within
// what one contiguous stretch of duals can read.
constexpr std::uint32_t JOINED_GROUP_SLOT_BUDGET = 64;

std::uint32_t nodeOf(BackendState* state, const HwInstruction* inst) {
  checkBackend(state, inst->dependencyNode >= 0);
  return static_cast<std::uint32_t>(inst->dependencyNode);
}

// The later node comes first: true when b has to run after a.
bool follows(DependencyGraph* graph, std::uint32_t b, std::uint32_t a) { return dependsOn(graph, b, a, 1) != 0; }

// Compares register type and number and nothing else, so a read with another format or with
// modifiers still counts as naming the result.
bool namesRegister(const HwArgument& argument, const HwArgument* result) {
  return argument.registerType == result->registerType && argument.registerNumber == result->registerNumber;
}

std::int32_t groupOf(BackendState* state, const HwInstruction* inst) { return requirePairingInfo(state, inst)->group; }

// Reads the transitive order, so it also finds that group r follows group c through groups in
// between.
bool groupFollows(const PairingContext* context, std::uint32_t r, std::uint32_t c) {
  return testGroupOrder(context->transitiveOrder, context->orderRowWords, r, c);
}

// The direct successors of a node, copied so that the graph may change while they are
// visited. Freed by the caller.
std::uint32_t* successorsOf(BackendState* state, DependencyGraph* graph, std::uint32_t node, std::uint32_t* count) {
  *count = getDependencySuccessors(graph, node, nullptr, 0);
  // Asks for the count first and fills the array second. At least one element is allocated, so the
  // caller has a block to free even when the node has no successors.
  auto* nodes = allocateBackendArray<std::uint32_t>(state, *count == 0 ? 1 : *count);
  getDependencySuccessors(graph, node, nodes, *count);
  return nodes;
}

bool place(BackendState* state, const HwInstruction* inst, std::uint32_t slot, std::uint32_t source) {
  return canPlaceDualSource(state, inst->block, slot, inst, source);
}

// Source j of the carrier moves into slot i with its modifiers.
void moveToSlot(BackendState* state, HwInstruction* carrier, std::uint32_t i, std::uint32_t j) {
  *getSourceModifiers(state, carrier, i) = *getSourceModifiers(state, carrier, j);
  transferSourceArgument(state, carrier, i, carrier, j);
}

// Every source of `inst` naming the result's register reads internal register k instead.
void readInternalRegister(BackendState* state, HwInstruction* inst, const HwArgument* result, std::uint32_t k) {
  // The carrier must already have been found to accept an internal register in these sources.
  // `result` must not point at one of them, since the rewrite would change what the later ones are
  // compared with.
  for (std::uint32_t j = 0; j < inst->sourceCount; ++j) {
    if (!namesRegister(inst->sources[j], result)) continue;
    checkBackend(state, isSourceOperandAllowed(state, inst, j, REG_BLOCK_LOCAL, NO_INDEX_REGISTER));
    setSourceRegister(state, inst, j, REG_BLOCK_LOCAL, k, FORMAT_WORD);
  }
}

}  // namespace

// Answers whether convertToCarrierDual can lay out the sources of `inst` for internal register k.
// k matters for MULTIPLY alone, where it decides which multiplier unit, and so which slots, are
// used.
bool fitsDualSourceSlots(BackendState* state, const HwInstruction* inst, std::uint32_t k) {
  // The two operands may be exchanged without changing a sum or a product, so either assignment to
  // slots 0 and 1 will do.
  auto pairFits = [&](std::uint32_t a, std::uint32_t b) {
    return (place(state, inst, 0, a) && place(state, inst, 1, b)) ||
           (place(state, inst, 1, a) && place(state, inst, 0, b));
  };
  switch (inst->opcode) {
    case HwOpcode::ADD: return pairFits(0, 1);
    case HwOpcode::MULTIPLY: {
      // For k = 0 the product runs on unit 4, which will read slots 1 and 2; for k = 1 it runs on
      // unit 5, which will read slots 0 and 2.
      const std::uint32_t s = k == 0 ? 1 : 0;
      return (place(state, inst, s, 0) && place(state, inst, 2, 1)) ||
             (place(state, inst, s, 1) && place(state, inst, 2, 0));
    }
    case HwOpcode::MULTIPLY_ADD: return place(state, inst, 2, 2) && pairFits(0, 1);
    case HwOpcode::OPCODE_11_UNNAMED:
      // Source 0, the squared one, has to stay in slot 0, while the factors 1 and 2 may trade
      // places.
      return place(state, inst, 0, 0) && ((place(state, inst, 1, 1) && place(state, inst, 2, 2)) ||
                                          (place(state, inst, 2, 1) && place(state, inst, 1, 2)));
    default: return false;
  }
}

// Turns `inst` into a dual in place. Its own operation now delivers to internal register k, and
// its single-result destination takes over destination d of `dual`, fed from the source named by
// w. Callers must have had a true from fitsDualSourceSlots for the same k, and must save the old
// destination first if they still need it.
void convertToCarrierDual(BackendState* state, HwBlock* block, HwInstruction* inst, HwInstruction* dual,
                          std::uint32_t d, std::uint32_t k, std::uint32_t w) {
  const std::uint32_t opcode = inst->opcode;
  checkBackend(state, opcode == HwOpcode::ADD || opcode == HwOpcode::MULTIPLY || opcode == HwOpcode::MULTIPLY_ADD ||
                          opcode == HwOpcode::OPCODE_11_UNNAMED);
  // What each slot will take and whether it may, asked while the instruction is still the
  // single one the answers are about.
  const bool product2Then1 = opcode == HwOpcode::MULTIPLY && place(state, inst, 2, 1) &&
                             place(state, inst, k == 0 ? 1 : 0, 0);
  // If false, sources 0 and 1 are swapped further down for ADD and MULTIPLY_ADD.
  const bool firstInSlot0 = place(state, inst, 0, 0);
  const bool secondInSlot1 = place(state, inst, 1, 1);
  const bool crossedFits =
      opcode == HwOpcode::OPCODE_11_UNNAMED && place(state, inst, 1, 2) && place(state, inst, 2, 1);
  // The modifiers are saved before the opcode changes and written back afterwards. Slots beyond
  // the old source count, such as slot 2 of a two-source add, get cleared modifiers.
  SourceModifiers kept[DUAL_SLOT_COUNT] = {};
  for (std::uint32_t i = 0; i < DUAL_SLOT_COUNT && i < inst->sourceCount; ++i)
    if (const SourceModifiers* m = getSourceModifiers(state, inst, i)) kept[i] = *m;
  setOpcodeWithDestinations(state, inst, DUAL_OPCODE, 5);
  for (std::uint32_t i = 0; i < DUAL_SLOT_COUNT; ++i) *getSourceModifiers(state, inst, i) = kept[i];
  std::uint32_t* words = dualWords(inst);
  // Sums leave through adder unit 2 for either k. A plain product comes directly from a
  // multiplier, unit 4 for internal register 0 and unit 5 for register 1.
  const std::uint32_t unit = opcode != HwOpcode::MULTIPLY ? DUAL_UNIT_ADD2 : k == 0 ? DUAL_UNIT_MUL4 : DUAL_UNIT_MUL5;
  // The old result now goes to an internal register, which frees this destination for the dual's
  // result transferred at the end.
  clearDestination(state, inst, DUAL_SINGLE_RESULT);
  // Result 1 can be sent to internal register 0 and result 2 to register 1, so k decides which of
  // them is used and the other is switched off.
  if (k == 0) {
    words[DUAL_RESULT1_TO_INTERNAL0] = 1;
    setDestinationRegister(state, inst, DUAL_INTERNAL0_WRITE, REG_BLOCK_LOCAL, 0, FORMAT_WORD);
    words[DUAL_RESULT1_UNIT] = unit;
    words[DUAL_RESULT2_TO_INTERNAL1] = 0;
    words[DUAL_RESULT2_UNIT] = DUAL_NONE;
  } else {
    words[DUAL_RESULT1_TO_INTERNAL0] = 0;
    words[DUAL_RESULT1_UNIT] = DUAL_NONE;
    words[DUAL_RESULT2_TO_INTERNAL1] = 1;
    setDestinationRegister(state, inst, DUAL_INTERNAL1_WRITE, REG_BLOCK_LOCAL, 1, FORMAT_WORD);
    words[DUAL_RESULT2_UNIT] = unit;
  }
  switch (opcode) {
    case HwOpcode::ADD:
      words[DUAL_UNIT2_FIRST] = SELECT_SLOT0;
      words[DUAL_UNIT2_SECOND] = SELECT_SLOT1;
      if (!firstInSlot0) swapSourcesOfInstruction(state, inst, 0, 1);
      break;
    case HwOpcode::MULTIPLY_ADD:
      words[DUAL_UNIT4_FIRST] = SELECT_SLOT0;
      words[DUAL_UNIT4_SECOND] = SELECT_SLOT1;
      words[DUAL_UNIT2_FIRST] = SELECT_UNIT4;
      words[DUAL_UNIT2_SECOND] = SELECT_SLOT2;
      if (!firstInSlot0) swapSourcesOfInstruction(state, inst, 0, 1);
      break;
    case HwOpcode::MULTIPLY:
      if (k == 0) {
        if (product2Then1) {
          // Source 1 has to move out to slot 2 before source 0 overwrites slot 1. For a * b this
          // leaves a in slot 1 and b in slot 2.
          moveToSlot(state, inst, 2, 1);
          moveToSlot(state, inst, 1, 0);
        } else {
          moveToSlot(state, inst, 2, 0);
        }
        words[DUAL_UNIT4_FIRST] = SELECT_SLOT1;
        words[DUAL_UNIT4_SECOND] = SELECT_SLOT2;
      } else {
        if (product2Then1) {
          moveToSlot(state, inst, 2, 1);
        } else {
          // Source 0 goes to slot 2 first, since the next move overwrites slot 0 with source 1.
          moveToSlot(state, inst, 2, 0);
          moveToSlot(state, inst, 0, 1);
        }
        words[DUAL_UNIT5_FIRST] = SELECT_SLOT0;
        words[DUAL_UNIT5_SECOND] = SELECT_SLOT2;
      }
      break;
    default:  // opcode 11: source 0 squared plus the product of sources 1 and 2
      // With sources 3, 2 and 5, unit 4 gives 2 * 5 = 10, unit 5 gives 3 * 3 = 9, and unit 2 adds
      // them to 19.
      words[DUAL_UNIT4_FIRST] = SELECT_SLOT1;
      words[DUAL_UNIT4_SECOND] = SELECT_SLOT2;
      words[DUAL_UNIT5_FIRST] = SELECT_SLOT0;
      words[DUAL_UNIT5_SECOND] = SELECT_SLOT0;
      words[DUAL_UNIT2_FIRST] = SELECT_UNIT4;
      words[DUAL_UNIT2_SECOND] = SELECT_UNIT5;
      if (!secondInSlot1) {
        checkBackend(state, crossedFits);
        swapSourcesOfInstruction(state, inst, 1, 2);
      }
      break;
  }
  words[DUAL_DESTINATION0_SOURCE] = w;
  transferDestinationArgument(state, inst, DUAL_SINGLE_RESULT, dual, d);
  recomputeDualUnitFlags(state, inst);
  bindConstantSources(state, inst);
  (void)block;
}

// Decides whether the write of `result` can move from the dual to the later node n. Every direct
// successor of the dual that reads the register must be able to run after n, and none may write
// it. With checkFollowers set, the edges that routeResultToGroup adds from the dual's followers to
// the carrier are taken into account too.
bool successorsAllowCarrier(BackendState* state, PairingContext* context, HwInstruction* dual,
                            const HwArgument* result, std::uint32_t n, bool checkFollowers) {
  DependencyGraph* graph = requirePairingGraph(state, context);
  const PairingInfo* dualInfo = requirePairingInfo(state, dual);
  std::uint32_t count = 0;
  std::uint32_t* successors = successorsOf(state, graph, nodeOf(state, dual), &count);
  bool allowed = true;
  for (std::uint32_t i = 0; i < count && allowed; ++i) {
    const std::uint32_t s = successors[i];
    const HwInstruction* inst = getDependencyNodeInstruction(graph, s);
    if (inst == nullptr) continue;
    bool writes = false, readsThroughPreserved = false, reads = false;
    for (std::uint32_t j = 0; j < inst->destinationCount; ++j) {
      writes = writes || namesRegister(inst->destinations[j], result);
      // A preserved source is a register value that the instruction keeps, so naming the result
      // there counts as a read as well.
      if (inst->preservedSources != nullptr && inst->preservedSources[j] != nullptr)
        readsThroughPreserved = readsThroughPreserved || namesRegister(*inst->preservedSources[j], result);
    }
    // The delayed write could land after this successor's own write and destroy the newer value.
    if (writes) {
      allowed = false;
      break;
    }
    for (std::uint32_t j = 0; j < inst->sourceCount; ++j) reads = reads || namesRegister(inst->sources[j], result);
    if (!reads && !readsThroughPreserved) continue;
    // The carrier itself will read the value from an internal register, so all of its sources that
    // name the result must allow one.
    if (s == n && reads) {
      for (std::uint32_t j = 0; j < inst->sourceCount && allowed; ++j)
        if (namesRegister(inst->sources[j], result) &&
            !isSourceOperandAllowed(state, inst, j, REG_BLOCK_LOCAL, NO_INDEX_REGISTER))
          allowed = false;
      continue;
    }
    // On a path from the dual through s to n, s would read the register before the carrier has
    // written it.
    if (follows(graph, n, s)) {
      allowed = false;
      break;
    }
    if (!checkFollowers) continue;
    for (const HwInstruction* h = dualInfo->firstFollower; h && allowed; h = requirePairingInfo(state, h)->nextFollower) {
      checkBackend(state, groupOf(state, h) == dualInfo->group);
      // The followers will be ordered before the carrier and this reader after it. A follower that
      // is the reader, or comes after it, would then close a cycle.
      if (h == inst || follows(graph, nodeOf(state, h), s)) allowed = false;
    }
  }
  // Both early breaks leave the loop and not the function, so the copied list is freed on every
  // path.
  freeBackendBlock(state, successors);
  return allowed;
}

// Adds an edge from n to the direct successors of node a whose sources name `result`, because the
// register is now written at n and no longer at a. Node n is skipped, as it gets the value from
// the internal register.
void orderSuccessorReadersAfter(BackendState* state, PairingContext* context, std::uint32_t a,
                                const HwArgument* result, std::uint32_t n) {
  DependencyGraph* graph = requirePairingGraph(state, context);
  std::uint32_t count = 0;
  std::uint32_t* successors = successorsOf(state, graph, a, &count);
  for (std::uint32_t i = 0; i < count; ++i) {
    const std::uint32_t s = successors[i];
    const HwInstruction* inst = getDependencyNodeInstruction(graph, s);
    if (s == a || s == n || inst == nullptr) continue;
    bool reads = false;
    for (std::uint32_t j = 0; j < inst->sourceCount; ++j) reads = reads || namesRegister(inst->sources[j], result);
    if (!reads) continue;
    // successorsAllowCarrier has already refused a reader that comes before n, so the new edge
    // cannot close a cycle.
    checkBackend(state, !follows(graph, n, s));
    addDependency(state, graph, n, s);
  }
  freeBackendBlock(state, successors);
}

// Uses a carrier that already belongs to a group, and joins the two groups if they differ. All
// tests that return false stand before the first change, so on failure the graph, the groups and
// both instructions are as they were.
bool routeResultToGroup(BackendState* state, PairingContext* context, HwBlock* block, HwInstruction* dual,
                        std::uint32_t d, HwInstruction* carrier, std::uint32_t k) {
  DependencyGraph* graph = requirePairingGraph(state, context);
  const std::uint32_t dualNode = nodeOf(state, dual);
  const std::uint32_t carrierNode = nodeOf(state, carrier);
  checkBackend(state, carrierNode != dualNode && !follows(graph, dualNode, carrierNode));
  const PairingInfo* dualInfo = requirePairingInfo(state, dual);
  checkBackend(state, dualInfo->group >= 0 && groupOf(state, carrier) >= 0);
  const auto g = static_cast<std::uint32_t>(dualInfo->group);
  const auto h = static_cast<std::uint32_t>(groupOf(state, carrier));
  // When both sit in the same group its slots are counted once. Two groups with 40 and 30 slots
  // give 70, which is over the limit of 64.
  std::uint32_t budget = context->groups[g].sourceSlotCount;
  if (h != g) budget += context->groups[h].sourceSlotCount;
  if (carrier->opcode == DUAL_OPCODE) {
    // A two-result dual leaves its single-result destination free to take the carried value; with
    // the word at zero that destination is already in use.
    if (dualWords(carrier)[DUAL_TWO_RESULTS] == 0) return false;
  } else {
    checkBackend(state, carrier->destinationCount == 1 &&
                            carrier->destinations[0].registerType == REG_BLOCK_LOCAL);
    // The value passes through internal register k, so a carrier that writes the other one cannot
    // be used.
    if (carrier->destinations[0].registerNumber != k || !fitsDualSourceSlots(state, carrier, k)) return false;
  }
  if (hasOrderKeepingInstructionBetweenGroups(state, context, g, h, -1)) return false;
  for (const HwInstruction* f = dualInfo->firstFollower; f; f = requirePairingInfo(state, f)->nextFollower) {
    checkBackend(state, groupOf(state, f) == dualInfo->group && !isRestrictedGradientInstruction(state, f));
    // The followers are forced ahead of the carrier below, which is not acceptable for an
    // instruction with an ordering effect.
    if (hasOrderingEffect(f)) return false;
  }
  if (!successorsAllowCarrier(state, context, dual, &dual->destinations[d], carrierNode, true)) return false;
  if (budget > JOINED_GROUP_SLOT_BUDGET) return false;

  if (carrier->opcode == DUAL_OPCODE) {
    transferDestinationArgument(state, carrier, DUAL_SINGLE_RESULT, dual, d);
    std::uint32_t* words = dualWords(carrier);
    words[DUAL_TWO_RESULTS] = 0;
    words[DUAL_DESTINATION0_SOURCE] = k;
    recomputeDualUnitFlags(state, carrier);
  } else {
    convertToCarrierDual(state, block, carrier, dual, d, k, k);
  }
  // The register has moved from the dual to the carrier, so its name is taken from there. The copy
  // stays unchanged while the carrier's sources are rewritten.
  const HwArgument result = carrier->destinations[DUAL_SINGLE_RESULT];
  readInternalRegister(state, carrier, &result, k);
  addDependency(state, graph, dualNode, carrierNode);
  orderSuccessorReadersAfter(state, context, dualNode, &result, carrierNode);
  for (HwInstruction* f = dualInfo->firstFollower; f; f = requirePairingInfo(state, f)->nextFollower) {
    // The carrier may itself be a follower of the dual, and an edge from it to itself would be a
    // cycle.
    if (f == carrier) continue;
    checkBackend(state, groupOf(state, f) == dualInfo->group);
    // The followers read the dual's internal result, so they must run before the carrier writes
    // internal register k again.
    addDependency(state, graph, nodeOf(state, f), carrierNode);
  }
  if (h != g) mergePairingGroups(state, block, context, dual, g, carrier, h);
  return true;
}

// Scans the nodes in order for an instruction that is ungrouped or in the dual's own group and can
// be converted. The first that passes the tests is converted, joined to the group and has its own
// result routed through internal register k. False means that no node qualified and nothing was
// changed.
bool findCarrierReader(BackendState* state, PairingContext* context, HwBlock* block, HwInstruction* dual,
                       std::uint32_t d, std::uint32_t k) {
  DependencyGraph* graph = requirePairingGraph(state, context);
  const PairingInfo* dualInfo = requirePairingInfo(state, dual);
  checkBackend(state, dualInfo->group >= 0);
  const auto g = static_cast<std::uint32_t>(dualInfo->group);
  const std::uint32_t dualNode = nodeOf(state, dual);
  const HwArgument* result = &dual->destinations[d];
  auto orderAllows = [&](std::uint32_t n) {
    for (const HwInstruction* o = context->orderKeepingHead; o; o = requirePairingInfo(state, o)->nextOrderKeeping) {
      const std::uint32_t on = nodeOf(state, o);
      // Node n is about to join group g. If an order-keeping instruction follows n and g in turn
      // depends on it, it would be caught between members of one group.
      if (follows(graph, on, n) && groupDependsOnNode(state, context, on, g)) return false;
    }
    if (hasOrderKeepingInstructionBetween(state, context, static_cast<std::int32_t>(g), -1,
                                          static_cast<std::int32_t>(n), -1) ||
        nodeFollowsGroupTail(state, context, dual, -1, n))
      return false;
    for (std::uint32_t h = 0; h < context->groupCount; ++h) {
      if (h == g) continue;
      // If h depends on n and g follows h, then with n inside g each group would wait for the
      // other. The next line rules out the mirror case, where n depends on h and h follows g.
      if (groupDependsOnNode(state, context, n, h) && groupFollows(context, g, h)) return false;
      if (nodeDependsOnGroup(state, context, n, h) && groupFollows(context, h, g)) return false;
    }
    return true;
  };
  for (std::uint32_t n = 0; n < graph->nodeCount; ++n) {
    HwInstruction* inst = getDependencyNodeInstruction(graph, n);
    // The carrier will depend on the dual, so a node that the dual already follows would close a
    // cycle.
    if (inst == nullptr || follows(graph, dualNode, n)) continue;
    // The old result will exist in an internal register alone, so it must have a fixed register
    // and no use outside the block.
    if (!fitsDualSourceSlots(state, inst, k) || !isUnpredicated(inst) || inst->destinations[0].isIndexed() ||
        isArgumentUsedOutsideBlock(state, &inst->destinations[0], block))
      continue;
    if (!orderAllows(n)) continue;
    const std::int32_t carried = groupOf(state, inst);
    // Another group would have to be merged with the dual's, which is the work of
    // routeResultToGroup.
    if (carried != NO_PAIRING_GROUP && carried != dualInfo->group) continue;
    if (!successorsAllowCarrier(state, context, dual, result, n, false)) continue;
    checkBackend(state, inst->destinationCount == 1);
    HwInstruction* memberReader = nullptr;
    HwInstruction* orderingReader = nullptr;
    // Tests whether the readers of the candidate's own result can take it from an internal
    // register. The two readers found here are handed to applyResultRouting once the conversion is
    // done.
    if (!checkResultRouting(state, context, block, dual, n, &inst->destinations[0], nullptr, &memberReader,
                            &orderingReader))
      continue;

    // The conversion replaces destination 0 with the dual's result, but the routing at the end
    // still needs the register that was there.
    const HwArgument own = inst->destinations[0];
    convertToCarrierDual(state, block, inst, dual, d, k, k);
    const HwArgument carriedResult = inst->destinations[DUAL_SINGLE_RESULT];
    readInternalRegister(state, inst, &carriedResult, k);
    addDependency(state, graph, dualNode, n);
    for (std::uint32_t h = 0; h < context->groupCount; ++h) {
      // With n in group g, a group h that depends on n has to follow g. The edge is entered in
      // both the direct and the transitive order, unless the transitive order already has it.
      if (h == g || groupFollows(context, h, g) || !groupDependsOnNode(state, context, n, h)) continue;
      checkBackend(state, !groupFollows(context, g, h));
      setGroupOrderEdge(context, h, g, 1);
      addGroupClosureEdge(context, h, g);
    }
    orderSuccessorReadersAfter(state, context, dualNode, &carriedResult, n);
    PairingInfo* info = requirePairingInfo(state, inst);
    // An instruction that already shares the dual's group keeps its place there and is not counted
    // again.
    if (info->group != dualInfo->group) {
      checkBackend(state, info->group == NO_PAIRING_GROUP);
      info->group = dualInfo->group;
      orderNodeInsideGroup(state, context, dual, n);
      appendFollower(state, dual, inst);
      ++context->groups[g].memberCount;
    }
    applyResultRouting(state, block, context, dual, n, &own, nullptr, k, memberReader, orderingReader);
    return true;
  }
  return false;
}

}  // namespace vorna
