// Register use/definition chains: chain slots, program order, linking and unlinking of
// entries, format and access-kind settlement and the state's lists of chains.
#include "machine/RegisterChain.h"

#include "machine/BackendError.h"
#include "machine/BackendMemory.h"
#include "machine/BackendState.h"
#include "machine/CoreDescription.h"
#include "machine/HwFunction.h"
#include "machine/HwInstruction.h"
#include "machine/HwOpcodeDescriptor.h"
#include "machine/HwParamClasses.h"
#include "machine/ImplicitRegisterGroup.h"
#include "machine/IndexableArray.h"
#include "machine/OperandRegisterGroups.h"

namespace vorna {

namespace {

// A flags2 bit: operands are classified as neither vector nor scalar by their slot.
constexpr std::uint32_t STATE2_NO_VECTOR_CLASSES = 0x80;

// The four state lists of chains, each threaded through its own pair of chain links.
struct ChainList {
  // These are pointers to members, so one set of list functions serves the four lists. As the
  // lists use separate link pairs, a chain can be on several of them at once.
  RegisterChain* BackendState::*head;
  RegisterChain* BackendState::*tail;
  RegisterChain* RegisterChain::*previous;
  RegisterChain* RegisterChain::*next;
};

// Chains waiting to be looked at again after a change; filled by queueChangedChain and drained by
// popChangedChain.
constexpr ChainList CHANGED_LIST{&BackendState::changedChainsHead, &BackendState::changedChainsTail,
                                 &RegisterChain::changedPrevious, &RegisterChain::changedNext};
// Chains with at least one index-use entry; membership follows indexUseCount as it leaves and
// returns to 0.
constexpr ChainList INDEX_USE_LIST{&BackendState::chainListHead, &BackendState::chainListTail,
                                   &RegisterChain::indexUsePrevious, &RegisterChain::indexUseNext};
// Chains whose format settled to FORMAT_PACKED; they join at the moment of settling.
constexpr ChainList PACKED_LIST{&BackendState::packedChainsHead, &BackendState::packedChainsTail,
                                &RegisterChain::packedPrevious, &RegisterChain::packedNext};
// Chains whose access kind settled to VECTOR_ACCESS.
constexpr ChainList VECTOR_LIST{&BackendState::vectorChainsHead, &BackendState::vectorChainsTail,
                                &RegisterChain::vectorPrevious, &RegisterChain::vectorNext};

// A chain that is alone on a list has two null links, just like one that is on no list, so the
// head and tail are compared as well. The answer takes no walk along the list.
bool isOnList(const BackendState* state, const RegisterChain* chain, const ChainList& list) {
  return chain->*list.previous != nullptr || chain->*list.next != nullptr || state->*list.head == chain ||
         state->*list.tail == chain;
}

// Does not check for membership: appending a chain twice would overwrite its links and cut the
// list. Callers therefore append on a change of state (count leaving 0, format or kind leaving its
// unset value) or test isChainQueued first.
void appendToChainList(BackendState* state, RegisterChain* chain, const ChainList& list) {
  chain->*list.next = nullptr;
  chain->*list.previous = state->*list.tail;
  if (state->*list.tail)
    (state->*list.tail)->*list.next = chain;
  else
    state->*list.head = chain;
  state->*list.tail = chain;
}

// A chain that is not on the list is left alone, so callers need not know. This matters after
// enableRegisterChains, which empties three lists while the formats and counts of chains stay as
// they were.
void removeFromChainList(BackendState* state, RegisterChain* chain, const ChainList& list) {
  if (!isOnList(state, chain, list)) return;
  RegisterChain* previous = chain->*list.previous;
  RegisterChain* next = chain->*list.next;
  if (previous)
    previous->*list.next = next;
  else
    state->*list.head = next;
  if (next)
    next->*list.previous = previous;
  else
    state->*list.tail = previous;
  // Cleared links are what make isOnList answer no afterwards, and so let the chain be appended
  // again.
  chain->*list.previous = nullptr;
  chain->*list.next = nullptr;
}

// Unlinks from the head one at a time instead of just clearing head and tail, since links left in
// the chains would make isOnList report them as still listed.
void emptyChainList(BackendState* state, const ChainList& list) {
  while (state->*list.head) removeFromChainList(state, state->*list.head, list);
}

// The place a register's chain is kept, or null when the register keeps none. A number
// past the type's limit is an internal error.
RegisterChain** chainSlot(BackendState* state, std::uint32_t type, std::uint32_t number, HwBlock* block) {
  switch (type) {
    case REG_TEMPORARY:
    case REG_PREDICATE: {
      const bool temporary = type == REG_TEMPORARY;
      // The flag is tested before the number, so while chains of this type are off even an
      // out-of-range number gives null and not an error.
      if ((state->flags2 & (temporary ? STATE2_TEMPORARY_CHAINS : STATE2_PREDICATE_CHAINS)) == 0) return nullptr;
      checkBackend(state, number < (temporary ? state->temporaryCount : state->predicateCount));
      RegisterInfo* info = getRegisterInfo(state, type, number);
      return info ? &info->chain : nullptr;
    }
    case REG_ARRAY_ELEMENT:
    case REG_ARRAY_IMMEDIATE: {
      // Array chains have no flag of their own: they are kept exactly while temporary chains are.
      if ((state->flags2 & STATE2_TEMPORARY_CHAINS) == 0) return nullptr;
      checkBackend(state, number < state->indexableArrayCount);
      // The number may be in range and still have no array record; such an array keeps no chain.
      IndexableArray* array = state->indexableArrays ? state->indexableArrays[number] : nullptr;
      if (array == nullptr) return nullptr;
      return type == REG_ARRAY_ELEMENT ? &array->elementChain : &array->immediateChain;
    }
    case REG_BLOCK_LOCAL:
      // Block-local registers are numbered per block, so without a block there is no slot to name.
      // No state flag governs these chains.
      if (block == nullptr) return nullptr;
      checkBackend(state, number < BLOCK_LOCAL_CHAIN_COUNT);
      return &block->localChains[number];
    default: return nullptr;
  }
}

// The default stands for both array types, which share one numbering; dropRegisterChains rejects
// other types before asking.
std::uint32_t typeLimit(const BackendState* state, std::uint32_t type) {
  switch (type) {
    case REG_TEMPORARY: return state->temporaryCount;
    case REG_PREDICATE: return state->predicateCount;
    default: return state->indexableArrayCount;
  }
}

// Callers widen one side to 64 bits before subtracting, so 32-bit values cannot wrap: 1 -
// 4000000000 is -3999999999 and gives -1, where 32-bit unsigned arithmetic would give a positive
// number.
int signOf(long long value) { return value < 0 ? -1 : value > 0 ? 1 : 0; }

// An instruction inside a group takes its block and its place in the program from the group's
// leader; one without a leader stands for itself.
const HwInstruction* leaderOf(const HwInstruction* inst) { return inst->groupLeader ? inst->groupLeader : inst; }

// The format a definition entry gives its chain: that of the slot being defined.
std::uint32_t definitionFormat(const ChainEntry* entry) {
  // Destinations are handled here because getChainEntryFormat gives FORMAT_UNSETTLED for them. A
  // kind that defines nothing also gives FORMAT_UNSETTLED, which leaves the chain's format as it
  // is.
  switch (entry->kind) {
    case ENTRY_DESTINATION:
      return static_cast<const HwInstruction*>(entry->owner)->destinations[entry->index].dataFormat;
    case ENTRY_IMPLICIT_DEFINITION:
      return static_cast<const ImplicitRegisterGroup*>(entry->owner)->elementFormats[entry->index];
    case ENTRY_FUNCTION_INPUT:
      return static_cast<const HwFunction*>(entry->owner)->inputRegisters[entry->index].dataFormat;
    default: return FORMAT_UNSETTLED;
  }
}

// Common path of addChainUse and addChainDefinition: find or create the chain, link the entry in
// order, then make the chain's format and access kind agree with the entry. A second format or
// kind that conflicts with the first raises an error.
void addEntry(BackendState* state, ChainEntry* entry, std::uint32_t type, std::uint32_t number,
              std::uint32_t format) {
  // The block matters only for block-local registers; chainSlot ignores it for the other types.
  RegisterChain* chain = getOrCreateRegisterChain(state, type, number, getChainEntryBlock(entry));
  if (chain == nullptr) {
    // An entry that is still linked would be lost to its chain.
    checkBackend(state, entry->chain == nullptr);
    return;
  }
  insertChainEntry(state, chain, entry);
  settleChainFormat(state, chain, format);
  settleChainAccessKind(state, chain, getChainEntryAccessKind(state, entry));
}

}  // namespace

// Registers carry two numbers and a state flag picks the one that chains are filed under. An entry
// linked under one numbering is not found by a lookup under the other.
std::uint32_t chainRegisterNumber(const BackendState* state, const HwArgument* argument) {
  return (state->flags & STATE_ALTERNATE_NUMBERS) ? argument->alternateNumber : argument->registerNumber;
}

// Answers from the flags alone, without checking a number. Block-local registers give false here
// although chainSlot does keep chains for them when given a block.
bool chainsKeptForType(const BackendState* state, std::uint32_t registerType) {
  switch (registerType) {
    case REG_TEMPORARY:
    case REG_ARRAY_ELEMENT:
    case REG_ARRAY_IMMEDIATE: return (state->flags2 & STATE2_TEMPORARY_CHAINS) != 0;
    case REG_PREDICATE: return (state->flags2 & STATE2_PREDICATE_CHAINS) != 0;
    default: return false;
  }
}

// Null has two meanings here: the register keeps no chain at all, or its slot is still empty.
// Nothing is created.
RegisterChain* findRegisterChain(BackendState* state, std::uint32_t type, std::uint32_t number, HwBlock* block) {
  RegisterChain** slot = chainSlot(state, type, number, block);
  return slot ? *slot : nullptr;
}

// Passes no block, so a block-local type always gives null.
RegisterChain* findRegisterChainOrNone(BackendState* state, std::uint32_t type, std::uint32_t number) {
  return findRegisterChain(state, type, number, nullptr);
}

// Null comes back only when the register keeps no chain. Otherwise the existing chain is returned,
// or a new one is stored in the slot before it is queued.
RegisterChain* getOrCreateRegisterChain(BackendState* state, std::uint32_t type, std::uint32_t number,
                                        HwBlock* block) {
  RegisterChain** slot = chainSlot(state, type, number, block);
  if (slot == nullptr) return nullptr;
  if (*slot) return *slot;
  // The entry count, entry pointers and list links are read later without being set here, so this
  // relies on the allocation coming back zeroed.
  RegisterChain* chain = allocateBackendArray<RegisterChain>(state, 1);
  chain->registerType = type;
  chain->registerNumber = number;
  chain->dataFormat = FORMAT_UNSETTLED;
  // The block is remembered so that destroyRegisterChain can find the slot again.
  chain->block = type == REG_BLOCK_LOCAL ? block : nullptr;
  // ACCESS_UNTRACKED makes settleChainAccessKind return at once, so block-local chains accept
  // vector and scalar entries side by side.
  chain->accessKind = type == REG_BLOCK_LOCAL ? ACCESS_UNTRACKED : ACCESS_UNSET;
  *slot = chain;
  // A new chain is queued while still empty; queueChangedChain ignores types other than
  // temporaries and predicates.
  queueChangedChain(state, chain);
  return chain;
}

// Puts a chain into a register's slot, or clears the slot when chain is null. The chain's own type
// and number are not touched and a replaced chain is not freed; both are up to the caller.
void setRegisterChainSlot(BackendState* state, std::uint32_t type, std::uint32_t number, HwBlock* block,
                          RegisterChain* chain) {
  RegisterChain** slot = chainSlot(state, type, number, block);
  const bool fixedSlot = type == REG_BLOCK_LOCAL || type == REG_ARRAY_ELEMENT || type == REG_ARRAY_IMMEDIATE;
  if (slot == nullptr) {
    // Array registers must have a slot here. Temporaries, predicates and block-local registers
    // without one are passed over quietly.
    checkBackend(state, !fixedSlot || type == REG_BLOCK_LOCAL);
    return;
  }
  // Block-local and array slots must be cleared before they take another chain, whereas temporary
  // and predicate slots may be overwritten directly.
  if (fixedSlot && chain != nullptr && *slot != nullptr) raiseBackendErrorInCore(state);
  *slot = chain;
}

// Frees the chain but not its entries, which belong to instructions, blocks, functions or groups.
// They are only detached and can be linked again later.
void destroyRegisterChain(BackendState* state, RegisterChain* chain) {
  if (chain == nullptr) return;
  // The slot is found through the type's state flag, so chains have to be destroyed before that
  // flag is cleared, or the slot would keep a pointer to freed memory.
  RegisterChain** slot = chainSlot(state, chain->registerType, chain->registerNumber, chain->block);
  // setRegisterChainSlot may have put another chain here in the meantime; that one must stay.
  if (slot && *slot == chain) *slot = nullptr;
  // The chain has to leave the lists it is on before it is freed. The conditions on the next lines
  // mirror those under which it was appended.
  removeFromChainList(state, chain, CHANGED_LIST);
  if (chain->indexUseCount) removeFromChainList(state, chain, INDEX_USE_LIST);
  if (chain->dataFormat == FORMAT_PACKED) removeFromChainList(state, chain, PACKED_LIST);
  if (chain->accessKind == VECTOR_ACCESS) removeFromChainList(state, chain, VECTOR_LIST);
  // Clearing the owner pointer is enough: the entry's own links go stale, but insertChainEntry
  // tests just the chain field and linking overwrites both links.
  for (ChainEntry* entry = chain->firstEntry; entry;) {
    ChainEntry* next = entry->next;
    checkBackend(state, chain->entryCount != 0);
    --chain->entryCount;
    entry->chain = nullptr;
    entry = next;
  }
  // Together with the check in the loop this catches a count that is too low as well as one that
  // is too high.
  checkBackend(state, chain->entryCount == 0);
  if (chain->orderIndex) freeBackendBlock(state, chain->orderIndex);
  freeBackendBlock(state, chain);
}

// Array and block-local registers may have several definitions even in single-definition mode.
bool isSingleDefinitionRegister(const BackendState* state, std::uint32_t type) {
  return (state->flags2 & STATE2_SINGLE_DEFINITION) && (type == REG_TEMPORARY || type == REG_PREDICATE);
}

// Switches chain keeping on and empties the three classification lists, so that they fill again as
// entries are linked. The changed queue is left as it is.
void enableRegisterChains(BackendState* state) {
  state->flags2 |= STATE2_TEMPORARY_CHAINS | STATE2_PREDICATE_CHAINS;
  emptyChainList(state, INDEX_USE_LIST);
  emptyChainList(state, PACKED_LIST);
  emptyChainList(state, VECTOR_LIST);
}

// Destroys the chains of one type. For temporaries and predicates it also switches chain keeping
// off, and it is an error if it was off already.
void dropRegisterChains(BackendState* state, std::uint32_t type) {
  if (type != REG_TEMPORARY && type != REG_PREDICATE && type != REG_ARRAY_ELEMENT && type != REG_ARRAY_IMMEDIATE)
    raiseBackendErrorInCore(state);
  const std::uint32_t limit = typeLimit(state, type);
  // This runs before the flag is cleared, because with the flag off chainSlot gives null and the
  // chains would not be found.
  for (std::uint32_t n = 0; n < limit; ++n) destroyRegisterChain(state, findRegisterChainOrNone(state, type, n));
  if (type == REG_TEMPORARY || type == REG_PREDICATE) {
    const std::uint32_t bit = type == REG_TEMPORARY ? STATE2_TEMPORARY_CHAINS : STATE2_PREDICATE_CHAINS;
    checkBackend(state, (state->flags2 & bit) != 0);
    state->flags2 &= ~bit;
  }
}

// Temporaries go last: dropping them clears the flag that the array chains are found by, so the
// array chains would otherwise be left undestroyed.
void dropTemporaryAndArrayChains(BackendState* state) {
  dropRegisterChains(state, REG_ARRAY_ELEMENT);
  dropRegisterChains(state, REG_ARRAY_IMMEDIATE);
  dropRegisterChains(state, REG_TEMPORARY);
}

namespace {

// Chains are sorted on every link and relink: kept where the linking code can inline them.
inline int orderOfInstructions(const HwInstruction* a, const HwInstruction* b) {
  // Block, id and order key are read from the leaders, so a group sorts as one unit; groupDepth is
  // read from the instructions themselves.
  const HwInstruction* leaderA = leaderOf(a);
  const HwInstruction* leaderB = leaderOf(b);
  const bool inA = leaderA->block != nullptr;
  const bool inB = leaderB->block != nullptr;
  // Instructions outside a block sort before those inside one.
  if (inA != inB) return inA ? 1 : -1;
  // Without a block there is no order key to go by, so the leader's id decides. Two members of one
  // such group compare equal here, and orderOfEntries then separates their entries by kind and
  // index.
  if (!inA) return signOf(static_cast<long long>(leaderA->id) - leaderB->id);
  if (leaderA->block != leaderB->block)
    return signOf(static_cast<long long>(leaderA->block->id) - leaderB->block->id);
  // Order keys are compared directly and not subtracted. For example, keys 8 and 12 in one block
  // give -1, whatever the ids of the instructions.
  if (leaderA->orderKey != leaderB->orderKey) return leaderA->orderKey < leaderB->orderKey ? -1 : 1;
  // Reached with equal order keys, as for two members of one group: depth 1 sorts before depth 2.
  return signOf(static_cast<long long>(a->groupDepth) - b->groupDepth);
}

// Total order of a chain: entry class, then the owner's place, then kind, then index. Two sources
// 0 and 2 of one instruction tie on the first three and are ordered by index.
inline int orderOfEntries(const ChainEntry* a, const ChainEntry* b) {
  const std::uint32_t classA = chainEntryClass(a->kind);
  const std::uint32_t classB = chainEntryClass(b->kind);
  if (classA != classB) return classA < classB ? -1 : 1;
  int order = 0;
  // The class tells what type the owner has, so the casts rest on it. A class without a case does
  // not compare owners and goes straight to kind and index.
  switch (classA) {
    case 1:
      order = orderOfInstructions(static_cast<const HwInstruction*>(a->owner),
                                  static_cast<const HwInstruction*>(b->owner));
      break;
    case 2:
      order = signOf(static_cast<long long>(static_cast<const HwBlock*>(a->owner)->id) -
                     static_cast<const HwBlock*>(b->owner)->id);
      break;
    case 4:
      order = signOf(static_cast<long long>(static_cast<const HwFunction*>(a->owner)->index) -
                     static_cast<const HwFunction*>(b->owner)->index);
      break;
    default: break;
  }
  if (order != 0) return order;
  if (a->kind != b->kind) return a->kind < b->kind ? -1 : 1;
  // Block terminator entries carry index -1, which orders them after every slot.
  return signOf(static_cast<long long>(a->index) - b->index);
}

}  // namespace

// Offers the same order to other callers, so instructions sorted elsewhere agree with the order of
// the chains.
int compareInstructionOrder(const HwInstruction* a, const HwInstruction* b) { return orderOfInstructions(a, b); }

int compareChainEntries(const ChainEntry* a, const ChainEntry* b) { return orderOfEntries(a, b); }

// Updates the index-use count and list, the definition pointer and the entry count around the
// linking. The entry must not be on a chain already; call removeChainEntry first to move it.
void insertChainEntry(BackendState* state, RegisterChain* chain, ChainEntry* entry) {
  if (isIndexUseEntryKind(entry->kind)) {
    // Appended only as the count goes from 0 to 1, which keeps the chain on the list once however
    // many index uses follow.
    if (chain->indexUseCount == 0) appendToChainList(state, chain, INDEX_USE_LIST);
    ++chain->indexUseCount;
  }
  if (isDefinitionEntryKind(entry->kind)) {
    // In single-definition mode a second definition is an error, so an old one must be unlinked
    // before its replacement is linked. Otherwise the field simply names the definition linked
    // last.
    if (isSingleDefinitionRegister(state, chain->registerType) && chain->definition != nullptr)
      raiseBackendErrorInCore(state);
    chain->definition = entry;
  }
  checkBackend(state, entry->chain == nullptr);
  entry->chain = chain;
  linkChainEntrySorted(chain, entry);
  ++chain->entryCount;
}

// Needs a list that is already sorted by orderOfEntries. It does not touch the counts or the
// entry's chain field, which insertChainEntry looks after.
void linkChainEntrySorted(RegisterChain* chain, ChainEntry* entry) {
  // Entries mostly join in program order (walks that rewrite operands go forward or
  // backward) or at the front (instructions leaving their block sort first), so the place
  // is sought from the entry linked last, or from the end: in a sorted list the new entry
  // goes after the last entry that does not sort after it. From an entry that does not, the
  // walk goes forward; from one that does, the front is tried before the walk goes back,
  // so an entry that sorts first costs one comparison, not the chain. A walk over a block
  // that relinks each operand so steps a few entries, not the whole chain.
  ChainEntry* after = chain->lastLinked ? chain->lastLinked : chain->lastEntry;
  // The test is <= 0, so an entry that compares equal to existing ones goes behind them.
  if (after != nullptr && orderOfEntries(after, entry) <= 0) {
    while (after->next && orderOfEntries(after->next, entry) <= 0) after = after->next;
  } else if (after != nullptr) {
    // `after` sorts after the entry; so does the front when it is `after`.
    ChainEntry* first = chain->firstEntry;
    if (first == after || orderOfEntries(first, entry) > 0) {
      // A null place means the entry becomes the new front, which also covers the empty chain.
      after = nullptr;
    } else {
      // The place lies between the front, which does not sort after the entry, and `after`,
      // which does: it is sought from both ends at once, so the walk costs the distance to
      // the nearer end.
      ChainEntry* low = first;
      // The loop keeps low at or before the entry and high after it. With 10 20 30 40 50, last
      // linked 50 and a new 25: high moves to 40, low to 20, high to 30, then low's next is high,
      // so 25 goes after 20.
      ChainEntry* high = after;
      for (;;) {
        ChainEntry* below = high->previous;
        // When the two ends meet, low is known to sort no later than the entry, so the comparison
        // is skipped.
        if (below == low || orderOfEntries(below, entry) <= 0) {
          after = below;
          break;
        }
        high = below;
        ChainEntry* above = low->next;
        if (above == high || orderOfEntries(above, entry) > 0) {
          after = low;
          break;
        }
        low = above;
      }
    }
  }
  entry->previous = after;
  // With no place found the old front becomes the next entry; in an empty chain that is null, so
  // the entry becomes both first and last.
  entry->next = after ? after->next : chain->firstEntry;
  if (entry->next)
    entry->next->previous = entry;
  else
    chain->lastEntry = entry;
  if (after)
    after->next = entry;
  else
    chain->firstEntry = entry;
  // Remembered as the start of the next search. It affects speed and not the result, but it must
  // point into this chain or be null.
  chain->lastLinked = entry;
  chain->orderIndexStale = 1;
}

// The reverse of insertChainEntry. An emptied chain is not destroyed and nothing is queued; the
// callers decide on both.
void removeChainEntryFrom(BackendState* state, RegisterChain* chain, ChainEntry* entry) {
  if (isIndexUseEntryKind(entry->kind)) {
    checkBackend(state, chain->indexUseCount != 0);
    if (--chain->indexUseCount == 0) removeFromChainList(state, chain, INDEX_USE_LIST);
  }
  // No other definition entry is looked up, so the field is null after this even when the chain
  // holds several definitions.
  if (chain->definition == entry) chain->definition = nullptr;
  checkBackend(state, entry->chain == chain && chain->entryCount != 0);
  // The neighbour keeps the next search close to where the entry was. If the entry was first this
  // becomes null, and the next search starts from the end.
  if (chain->lastLinked == entry) chain->lastLinked = entry->previous;
  chain->orderIndexStale = 1;
  if (entry->previous)
    entry->previous->next = entry->next;
  else
    chain->firstEntry = entry->next;
  if (entry->next)
    entry->next->previous = entry->previous;
  else
    chain->lastEntry = entry->previous;
  // The entry's own links keep their old values; a null chain field is what marks it as unlinked.
  entry->chain = nullptr;
  --chain->entryCount;
}

bool isChainQueued(const BackendState* state, const RegisterChain* chain) {
  return isOnList(state, chain, CHANGED_LIST);
}

// Safe to call repeatedly: a chain already waiting keeps its place. Null, array and block-local
// chains are ignored, and STATE2_NO_CHANGE_QUEUE turns queueing off.
void queueChangedChain(BackendState* state, RegisterChain* chain) {
  if (chain == nullptr || (chain->registerType != REG_TEMPORARY && chain->registerType != REG_PREDICATE)) return;
  if ((state->flags2 & STATE2_NO_CHANGE_QUEUE) || isChainQueued(state, chain)) return;
  appendToChainList(state, chain, CHANGED_LIST);
}

// Takes the oldest chain first, or gives null when none waits. The chain is off the queue on
// return, so a change made while it is being handled can queue it again.
RegisterChain* popChangedChain(BackendState* state) {
  RegisterChain* chain = state->changedChainsHead;
  if (chain) removeFromChainList(state, chain, CHANGED_LIST);
  return chain;
}

// The first settled format wins. Later entries must agree or carry FORMAT_UNSETTLED, except on
// array element chains, which accept other formats and keep the first.
void settleChainFormat(BackendState* state, RegisterChain* chain, std::uint32_t format) {
  if (chain->registerType == REG_BLOCK_LOCAL) return;
  if (chain->dataFormat == FORMAT_UNSETTLED) {
    chain->dataFormat = format;
    // Joining only on leaving FORMAT_UNSETTLED keeps a chain from being appended twice.
    if (format == FORMAT_PACKED) appendToChainList(state, chain, PACKED_LIST);
    return;
  }
  if (format != FORMAT_UNSETTLED && format != chain->dataFormat && chain->registerType != REG_ARRAY_ELEMENT)
    raiseBackendErrorInCore(state);
}

// Works like the format: the first known kind is kept, ACCESS_UNSET changes nothing, and vector
// meeting scalar on one chain is an error.
void settleChainAccessKind(BackendState* state, RegisterChain* chain, std::uint32_t accessKind) {
  if (chain->accessKind == ACCESS_UNTRACKED) return;
  if (chain->accessKind == ACCESS_UNSET) {
    chain->accessKind = accessKind;
    if (accessKind == VECTOR_ACCESS) appendToChainList(state, chain, VECTOR_LIST);
    return;
  }
  if (accessKind != ACCESS_UNSET && accessKind != chain->accessKind) raiseBackendErrorInCore(state);
}

// Picks the path by kind. A use queues its chain as changed; a definition does not, but may
// destroy the chain. An entry that is null or unlinked is passed over.
void removeChainEntry(BackendState* state, ChainEntry* entry) {
  if (entry == nullptr || entry->chain == nullptr) return;
  if (isDefinitionEntryKind(entry->kind))
    removeDefinitionEntry(state, entry);
  else
    removeChainEntryAndQueue(state, entry);
}

void removeChainEntryAndQueue(BackendState* state, ChainEntry* entry) {
  if (entry == nullptr || entry->chain == nullptr) return;
  // Read before the removal, which clears the entry's chain field.
  RegisterChain* chain = entry->chain;
  removeChainEntryFrom(state, chain, entry);
  // The chain is queued even when it has just lost its last entry, so whoever pops it must expect
  // an empty one.
  queueChangedChain(state, chain);
}

// The format is read from the owner's operand through the entry, so the operand has to be filled
// in before its use is added.
void addChainUse(BackendState* state, ChainEntry* entry, std::uint32_t registerType, std::uint32_t number) {
  addEntry(state, entry, registerType, number, getChainEntryFormat(entry));
}

// Differs from addChainUse in where the format comes from. The entry's kind, and not the choice of
// function, decides whether the chain records it as its definition.
void addChainDefinition(BackendState* state, ChainEntry* entry, std::uint32_t registerType,
                        std::uint32_t number) {
  addEntry(state, entry, registerType, number, definitionFormat(entry));
}

// Index entries are made on first demand, since only indexed operands need one. The new entry
// shares its owner and index with the register entry and is not on a chain yet.
ChainEntry* getIndexEntry(BackendState* state, ChainEntryPair* pair) {
  if (pair->indexEntry) return pair->indexEntry;
  const ChainEntry& owner = pair->registerEntry;
  std::uint32_t kind = 0;  // a block's selector
  if (owner.kind == ENTRY_SOURCE)
    kind = ENTRY_SOURCE_INDEX;
  else if (owner.kind == ENTRY_DESTINATION)
    kind = ENTRY_DESTINATION_INDEX;
  else if (owner.kind == ENTRY_PRESERVED_SOURCE)
    kind = ENTRY_PRESERVED_SOURCE_INDEX;
  pair->indexEntry = static_cast<ChainEntry*>(allocateArenaBlock(state, sizeof(ChainEntry)));
  initChainEntry(pair->indexEntry, owner.owner, kind, owner.index);
  return pair->indexEntry;
}

// Both entries are unlinked before the index entry is freed; otherwise its chain would still point
// at freed memory.
void releaseEntryPair(BackendState* state, ChainEntryPair* pair) {
  removeChainEntry(state, &pair->registerEntry);
  if (pair->indexEntry == nullptr) return;
  removeChainEntry(state, pair->indexEntry);
  freeBackendBlock(state, pair->indexEntry);
}

void addArgumentUses(BackendState* state, const HwArgument* argument, ChainEntryPair* pair) {
  addChainUse(state, &pair->registerEntry, argument->registerType, chainRegisterNumber(state, argument));
  // The index register is filed under indexNumber directly, without the choice between two numbers
  // that the main register gets.
  if (argument->isIndexed())
    addChainUse(state, getIndexEntry(state, pair), argument->indexType, argument->indexNumber);
}

// Function inputs count as definitions and outputs as uses: a value exists on entry and is still
// needed at the end.
void addFunctionInputDefinition(BackendState* state, HwFunction* function, std::uint32_t i) {
  checkBackend(state, i < function->inputCount);
  const HwInterfaceSlot& slot = function->inputRegisters[i];
  addChainDefinition(state, &function->inputEntries[i], slot.registerType, slot.registerNumber);
}

void addFunctionOutputUse(BackendState* state, HwFunction* function, std::uint32_t i) {
  checkBackend(state, i < function->outputCount);
  const HwInterfaceSlot& slot = function->outputRegisters[i];
  addChainUse(state, &function->outputEntries[i], slot.registerType, slot.registerNumber);
}

// Groups have one array of entries for both roles. The entry's kind must already say definition,
// or definitionFormat gives FORMAT_UNSETTLED.
void addImplicitGroupDefinition(BackendState* state, ImplicitRegisterGroup* group, std::uint32_t i) {
  checkBackend(state, i < group->count);
  addChainDefinition(state, &group->elementEntries[i], group->elementType, group->elementNumbers[i]);
}

void addImplicitGroupUse(BackendState* state, ImplicitRegisterGroup* group, std::uint32_t i) {
  checkBackend(state, i < group->count);
  addChainUse(state, &group->elementEntries[i], group->elementType, group->elementNumbers[i]);
}

// Fixes the format of a temporary, creating its chain if there is none yet. It is stricter than
// settleChainFormat: on a settled chain even FORMAT_UNSETTLED counts as a conflict.
void setTemporaryChainFormat(BackendState* state, std::uint32_t number, std::uint32_t format) {
  checkBackend(state, (state->flags2 & STATE2_TEMPORARY_CHAINS) != 0);
  RegisterChain* chain = getOrCreateRegisterChain(state, REG_TEMPORARY, number, nullptr);
  checkBackend(state, chain != nullptr);
  if (chain->dataFormat == FORMAT_UNSETTLED) {
    chain->dataFormat = format;
    if (format == FORMAT_PACKED) appendToChainList(state, chain, PACKED_LIST);
  } else if (chain->dataFormat != format) {
    raiseBackendErrorInCore(state);
  }
}

// Unlinks an operand but keeps its index entry for reuse, unlike releaseEntryPair. The index entry
// may be null.
void removeArgumentEntries(BackendState* state, ChainEntryPair* pair) {
  removeChainEntryAndQueue(state, &pair->registerEntry);
  removeChainEntryAndQueue(state, pair->indexEntry);
}

void removeFunctionOutputEntry(BackendState* state, HwFunction* function, std::uint32_t i) {
  checkBackend(state, i < function->outputCount);
  removeChainEntryAndQueue(state, &function->outputEntries[i]);
}

void removeImplicitGroupEntry(BackendState* state, ImplicitRegisterGroup* group, std::uint32_t i) {
  checkBackend(state, i < group->count);
  removeChainEntryAndQueue(state, &group->elementEntries[i]);
}

// In single-definition mode a definition that is the chain's sole entry takes the whole chain with
// it and empties the register's slot. With uses left, or outside that mode, the chain stays and is
// not queued.
void removeDefinitionEntry(BackendState* state, ChainEntry* entry) {
  RegisterChain* chain = entry->chain;
  if (chain == nullptr) return;
  if (isSingleDefinitionRegister(state, chain->registerType) && chain->entryCount == 1) {
    destroyRegisterChain(state, chain);
    return;
  }
  removeChainEntryFrom(state, chain, entry);
}

void removeFunctionInputEntry(BackendState* state, HwFunction* function, std::uint32_t i) {
  checkBackend(state, i < function->inputCount);
  removeDefinitionEntry(state, &function->inputEntries[i]);
}

void removeImplicitGroupMemberEntry(BackendState* state, ImplicitRegisterGroup* group, std::uint32_t i) {
  checkBackend(state, i < group->count);
  removeDefinitionEntry(state, &group->elementEntries[i]);
}

void removeDestinationEntries(BackendState* state, HwInstruction* inst, std::uint32_t i) {
  checkBackend(state, i < inst->destinationCount);
  // The index use goes first. If it shares a chain with the definition, the count falls from 2 to
  // 1 and removeDefinitionEntry can then destroy the chain; the other way round an empty chain
  // would remain.
  removeChainEntryAndQueue(state, inst->destinationEntries[i].indexEntry);
  removeDefinitionEntry(state, &inst->destinationEntries[i].registerEntry);
}

HwInstruction* getChainEntryInstruction(const ChainEntry* entry) {
  return isInstructionEntryKind(entry->kind) ? static_cast<HwInstruction*>(entry->owner) : nullptr;
}

// An instruction in a group has the block of its leader. An entry of a non-instruction kind gives
// null, as does an instruction outside a block.
HwBlock* getChainEntryBlock(const ChainEntry* entry) {
  const HwInstruction* inst = getChainEntryInstruction(entry);
  return inst ? leaderOf(inst)->block : nullptr;
}

// Index, predicate and destination entries fall to the default, so they place no demand on the
// chain's format through this function.
std::uint32_t getChainEntryFormat(const ChainEntry* entry) {
  switch (entry->kind) {
    case ENTRY_PRESERVED_SOURCE:
      return static_cast<const HwInstruction*>(entry->owner)->preservedSources[entry->index]->dataFormat;
    case ENTRY_SOURCE: return static_cast<const HwInstruction*>(entry->owner)->sources[entry->index].dataFormat;
    case ENTRY_IMPLICIT_USE:
    case ENTRY_IMPLICIT_DEFINITION:
      return static_cast<const ImplicitRegisterGroup*>(entry->owner)->elementFormats[entry->index];
    case ENTRY_FUNCTION_OUTPUT:
      return static_cast<const HwFunction*>(entry->owner)->outputRegisters[entry->index].dataFormat;
    case ENTRY_FUNCTION_INPUT:
      return static_cast<const HwFunction*>(entry->owner)->inputRegisters[entry->index].dataFormat;
    default: return FORMAT_UNSETTLED;
  }
}

// Finds the operand an entry stands for. A register entry and its index entry lead to the same
// argument, so the caller must look at the kind to know which register is meant. Function and
// implicit-group entries have no argument and raise an error.
HwArgument* getChainEntryArgument(BackendState* state, const ChainEntry* entry, ChainEntry** indexEntry) {
  if (indexEntry) *indexEntry = nullptr;
  const std::uint32_t i = entry->index;
  switch (entry->kind) {
    case ENTRY_PRESERVED_SOURCE:
    case ENTRY_PRESERVED_SOURCE_INDEX: {
      auto* inst = static_cast<HwInstruction*>(entry->owner);
      // Preserved sources run parallel to the destinations, so they share destinationCount as
      // their limit, and a destination may have none.
      checkBackend(state, i < inst->destinationCount && inst->preservedSources[i] != nullptr);
      // Asking for the index entry creates it when absent, so a caller passing a non-null
      // indexEntry may cause an allocation even for an operand that is not indexed.
      if (indexEntry) *indexEntry = getIndexEntry(state, inst->preservedSourceEntries[i]);
      return inst->preservedSources[i];
    }
    case ENTRY_DESTINATION_INDEX:
    case ENTRY_DESTINATION: {
      auto* inst = static_cast<HwInstruction*>(entry->owner);
      checkBackend(state, i < inst->destinationCount);
      if (indexEntry) *indexEntry = getIndexEntry(state, &inst->destinationEntries[i]);
      return &inst->destinations[i];
    }
    case ENTRY_SOURCE:
    case ENTRY_SOURCE_INDEX: {
      auto* inst = static_cast<HwInstruction*>(entry->owner);
      checkBackend(state, i < inst->sourceCount);
      if (indexEntry) *indexEntry = getIndexEntry(state, &inst->sourceEntries[i]);
      return &inst->sources[i];
    }
    case ENTRY_PREDICATE: {
      auto* inst = static_cast<HwInstruction*>(entry->owner);
      checkBackend(state, i < inst->predicateCount && inst->predicates[i] != nullptr);
      return inst->predicates[i];
    }
    case ENTRY_SWITCH_SELECTOR: {
      auto* block = static_cast<HwBlock*>(entry->owner);
      checkBackend(state, block->selector != nullptr);
      return block->selector;
    }
    case ENTRY_BRANCH_CONDITION: return &static_cast<HwBlock*>(entry->owner)->condition;
    default: raiseBackendErrorInCore(state);
  }
}

// Classifies one entry; addEntry feeds the result to settleChainAccessKind, so the entries of a
// chain have to agree. Owner, operands and parameters must be in place before the entry is linked.
std::uint32_t getChainEntryAccessKind(BackendState* state, const ChainEntry* entry) {
  auto vectorIf = [](bool condition) { return condition ? VECTOR_ACCESS : SCALAR_ACCESS; };
  const bool vectorCore = hasCoreFeature(state->core, 27);
  switch (entry->kind) {
    case ENTRY_PRESERVED_SOURCE_INDEX:
    case ENTRY_DESTINATION_INDEX:
    case ENTRY_SOURCE_INDEX:
    case ENTRY_PREDICATE:
    case ENTRY_BRANCH_CONDITION: return SCALAR_ACCESS;
    // A selector takes no side, so the chain's kind is left to its other entries.
    case ENTRY_SWITCH_SELECTOR: return ACCESS_UNSET;
    case ENTRY_IMPLICIT_USE:
    case ENTRY_IMPLICIT_DEFINITION:
      return vectorIf(static_cast<const ImplicitRegisterGroup*>(entry->owner)->interfaceFlag != 0);
    case ENTRY_FUNCTION_OUTPUT:
      return vectorIf(static_cast<const HwFunction*>(entry->owner)->outputRegisters[entry->index].groupWord != 0);
    case ENTRY_FUNCTION_INPUT:
      return vectorIf(static_cast<const HwFunction*>(entry->owner)->inputRegisters[entry->index].groupWord != 0);
    case ENTRY_SOURCE: {
      // The flag covers sources, destinations and preserved sources only; function and group
      // entries above are classified by their own words regardless.
      if (state->flags2 & STATE2_NO_VECTOR_CLASSES) return SCALAR_ACCESS;
      const auto* inst = static_cast<const HwInstruction*>(entry->owner);
      const std::uint32_t i = entry->index;
      const std::uint32_t opcode = inst->opcode;
      const HwOpcodeDescriptor& descriptor = getOpcodeDescriptor(state, opcode);
      // Picks the first source of each run of five: 0, 5, 10 and so on.
      if ((descriptor.flags0 & OPCODE_VECTOR_SOURCE_GROUPS) && i % 5 == 0) return VECTOR_ACCESS;
      if (opcode == HwOpcode::JOIN && inst->params && static_cast<const JoinParams*>(inst->params)->w3 != 0)
        return VECTOR_ACCESS;
      if (opcode == HwOpcode::CALL && inst->params) {
        const HwFunction* callee = static_cast<const CallParams*>(inst->params)->callee;
        // Source i is matched with the callee's input i; the range test covers calls with more
        // sources than the callee has inputs.
        if (callee && i < callee->inputCount && callee->inputRegisters[i].groupWord != 0) return VECTOR_ACCESS;
      }
      // Opcode 255 names its group by id in a 32-bit parameter word, since the word cannot
      // hold a record's address.
      if (opcode == HwOpcode::GROUPED_OUTPUT && inst->params) {
        const std::uint32_t id = paramWords(inst)[0];
        for (const ImplicitRegisterGroup* group = state->implicitGroupsHead; group; group = group->next)
          if (group->id == id) return vectorIf(group->interfaceFlag != 0);
        // An id that matches none of the state's groups is an error, not a scalar.
        raiseBackendErrorInCore(state);
      }
      if ((opcode == HwOpcode::OPCODE_257_UNNAMED || opcode == HwOpcode::LOAD_MARKER) && vectorCore)
        return VECTOR_ACCESS;
      // Sources 0 and 4 count as vector unless their format is FORMAT_PACKED; sources 11 to 13
      // count whatever their format.
      if ((descriptor.flags0 & OPCODE_SAMPLING_GROUPS) && vectorCore &&
          (((i == 0 || i == 4) && inst->sources[i].dataFormat != FORMAT_PACKED) || (i >= 11 && i <= 13)))
        return VECTOR_ACCESS;
      return SCALAR_ACCESS;
    }
    case ENTRY_PRESERVED_SOURCE:
    case ENTRY_DESTINATION: {
      if (state->flags2 & STATE2_NO_VECTOR_CLASSES) return SCALAR_ACCESS;
      const auto* inst = static_cast<const HwInstruction*>(entry->owner);
      const std::uint32_t i = entry->index;
      // A preserved source is classified by the destination of the same index, so the two agree. A
      // predicate destination is scalar before any opcode rule applies.
      if (inst->destinations[i].registerType == REG_PREDICATE) return SCALAR_ACCESS;
      const std::uint32_t opcode = inst->opcode;
      if (opcode == HwOpcode::JOIN && inst->params && static_cast<const JoinParams*>(inst->params)->w3 != 0)
        return VECTOR_ACCESS;
      if (opcode == HwOpcode::CALL && inst->params) {
        const HwFunction* callee = static_cast<const CallParams*>(inst->params)->callee;
        if (callee && i < callee->outputCount && callee->outputRegisters[i].groupWord != 0) return VECTOR_ACCESS;
      }
      if (hasDestinationFormatConstraint(state, inst, i)) return VECTOR_ACCESS;
      if (opcode == HwOpcode::CONSTANT_BUFFER_LOAD && inst->params &&
          static_cast<const BindingSlotParams*>(inst->params)->w11 != 0)
        return VECTOR_ACCESS;
      if ((opcode == HwOpcode::OPCODE_257_UNNAMED || opcode == HwOpcode::LOAD_MARKER) && vectorCore)
        return VECTOR_ACCESS;
      return SCALAR_ACCESS;
    }
    default: return ACCESS_UNSET;
  }
}

// Moves an entry to a new address without a new search: its place in the order is the same, so
// only pointers to it are redirected. The old record still holds its links and must not be
// unlinked afterwards.
void moveChainEntryRecord(ChainEntry* from, ChainEntry* to) {
  *to = *from;
  RegisterChain* chain = to->chain;
  // An entry that is on no chain needs nothing beyond the copy.
  if (chain == nullptr) return;
  if (to->previous)
    to->previous->next = to;
  else
    chain->firstEntry = to;
  if (to->next)
    to->next->previous = to;
  else
    chain->lastEntry = to;
  if (chain->definition == from) chain->definition = to;
  if (chain->lastLinked == from) chain->lastLinked = to;
  chain->orderIndexStale = 1;
}

// The array may shrink too: from 6 to 4, entries 4 and 5 are not moved and go away with the old
// block, so they must be unlinked beforehand. When growing, added entries get no owner or kind
// here.
ChainEntry* growChainEntryArray(BackendState* state, ChainEntry* array, std::uint32_t oldCount,
                                std::uint32_t newCount) {
  ChainEntry* grown = allocateBackendArray<ChainEntry>(state, newCount);
  const std::uint32_t kept = oldCount < newCount ? oldCount : newCount;
  // Neighbours within the same array work out as well: moving entry 0 redirects the link inside
  // old entry 1, and that corrected link is copied when entry 1 moves.
  for (std::uint32_t i = 0; i < kept; ++i) moveChainEntryRecord(&array[i], &grown[i]);
  freeBackendBlock(state, array);
  return grown;
}

}  // namespace vorna
