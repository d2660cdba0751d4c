// The forward walk that finds, for each instruction, the last stretch in front of it that
// clashes with it.
#include "machine/InstructionPosition.h"
#include "machine/StretchClashIndex.h"

#include <cstring>

#include "machine/BackendMemory.h"
#include "machine/BackendState.h"
#include "machine/HwInstruction.h"
#include "machine/RegisterUseSet.h"

namespace vorna {

// The last positions that touched one register: each channel, in format 2, in another
// format. A predicate's entry keeps its position in channel[0] and the value named last in
// channel[1].
struct StretchTouches {
  std::int32_t channel[4];
  std::int32_t packed;
  std::int32_t other;
};

namespace {

constexpr std::int32_t NONE = -1;
constexpr std::uint64_t EMPTY_KEY = ~std::uint64_t{0};
constexpr std::uint32_t READS = 0;
constexpr std::uint32_t WRITES = 1;
constexpr std::uint32_t PREDICATE_SLOT = USE_SET_TYPE_COUNT;
constexpr std::uint32_t TRACKED_PREDICATES = 31;

// An instruction names few register types: the walks pass over the others without starting
// an iteration.
bool namesNone(const RegisterTypeUses& uses) {
  return uses.channels.firstChunk == nullptr && uses.format2Registers.firstChunk == nullptr &&
         uses.otherFormatRegisters.firstChunk == nullptr;
}

std::int32_t later(std::int32_t a, std::int32_t b) { return a > b ? a : b; }
std::int32_t earlier(std::int32_t a, std::int32_t b) { return a < b ? a : b; }

std::uint64_t keyOf(std::uint32_t kind, std::uint32_t slot, std::uint32_t number) {
  return std::uint64_t{number} << 4 | std::uint64_t{kind} << 3 | slot;
}

std::uint32_t slotOf(const StretchClashIndex* index, std::uint64_t key) {
  return static_cast<std::uint32_t>((key * 0x9E3779B97F4A7C15ull) >> 32) & (index->tableCapacity - 1);
}

StretchTouches* findTouches(const StretchClashIndex* index, std::uint64_t key) {
  if (index->tableCapacity == 0) return nullptr;
  for (std::uint32_t s = slotOf(index, key);; s = (s + 1) & (index->tableCapacity - 1)) {
    if (index->keys[s] == key) return &index->touches[s];
    if (index->keys[s] == EMPTY_KEY) return nullptr;
  }
}

void placeKey(StretchClashIndex* index, std::uint64_t key, const StretchTouches& touches) {
  std::uint32_t s = slotOf(index, key);
  while (index->keys[s] != EMPTY_KEY) s = (s + 1) & (index->tableCapacity - 1);
  index->keys[s] = key;
  index->touches[s] = touches;
}

void growTable(BackendState* state, StretchClashIndex* index) {
  std::uint64_t* oldKeys = index->keys;
  StretchTouches* oldTouches = index->touches;
  const std::uint32_t oldCapacity = index->tableCapacity;
  index->tableCapacity = oldCapacity == 0 ? 64 : 2 * oldCapacity;
  index->keys = allocateBackendArray<std::uint64_t>(state, index->tableCapacity);
  index->touches = allocateBackendArray<StretchTouches>(state, index->tableCapacity);
  std::memset(index->keys, 0xFF, sizeof(std::uint64_t) * index->tableCapacity);
  for (std::uint32_t s = 0; s < oldCapacity; ++s)
    if (oldKeys[s] != EMPTY_KEY) placeKey(index, oldKeys[s], oldTouches[s]);
  freeBackendBlock(state, oldKeys);
  freeBackendBlock(state, oldTouches);
}

StretchTouches* touchesFor(BackendState* state, StretchClashIndex* index, std::uint64_t key) {
  if (StretchTouches* found = findTouches(index, key)) return found;
  if (2 * (index->tableCount + 1) > index->tableCapacity) growTable(state, index);
  ++index->tableCount;
  placeKey(index, key, StretchTouches{{NONE, NONE, NONE, NONE}, NONE, NONE});
  return findTouches(index, key);
}

// Records at `position` what one use set of the instruction there touched.
void recordUses(BackendState* state, StretchClashIndex* index, RegisterUseSet* set, std::uint32_t kind,
                std::int32_t position) {
  for (std::uint32_t t = 0; t < USE_SET_TYPE_COUNT; ++t) {
    RegisterTypeUses& uses = set->types[t];
    if (namesNone(uses)) continue;
    BitSetIterator it;
    for (beginBitIteration(state, &uses.channels, 4, &it); isBitIteratorValid(&it); advanceBitIterator(&it)) {
      const std::uint32_t group = bitIteratorGroup(&it);
      if (group == 0) continue;
      const std::uint32_t n = bitIteratorPosition(&it) / 4;
      StretchTouches* touches = touchesFor(state, index, keyOf(kind, t, n));
      for (std::uint32_t c = 0; c < 4; ++c)
        if ((group >> c) & 1) touches->channel[c] = position;
      if (t == 4 && n < state->internalRegisterCount) index->lastInternal[kind] = position;
    }
    for (beginBitIteration(state, &uses.format2Registers, 1, &it); isBitIteratorValid(&it); advanceBitIterator(&it))
      touchesFor(state, index, keyOf(kind, t, bitIteratorPosition(&it)))->packed = position;
    for (beginBitIteration(state, &uses.otherFormatRegisters, 1, &it); isBitIteratorValid(&it);
         advanceBitIterator(&it))
      touchesFor(state, index, keyOf(kind, t, bitIteratorPosition(&it)))->other = position;
  }
  if (set->namedPredicates >> TRACKED_PREDICATES) index->inexact = true;
  for (std::uint32_t named = set->namedPredicates & ((1u << TRACKED_PREDICATES) - 1); named != 0;
       named &= named - 1) {
    const std::uint32_t p = lowestSetBit(named);
    StretchTouches* touches = touchesFor(state, index, keyOf(kind, PREDICATE_SLOT, p));
    touches->channel[0] = position;
    touches->channel[1] = testSparseBit(state, &set->predicates, p) ? 1 : 0;
  }
  if (set->touchesMemory) index->lastMemory[kind] = position;
  if (set->keepsOrder) index->lastKeepsOrder[kind] = position;
}

// The last position from which the stretch's uses of one kind are not disjoint from `set`
// (areRegisterUsesDisjoint with `set` first).
std::int32_t lastOverlap(BackendState* state, const StretchClashIndex* index, RegisterUseSet* set,
                         std::uint32_t kind) {
  std::int32_t last = NONE;
  for (std::uint32_t t = 0; t < USE_SET_TYPE_COUNT; ++t) {
    RegisterTypeUses& uses = set->types[t];
    if (namesNone(uses)) continue;
    BitSetIterator it;
    for (beginBitIteration(state, &uses.channels, 4, &it); isBitIteratorValid(&it); advanceBitIterator(&it)) {
      const std::uint32_t group = bitIteratorGroup(&it);
      if (group == 0) continue;
      const std::uint32_t n = bitIteratorPosition(&it) / 4;
      const StretchTouches* touches = findTouches(index, keyOf(kind, t, n));
      if (touches == nullptr) continue;
      std::int32_t anyChannel = NONE;
      for (std::uint32_t c = 0; c < 4; ++c) {
        anyChannel = later(anyChannel, touches->channel[c]);
        if ((group >> c) & 1) last = later(last, touches->channel[c]);
      }
      // Format 2 and another format meeting in one register clash whatever the channels,
      // once the stretch touches a channel of it: each part may come from either side.
      std::int32_t mixed = anyChannel;
      if (!testSparseBit(state, &uses.format2Registers, n)) mixed = earlier(mixed, touches->packed);
      if (!testSparseBit(state, &uses.otherFormatRegisters, n)) mixed = earlier(mixed, touches->other);
      last = later(last, mixed);
    }
  }
  BitSetIterator it{};
  if (set->predicates.firstChunk != nullptr) beginBitIteration(state, &set->predicates, 1, &it);
  for (; isBitIteratorValid(&it); advanceBitIterator(&it)) {
    const std::uint32_t p = bitIteratorPosition(&it);
    if (p >= TRACKED_PREDICATES) continue;  // the walk is inexact then
    const StretchTouches* touches = findTouches(index, keyOf(kind, PREDICATE_SLOT, p));
    if (touches != nullptr && touches->channel[1] != 0) last = later(last, touches->channel[0]);
  }
  if (set->touchesMemory) last = later(last, index->lastMemory[kind]);
  return last;
}

// The clashes of `clashes` in RegisterUseSet.cpp on top of the overlap: an order-keeping
// side against internal registers on the other.
std::int32_t lastClash(BackendState* state, const StretchClashIndex* index, RegisterUseSet* set, std::uint32_t kind) {
  std::int32_t last = lastOverlap(state, index, set, kind);
  if (set->keepsOrder) last = later(last, index->lastInternal[kind]);
  // The register test only matters when it could move the answer.
  if (index->lastKeepsOrder[kind] > last && touchesAnyType7Register(state, set)) last = index->lastKeepsOrder[kind];
  return last;
}

template <typename T>
void growArray(BackendState* state, T*& array, std::uint32_t oldCount, std::uint32_t newCount) {
  void* grown = nullptr;
  reallocateBuffer(state, array, sizeof(T) * oldCount, sizeof(T) * newCount, &grown);
  array = static_cast<T*>(grown);
}

void appendWalked(BackendState* state, StretchClashIndex* index, const HwInstruction* inst, std::int32_t clash,
                  std::int32_t chainClash) {
  if (index->walkedCount == index->walkedCapacity) {
    const std::uint32_t capacity = index->walkedCapacity == 0 ? 64 : 2 * index->walkedCapacity;
    growArray(state, index->walked, index->walkedCapacity, capacity);
    growArray(state, index->clashPositions, index->walkedCapacity, capacity);
    growArray(state, index->chainClashPositions, index->walkedCapacity, capacity);
    index->walkedCapacity = capacity;
  }
  index->walked[index->walkedCount] = inst;
  index->clashPositions[index->walkedCount] = clash;
  index->chainClashPositions[index->walkedCount] = chainClash;
  ++index->walkedCount;
}

std::int32_t lastClashOfUses(BackendState* state, const StretchClashIndex* index, ReadWriteUseSets* own) {
  // Reads never keep order, so the read side's test is lastClash as well.
  std::int32_t clash = lastClash(state, index, &own->reads, WRITES);
  clash = later(clash, lastClash(state, index, &own->writes, READS));
  return later(clash, lastClash(state, index, &own->writes, WRITES));
}

// Finds the instruction's clashes from what the walk has taken in so far, then takes it in.
void takeIn(BackendState* state, StretchClashIndex* index, const HwInstruction* inst) {
  // The answers are positions: a block whose positions do not count up one by one is
  // left to the callers' own gathering.
  if (instructionPosition(inst) != index->firstPosition + static_cast<std::int64_t>(index->walkedCount)) index->inexact = true;
  ReadWriteUseSets& own = index->own;
  collectReadRegisters(state, inst, &own.reads);
  collectWrittenRegisters(state, inst, &own.writes);
  const std::int32_t clash = lastClashOfUses(state, index, &own);
  std::int32_t chainClash = clash;
  if (inst->chainedNext != nullptr) {
    for (const HwInstruction* member = inst->chainedNext; member; member = member->chainedNext) {
      collectReadRegisters(state, member, &own.reads);
      collectWrittenRegisters(state, member, &own.writes);
    }
    chainClash = lastClashOfUses(state, index, &own);
  }
  recordUses(state, index, &own.reads, READS, instructionPosition(inst));
  recordUses(state, index, &own.writes, WRITES, instructionPosition(inst));
  clearReadWriteUseSets(state, &own);
  appendWalked(state, index, inst, clash, chainClash);
}

}  // namespace

void initStretchClashIndex(StretchClashIndex* index) {
  std::memset(index, 0, sizeof(*index));
  initReadWriteUseSets(&index->own);
}

void releaseStretchClashIndex(BackendState* state, StretchClashIndex* index) {
  freeBackendBlock(state, index->walked);
  freeBackendBlock(state, index->clashPositions);
  freeBackendBlock(state, index->chainClashPositions);
  freeBackendBlock(state, index->keys);
  freeBackendBlock(state, index->touches);
  clearReadWriteUseSets(state, &index->own);
  initStretchClashIndex(index);
}

void restartStretchClashWalk(BackendState*, StretchClashIndex* index, const HwInstruction* first) {
  index->next = first;
  index->started = true;
  index->inexact = false;
  index->firstPosition = first != nullptr ? instructionPosition(first) : 0;
  index->walkedCount = 0;
  if (index->tableCapacity != 0) std::memset(index->keys, 0xFF, sizeof(std::uint64_t) * index->tableCapacity);
  index->tableCount = 0;
  for (std::uint32_t kind = 0; kind < 2; ++kind)
    index->lastMemory[kind] = index->lastInternal[kind] = index->lastKeepsOrder[kind] = NONE;
}

bool findStretchClash(BackendState* state, StretchClashIndex* index, const HwInstruction* inst,
                      std::int32_t* position, bool withChained) {
  const std::int64_t at = std::int64_t{instructionPosition(inst)} - index->firstPosition;
  if (at < 0) return false;
  while (at >= index->walkedCount && index->next != nullptr) {
    const HwInstruction* taken = index->next;
    index->next = taken->blockNext;
    takeIn(state, index, taken);
  }
  if (at >= index->walkedCount || index->walked[at] != inst || index->inexact) return false;
  *position = withChained ? index->chainClashPositions[at] : index->clashPositions[at];
  return true;
}

}  // namespace vorna
