// Chain queries and merged chain walks.
#include "machine/ChainQueries.h"

#include "machine/BackendError.h"
#include "machine/BackendMemory.h"
#include "machine/BackendState.h"
#include "machine/ChannelUsage.h"
#include "machine/HwFunction.h"
#include "machine/HwInstruction.h"
#include "machine/ImplicitRegisterGroup.h"
#include "machine/InstructionPosition.h"
#include "machine/RegisterChain.h"

namespace vorna {

namespace {

// An instruction without a group leader stands as its own leader, so callers can compare blocks
// without first testing for grouping.
const HwInstruction* leaderOf(const HwInstruction* inst) { return inst->groupLeader ? inst->groupLeader : inst; }

// The one use of a temporary's or predicate's chain besides its definition, or null.
const ChainEntry* soleUseOf(const RegisterChain* chain) {
  // Other register types yield null just as a missing chain does, so callers can't tell "not
  // eligible" from "no single use".
  if (chain == nullptr || (chain->registerType != REG_TEMPORARY && chain->registerType != REG_PREDICATE))
    return nullptr;
  const ChainEntry* use = nullptr;
  for (const ChainEntry* entry = chain->firstEntry; entry; entry = entry->next) {
    // The definition is recognised by identity, not by kind, so every other entry on the chain
    // counts as a use here.
    if (entry == chain->definition) continue;
    // A second use settles the answer. Null therefore covers both no uses and two or more.
    if (use) return nullptr;
    use = entry;
  }
  return use;
}

const ChainEntry* soleUseOfArgument(const HwArgument* argument) {
  const RegisterInfo* info = argument->registerInfo;
  return info ? soleUseOf(info->chain) : nullptr;
}

// Strict ordering that drives the merged walk: the owner class decides first, so class 1
// instructions precede class 2 blocks, and only equal classes compare their owners. The casts rely
// on the class matching the owner's real type. Two owners of a class without its own case, such as
// 3, order neither way, and selectMergedWalkOwner then keeps the one it found first.
bool ownerOrdersAfter(std::uint32_t classA, const void* ownerA, std::uint32_t classB, const void* ownerB) {
  if (classA != classB) return classA > classB;
  switch (classA) {
    case 1:
      return compareInstructionOrder(static_cast<const HwInstruction*>(ownerA),
                                     static_cast<const HwInstruction*>(ownerB)) > 0;
    case 2: return static_cast<const HwBlock*>(ownerA)->id > static_cast<const HwBlock*>(ownerB)->id;
    case 4: return static_cast<const HwFunction*>(ownerA)->index > static_cast<const HwFunction*>(ownerB)->index;
    default: return false;
  }
}

}  // namespace

// Only a definition of kind ENTRY_DESTINATION has its owner cast to an instruction; a definition
// of another kind yields null. On null, `index` is left unwritten, so callers must test the result
// before using it.
HwInstruction* getDefiningInstruction(const RegisterChain* chain, std::uint32_t* index) {
  if (chain == nullptr || chain->definition == nullptr || chain->definition->kind != ENTRY_DESTINATION)
    return nullptr;
  if (index) *index = chain->definition->index;
  return static_cast<HwInstruction*>(chain->definition->owner);
}

HwInstruction* findDefiningInstruction(BackendState* state, std::uint32_t type, std::uint32_t number,
                                       std::uint32_t* index) {
  return getDefiningInstruction(findRegisterChainOrNone(state, type, number), index);
}

// Takes the chain from the source's own entry instead of looking it up by register number. `index`
// receives the destination slot in the defining instruction, not the source slot `i`.
HwInstruction* getSourceDefinition(BackendState* state, const HwInstruction* inst, std::uint32_t i,
                                   std::uint32_t* index) {
  checkBackend(state, i < inst->sourceCount);
  if (inst->sources[i].registerType != REG_TEMPORARY) return nullptr;
  return getDefiningInstruction(inst->sourceEntries[i].registerEntry.chain, index);
}

// The user may be something other than an instruction, so `kind` must be consulted before `owner`
// is cast. The outputs are optional and are written only when 1 is returned.
std::uint32_t getSoleUse(BackendState*, const RegisterInfo* info, void** owner, std::uint32_t* kind,
                         std::uint32_t* index) {
  const ChainEntry* use = info ? soleUseOf(info->chain) : nullptr;
  if (use == nullptr) return 0;
  if (owner) *owner = use->owner;
  if (kind) *kind = use->kind;
  if (index) *index = use->index;
  return 1;
}

std::uint32_t getSoleUseOfDestination(BackendState* state, const HwArgument* argument, void** owner,
                                      std::uint32_t* kind, std::uint32_t* index) {
  // Locals hold the result until the kind has been accepted, so a rejected use leaves the caller's
  // outputs untouched.
  void* useOwner = nullptr;
  std::uint32_t useKind = 0, useIndex = 0;
  if (!getSoleUse(state, argument->registerInfo, &useOwner, &useKind, &useIndex)) return 0;
  // This range test depends on the declaration order of the entry kinds; findLastInstructionUse
  // uses the same range to pick out entries owned by instructions.
  if (useKind < ENTRY_PRESERVED_SOURCE || useKind > ENTRY_PREDICATE) return 0;
  if (owner) *owner = useOwner;
  if (kind) *kind = useKind;
  if (index) *index = useIndex;
  return 1;
}

// Gives the source slot, or -1 when the sole use is missing, belongs to another instruction, or is
// a different kind of entry, such as a predicate.
std::int32_t soleUseSourceIndex(BackendState*, const HwInstruction* inst, const HwArgument* argument) {
  const ChainEntry* use = soleUseOfArgument(argument);
  if (use == nullptr || use->kind != ENTRY_SOURCE || use->owner != inst) return -1;
  return static_cast<std::int32_t>(use->index);
}

std::uint32_t isSoleUseBySource(BackendState* state, const HwInstruction* inst, std::uint32_t i,
                                const HwArgument* argument) {
  return soleUseSourceIndex(state, inst, argument) == static_cast<std::int32_t>(i) ? 1 : 0;
}

std::uint32_t isSoleUseByPredicate(BackendState*, const HwInstruction* inst, const HwArgument* argument) {
  const ChainEntry* use = soleUseOfArgument(argument);
  return use && use->kind == ENTRY_PREDICATE && use->owner == inst ? 1 : 0;
}

// Here `i` is a destination slot: getChainEntryReadMask passes the index of such an entry to
// getDestinationPassThroughChannels.
std::uint32_t isSoleUseByPreservedSource(BackendState*, const HwInstruction* inst, std::uint32_t i,
                                         const HwArgument* argument) {
  const ChainEntry* use = soleUseOfArgument(argument);
  return use && use->kind == ENTRY_PRESERVED_SOURCE && use->owner == inst && use->index == i ? 1 : 0;
}

// Succeeds only if each use of the temporary is a plain or preserved source of `inst`; unlike
// soleUseOf, it accepts several. Reads by sources 0 and 2 give a source mask of 5. A chain with no
// uses also returns 1, with both masks zero.
std::uint32_t collectUsesWithinInstruction(BackendState* state, const HwInstruction* inst, std::uint32_t type,
                                           std::uint32_t number, std::uint32_t* sourceMask,
                                           std::uint32_t* preservedMask) {
  if (type != REG_TEMPORARY) return 0;
  const RegisterChain* chain = findRegisterChainOrNone(state, type, number);
  checkBackend(state, chain != nullptr);
  std::uint32_t sources = 0, preserved = 0;
  for (const ChainEntry* entry = chain->firstEntry; entry; entry = entry->next) {
    if (entry == chain->definition) {
      checkBackend(state, isDefinitionEntry(entry));
      continue;
    }
    checkBackend(state, isUseEntry(entry));
    // One use elsewhere, or of another kind, ends the search before the masks are written.
    if ((entry->kind != ENTRY_SOURCE && entry->kind != ENTRY_PRESERVED_SOURCE) || entry->owner != inst) return 0;
    // The masks hold one bit per slot up to index 31.
    checkBackend(state, entry->index < 32);
    (entry->kind == ENTRY_SOURCE ? sources : preserved) |= 1u << entry->index;
  }
  if (sourceMask) *sourceMask = sources;
  if (preservedMask) *preservedMask = preserved;
  return 1;
}

// The 64-bit result keeps a full mask apart from the failure value: 32 set bits come back as
// 4294967295, not -1. A register without uses, or with a preserved one, also gives -1.
std::int64_t sourceUseMaskWithinInstruction(BackendState* state, const HwInstruction* inst,
                                            const HwArgument* argument) {
  std::uint32_t sources = 0, preserved = 0;
  if (collectUsesWithinInstruction(state, inst, argument->registerType, argument->registerNumber, &sources,
                                   &preserved) &&
      sources != 0 && preserved == 0)
    return sources;
  return -1;
}

// Compares positions across the whole chain, so the result doesn't depend on the order of its
// entries. Null means there is no chain or no instruction uses the register.
HwInstruction* findLastInstructionUse(BackendState* state, std::uint32_t type, std::uint32_t number) {
  const RegisterChain* chain = findRegisterChainOrNone(state, type, number);
  if (chain == nullptr) return nullptr;
  HwInstruction* last = nullptr;
  for (const ChainEntry* entry = chain->firstEntry; entry; entry = entry->next) {
    // Entries outside this range may belong to a group or function, so they must be skipped before
    // the cast below.
    if (entry->kind < ENTRY_PRESERVED_SOURCE || entry->kind > ENTRY_PREDICATE) continue;
    auto* inst = static_cast<HwInstruction*>(entry->owner);
    if (last == nullptr || instructionPosition(inst) > instructionPosition(last)) last = inst;
  }
  return last;
}

std::uint32_t isLastUseOfSource(BackendState* state, const HwInstruction* inst, std::uint32_t i) {
  checkBackend(state, i < inst->sourceCount);
  const HwArgument& source = inst->sources[i];
  if (source.registerType != REG_BLOCK_LOCAL) {
    const RegisterInfo* info = source.registerInfo;
    if (info == nullptr || info->chain == nullptr) return 0;
    // For registers that aren't block-local, the source qualifies only as the chain's single use.
    // With two uses, even the later one gives 0.
    const ChainEntry* use = soleUseOf(info->chain);
    return use && use->kind == ENTRY_SOURCE && use->owner == inst && use->index == i ? 1 : 0;
  }
  // Block-local chains are looked up per block, and the block is taken from the group leader. The
  // check in the loop below holds each visited entry to that same block.
  const HwBlock* block = leaderOf(inst)->block;
  const RegisterChain* chain =
      findRegisterChain(state, REG_BLOCK_LOCAL, chainRegisterNumber(state, &source), const_cast<HwBlock*>(block));
  checkBackend(state, chain != nullptr);
  if (chain->firstEntry == nullptr) return 0;
  const HwInstruction* use = nullptr;
  const HwInstruction* definition = nullptr;
  for (const ChainEntry* entry = chain->firstEntry; entry && !(use && definition); entry = entry->next) {
    const HwInstruction* owner = getChainEntryInstruction(entry);
    checkBackend(state, owner != nullptr && leaderOf(owner)->block == block);
    const HwInstruction* leader = leaderOf(owner);
    if (instructionPosition(leader) < instructionPosition(inst)) continue;
    if (isDefinitionEntry(entry)) {
      if (!definition) definition = leader;
    } else if (!use) {
      use = leader;
    }
  }
  if (definition == nullptr) return 0;
  if (use == nullptr) return 1;
  return instructionPosition(use) >= instructionPosition(definition) ? 1 : 0;
}

// Channels are bits of a four-bit mask, so 15 means all four and 3 the lowest two. Definition
// kinds end in the error branch, so callers must filter them out first.
std::uint32_t getChainEntryReadMask(BackendState* state, const ChainEntry* entry) {
  switch (entry->kind) {
    case ENTRY_PRESERVED_SOURCE:
      return getDestinationPassThroughChannels(state, static_cast<const HwInstruction*>(entry->owner), entry->index);
    case ENTRY_SOURCE: return getSourceReadMask(state, static_cast<const HwInstruction*>(entry->owner), entry->index);
    case ENTRY_PRESERVED_SOURCE_INDEX:
    case ENTRY_DESTINATION_INDEX:
    case ENTRY_SOURCE_INDEX: return 3;
    case ENTRY_PREDICATE:
    case ENTRY_SWITCH_SELECTOR:
    case ENTRY_BRANCH_CONDITION: return 15;
    case ENTRY_IMPLICIT_USE: {
      const auto* group = static_cast<const ImplicitRegisterGroup*>(entry->owner);
      checkBackend(state, entry->index < group->count);
      // A group without per-element masks counts as reading every channel.
      return group->elementMasks ? group->elementMasks[entry->index] : 15;
    }
    case ENTRY_FUNCTION_OUTPUT: {
      const auto* function = static_cast<const HwFunction*>(entry->owner);
      checkBackend(state, entry->index < function->outputCount);
      return function->outputRegisters[entry->index].channelMask;
    }
    default: raiseBackendErrorInCore(state);
  }
}

std::uint32_t unionChainReadMasks(BackendState* state, const RegisterChain* chain) {
  std::uint32_t mask = 0;
  // Stops early at 15 because no further use can add a channel. Reads of 3 and 4 combine to 7; a
  // chain without uses gives 0.
  for (const ChainEntry* entry = chain->firstEntry; entry && mask != 15; entry = entry->next)
    if (isUseEntry(entry)) mask |= getChainEntryReadMask(state, entry);
  return mask;
}

// Answers 1 whenever locality can't be shown: a missing definition, or one that isn't an
// instruction destination, counts as use outside the block.
std::uint32_t isRegisterUsedOutsideBlock(BackendState* state, const RegisterChain* chain, const HwBlock* block) {
  const ChainEntry* definition = chain->definition;
  if (definition == nullptr) return 1;
  checkBackend(state, isDefinitionEntry(definition));
  if (definition->kind != ENTRY_DESTINATION) return 1;
  auto outside = [&](const ChainEntry* entry) {
    const auto* inst = static_cast<const HwInstruction*>(entry->owner);
    // A JOIN counts as outside even when it sits in `block` itself.
    return inst->block != block || inst->opcode == HwOpcode::JOIN;
  };
  if (outside(definition)) return 1;
  for (const ChainEntry* entry = chain->firstEntry; entry; entry = entry->next) {
    if (entry == definition) continue;
    // These kinds must return before `outside` runs, because it casts the owner to an instruction,
    // while implicit uses and function outputs are owned by groups and functions.
    switch (entry->kind) {
      case ENTRY_IMPLICIT_USE:
      case ENTRY_FUNCTION_OUTPUT:
      case ENTRY_SWITCH_SELECTOR:
      case ENTRY_BRANCH_CONDITION: return 1;
      default: break;
    }
    checkBackend(state, !isDefinitionEntry(entry));
    if (outside(entry)) return 1;
  }
  return 0;
}

// Starts one cursor per chain and selects the first owner. Null chains are allowed and simply
// count as finished. The caller must release the walk with endMergedChainWalk.
MergedChainWalk* beginMergedChainWalk(BackendState* state, std::uint32_t count, RegisterChain* const* chains) {
  MergedChainWalk* walk = allocateBackendArray<MergedChainWalk>(state, 1);
  walk->chainCount = count;
  walk->cursors = allocateBackendArray<ChainEntry*>(state, count);
  walk->nextLinks = allocateBackendArray<ChainEntry*>(state, count);
  for (std::uint32_t i = 0; i < count; ++i) {
    walk->cursors[i] = chains[i] ? chains[i]->firstEntry : nullptr;
    // The successor is saved up front, so relinking the current entry doesn't lose the walk's
    // place. That entry must stay readable, since advancing still checks its owner.
    walk->nextLinks[i] = walk->cursors[i] ? walk->cursors[i]->next : nullptr;
  }
  selectMergedWalkOwner(walk);
  return walk;
}

// Picks the earliest owner among the cursors. This merges correctly only if each chain is already
// sorted in the ownerOrdersAfter order; otherwise an owner could come up twice. Once every cursor
// is exhausted, the owner stays null.
void selectMergedWalkOwner(MergedChainWalk* walk) {
  walk->currentClass = 0;
  walk->currentOwner = nullptr;
  for (std::uint32_t i = 0; i < walk->chainCount; ++i) {
    const ChainEntry* entry = walk->cursors[i];
    if (entry == nullptr) continue;
    const std::uint32_t entryClass = chainEntryClass(entry->kind);
    if (walk->currentOwner == nullptr ||
        ownerOrdersAfter(walk->currentClass, walk->currentOwner, entryClass, entry->owner)) {
      walk->currentClass = entryClass;
      walk->currentOwner = entry->owner;
    }
  }
}

bool isMergedWalkOnOwner(const MergedChainWalk* walk, std::uint32_t i) {
  return walk->currentOwner != nullptr && walk->cursors[i] != nullptr && walk->cursors[i]->owner == walk->currentOwner;
}

ChainEntry* mergedWalkEntry(const MergedChainWalk* walk, std::uint32_t i) {
  return isMergedWalkOnOwner(walk, i) ? walk->cursors[i] : nullptr;
}

// Does nothing for a chain that is not on the current owner, so a caller may step chains
// individually and leave the rest to advanceMergedWalk.
void advanceMergedChainWalk(MergedChainWalk* walk, std::uint32_t i) {
  if (!isMergedWalkOnOwner(walk, i)) return;
  walk->cursors[i] = walk->nextLinks[i];
  walk->nextLinks[i] = walk->cursors[i] ? walk->cursors[i]->next : nullptr;
}

void advanceMergedWalk(MergedChainWalk* walk) {
  for (std::uint32_t i = 0; i < walk->chainCount; ++i)
    while (isMergedWalkOnOwner(walk, i)) advanceMergedChainWalk(walk, i);
  selectMergedWalkOwner(walk);
}

void endMergedChainWalk(BackendState* state, MergedChainWalk* walk) {
  freeBackendBlock(state, walk->cursors);
  freeBackendBlock(state, walk->nextLinks);
  freeBackendBlock(state, walk);
}

// Calls back once per instruction that reads the registers through plain sources, with one bit per
// matching source. Returns 0 as soon as a use can't be expressed that way or the callback refuses;
// instructions already visited are not undone. The bit array is reused, so the callback must not
// keep it.
std::uint32_t forEachInstructionReadingRegisters(BackendState* state, std::uint32_t count,
                                                 RegisterChain* const* chains, const std::uint32_t* masks,
                                                 InstructionReadCallback callback, void* context) {
  MergedChainWalk* walk = beginMergedChainWalk(state, count, chains);
  std::uint32_t result = 1;
  std::uint32_t* bits = nullptr;
  std::uint32_t bitWords = 0;
  while (result && isMergedWalkValid(walk)) {
    switch (walk->currentClass) {
      case 1: {
        auto* inst = static_cast<HwInstruction*>(walk->currentOwner);
        // Rounds up to whole words: 32 sources need one word, 33 need two.
        const std::uint32_t words = (inst->sourceCount + 31) / 32;
        if (words > bitWords) {
          freeBackendBlock(state, bits);
          bits = allocateBackendArray<std::uint32_t>(state, words);
          bitWords = words;
        }
        // Clears the whole buffer, not just `words`, so no bits linger from an earlier instruction
        // with more sources.
        for (std::uint32_t w = 0; w < bitWords; ++w) bits[w] = 0;
        bool marked = false;
        for (std::uint32_t i = 0; i < count && result; ++i) {
          // Looks ahead without moving the cursor; advanceMergedWalk steps past these entries
          // later.
          for (ChainEntry* entry = walk->cursors[i]; entry && entry->owner == inst; entry = entry->next) {
            if (entry->kind == ENTRY_DESTINATION) continue;
            // Predicate, preserved and index reads have no bit in the source array, so they refuse
            // the whole request.
            if (entry->kind != ENTRY_SOURCE) {
              result = 0;
              break;
            }
            const std::uint32_t s = entry->index;
            // A source slot names one register, so it may be marked only once. Passing the same
            // chain twice can trip this check.
            checkBackend(state, s < inst->sourceCount && (bits[s / 32] & (1u << (s % 32))) == 0);
            // `masks` runs parallel to `chains`. A source reading channels 3 against a mask of 4
            // shares none and is left unmarked.
            if (masks && (getSourceReadMask(state, inst, s) & masks[i]) == 0) continue;
            bits[s / 32] |= 1u << (s % 32);
            marked = true;
          }
        }
        // Instructions that only define the registers, or read none of the wanted channels, never
        // reach the callback.
        if (result && marked && callback(state, inst, bits, context) == 0) result = 0;
        break;
      }
      case 2: result = 0; break;
      case 3:
        // A group refuses only when its flag is set; otherwise its entries are passed over.
        if (static_cast<const ImplicitRegisterGroup*>(walk->currentOwner)->usesFlag != 0) result = 0;
        break;
      case 4:
        for (std::uint32_t i = 0; i < count && result; ++i) {
          const ChainEntry* entry = mergedWalkEntry(walk, i);
          if (entry == nullptr) continue;
          // A function output is a read the callback can't be shown, while a function input is
          // accepted and skipped.
          if (entry->kind == ENTRY_FUNCTION_OUTPUT)
            result = 0;
          else
            checkBackend(state, entry->kind == ENTRY_FUNCTION_INPUT);
        }
        break;
      default: raiseBackendErrorInCore(state);
    }
    if (result) advanceMergedWalk(walk);
  }
  freeBackendBlock(state, bits);
  endMergedChainWalk(state, walk);
  return result;
}

}  // namespace vorna
