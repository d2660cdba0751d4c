// Removal of instructions that repeat an earlier computation of the same block. Each
// opcode keeps its instructions seen so far in order, so a repeat is found by one ordered
// lookup and the block is walked once.
#include "machineopt/redundancy/RedundantInstructions.h"

#include <algorithm>
#include <climits>
#include <cstdint>

#include "machine/BackendError.h"
#include "machine/BackendMemory.h"
#include "machine/BackendState.h"
#include "machine/ArgumentQueries.h"
#include "machine/ChainEntry.h"
#include "machine/ChainEntryMoves.h"
#include "machine/HwArgument.h"
#include "machine/HwFunction.h"
#include "machine/HwInstruction.h"
#include "machine/HwOpcode.h"
#include "machine/HwOpcodeDescriptor.h"
#include "machine/HwParamClasses.h"
#include "machine/HwPredicates.h"
#include "machine/InstructionPlacement.h"
#include "machine/InstructionPosition.h"
#include "machine/RegisterChain.h"

namespace vorna {

namespace {

// Internal errors of this pass all carry code 8.
[[noreturn]] void fail(BackendState* state, const char* message) {
  raiseBackendError(state, 8, message, __FILE__, __LINE__);
}

int orderWords(std::uint32_t a, std::uint32_t b) { return a == b ? 0 : (a < b ? -1 : 1); }

HwInstruction* listed(ListLink* link) {
  return link ? VORNA_LINK_OWNER(link, HwInstruction, readyLink) : nullptr;
}

bool isPredicated(const HwInstruction* inst) { return inst->predicateCount != 0; }

const HwArgument* preservedSource(const HwInstruction* inst, std::uint32_t d) {
  return inst->preservedSources ? inst->preservedSources[d] : nullptr;
}

// `b` repeats the predicate test `a` under a's own result, keeping that result otherwise:
// the conjunction of a predicate with itself is the predicate again.
bool isSelfGuardedRepeat(BackendState* state, const HwInstruction* a, const HwInstruction* b) {
  if (a->destinationCount != 1 || b->destinationCount != 1) return false;
  if (a->destinations[0].registerType != REG_PREDICATE || b->destinations[0].registerType != REG_PREDICATE)
    return false;
  if (b->predicateCount != 1) return false;
  std::uint32_t bPredicate = 0;
  bool bNegate = false;
  bool bPerChannel = false;
  getPredicate(b, &bPredicate, &bNegate, &bPerChannel, 0);
  if (bPredicate != a->destinations[0].registerNumber) return false;
  const HwArgument* bKeeps = preservedSource(b, 0);
  if (bKeeps == nullptr || !isSameArgument(bKeeps, &a->destinations[0])) return false;
  if (!isPredicated(a)) return true;
  if (a->predicateCount != 1) return false;
  std::uint32_t aPredicate = 0;
  bool aNegate = false;
  bool aPerChannel = false;
  getPredicate(a, &aPredicate, &aNegate, &aPerChannel, 0);
  const HwArgument* aKeeps = preservedSource(a, 0);
  (void)state;
  return aKeeps != nullptr && aKeeps->registerType == REG_PREDICATE && aKeeps->registerNumber == aPredicate &&
         aNegate == bNegate;
}

// Steps shared by every form once the operation and the sources matched.
int compareGuards(BackendState* state, const HwInstruction* a, const HwInstruction* b) {
  if (isSelfGuardedRepeat(state, a, b)) return 0;
  for (std::uint32_t d = 0; d < a->destinationCount && d < b->destinationCount; ++d) {
    const HwArgument* pa = preservedSource(a, d);
    const HwArgument* pb = preservedSource(b, d);
    if ((pa == nullptr) != (pb == nullptr)) return pa ? -1 : 1;
    if (pa == nullptr) continue;
    if (const int c = compareArguments(pa, pb)) return c;
  }
  return comparePredicates(a, b);
}

// A half-pack writing x and y from source 0 alone (source 1 the immediate 0) repeats any
// pack of the same source 0 that writes at least x and y: the other half is not compared.
bool isLowHalfPackForm(const HwInstruction* a, const HwInstruction* b) {
  if (a->opcode != HwOpcode::HALF_PACK) return false;
  if (a->sourceCount != 2 || b->sourceCount != 2 || a->destinationCount != 1 || b->destinationCount != 1)
    return false;
  return b->sources[1].registerType == REG_IMMEDIATE && b->sources[1].registerNumber == 0 && b->writeMasks[0] == 3;
}

int compareLowHalfPacks(BackendState* state, const HwInstruction* a, const HwInstruction* b) {
  checkBackend(state, a->params != nullptr && b->params != nullptr);
  if (const int c = orderWords(paramWords(a)[0], paramWords(b)[0])) return c;
  if (const int c = orderWords(paramWords(a)[2], paramWords(b)[2])) return c;
  if ((a->writeMasks[0] & 3) != 3) return -1;
  if (const int c = orderWords(a->destinations[0].registerType, b->destinations[0].registerType)) return c;
  if (a->destinations[0].registerType != REG_NO_CHANNELS)
    if (const int c = orderWords(a->destinations[0].dataFormat, b->destinations[0].dataFormat)) return c;
  if (const int c = compareArguments(&a->sources[0], &b->sources[0])) return c;
  return orderWords(a->sources[0].dataFormat, b->sources[0].dataFormat);
}

}  // namespace

int compareInstructionsForRedundancy(BackendState* state, const HwInstruction* a, const HwInstruction* b) {
  if (isLowHalfPackForm(a, b)) {
    if (const int c = compareLowHalfPacks(state, a, b)) return c;
    return compareGuards(state, a, b);
  }
  if (const int c = compareInstructionParams(state, a, b)) return c;
  if (const int c = orderWords(a->destinationCount, b->destinationCount)) return c;
  if (a->destinationCount != 0)
    if (const int c = orderWords(a->writeMasks[0], b->writeMasks[0])) return c;
  for (std::uint32_t d = 0; d < a->destinationCount; ++d) {
    const HwArgument& da = a->destinations[d];
    const HwArgument& db = b->destinations[d];
    if (const int c = orderWords(da.registerType, db.registerType)) return c;
    if (da.registerType != REG_NO_CHANNELS)
      if (const int c = orderWords(da.dataFormat, db.dataFormat)) return c;
    if (d + 1 < a->destinationCount)
      if (const int c = orderWords(a->writeMasks[d + 1], b->writeMasks[d + 1])) return c;
  }
  if (const int c = orderWords(a->sourceCount, b->sourceCount)) return c;
  for (std::uint32_t i = 0; i < a->sourceCount; ++i) {
    if (const int c = compareArguments(&a->sources[i], &b->sources[i])) return c;
    // The same register read in another data format is another value.
    if (const int c = orderWords(a->sources[i].dataFormat, b->sources[i].dataFormat)) return c;
  }
  return compareGuards(state, a, b);
}

void canonicaliseSourceOrder(BackendState* state, HwInstruction* inst) {
  if (!canUseSourceModifiers(state, inst, 1, isSourceNegated(state, inst, 0) != 0,
                             isSourceAbsolute(state, inst, 0) != 0))
    return;
  int c = compareArguments(&inst->sources[0], &inst->sources[1]);
  if (c == 0) c = orderSourceParams(state, inst, 0, inst, 1);
  if (c < 0) commuteSources(state, inst);
}

HwInstruction* findOrInsertEqualInstruction(BackendState* state, IntrusiveList* list, HwInstruction* inst,
                                            bool insert) {
  ListLink* at = list->head;
  for (; at != nullptr; at = at->next) {
    const int c = compareInstructionsForRedundancy(state, listed(at), inst);
    if (c == 0) return listed(at);
    if (c > 0) break;
  }
  if (insert) {
    inst->readyLink = ListLink();
    insertIntoListBefore(list, &inst->readyLink, at);
  }
  return nullptr;
}

namespace {

// Where an opcode's order reads a fixed sequence of words for every instruction (its
// parameter order words, then the destinations and sources as
// compareInstructionsForRedundancy reads them up to the guards), an instruction that
// differs from another in that sequence compares as the first differing word says. While
// those signed differences stay below 2^31 the words order the instructions totally, so the
// opcode's list is ascending in them and a repeat can only lie among the members with the
// same words: the list is kept as one list per sequence (a bucket), found by hashing, and
// the walk for a repeat covers that bucket alone. The guards compared last (predicates,
// preserved sources) are compared by the walk as before. An instruction whose words would
// leave that range, or an opcode whose order reads words under a condition on one side,
// turns its opcode's buckets back into the one list, in the order of their words, which
// is the list the ordered insertions would have built.
constexpr std::uint32_t NO_BUCKET = 0xFFFFFFFFu;
constexpr std::uint32_t SIGN_BIAS = 0x80000000u;

struct KeyBucket {
  std::uint32_t opcode;
  std::uint32_t hash;
  std::uint32_t keyStart;
  std::uint32_t keyLength;
  std::uint32_t nextOfOpcode;
  IntrusiveList list;
};

// The lists of the opcodes a block uses, found by opcode. The table is sized by the block
// (at most half full), so a block's walk costs its own length and not the opcode count.
struct OpcodeList {
  std::uint32_t opcode;
  std::uint32_t used;
  std::uint32_t keyed;
  std::uint32_t firstBucket;
  std::uint32_t bucketCount;
  // Per word position, the lowest and highest value (as signed) of the words compared by
  // their signed difference.
  std::uint32_t spanLength;
  std::int32_t* low;
  std::int32_t* high;
  IntrusiveList list;
};

template <typename T>
void growArray(BackendState* state, T*& array, std::uint32_t* capacity, std::uint32_t needed) {
  if (needed <= *capacity) return;
  std::uint32_t size = *capacity == 0 ? 64 : *capacity;
  while (size < needed) size *= 2;
  T* grown = allocateBackendArray<T>(state, size);
  for (std::uint32_t k = 0; k < *capacity; ++k) grown[k] = array[k];
  freeBackendBlock(state, array);
  array = grown;
  *capacity = size;
}

struct OpcodeLists {
  OpcodeList* slots;
  std::uint32_t mask;
  KeyBucket* buckets;
  std::uint32_t bucketCount;
  std::uint32_t* table;  // bucket indices, NO_BUCKET when free
  std::uint32_t tableMask;
  std::uint32_t* keyWords;
  std::uint32_t keyWordCount;
  std::uint32_t keyWordCapacity;
  // The key being built: the words (signed ones biased) and which are signed.
  std::uint32_t* scratch;
  std::uint8_t* scratchSigned;
  std::uint32_t scratchCount;
  std::uint32_t scratchCapacity;
  std::uint32_t signedCapacity;
  std::uint32_t keyedOpcodes;
};

OpcodeLists createOpcodeLists(BackendState* state, const HwBlock* block) {
  std::uint32_t instructions = 0;
  for (const HwInstruction* inst = block->firstInstruction; inst; inst = inst->blockNext) ++instructions;
  const std::uint32_t opcodes = instructions < HW_OPCODE_COUNT ? instructions : HW_OPCODE_COUNT;
  std::uint32_t size = 8;
  while (size < 2 * opcodes) size *= 2;
  std::uint32_t tableSize = 8;
  while (tableSize < 2 * instructions) tableSize *= 2;
  OpcodeLists lists{};
  lists.slots = allocateBackendArray<OpcodeList>(state, size);
  lists.mask = size - 1;
  lists.buckets = allocateBackendArray<KeyBucket>(state, instructions + 1);
  lists.table = allocateBackendArray<std::uint32_t>(state, tableSize);
  for (std::uint32_t k = 0; k < tableSize; ++k) lists.table[k] = NO_BUCKET;
  lists.tableMask = tableSize - 1;
  return lists;
}

void releaseOpcodeLists(BackendState* state, OpcodeLists* lists) {
  for (std::uint32_t k = 0; k <= lists->mask; ++k) {
    freeBackendBlock(state, lists->slots[k].low);
    freeBackendBlock(state, lists->slots[k].high);
  }
  freeBackendBlock(state, lists->slots);
  freeBackendBlock(state, lists->buckets);
  freeBackendBlock(state, lists->table);
  freeBackendBlock(state, lists->keyWords);
  freeBackendBlock(state, lists->scratch);
  freeBackendBlock(state, lists->scratchSigned);
}

OpcodeList* listOf(OpcodeLists* lists, std::uint32_t opcode) {
  for (std::uint32_t at = opcode & lists->mask;; at = (at + 1) & lists->mask) {
    OpcodeList& slot = lists->slots[at];
    if (!slot.used) {
      slot.used = 1;
      slot.opcode = opcode;
      // A half-pack's order depends on which one is listed.
      slot.keyed = opcode != HwOpcode::HALF_PACK ? 1 : 0;
      slot.firstBucket = NO_BUCKET;
      lists->keyedOpcodes += slot.keyed;
      return &slot;
    }
    if (slot.opcode == opcode) return &slot;
  }
}

// The room buildKey takes is reserved before it starts.
inline void pushWord(OpcodeLists* lists, std::uint32_t word, bool isSigned) {
  lists->scratch[lists->scratchCount] = isSigned ? word ^ SIGN_BIAS : word;
  lists->scratchSigned[lists->scratchCount] = isSigned ? 1 : 0;
  ++lists->scratchCount;
}

// The words compareInstructionsForRedundancy reads before the guards; false when the
// opcode's parameter order has none.
bool buildKey(BackendState* state, OpcodeLists* lists, const HwInstruction* inst) {
  lists->scratchCount = 0;
  std::uint32_t params[PARAM_ORDER_WORDS_MAX];
  std::uint32_t paramCount = 0;
  if (!getParamOrderWords(state, inst, params, &paramCount)) return false;
  const std::uint32_t room = paramCount + 2 + 3 * inst->destinationCount + 1 + 8 * inst->sourceCount;
  growArray(state, lists->scratch, &lists->scratchCapacity, room);
  growArray(state, lists->scratchSigned, &lists->signedCapacity, room);
  for (std::uint32_t k = 0; k < paramCount; ++k) pushWord(lists, params[k], true);
  pushWord(lists, inst->destinationCount, false);
  if (inst->destinationCount != 0) pushWord(lists, inst->writeMasks[0], false);
  for (std::uint32_t d = 0; d < inst->destinationCount; ++d) {
    const HwArgument& destination = inst->destinations[d];
    pushWord(lists, destination.registerType, false);
    if (destination.registerType != REG_NO_CHANNELS) pushWord(lists, destination.dataFormat, false);
    if (d + 1 < inst->destinationCount) pushWord(lists, inst->writeMasks[d + 1], false);
  }
  pushWord(lists, inst->sourceCount, false);
  for (std::uint32_t i = 0; i < inst->sourceCount; ++i) {
    const HwArgument& source = inst->sources[i];
    // In the order compareArguments reads them.
    for (std::uint32_t word : {source.registerType, source.registerNumber, source.elementOffset, source.indexType,
                               source.indexNumber, source.indexWord1, source.indexWord0})
      pushWord(lists, word, true);
    pushWord(lists, source.dataFormat, false);
  }
  return true;
}

// Takes the key's signed words into the opcode's spans; false (and nothing taken) when a
// span would reach 2^31.
bool widenSpans(BackendState* state, OpcodeLists* lists, OpcodeList* entry) {
  const std::uint32_t count = lists->scratchCount;
  for (std::uint32_t k = 0; k < count && k < entry->spanLength; ++k) {
    if (!lists->scratchSigned[k]) continue;
    const std::int64_t value = static_cast<std::int32_t>(lists->scratch[k] ^ SIGN_BIAS);
    const std::int64_t low = value < entry->low[k] ? value : entry->low[k];
    const std::int64_t high = value > entry->high[k] ? value : entry->high[k];
    if (high - low >= (std::int64_t{1} << 31)) return false;
  }
  if (count > entry->spanLength) {
    std::uint32_t lowCapacity = entry->spanLength, highCapacity = entry->spanLength;
    growArray(state, entry->low, &lowCapacity, count);
    growArray(state, entry->high, &highCapacity, count);
    for (std::uint32_t k = entry->spanLength; k < lowCapacity; ++k) {
      entry->low[k] = INT32_MAX;
      entry->high[k] = INT32_MIN;
    }
    entry->spanLength = lowCapacity;
  }
  for (std::uint32_t k = 0; k < count; ++k) {
    if (!lists->scratchSigned[k]) continue;
    const std::int32_t value = static_cast<std::int32_t>(lists->scratch[k] ^ SIGN_BIAS);
    if (value < entry->low[k]) entry->low[k] = value;
    if (value > entry->high[k]) entry->high[k] = value;
  }
  return true;
}

bool bucketHoldsKey(const OpcodeLists* lists, const KeyBucket& bucket, std::uint32_t opcode, std::uint32_t hash) {
  if (bucket.opcode != opcode || bucket.hash != hash || bucket.keyLength != lists->scratchCount) return false;
  for (std::uint32_t k = 0; k < bucket.keyLength; ++k)
    if (lists->keyWords[bucket.keyStart + k] != lists->scratch[k]) return false;
  return true;
}

KeyBucket* findOrCreateBucket(BackendState* state, OpcodeLists* lists, OpcodeList* entry) {
  std::uint32_t hash = 2166136261u ^ entry->opcode;
  for (std::uint32_t k = 0; k < lists->scratchCount; ++k) hash = (hash ^ lists->scratch[k]) * 16777619u;
  for (std::uint32_t at = hash & lists->tableMask;; at = (at + 1) & lists->tableMask) {
    const std::uint32_t index = lists->table[at];
    if (index != NO_BUCKET) {
      if (bucketHoldsKey(lists, lists->buckets[index], entry->opcode, hash)) return &lists->buckets[index];
      continue;
    }
    growArray(state, lists->keyWords, &lists->keyWordCapacity, lists->keyWordCount + lists->scratchCount);
    for (std::uint32_t k = 0; k < lists->scratchCount; ++k) lists->keyWords[lists->keyWordCount + k] = lists->scratch[k];
    KeyBucket& bucket = lists->buckets[lists->bucketCount];
    bucket = KeyBucket{entry->opcode, hash, lists->keyWordCount, lists->scratchCount, entry->firstBucket, {}};
    lists->keyWordCount += lists->scratchCount;
    entry->firstBucket = lists->bucketCount;
    ++entry->bucketCount;
    lists->table[at] = lists->bucketCount++;
    return &bucket;
  }
}

// The opcode's buckets joined into its one list, ascending in their words.
void joinBuckets(BackendState* state, OpcodeLists* lists, OpcodeList* entry) {
  if (!entry->keyed) return;
  entry->keyed = 0;
  --lists->keyedOpcodes;
  if (entry->bucketCount == 0) return;
  std::uint32_t* order = allocateBackendArray<std::uint32_t>(state, entry->bucketCount);
  std::uint32_t count = 0;
  for (std::uint32_t b = entry->firstBucket; b != NO_BUCKET; b = lists->buckets[b].nextOfOpcode) order[count++] = b;
  std::sort(order, order + count, [lists](std::uint32_t a, std::uint32_t b) {
    const KeyBucket& x = lists->buckets[a];
    const KeyBucket& y = lists->buckets[b];
    const std::uint32_t* p = lists->keyWords + x.keyStart;
    const std::uint32_t* q = lists->keyWords + y.keyStart;
    const std::uint32_t shorter = x.keyLength < y.keyLength ? x.keyLength : y.keyLength;
    for (std::uint32_t k = 0; k < shorter; ++k)
      if (p[k] != q[k]) return p[k] < q[k];
    return x.keyLength < y.keyLength;
  });
  for (std::uint32_t n = 0; n < count; ++n)
    for (ListLink* link = lists->buckets[order[n]].list.head; link;) {
      ListLink* next = link->next;
      appendToList(&entry->list, link);
      link = next;
    }
  freeBackendBlock(state, order);
}

void joinAllBuckets(BackendState* state, OpcodeLists* lists) {
  for (std::uint32_t k = 0; k <= lists->mask && lists->keyedOpcodes != 0; ++k)
    if (lists->slots[k].used) joinBuckets(state, lists, &lists->slots[k]);
}

HwInstruction* findOrInsertRepeat(BackendState* state, OpcodeLists* lists, HwInstruction* inst) {
  OpcodeList* entry = listOf(lists, inst->opcode);
  if (entry->keyed && (!buildKey(state, lists, inst) || !widenSpans(state, lists, entry)))
    joinBuckets(state, lists, entry);
  IntrusiveList* list = entry->keyed ? &findOrCreateBucket(state, lists, entry)->list : &entry->list;
  return findOrInsertEqualInstruction(state, list, inst, true);
}

// Whether replacing the uses of the instruction's results may rewrite an instruction
// listed before it: a use in an earlier instruction of the block, or a constant binding.
bool mayRewriteListed(BackendState* state, const HwBlock* block, const HwInstruction* inst) {
  const std::int32_t position = instructionPosition(inst);
  for (std::uint32_t d = 0; d < inst->destinationCount; ++d) {
    const HwArgument& written = inst->destinations[d];
    if (written.registerType != REG_TEMPORARY && written.registerType != REG_PREDICATE) continue;
    const RegisterInfo* info = getRegisterInfo(state, written.registerType, written.registerNumber);
    if (info == nullptr) continue;
    if (info->binding != nullptr) return true;
    if (info->chain == nullptr) continue;
    for (const ChainEntry* use = info->chain->firstEntry; use; use = use->next) {
      const bool ofInstruction =
          (use->kind >= ENTRY_PRESERVED_SOURCE && use->kind <= ENTRY_PREDICATE) || use->kind == ENTRY_DESTINATION;
      if (use == info->chain->definition || !ofInstruction) continue;
      const auto* owner = static_cast<const HwInstruction*>(use->owner);
      if (owner->block == block && instructionPosition(owner) < position) return true;
    }
  }
  return false;
}

}  // namespace

void eliminateRedundantInstructionsInBlock(BackendState* state, HwBlock* block) {
  OpcodeLists lists = createOpcodeLists(state, block);
  HwInstruction* next = nullptr;
  for (HwInstruction* inst = block->firstInstruction; inst != nullptr; inst = next) {
    next = inst->blockNext;
    const std::uint32_t flags0 = getOpcodeDescriptor(state, inst->opcode).flags0;
    if (inst->sourceCount >= 2 && hasCommutativeFirstSources(state, inst) &&
        (flags0 & OPCODE_VECTOR_SOURCE_GROUPS) == 0 &&
        canUseSourceModifiers(state, inst, 0, isSourceNegated(state, inst, 1) != 0,
                              isSourceAbsolute(state, inst, 1) != 0))
      canonicaliseSourceOrder(state, inst);
    if (inst->opcode == HwOpcode::OPCODE_127_UNNAMED || (flags0 & OPCODE_SCALED_OFFSET_PAIR) != 0 ||
        touchesSpecialRegisters(state, inst))
      continue;
    HwInstruction* earlier = findOrInsertRepeat(state, &lists, inst);
    if (earlier == nullptr) continue;
    if (instructionPosition(earlier) >= instructionPosition(inst)) fail(state, "redundant instruction ordered after its repeat");
    // The buckets hold while the listed instructions keep their words.
    if (lists.keyedOpcodes != 0 && mayRewriteListed(state, block, inst)) joinAllBuckets(state, &lists);
    for (std::uint32_t d = 0; d < inst->destinationCount; ++d) {
      const HwArgument& mine = inst->destinations[d];
      const HwArgument& kept = earlier->destinations[d];
      if (mine.registerType != kept.registerType) fail(state, "repeated instruction writes another register type");
      if (mine.registerType == REG_NO_CHANNELS) continue;
      if (mine.registerType != REG_TEMPORARY && mine.registerType != REG_PREDICATE)
        fail(state, "repeated instruction writes neither a temporary nor a predicate");
      earlier->liveMasks[d] |= inst->liveMasks[d];
      if (substituteRegisterUses(state, &mine, &kept, false, false, false) == 0)
        fail(state, "the uses of a repeated result cannot read the first result");
    }
    removeInstruction(state, block, inst);
    freeInstruction(state, inst);
  }
  releaseOpcodeLists(state, &lists);
}

}  // namespace vorna
