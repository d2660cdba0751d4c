// The pairing matcher.
#include "vector/pairing/PairingMatcher.h"

#include "machine/BackendError.h"
#include "machine/BackendState.h"
#include "machine/ChainEntry.h"
#include "machine/ChainQueries.h"
#include "machine/DependencyGraph.h"
#include "machine/HwFunction.h"
#include "machine/HwInstruction.h"
#include "machine/HwPredicates.h"
#include "machine/InstructionPosition.h"
#include "machine/OperandEditing.h"
#include "machine/WordBlockList.h"
#include "vector/pairing/ChainRewrites.h"
#include "vector/pairing/DualBuilding.h"
#include "vector/pairing/DualUnitFlags.h"
#include "vector/pairing/GroupOrderChecks.h"
#include "vector/pairing/PairingRecords.h"
#include "vector/pairing/ProducerPairing.h"

namespace vorna {

namespace {

// The opcodes the patterns describe: a sum (6), a product (8), a multiply-add (9) and a
// three-source operation paired only through the tables (11). Their descriptors carry the
// pairable flag.
bool isPairableOpcode(std::uint32_t opcode) {
  return opcode == HwOpcode::ADD || opcode == HwOpcode::MULTIPLY || opcode == HwOpcode::MULTIPLY_ADD ||
         opcode == HwOpcode::OPCODE_11_UNNAMED;
}

// A missing node is an internal error here, so a caller that may meet an instruction without one
// tests dependencyNode first, as findFinishingInstruction does.
std::uint32_t nodeOf(BackendState* state, const HwInstruction* inst) {
  checkBackend(state, inst->dependencyNode >= 0);
  return static_cast<std::uint32_t>(inst->dependencyNode);
}

// Whether node b must follow node a.
bool follows(DependencyGraph* graph, std::uint32_t b, std::uint32_t a) { return dependsOn(graph, b, a, 1) != 0; }
// Each query covers one direction only, so both are needed to show that two nodes are independent.
bool ordered(DependencyGraph* graph, std::uint32_t a, std::uint32_t b) {
  return follows(graph, a, b) || follows(graph, b, a);
}

bool hasIndexedResult(const HwInstruction* inst) {
  return inst->destinationCount != 0 && inst->destinations[0].isIndexed();
}

bool isGrouped(BackendState* state, const HwInstruction* inst) {
  return requirePairingInfo(state, inst)->group != NO_PAIRING_GROUP;
}

// A single unpredicated pairable instruction whose result is not indexed.
bool isPairCandidate(BackendState* state, const HwInstruction* inst) {
  return !isGrouped(state, inst) && inst->destinationCount == 1 && isUnpredicated(inst) &&
         isPairableOpcode(inst->opcode) && !hasIndexedResult(inst);
}

// Expects x before y. With a limit of 20, positions 100 and 120 may still pair, while 100 and 121
// may not.
bool beyondDistance(const PairingContext* context, const HwInstruction* x, const HwInstruction* y) {
  return context->distanceLimit != NO_PAIRING_DISTANCE_LIMIT &&
         instructionPosition(y) - instructionPosition(x) > static_cast<std::int64_t>(context->distanceLimit);
}

// Counts the first three sources only, which leaves out a dual's internal-register sources 3 and
// 4. A slot holding an immediate vector takes no part in the count.
std::uint32_t slotsInUse(const HwInstruction* inst) {
  std::uint32_t count = 0;
  for (std::uint32_t i = 0; i < DUAL_SLOT_COUNT && i < inst->sourceCount; ++i)
    if (inst->sources[i].registerType != REG_IMMEDIATE_VECTOR) ++count;
  return count;
}

// Relies on the derived flags, so recomputeDualUnitFlags must have run since the selectors were
// last changed.
bool readsInternalRegister(const HwInstruction* dual) {
  const std::uint32_t* w = dualWords(dual);
  return w[DUAL_READS_INTERNAL0] != 0 || w[DUAL_READS_INTERNAL1] != 0;
}

// Marks which of D's results the follower reads through the internal registers.
void setRoutingFlags(BackendState* state, HwInstruction* d, const HwInstruction* follower) {
  // The flags are only set and never cleared here, so the reads of several followers of the same
  // dual add up.
  PairingInfo* info = requirePairingInfo(state, d);
  const std::uint32_t* w = dualWords(follower);
  if (w[DUAL_READS_INTERNAL0] != 0) info->routesResult1 = 1;
  if (w[DUAL_READS_INTERNAL1] != 0) info->routesResult2 = 1;
}

// The instruction joins group g (its record must show none) without entering the member list.
void joinGroupNumber(BackendState* state, PairingContext* context, HwInstruction* inst, std::uint32_t g) {
  PairingInfo* info = requirePairingInfo(state, inst);
  checkBackend(state, info->group == NO_PAIRING_GROUP && g < context->groupCount);
  info->group = static_cast<std::int32_t>(g);
  // The slots are counted as they stand now, so the instruction's sources should be in place
  // before it joins.
  context->groups[g].sourceSlotCount += slotsInUse(inst);
  ++context->groups[g].memberCount;
}

// A node of -1, which recordFor leaves when there is no dual to follow, is turned into an internal
// error here.
HwInstruction* instructionAt(BackendState* state, DependencyGraph* graph, std::int32_t node) {
  checkBackend(state, node >= 0);
  HwInstruction* inst = getDependencyNodeInstruction(graph, static_cast<std::uint32_t>(node));
  checkBackend(state, inst != nullptr);
  return inst;
}

// The chain rewrites, the finishing dual and the producer forms place their operands by
// the slot layout, the pattern tables do not. The operation patterns that encode a dual
// instruction have codes for the first layout's operand words only: on the second, unit 4
// would multiply slots 0 and 2 (or 1 and 0), unit 5 slots 1 and 2, and unit 2 add slot 0
// or read a negated internal register, none of which a pattern encodes. So on the second
// layout only the tables pair.
bool offersLayoutForms(const PairingContext* context) { return context->coreFlag == 0; }

// Searches one block for pairs and rewrites them in place. Each search first runs its pattern or
// handler without a dual, as a pure test, then checks the order of nodes and groups, and only then
// creates the dual and runs the same pattern or handler again to fill it. After that the derived
// flags are recomputed, the dual is put into a group if it exchanges internal registers with
// another dual, and the two replaced instructions are deleted. The context carries the groups from
// one pairing to the next, so earlier pairings limit later ones.
class Matcher {
public:
  Matcher(BackendState* state, HwBlock* block, PairingContext* context)
      : state_(state), block_(block), context_(context), layoutForms_(offersLayoutForms(context)) {}

  // Sweeps the block until neither phase finds a pair, because a new dual can itself start a chain
  // or offer its internal registers to a later pair. The table and chain pairings built here
  // replace two instructions by one, so they cannot go on forever.
  bool run() {
    bool formed = false;
    for (bool changed = true; changed;) {
      changed = false;
      for (std::uint32_t phase = 0; phase < 2; ++phase) {
        for (HwInstruction* x = block_->firstInstruction; x;) {
          // A pairing deletes X and its partner only; the partner may be the next instruction.
          HwInstruction* next = x->blockNext;
          // Both links are read before pairing, because afterwards X, and perhaps its neighbour,
          // are freed. If X pairs with the very next instruction, the walk goes on from the one
          // after it.
          HwInstruction* afterNext = next != nullptr ? next->blockNext : nullptr;
          HwInstruction* partner = nullptr;
          // The short-circuit lets chain rewriting see X only when no table pair was made, so X is
          // consumed at most once and partner has a single writer.
          const bool paired = phase == 0 ? pairFromTable(x, &partner) || (layoutForms_ && rewriteChain(x, &partner))
                                         : layoutForms_ && pairThroughProducers(x, &partner);
          if (paired) {
            changed = true;
            if (partner == next) next = afterNext;
          }
          x = next;
        }
      }
      formed = formed || changed;
    }
    return formed;
  }

private:
  DependencyGraph* graph() { return requirePairingGraph(state_, context_); }

  // The record of X and Y against group g's last dual (D's node out), or the empty record
  // of no group (g == groupCount).
  bool recordFor(std::uint32_t g, HwInstruction* x, HwInstruction* y, PairMatchRecord* record, std::int32_t* d) {
    *record = PairMatchRecord{};
    *d = -1;
    // The index one past the last group means "follow no group": the record stays empty and d
    // stays -1, so a pattern can match only without internal registers from an earlier dual.
    if (g == context_->groupCount) return true;
    return buildPairMatchRecord(state_, context_, g, nodeOf(state_, x), x, nodeOf(state_, y), y, record, d);
  }

  // Table pairing of X with a later independent instruction.
  bool pairFromTable(HwInstruction* x, HwInstruction** partner) {
    if (!isPairCandidate(state_, x) || x->blockNext == nullptr) return false;
    const std::uint32_t xn = nodeOf(state_, x);
    for (HwInstruction* y = x->blockNext; y; y = y->blockNext) {
      // Ends the search instead of skipping Y, on the understanding that positions grow along the
      // block and later instructions are farther still.
      if (beyondDistance(context_, x, y)) return false;
      DependencyGraph* g = graph();
      if (!isPairCandidate(state_, y) || ordered(g, xn, nodeOf(state_, y))) continue;
      const std::uint32_t yn = nodeOf(state_, y);
      bool reverse = false;
      // Tables are looked up by ordered opcode pair. If X is a sum and Y a product and only the
      // table for product then sum exists, the second lookup finds it, reverse is set, and Y plays
      // the first role.
      const DualPatternTable* table = findDualPatternTable(x->opcode, y->opcode);
      if (table == nullptr) {
        table = findDualPatternTable(y->opcode, x->opcode);
        reverse = true;
      }
      if (table == nullptr) continue;
      HwInstruction* first = reverse ? y : x;
      HwInstruction* second = reverse ? x : y;
      // Existing groups come before the empty record, so a match that can follow an earlier dual
      // is preferred to one that stands alone.
      for (std::uint32_t group = 0; group <= context_->groupCount; ++group) {
        PairMatchRecord record;
        std::int32_t d;
        if (!recordFor(group, x, y, &record, &d)) continue;
        const DualPattern* row = nullptr;
        // The null dual makes this a test without changes. The first matching row wins; if the
        // order checks below refuse it, the search moves to the next group, not to the next row.
        for (std::uint32_t r = 0; r < table->rowCount && row == nullptr; ++r)
          if (matchDualPattern(state_, &table->rows[r], first, second, &record, reverse, nullptr)) row = &table->rows[r];
        if (row == nullptr || pairStraddlesGroup(state_, context_, xn, yn)) continue;
        // A chained row makes the new dual join the group of dual d, so that group takes part in
        // the cycle check as well. Otherwise -1 leaves it out.
        const std::int32_t chainGroup = row->chained != 0 && d >= 0 ? requirePairingInfo(state_, instructionAt(state_, g, d))->group : -1;
        if (!pairKeepsGroupsAcyclic(state_, context_, xn, yn, chainGroup)) continue;
        // Frees both X and Y. The partner pointer handed back is for run() to compare with, not to
        // read through.
        buildTablePair(x, y, row, first, second, record, reverse, d);
        *partner = y;
        return true;
      }
    }
    return false;
  }

  void buildTablePair(HwInstruction* x, HwInstruction* y, const DualPattern* row, HwInstruction* first,
                      HwInstruction* second, const PairMatchRecord& record, bool reverse, std::int32_t d) {
    std::uint32_t node = 0;
    HwInstruction* dual = createDualInstruction(state_, block_, x->dependencyNode, y->dependencyNode, &node, x);
    // The same match as in the search, this time writing into the dual. It reads X and Y, so their
    // deletion has to wait until it is done.
    matchDualPattern(state_, row, first, second, &record, reverse, dual);
    recomputeDualUnitFlags(state_, dual);
    // With two results the values go to destinations 1 and 2, and destination 0 gets a fresh
    // temporary of its own.
    if (dualWords(dual)[DUAL_TWO_RESULTS] != 0)
      setDestinationRegister(state_, dual, DUAL_SINGLE_RESULT, REG_TEMPORARY, newTemporary(state_), FORMAT_WORD);
    deleteInstructionWithInfo(state_, y);
    deleteInstructionWithInfo(state_, x);
    std::uint32_t g;
    // The flags decide, not the group that was matched: a dual that reads no internal register
    // opens a group of its own even if its row was found against an existing one.
    if (!readsInternalRegister(dual)) {
      g = createPairingGroup(state_, context_, CHAIN_GROUP);
    } else {
      HwInstruction* last = instructionAt(state_, graph(), d);
      const PairingInfo* lastInfo = requirePairingInfo(state_, last);
      // The match was made against the last dual of the group. If something else were last by now,
      // the internal registers could hold other values than the row expects.
      checkBackend(state_, lastInfo->group >= 0 &&
                               context_->groups[static_cast<std::uint32_t>(lastInfo->group)].lastMember == last);
      requirePairingInfo(state_, dual)->nextFollower = nullptr;
      appendFollower(state_, last, dual);
      setRoutingFlags(state_, last, dual);
      g = static_cast<std::uint32_t>(lastInfo->group);
    }
    // Two halves of joining: the first enters the member list, the second sets the number and the
    // counts. The second requires that the record shows no group yet, so the number must not be
    // set before it.
    addPairingGroupMember(state_, context_, g, dual);
    joinGroupNumber(state_, context_, dual, g);
    bindConstantSources(state_, dual);
  }

  // Whether a node other than a's and b's lies between them. Any path from the earlier to
  // the later node through a third one leaves the earlier node by a direct successor other
  // than the later node, so only those successors are asked.
  bool hasNodeBetween(std::uint32_t a, std::uint32_t b) {
    DependencyGraph* g = graph();
    std::uint32_t earlier = a, later = b;
    // Sorts the two nodes by dependency. Independent nodes have no path between them, hence
    // nothing in between.
    if (follows(g, a, b)) {
      earlier = b;
      later = a;
    } else if (!follows(g, b, a)) {
      return false;
    }
    const WordBlockList* successors = getDependencySuccessorList(g, earlier);
    if (successors == nullptr) return false;
    WordBlockCursor cursor;
    startWordBlockCursor(successors, &cursor);
    // Example: with edges a to b, a to s and s to b, the successor s is neither end and b follows
    // it, so the answer is true. Nodes that no longer have an instruction are passed over.
    for (std::uint32_t s; (s = nextWordBlockListEntry(&cursor)) != WORD_BLOCK_CURSOR_END;)
      if (s != later && s != earlier && getDependencyNodeInstruction(g, s) != nullptr && follows(g, later, s))
        return true;
    return false;
  }

  // Chain rewriting of X and the only reader of its result.
  bool rewriteChain(HwInstruction* x, HwInstruction** partner) {
    // Finds Y, the one instruction that reads X's result, and tries to compute both in one dual. X
    // may itself be a dual, in which case the new dual takes over its place; Y must be a plain
    // sum, product or multiply-add outside any group.
    const std::uint32_t opcode = x->opcode;
    if ((opcode != HwOpcode::ADD && opcode != HwOpcode::MULTIPLY && opcode != HwOpcode::MULTIPLY_ADD &&
         opcode != DUAL_OPCODE) ||
        hasIndexedResult(x))
      return false;
    const PairingInfo* xInfo = requirePairingInfo(state_, x);
    std::uint32_t value = 0;
    if (opcode == DUAL_OPCODE) {
      // A dual can be rewritten only at the end of its group, where no later member depends on
      // what it leaves in the internal registers. Its first result is the one followed.
      if (xInfo->group < 0 || context_->groups[static_cast<std::uint32_t>(xInfo->group)].lastMember != x) return false;
      value = DUAL_RESULT1;
    } else {
      checkBackend(state_, x->destinationCount == 1);
    }
    void* owner = nullptr;
    std::uint32_t kind = 0, j = 0;
    // A second reader would still need X's value after X is gone, so exactly one use is accepted,
    // and it must be a source; j is its index in Y.
    if (getSoleUseOfDestination(state_, &x->destinations[value], &owner, &kind, &j) == 0 || kind != ENTRY_SOURCE)
      return false;
    auto* y = static_cast<HwInstruction*>(owner);
    if (y->block != context_->block || isSourceAbsolute(state_, y, j) != 0) return false;
    if (y->destinationCount != 1 || !isUnpredicated(y) || isGrouped(state_, y) || hasIndexedResult(y) ||
        (y->opcode != HwOpcode::ADD && y->opcode != HwOpcode::MULTIPLY && y->opcode != HwOpcode::MULTIPLY_ADD))
      return false;
    graph();
    const std::uint32_t xn = nodeOf(state_, x), yn = nodeOf(state_, y);
    // An instruction that follows X and precedes Y would have to run both after and before the
    // merged dual.
    if (hasNodeBetween(xn, yn)) return false;
    const bool xGrouped = xInfo->group >= 0;
    // Y is about to move into X's group, so neither node may follow a group that already comes
    // after it.
    if (xGrouped &&
        !nodesAvoidLaterGroups(state_, context_, static_cast<std::uint32_t>(xInfo->group), xn, static_cast<std::int32_t>(yn)))
      return false;
    // Source j becomes bit j, as in the record's masks: source 1 gives 2.
    const std::uint32_t readerBit = 1u << j;
    // A grouped X already has its place and is tried with the empty record only. With three
    // groups, an ungrouped X tries 0, 1, 2 and then 3 (none), a grouped X only 3.
    for (std::uint32_t g = xGrouped ? context_->groupCount : 0; g <= context_->groupCount; ++g) {
      PairMatchRecord record;
      std::int32_t d;
      if (!recordFor(g, x, y, &record, &d)) continue;
      // The source of Y that reads X cannot also be a read of the earlier dual's results; an
      // overlap would mean the masks are wrong.
      checkBackend(state_, ((record.masks[SECOND_READS_RESULT1] | record.masks[SECOND_READS_RESULT2]) & readerBit) == 0);
      const ChainReads reads = {record.masks[FIRST_READS_RESULT1], record.masks[FIRST_READS_RESULT2],
                                record.masks[SECOND_READS_RESULT1], record.masks[SECOND_READS_RESULT2], readerBit};
      for (const ChainRewriteHandler& handler : CHAIN_REWRITE_HANDLERS) {
        std::uint32_t flag = 0;
        // Test run without a dual. The table order is the preference, since the first handler that
        // accepts is used.
        if (!handler.rewrite(state_, context_, x, y, reads, nullptr, &flag)) continue;
        if (handler.needsFinishing == 0) {
          applyRewrite(handler, x, y, reads, d);
          *partner = y;
          return true;
        }
        // This form leaves two partial values in the internal registers, so it needs a further
        // dual to add them. Without a candidate the remaining handlers are not asked for this
        // group, but another group may still match differently.
        HwInstruction* z = findFinishingInstruction(x, y);
        if (z == nullptr) break;  // the next group
        applyRewriteWithFinishing(handler, x, y, reads, z);
        *partner = y;
        return true;
      }
    }
    return false;
  }

  // Builds the dual for a chain that is complete in one instruction: it either stands alone,
  // outside any group, or reads the internal registers of dual d and follows it.
  void applyRewrite(const ChainRewriteHandler& handler, HwInstruction* x, HwInstruction* y, const ChainReads& reads,
                    std::int32_t d) {
    std::uint32_t node = 0;
    HwInstruction* dual = createDualInstruction(state_, block_, x->dependencyNode, y->dependencyNode, &node, x);
    std::uint32_t flag = 0;
    handler.rewrite(state_, context_, x, y, reads, dual, &flag);
    recomputeDualUnitFlags(state_, dual);
    bindConstantSources(state_, dual);
    const std::uint32_t* w = dualWords(dual);
    // No finishing dual comes after this one, so a value it left in an internal register would
    // have no reader.
    const bool writesInternal = w[DUAL_RESULT1_TO_INTERNAL0] != 0 || w[DUAL_RESULT2_TO_INTERNAL1] != 0;
    if (readsInternalRegister(dual)) {
      checkBackend(state_, !writesInternal && w[DUAL_TWO_RESULTS] == 0);
      HwInstruction* last = instructionAt(state_, graph(), d);
      const PairingInfo* lastInfo = requirePairingInfo(state_, last);
      checkBackend(state_, lastInfo->group >= 0);
      // Unlike a table pair, this dual is linked as a follower and counted but not entered in the
      // member list, so the group's last member stays the same.
      appendFollower(state_, last, dual);
      setRoutingFlags(state_, last, dual);
      joinGroupNumber(state_, context_, dual, static_cast<std::uint32_t>(lastInfo->group));
    } else {
      checkBackend(state_, !writesInternal);
    }
    deleteInstructionWithInfo(state_, x);
    deleteInstructionWithInfo(state_, y);
  }

  bool sourcesFitFinishing(HwInstruction* z) {
    auto fits = [&](std::uint32_t slot, std::uint32_t source) {
      return canPlaceDualSource(state_, block_, slot, z, source);
    };
    // The two factors may swap places, the addend may not. Here the factors go to slots 0 and 1
    // and the addend to slot 2; on the other layout the factors go to slots 1 and 2 and the addend
    // to slot 0.
    if (context_->coreFlag == 0) return ((fits(0, 0) && fits(1, 1)) || (fits(1, 0) && fits(0, 1))) && fits(2, 2);
    return ((fits(1, 0) && fits(2, 1)) || (fits(2, 0) && fits(1, 1))) && fits(0, 2);
  }

  // An unrelated multiply-add that can become the finishing dual of the pair X, Y.
  HwInstruction* findFinishingInstruction(HwInstruction* x, HwInstruction* y) {
    DependencyGraph* g = graph();
    const std::uint32_t xn = nodeOf(state_, x), yn = nodeOf(state_, y);
    const PairingInfo* xInfo = requirePairingInfo(state_, x);
    // Starts at the front of the block, so Z may stand before X. The node test comes first in the
    // condition because nodeOf treats a missing node as an error.
    for (HwInstruction* z = block_->firstInstruction; z; z = z->blockNext) {
      if (z->dependencyNode < 0 || nodeOf(state_, z) == xn || z == y || z->opcode != HwOpcode::MULTIPLY_ADD ||
          !isUnpredicated(z) || hasIndexedResult(z) || isGrouped(state_, z))
        continue;
      const std::uint32_t zn = nodeOf(state_, z);
      // Z will be made to follow the pair's dual, so any existing order between Z and X or Y rules
      // it out.
      if (ordered(g, zn, xn) || ordered(g, zn, yn) || !sourcesFitFinishing(z) ||
          pairStraddlesGroup(state_, context_, xn, zn))
        continue;
      bool crossing = false;
      for (std::uint32_t gi = 0; gi < context_->groupCount && !crossing; ++gi) {
        // Looks for a cycle through two groups. If X follows group 0, group 0 follows group 1 and
        // group 1 follows Z, then placing Z after the pair's dual would close the loop.
        if (!nodeDependsOnGroup(state_, context_, xn, gi) && !nodeDependsOnGroup(state_, context_, yn, gi)) continue;
        for (std::uint32_t h = 0; h < context_->groupCount && !crossing; ++h)
          crossing = h != gi && groupDependsOnNode(state_, context_, zn, h) &&
                     groupDependsOnGroup(state_, context_, h, gi);
      }
      if (crossing) continue;
      // Z joins X's group as well, so it must not follow a group that comes later.
      if (xInfo->group >= 0) {
        const auto xg = static_cast<std::uint32_t>(xInfo->group);
        if (!nodesAvoidLaterGroups(state_, context_, xg, zn, -1) ||
            hasOrderKeepingInstructionBetween(state_, context_, xInfo->group, -1, static_cast<std::int32_t>(zn), -1))
          continue;
      }
      return z;
    }
    return nullptr;
  }

  // Z keeps its own multiply-add on unit 2 into destination 1; unit 3 adds internal
  // registers 1 and 0 (what the pair's dual leaves there) into Y's old destination.
  void convertToFinishingDual(HwInstruction* z, HwInstruction* y) {
    // Three modifier words for each of the three sources, saved before the opcode changes and
    // written back at the dual's own offset.
    std::uint32_t modifiers[9];
    for (std::uint32_t i = 0; i < 9; ++i) modifiers[i] = paramWords(z)[i];
    // The new opcode starts from empty destinations.
    const HwArgument result = z->destinations[0];
    setOpcodeWithDestinations(state_, z, DUAL_OPCODE, 5);
    std::uint32_t* w = dualWords(z);
    for (std::uint32_t i = 0; i < 9; ++i) w[DUAL_SLOT_MODIFIERS + i] = modifiers[i];
    auto fits = [&](std::uint32_t slot, std::uint32_t source) {
      return canPlaceDualSource(state_, block_, slot, z, source);
    };
    if (context_->coreFlag != 0) {
      // Sources a, b, c become c, b, a, which puts the addend in slot 0. If b does not fit slot 1,
      // the second swap gives c, a, b. Unit 4 then multiplies slots 2 and 1 and unit 2 adds slot
      // 0, so the value is a * b + c either way.
      swapSourcesOfInstruction(state_, z, 0, 2);
      if (!fits(1, 1)) {
        checkBackend(state_, fits(1, 2));
        swapSourcesOfInstruction(state_, z, 1, 2);
      }
      w[DUAL_UNIT4_FIRST] = SELECT_SLOT2;
      w[DUAL_UNIT4_SECOND] = SELECT_SLOT1;
      w[DUAL_UNIT5_FIRST] = SELECT_SLOT2;
      w[DUAL_UNIT5_SECOND] = SELECT_SLOT2;
      w[DUAL_UNIT2_FIRST] = SELECT_UNIT4;
      w[DUAL_UNIT2_SECOND] = SELECT_SLOT0;
    } else {
      // Only the factors may trade places, which leaves the product unchanged; the addend c is
      // already in slot 2, where unit 2 reads it.
      if (!fits(0, 0)) {
        checkBackend(state_, fits(0, 1));
        swapSourcesOfInstruction(state_, z, 0, 1);
      }
      w[DUAL_UNIT4_FIRST] = SELECT_SLOT0;
      w[DUAL_UNIT4_SECOND] = SELECT_SLOT1;
      // Unit 5 is read by neither adder and so stays off. Its selectors still form a pair from the
      // allowed list.
      w[DUAL_UNIT5_FIRST] = SELECT_SLOT0;
      w[DUAL_UNIT5_SECOND] = SELECT_SLOT2;
      w[DUAL_UNIT2_FIRST] = SELECT_UNIT4;
      w[DUAL_UNIT2_SECOND] = SELECT_SLOT2;
    }
    // The order is fixed by the operands unit 3 accepts: internal register 1 only as first
    // operand, internal register 0 only as second.
    w[DUAL_UNIT3_FIRST] = SELECT_INTERNAL1;
    w[DUAL_UNIT3_SECOND] = SELECT_INTERNAL0;
    w[DUAL_DESTINATION0_SOURCE] = DUAL_UNIT_ADD2;
    setDualResultUnits(state_, z, DUAL_UNIT_ADD2, DUAL_UNIT_ADD3);
    setDestination(state_, z, DUAL_RESULT1, &result);
    // Takes the destination from Y itself, so Y must still exist at this point.
    transferDestinationArgument(state_, z, DUAL_RESULT2, y, 0);
    w[DUAL_TWO_RESULTS] = 1;
    setDestinationRegister(state_, z, DUAL_SINGLE_RESULT, REG_TEMPORARY, newTemporary(state_), FORMAT_WORD);
    recomputeDualUnitFlags(state_, z);
    bindConstantSources(state_, z);
  }

  // Turns Z into the finishing dual, builds the pair's dual from X and Y, gives that dual its
  // place in a group, and then orders and links Z directly behind it. X and Y go last, because the
  // handler and the group bookkeeping still read them.
  void applyRewriteWithFinishing(const ChainRewriteHandler& handler, HwInstruction* x, HwInstruction* y,
                                 const ChainReads& reads, HwInstruction* z) {
    const std::uint32_t zn = nodeOf(state_, z);
    convertToFinishingDual(z, y);
    std::uint32_t node = 0;
    HwInstruction* dual = createDualInstruction(state_, block_, x->dependencyNode, y->dependencyNode, &node, x);
    std::uint32_t negateFinish = 0;
    handler.rewrite(state_, context_, x, y, reads, dual, &negateFinish);
    recomputeDualUnitFlags(state_, dual);
    bindConstantSources(state_, dual);
    // The handler reports that one partial value has the wrong sign. Z corrects it on unit 3's
    // first operand, internal register 1: with 3 there and 10 in internal register 0, the sum
    // becomes 7.
    if (negateFinish != 0) dualWords(z)[DUAL_NEGATE_UNIT3_FIRST] = 1;

    PairingInfo* xInfo = requirePairingInfo(state_, x);
    PairingInfo* dualInfo = requirePairingInfo(state_, dual);
    const bool xIsDual = x->opcode == DUAL_OPCODE;
    if (xIsDual) {
      // The new dual takes X's place at the end of X's group.
      checkBackend(state_, xInfo->group >= 0);
      PairingGroup& group = context_->groups[static_cast<std::uint32_t>(xInfo->group)];
      checkBackend(state_, group.lastMember == x);
      HwInstruction* previous = xInfo->previousMember;
      dualInfo->previousMember = previous;
      // The neighbours in both lists are taken over from X, so the links that still point to X
      // must be redirected before X is freed.
      dualInfo->nextFollower = xInfo->nextFollower;
      if (previous != nullptr) {
        PairingInfo* previousInfo = requirePairingInfo(state_, previous);
        checkBackend(state_, previousInfo->nextMember == x);
        previousInfo->nextMember = dual;
        // Walks the previous member's followers by the address of each link, so the head and later
        // entries are replaced the same way. If X is not among them, the list stays as it is.
        HwInstruction** link = &previousInfo->firstFollower;
        while (*link != nullptr && *link != x) link = &requirePairingInfo(state_, *link)->nextFollower;
        if (*link == x) *link = dual;
      } else {
        group.firstMember = dual;
      }
      group.lastMember = dual;
      // Balanced by the increment below: with four members the count goes to 3 and back to 4, and
      // Z later makes it 5.
      --group.memberCount;
    }
    std::uint32_t g;
    // A dual that stands in for X keeps X's group, and its list links were set above, so only the
    // number and count remain. Otherwise a new group is opened with this dual as its first member.
    if (readsInternalRegister(dual) || xIsDual) {
      checkBackend(state_, xInfo->group >= 0);
      g = static_cast<std::uint32_t>(xInfo->group);
      dualInfo->group = xInfo->group;
      ++context_->groups[g].memberCount;
    } else {
      g = createPairingGroup(state_, context_, CHAIN_GROUP);
      addPairingGroupMember(state_, context_, g, dual);
      joinGroupNumber(state_, context_, dual, g);
    }

    DependencyGraph* graphNow = graph();
    // Z reads the internal registers the new dual writes, so it must come after it.
    addDependency(state_, graphNow, node, zn);
    const HwArgument& finished = z->destinations[DUAL_RESULT2];
    WordBlockCursor cursor;
    startWordBlockCursor(getDependencySuccessorList(graphNow, node), &cursor);
    for (std::uint32_t wn; (wn = nextWordBlockListEntry(&cursor)) != WORD_BLOCK_CURSOR_END;) {
      // Y's old destination is now written by Z. An instruction that follows the new dual and
      // touches that register needs an edge from Z too, or it could be scheduled before the value
      // is written. Those already behind Z are skipped.
      if (wn == zn || dependsOn(graphNow, wn, zn, 0) != 0) continue;
      HwInstruction* w = getDependencyNodeInstruction(graphNow, wn);
      if (w == nullptr || !touchesRegister(w, finished)) continue;
      addDirectDependency(graphNow, zn, wn);
      addDependency(state_, graphNow, zn, wn);
    }

    // The pair's dual is last in its group at this point, so Z lands right behind it. The routing
    // flags use Z's derived words, which were computed during its conversion.
    addPairingGroupMember(state_, context_, g, z);
    appendFollower(state_, dual, z);
    setRoutingFlags(state_, dual, z);
    joinGroupNumber(state_, context_, z, g);
    deleteInstructionWithInfo(state_, x);
    deleteInstructionWithInfo(state_, y);
  }

  // Compares register type and number only, whatever else the arguments carry. Destinations count
  // as well, because a later write to the register must also stay behind Z.
  static bool touchesRegister(const HwInstruction* inst, const HwArgument& reg) {
    auto same = [&](const HwArgument& a) {
      return a.registerType == reg.registerType && a.registerNumber == reg.registerNumber;
    };
    for (std::uint32_t i = 0; i < inst->sourceCount; ++i)
      if (same(inst->sources[i])) return true;
    for (std::uint32_t i = 0; i < inst->destinationCount; ++i)
      if (same(inst->destinations[i])) return true;
    return false;
  }

  // Producer pairing of X with a later independent instruction.
  bool pairThroughProducers(HwInstruction* x, HwInstruction** partner) {
    if (x->destinationCount != 1 || !isUnpredicated(x) || hasIndexedResult(x) || x->blockNext == nullptr) return false;
    for (HwInstruction* y = x->blockNext; y; y = y->blockNext) {
      if (beyondDistance(context_, x, y)) return false;
      if (!isUnpredicated(y) || y->destinationCount != 1 || hasIndexedResult(y)) continue;
      DependencyGraph* g = graph();
      const std::uint32_t xn = nodeOf(state_, x), yn = nodeOf(state_, y);
      // A dependent pair cannot share one dual here; a result read by the other instruction is the
      // business of rewriteChain.
      if (ordered(g, xn, yn)) continue;
      const bool xGrouped = isGrouped(state_, x), yGrouped = isGrouped(state_, y);
      bool paired = false;
      if (x->opcode == HwOpcode::MULTIPLY && !xGrouped && y->opcode == HwOpcode::MULTIPLY) {
        // Products pair only when both are outside any group and neither multiplies equal sources,
        // that is, squares a value.
        if (yGrouped || argumentsEqual(&x->sources[0], &x->sources[1]) ||
            argumentsEqual(&y->sources[0], &y->sources[1]))
          continue;
        paired = pairProductsThroughProducers(state_, context_, block_, x, y);
      } else if (x->opcode == HwOpcode::MULTIPLY) {
        // The multiply-add is passed first and the product second whatever their order in the
        // block, so X and Y change places here. The product X may already be grouped, the
        // multiply-add may not.
        if (y->opcode == HwOpcode::MULTIPLY_ADD && !yGrouped)
          paired = pairMultiplyAddWithProduct(state_, context_, block_, yn, y, xn, x);
      } else if (x->opcode == HwOpcode::MULTIPLY_ADD && !xGrouped) {
        // Y's opcode selects one of the two forms. With a product as Y, the product may again
        // belong to a group, while X may not.
        if (y->opcode == HwOpcode::MULTIPLY_ADD && !yGrouped)
          paired = pairMultiplyAddsThroughProducers(state_, context_, block_, x, y);
        if (!paired && y->opcode == HwOpcode::MULTIPLY)
          paired = pairMultiplyAddWithProduct(state_, context_, block_, xn, x, yn, y);
      }
      if (paired) {
        *partner = y;
        return true;
      }
    }
    return false;
  }

  BackendState* state_;
  HwBlock* block_;
  PairingContext* context_;
  bool layoutForms_;
};

}  // namespace

// The matcher lives for this one call; what must last, such as the groups, is in the context. The
// result tells whether at least one pair was formed.
bool matchPairsInBlock(BackendState* state, HwBlock* block, PairingContext* context) {
  return Matcher(state, block, context).run();
}

}  // namespace vorna
