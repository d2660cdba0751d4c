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

// One register the instruction being taken in (with its chained ones) reads or writes:
// what a use set holds for it.
struct StretchOwnUse {
  std::uint64_t key;  // keyOf(kind, type index, number)
  std::uint32_t channels;
  std::uint32_t formats;  // OWN_FORMAT_2, OWN_OTHER_FORMAT
};

// The instruction's reads and writes as the use-set collectors add them, merged by register
// in a small table instead of sparse sets: the walk reads each of them a few times only.
// The two sets keep the flags and named predicates; the sinks fill the table.
struct StretchOwnUses {
  BackendState* state;
  RegisterUseSet sets[2];  // reads, writes
  RegisterUseSink sinks[2];
  struct Side {
    StretchOwnUses* own;
    std::uint32_t kind;
  } sides[2];
  std::uint32_t predicateValues[2];  // bit p: what the last use of tracked predicate p left
  StretchOwnUse* table;  // open-addressed; key EMPTY_KEY for a free slot
  std::uint32_t capacity;
  std::uint32_t count;
  std::uint32_t* filled;  // the table slots in use, in the order they were filled
};

namespace {

constexpr std::int32_t NONE = -1;
constexpr std::uint64_t EMPTY_KEY = ~std::uint64_t{0};
constexpr std::uint32_t READS = 0;
constexpr std::uint32_t WRITES = 1;
constexpr std::uint32_t PREDICATE_SLOT = USE_SET_TYPE_COUNT;
constexpr std::uint32_t TRACKED_PREDICATES = 31;
constexpr std::uint32_t OWN_FORMAT_2 = 1;
constexpr std::uint32_t OWN_OTHER_FORMAT = 2;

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

std::uint32_t ownSlotOf(const StretchOwnUses* own, std::uint64_t key) {
  return static_cast<std::uint32_t>((key * 0x9E3779B97F4A7C15ull) >> 32) & (own->capacity - 1);
}

void growOwnTable(StretchOwnUses* own) {
  StretchOwnUse* oldTable = own->table;
  std::uint32_t* oldFilled = own->filled;
  const std::uint32_t oldCapacity = own->capacity;
  own->capacity = oldCapacity == 0 ? 64 : 2 * oldCapacity;
  own->table = allocateScratchArray<StretchOwnUse>(own->state, own->capacity);
  own->filled = allocateScratchArray<std::uint32_t>(own->state, own->capacity);
  for (std::uint32_t s = 0; s < own->capacity; ++s) own->table[s].key = EMPTY_KEY;
  // Refilled in the same order, so the walk over `filled` keeps it.
  for (std::uint32_t k = 0; k < own->count; ++k) {
    const StretchOwnUse& use = oldTable[oldFilled[k]];
    std::uint32_t s = ownSlotOf(own, use.key);
    while (own->table[s].key != EMPTY_KEY) s = (s + 1) & (own->capacity - 1);
    own->table[s] = use;
    own->filled[k] = s;
  }
  freeBackendBlock(own->state, oldTable);
  freeBackendBlock(own->state, oldFilled);
}

void addOwnChannels(void* context, std::uint32_t typeIndex, std::uint32_t number, std::uint32_t mask,
                    std::uint32_t dataFormat) {
  const auto* side = static_cast<const StretchOwnUses::Side*>(context);
  StretchOwnUses* own = side->own;
  if (2 * (own->count + 1) > own->capacity) growOwnTable(own);
  const std::uint64_t key = keyOf(side->kind, typeIndex, number);
  std::uint32_t s = ownSlotOf(own, key);
  while (own->table[s].key != key && own->table[s].key != EMPTY_KEY) s = (s + 1) & (own->capacity - 1);
  StretchOwnUse& use = own->table[s];
  if (use.key == EMPTY_KEY) {
    use = StretchOwnUse{key, 0, 0};
    own->filled[own->count++] = s;
  }
  use.channels |= mask;
  use.formats |= dataFormat == FORMAT_PACKED ? OWN_FORMAT_2 : OWN_OTHER_FORMAT;
}

void setOwnPredicate(void* context, std::uint32_t number, bool value) {
  const auto* side = static_cast<const StretchOwnUses::Side*>(context);
  if (number >= TRACKED_PREDICATES) return;  // the walk is inexact then
  std::uint32_t& values = side->own->predicateValues[side->kind];
  values = (values & ~(1u << number)) | (value ? 1u << number : 0u);
}

std::uint32_t kindOfKey(std::uint64_t key) { return static_cast<std::uint32_t>(key >> 3) & 1; }
std::uint32_t typeIndexOfKey(std::uint64_t key) { return static_cast<std::uint32_t>(key) & 7; }
std::uint32_t numberOfKey(std::uint64_t key) { return static_cast<std::uint32_t>(key >> 4); }

StretchOwnUses* beginOwnUses(BackendState* state, StretchClashIndex* index) {
  StretchOwnUses* own = index->own;
  if (own == nullptr) {
    own = index->own = allocateBackendArray<StretchOwnUses>(state, 1);
    own->state = state;
    for (std::uint32_t kind = 0; kind < 2; ++kind) {
      initRegisterUseSet(&own->sets[kind]);
      own->sides[kind] = StretchOwnUses::Side{own, kind};
      own->sinks[kind] = RegisterUseSink{&addOwnChannels, &setOwnPredicate, &own->sides[kind]};
      own->sets[kind].sink = &own->sinks[kind];
    }
    growOwnTable(own);
  }
  return own;
}

void endOwnUses(StretchOwnUses* own) {
  for (std::uint32_t k = 0; k < own->count; ++k) own->table[own->filled[k]].key = EMPTY_KEY;
  own->count = 0;
  for (std::uint32_t kind = 0; kind < 2; ++kind) {
    RegisterUseSet& set = own->sets[kind];
    set.namedPredicates = 0;
    set.touchesMemory = 0;
    set.keepsOrder = 0;
    own->predicateValues[kind] = 0;
  }
}

// Records at `position` what the instruction's uses of one kind touched.
void recordUses(BackendState* state, StretchClashIndex* index, const StretchOwnUses* own, std::uint32_t kind,
                std::int32_t position) {
  for (std::uint32_t k = 0; k < own->count; ++k) {
    const StretchOwnUse use = own->table[own->filled[k]];
    if (kindOfKey(use.key) != kind) continue;
    const std::uint32_t t = typeIndexOfKey(use.key);
    const std::uint32_t n = numberOfKey(use.key);
    if (use.channels != 0) {
      StretchTouches* touches = touchesFor(state, index, use.key);
      for (std::uint32_t c = 0; c < 4; ++c)
        if ((use.channels >> c) & 1) touches->channel[c] = position;
      if (t == 4 && n < state->internalRegisterCount) index->lastInternal[kind] = position;
    }
    if (use.formats & OWN_FORMAT_2) touchesFor(state, index, use.key)->packed = position;
    if (use.formats & OWN_OTHER_FORMAT) touchesFor(state, index, use.key)->other = position;
  }
  const RegisterUseSet& set = own->sets[kind];
  if (set.namedPredicates >> TRACKED_PREDICATES) index->inexact = true;
  for (std::uint32_t named = set.namedPredicates & ((1u << TRACKED_PREDICATES) - 1); named != 0;
       named &= named - 1) {
    const std::uint32_t p = lowestSetBit(named);
    StretchTouches* touches = touchesFor(state, index, keyOf(kind, PREDICATE_SLOT, p));
    touches->channel[0] = position;
    touches->channel[1] = (own->predicateValues[kind] >> p) & 1;
  }
  if (set.touchesMemory) index->lastMemory[kind] = position;
  if (set.keepsOrder) index->lastKeepsOrder[kind] = position;
}

// The last position from which the stretch's uses of kind `against` are not disjoint from
// the instruction's of kind `kind` (areRegisterUsesDisjoint with the instruction's first).
std::int32_t lastOverlap(const StretchClashIndex* index, const StretchOwnUses* own, std::uint32_t kind,
                         std::uint32_t against) {
  std::int32_t last = NONE;
  for (std::uint32_t k = 0; k < own->count; ++k) {
    const StretchOwnUse use = own->table[own->filled[k]];
    if (kindOfKey(use.key) != kind || use.channels == 0) continue;
    const StretchTouches* touches = findTouches(index, keyOf(against, typeIndexOfKey(use.key), numberOfKey(use.key)));
    if (touches == nullptr) continue;
    std::int32_t anyChannel = NONE;
    for (std::uint32_t c = 0; c < 4; ++c) {
      anyChannel = later(anyChannel, touches->channel[c]);
      if ((use.channels >> c) & 1) last = later(last, touches->channel[c]);
    }
    // Format 2 and another format meeting in one register clash whatever the channels,
    // once the stretch touches a channel of it: each part may come from either side.
    std::int32_t mixed = anyChannel;
    if ((use.formats & OWN_FORMAT_2) == 0) mixed = earlier(mixed, touches->packed);
    if ((use.formats & OWN_OTHER_FORMAT) == 0) mixed = earlier(mixed, touches->other);
    last = later(last, mixed);
  }
  for (std::uint32_t values = own->predicateValues[kind]; values != 0; values &= values - 1) {
    const StretchTouches* touches = findTouches(index, keyOf(against, PREDICATE_SLOT, lowestSetBit(values)));
    if (touches != nullptr && touches->channel[1] != 0) last = later(last, touches->channel[0]);
  }
  if (own->sets[kind].touchesMemory) last = later(last, index->lastMemory[against]);
  return last;
}

// Any channel of an internal register among the instruction's uses of one kind
// (touchesAnyType7Register).
bool touchesInternal(const BackendState* state, const StretchOwnUses* own, std::uint32_t kind) {
  for (std::uint32_t k = 0; k < own->count; ++k) {
    const StretchOwnUse& use = own->table[own->filled[k]];
    if (kindOfKey(use.key) == kind && typeIndexOfKey(use.key) == 4 && use.channels != 0 &&
        numberOfKey(use.key) < state->internalRegisterCount)
      return true;
  }
  return false;
}

// The clashes of `clashes` in RegisterUseSet.cpp on top of the overlap: an order-keeping
// side against internal registers on the other.
std::int32_t lastClash(const BackendState* state, const StretchClashIndex* index, const StretchOwnUses* own,
                       std::uint32_t kind, std::uint32_t against) {
  std::int32_t last = lastOverlap(index, own, kind, against);
  if (own->sets[kind].keepsOrder) last = later(last, index->lastInternal[against]);
  // The register test only matters when it could move the answer.
  if (index->lastKeepsOrder[against] > last && touchesInternal(state, own, kind)) last = index->lastKeepsOrder[against];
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

std::int32_t lastClashOfUses(const BackendState* state, const StretchClashIndex* index, const StretchOwnUses* own) {
  // Reads never keep order, so the read side's test is lastClash as well.
  std::int32_t clash = lastClash(state, index, own, READS, WRITES);
  clash = later(clash, lastClash(state, index, own, WRITES, READS));
  return later(clash, lastClash(state, index, own, WRITES, WRITES));
}

// Finds the instruction's clashes from what the walk has taken in so far, then takes it in.
void takeIn(BackendState* state, StretchClashIndex* index, const HwInstruction* inst) {
  // The answers are positions: a block whose positions do not count up one by one is
  // left to the callers' own gathering.
  const std::int32_t position = instructionPosition(inst) - index->shift;
  if (position != index->firstPosition + static_cast<std::int64_t>(index->walkedCount)) index->inexact = true;
  StretchOwnUses* own = beginOwnUses(state, index);
  collectReadRegisters(state, inst, &own->sets[READS]);
  collectWrittenRegisters(state, inst, &own->sets[WRITES]);
  const std::int32_t clash = lastClashOfUses(state, index, own);
  std::int32_t chainClash = clash;
  if (inst->chainedNext != nullptr) {
    for (const HwInstruction* member = inst->chainedNext; member; member = member->chainedNext) {
      collectReadRegisters(state, member, &own->sets[READS]);
      collectWrittenRegisters(state, member, &own->sets[WRITES]);
    }
    chainClash = lastClashOfUses(state, index, own);
  }
  recordUses(state, index, own, READS, position);
  recordUses(state, index, own, WRITES, position);
  endOwnUses(own);
  appendWalked(state, index, inst, clash, chainClash);
}

}  // namespace

void initStretchClashIndex(StretchClashIndex* index) { std::memset(index, 0, sizeof(*index)); }

void releaseStretchClashIndex(BackendState* state, StretchClashIndex* index) {
  freeBackendBlock(state, index->walked);
  freeBackendBlock(state, index->clashPositions);
  freeBackendBlock(state, index->chainClashPositions);
  freeBackendBlock(state, index->keys);
  freeBackendBlock(state, index->touches);
  if (StretchOwnUses* own = index->own) {
    freeBackendBlock(state, own->table);
    freeBackendBlock(state, own->filled);
    freeBackendBlock(state, own);
  }
  initStretchClashIndex(index);
}

void restartStretchClashWalk(BackendState*, StretchClashIndex* index, const HwInstruction* first) {
  index->next = first;
  index->started = true;
  index->inexact = false;
  index->firstPosition = first != nullptr ? instructionPosition(first) : 0;
  index->shift = 0;
  index->walkedCount = 0;
  if (index->tableCapacity != 0) std::memset(index->keys, 0xFF, sizeof(std::uint64_t) * index->tableCapacity);
  index->tableCount = 0;
  for (std::uint32_t kind = 0; kind < 2; ++kind)
    index->lastMemory[kind] = index->lastInternal[kind] = index->lastKeepsOrder[kind] = NONE;
}

bool findStretchClash(BackendState* state, StretchClashIndex* index, const HwInstruction* inst,
                      std::int32_t* position, bool withChained) {
  const std::int64_t at = std::int64_t{instructionPosition(inst)} - index->shift - index->firstPosition;
  if (at < 0) return false;
  while (at >= index->walkedCount && index->next != nullptr) {
    const HwInstruction* taken = index->next;
    index->next = taken->blockNext;
    takeIn(state, index, taken);
  }
  if (at >= index->walkedCount || index->walked[at] != inst || index->inexact) return false;
  const std::int32_t clash = withChained ? index->chainClashPositions[at] : index->clashPositions[at];
  *position = clash == NONE || clash + static_cast<std::int64_t>(index->shift) < 0 ? NONE : clash + index->shift;
  return true;
}

bool hasTakenIn(const StretchClashIndex* index, const HwInstruction* inst) {
  if (!index->started || index->inexact || inst == nullptr) return false;
  const std::int64_t at = std::int64_t{instructionPosition(inst)} - index->shift - index->firstPosition;
  return at >= 0 && at < index->walkedCount && index->walked[at] == inst;
}

void shiftStretchClashWalk(StretchClashIndex* index, std::int32_t delta) { index->shift += delta; }

}  // namespace vorna
