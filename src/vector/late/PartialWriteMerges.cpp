// Merging vector instructions that write parts of one register, upwards (the later one
// joins the earlier) or downwards (the earlier one moves down to the later).
#include "vector/late/PartialWriteMerges.h"

#include "machine/BackendError.h"
#include "machine/BackendMemory.h"
#include "machine/ChannelUsage.h"
#include "machine/HwFunction.h"
#include "machine/HwInstruction.h"
#include "machine/HwOpcodeDescriptor.h"
#include "machine/HwPredicates.h"
#include "machine/InstructionPlacement.h"
#include "machine/InstructionPosition.h"
#include "machine/OperandEditing.h"
#include "machine/RegisterUseSet.h"
#include "machine/StretchClashIndex.h"
#include "machine/vector/SwizzleSupport.h"
#include "vector/late/HardwareForms.h"

namespace vorna {

namespace {

constexpr std::uint32_t DESC0_VECTOR_DESTINATIONS = 1u << 23;
constexpr std::uint32_t DESC1_SOURCES_NOT_PER_CHANNEL = 1u << 10;
constexpr std::uint32_t MAX_VECTOR_SOURCES = 4;
constexpr std::uint32_t MAX_MERGED_DESTINATIONS = 8;

std::uint32_t record(std::uint32_t k, std::uint32_t c) { return VECTOR_SOURCE_ARGUMENTS * k + 1 + c; }

// The channel record that holds source channel c: one record per channel in format 0, one
// per two channels in format 1 (record r holds channels 2r and 2r + 1).
std::uint32_t channelRecord(std::uint32_t k, std::uint32_t c, std::uint32_t format) {
  return record(k, format == FORMAT_HALF ? c / 2 : c);
}

bool isCandidate(BackendState* state, const HwInstruction* inst) {
  const HwOpcodeDescriptor& d = getOpcodeDescriptor(state, inst->opcode);
  return d.paramClass == VECTOR_PARAM_CLASS && (d.flags1 & DESC1_SOURCES_NOT_PER_CHANNEL) == 0 &&
         (d.flags0 & DESC0_VECTOR_DESTINATIONS) != 0;
}

bool isAbsentDestination(const HwArgument& destination) {
  return destination.registerType == REG_NONE || destination.registerType == REG_NO_CHANNELS;
}

bool sameFlag3(const HwInstruction* a, const HwInstruction* b) {
  return ((a->flags ^ b->flags) & INST_FLAG3) == 0;
}

// The swizzle channels (lanes) the destinations write: one per destination in format 0,
// two in format 1.
std::uint32_t writtenLanes(BackendState* state, const HwInstruction* inst) {
  std::uint32_t lanes = 0;
  if (inst->destinationCount == 0) return 0;
  const std::uint32_t format = inst->destinations[0].dataFormat;
  for (std::uint32_t d = 0; d < inst->destinationCount && d < 4; ++d) {
    const std::uint32_t mask = inst->writeMasks[d];
    if (format == FORMAT_HALF) {
      if (mask & 3) lanes |= 1u << (2 * d);
      if (mask & 12) lanes |= 1u << (2 * d + 1);
    } else if (format == FORMAT_WORD) {
      if (mask != 0) lanes |= 1u << d;
    } else {
      raiseVectorInternalError(state);
    }
  }
  return lanes & 15;
}

std::uint32_t sourceChannelsRead(BackendState* state, const HwInstruction* inst, std::uint32_t k) {
  std::uint32_t lanes = 0;
  getSourceReadChannels(state, inst, k, &lanes, nullptr);
  return getSwizzleSourceChannels(vectorParams(state, inst)[VP_SWIZZLE + k], lanes);
}

std::int32_t highestChannel(std::uint32_t mask) {
  for (std::int32_t c = 3; c >= 0; --c)
    if ((mask >> c) & 1) return c;
  return -1;
}

// Where a channel record sits, in 16-bit units for format 1.
std::int64_t recordPosition(BackendState* state, const HwInstruction* inst, std::uint32_t k, std::uint32_t c,
                            std::uint32_t format) {
  const HwArgument& r = inst->sources[record(k, c)];
  if (format != FORMAT_HALF) return r.registerNumber;
  const std::uint32_t selector = getSourceComponent(state, inst, record(k, c));
  if (selector != 0 && selector != 2) raiseVectorInternalError(state);
  return 2 * static_cast<std::int64_t>(r.registerNumber) + (selector == 2 ? 1 : 0);
}

// A source whose channel records differ between the pair: the side whose x record lies
// higher is read through a swizzle raised by the distance.
struct OffsetSource {
  bool offset;
  bool rebaseA;  // else b is rebased
  std::uint32_t distance;
};

bool compareImmediateVectors(BackendState* state, const HwInstruction* a, const HwInstruction* b, std::uint32_t k,
                             OffsetSource* out) {
  *out = OffsetSource{false, false, 0};
  const std::uint32_t format = vectorParams(state, a)[VP_FORMAT + k];
  const std::uint32_t readA = sourceChannelsRead(state, a, k);
  const std::uint32_t readB = sourceChannelsRead(state, b, k);
  const std::uint32_t either = readA | readB;
  for (std::uint32_t c = 0; c < 4; ++c) {
    if (((either >> c) & 1) == 0) continue;
    const HwArgument& ra = a->sources[channelRecord(k, c, format)];
    const HwArgument& rb = b->sources[channelRecord(k, c, format)];
    if (ra.registerType == REG_IMMEDIATE_VECTOR || rb.registerType == REG_IMMEDIATE_VECTOR) continue;
    if (!isSameArgument(&ra, &rb)) out->offset = true;
  }
  const std::int32_t lastA = highestChannel(readA);
  const std::int32_t lastB = highestChannel(readB);
  if (lastA >= 0 && lastB >= 0 &&
      a->sources[channelRecord(k, lastA, format)].registerType !=
          b->sources[channelRecord(k, lastB, format)].registerType)
    return false;
  if (!out->offset) return true;
  // Two 16-bit sources whose registers differ stay apart: rebasing moves records by
  // channels, and a record holds two of them.
  if (format == FORMAT_HALF) return false;
  if (lastA < 0 || lastB < 0 || a->sources[record(k, 0)].registerType == REG_IMMEDIATE_VECTOR ||
      b->sources[record(k, 0)].registerType == REG_IMMEDIATE_VECTOR)
    return false;
  const std::int64_t xa = recordPosition(state, a, k, 0, format);
  const std::int64_t xb = recordPosition(state, b, k, 0, format);
  out->rebaseA = xa > xb;
  const HwInstruction* high = out->rebaseA ? a : b;
  const HwInstruction* low = out->rebaseA ? b : a;
  const std::int64_t d = out->rebaseA ? xa - xb : xb - xa;
  const std::int32_t lastHigh = out->rebaseA ? lastA : lastB;
  if (d > 3 || lastHigh + d > 3) return false;
  out->distance = static_cast<std::uint32_t>(d);
  // Once moved up by d, the records of the higher side must agree with the lower side's
  // wherever both are set, and continue its registers.
  const std::uint32_t readHigh = out->rebaseA ? readA : readB;
  const std::int64_t base = recordPosition(state, low, k, 0, format);
  for (std::uint32_t c = 0; c < 4; ++c) {
    if (((readHigh >> c) & 1) == 0) continue;
    const std::uint32_t to = c + out->distance;
    const HwArgument& moved = high->sources[record(k, c)];
    const HwArgument& there = low->sources[record(k, to)];
    if (moved.registerType == REG_IMMEDIATE_VECTOR) continue;
    if (recordPosition(state, high, k, c, format) != base + to) return false;
    if (there.registerType != REG_IMMEDIATE_VECTOR && !isSameArgument(&moved, &there)) return false;
  }
  return true;
}

// Moves source k's channel records up by the distance (channel c to c + d).
void rebaseRecords(BackendState* state, HwInstruction* inst, std::uint32_t k, std::uint32_t d) {
  if (d == 0) return;
  for (std::uint32_t c = 4 - d; c-- > 0;) {
    if (inst->sources[record(k, c)].registerType == REG_IMMEDIATE_VECTOR) {
      resetSourceArgument(state, inst, record(k, c + d));
      continue;
    }
    if (inst->sources[record(k, c)].registerNumber < d) raiseVectorInternalError(state);
    transferSourceArgument(state, inst, record(k, c + d), inst, record(k, c));
  }
  for (std::uint32_t c = 0; c < d; ++c) resetSourceArgument(state, inst, record(k, c));
}

HwInstruction* nextInstruction(const HwInstruction* inst) { return inst->blockNext; }

bool namesSameRegister(const BackendState* state, const HwArgument& a, const HwArgument& b);

// Whether an instruction after I and before J writes a channel of J's destination d.
bool writtenBetween(const BackendState* state, const HwInstruction* i, const HwInstruction* j, std::uint32_t d) {
  const HwArgument& target = j->destinations[d];
  if (target.registerType == REG_NONE || target.registerType == REG_NO_CHANNELS) return false;
  for (const HwInstruction* k = i->blockNext; k != nullptr && k != j; k = k->blockNext)
    for (std::uint32_t e = 0; e < k->destinationCount; ++e)
      if (k->writeMasks[e] != 0 && namesSameRegister(state, k->destinations[e], target)) return true;
  return false;
}

// J's records, swizzles and destinations go into I.
void mergeInto(BackendState* state, HwInstruction* i, HwInstruction* j, const MergeSwizzles& swizzles, bool upward) {
  const std::uint32_t count = getVectorSourceCount(state, j);
  for (std::uint32_t k = 0; k < count; ++k)
    for (std::uint32_t c = 0; c < 4; ++c)
      if (i->sources[record(k, c)].registerType == REG_IMMEDIATE_VECTOR &&
          j->sources[record(k, c)].registerType != REG_IMMEDIATE_VECTOR)
        transferSourceArgument(state, i, record(k, c), j, record(k, c));
  std::uint32_t* p = vectorParams(state, i);
  for (std::uint32_t k = 0; k < count; ++k) p[VP_SWIZZLE + k] = swizzles.swizzles[k];
  if (j->destinationCount > i->destinationCount) {
    const std::uint32_t old = i->destinationCount;
    setDestinationCount(state, i, j->destinationCount);
    for (std::uint32_t d = old; d < i->destinationCount; ++d) {
      HwArgument none;
      initArgument(&none);
      setDestination(state, i, d, &none);
      i->writeMasks[d] = i->liveMasks[d] = 0;
    }
  }
  if (upward) extendLiveMasksForMovedInstruction(state, j, i);
  for (std::uint32_t d = 0; d < j->destinationCount; ++d) {
    // A register J only passes through that an instruction between the two writes holds
    // another value where I stands: passing the older value through there would only
    // keep it alive up to I, so I keeps its own live channels of that register.
    const bool passedValueWrittenBetween = upward && j->writeMasks[d] == 0 && writtenBetween(state, i, j, d);
    i->writeMasks[d] |= j->writeMasks[d];
    if (!passedValueWrittenBetween) i->liveMasks[d] |= j->liveMasks[d];
    if (isAbsentDestination(i->destinations[d]) && !isAbsentDestination(j->destinations[d]))
      transferDestinationArgument(state, i, d, j, d);
    // The channels J kept alive stay alive through the merged write.
    if (!passedValueWrittenBetween && j->preservedSources[d] != nullptr && i->preservedSources[d] == nullptr)
      setPreservedSource(state, i, d, j->preservedSources[d]);
  }
}

// What acceptMergeCandidate asks first, without its side effects.
bool mayMergeCandidate(const HwInstruction* candidate, const HwInstruction* first) {
  return candidate->opcode == first->opcode && samePredicates(candidate, first) && sameFlag3(candidate, first);
}

std::uint32_t acceptMergeCandidate(BackendState* state, HwInstruction* candidate, HwInstruction* first, void* context) {
  return isMergeableWith(state, candidate, first, static_cast<MergeSwizzles*>(context));
}

bool namesSameRegister(const BackendState* state, const HwArgument& a, const HwArgument& b) {
  if (a.registerType != b.registerType) return false;
  if (state->flags & STATE_ALTERNATE_NUMBERS) return a.alternateNumber == b.alternateNumber;
  return a.registerNumber == b.registerNumber;
}

}  // namespace

namespace {

// The upward partner search over one clash walk: the movable stretch after each instruction,
// found once per walk, and a minimum tree over the walked instructions' clash positions, so
// that a search visits only the candidates no stretch in front of them stops, instead of
// every instruction of the stretch.
struct PartnerIndex {
  StretchClashIndex clashes;
  std::int32_t* tree;  // tree[1] is the root; leaves from `leaves` on, unused ones hold INT32_MAX
  std::uint32_t leaves;
  std::uint32_t synced;  // walked instructions whose clash the tree holds
  // The walk offsets of the last stretch found: [stretchFrom, stretchEnd) are movable and
  // stretchEnd is not (or is the block's end).
  std::uint32_t stretchFrom;
  std::uint32_t stretchEnd;
  bool stretchKnown;
  // The last walk offset of each opcode in that stretch, where the opcode's stamp is the
  // stretch's: a downward partner shares the opcode, so a stretch without it needs no
  // clash tests.
  std::uint32_t* opcodeStamps;
  std::uint32_t* opcodeLast;
  std::uint32_t stretchStamp;
};

constexpr std::int32_t NO_CLASH_BOUND = 0x7FFFFFFF;

void initPartnerIndex(PartnerIndex* index) {
  initStretchClashIndex(&index->clashes);
  index->tree = nullptr;
  index->leaves = index->synced = 0;
  index->stretchFrom = index->stretchEnd = 0;
  index->stretchKnown = false;
  index->opcodeStamps = index->opcodeLast = nullptr;
  index->stretchStamp = 0;
}

void releasePartnerIndex(BackendState* state, PartnerIndex* index) {
  releaseStretchClashIndex(state, &index->clashes);
  freeBackendBlock(state, index->tree);
  freeBackendBlock(state, index->opcodeStamps);
  freeBackendBlock(state, index->opcodeLast);
  initPartnerIndex(index);
}

// Starts the opcode record of a new stretch.
void beginStretchOpcodes(BackendState* state, PartnerIndex* index) {
  if (index->opcodeStamps == nullptr) {
    index->opcodeStamps = allocateBackendArray<std::uint32_t>(state, HW_OPCODE_COUNT);
    index->opcodeLast = allocateBackendArray<std::uint32_t>(state, HW_OPCODE_COUNT);
    for (std::uint32_t op = 0; op < HW_OPCODE_COUNT; ++op) index->opcodeStamps[op] = 0;
  }
  ++index->stretchStamp;
}

void noteStretchOpcode(PartnerIndex* index, const HwInstruction* inst, std::uint32_t at) {
  if (inst->opcode >= HW_OPCODE_COUNT) return;
  index->opcodeStamps[inst->opcode] = index->stretchStamp;
  index->opcodeLast[inst->opcode] = at;
}

// False only when the stretch known from `from` on holds no instruction of the opcode.
bool mayHoldOpcodeFrom(const PartnerIndex* index, std::uint32_t from, std::uint32_t opcode) {
  if (!index->stretchKnown || from < index->stretchFrom || from >= index->stretchEnd || opcode >= HW_OPCODE_COUNT)
    return true;
  return index->opcodeStamps[opcode] == index->stretchStamp && index->opcodeLast[opcode] >= from;
}

void restartPartnerWalk(BackendState* state, PartnerIndex* index, HwInstruction* first) {
  restartStretchClashWalk(state, &index->clashes, first);
  index->stretchKnown = false;
  // Only the nodes over the synced leaves hold anything.
  std::uint32_t low = index->leaves;
  std::uint32_t high = index->leaves + index->synced;
  for (; low >= 1 && low < high; low /= 2, high = (high - 1) / 2 + 1)
    for (std::uint32_t n = low; n < high; ++n) index->tree[n] = NO_CLASH_BOUND;
  index->synced = 0;
}

void setLeaf(PartnerIndex* index, std::uint32_t at, std::int32_t value) {
  std::uint32_t n = index->leaves + at;
  index->tree[n] = value;
  for (n /= 2; n >= 1; n /= 2) {
    const std::int32_t low = index->tree[2 * n] < index->tree[2 * n + 1] ? index->tree[2 * n] : index->tree[2 * n + 1];
    if (index->tree[n] == low) break;
    index->tree[n] = low;
  }
}

// Brings the tree up to the walked instructions.
void syncTree(BackendState* state, PartnerIndex* index) {
  const std::uint32_t count = index->clashes.walkedCount;
  if (count > index->leaves) {
    std::uint32_t leaves = index->leaves == 0 ? 64 : index->leaves;
    while (leaves < count) leaves *= 2;
    freeBackendBlock(state, index->tree);
    index->tree = allocateBackendArray<std::int32_t>(state, 2 * leaves);
    index->leaves = leaves;
    for (std::uint32_t n = 0; n < 2 * leaves; ++n) index->tree[n] = NO_CLASH_BOUND;
    for (std::uint32_t at = 0; at < index->synced; ++at) index->tree[leaves + at] = index->clashes.chainClashPositions[at];
    for (std::uint32_t n = leaves; n-- > 1;)
      index->tree[n] = index->tree[2 * n] < index->tree[2 * n + 1] ? index->tree[2 * n] : index->tree[2 * n + 1];
  }
  for (; index->synced < count; ++index->synced)
    setLeaf(index, index->synced, index->clashes.chainClashPositions[index->synced]);
}

// The first walk offset at or after `from` and before `end` whose clash lies before `bound`;
// `end` when none.
std::uint32_t firstClashBefore(const PartnerIndex* index, std::uint32_t from, std::uint32_t end, std::int32_t bound) {
  if (from >= end) return end;
  // Up from the leaf until a subtree right of the path holds a value below the bound.
  std::uint32_t n = index->leaves + from;
  if (index->tree[n] < bound) return from;
  for (;;) {
    while (n & 1) {
      n /= 2;
      if (n == 0) return end;
    }
    ++n;
    if (index->tree[n] < bound) break;
  }
  while (n < index->leaves) n = index->tree[2 * n] < bound ? 2 * n : 2 * n + 1;
  const std::uint32_t at = n - index->leaves;
  return at < end ? at : end;
}

// canMoveInstructionUp with the merge's filter and acceptance, its clash tests answered by
// the walk; null when no partner moves up. Falls back to the gathering search where the
// walk cannot answer.
HwInstruction* findPartnerAbove(BackendState* state, HwInstruction* first, HwInstruction* after,
                                MergeSwizzles* swizzles, PartnerIndex* index) {
  StretchClashIndex* clashes = &index->clashes;
  if (!clashes->started) restartPartnerWalk(state, index, first);
  const std::int32_t bound = instructionPosition(first);
  checkBackend(state, bound < instructionPosition(after));
  const std::int64_t from64 = std::int64_t{instructionPosition(after)} - clashes->firstPosition;
  if (!canChangePosition(after)) return nullptr;

  std::int32_t clashAt = -1;
  bool exact = from64 >= 0 && findStretchClash(state, clashes, after, &clashAt, true);
  const std::uint32_t from = static_cast<std::uint32_t>(from64);
  if (exact && !(index->stretchKnown && index->stretchFrom <= from && from < index->stretchEnd)) {
    // The stretch from `after` on, walked to its last instruction.
    beginStretchOpcodes(state, index);
    HwInstruction* last = after;
    std::uint32_t end = from + 1;
    noteStretchOpcode(index, after, from);
    while (last->blockNext != nullptr && canChangePosition(last->blockNext)) {
      last = last->blockNext;
      noteStretchOpcode(index, last, end);
      ++end;
    }
    exact = findStretchClash(state, clashes, last, &clashAt, true);
    index->stretchKnown = exact;
    index->stretchFrom = from;
    index->stretchEnd = end;
  }
  if (!exact) {
    for (HwInstruction* candidate = after; candidate; candidate = candidate->blockNext) {
      if (!canChangePosition(candidate)) break;
      if (!mayMergeCandidate(candidate, first)) continue;
      if (!findStretchClash(state, clashes, candidate, &clashAt, true)) {
        HwInstruction* partner = nullptr;
        return canMoveInstructionUp(state, first, after, &partner, &acceptMergeCandidate, swizzles, &mayMergeCandidate)
                   ? partner
                   : nullptr;
      }
      if (clashAt < bound && acceptMergeCandidate(state, candidate, first, swizzles)) return candidate;
    }
    return nullptr;
  }

  syncTree(state, index);
  const std::uint32_t end = index->stretchEnd;
  for (std::uint32_t at = firstClashBefore(index, from, end, bound); at < end;
       at = firstClashBefore(index, at + 1, end, bound)) {
    HwInstruction* candidate = const_cast<HwInstruction*>(clashes->walked[at]);
    if (mayMergeCandidate(candidate, first) && acceptMergeCandidate(state, candidate, first, swizzles))
      return candidate;
  }
  return nullptr;
}

std::uint32_t mergeForward(BackendState* state, HwInstruction* first, HwInstruction** next,
                           PartnerIndex* index) {
  HwInstruction* after = nextInstruction(first);
  if (after == nullptr) return 0;
  HwBlock* block = first->block;
  MergeSwizzles swizzles{};
  HwInstruction* partner = findPartnerAbove(state, first, after, &swizzles, index);
  if (partner != nullptr) {
    index->clashes.started = false;
    mergeInto(state, first, partner, swizzles, true);
    removeInstruction(state, block, partner);
    freeInstruction(state, partner);
    *next = first;
    return 1;
  }

  // The downward search below stops at the stretch's end at the latest and takes only a
  // partner of the same opcode.
  StretchClashIndex* clashes = &index->clashes;
  const std::int32_t firstPosition = instructionPosition(first);
  const bool walked = clashes->started && firstPosition >= clashes->firstPosition;
  if (walked && !mayHoldOpcodeFrom(index, static_cast<std::uint32_t>(instructionPosition(after) - clashes->firstPosition),
                                   first->opcode))
    return 0;

  // The walk's clash of an instruction is the last one in front of it that clashes with it
  // alone: one before `first` clears it of `first`, `first` itself is the clash, and only a
  // later one leaves the uses to be gathered and tested.
  ReadWriteUseSets own;
  bool ownCollected = false;
  for (HwInstruction* k = after; k && isMovableInstruction(k); k = k->blockNext) {
    std::int32_t clashAt = -1;
    const bool answered = walked && findStretchClash(state, clashes, k, &clashAt);
    if (answered && clashAt == firstPosition) break;
    if (!answered || clashAt > firstPosition) {
      if (!ownCollected) {
        initReadWriteUseSets(&own);
        collectRangeReadsAndWrites(state, &own, first, first);
        ownCollected = true;
      }
      if (instructionWritesAnyOf(state, &own.reads, k) || instructionReadsAnyOf(state, &own.writes, k) ||
          instructionWritesAnyOf(state, &own.writes, k))
        break;
    }
    if (k->opcode == first->opcode && samePredicates(k, first) && sameFlag3(k, first) &&
        areVectorInstructionsMergeable(state, first, k, &swizzles)) {
      partner = k;
      break;
    }
  }
  if (ownCollected) clearReadWriteUseSets(state, &own);
  if (partner == nullptr) return 0;
  if (partner == after) raiseVectorInternalError(state);
  index->clashes.started = false;
  mergeInto(state, first, partner, swizzles, false);
  removeInstruction(state, block, first);
  insertInstructionBefore(state, block, first, partner);
  removeInstruction(state, block, partner);
  freeInstruction(state, partner);
  *next = first;
  return 1;
}

}  // namespace

bool isMovableInstruction(const HwInstruction* inst) { return canChangePosition(inst); }

void mergeVectorPairsInBlock(BackendState* state, HwBlock* block, std::uint32_t* changed) {
  // One walk answers the upward searches of the block until a merge changes it.
  PartnerIndex clashes;
  initPartnerIndex(&clashes);
  for (HwInstruction* inst = block->firstInstruction; inst;) {
    HwInstruction* next = inst->blockNext;
    if (isCandidate(state, inst)) {
      HwInstruction* resume = nullptr;
      if (mergeForward(state, inst, &resume, &clashes)) {
        *changed |= 1;
        inst = resume;
        continue;
      }
    }
    inst = next;
  }
  releasePartnerIndex(state, &clashes);
}

std::uint32_t mergeVectorPairForward(BackendState* state, HwInstruction* first, HwInstruction** next) {
  PartnerIndex clashes;
  initPartnerIndex(&clashes);
  const std::uint32_t merged = mergeForward(state, first, next, &clashes);
  releasePartnerIndex(state, &clashes);
  return merged;
}

std::uint32_t isMergeableWith(BackendState* state, HwInstruction* later, HwInstruction* earlier,
                              MergeSwizzles* swizzles) {
  if (later->opcode != earlier->opcode || !samePredicates(later, earlier) || !sameFlag3(later, earlier)) return 0;
  return areVectorInstructionsMergeable(state, earlier, later, swizzles);
}

std::uint32_t areVectorInstructionsMergeable(BackendState* state, HwInstruction* a, HwInstruction* b,
                                             MergeSwizzles* swizzles) {
  const std::uint32_t count = getVectorSourceCount(state, b);
  if (count > MAX_VECTOR_SOURCES || getVectorSourceCount(state, a) != count) return 0;
  if (a->destinationCount > MAX_MERGED_DESTINATIONS || b->destinationCount > MAX_MERGED_DESTINATIONS) return 0;
  const std::uint32_t* pa = vectorParams(state, a);
  const std::uint32_t* pb = vectorParams(state, b);
  Swizzle merged[MAX_VECTOR_SOURCES] = {};
  Swizzle fromA[MAX_VECTOR_SOURCES] = {};
  OffsetSource offsets[MAX_VECTOR_SOURCES] = {};
  for (std::uint32_t k = 0; k < count; ++k) {
    if (pa[VP_NEGATE + 2 * k] != pb[VP_NEGATE + 2 * k] || pa[VP_ABSOLUTE + 2 * k] != pb[VP_ABSOLUTE + 2 * k] ||
        pa[VP_FORMAT + k] != pb[VP_FORMAT + k])
      return 0;
    const HwArgument& headA = a->sources[VECTOR_SOURCE_ARGUMENTS * k];
    const HwArgument& headB = b->sources[VECTOR_SOURCE_ARGUMENTS * k];
    if (!isSameArgument(&headA, &headB)) return 0;
    merged[k] = pb[VP_SWIZZLE + k];
    fromA[k] = pa[VP_SWIZZLE + k];
    if (headA.registerType == REG_IMMEDIATE_VECTOR) {
      if (!compareImmediateVectors(state, a, b, k, &offsets[k])) return 0;
      if (offsets[k].offset) {
        const std::uint32_t lanes = offsets[k].rebaseA ? writtenLanes(state, a) : writtenLanes(state, b);
        Swizzle& side = offsets[k].rebaseA ? fromA[k] : merged[k];
        side = offsetSwizzleChannels(state, lanes, offsets[k].distance, side);
      }
    }
  }

  const std::uint32_t shared = a->destinationCount < b->destinationCount ? a->destinationCount : b->destinationCount;
  for (std::uint32_t d = 0; d < shared; ++d) {
    const HwArgument& da = a->destinations[d];
    const HwArgument& db = b->destinations[d];
    if (isAbsentDestination(da) || isAbsentDestination(db)) continue;
    if (!isSameArgument(&da, &db) || da.dataFormat != db.dataFormat) return 0;
  }

  const std::uint32_t lanesA = writtenLanes(state, a);
  const std::uint32_t lanesB = writtenLanes(state, b);
  for (std::uint32_t c = 0; c < 4; ++c) {
    const bool inA = (lanesA >> c) & 1;
    const bool inB = (lanesB >> c) & 1;
    for (std::uint32_t k = 0; k < count; ++k) {
      const Swizzle field = 7u << (3 * c);
      if (inA && inB) {
        if ((merged[k] & field) != (fromA[k] & field)) return 0;
      } else if (inA) {
        merged[k] = (merged[k] & ~field) | (fromA[k] & field);
      }
    }
  }

  const std::uint32_t lanes = lanesA | lanesB;
  for (std::uint32_t k = 0; k < count; ++k)
    if (!findSupportedSwizzle(state, a, a->opcode, k, merged[k], lanes, &merged[k])) return 0;

  const std::uint32_t plainSources = getVectorOpcodeSourceMask(a->opcode);
  for (std::uint32_t k = 0; k < count; ++k) {
    if (pa[VP_FORMAT + k] != FORMAT_WORD || a->sources[record(k, 0)].registerType == REG_BLOCK_LOCAL) continue;
    const std::uint32_t read = getSwizzleSourceChannels(merged[k], lanes);
    // The merge runs after the lowering that turned every read of z or w of such a source
    // into the two-pair form: a merge that would read them again (two pairs rebased into one
    // group) cannot be encoded.
    if (k == 0 && readsOneWordPairOfSource0(a->opcode) && (read & 12) != 0) return 0;
    if ((plainSources >> k) & 1) continue;
    if ((read & 3) != 0 && (read & 12) != 0) return 0;
  }

  for (std::uint32_t k = 0; k < count; ++k) {
    if (!offsets[k].offset) continue;
    rebaseRecords(state, offsets[k].rebaseA ? a : b, k, offsets[k].distance);
  }
  for (std::uint32_t k = 0; k < MAX_VECTOR_SOURCES; ++k) swizzles->swizzles[k] = k < count ? merged[k] : 0;
  return 1;
}

void extendLiveMasksForMovedInstruction(BackendState* state, HwInstruction* moved, HwInstruction* anchor) {
  for (std::uint32_t i = 0; i < moved->destinationCount; ++i) {
    const HwArgument& target = moved->destinations[i];
    // A destination without channels names no register, and one that writes no channel
    // (a register of a group the instruction only passes through) changes nothing: nothing
    // in between can need it.
    if (target.registerType == REG_NONE || target.registerType == REG_NO_CHANNELS || moved->writeMasks[i] == 0)
      continue;
    const std::uint32_t w = (moved->writeMasks[i] | moved->liveMasks[i]) & 15;
    if (anchor->blockNext == moved) continue;
    std::uint32_t gathered = 0;
    for (HwInstruction* k = moved->blockPrevious; k && k != anchor; k = k->blockPrevious) {
      for (std::uint32_t j = 0; j < k->destinationCount; ++j) {
        if (!namesSameRegister(state, k->destinations[j], target)) continue;
        if (k->preservedSources[j] != nullptr && !namesSameRegister(state, *k->preservedSources[j], target))
          raiseVectorInternalError(state);
        // A writer in between clashes only with the channels the moved instruction writes:
        // the ones it passes through end with that writer's value in either order.
        if (k->writeMasks[j] & moved->writeMasks[i]) raiseVectorInternalError(state);
        k->liveMasks[j] |= w;
        if (k->preservedSources[j] == nullptr) {
          const HwArgument own = k->destinations[j];
          setPreservedSource(state, k, j, &own);
        }
        gathered |= getDestinationPassThroughChannels(state, k, j);
      }
      // A reader in between clashes only with the channels the moved instruction writes: it
      // keeps the ones it passes through, so reading them before it reads the same value.
      for (std::uint32_t s = 0; s < k->sourceCount; ++s) {
        if (!namesSameRegister(state, k->sources[s], target)) continue;
        const std::uint32_t read = getSourceReadMask(state, k, s);
        if (read & moved->writeMasks[i]) raiseVectorInternalError(state);
        gathered |= read;
      }
    }
    moved->liveMasks[i] = (w | gathered) & 15;
    if ((moved->liveMasks[i] & ~moved->writeMasks[i] & 15) != 0 && moved->preservedSources[i] == nullptr) {
      const HwArgument own = moved->destinations[i];
      setPreservedSource(state, moved, i, &own);
    }
  }
}

}  // namespace vorna
