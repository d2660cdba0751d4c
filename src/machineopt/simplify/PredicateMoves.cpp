// Predicate moves and the inversion of the tests that write predicates.
#include "machineopt/simplify/PredicateMoves.h"

#include "machine/BackendError.h"
#include "machine/BackendState.h"
#include "machine/BlockEdges.h"
#include "machine/ChainEntryMoves.h"
#include "machine/ChannelUsage.h"
#include "machine/HwFunction.h"
#include "machine/HwInstruction.h"
#include "machine/HwPredicates.h"
#include "machine/ImplicitRegisterGroup.h"
#include "machine/InstructionPlacement.h"
#include "machine/InstructionWorklist.h"
#include "machine/OperandEditing.h"
#include "machine/RegisterChain.h"
#include "machineopt/simplify/OptimiserHelpers.h"

namespace vorna {

namespace {

// Removes predicate moves by rewriting the uses of their destination, and inverts a predicate at
// the test that writes it. simplifyPredicateMove first reduces a predicated constant move to a
// plain one where it can, then forwardPredicateIntoUses walks the destination's register chain and
// rewrites one use at a time until only the definition is left. If a negated move has a use that
// cannot carry the negation, invertPredicateAtDefinition negates the test behind the source
// instead, judging the whole run of predicated tests before changing one. The move is deleted
// last, because the chain's definition must still name it while its uses are rewritten.
constexpr std::uint32_t FOUR_PREDICATE_TEST_CODE_WORD = 20;
constexpr std::uint32_t TEST_CODE_WORD = 3;
constexpr std::uint32_t TERMINATOR_TWO_WAY = 2;

// The array itself may be absent, so both levels are tested before a caller reads
// preservedSources[d].
bool hasPreservedSource(const HwInstruction* inst, std::uint32_t d) {
  return inst->preservedSources != nullptr && inst->preservedSources[d] != nullptr;
}

// The definition of a predicate that may be inverted, and whether it has a real
// destination besides the predicate; null when it is no test that can be inverted.
HwInstruction* invertibleDefinition(BackendState* state, const RegisterChain* chain, bool* realExtra) {
  const ChainEntry* definition = chain->definition;
  // The owner may be read as an instruction only for a destination entry, so this test has to come
  // before the cast.
  if (definition == nullptr || definition->kind != ENTRY_DESTINATION) return nullptr;
  auto* inst = static_cast<HwInstruction*>(definition->owner);
  *realExtra = false;
  if (inst->opcode == HwOpcode::VECTOR_TEST) {
    // The test code belongs to the whole instruction. With two predicate destinations a negation
    // would also flip the one whose readers were not checked.
    std::uint32_t predicates = 0;
    for (std::uint32_t d = 0; d < inst->destinationCount; ++d) {
      const std::uint32_t type = inst->destinations[d].registerType;
      if (type == REG_PREDICATE) ++predicates;
      else if (type != REG_NO_CHANNELS) *realExtra = true;
    }
    return inst->destinationCount != 0 && predicates == 1 ? inst : nullptr;
  }
  if (inst->opcode == HwOpcode::TEST) {
    // A second destination of this opcode counts as a real one whatever its register type; a count
    // other than 1 or 2 is an internal error.
    if (inst->destinationCount == 2) *realExtra = true;
    else checkBackend(state, inst->destinationCount == 1);
    return inst;
  }
  return nullptr;
}

// Tells whether a flipped value would be seen by `reader` alone. A chain with no uses passes too.
bool onlyReadBy(const RegisterChain* chain, const HwInstruction* reader) {
  for (const ChainEntry* entry = chain->firstEntry; entry; entry = entry->next) {
    if (entry == chain->definition) continue;
    if (entry->owner != reader) return false;
    // The range test relies on the order of the entry kinds. A branch condition or an implicit use
    // outside that range refuses the inversion.
    if (!((entry->kind >= ENTRY_PRESERVED_SOURCE && entry->kind <= ENTRY_PREDICATE) ||
          entry->kind == ENTRY_DESTINATION))
      return false;
  }
  return true;
}

void deleteInstruction(BackendState* state, HwInstruction* inst) {
  // The block is read from the instruction before it is freed, and callers must not touch `inst`
  // afterwards.
  removeInstruction(state, inst->block, inst);
  freeInstruction(state, inst);
}

// The first use entry after the definition; each use leaves the chain once handled.
ChainEntry* nextUse(RegisterChain* chain) {
  for (ChainEntry* entry = chain->firstEntry; entry; entry = entry->next)
    if (entry != chain->definition) return entry;
  return nullptr;
}

// Value 1 keeps successor 0 and drops edge 1; value 0 keeps successor 1 and drops edge 0. When
// both successors are the same block there is no edge to a different block to lose, so the branch
// only becomes a jump.
void foldBranchOnConstant(BackendState* state, HwBlock* block, std::uint32_t value) {
  checkBackend(state, block->terminatorKind == TERMINATOR_TWO_WAY);
  // A true condition takes the first successor.
  const std::uint32_t kept = value ? 0 : 1;
  if (block->successors[0].block == block->successors[1].block)
    collapseBranchToJump(state, block, kept);
  else
    dropBranchEdge(state, block, 1 - kept);
}

void forwardConstantIntoUse(BackendState* state, RegisterChain* chain, ChainEntry* entry, std::uint32_t value,
                            InstructionWorklist* worklist) {
  // Each case has to take its entry off the chain, because the caller fetches the first remaining
  // use again after every call.
  switch (entry->kind) {
    case ENTRY_PRESERVED_SOURCE: {
      auto* user = static_cast<HwInstruction*>(entry->owner);
      setPreservedSourceRegister(state, user, entry->index, REG_CONSTANT_PREDICATE, value, FORMAT_WORD);
      break;
    }
    case ENTRY_SOURCE: {
      auto* user = static_cast<HwInstruction*>(entry->owner);
      setSourceRegister(state, user, entry->index, REG_CONSTANT_PREDICATE, value, FORMAT_WORD);
      break;
    }
    case ENTRY_PREDICATE: {
      auto* user = static_cast<HwInstruction*>(entry->owner);
      const bool negated = (user->flags & INST_PREDICATE_NEGATED) != 0;
      // The instruction runs when the predicate's value differs from the negated flag. Value 1
      // with the flag set, or value 0 with the flag clear, makes the two sides equal, so it can
      // never run.
      if ((value != 0) == negated) {
        // The instruction never writes: what its destinations kept becomes explicit.
        HwInstruction* before = user->blockPrevious;
        HwBlock* block = user->block;
        expandPreservedSourcesBeforeInstruction(state, user);
        if (worklist) {
          // The expansion may put instructions in front of `user`. They begin after the neighbour
          // remembered earlier, or at the start of the block when `user` stood first there.
          HwInstruction* inst = before ? before->blockNext : block->firstInstruction;
          for (; inst != nullptr && inst != user; inst = inst->blockNext) queueInstructionOnce(state, worklist, inst);
        }
        deleteInstruction(state, user);
      } else {
        // The instruction now always writes, so the flags that qualify its predicate go together
        // with the predicate.
        clearPredicates(state, user);
        user->flags &= ~(INST_PREDICATE_NEGATED | INST_PREDICATE_PER_CHANNEL);
        // Without a predicate a preserved source matters only for channels the instruction passes
        // through. Where there are none it is cleared, so that it does not keep a needless use of
        // its register alive.
        for (std::uint32_t d = 0; d < user->destinationCount; ++d)
          if (hasPreservedSource(user, d) && getDestinationPassThroughChannels(state, user, d) == 0)
            setPreservedSource(state, user, d, nullptr);
        if (worklist) queueInstructionOnce(state, worklist, user);
      }
      break;
    }
    case ENTRY_BRANCH_CONDITION: foldBranchOnConstant(state, static_cast<HwBlock*>(entry->owner), value); break;
    default: raiseBackendErrorInCore(state);
  }
  (void)chain;
}

// Redirects one use from the move's destination to predicate `source`. The cases with no way to
// take a negation insist that the caller has settled it beforehand.
void forwardRegisterIntoUse(BackendState* state, RegisterChain* chain, ChainEntry* entry, std::uint32_t source,
                            std::uint32_t negate) {
  HwArgument replacement;
  makeRegisterArgument(state, REG_PREDICATE, source, FORMAT_WORD, &replacement);
  switch (entry->kind) {
    case ENTRY_PRESERVED_SOURCE:
      checkBackend(state, negate == 0);
      rewriteArgumentRegister(state, chain, entry, &replacement);
      break;
    case ENTRY_SOURCE: {
      auto* user = static_cast<HwInstruction*>(entry->owner);
      if (negate) checkBackend(state, user->opcode == HwOpcode::PREDICATE_MOVE);
      rewriteArgumentRegister(state, chain, entry, &replacement);
      // The bit is toggled, not set, so that two negations cancel: a user that already negates its
      // source has bit 1, and forwarding a negated move into it leaves 0.
      if (negate) paramWords(user)[0] ^= 1u;
      break;
    }
    case ENTRY_PREDICATE: {
      auto* user = static_cast<HwInstruction*>(entry->owner);
      const bool negated = (user->flags & INST_PREDICATE_NEGATED) != 0;
      // The same cancelling applies here: a use that was negated and receives a negated source
      // ends up plain.
      setScalarPredicate(state, user, source, negated != (negate != 0));
      break;
    }
    case ENTRY_IMPLICIT_USE: {
      checkBackend(state, negate == 0);
      auto* group = static_cast<ImplicitRegisterGroup*>(entry->owner);
      const std::uint32_t i = entry->index;
      // The group's link to its chain is removed while the old number still stands and made again
      // after the change, so that chain and group agree on the register.
      removeImplicitGroupEntry(state, group, i);
      group->elementNumbers[i] = source;
      addImplicitGroupUse(state, group, i);
      break;
    }
    case ENTRY_BRANCH_CONDITION: {
      auto* block = static_cast<HwBlock*>(entry->owner);
      checkBackend(state, block->terminatorKind == TERMINATOR_TWO_WAY);
      setBlockBranchPredicate(state, block, source);
      // Exchanging the successors stands in for the negation: "if not p go to A, else B" is "if p
      // go to B, else A".
      if (negate) swapBranchTargets(state, block);
      break;
    }
    default: raiseBackendErrorInCore(state);
  }
}

}  // namespace

std::uint32_t negateComparison(BackendState* state, std::uint32_t code) {
  switch (code) {
  case 2: return 6;
  case 3: return 5;
  case 4: return 7;
  case 5: return 3;
  case 6: return 2;
  case 7: return 4;
  default: raiseBackendErrorInCore(state);
  }
}

void negateTestCondition(BackendState* state, HwInstruction* inst) {
  std::uint32_t word = 0;
  if (inst->opcode == HwOpcode::VECTOR_TEST) word = FOUR_PREDICATE_TEST_CODE_WORD;
  else if (inst->opcode == HwOpcode::TEST) word = TEST_CODE_WORD;
  else raiseBackendErrorInCore(state);
  std::uint32_t* p = paramWords(inst);
  checkBackend(state, p != nullptr);
  p[word] = negateComparison(state, p[word]);
}

// Makes the chain's predicate hold the opposite value, which is allowed only while `reader` is its
// sole user. Returns 0 with nothing changed as soon as one link refuses; with `checkOnly` set
// nothing changes on success either.
std::uint32_t invertPredicateAtDefinition(BackendState* state, RegisterChain* chain, HwInstruction* reader,
                                          std::uint32_t checkOnly) {
  // Each predicated test passes the inversion on to the predicate that controls it; the
  // links are checked first and changed only once all of them agree.
  RegisterChain* current = chain;
  HwInstruction* currentReader = reader;
  HwInstruction* last = nullptr;
  for (;;) {
    bool realExtra = false;
    HwInstruction* definition = invertibleDefinition(state, current, &realExtra);
    if (definition == nullptr || !onlyReadBy(current, currentReader)) return 0;
    // A test that runs unconditionally depends on no controlling predicate, so the inversion can
    // end here.
    if (isUnpredicated(definition)) {
      last = definition;
      break;
    }
    if (definition->predicateCount != 1 || (definition->flags & INST_PREDICATE_PER_CHANNEL) || realExtra) return 0;
    const HwArgument* control = definition->predicates[0];
    checkBackend(state, control != nullptr && control->registerType == REG_PREDICATE);
    const std::uint32_t d = current->definition->index;
    // The value kept must be the control itself. Take p = q ? t : q and let n be the inverted q:
    // the rewritten test computes !n ? !t : n, which is !t when q is 1 and 1 when q is 0, the
    // opposite of p both times.
    if (!hasPreservedSource(definition, d) || !isSameArgument(definition->preservedSources[d], control)) return 0;
    current = findRegisterChainOrNone(state, REG_PREDICATE, control->registerNumber);
    if (current == nullptr) return 0;
    // The control will be inverted as well, so this test has to be its only reader in turn.
    currentReader = definition;
  }
  if (checkOnly) return 1;
  // The second walk follows the path just checked, which is why it repeats none of the tests.
  current = chain;
  for (;;) {
    auto* definition = static_cast<HwInstruction*>(current->definition->owner);
    negateTestCondition(state, definition);
    // The last test has no predicate, so there is neither a flag to toggle nor a control to
    // follow.
    if (definition == last) break;
    definition->flags ^= INST_PREDICATE_NEGATED;
    current = findRegisterChainOrNone(state, REG_PREDICATE, definition->predicates[0]->registerNumber);
  }
  return 1;
}

// Returns 1 once the move has been forwarded and deleted, after which `move` must not be used. A
// result of 0 leaves it in place, though perhaps already reduced to an unpredicated move.
std::uint32_t simplifyPredicateMove(BackendState* state, HwInstruction* move, InstructionWorklist* worklist) {
  checkBackend(state,
               move->opcode == HwOpcode::PREDICATE_MOVE && move->destinationCount >= 1 && move->sourceCount >= 1);
  std::uint32_t* p = paramWords(move);
  checkBackend(state, p != nullptr);
  const HwArgument& source = move->sources[0];
  if (!isUnpredicated(move) && source.registerType == REG_CONSTANT_PREDICATE && hasPreservedSource(move, 0) &&
      move->predicateCount == 1 && move->predicates[0] != nullptr &&
      isSameArgument(move->preservedSources[0], move->predicates[0])) {
    // q ? c : q, or with a negated predicate q ? q : c.
    const std::uint32_t c = ((source.registerNumber != 0) ? 1u : 0u) ^ (p[0] & 1u);
    const std::uint32_t f = (move->flags & INST_PREDICATE_NEGATED) ? 1u : 0u;
    // With f = 0 and c = 0, q ? 0 : q is 0 for either q; with f = 1 and c = 1, q ? q : 1 is 1.
    // Where c and f differ the result is q itself, as in q ? 1 : q.
    if (c == f) {
      setSourceRegister(state, move, 0, REG_CONSTANT_PREDICATE, c, FORMAT_WORD);
      setPreservedSource(state, move, 0, nullptr);
    } else {
      movePreservedSourceToSource(state, move, 0, move, 0);
      setPreservedSource(state, move, 0, nullptr);
    }
    // The negate bit is already part of c, and the kept value q was never subject to it, so
    // leaving the bit set would invert the new source.
    p[0] = 0;
    clearPredicates(state, move);
    move->flags &= ~(INST_PREDICATE_NEGATED | INST_PREDICATE_PER_CHANNEL);
  }
  // A move that is still predicated may keep an older value, which no single source can stand for.
  if (!isUnpredicated(move)) return 0;
  const HwArgument& destination = move->destinations[0];
  checkBackend(state, destination.registerType == REG_PREDICATE);
  std::uint32_t result = 0;
  if (move->sources[0].registerType == REG_CONSTANT_PREDICATE) {
    // A nonzero register number means true, and the negate bit flips it: number 1 with the bit set
    // gives 0.
    const std::uint32_t value = ((move->sources[0].registerNumber != 0) ? 1u : 0u) ^ (p[0] & 1u);
    // Source -1 marks a constant. The negate argument is 0 because `value` already includes the
    // negation.
    result = forwardPredicateIntoUses(state, move, destination.registerNumber, -1, 0, value, worklist);
  } else if (move->sources[0].registerType == REG_PREDICATE) {
    result = forwardPredicateIntoUses(state, move, destination.registerNumber,
                                      static_cast<std::int32_t>(move->sources[0].registerNumber), p[0] & 1u, 0,
                                      worklist);
  } else {
    raiseBackendErrorInCore(state);
  }
  if (result) deleteInstruction(state, move);
  return result;
}

// Replaces the uses of `destination` by predicate `source`, or by `constant` when `source` is
// negative. It refuses with 0 before any change is made, and returns 1 at once when there are no
// uses. Deleting the move is left to the caller.
std::uint32_t forwardPredicateIntoUses(BackendState* state, HwInstruction* move, std::uint32_t destination,
                                       std::int32_t source, std::uint32_t negate, std::uint32_t constant,
                                       InstructionWorklist* worklist) {
  const bool isConstant = source < 0;
  checkBackend(state, !(isConstant && negate));
  RegisterChain* chain = findRegisterChainOrNone(state, REG_PREDICATE, destination);
  // Chains run in block-id order, which need not be the order of the flow graph: a use
  // in a block numbered below the definition's comes first although the definition
  // dominates it. What matters is that the move is the register's only definition.
  checkBackend(state, chain != nullptr && chain->definition != nullptr && chain->definition->owner == move);
  for (const ChainEntry* entry = chain->firstEntry; entry; entry = entry->next)
    checkBackend(state, entry == chain->definition || !isDefinitionEntry(entry));
  if (nextUse(chain) == nullptr) return 1;
  if (isConstant) {
    // An implicit use stores a register number in its group, which leaves no place for a constant.
    for (const ChainEntry* entry = chain->firstEntry; entry; entry = entry->next)
      if (entry->kind == ENTRY_IMPLICIT_USE) return 0;
  } else if (negate) {
    bool carried = true;
    for (const ChainEntry* entry = chain->firstEntry; entry; entry = entry->next) {
      if (entry == chain->definition) continue;
      // A predicate move takes the negation in its negate word, a two-way branch by
      // exchanging its successors.
      if (entry->kind == ENTRY_BRANCH_CONDITION) continue;
      if (entry->kind != ENTRY_SOURCE ||
          static_cast<const HwInstruction*>(entry->owner)->opcode != HwOpcode::PREDICATE_MOVE)
        carried = false;
    }
    if (!carried) {
      RegisterChain* sourceChain = findRegisterChainOrNone(state, REG_PREDICATE, static_cast<std::uint32_t>(source));
      // Two entries are the source's definition and this move's own read. A further reader would
      // see the flipped value.
      if (sourceChain == nullptr || sourceChain->entryCount != 2) return 0;
      if (!invertPredicateAtDefinition(state, sourceChain, move, 0)) return 0;
      // The source register now holds the inverted value itself. If d = !s and s came from a test
      // with code 3, that test now has code 5 and the uses of d can read s directly.
      negate = 0;
    }
  }
  ChainEntry* previous = nullptr;
  // The search starts at the front each time, since handling one use can unlink its entry or
  // delete the instruction that owns it.
  while (ChainEntry* entry = nextUse(chain)) {
    // Every handled use leaves the chain; one that stays would be handled forever.
    checkBackend(state, entry != previous);
    previous = entry;
    if (isConstant)
      forwardConstantIntoUse(state, chain, entry, constant, worklist);
    else
      forwardRegisterIntoUse(state, chain, entry, static_cast<std::uint32_t>(source), negate);
  }
  return 1;
}

}  // namespace vorna
