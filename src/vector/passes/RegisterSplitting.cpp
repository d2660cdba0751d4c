// Splitting of vector registers into channel groups. Temporaries that must share one
// channel layout (a join with its sources, a destination with its preserved source) form
// one group; the channels that the group's definitions write and its uses read fall into
// disjoint channel groups, and a group with more than one is split into one register per
// channel group. Each register that results is packed to start at channel x.
#include "vector/passes/RegisterSplitting.h"

#include "machine/AllocatorServices.h"
#include "machine/BackendMemory.h"
#include "machine/BackendState.h"
#include "machine/BlockWalkers.h"
#include "machine/ChainEntryMoves.h"
#include "machine/ChainQueries.h"
#include "machine/ChannelUsage.h"
#include "machine/HwFunction.h"
#include "machine/HwInstruction.h"
#include "machine/HwOpcode.h"
#include "machine/HwOpcodeDescriptor.h"
#include "machine/HwParamClasses.h"
#include "machine/HwPredicates.h"
#include "machine/ImplicitRegisterGroup.h"
#include "machine/InstructionPlacement.h"
#include "machine/OperandEditing.h"
#include "machine/RedBlackTree.h"
#include "machine/RegisterChain.h"
#include "machine/RegisterSet.h"
#include "machine/vector/VectorModel.h"
#include "machineopt/simplify/OptimiserHelpers.h"
#include "machineopt/simplify/VectorMoveFolding.h"
#include "vector/passes/ChannelPacking.h"

namespace vorna {

// Indexed by a four-bit channel mask and consulted when a partition has come down to one group.
// Mask 6 (yz) gives 1, since the group leaves x empty and has to be packed; mask 7 (xyz) gives 0,
// since it already starts at x without a gap.
const std::uint32_t NON_PREFIX_CHANNEL_MASKS[16] = {0, 0, 1, 0, 1, 1, 1, 0, 1, 1, 1, 1, 1, 1, 1, 0};

namespace {

constexpr std::uint32_t INCLUDE_CALL_BLOCKS = 1;
// A block flag: a preserved source of one of its instructions was dropped.
constexpr std::uint32_t BLOCK_PRESERVED_SOURCE_DROPPED = 4;
constexpr std::uint32_t VALUE_BINDING_IS_VECTOR = 1;

// Valid only for entries that belong to an instruction. An implicit use has an
// ImplicitRegisterGroup as its owner, so callers look at the entry's kind before they call this.
HwInstruction* ownerOf(const ChainEntry* entry) { return static_cast<HwInstruction*>(entry->owner); }

// ---- Forwarding through preserved sources ----

// A growing list of chains on the arena.
struct ChainList {
  // Null until the first append, owned by the list and released by forwardThroughPreservedSources.
  RegisterChain** chains = nullptr;
  std::uint32_t count = 0;
  std::uint32_t capacity = 0;
};

// Growth (32, 64, 128 and so on) moves the array, so code that appends while it walks the list
// must index through `list->chains` and not keep a pointer into it.
void appendChain(BackendState* state, ChainList* list, RegisterChain* chain) {
  if (list->count == list->capacity) {
    const std::uint32_t capacity = list->capacity ? 2 * list->capacity : 32;
    RegisterChain** grown = allocateBackendArray<RegisterChain*>(state, capacity);
    for (std::uint32_t i = 0; i < list->count; ++i) grown[i] = list->chains[i];
    freeBackendBlock(state, list->chains);
    list->chains = grown;
    list->capacity = capacity;
  }
  list->chains[list->count++] = chain;
}

// A chain without a destination as its definition answers false, which makes it one of the
// starting points of the forwarding order.
bool definesOverPreservedSource(BackendState* state, const RegisterChain* chain) {
  const ChainEntry* definition = chain->definition;
  if (definition == nullptr || definition->kind != ENTRY_DESTINATION) return false;
  const HwInstruction* inst = ownerOf(definition);
  if (definition->index >= inst->destinationCount) raiseVectorInternalError(state);
  return inst->preservedSources != nullptr && inst->preservedSources[definition->index] != nullptr;
}

// The chains in an order where each destination that preserves a register comes after
// that register's chain.
void orderChainsForForwarding(BackendState* state, ChainList* list) {
  // Chains that preserve nothing depend on no other chain, so they seed the list.
  for (RegisterChain* chain = state->vectorChainsHead; chain != nullptr; chain = chain->vectorNext)
    if (!definesOverPreservedSource(state, chain)) appendChain(state, list, chain);
  // The list grows while it is walked, and the count is read again on each turn, so appended
  // chains are visited too. If r2 preserves r1 and r3 preserves r2, r1 is a seed, its
  // preserved-source entry appends r2, and r2's entry then appends r3.
  for (std::uint32_t i = 0; i < list->count; ++i) {
    for (const ChainEntry* entry = list->chains[i]->firstEntry; entry != nullptr; entry = entry->next) {
      if (entry->kind != ENTRY_PRESERVED_SOURCE) continue;
      const HwInstruction* inst = ownerOf(entry);
      if (entry->index >= inst->destinationCount) raiseVectorInternalError(state);
      const RegisterInfo* info = inst->destinations[entry->index].registerInfo;
      if (info != nullptr && info->chain != nullptr) appendChain(state, list, info->chain);
    }
  }
}

// Uses that read only channels the destination passes through read the preserved source
// itself, and the destination stops passing those channels through.
void forwardPreservedChannels(BackendState* state, RegisterChain* chain) {
  // The read masks of the uses are merged into disjoint groups, and a group that touches no
  // written channel can read the preserved source directly. With x written and yz passed through,
  // uses that read x and yz give the groups 1 and 6, and 6 is forwarded. A use that reads xy ties
  // y to the written x, so nothing is forwarded.
  const ChainEntry* definition = chain->definition;
  if (definition == nullptr || definition->kind != ENTRY_DESTINATION) return;
  HwInstruction* inst = ownerOf(definition);
  const std::uint32_t d = definition->index;
  if (d >= inst->destinationCount) raiseVectorInternalError(state);
  // A predicated write may not take place, and then even its written channels come from the
  // preserved source, so such a definition is left as it is.
  if (inst->preservedSources == nullptr || inst->preservedSources[d] == nullptr || !isUnpredicated(inst)) return;

  ChannelPartition partition{};
  for (const ChainEntry* entry = chain->firstEntry; entry != nullptr; entry = entry->next) {
    if (entry == definition) continue;
    const ChannelMask mask = getChainEntryReadMask(state, entry) & 15;
    if (mask != 0) addChannelMaskToPartition(&partition, mask);
  }
  // Passed channels are the live ones that the instruction does not write itself: live 7 and
  // written 1 leave 6.
  const ChannelMask written = inst->writeMasks[d] & 15;
  const ChannelMask passed = inst->liveMasks[d] & ~written & 15;
  ChannelMask forwarded = 0;
  for (std::uint32_t g = 0; g < partition.count; ++g) {
    const ChannelMask group = partition.groups[g];
    if ((group & written) != 0) continue;
    // A group clear of the written channels must lie inside the passed ones; otherwise a use reads
    // a channel that the definition does not hold.
    if ((group & ~passed) != 0) raiseVectorInternalError(state);
    forwarded |= group;
  }
  // All or nothing: when just some of the passed channels could be forwarded, the preserved source
  // would still be needed for the rest.
  if (forwarded != passed) return;

  // Taken by value, because the slot may be cleared below before the uses are rewritten with it.
  const HwArgument preserved = *inst->preservedSources[d];
  inst->liveMasks[d] &= ~forwarded;
  if (getDestinationPassThroughChannels(state, inst, d) == 0) {
    setPreservedSource(state, inst, d, nullptr);
    inst->block->flags |= BLOCK_PRESERVED_SOURCE_DROPPED;
  }
  for (ChainEntry* entry = chain->firstEntry; entry != nullptr;) {
    // Read before the rewrite, which can take the entry off this chain.
    ChainEntry* next = entry->next;
    if (entry != chain->definition) {
      const ChannelMask mask = getChainEntryReadMask(state, entry);
      if ((mask & forwarded) != 0) {
        // A mask cannot straddle the two sets, since the partition keeps each use's channels
        // within one group.
        if ((mask & written) != 0) raiseVectorInternalError(state);
        rewriteArgumentRegister(state, chain, entry, &preserved);
      }
    }
    entry = next;
  }
}

// The order lets forwarding carry through a sequence. If r3 preserves r2 and r2 preserves r1,
// handling r2 first can turn r3's preserved source into r1, and the uses of r3 can then go
// straight to r1.
void forwardThroughPreservedSources(BackendState* state) {
  ChainList list;
  orderChainsForForwarding(state, &list);
  for (std::uint32_t i = 0; i < list.count; ++i) forwardPreservedChannels(state, list.chains[i]);
  freeBackendBlock(state, list.chains);
}

// ---- Groups ----

void unlinkPending(SplitContext* context, SplitGroup* group) {
  // Makes the call harmless for a group that is not on the list, which blockGroup and
  // joinRegisterGroups rely on.
  if (!group->pending) return;
  (group->pendingPrevious ? group->pendingPrevious->pendingNext : context->pendingHead) = group->pendingNext;
  (group->pendingNext ? group->pendingNext->pendingPrevious : context->pendingTail) = group->pendingPrevious;
  group->pendingPrevious = group->pendingNext = nullptr;
  group->pending = false;
}

// The group must not be on the list already, as nothing here checks for it. addChannelMaskToGroup
// meets this by appending only when `needsWork` turns from zero to nonzero.
void appendPending(SplitContext* context, SplitGroup* group) {
  group->pendingPrevious = context->pendingTail;
  group->pendingNext = nullptr;
  (context->pendingTail ? context->pendingTail->pendingNext : context->pendingHead) = group;
  context->pendingTail = group;
  group->pending = true;
}

// Blocking is permanent: addChannelMaskToPartition keeps `needsWork` at zero once `blocked` is
// set, so masks added later cannot bring the group back to the pending list.
void blockGroup(SplitContext* context, SplitGroup* group) {
  unlinkPending(context, group);
  group->partition.needsWork = 0;
  group->partition.blocked = 1;
}

// The key needs no member because the comparison looks at the number alone. Null means that the
// register has no record in the map.
SplitMember* findMember(const SplitContext* context, std::uint32_t number) {
  const SplitRecord key{number, nullptr};
  const auto* record = static_cast<const SplitRecord*>(findInRbTree(context->registerMap, &key));
  return record != nullptr ? record->member : nullptr;
}

bool isJoin(const HwInstruction* inst) { return inst->opcode == HwOpcode::JOIN; }

std::uint32_t vectorFlags(BackendState* state, const HwInstruction* inst) {
  return getOpcodeDescriptor(state, inst->opcode).flags0;
}

void buildRegisterMap(SplitContext* context) {
  BackendState* state = context->state;
  context->registerMap = createRbTree(state, sizeof(SplitRecord), &compareRegisterNumbers);
  for (RegisterChain* chain = state->vectorChainsHead; chain != nullptr; chain = chain->vectorNext) {
    // Only temporaries are split: array elements never, and the map is keyed by number.
    if (chain->registerType != REG_TEMPORARY) continue;
    // Each register starts as a group of its own, and joinRegisterGroups merges them later. The
    // partition and the pending fields are not set here but are read later, so the allocation has
    // to supply them as zero.
    auto* group = allocateBackendArray<SplitGroup>(state, 1);
    auto* member = allocateBackendArray<SplitMember>(state, 1);
    member->group = group;
    member->chain = chain;
    group->firstMember = group->lastMember = member;
    group->memberCount = 1;
    const SplitRecord record{chain->registerNumber, member};
    insertIntoRbTree(state, context->registerMap, &record);
  }
}

// ---- Splitting ----

void resetChannelRecords(BackendState* state, HwInstruction* inst, std::uint32_t k) {
  // Starts at 1 to leave the register argument, the first of source k's run of arguments,
  // untouched.
  for (std::uint32_t r = 1; r < VECTOR_SOURCE_ARGUMENTS; ++r)
    resetSourceArgument(state, inst, VECTOR_SOURCE_ARGUMENTS * k + r);
}

// Replaces the join by one join per channel group that has a live channel. The pieces still read
// the old source registers; rewriteUses redirects them afterwards, and group j of the result then
// meets group j of each source because all members share one partition.
void splitJoin(BackendState* state, HwInstruction* join, const ChannelPartition& partition, const HwArgument* temporaries) {
  const auto* params = static_cast<const JoinParams*>(join->params);
  if (join->destinationCount != 1 || (join->preservedSources != nullptr && join->preservedSources[0] != nullptr) ||
      params == nullptr || params->w3 == 0)
    raiseVectorInternalError(state);
  const ChannelMask live = join->liveMasks[0];
  for (std::uint32_t j = 0; j < partition.count; ++j) {
    const ChannelMask group = partition.groups[j];
    // Nothing defines this group's channels here, so its new register gets no join.
    if ((group & live) == 0) continue;
    HwInstruction* piece = createInstruction(state);
    setOpcode(state, piece, HwOpcode::JOIN);
    static_cast<JoinParams*>(piece->params)->w3 = params->w3;
    setDestination(state, piece, 0, &temporaries[j]);
    piece->writeMasks[0] = join->writeMasks[0];
    // Only the live mask is narrowed to the group. That tells the pieces apart, and it keeps what
    // each one reads of its sources inside a single group.
    piece->liveMasks[0] = group & live;
    setSourceCount(state, piece, join->sourceCount);
    for (std::uint32_t s = 0; s < join->sourceCount; ++s) copySourceArgument(state, piece, s, join, s);
    insertInstructionBefore(state, join->block, piece, join);
  }
  removeInstruction(state, join->block, join);
  freeInstruction(state, join);
}

void splitDefinition(SplitContext* context, HwInstruction* inst, const ChannelPartition& partition,
                     const HwArgument* temporaries) {
  // The written channels lie in one group, since collectRegisterChannelGroups added them as one
  // mask, so the instruction is retargeted once. Take live 15, written 1 and the groups 1, 6 and
  // 8: the instruction keeps x in the first register, and two moves of the preserved source define
  // yz and w in the other two.
  BackendState* state = context->state;
  if (inst->destinationCount != 1) raiseVectorInternalError(state);
  // Held apart from the instruction, whose own live mask is narrowed inside the loop while later
  // groups still need the full one.
  const ChannelMask live = inst->liveMasks[0];
  const ChannelMask written = inst->writeMasks[0];
  const bool hasPreserved = inst->preservedSources != nullptr && inst->preservedSources[0] != nullptr;
  HwArgument preserved;
  // Copied because the slot may be cleared when the written group is handled, while a later group
  // may still need a move from it.
  if (hasPreserved) preserved = *inst->preservedSources[0];
  for (std::uint32_t j = 0; j < partition.count; ++j) {
    const ChannelMask group = partition.groups[j];
    if ((group & live) == 0) continue;
    if ((group & written) == 0) {
      // Channels only passed through: a move of the preserved source defines them.
      if (!hasPreserved) continue;
      HwInstruction* move = createInstruction(state);
      setOpcode(state, move, HwOpcode::VECTOR_MOVE);
      setDestination(state, move, 0, &temporaries[j]);
      setSourceArgument(state, move, 0, &preserved);
      resetChannelRecords(state, move, 0);
      move->liveMasks[0] = move->writeMasks[0] = group & live;
      std::uint32_t* p = vectorParams(state, move);
      p[VP_SWIZZLE] = SWIZZLE_XYZW;
      p[VP_FORMAT] = preserved.dataFormat;
      // Still names the old preserved register. When that register is a member of the group,
      // rewriteUses later turns the source into the matching new one.
      insertInstructionBefore(state, inst->block, move, inst);
      queueMoveForFolding(context, move);
      continue;
    }
    inst->liveMasks[0] &= group;
    setDestination(state, inst, 0, &temporaries[j]);
    // Once the other groups have their own definitions, the instruction may pass nothing through,
    // and the preserved source would be a needless read.
    if (hasPreserved && getDestinationPassThroughChannels(state, inst, 0) == 0) setPreservedSource(state, inst, 0, nullptr);
  }
}

// The secondary update program's channels of the register go to the new registers, each
// with a value binding of its own.
void splitGroupUse(BackendState* state, const RegisterChain* chain, const ChainEntry* entry,
                   const ChannelPartition& partition, const HwArgument* temporaries) {
  // collectRegisterChannelGroups blocks any group with an implicit use of another program, so one
  // that arrives here breaks that rule.
  if (static_cast<const ImplicitRegisterGroup*>(entry->owner)->program != 0) raiseVectorInternalError(state);
  const HwFunction* update = state->secondaryUpdateFunction;
  if (update == nullptr || update->exitBlock == nullptr || update->exitBlock->registers == nullptr)
    raiseVectorInternalError(state);
  RegisterSet* set = update->exitBlock->registers;
  const ChannelMask held = getRegisterChannels(state, set, REG_TEMPORARY, chain->registerNumber, 0);
  const RegisterInfo* info = getRegisterInfo(state, REG_TEMPORARY, chain->registerNumber);
  if (info == nullptr || info->binding == nullptr) raiseVectorInternalError(state);
  const AllocatorServices* services = getAllocatorServices(state, true);
  if (services->remove == nullptr || services->createValueBinding == nullptr) raiseVectorInternalError(state);
  // The old register's binding goes first, then the bindings that replace it are made.
  services->remove(state, info->binding);
  for (std::uint32_t j = 0; j < partition.count; ++j) {
    // Only channels that the exit set holds for the old register are handed on. With held 7 and
    // the groups 3 and 12, the parts are 3 and 4, bound with two channels and one.
    const ChannelMask part = partition.groups[j] & held;
    if (part == 0) continue;
    const HwArgument& temporary = temporaries[j];
    setRegisterChannels(state, set, REG_TEMPORARY, temporary.registerNumber, 0, part);
    services->createValueBinding(state, static_cast<std::int32_t>(temporary.dataFormat), VALUE_BINDING_IS_VECTOR,
                                 static_cast<std::uint32_t>(__builtin_popcount(part)), temporary.registerNumber, part);
  }
}

// Must run after the definitions are split, so that the joins and moves created there are on the
// chains as uses and get rewritten as well.
void rewriteUses(BackendState* state, RegisterChain* chain, const ChannelPartition& partition,
                 const HwArgument* temporaries) {
  for (ChainEntry* entry = chain->firstEntry; entry != nullptr;) {
    ChainEntry* next = entry->next;
    if (entry->kind == ENTRY_PRESERVED_SOURCE || entry->kind == ENTRY_SOURCE) {
      const ChannelMask mask = getChainEntryReadMask(state, entry);
      for (std::uint32_t j = 0; j < partition.count; ++j) {
        // The partition was built from these same read masks, so a use lies wholly within one
        // group and the first overlap settles it. A use that reads no channel matches no group and
        // keeps its register.
        if ((partition.groups[j] & mask) == 0) continue;
        rewriteArgumentRegister(state, chain, entry, &temporaries[j]);
        break;
      }
    } else if (entry->kind == ENTRY_IMPLICIT_USE) {
      splitGroupUse(state, chain, entry, partition, temporaries);
    }
    entry = next;
  }
}

// Works in three full passes over the members: definitions, uses, packing. They cannot be merged
// into one, since a new join or move made for one member may read the old register of another, and
// packing needs the definitions and uses of a new register in place.
void splitGroup(SplitContext* context, SplitGroup* group) {
  BackendState* state = context->state;
  const ChannelPartition& partition = group->partition;
  const std::uint32_t members = group->memberCount;
  // A partition has at most four groups, so each member gets four slots and group j of member m
  // sits at 4 * m + j; group 1 of member 2 is slot 9.
  HwArgument* temporaries = allocateBackendArray<HwArgument>(state, 4 * members);
  std::uint32_t m = 0;
  for (SplitMember* member = group->firstMember; member != nullptr; member = member->next, ++m) {
    RegisterChain* chain = member->chain;
    HwArgument* own = &temporaries[4 * m];
    for (std::uint32_t j = 0; j < partition.count; ++j) makeTemporaryArgument(state, chain->dataFormat, &own[j]);
    const ChainEntry* definition = chain->definition;
    // Members defined in any other way had their group blocked during collection, so a pending
    // group should not contain one.
    if (definition == nullptr || definition->kind != ENTRY_DESTINATION || definition->index != 0)
      raiseVectorInternalError(state);
    HwInstruction* inst = ownerOf(definition);
    if (isJoin(inst)) splitJoin(state, inst, partition, own);
    else splitDefinition(context, inst, partition, own);
  }
  m = 0;
  for (SplitMember* member = group->firstMember; member != nullptr; member = member->next, ++m)
    rewriteUses(state, member->chain, partition, &temporaries[4 * m]);
  m = 0;
  for (SplitMember* member = group->firstMember; member != nullptr; member = member->next, ++m) {
    for (std::uint32_t j = 0; j < partition.count; ++j) {
      RegisterChain* chain = findRegisterChainOrNone(state, REG_TEMPORARY, temporaries[4 * m + j].registerNumber);
      // A new register that no definition or use has taken up has no chain and needs no packing.
      if (chain != nullptr) packRegisterChannels(state, context, chain, partition.groups[j]);
    }
  }
  freeBackendBlock(state, temporaries);
  context->changed = 1;
}

// A single group needs no new registers: yz alone is just packed towards x in each member's own
// register. Two or more groups go through splitGroup.
void splitPendingGroups(SplitContext* context) {
  while (SplitGroup* group = context->pendingHead) {
    unlinkPending(context, group);
    const ChannelPartition& partition = group->partition;
    // Restates the rule of the pending list: a group on it has work, is not blocked and has at
    // least one channel group.
    if (partition.needsWork == 0 || partition.blocked != 0 || partition.count == 0)
      raiseVectorInternalError(context->state);
    if (partition.count == 1) {
      for (SplitMember* member = group->firstMember; member != nullptr; member = member->next)
        packRegisterChannels(context->state, context, member->chain, partition.groups[0]);
    } else {
      splitGroup(context, group);
    }
  }
}

// Runs after all the splitting, when the moves name their final registers. The flag is cleared
// before the attempt, so a move can be queued again. A move that does not fold simply stays, as it
// is correct by itself.
void foldQueuedMoves(SplitContext* context) {
  BackendState* state = context->state;
  while (HwInstruction* move = popInstructionWorklist(state, &context->moves)) {
    move->flags &= ~INST_QUEUED;
    if (move->opcode != HwOpcode::VECTOR_MOVE) raiseVectorInternalError(state);
    tryFoldInstructionIntoNeighbours(state, move, 0);
  }
}

void packBlock(BackendState* state, HwBlock* block, void* changed) { packBlockVectorOperands(state, block, changed); }

}  // namespace

// Compares instead of subtracting, because an unsigned difference would wrap for numbers that lie
// far apart.
int compareRegisterNumbers(const void* a, const void* b) {
  const std::uint32_t x = static_cast<const SplitRecord*>(a)->registerNumber;
  const std::uint32_t y = static_cast<const SplitRecord*>(b)->registerNumber;
  return x < y ? -1 : (x > y ? 1 : 0);
}

// Merges the mask with every group it overlaps and closes the gaps in place. Adding 9 to the
// groups 1, 2 and 8 turns the first into 9, keeps 2 and absorbs 8, which leaves 9 and 2. The mask
// must have a channel set, since an empty one would be stored as a group; both callers filter that
// out.
void addChannelMaskToPartition(ChannelPartition* partition, ChannelMask mask) {
  mask &= 15;
  // The old count stands for "no overlap found yet", as no group can have that index.
  std::uint32_t first = partition->count;
  std::uint32_t kept = 0;
  for (std::uint32_t g = 0; g < partition->count; ++g) {
    const ChannelMask group = partition->groups[g];
    if ((group & mask) == 0) {
      partition->groups[kept++] = group;
      continue;
    }
    if (first == partition->count) {
      first = kept;
      partition->groups[kept++] = group | mask;
    } else {
      partition->groups[first] |= group;
    }
  }
  // There is room for the new group: four disjoint groups would cover all four channels, and any
  // mask would have met one of them.
  if (first == partition->count && kept == partition->count) partition->groups[kept++] = mask;
  partition->count = kept;
  // Two or more groups mean a split and a lone group at most a packing, while a blocked or empty
  // partition asks for nothing.
  if (partition->blocked != 0 || partition->count == 0) partition->needsWork = 0;
  else if (partition->count >= 2) partition->needsWork = 1;
  else partition->needsWork = NON_PREFIX_CHANNEL_MASKS[partition->groups[0]];
}

// Keeps the pending list in step with `needsWork`. More channels can also remove work: a group
// with only y (2) is pending, and adding xy (3) turns it into 3, which needs no packing, so it
// leaves the list.
void addChannelMaskToGroup(SplitContext* context, SplitGroup* group, ChannelMask mask) {
  if ((mask & 15) == 0) return;
  const std::uint32_t before = group->partition.needsWork;
  addChannelMaskToPartition(&group->partition, mask);
  const std::uint32_t after = group->partition.needsWork;
  if (before == 0 && after != 0) appendPending(context, group);
  else if (before != 0 && after == 0) unlinkPending(context, group);
}

// The group of `member` survives and takes over the channels and members of the argument's group.
// Merging the partitions can join channels that were apart: groups 1 and 2 merged with 3 become 3.
void joinRegisterGroups(BackendState* state, SplitContext* context, SplitMember* member, const HwArgument* argument) {
  SplitGroup* group = member->group;
  if (argument->registerType != REG_TEMPORARY) {
    blockGroup(context, group);
    return;
  }
  SplitMember* other = findMember(context, argument->registerNumber);
  // A temporary outside the vector-form registers cannot change its layout.
  if (other == nullptr) {
    blockGroup(context, group);
    return;
  }
  SplitGroup* merged = other->group;
  if (merged == group) return;
  // A blocked group passes its block on, since registers that must share a layout cannot be split
  // when one of them cannot.
  if (merged->partition.blocked != 0) {
    blockGroup(context, group);
  } else {
    for (std::uint32_t g = 0; g < merged->partition.count; ++g)
      addChannelMaskToGroup(context, group, merged->partition.groups[g]);
  }
  for (SplitMember* moved = merged->firstMember; moved != nullptr;) {
    SplitMember* next = moved->next;
    // Each member's back pointer has to be moved along with it, because the old group is freed
    // below and collection keeps going through `member->group`.
    if (moved->group != merged) raiseVectorInternalError(state);
    moved->group = group;
    moved->previous = group->lastMember;
    moved->next = nullptr;
    (group->lastMember ? group->lastMember->next : group->firstMember) = moved;
    group->lastMember = moved;
    moved = next;
  }
  group->memberCount += merged->memberCount;
  // Must come before the free, or the pending list would keep a pointer to the released group.
  unlinkPending(context, merged);
  freeBackendBlock(state, merged);
}

// Called once per register of the map. It turns the definition and uses into three effects:
// channels written or read together are added as one mask, registers that must share a layout are
// joined, and whatever the splitter cannot rewrite blocks the group.
void collectRegisterChannelGroups(void* contextWord, void* recordWord) {
  auto* context = static_cast<SplitContext*>(contextWord);
  BackendState* state = context->state;
  SplitMember* member = static_cast<SplitRecord*>(recordWord)->member;
  const RegisterChain* chain = member->chain;
  const ChainEntry* definition = chain->definition;
  if (definition != nullptr && definition->kind == ENTRY_DESTINATION) {
    HwInstruction* inst = ownerOf(definition);
    if (isJoin(inst)) {
      // A join adds no channel mask of its own; the group's channels come from the other
      // definitions and uses of its members.
      for (std::uint32_t s = 0; s < inst->sourceCount; ++s) joinRegisterGroups(state, context, member, &inst->sources[s]);
    } else if ((vectorFlags(state, inst) & OPCODE_VECTOR_FORMAT) == 0 || inst->destinationCount != 1) {
      blockGroup(context, member->group);
    } else {
      if (definition->index != 0) raiseVectorInternalError(state);
      // One instruction writes all its channels to one register, so they have to stay together.
      addChannelMaskToGroup(context, member->group, inst->writeMasks[0]);
    }
  } else {
    blockGroup(context, member->group);
  }
  for (const ChainEntry* entry = chain->firstEntry; entry != nullptr; entry = entry->next) {
    if (entry == definition) continue;
    switch (entry->kind) {
      case ENTRY_IMPLICIT_USE:
        // With program 0 the use adds no mask, as splitGroupUse can hand its channels out to
        // several registers.
        if (static_cast<const ImplicitRegisterGroup*>(entry->owner)->program != 0) blockGroup(context, member->group);
        break;
      case ENTRY_PRESERVED_SOURCE: {
        HwInstruction* inst = ownerOf(entry);
        if (entry->index >= inst->destinationCount) raiseVectorInternalError(state);
        joinRegisterGroups(state, context, member, &inst->destinations[entry->index]);
        break;
      }
      case ENTRY_SOURCE: {
        HwInstruction* inst = ownerOf(entry);
        if (isJoin(inst)) {
          for (std::uint32_t s = 0; s < inst->sourceCount; ++s)
            if (s != entry->index) joinRegisterGroups(state, context, member, &inst->sources[s]);
          if (inst->destinationCount != 1) raiseVectorInternalError(state);
          joinRegisterGroups(state, context, member, &inst->destinations[0]);
        } else if ((vectorFlags(state, inst) & OPCODE_VECTOR_SOURCE_GROUPS) == 0 ||
                   entry->index % VECTOR_SOURCE_ARGUMENTS != 0) {
          // A register read as one channel record of an immediate vector keeps its layout.
          blockGroup(context, member->group);
        } else {
          // Channels read by one source come from one register, so they are added as a single
          // mask.
          addChannelMaskToGroup(context, member->group, getSourceReadMask(state, inst, entry->index));
        }
        break;
      }
      default: blockGroup(context, member->group);
    }
  }
}

// Callback for destroying the map. Each record takes its member out of the group, and the last one
// out frees the group, so the order in which records are visited does not matter.
void freeSplitRecord(void* contextWord, void* recordWord) {
  auto* context = static_cast<SplitContext*>(contextWord);
  BackendState* state = context->state;
  SplitMember* member = static_cast<SplitRecord*>(recordWord)->member;
  SplitGroup* group = member->group;
  (member->previous ? member->previous->next : group->firstMember) = member->next;
  (member->next ? member->next->previous : group->lastMember) = member->previous;
  if (--group->memberCount == 0) {
    unlinkPending(context, group);
    freeBackendBlock(state, group);
  }
  freeBackendBlock(state, member);
}

// The flag keeps a move from being on the worklist twice, also when several steps offer the same
// one.
void queueMoveForFolding(SplitContext* context, HwInstruction* move) {
  if ((move->flags & INST_QUEUED) != 0) return;
  move->flags |= INST_QUEUED;
  pushInstructionWorklist(context->state, &context->moves, move);
}

std::uint32_t splitVectorRegisters(BackendState* state) {
  // Comes first because it shortens read masks and drops preserved sources, which removes ties
  // that would otherwise hold channels or registers together.
  forwardThroughPreservedSources(state);
  SplitContext context{};
  context.state = state;
  initInstructionWorklist(&context.moves);
  buildRegisterMap(&context);
  // Collection finishes for all registers before anything is split, since a register visited late
  // can still merge, extend or block a group.
  walkRbTreePreOrder(state, context.registerMap, &collectRegisterChannelGroups, &context);
  splitPendingGroups(&context);
  foldQueuedMoves(&context);
  destroyRbTreeWithCallback(state, context.registerMap, &freeSplitRecord, &context);
  // Operands are packed last, once the registers are split and the moves folded.
  forEachBlock(state, nullptr, &packBlock, INCLUDE_CALL_BLOCKS, &context.changed);
  return 0;
}

}  // namespace vorna
