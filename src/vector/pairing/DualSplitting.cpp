// Splitting a two-result dual instruction into single instructions.
#include "vector/pairing/DualSplitting.h"

#include "machine/AllocatorServices.h"
#include "machine/ArgumentQueries.h"
#include "machine/BackendError.h"
#include "machine/DependencyGraph.h"
#include "machine/HardwareConstantBank.h"
#include "machine/HwFunction.h"
#include "machine/HwInstruction.h"
#include "machine/HwOpcodeDescriptor.h"
#include "machine/HwPredicates.h"
#include "machine/InstructionPlacement.h"
#include "machine/OperandEditing.h"
#include "vector/pairing/DualBuilding.h"
#include "vector/pairing/DualUnitFlags.h"
#include "vector/pairing/GroupOrderChecks.h"
#include "vector/pairing/PairingRecords.h"

namespace vorna {

namespace {

// The single instruction that computes one result of a dual.
struct ResultRecipe {
  std::uint32_t opcode;
  std::uint32_t sourceCount;
  // Operand selectors of the dual in the source order of the new instruction; a multiply-add has
  // its factors at 0 and 1 and its addend at 2.
  std::uint32_t selectors[3];
  // Negation that the adder unit applied, to be added to whatever modifiers the operand already
  // has.
  bool negated[3];
};

bool isMultiplierOutput(std::uint32_t selector) { return selector == SELECT_UNIT4 || selector == SELECT_UNIT5; }
bool isSlot(std::uint32_t selector) { return selector >= SELECT_SLOT0 && selector <= SELECT_SLOT2; }

// Whether result k (1 or 2) has a single-instruction form; fills it.
bool buildRecipe(BackendState* state, const HwInstruction* dual, std::uint32_t k, ResultRecipe* recipe) {
  const std::uint32_t* w = dualWords(dual);
  // The parameter words at index 1 and 2 hold the units of the two results, so k indexes them
  // directly.
  const std::uint32_t unit = w[k];
  auto multiplierOperands = [&](std::uint32_t multiplier, std::uint32_t* selectors) {
    const std::uint32_t first = multiplier == SELECT_UNIT4 ? DUAL_UNIT4_FIRST : DUAL_UNIT5_FIRST;
    selectors[0] = w[first];
    // Relies on a unit's second operand word following its first.
    selectors[1] = w[first + 1];
  };
  *recipe = ResultRecipe{};
  if (unit == DUAL_UNIT_MUL4 || unit == DUAL_UNIT_MUL5) {
    recipe->opcode = HwOpcode::MULTIPLY;
    recipe->sourceCount = 2;
    // A unit number is passed where a selector is compared, so the two multipliers must have the
    // same numbers in both.
    multiplierOperands(unit, recipe->selectors);
  } else {
    checkBackend(state, unit == DUAL_UNIT_ADD2 || unit == DUAL_UNIT_ADD3);
    const std::uint32_t first = w[unit == DUAL_UNIT_ADD2 ? DUAL_UNIT2_FIRST : DUAL_UNIT3_FIRST];
    const std::uint32_t second = w[unit == DUAL_UNIT_ADD2 ? DUAL_UNIT2_SECOND : DUAL_UNIT3_SECOND];
    // Unit 2 may negate its second operand, unit 3 its first.
    const bool negatesSecond = unit == DUAL_UNIT_ADD2 && w[DUAL_NEGATE_UNIT2_SECOND] != 0;
    const bool negatesFirst = unit == DUAL_UNIT_ADD3 && w[DUAL_NEGATE_UNIT3_FIRST] != 0;
    // The sum of two products would need both multipliers, which no single instruction here
    // offers.
    if (isMultiplierOutput(first) && isMultiplierOutput(second)) return false;
    if (isMultiplierOutput(first) || isMultiplierOutput(second)) {
      // A negated product has no multiply-add form without touching a factor.
      if ((isMultiplierOutput(first) && negatesFirst) || (isMultiplierOutput(second) && negatesSecond)) return false;
      recipe->opcode = HwOpcode::MULTIPLY_ADD;
      recipe->sourceCount = 3;
      // Example: unit 3 adds negated internal register 1 to the output of unit 4. The recipe takes
      // unit 4's two operands as factors and internal register 1 as a negated third source.
      multiplierOperands(isMultiplierOutput(first) ? first : second, recipe->selectors);
      recipe->selectors[2] = isMultiplierOutput(first) ? second : first;
      // A negated product was refused above, so any negation left belongs to the addend.
      recipe->negated[2] = negatesFirst || negatesSecond;
    } else {
      recipe->opcode = HwOpcode::ADD;
      recipe->sourceCount = 2;
      recipe->selectors[0] = first;
      recipe->selectors[1] = second;
      recipe->negated[0] = negatesFirst;
      recipe->negated[1] = negatesSecond;
    }
  }
  for (std::uint32_t i = 0; i < recipe->sourceCount; ++i) {
    const std::uint32_t s = recipe->selectors[i];
    // Multiplier outputs have been resolved into their factors by now; anything but a slot or an
    // internal register is an internal error.
    checkBackend(state, s == SELECT_INTERNAL0 || s == SELECT_INTERNAL1 || isSlot(s));
  }
  // Only source 0 has to be a direct register operand. An internal register passes without the
  // test.
  const std::uint32_t s = recipe->selectors[0];
  return !isSlot(s) || isDirectRegisterOperand(state, dual, &dual->sources[s - SELECT_SLOT0]);
}

bool readsInternal(const HwInstruction* dual, std::uint32_t slot, std::uint32_t k) {
  const HwArgument& a = dual->sources[slot];
  return a.registerType == REG_BLOCK_LOCAL && a.registerNumber == k;
}

// The routed two-product form: its two products feed internal registers 0 and 1.
struct RoutedForm {
  bool internal1InFirstSlots;  // (a): a slot of the first product reads internal register 1
  bool internal0InOtherSlots;  // (b): a slot of the second product reads internal register 0
};

// Both products share one factor. With coreFlag clear they are slot 0 by slot 1 and slot 0 by slot
// 2; with it set, slot 0 by slot 2 and slot 1 by slot 2. Any other operand order is refused, even
// an equivalent one.
bool isRoutedTwoProductForm(const PairingContext* context, const HwInstruction* dual, RoutedForm* form) {
  const std::uint32_t* w = dualWords(dual);
  const std::uint32_t clear[4] = {SELECT_SLOT0, SELECT_SLOT1, SELECT_SLOT0, SELECT_SLOT2};
  const std::uint32_t set[4] = {SELECT_SLOT0, SELECT_SLOT2, SELECT_SLOT1, SELECT_SLOT2};
  const std::uint32_t* expected = context->coreFlag != 0 ? set : clear;
  if (w[DUAL_RESULT1_UNIT] != DUAL_UNIT_MUL4 || w[DUAL_RESULT2_UNIT] != DUAL_UNIT_MUL5) return false;
  for (std::uint32_t i = 0; i < 4; ++i)
    if (w[DUAL_UNIT4_FIRST + i] != expected[i]) return false;
  // The slots of each product, shared one first: 0 with 1 and 0 with 2 when coreFlag is clear, 2
  // with 0 and 2 with 1 when it is set.
  const std::uint32_t a0 = context->coreFlag != 0 ? 2 : 0, a1 = context->coreFlag != 0 ? 0 : 1;
  const std::uint32_t b0 = context->coreFlag != 0 ? 2 : 0, b1 = context->coreFlag != 0 ? 1 : 2;
  form->internal1InFirstSlots = readsInternal(dual, a0, 1) || readsInternal(dual, a1, 1);
  form->internal0InOtherSlots = readsInternal(dual, b0, 0) || readsInternal(dual, b1, 0);
  return true;
}

bool canBindZero(BackendState* state) { return getZeroConstantRegister(state, nullptr, nullptr); }

// Adds the instruction to the end of the context's order-keeping list, if it must keep its order.
// The links live in the pairing info, so that has to be attached first.
void appendOrderKeeping(BackendState* state, PairingContext* context, HwInstruction* inst) {
  if (!mustKeepOrder(state, inst)) return;
  requirePairingInfo(state, inst)->nextOrderKeeping = nullptr;
  if (context->orderKeepingTail == nullptr)
    context->orderKeepingHead = inst;
  else
    requirePairingInfo(state, context->orderKeepingTail)->nextOrderKeeping = inst;
  context->orderKeepingTail = inst;
}

HwInstruction* newSplitInstruction(BackendState* state, PairingContext* context, std::uint32_t opcode,
                                   std::uint32_t destinations) {
  HwInstruction* inst = createInstruction(state);
  setOpcodeWithDestinations(state, inst, opcode, destinations);
  // The pairing info comes before the append, which stores its link there. The new instruction is
  // not yet in a block; the caller inserts it.
  attachPairingInfo(state, inst);
  appendOrderKeeping(state, context, inst);
  return inst;
}

// Two one-result duals, each computing one product plus 0.0 into its destination and
// internal register, so that the routed readers still find the products there.
void splitRoutedTwoProducts(BackendState* state, PairingContext* context, HwBlock* block, HwInstruction* dual,
                            const RoutedForm& form) {
  std::uint32_t zeroType = 0, zeroNumber = 0;
  checkBackend(state, getZeroConstantRegister(state, &zeroType, &zeroNumber));
  for (std::uint32_t k = 0; k < 2; ++k) {
    HwInstruction* n = newSplitInstruction(state, context, DUAL_OPCODE, 5);
    std::uint32_t* w = dualWords(n);
    transferDestinationArgument(state, n, DUAL_SINGLE_RESULT, dual, DUAL_RESULT1 + k);
    w[DUAL_DESTINATION0_SOURCE] = DUAL_UNIT_ADD2;
    // Result k keeps its own internal register: the first dual names unit 2 for result 1 only, the
    // second for result 2 only.
    setDualResultUnits(state, n, k == 0 ? DUAL_UNIT_ADD2 : DUAL_NONE, k == 0 ? DUAL_NONE : DUAL_UNIT_ADD2);
    w[DUAL_UNIT2_FIRST] = SELECT_UNIT4;
    if (context->coreFlag == 0) {
      w[DUAL_UNIT2_SECOND] = SELECT_SLOT2;
      w[DUAL_UNIT4_FIRST] = SELECT_SLOT0;
      w[DUAL_UNIT4_SECOND] = SELECT_SLOT1;
      // Slot 0 holds the shared factor. Slot 1 takes the product's own one, from the dual's slot 1
      // for k = 0 and slot 2 for k = 1.
      copyDualSourceSlot(state, n, 0, dual, 0);
      copyDualSourceSlot(state, n, 1, dual, k + 1);
      setSourceRegister(state, n, 2, zeroType, zeroNumber, 0);
    } else {
      w[DUAL_UNIT2_SECOND] = SELECT_SLOT0;
      w[DUAL_UNIT4_FIRST] = SELECT_SLOT2;
      w[DUAL_UNIT4_SECOND] = SELECT_SLOT1;
      // Here slot 2 holds the shared factor, and slot 1 takes the dual's slot 0 for k = 0 and slot
      // 1 for k = 1. The 0.0 goes to slot 0.
      copyDualSourceSlot(state, n, 2, dual, 2);
      copyDualSourceSlot(state, n, 1, dual, k);
      setSourceRegister(state, n, 0, zeroType, zeroNumber, 0);
    }
    recomputeDualUnitFlags(state, n);
    // The second product goes first when its slots read what the first one writes.
    HwInstruction* before = k == 1 && form.internal0InOtherSlots ? block->lastInstruction : nullptr;
    // A null position appends, so at k = 1 the block's last instruction is the first product. If
    // instead the first product reads internal register 1, the plain order already suits; needing
    // both orders at once was refused by the caller.
    insertInstructionBefore(state, block, n, before);
  }
  // Both copies read the dual's slots, so it can be deleted only after the loop.
  deleteInstructionWithInfo(state, dual);
}

void unlinkFollower(BackendState* state, HwInstruction* leader, HwInstruction* inst) {
  PairingInfo* info = requirePairingInfo(state, leader);
  // Walks the links themselves, so removing the head needs no special case. An instruction that is
  // not on the list changes nothing.
  HwInstruction** link = &info->firstFollower;
  while (*link != nullptr && *link != inst) link = &requirePairingInfo(state, *link)->nextFollower;
  if (*link == inst) *link = requirePairingInfo(state, inst)->nextFollower;
}

// Takes the dual out of its group's member list and clears an emptied group's order.
void leaveGroup(BackendState* state, PairingContext* context, HwInstruction* dual) {
  PairingInfo* info = requirePairingInfo(state, dual);
  // A dual without a group has no member links or order to undo.
  if (info->group < 0) return;
  const auto g = static_cast<std::uint32_t>(info->group);
  checkBackend(state, g < context->groupCount);
  PairingGroup& group = context->groups[g];
  checkBackend(state, group.memberCount > 0);
  --group.memberCount;
  HwInstruction* previous = info->previousMember;
  HwInstruction* next = info->nextMember;
  if (previous != nullptr) {
    requirePairingInfo(state, previous)->nextMember = next;
    // A dual that reads its previous member's results is on that member's follower list.
    unlinkFollower(state, previous, dual);
  }
  if (next != nullptr) requirePairingInfo(state, next)->previousMember = previous;
  const bool wasFirst = group.firstMember == dual;
  // For a sole member previous and next are both null, so first and last both become null and the
  // count must have reached 0.
  if (group.lastMember == dual) group.lastMember = previous;
  if (wasFirst) group.firstMember = next;
  info->previousMember = info->nextMember = nullptr;
  if (wasFirst && group.lastMember == nullptr) checkBackend(state, group.memberCount == 0);
  // The order is wiped only for an emptied group; remaining members still depend on it.
  if (group.firstMember != nullptr || context->directOrder == nullptr) return;
  for (std::uint32_t h = 0; h < context->groupCount; ++h) {
    // Clears the edges both from and to group g, so that the empty group no longer constrains any
    // other.
    setGroupOrderEdge(context, g, h, 0);
    setGroupOrderEdge(context, h, g, 0);
  }
  for (std::uint32_t word = 0; word < context->orderRowWords; ++word) {
    // Row g starts at word g * orderRowWords: with two words a row, group 3 owns words 6 and 7.
    context->directOrder[g * context->orderRowWords + word] = 0;
    context->transitiveOrder[g * context->orderRowWords + word] = 0;
  }
}

}  // namespace

// Copies instead of moving, because the shared factor of a routed dual goes into both new duals.
void copyDualSourceSlot(BackendState* state, HwInstruction* to, std::uint32_t i, const HwInstruction* from,
                        std::uint32_t j) {
  checkBackend(state, to->opcode == DUAL_OPCODE && from->opcode == DUAL_OPCODE);
  checkBackend(state, i < DUAL_SLOT_COUNT && j < DUAL_SLOT_COUNT);
  // Each slot owns three consecutive modifier words, so slot 2 uses offsets 6 to 8. They must
  // travel with the operand, which is copied separately below.
  for (std::uint32_t word = 0; word < 3; ++word)
    dualWords(to)[DUAL_SLOT_MODIFIERS + 3 * i + word] = dualWords(from)[DUAL_SLOT_MODIFIERS + 3 * j + word];
  copySourceArgument(state, to, i, from, j);
}

// With rewriting set, the dependency graph and the groups are kept up to date; without it, only
// the block and the order-keeping list change, and routed results are allowed. A check-only call
// reports whether the split is possible and edits nothing.
bool splitDualInstruction(BackendState* state, PairingContext* context, HwBlock* block, std::int32_t node,
                          HwInstruction* dual, bool rewriting, bool checkOnly) {
  DependencyGraph* graph = block->dependencyGraph;
  checkBackend(state, graph != nullptr && dual->opcode == DUAL_OPCODE);
  const std::uint32_t* w = dualWords(dual);
  // Two results in use are a precondition, enforced even for a check-only call, not a reason to
  // refuse.
  checkBackend(state, w[DUAL_TWO_RESULTS] != 0 && dual->destinations[DUAL_RESULT1].registerType != REG_NO_CHANNELS &&
                          dual->destinations[DUAL_RESULT2].registerType != REG_NO_CHANNELS);
  ResultRecipe recipes[2];
  bool accepted = buildRecipe(state, dual, 1, &recipes[0]) && buildRecipe(state, dual, 2, &recipes[1]);
  const PairingInfo* info = requirePairingInfo(state, dual);
  const bool routed = info->routesResult1 != 0 || info->routesResult2 != 0;
  RoutedForm form{};
  if (routed) {
    checkBackend(state, !rewriting);
    // For a routed dual this replaces the recipe verdict. Each product may read the internal
    // register the other writes, but not both at once, since neither order would then work.
    accepted = isRoutedTwoProductForm(context, dual, &form) &&
               !(form.internal1InFirstSlots && form.internal0InOtherSlots) && canBindZero(state);
  }
  if (checkOnly) return accepted;
  // A caller that commits must already have a positive check; a refusal at this point is an
  // internal error.
  checkBackend(state, accepted);
  if (routed) {
    splitRoutedTwoProducts(state, context, block, dual, form);
    return true;
  }

  std::uint32_t nodes[2] = {0, 0};
  for (std::uint32_t k = 0; k < 2; ++k) {
    const ResultRecipe& recipe = recipes[k];
    HwInstruction* inst = newSplitInstruction(state, context, recipe.opcode, 1);
    transferDestinationArgument(state, inst, 0, dual, DUAL_RESULT1 + k);
    bool readsInternalRegister = false;
    for (std::uint32_t i = 0; i < recipe.sourceCount; ++i) {
      const std::uint32_t s = recipe.selectors[i];
      if (isSlot(s)) {
        copySourceArgument(state, inst, i, dual, s - SELECT_SLOT0);
        *getSourceModifiers(state, inst, i) = *getSourceModifiers(state, dual, s - SELECT_SLOT0);
      } else {
        // The selector value itself serves as the internal register number.
        setSourceRegister(state, inst, i, REG_BLOCK_LOCAL, s, 0);
        readsInternalRegister = true;
      }
      // Toggles after the modifiers are copied, so an operand that was already negated ends up
      // positive; copying later would overwrite the change.
      if (recipe.negated[i]) toggleSourceNegate(state, inst, i);
    }
    insertInstructionBefore(state, block, inst, nullptr);
    if (!rewriting) continue;
    nodes[k] = addDependencyNode(graph, inst);
    if (readsInternalRegister) {
      // The internal register holds a value of the group member before the dual.
      HwInstruction* previous = info->previousMember;
      checkBackend(state, info->group >= 0 && previous != nullptr);
      // The new instruction joins the group by number and count and hangs on the previous member's
      // follower list, not in the member chain.
      appendFollower(state, previous, inst);
      requirePairingInfo(state, inst)->group = info->group;
      ++context->groups[info->group].memberCount;
    }
  }
  if (rewriting) {
    // This must wait until the loop is done, because it clears the previousMember link the loop
    // reads.
    leaveGroup(state, context, dual);
    // A negative node argument means the dual's own dependency node.
    const std::int32_t dualNode = node >= 0 ? node : dual->dependencyNode;
    checkBackend(state, dualNode >= 0);
    // The two new nodes take over from the dual's node in the graph, so both must have been added
    // before.
    splitDependencyNode(graph, nodes, static_cast<std::uint32_t>(dualNode));
  }
  // Comes last because the recipes' operands, the pairing info and the node number are all read
  // from the dual until here.
  deleteInstructionWithInfo(state, dual);
  return true;
}

}  // namespace vorna
