// Demotion of format-2 temporaries that only hold copies of format-3 values.
#include "machineopt/vector/Format2Demotion.h"

#include "machine/BackendError.h"
#include "machine/BackendMemory.h"
#include "machine/BackendState.h"
#include "machine/ChainQueries.h"
#include "machine/ChannelUsage.h"
#include "machine/HwInstruction.h"
#include "machine/HwOpcodeDescriptor.h"
#include "machine/HwPredicates.h"
#include "machine/InstructionPlacement.h"
#include "machine/InstructionWorklist.h"
#include "machine/OperandEditing.h"
#include "machine/RedBlackTree.h"
#include "machine/RegisterChain.h"
#include "machineopt/blend/BlendForms.h"
#include "machineopt/simplify/SimplificationEngine.h"
#include "machineopt/vector/VectorSimplification.h"

namespace vorna {

namespace {

// Moves temporaries from FORMAT_PACKED to FORMAT_WHOLE, working on one shared candidate list in
// three passes. Unpredicated masked moves that copy a whole-format source into a packed temporary
// seed the list. Propagation then follows preserved sources and pack slots, adding the temporaries
// that accepted channels reach and joining them to the same group. Checking blocks a group at the
// first use that cannot take the new format, and unblocked candidates are rewritten onto new
// temporaries once all checks are over. The `done` masks must be final before checking starts,
// because checking and rewriting compare the channels a use reads with them.
DemotionCandidate* findCandidate(const DemotionCandidateList* list, std::uint32_t temporary) {
  if (list->index == nullptr) return nullptr;
  const std::uint32_t position = lookupWordMap(list->index, temporary);
  return position != 0 ? list->byIndex[position - 1] : nullptr;
}

// The candidate must not be queued already: clearing its link would cut off those behind it.
// Callers ensure this by queueing only when `pending` was 0 or the candidate is new.
void queuePending(DemotionCandidateList* list, DemotionCandidate* candidate) {
  candidate->pendingNext = nullptr;
  if (list->pendingTail != nullptr)
    list->pendingTail->pendingNext = candidate;
  else
    list->pendingHead = candidate;
  list->pendingTail = candidate;
}

DemotionCandidate* takePending(DemotionCandidateList* list) {
  DemotionCandidate* candidate = list->pendingHead;
  if (candidate == nullptr) return nullptr;
  list->pendingHead = candidate->pendingNext;
  // An emptied queue must drop its tail too, or the next append would link to a candidate already
  // taken.
  if (list->pendingHead == nullptr) list->pendingTail = nullptr;
  candidate->pendingNext = nullptr;
  return candidate;
}

RegisterChain* chainOfTemporary(BackendState* state, std::uint32_t temporary) {
  return findRegisterChainOrNone(state, REG_TEMPORARY, temporary);
}

// The written channels that source slot s of a pack fills: the first and third for slot
// 0, the second and fourth for slot 1.
std::uint32_t channelsFedBySlot(std::uint32_t writeMask, std::uint32_t s) {
  // With write mask 1011 (channels 0, 1 and 3), channel 3 is the third one written, so slot 0
  // feeds 1001 and slot 1 feeds 0010.
  std::uint32_t fed = 0, n = 0;
  for (std::uint32_t k = 0; k < 4; ++k) {
    if ((writeMask >> k & 1u) == 0) continue;
    if (n % 2 == s) fed |= 1u << k;
    ++n;
  }
  return fed;
}

// Moves the pending channels to `done` and passes them to the temporaries that receive them
// through this one's uses. Only the newly accepted channels are followed, so a candidate queued
// again does not repeat earlier work.
void propagate(BackendState* state, DemotionCandidateList* list, DemotionCandidate* candidate) {
  const std::uint32_t m = candidate->pending;
  if ((m & candidate->done) != 0) raiseBackendErrorInCore(state);
  candidate->done |= m;
  // Cleared before the walk, so that channels arriving during it, even for this same candidate,
  // queue it again.
  candidate->pending = 0;
  const RegisterChain* chain = chainOfTemporary(state, candidate->temporary);
  if (chain == nullptr) return;
  for (const ChainEntry* entry = chain->firstEntry; entry != nullptr; entry = entry->next) {
    auto* user = static_cast<HwInstruction*>(entry->owner);
    if (entry->kind == ENTRY_PRESERVED_SOURCE) {
      // A predicated user passes nothing on here; check() later blocks the group because of it.
      if (!isUnpredicated(user) || user->destinations[entry->index].registerType != REG_TEMPORARY) continue;
      // The user's destination keeps the old value only in channels it does not write: accepted
      // channels 0111 with write mask 0001 pass on 0110.
      const std::uint32_t passed = m & ~user->writeMasks[entry->index];
      if (passed != 0)
        addDemotionCandidate(state, list, user->destinations[entry->index].registerNumber, passed, candidate);
    } else if (entry->kind == ENTRY_SOURCE && user->opcode == HwOpcode::PACKED_CHANNEL_MOVE) {
      if (entry->index > 1) raiseBackendErrorInCore(state);
      // A slot reads one channel of its source, named by its paired word; the result is affected
      // only if that channel was just accepted.
      if ((m >> getPairedOperandWord(state, user, entry->index) & 1u) == 0) continue;
      if (user->destinations[0].registerType != REG_TEMPORARY) continue;
      const std::uint32_t fed = channelsFedBySlot(user->writeMasks[0], entry->index);
      if (fed != 0) addDemotionCandidate(state, list, user->destinations[0].registerNumber, fed, candidate);
    }
  }
}

// Whether the other source of a 74 or 76 reading a candidate lets the user go to format 3.
bool otherSourceAllows(BackendState* state, DemotionCandidateList* list, HwInstruction* user, std::uint32_t s,
                       DemotionCandidate* candidate) {
  // The two slots are 0 and 1, which is why check() calls this only for source indexes up to 1.
  const std::uint32_t other = 1 - s;
  if (getSourceReadMask(state, user, other) == 0) return true;
  const HwArgument& argument = user->sources[other];
  if (argument.registerType == REG_IMMEDIATE && argument.registerNumber == 0) return true;
  if (argument.registerType != REG_TEMPORARY) return false;
  DemotionCandidate* partner = findCandidate(list, argument.registerNumber);
  if (partner == nullptr || partner->group->blocked != 0) return false;
  // Every channel read through the other slot must be accepted as well, since changing the opcode
  // affects both sources.
  if ((getSourceReadMask(state, user, other) & ~partner->done) != 0) return false;
  // Both temporaries feed one instruction, so they have to change format together; a block found
  // later for either then stops both.
  mergeDemotionGroups(state, candidate->group, partner->group);
  return true;
}

// Blocks the candidate's whole group at the first use that cannot be rewritten. Needs propagation
// to be complete, and may merge groups while it walks.
void check(BackendState* state, DemotionCandidateList* list, DemotionCandidate* candidate) {
  const RegisterChain* chain = chainOfTemporary(state, candidate->temporary);
  if (chain == nullptr) return;
  for (const ChainEntry* entry = chain->firstEntry; entry != nullptr; entry = entry->next) {
    if (candidate->group->blocked != 0) return;
    if (isDefinitionEntry(entry)) continue;
    auto* user = static_cast<HwInstruction*>(entry->owner);
    bool accepted = false;
    if (entry->kind == ENTRY_PRESERVED_SOURCE) {
      // No channel test here: a preserved use may concern only channels outside `done`, and
      // rewrite() leaves such a use on the old register.
      accepted = isUnpredicated(user);
    } else if (entry->kind == ENTRY_SOURCE && (getChainEntryReadMask(state, entry) & ~candidate->done) == 0) {
      // These users are accepted whatever their other sources are, while the two-slot forms below
      // also depend on what the other slot reads.
      if (hasDescriptorFlag3(user) || user->opcode == HwOpcode::OPCODE_198_UNNAMED ||
          user->opcode == HwOpcode::OPCODE_84_UNNAMED)
        accepted = true;
      else if ((user->opcode == HwOpcode::PACKED_CHANNEL_MOVE || user->opcode == HwOpcode::HALF_SELECT) &&
               entry->index <= 1)
        accepted = otherSourceAllows(state, list, user, entry->index, candidate);
    }
    if (!accepted) candidate->group->blocked = 1;
  }
}

// Users accepted through the descriptor flag keep their opcode and change only the operand's
// format. A user already converted through its other source also falls to the default, so a second
// visit leaves it alone.
std::uint32_t demotedOpcode(std::uint32_t opcode) {
  switch (opcode) {
    case HwOpcode::HALF_SELECT: return HwOpcode::UNPACK_BYTE;
    case HwOpcode::PACKED_CHANNEL_MOVE: return HwOpcode::CHANNEL_MOVE;
    case HwOpcode::OPCODE_84_UNNAMED: return HwOpcode::UNPACK_ZERO_KEEPING;
    case HwOpcode::OPCODE_198_UNNAMED: return HwOpcode::OPCODE_194_UNNAMED;
    default: return opcode;
  }
}

void followUp(BackendState* state, HwInstruction* definition) {
  std::uint32_t ignored = 0;
  if (definition->opcode == HwOpcode::MASKED_MOVE) {
    std::uint32_t copies = 0, rerun = 0;
    simplifyBlendInstruction(state, definition, &copies, &rerun);
  }
  // The opcode is read afresh, so a change made by the blend step decides which step follows.
  if (definition->opcode == HwOpcode::MOVE) {
    simplifyMoveStep(state, definition, &ignored);
    return;
  }
  if (definition->opcode == HwOpcode::CHANNEL_MOVE && isUnpredicated(definition) &&
      definition->destinationCount != 0) {
    const std::uint32_t mask = definition->writeMasks[0];
    // Clearing the lowest bit leaves zero only for a single channel: 0100 & 0011 is 0, but 0110 &
    // 0101 is 0100.
    if (mask != 0 && (mask & (mask - 1)) == 0 && definition->destinations[0].registerType != REG_BLOCK_LOCAL &&
        definition->sources[0].registerType != REG_BLOCK_LOCAL)
      simplificationSteps().forwardSingleChannelPackStep(state, definition, nullptr);
  }
}

// Gives the accepted channels a new whole-format temporary, points their uses at it and converts
// the users' opcodes. The old temporary stays in use only for channels passed through from a
// preserved source.
void rewrite(BackendState* state, DemotionCandidateList* list, DemotionCandidate* candidate) {
  RegisterChain* chain = chainOfTemporary(state, candidate->temporary);
  if (chain == nullptr || chain->definition == nullptr || chain->definition->kind != ENTRY_DESTINATION)
    raiseBackendErrorInCore(state);
  const std::uint32_t done = candidate->done;
  const std::uint32_t t = newTemporary(state);
  std::uint32_t j = 0;
  HwInstruction* definition = getDefiningInstruction(chain, &j);
  if (definition == nullptr) raiseBackendErrorInCore(state);
  const HwArgument* preserved = definition->preservedSources != nullptr ? definition->preservedSources[j] : nullptr;
  if (preserved != nullptr) {
    // Passed-through channels must lie entirely outside `done`, where they are split off, or
    // entirely inside it, where they move along; a mixture is an internal error.
    const std::uint32_t passed = getDestinationPassThroughChannels(state, definition, j);
    if ((passed & done) == 0) {
      // The channels passed through stay in the old register, written by a move.
      const HwArgument old = definition->destinations[j];
      const HwArgument kept = *preserved;
      // If `done` is 0111 and channel 3 is passed through, the definition writes channels 0 to 2
      // of the new temporary and the move keeps channel 3 live in the old one.
      const std::uint32_t live = definition->liveMasks[j] & ~done;
      setPreservedSource(state, definition, j, nullptr);
      setDestinationRegister(state, definition, j, REG_TEMPORARY, t, FORMAT_WHOLE);
      HwInstruction* move = createInstruction(state);
      setOpcode(state, move, HwOpcode::MOVE);
      setDestination(state, move, 0, &old);
      setSourceArgument(state, move, 0, &kept);
      move->liveMasks[0] = live;
      insertInstructionBefore(state, definition->block, move, definition);
    } else if ((passed & ~done) != 0) {
      raiseBackendErrorInCore(state);
    } else if (preserved->dataFormat != FORMAT_WHOLE) {
      // The preserved operand is still packed, so it must be an unblocked candidate with all these
      // channels accepted: its own rewrite will then switch this operand to the new format.
      const DemotionCandidate* source =
          preserved->dataFormat == FORMAT_PACKED && preserved->registerType == REG_TEMPORARY
              ? findCandidate(list, preserved->registerNumber)
              : nullptr;
      if (source == nullptr || source->group->blocked != 0 || (passed & ~source->done) != 0)
        raiseBackendErrorInCore(state);
    }
  }
  setDestinationRegister(state, definition, j, REG_TEMPORARY, t, FORMAT_WHOLE);
  definition->writeMasks[j] &= done;
  definition->liveMasks[j] &= done;

  // The uses change chains while they are rewritten: take them first.
  std::uint32_t count = 0;
  for (const ChainEntry* entry = chain->firstEntry; entry != nullptr; entry = entry->next)
    if (!isDefinitionEntry(entry)) ++count;
  struct Use {
    HwInstruction* user;
    std::uint32_t kind, index, read;
  };
  Use* uses = allocateBackendArray<Use>(state, count);
  std::uint32_t n = 0;
  for (const ChainEntry* entry = chain->firstEntry; entry != nullptr; entry = entry->next) {
    if (isDefinitionEntry(entry)) continue;
    if (entry->kind != ENTRY_SOURCE && entry->kind != ENTRY_PRESERVED_SOURCE) raiseBackendErrorInCore(state);
    // The read mask is recorded now, before any user's opcode or operands change.
    uses[n++] = {static_cast<HwInstruction*>(entry->owner), entry->kind, entry->index,
                 getChainEntryReadMask(state, entry)};
  }
  for (std::uint32_t u = 0; u < n; ++u) {
    const Use& use = uses[u];
    // This use needs only channels that were passed through, so it goes on reading the old
    // register.
    if ((use.read & done) == 0) continue;
    if ((use.read & ~done) != 0) raiseBackendErrorInCore(state);
    if (use.kind == ENTRY_SOURCE) {
      setSourceRegister(state, use.user, use.index, REG_TEMPORARY, t, FORMAT_WHOLE);
      const std::uint32_t opcode = demotedOpcode(use.user->opcode);
      if (opcode != use.user->opcode) changeOpcodeKeepingParams(state, use.user, opcode);
    } else {
      setPreservedSourceRegister(state, use.user, use.index, REG_TEMPORARY, t, FORMAT_WHOLE);
    }
  }
  freeBackendBlock(state, uses);
  // Runs last, when the uses already read the new temporary.
  followUp(state, definition);
}

}  // namespace

// Accepts channels of a temporary, creating its candidate on first sight. With `member` given, the
// two end up in one group; without it, a new candidate starts its own.
void addDemotionCandidate(BackendState* state, DemotionCandidateList* list, std::uint32_t temporary,
                          std::uint32_t mask, DemotionCandidate* member) {
  if (DemotionCandidate* candidate = findCandidate(list, temporary)) {
    // Each channel is accepted once; a second arrival is an internal error.
    if ((mask & (candidate->done | candidate->pending)) != 0) raiseBackendErrorInCore(state);
    if (candidate->pending == 0) queuePending(list, candidate);
    candidate->pending |= mask;
    if (member != nullptr) mergeDemotionGroups(state, member->group, candidate->group);
    return;
  }
  auto* candidate = allocateBackendArray<DemotionCandidate>(state, 1);
  candidate->temporary = temporary;
  candidate->pending = mask;
  // `last`, `blocked` and the candidate's `done` are used without being set here, so this relies
  // on zeroed storage.
  DemotionGroup* group = member != nullptr ? member->group : allocateBackendArray<DemotionGroup>(state, 1);
  candidate->group = group;
  if (group->last != nullptr)
    group->last->memberNext = candidate;
  else
    group->first = candidate;
  group->last = candidate;
  if (list->tail != nullptr)
    list->tail->next = candidate;
  else
    list->head = candidate;
  list->tail = candidate;
  queuePending(list, candidate);
  if (list->index == nullptr) list->index = createWordMap(state);
  if (list->count == list->capacity) {
    const std::uint32_t capacity = list->capacity == 0 ? 16 : list->capacity * 2;
    auto* grown = allocateBackendArray<DemotionCandidate*>(state, capacity);
    for (std::uint32_t i = 0; i < list->count; ++i) grown[i] = list->byIndex[i];
    freeBackendBlock(state, list->byIndex);
    list->byIndex = grown;
    list->capacity = capacity;
  }
  list->byIndex[list->count++] = candidate;
  // The count was just raised, so it equals position + 1: the first candidate sits at 0 and maps
  // to 1, leaving 0 to mean not found.
  insertIntoWordMap(state, list->index, temporary, list->count);
}

// Frees `absorbed`, so no pointer to it may be used afterwards. Its members are relabelled first,
// and a block on either group carries over to the result.
void mergeDemotionGroups(BackendState* state, DemotionGroup* kept, DemotionGroup* absorbed) {
  if (kept == absorbed) return;
  for (DemotionCandidate* member = absorbed->first; member != nullptr; member = member->memberNext) {
    if (member->group != absorbed) raiseBackendErrorInCore(state);
    member->group = kept;
  }
  if (absorbed->first != nullptr) {
    if (kept->last != nullptr)
      kept->last->memberNext = absorbed->first;
    else
      kept->first = absorbed->first;
    kept->last = absorbed->last;
  }
  kept->blocked |= absorbed->blocked;
  freeBackendBlock(state, absorbed);
}

void demoteFormat2Temporaries(BackendState* state) {
  DemotionCandidateList list;
  ListIterator iterator;
  beginOpcodeIteration(state, HwOpcode::MASKED_MOVE, &iterator);
  for (; isListIteratorValid(&iterator); advanceListIterator(&iterator)) {
    HwInstruction* inst = instructionOfOpcodeLink(listIteratorCurrent(&iterator));
    if (!isOpcode119CopyForm(inst) || !isUnpredicated(inst) || inst->destinationCount == 0) continue;
    const HwArgument& destination = inst->destinations[0];
    if (destination.registerType != REG_TEMPORARY || destination.dataFormat != FORMAT_PACKED ||
        inst->sources[0].dataFormat != FORMAT_WHOLE)
      continue;
    addDemotionCandidate(state, &list, destination.registerNumber, inst->writeMasks[0], nullptr);
  }
  endListIteration(&iterator);
  // Without a seed nothing was allocated, so there is nothing to free.
  if (list.head == nullptr) return;
  while (DemotionCandidate* candidate = takePending(&list)) propagate(state, &list, candidate);
  for (DemotionCandidate* candidate = list.head; candidate != nullptr; candidate = candidate->next)
    if (candidate->group->blocked == 0) check(state, &list, candidate);
  // Starts only after every check, since a late check can still block a group whose other members
  // had passed.
  for (DemotionCandidate* candidate = list.head; candidate != nullptr; candidate = candidate->next)
    if (candidate->group->blocked == 0) rewrite(state, &list, candidate);
  for (DemotionCandidate* candidate = list.head; candidate != nullptr; candidate = candidate->next) {
    DemotionGroup* group = candidate->group;
    if (group == nullptr) continue;
    // Several candidates share a group; clearing their pointers first makes the later ones skip
    // it, so it is freed once.
    for (DemotionCandidate* member = group->first; member != nullptr; member = member->memberNext)
      member->group = nullptr;
    freeBackendBlock(state, group);
  }
  for (DemotionCandidate* candidate = list.head; candidate != nullptr;) {
    DemotionCandidate* next = candidate->next;
    freeBackendBlock(state, candidate);
    candidate = next;
  }
  freeBackendBlock(state, list.byIndex);
  destroyWordMap(state, list.index);
}

}  // namespace vorna
