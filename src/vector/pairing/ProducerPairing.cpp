// Pairing through internal-register producers.
#include "vector/pairing/ProducerPairing.h"

#include "machine/BackendError.h"
#include "machine/BackendState.h"
#include "machine/ChainQueries.h"
#include "machine/DependencyGraph.h"
#include "machine/HwFunction.h"
#include "machine/HwInstruction.h"
#include "machine/HwOpcodeDescriptor.h"
#include "machine/HwPredicates.h"
#include "machine/OperandEditing.h"
#include "machine/RegisterChain.h"
#include "vector/pairing/DualBuilding.h"
#include "vector/pairing/DualUnitFlags.h"
#include "vector/pairing/GroupOrderChecks.h"
#include "vector/pairing/PairingRecords.h"

namespace vorna {

namespace {

// The low four bits set. A producer with a narrower mask, such as 7, leaves part of the register
// unwritten and is turned down.
constexpr std::uint32_t FULL_WRITE_MASK = 15;

// The check has to come before the cast: a negative node number such as -1 would become 4294967295
// and name a node far outside the graph.
std::uint32_t nodeOf(BackendState* state, const HwInstruction* inst) {
  checkBackend(state, inst->dependencyNode >= 0);
  return static_cast<std::uint32_t>(inst->dependencyNode);
}

// Whether node b must follow node a.
bool follows(DependencyGraph* graph, std::uint32_t b, std::uint32_t a) { return dependsOn(graph, b, a, 1) != 0; }

bool isGrouped(BackendState* state, const HwInstruction* inst) {
  return requirePairingInfo(state, inst)->group != NO_PAIRING_GROUP;
}

// Looks at destination 0 alone, so it suits an instruction that has not been turned into a dual.
bool writesInternalRegister(const HwInstruction* inst) {
  return inst->destinations[0].registerType == REG_BLOCK_LOCAL;
}

// The slot layout of the dual's source slots: the common factor, then the second and third
// slots; the second layout moves the common factor to slot 2.
struct SlotLayout {
  std::uint32_t common, second, third;
};
// With coreFlag zero the common factor sits in slot 0 and the other factors in slots 1 and 2.
// Otherwise it sits in slot 2 and they sit in slots 0 and 1.
SlotLayout slotLayout(const PairingContext* context) {
  return context->coreFlag != 0 ? SlotLayout{2, 0, 1} : SlotLayout{0, 1, 2};
}

// Slots that read the register of `operand` read internal register k instead.
void readInternalWhereEqual(BackendState* state, HwInstruction* dual, const HwArgument& operand, std::uint32_t k) {
  // `operand` must not refer to a slot of this dual, because rewriting that slot would change what
  // the later slots are compared with. The callers pass local copies.
  for (std::uint32_t slot = 0; slot < DUAL_SLOT_COUNT; ++slot)
    if (argumentsEqual(&dual->sources[slot], &operand)) setSourceRegister(state, dual, slot, REG_BLOCK_LOCAL, k, FORMAT_WORD);
}

std::uint32_t negateWord(BackendState* state, const HwInstruction* inst, std::uint32_t i) {
  return isSourceNegated(state, inst, i) != 0 ? 1 : 0;
}

// Units 4 and 5 multiply the common factor (slot 0, or slot 1 on the second layout for unit
// 5) by each instruction's other factor.
void selectProductSlots(std::uint32_t* w, bool secondLayout) {
  // In both layouts unit 4 gets the common factor times the `second` slot and unit 5 the common
  // factor times the `third` slot. With the second layout that is slot 0 times slot 2 and slot 1
  // times slot 2. The callers rely on this when they fill the slots through SlotLayout.
  w[DUAL_UNIT4_FIRST] = SELECT_SLOT0;
  w[DUAL_UNIT4_SECOND] = secondLayout ? SELECT_SLOT2 : SELECT_SLOT1;
  w[DUAL_UNIT5_FIRST] = secondLayout ? SELECT_SLOT1 : SELECT_SLOT0;
  w[DUAL_UNIT5_SECOND] = SELECT_SLOT2;
}

}  // namespace

// Tests the operand, then the instruction that defines it, then the order of the graph and the
// groups. It changes nothing, so a caller can try another operand choice after a false, and it
// writes the two outputs only on success. Conditions that merely rule a producer out return false,
// while a broken chain or graph fails checkBackend.
bool findInternalRegisterProducer(BackendState* state, PairingContext* context, HwBlock* block, std::uint32_t a,
                                  HwInstruction* reader, std::uint32_t b, HwInstruction* partner,
                                  const HwArgument& operand, std::uint32_t* producerNode, HwInstruction** producer) {
  if (operand.registerType != REG_TEMPORARY || operand.isIndexed()) return false;
  // Only full-word values fit an internal register.
  if (operand.dataFormat != FORMAT_WORD) return false;
  RegisterChain* chain = findRegisterChainOrNone(state, REG_TEMPORARY, operand.registerNumber);
  // Once redirected, the producer no longer writes the temporary, so a use in another block would
  // lose its value.
  if (chain == nullptr || isRegisterUsedOutsideBlock(state, chain, block) != 0) return false;

  const ChainEntry* definition = chain->definition;
  // The owner may be cast to an instruction only if the entry is a destination, hence the check
  // before the cast.
  checkBackend(state, definition != nullptr && definition->kind == ENTRY_DESTINATION);
  auto* p = static_cast<HwInstruction*>(definition->owner);
  checkBackend(state, p->block == block && p->dependencyNode >= 0 && nodeOf(state, p) != a);
  const std::uint32_t pNode = nodeOf(state, p);
  // The partner is deleted when the dual is committed, so it cannot stay behind as the producer.
  if (pNode == b) return false;
  // A predicated producer might not write, and the dual would then read whatever the internal
  // register held before.
  if (!isUnpredicated(p)) return false;
  checkBackend(state, definition->index < p->destinationCount);
  // Routing rewrites destination 0 and nothing else, so the producer needs a single destination
  // that it writes in full.
  if (p->writeMasks[definition->index] != FULL_WRITE_MASK || p->destinationCount >= 2 || p->opcode == DUAL_OPCODE)
    return false;
  // The reader must be the sole use of the temporary, since another reader would find a register
  // that is no longer written.
  if (!isDestinationOperandAllowed(state, p, 0, REG_BLOCK_LOCAL, NO_INDEX_REGISTER) || mustKeepOrder(state, p) ||
      soleUseSourceIndex(state, reader, &operand) < 0)
    return false;

  DependencyGraph* graph = requirePairingGraph(state, context);
  for (const HwInstruction* w = context->orderKeepingHead; w; w = requirePairingInfo(state, w)->nextOrderKeeping) {
    const std::uint32_t n = nodeOf(state, w);
    // Producer and dual end up in one group. An order-keeping instruction w on a path from the
    // producer through w to A or B would have to run in the middle of that group, so the producer
    // is refused.
    if (follows(graph, n, pNode) && (follows(graph, a, n) || follows(graph, b, n))) return false;
  }
  const PairingInfo* partnerInfo = requirePairingInfo(state, partner);
  for (std::uint32_t g = 0; g < context->groupCount; ++g) {
    if (!groupDependsOnNode(state, context, pNode, g)) continue;
    // Group g already waits for the producer. If A or B in turn waits for g, a group holding both
    // the producer and the dual would wait for g while g waits for it.
    if (nodeDependsOnGroup(state, context, a, g) || nodeDependsOnGroup(state, context, b, g)) return false;
    checkBackend(state, !isGrouped(state, reader));
    // If the dual takes the partner's place in its group, the producer joins that group too, so
    // the same cycle through g has to be ruled out for it.
    if (partnerInfo->group != NO_PAIRING_GROUP &&
        groupDependsOnGroup(state, context, static_cast<std::uint32_t>(partnerInfo->group), g))
      return false;
  }
  *producerNode = pNode;
  *producer = p;
  return true;
}

// Redirects the result, then links the producer into the doubly linked member list. The group's
// memberCount is left to commitProducerPairing, which adds the new members in one step.
void routeProducerToInternalRegister(BackendState* state, PairingContext* context, HwInstruction* producer,
                                     std::uint32_t k, std::uint32_t g, HwInstruction* before) {
  setDestinationRegister(state, producer, 0, REG_BLOCK_LOCAL, k, FORMAT_WORD);
  PairingInfo* info = requirePairingInfo(state, producer);
  checkBackend(state, g < context->groupCount);
  if (before != nullptr) {
    PairingInfo* beforeInfo = requirePairingInfo(state, before);
    // With members M and `before`, the list becomes M, producer, `before`. The old link is read
    // first because it is overwritten below.
    HwInstruction* previous = beforeInfo->previousMember;
    info->previousMember = previous;
    info->nextMember = before;
    if (previous != nullptr) {
      requirePairingInfo(state, previous)->nextMember = producer;
    } else {
      // A member without a predecessor has to be the head of group g, and the check catches a
      // `before` that belongs elsewhere. lastMember needs no change, as `before` still comes after
      // the producer.
      checkBackend(state, context->groups[g].firstMember == before);
      context->groups[g].firstMember = producer;
    }
    beforeInfo->previousMember = producer;
  } else {
    addPairingGroupMember(state, context, g, producer);
  }
  checkBackend(state, info->group == NO_PAIRING_GROUP);
  info->group = static_cast<std::int32_t>(g);
}

// Expects a dual whose words, slots and result destinations the caller has filled in. It settles
// the group and its count, completes the dual, links the producers, puts the dual behind them and
// deletes X and Y last, because Y's links are read until then. A null producer2 means that there
// is a single producer.
void commitProducerPairing(BackendState* state, PairingContext* context, HwInstruction* x, HwInstruction* y,
                           std::uint32_t order, HwInstruction* dual, HwInstruction* producer1,
                           HwInstruction* producer2) {
  // Y's group links are handed to the dual below but X's are not, so X must not be in a group.
  checkBackend(state, !isGrouped(state, x));
  PairingInfo* yInfo = requirePairingInfo(state, y);
  const bool yGrouped = yInfo->group != NO_PAIRING_GROUP;
  const std::uint32_t g =
      yGrouped ? static_cast<std::uint32_t>(yInfo->group) : createPairingGroup(state, context, CHAIN_GROUP);
  checkBackend(state, g < context->groupCount);
  // Counts the producers, and the dual only if the group is new, since in an existing group it
  // replaces Y. Two producers and a new group add 3; one producer and a grouped Y add 1.
  context->groups[g].memberCount += (producer2 != nullptr ? 2 : 1) + (yGrouped ? 0 : 1);

  std::uint32_t* w = dualWords(dual);
  // A two-result dual delivers through its result 1 and result 2 destinations, so its
  // single-result destination gets a fresh temporary that clashes with no other value.
  if (w[DUAL_TWO_RESULTS] != 0)
    setDestinationRegister(state, dual, DUAL_SINGLE_RESULT, REG_TEMPORARY, newTemporary(state), FORMAT_WORD);
  recomputeDualUnitFlags(state, dual);
  bindConstantSources(state, dual);

  if (producer2 != nullptr) {
    DependencyGraph* graph = requirePairingGraph(state, context);
    // The new edge puts producer1 before producer2. A path the other way would close a cycle,
    // which the pairing functions rule out before they create the dual.
    checkBackend(state, !follows(graph, nodeOf(state, producer1), nodeOf(state, producer2)));
    addDependency(state, graph, nodeOf(state, producer1), nodeOf(state, producer2));
  }
  // Both producers are inserted directly before Y in turn, which gives the order producer1,
  // producer2, Y.
  HwInstruction* before = yGrouped ? y : nullptr;
  // `order` has to agree with the dual's selectors: with order 1, producer1 writes internal
  // register 1 and producer2 writes 0.
  routeProducerToInternalRegister(state, context, producer1, order, g, before);
  if (producer2 != nullptr) {
    routeProducerToInternalRegister(state, context, producer2, 1 - order, g, before);
    appendFollower(state, producer1, producer2);
  }
  // The follower links run from producer1 through producer2 to the dual, or straight from
  // producer1 to the dual when it is the sole producer.
  appendFollower(state, producer2 != nullptr ? producer2 : producer1, dual);

  PairingInfo* dualInfo = requirePairingInfo(state, dual);
  if (!yGrouped) {
    addPairingGroupMember(state, context, g, dual);
  } else {
    // Read after the producers were inserted, so `previous` is the last producer and not Y's
    // former neighbour. Reading it earlier would drop the producers from the list.
    HwInstruction* previous = yInfo->previousMember;
    HwInstruction* next = yInfo->nextMember;
    dualInfo->previousMember = previous;
    dualInfo->nextMember = next;
    if (previous != nullptr) {
      PairingInfo* previousInfo = requirePairingInfo(state, previous);
      checkBackend(state, previousInfo->nextMember == y);
      previousInfo->nextMember = dual;
    }
    if (next != nullptr) {
      PairingInfo* nextInfo = requirePairingInfo(state, next);
      checkBackend(state, nextInfo->previousMember == y);
      nextInfo->previousMember = dual;
    }
    PairingGroup& group = context->groups[g];
    if (group.firstMember == y) group.firstMember = dual;
    if (group.lastMember == y) group.lastMember = dual;
    // What read Y's internal-register result now reads the dual's.
    dualInfo->firstFollower = yInfo->firstFollower;
    // The followers now belong to the dual, so Y's record lets go of them before Y is deleted.
    yInfo->firstFollower = nullptr;
    dualInfo->routesResult1 |= yInfo->routesResult1;
    dualInfo->routesResult2 |= yInfo->routesResult2;
  }
  dualInfo->group = static_cast<std::int32_t>(g);
  // From here on callers must not touch X or Y, nor references into their operands.
  deleteInstructionWithInfo(state, y);
  deleteInstructionWithInfo(state, x);
}

// Tries which factor of either product stays in a slot and which comes from a producer. The first
// choice that passes the tests is built and committed, with X's producer as p1 and Y's as p2.
// Before the dual is created nothing has changed, so a failed attempt can simply move on to the
// next.
bool pairProductsThroughProducers(BackendState* state, PairingContext* context, HwBlock* block, HwInstruction* x,
                                  HwInstruction* y) {
  DependencyGraph* graph = requirePairingGraph(state, context);
  const std::uint32_t xn = nodeOf(state, x), yn = nodeOf(state, y);
  // The slot paired with internal register 1; slot 1 is always paired with internal register 0.
  const std::uint32_t s = context->coreFlag != 0 ? 2 : 0;
  // A row gives kx and ky, the factors placed in slots; factors 1 - kx and 1 - ky come from
  // producers. With {1, 0}, X keeps source 1 and takes source 0 from its producer, while Y does
  // the reverse.
  const std::uint32_t attempts[4][2] = {{1, 1}, {1, 0}, {0, 1}, {0, 0}};
  for (const auto& attempt : attempts) {
    const std::uint32_t kx = attempt[0], ky = attempt[1];
    bool yFirst;
    // When yFirst is set, Y's factor takes slot 1 and unit 4, and X's takes slot s and unit 5.
    if (canPlaceDualSource(state, block, s, x, kx) && canPlaceDualSource(state, block, 1, y, ky))
      yFirst = true;
    else if (canPlaceDualSource(state, block, 1, x, kx) && canPlaceDualSource(state, block, s, y, ky))
      yFirst = false;
    else
      continue;
    // The dual reads these factors through the internal-register selectors, and the words set
    // below carry no modifier for them.
    if (hasSourceModifier(state, x, 1 - kx) || hasSourceModifier(state, y, 1 - ky)) continue;
    std::uint32_t p1Node = 0, p2Node = 0;
    HwInstruction* p1 = nullptr;
    HwInstruction* p2 = nullptr;
    // p1Node must not follow p2Node because the commit orders p1 before p2.
    if (!findInternalRegisterProducer(state, context, block, xn, x, yn, y, x->sources[1 - kx], &p1Node, &p1) ||
        !findInternalRegisterProducer(state, context, block, yn, y, xn, x, y->sources[1 - ky], &p2Node, &p2) ||
        follows(graph, p1Node, p2Node) || pairStraddlesGroup(state, context, xn, yn) ||
        !pairKeepsGroupsAcyclic(state, context, xn, yn, -1))
      continue;

    std::uint32_t node = 0;
    HwInstruction* dual = createDualInstruction(state, block, static_cast<std::int32_t>(xn),
                                                static_cast<std::int32_t>(yn), &node, x);
    std::uint32_t* w = dualWords(dual);
    // Unit 4 multiplies slot 1 by internal register 0, unit 5 slot s by internal register 1.
    w[DUAL_UNIT4_FIRST] = SELECT_SLOT1;
    w[DUAL_UNIT4_SECOND] = SELECT_INTERNAL0;
    // s is 0 or 2, so this picks slot 0 or slot 2, relying on consecutive values of the slot
    // selectors.
    w[DUAL_UNIT5_FIRST] = SELECT_SLOT0 + s;
    w[DUAL_UNIT5_SECOND] = SELECT_INTERNAL1;
    setDualResultUnits(state, dual, DUAL_UNIT_MUL4, DUAL_UNIT_MUL5);
    HwInstruction* first = yFirst ? y : x;
    HwInstruction* other = yFirst ? x : y;
    // Slot and destination have to come from the same product: unit 4 reads slot 1 and feeds
    // result 1, so both belong to `first`. Slot s, unit 5 and result 2 belong to `other` in the
    // same way.
    copySourceToDualSlot(state, dual, 1, first, yFirst ? ky : kx);
    transferDestinationArgument(state, dual, DUAL_RESULT1, first, 0);
    copySourceToDualSlot(state, dual, s, other, yFirst ? kx : ky);
    transferDestinationArgument(state, dual, DUAL_RESULT2, other, 0);
    w[DUAL_TWO_RESULTS] = 1;
    // Internal register 0 must hold the produced factor of `first`. When Y is first, order 1
    // therefore sends p1 to register 1 and p2 to register 0.
    commitProducerPairing(state, context, x, y, yFirst ? 1 : 0, dual, p1, p2);
    return true;
  }
  return false;
}

bool pairMultiplyAddsThroughProducers(BackendState* state, PairingContext* context, HwBlock* block,
                                      HwInstruction* x, HwInstruction* y) {
  DependencyGraph* graph = requirePairingGraph(state, context);
  const std::uint32_t xn = nodeOf(state, x), yn = nodeOf(state, y);
  const SlotLayout layout = slotLayout(context);
  const bool secondLayout = context->coreFlag != 0;
  const std::uint32_t attempts[4][2] = {{0, 0}, {0, 1}, {1, 0}, {1, 1}};
  for (const auto& attempt : attempts) {
    const std::uint32_t i = attempt[0], j = attempt[1];
    // For X = a * b + c and Y = d * a + e the match is i = 0, j = 1. X's copy of a fills the
    // common slot, and b (source 1 - i) and d (source 1 - j) are left for the other two.
    if (!sameSourceOperand(state, x, i, y, j) || !canPlaceDualSource(state, block, layout.common, x, i)) continue;
    // With the first layout the first instruction's addend cannot be negated.
    if (!secondLayout && isSourceNegated(state, x, 2) != 0) continue;
    // The first instruction uses units 4 and 2, the other one units 5 and 3. If Y goes first, the
    // first layout's rule against a negated addend applies to Y.
    bool xFirst;
    if (canPlaceDualSource(state, block, layout.second, x, 1 - i) &&
        canPlaceDualSource(state, block, layout.third, y, 1 - j))
      xFirst = true;
    else if ((secondLayout || isSourceNegated(state, y, 2) == 0) &&
             canPlaceDualSource(state, block, layout.third, x, 1 - i) &&
             canPlaceDualSource(state, block, layout.second, y, 1 - j))
      xFirst = false;
    else
      continue;
    // The code below carries over the negation of an addend but not an absolute value, so dropping
    // it would change the result.
    if (isSourceAbsolute(state, x, 2) != 0 || isSourceAbsolute(state, y, 2) != 0) continue;
    std::uint32_t p1Node = 0, p2Node = 0;
    HwInstruction* p1 = nullptr;
    HwInstruction* p2 = nullptr;
    if (!findInternalRegisterProducer(state, context, block, xn, x, yn, y, x->sources[2], &p1Node, &p1) ||
        !findInternalRegisterProducer(state, context, block, yn, y, xn, x, y->sources[2], &p2Node, &p2) ||
        follows(graph, p1Node, p2Node) || pairStraddlesGroup(state, context, xn, yn) ||
        !pairKeepsGroupsAcyclic(state, context, xn, yn, -1))
      continue;

    // With X first, p1 writes internal register 0, the one that unit 2 adds, and p2 writes
    // register 1 for unit 3.
    const std::uint32_t order = xFirst ? 0 : 1;
    const HwArgument xAddend = x->sources[2];
    const HwArgument yAddend = y->sources[2];
    std::uint32_t node = 0;
    HwInstruction* dual = createDualInstruction(state, block, static_cast<std::int32_t>(xn),
                                                static_cast<std::int32_t>(yn), &node, x);
    std::uint32_t* w = dualWords(dual);
    // Unit 4 multiplies the common factor by the first instruction's other factor, unit 5 by
    // the second's; unit 2 adds internal register 0 to unit 4, unit 3 internal register 1 to unit 5.
    selectProductSlots(w, secondLayout);
    w[DUAL_UNIT2_FIRST] = SELECT_UNIT4;
    w[DUAL_UNIT2_SECOND] = SELECT_INTERNAL0;
    w[DUAL_UNIT3_FIRST] = SELECT_INTERNAL1;
    w[DUAL_UNIT3_SECOND] = SELECT_UNIT5;
    setDualResultUnits(state, dual, DUAL_UNIT_ADD2, DUAL_UNIT_ADD3);
    HwInstruction* first = xFirst ? x : y;
    HwInstruction* second = xFirst ? y : x;
    // The addends are the second operand of unit 2 and the first of unit 3, so their negation goes
    // into exactly these two words.
    w[DUAL_NEGATE_UNIT2_SECOND] = negateWord(state, first, 2);
    w[DUAL_NEGATE_UNIT3_FIRST] = negateWord(state, second, 2);
    copySourceToDualSlot(state, dual, layout.second, first, xFirst ? 1 - i : 1 - j);
    copySourceToDualSlot(state, dual, layout.third, second, xFirst ? 1 - j : 1 - i);
    copySourceToDualSlot(state, dual, layout.common, x, i);
    // A factor that is also an addend reads it where its producer leaves it.
    readInternalWhereEqual(state, dual, xAddend, order);
    // The register numbers must match what the commit gives the producers: `order` for X's and 1 -
    // `order` for Y's.
    readInternalWhereEqual(state, dual, yAddend, 1 - order);
    transferDestinationArgument(state, dual, DUAL_RESULT1, first, 0);
    transferDestinationArgument(state, dual, DUAL_RESULT2, second, 0);
    w[DUAL_TWO_RESULTS] = 1;
    commitProducerPairing(state, context, x, y, order, dual, p1, p2);
    return true;
  }
  return false;
}

bool pairMultiplyAddWithProduct(BackendState* state, PairingContext* context, HwBlock* block, std::uint32_t m,
                                HwInstruction* multiplyAdd, std::uint32_t p, HwInstruction* product) {
  checkBackend(state, !writesInternalRegister(multiplyAdd));
  const HwArgument& productDestination = product->destinations[0];
  const bool productInternal = productDestination.registerType == REG_BLOCK_LOCAL;
  // A dual can leave its results in internal registers 0 and 1, so a product that writes a higher
  // one cannot move into it.
  if (productInternal && productDestination.registerNumber >= 2) return false;
  const SlotLayout layout = slotLayout(context);
  const bool secondLayout = context->coreFlag != 0;
  // Layout A computes the multiply-add with unit 2 and the product with unit 5; layout B
  // the product with unit 4 and the multiply-add with unit 3.
  bool allowA = true, allowB = true;
  if (productInternal) {
    // The producer is inserted just before the product, so a product in a group has to be that
    // group's first member.
    if (requirePairingInfo(state, product)->previousMember != nullptr) return false;
    // Unit 5 delivers result 2, which goes with internal register 1, and unit 4 result 1, which
    // goes with register 0. A product that writes register 1 thus forces layout A.
    allowA = productDestination.registerNumber == 1;
    allowB = productDestination.registerNumber == 0;
  }
  const PairingInfo* productInfo = requirePairingInfo(state, product);
  for (std::uint32_t i = 0; i < 2; ++i) {
    for (std::uint32_t j = 0; j < 2; ++j) {
      if (!sameSourceOperand(state, multiplyAdd, i, product, j) ||
          !canPlaceDualSource(state, block, layout.common, multiplyAdd, i) || isSourceAbsolute(state, multiplyAdd, 2) != 0)
        continue;
      std::uint32_t qNode = 0;
      HwInstruction* q = nullptr;
      if (!findInternalRegisterProducer(state, context, block, m, multiplyAdd, p, product, multiplyAdd->sources[2],
                                        &qNode, &q))
        continue;
      // Layout A on the first layout has no way to negate the addend in the dual, so the sign must
      // move into a producer that is a multiply: for 2 * 3 the wanted -6 comes from (-2) * 3.
      // Layout B negates at unit 3 with either slot layout.
      const bool negated = isSourceNegated(state, multiplyAdd, 2) != 0;
      bool layoutA;
      if (allowA && (!negated || secondLayout || q->opcode == HwOpcode::MULTIPLY) &&
          canPlaceDualSource(state, block, layout.second, multiplyAdd, 1 - i) &&
          canPlaceDualSource(state, block, layout.third, product, 1 - j))
        layoutA = true;
      else if (allowB && canPlaceDualSource(state, block, layout.third, multiplyAdd, 1 - i) &&
               canPlaceDualSource(state, block, layout.second, product, 1 - j))
        layoutA = false;
      else
        continue;
      if (pairStraddlesGroup(state, context, m, p) ||
          !pairKeepsGroupsAcyclic(state, context, m, p, productInfo->group))
        continue;

      const HwArgument addend = multiplyAdd->sources[2];
      std::uint32_t node = 0;
      HwInstruction* dual = createDualInstruction(state, block, static_cast<std::int32_t>(m),
                                                  static_cast<std::int32_t>(p), &node, multiplyAdd);
      std::uint32_t* w = dualWords(dual);
      selectProductSlots(w, secondLayout);
      // With the first layout a negated addend is computed negated by its product producer.
      const bool negateProducer = layoutA && negated && !secondLayout;
      if (layoutA) {
        w[DUAL_UNIT2_FIRST] = SELECT_UNIT4;
        w[DUAL_UNIT2_SECOND] = SELECT_INTERNAL0;
        setDualResultUnits(state, dual, DUAL_UNIT_ADD2, DUAL_UNIT_MUL5);
        w[DUAL_NEGATE_UNIT2_SECOND] = negated && secondLayout ? 1 : 0;
        copySourceToDualSlot(state, dual, layout.second, multiplyAdd, 1 - i);
        copySourceToDualSlot(state, dual, layout.third, product, 1 - j);
      } else {
        w[DUAL_UNIT3_FIRST] = SELECT_INTERNAL1;
        w[DUAL_UNIT3_SECOND] = SELECT_UNIT5;
        // The product takes result 1 and result 2 stays unused. The multiply-add leaves through
        // the single-result destination, which is fed by unit 3 below.
        setDualResultUnits(state, dual, DUAL_UNIT_MUL4, DUAL_NONE);
        w[DUAL_NEGATE_UNIT3_FIRST] = negated ? 1 : 0;
        copySourceToDualSlot(state, dual, layout.second, product, 1 - j);
        copySourceToDualSlot(state, dual, layout.third, multiplyAdd, 1 - i);
      }
      if (!secondLayout) checkBackend(state, w[DUAL_NEGATE_UNIT2_SECOND] == 0);
      copySourceToDualSlot(state, dual, layout.common, multiplyAdd, i);
      readInternalWhereEqual(state, dual, addend, layoutA ? 0 : 1);
      if (layoutA) {
        transferDestinationArgument(state, dual, DUAL_RESULT1, multiplyAdd, 0);
        // An internal product has no destination to transfer. Its readers pass to the dual in
        // commitProducerPairing, through the followers and the routing flags.
        if (productInternal)
          checkBackend(state, productDestination.registerNumber == 1);
        else
          transferDestinationArgument(state, dual, DUAL_RESULT2, product, 0);
        w[DUAL_TWO_RESULTS] = 1;
      } else {
        if (productInternal)
          checkBackend(state, productDestination.registerNumber == 0);
        else
          transferDestinationArgument(state, dual, DUAL_RESULT1, product, 0);
        // Zero also keeps the commit from replacing the single-result destination with a fresh
        // temporary.
        w[DUAL_TWO_RESULTS] = 0;
        w[DUAL_DESTINATION0_SOURCE] = DUAL_UNIT_ADD3;
        transferDestinationArgument(state, dual, DUAL_SINGLE_RESULT, multiplyAdd, 0);
      }
      // Flipping the sign of one factor negates the producer's whole result. That disturbs no
      // other instruction, because findInternalRegisterProducer required the multiply-add to be
      // its sole reader.
      if (negateProducer) toggleSourceNegate(state, q, 0);
      // The product is passed as Y because it may already have a group whose place the dual takes.
      // Order 0 makes q write internal register 0 for unit 2, order 1 register 1 for unit 3.
      commitProducerPairing(state, context, multiplyAdd, product, layoutA ? 0 : 1, dual, q, nullptr);
      return true;
    }
  }
  return false;
}

}  // namespace vorna
