// Repeated instructions and operand repeat modes: group formation over per-key candidate
// lists, the modes each group needs, the mode instructions and the first-offset
// correction.
#include "vector/late/RepeatModes.h"

#include <cstdint>

#include "machine/BackendMemory.h"
#include "machine/CoreDescription.h"
#include "machine/HwFunction.h"
#include "machine/HwInstruction.h"
#include "machine/HwOpcodeDescriptor.h"
#include "machine/HwPredicates.h"
#include "machine/InstructionPlacement.h"
#include "machine/InstructionPosition.h"
#include "machine/StretchClashIndex.h"
#include "machine/vector/VectorModel.h"
#include "vector/late/BaseOffsets.h"
#include "vector/late/HardwareForms.h"
#include "vector/late/PartialWriteMerges.h"

namespace vorna {

const RepeatModeState DEFAULT_REPEAT_MODES = {{
    {REPEAT_INCREMENT, 1, {0, 0, 0}, 0},
    {REPEAT_INCREMENT, 1, {0, 0, 0}, 0},
    {REPEAT_INCREMENT, 1, {0, 0, 0}, 0},
    {REPEAT_INCREMENT, 1, {0, 0, 0}, 0},
}};

namespace {

constexpr std::uint32_t NO_INDEX = 0xFFFFFFFFu;
constexpr std::uint32_t FLAG_REGISTER_UNITS_KEPT = 1u << 11;
constexpr std::uint32_t DESC0_CORE_GROUPING = 1u << 6;
constexpr std::uint32_t DESC0_FLAG21 = 1u << 21;
constexpr std::uint32_t DESC1_FLAG13 = 1u << 13;
constexpr std::uint32_t DESC1_FLAG18 = 1u << 18;
constexpr std::uint32_t ADVANCING_PREDICATE = 0xFFFFFFFEu;
constexpr std::uint32_t MAX_GROUP = 16;
constexpr std::uint32_t OPTION_KEEP_MODES_AT_EXIT = 1u << 10;
constexpr std::uint32_t VECTOR_REPEAT_FORM = 25;
constexpr std::uint32_t VECTOR_REPEAT_LIMIT = 4;

std::int32_t offsetOf(const OperandRepeatMode& mode, std::uint32_t k) {
  return k == 0 ? mode.value : mode.offsets[k - 1];
}
void setOffset(OperandRepeatMode* mode, std::uint32_t k, std::int32_t value) {
  if (k == 0) mode->value = value;
  else mode->offsets[k - 1] = value;
}

bool sameMode(const OperandRepeatMode& a, const OperandRepeatMode& b) {
  if (a.kind != b.kind || a.value != b.value) return false;
  if (a.kind == REPEAT_INCREMENT) return true;
  return a.offsets[0] == b.offsets[0] && a.offsets[1] == b.offsets[1] && a.offsets[2] == b.offsets[2];
}

bool sameState(const RepeatModeState& a, const RepeatModeState& b) {
  for (std::uint32_t s = 0; s < 4; ++s)
    if (!sameMode(a.slot[s], b.slot[s])) return false;
  return true;
}

// The offset repetition 0 reads at in the slot's mode.
std::int32_t firstOffset(BackendState* state, const OperandRepeatMode& mode) {
  if (mode.kind == REPEAT_INCREMENT) return 0;
  if (mode.kind != REPEAT_SWIZZLE) raiseVectorInternalError(state);
  return mode.value;
}

bool needsCompensation(BackendState* state, const RepeatModeState& modes) {
  for (const OperandRepeatMode& m : modes.slot)
    if (firstOffset(state, m) != 0) return true;
  return false;
}

bool isSelfRepeating(std::uint32_t opcode) {
  return opcode == HwOpcode::OPCODE_13_UNNAMED || opcode == HwOpcode::OPCODE_15_UNNAMED ||
         opcode == HwOpcode::OPCODE_29_UNNAMED || opcode == HwOpcode::OPCODE_30_UNNAMED ||
         opcode == HwOpcode::OPCODE_128_UNNAMED;
}

bool isRepeatableVectorOpcode(std::uint32_t opcode) {
  return opcode == HwOpcode::VECTOR_MULTIPLY_ADD_NARROW || opcode == HwOpcode::VECTOR_MULTIPLY_NARROW ||
         opcode == HwOpcode::VECTOR_ADD_NARROW ||
         (opcode >= HwOpcode::VECTOR_DOT_PRODUCT_NARROW && opcode <= HwOpcode::VECTOR_CLIP_DOT_PRODUCT);
}

bool hasFlag18Without21(BackendState* state, const HwInstruction* inst) {
  const HwOpcodeDescriptor& d = getOpcodeDescriptor(state, inst->opcode);
  return (d.flags1 & DESC1_FLAG18) != 0 && (d.flags0 & DESC0_FLAG21) == 0;
}

std::uint32_t maxRepeatCount(BackendState* state, const HwInstruction* inst) {
  const HwOpcodeDescriptor& d = getOpcodeDescriptor(state, inst->opcode);
  std::uint32_t limit = d.groupingLimit;
  const bool fourOnly = state->coreErrata != nullptr && (state->coreErrata[1] & 1) != 0;
  if (fourOnly && (d.flags0 & DESC0_CORE_GROUPING) && limit > 4) limit = 4;
  if (isRepeatableVectorOpcode(inst->opcode) && limit > VECTOR_REPEAT_LIMIT) limit = VECTOR_REPEAT_LIMIT;
  return limit > MAX_GROUP ? MAX_GROUP : limit;
}

bool usesRepeatMask(BackendState* state, const HwInstruction* inst) {
  return !hasCoreFeature(state->core, 27) &&
         (getOpcodeDescriptor(state, inst->opcode).flags1 & DESC1_FLAG13) != 0;
}

// The list key: additions and multiplications made of opcode 9 keep their own keys.
std::uint32_t candidateKey(const HwInstruction* inst) {
  if (inst->opcode == HwOpcode::MULTIPLY_ADD && inst->sourceCount >= 3) {
    const HwArgument& second = inst->sources[1];
    const HwArgument& third = inst->sources[2];
    const std::uint32_t* p = paramWords(inst);
    const bool secondNegated = p != nullptr && p[3] != 0;
    if (second.registerType == REG_HARDWARE_CONSTANT && second.alternateNumber == HARDWARE_CONSTANT_ONE &&
        !secondNegated)
      return 6;
    if (third.registerType == REG_HARDWARE_CONSTANT && third.alternateNumber == HARDWARE_CONSTANT_ZERO) return 8;
  }
  return inst->opcode;
}

bool operandsMatch(const HwArgument& a, const HwArgument& b) {
  return a.registerType == b.registerType && a.indexType == b.indexType && a.indexNumber == b.indexNumber &&
         a.dataFormat == b.dataFormat;
}

// What one group needs: a mode per slot it uses, and its members.
struct GroupPlan {
  RepeatModeState modes;
  bool uses[4];
  std::uint32_t size;
  HwInstruction* members[MAX_GROUP];
  bool advancing;
};

// The block's instructions in order with their candidate links, and what the walk of the
// stretch clashes answered for each candidate: a head looks past every blocked candidate
// of its list, so later heads of the same walk read the answer instead of asking again.
//
// A head skips every candidate the walk found blocked before it, and in a long block of
// like instructions nearly all are: looking past them one by one would cost the square of
// the block. So each list also lies in one stretch of `slots`, in list order, over a tree
// of minimums of what each slot asks of a head: a candidate blocked by the instruction at
// position c is skipped by every head before c, and the first candidate a head must look
// at is the first in its stretch whose value is at most the head's position.
struct CandidateLists {
  HwInstruction** order;
  std::uint32_t* next;
  std::uint32_t count;
  std::uint32_t walk;  // counts the walks begun, from 1
  std::uint32_t* answeredInWalk;  // the walk that answered for the candidate, 0 none
  std::int32_t* clashAt;
  std::uint32_t* slotOf;      // by candidate; NO_INDEX for instructions in no list
  std::uint32_t* candidateAt;  // by slot
  std::uint32_t* stretchEnd;   // by slot: the end of its list's stretch
  std::uint32_t leaves;        // a power of two, at least the number of slots
  std::int32_t* skipTree;      // minimums, the root at 1 and slot k at leaves + k
  std::uint32_t* answeredSlots;  // the slots the current walk set
  std::uint32_t answeredCount;
  // Set when the walk went on past a group instead of starting again: the first
  // instruction after the group's last member, which the walk had taken in. It serves a
  // head from there on; the answers it gave before name the old positions.
  HwInstruction* walkGoesOnFrom;
};

// The value of a slot: a candidate to look at whatever the head's position, one skipped by
// every head.
constexpr std::int32_t ALWAYS_LOOK = INT32_MIN;
constexpr std::int32_t NEVER_LOOK = INT32_MAX;

void setSkipValue(CandidateLists* lists, std::uint32_t slot, std::int32_t value) {
  std::uint32_t node = lists->leaves + slot;
  lists->skipTree[node] = value;
  for (node /= 2; node != 0; node /= 2) {
    const std::int32_t left = lists->skipTree[2 * node];
    const std::int32_t right = lists->skipTree[2 * node + 1];
    lists->skipTree[node] = left < right ? left : right;
  }
}

// The first slot in [from, end) whose value is at most `limit`, or NO_INDEX.
std::uint32_t firstSlotAtMost(const CandidateLists* lists, std::uint32_t node, std::uint32_t low,
                              std::uint32_t high, std::uint32_t from, std::uint32_t end, std::int32_t limit) {
  if (high <= from || low >= end || lists->skipTree[node] > limit) return NO_INDEX;
  if (high - low == 1) return low;
  const std::uint32_t middle = low + (high - low) / 2;
  const std::uint32_t found = firstSlotAtMost(lists, 2 * node, low, middle, from, end, limit);
  if (found != NO_INDEX) return found;
  return firstSlotAtMost(lists, 2 * node + 1, middle, high, from, end, limit);
}

// A new walk answers afresh: the answers of the last one are looked at again.
void forgetWalkAnswers(const HwBlock* block, CandidateLists* lists) {
  for (std::uint32_t k = 0; k < lists->answeredCount; ++k) {
    const std::uint32_t slot = lists->answeredSlots[k];
    if (lists->order[lists->candidateAt[slot]]->block == block) setSkipValue(lists, slot, ALWAYS_LOOK);
  }
  lists->answeredCount = 0;
}

void recordWalkAnswer(CandidateLists* lists, std::uint32_t candidate, std::int32_t clashAt) {
  lists->answeredInWalk[candidate] = lists->walk;
  lists->clashAt[candidate] = clashAt;
  const std::uint32_t slot = lists->slotOf[candidate];
  setSkipValue(lists, slot, clashAt);
  lists->answeredSlots[lists->answeredCount++] = slot;
}

// The candidate after `candidate` in its list that the head at `headPosition` must look at.
// While the walk is inexact its answers are not used, and every candidate is looked at.
std::uint32_t nextCandidateToLook(const CandidateLists* lists, const StretchClashIndex* clashes,
                                  std::uint32_t candidate, std::int32_t headPosition) {
  if (clashes->inexact) return lists->next[candidate];
  const std::uint32_t slot = lists->slotOf[candidate];
  const std::uint32_t found =
      firstSlotAtMost(lists, 1, 0, lists->leaves, slot + 1, lists->stretchEnd[slot], headPosition);
  return found == NO_INDEX ? NO_INDEX : lists->candidateAt[found];
}

void buildSkipTree(BackendState* state, CandidateLists* lists) {
  const std::uint32_t count = lists->count;
  lists->slotOf = allocateBackendArray<std::uint32_t>(state, count);
  lists->candidateAt = allocateBackendArray<std::uint32_t>(state, count);
  lists->stretchEnd = allocateBackendArray<std::uint32_t>(state, count);
  lists->answeredSlots = allocateBackendArray<std::uint32_t>(state, count);
  lists->answeredCount = 0;
  bool* followsAnother = allocateBackendArray<bool>(state, count);
  for (std::uint32_t i = 0; i < count; ++i) {
    lists->slotOf[i] = NO_INDEX;
    if (lists->next[i] != NO_INDEX) followsAnother[lists->next[i]] = true;
  }
  std::uint32_t slots = 0;
  for (std::uint32_t i = 0; i < count; ++i) {
    if (followsAnother[i] || (lists->order[i]->flags & FLAG_REGISTER_UNITS_KEPT)) continue;
    const std::uint32_t start = slots;
    for (std::uint32_t member = i; member != NO_INDEX; member = lists->next[member]) {
      lists->slotOf[member] = slots;
      lists->candidateAt[slots++] = member;
    }
    for (std::uint32_t k = start; k < slots; ++k) lists->stretchEnd[k] = slots;
  }
  freeBackendBlock(state, followsAnother);
  std::uint32_t leaves = 1;
  while (leaves < slots) leaves *= 2;
  lists->leaves = leaves;
  lists->skipTree = allocateBackendArray<std::int32_t>(state, 2 * static_cast<std::size_t>(leaves));
  for (std::uint32_t k = 0; k < leaves; ++k) lists->skipTree[leaves + k] = k < slots ? ALWAYS_LOOK : NEVER_LOOK;
  for (std::uint32_t node = leaves - 1; node != 0; --node) {
    const std::int32_t left = lists->skipTree[2 * node];
    const std::int32_t right = lists->skipTree[2 * node + 1];
    lists->skipTree[node] = left < right ? left : right;
  }
}

void releaseCandidateLists(BackendState* state, CandidateLists* lists) {
  freeBackendBlock(state, lists->order);
  freeBackendBlock(state, lists->next);
  freeBackendBlock(state, lists->answeredInWalk);
  freeBackendBlock(state, lists->clashAt);
  freeBackendBlock(state, lists->slotOf);
  freeBackendBlock(state, lists->candidateAt);
  freeBackendBlock(state, lists->stretchEnd);
  freeBackendBlock(state, lists->skipTree);
  freeBackendBlock(state, lists->answeredSlots);
}

void buildCandidateLists(BackendState* state, HwBlock* block, LateFixupWorkspace* workspace, CandidateLists* lists) {
  for (std::uint32_t& head : workspace->listHeads) head = NO_INDEX;
  std::uint32_t count = 0;
  for (HwInstruction* inst = block->firstInstruction; inst; inst = inst->blockNext) ++count;
  lists->count = count;
  lists->order = allocateBackendArray<HwInstruction*>(state, count);
  lists->next = allocateBackendArray<std::uint32_t>(state, count);
  lists->walk = 0;
  lists->answeredInWalk = allocateBackendArray<std::uint32_t>(state, count);
  lists->clashAt = allocateBackendArray<std::int32_t>(state, count);
  std::uint32_t i = 0;
  for (HwInstruction* inst = block->firstInstruction; inst; inst = inst->blockNext, ++i) {
    lists->order[i] = inst;
    lists->next[i] = NO_INDEX;
    if (inst->flags & FLAG_REGISTER_UNITS_KEPT) continue;
    const std::uint32_t key = candidateKey(inst);
    if (key >= HW_OPCODE_COUNT) raiseVectorInternalError(state);
    if (workspace->listHeads[key] != NO_INDEX) lists->next[workspace->listHeads[key]] = i;
    workspace->listHeads[key] = i;
  }
  buildSkipTree(state, lists);
}

// Subtracts each slot's first offset from the instruction's register numbers.
void compensateInstruction(BackendState* state, const RepeatModeState& modes, HwInstruction* inst,
                           bool keepDestination) {
  OperandSlots slots;
  getOperandSlots(state, inst, &slots);
  for (std::uint32_t s = 0; s < 4; ++s) {
    if (slots.arguments[s] == nullptr) continue;
    if (s == 0 && keepDestination) continue;
    const std::int32_t o = firstOffset(state, modes.slot[s]);
    const std::int32_t k = slots.repeats[s];
    if (k >= 0) {
      if (firstOffset(state, modes.slot[k]) != o) raiseVectorInternalError(state);
      continue;
    }
    HwArgument* argument = slots.arguments[s];
    if (static_cast<std::int64_t>(argument->registerNumber) < o) raiseVectorInternalError(state);
    argument->registerNumber -= static_cast<std::uint32_t>(o);
  }
}

// The operands of repetition r of a self-repeating opcode, one per hardware source slot.
std::uint32_t operandsPerRepetition(std::uint32_t opcode) { return opcode == HwOpcode::OPCODE_15_UNNAMED ? 3 : 2; }

bool planSelfRepeat(BackendState* state, HwInstruction* inst, GroupPlan* plan) {
  const std::uint32_t count = paramWords(inst)[0];
  if (count <= 1) return false;
  const std::uint32_t per = operandsPerRepetition(inst->opcode);
  if (count * per > inst->sourceCount) raiseVectorInternalError(state);
  plan->modes = DEFAULT_REPEAT_MODES;
  for (bool& use : plan->uses) use = false;
  for (std::uint32_t j = 0; j < per; ++j) {
    const std::uint32_t slot = 1 + j;
    plan->uses[slot] = true;
    const HwArgument& first = inst->sources[j];
    for (std::uint32_t r = 1; r < count; ++r) {
      const HwArgument& other = inst->sources[r * per + j];
      if (!operandsMatch(first, other) || !extendRepeatMode(&first, &other, slot, r, &plan->modes.slot[slot]))
        raiseVectorInternalError(state);
    }
  }
  plan->size = count;
  plan->members[0] = inst;
  plan->advancing = false;
  return true;
}

// Sources that no hardware slot names must be the same in every member.
bool sameUnslottedSources(const HwInstruction* head, const HwInstruction* candidate, const OperandSlots& slots) {
  if (head->sourceCount != candidate->sourceCount) return false;
  for (std::uint32_t i = 0; i < head->sourceCount; ++i) {
    bool slotted = false;
    // Immediates fill their slot without a recorded operand: they must stay the same.
    for (std::uint32_t s = 1; s < 4; ++s)
      if (slots.sourceIndices[s] == static_cast<std::int32_t>(i) && slots.arguments[s] != nullptr) slotted = true;
    if (slotted) continue;
    if (!isSameArgument(&head->sources[i], &candidate->sources[i]) ||
        head->sources[i].dataFormat != candidate->sources[i].dataFormat)
      return false;
  }
  return true;
}

// A repeated hardware constant may only step through the four registers of its bank group
// (three from the half-precision ones).
bool constantStaysInItsGroup(const HwArgument& first, const HwArgument& follower) {
  if (first.registerType != REG_HARDWARE_CONSTANT) return true;
  const std::uint32_t b = first.registerNumber;
  const std::uint32_t f = follower.registerNumber;
  if (f == b) return true;
  if (b == 48 || b == 52 || b == 56 || b == 60) return f > b && f <= b + 3;
  if (b == HARDWARE_CONSTANT_HALF_ONES) return f > b && f <= b + 2;
  return false;
}

// Whether the candidate joins the group at `position`; the plan's modes advance when it does.
// Parameters, predicates and flag 3: what every kind of group asks of a follower.
bool fitsSharedParts(BackendState* state, HwInstruction* head, HwInstruction* candidate, std::uint32_t position,
                     GroupPlan* plan) {
  if (compareInstructionParams(state, head, candidate) != 0) return false;
  if (head->predicateCount != candidate->predicateCount) return false;
  if (((head->flags ^ candidate->flags) & INST_FLAG3) != 0) return false;
  bool advancing = plan->advancing;
  if (head->predicateCount != 0) {
    if (!arePredicatesRepeatable(state, head, candidate, position, &advancing)) return false;
    if (position > 1 && advancing != plan->advancing) return false;
  }
  plan->advancing = advancing;
  return true;
}

bool fitsGroup(BackendState* state, HwInstruction* head, HwInstruction* candidate, std::uint32_t position,
               GroupPlan* plan) {
  const bool advancingBefore = plan->advancing;
  if (!fitsSharedParts(state, head, candidate, position, plan)) return false;
  const bool advancing = plan->advancing;
  plan->advancing = advancingBefore;
  OperandSlots own;
  OperandSlots other;
  getOperandSlots(state, head, &own);
  getOperandSlots(state, candidate, &other);
  if (head->destinationCount != candidate->destinationCount) return false;
  for (std::uint32_t d = 0; d < head->destinationCount; ++d) {
    if (head->writeMasks[d] != candidate->writeMasks[d]) return false;
    if (&head->destinations[d] == own.arguments[0]) continue;
    if (!isSameArgument(&head->destinations[d], &candidate->destinations[d])) return false;
  }
  if (!sameUnslottedSources(head, candidate, own)) return false;
  RepeatModeState modes = plan->modes;
  for (std::uint32_t s = 0; s < 4; ++s) {
    const HwArgument* a = own.arguments[s];
    const HwArgument* b = other.arguments[s];
    if ((a == nullptr) != (b == nullptr) || own.repeats[s] != other.repeats[s]) return false;
    if (a == nullptr || own.repeats[s] >= 0) continue;
    if (!operandsMatch(*a, *b) || !constantStaysInItsGroup(*a, *b) ||
        !extendRepeatMode(a, b, s, position, &modes.slot[s]))
      return false;
  }
  plan->modes = modes;
  plan->advancing = advancing;
  return true;
}

// Source k of a repeatable vector opcode is encoded in hardware slot 0 (operand slot 1);
// the others share slot 1, which slot 2 repeats.
std::uint32_t vectorSourceSlot(std::uint32_t k) { return k == 0 ? 1 : 2; }

std::uint32_t channelRecord(std::uint32_t k, std::uint32_t c) { return VECTOR_SOURCE_ARGUMENTS * k + 1 + c; }

bool writesOnlyFirstDestination(const HwInstruction* inst) {
  if (inst->destinationCount == 0 || inst->writeMasks[0] == 0) return false;
  for (std::uint32_t d = 1; d < inst->destinationCount; ++d)
    if (inst->writeMasks[d] != 0) return false;
  return true;
}

bool vectorHeadQualifies(const HwInstruction* inst) {
  return inst->opcode < HwOpcode::VECTOR_DOT_PRODUCT_NARROW || writesOnlyFirstDestination(inst);
}

// The vector opcodes repeat channel record by channel record: every record a source
// holds must follow the one mode of its slot.
bool fitsVectorGroup(BackendState* state, HwInstruction* head, HwInstruction* candidate, std::uint32_t position,
                     GroupPlan* plan) {
  if (!vectorHeadQualifies(candidate) || head->destinationCount != candidate->destinationCount) return false;
  for (std::uint32_t d = 0; d < head->destinationCount; ++d) {
    if (head->writeMasks[d] != candidate->writeMasks[d]) return false;
    if (d != 0 && !isSameArgument(&head->destinations[d], &candidate->destinations[d])) return false;
  }
  RepeatModeState modes = plan->modes;
  const HwArgument& own = head->destinations[0];
  const HwArgument& other = candidate->destinations[0];
  if (!operandsMatch(own, other) || !extendRepeatMode(&own, &other, 0, position, &modes.slot[0])) return false;
  const std::uint32_t count = getVectorSourceCount(state, head);
  bool slotSet[4] = {false, false, false, false};
  const RepeatModeState before = modes;
  for (std::uint32_t k = 0; k < count; ++k) {
    const std::uint32_t slot = vectorSourceSlot(k);
    for (std::uint32_t c = 0; c < 4; ++c) {
      const HwArgument& a = head->sources[channelRecord(k, c)];
      const HwArgument& b = candidate->sources[channelRecord(k, c)];
      if (a.registerType == REG_IMMEDIATE_VECTOR && b.registerType == REG_IMMEDIATE_VECTOR) continue;
      if (!operandsMatch(a, b) || !constantStaysInItsGroup(a, b)) return false;
      OperandRepeatMode mode = before.slot[slot];
      if (!extendRepeatMode(&a, &b, slot, position, &mode)) return false;
      if (slotSet[slot] && !sameMode(mode, modes.slot[slot])) return false;
      modes.slot[slot] = mode;
      slotSet[slot] = true;
    }
  }
  plan->modes = modes;
  return true;
}

// Subtracts the first offsets from the registers of a vector head.
void compensateVectorInstruction(BackendState* state, const RepeatModeState& modes, HwInstruction* inst) {
  auto lower = [&](HwArgument* argument, std::uint32_t slot) {
    const std::int32_t o = firstOffset(state, modes.slot[slot]);
    if (o == 0 || argument->registerType == REG_IMMEDIATE_VECTOR || argument->registerType == REG_IMMEDIATE) return;
    if (static_cast<std::int64_t>(argument->registerNumber) < o) raiseVectorInternalError(state);
    argument->registerNumber -= static_cast<std::uint32_t>(o);
  };
  lower(&inst->destinations[0], 0);
  const std::uint32_t count = getVectorSourceCount(state, inst);
  for (std::uint32_t k = 0; k < count; ++k)
    for (std::uint32_t c = 0; c < 4; ++c) lower(&inst->sources[channelRecord(k, c)], vectorSourceSlot(k));
}

// Whether an instruction between the head and the candidate uses what the candidate
// writes or writes what it reads.
bool isBlockedByStretch(BackendState* state, HwInstruction* head, std::uint32_t candidateIndex,
                        CandidateLists* lists, StretchClashIndex* clashes, LateFixupWorkspace* workspace) {
  HwInstruction* candidate = lists->order[candidateIndex];
  std::int32_t clashAt = -1;
  if (findStretchClash(state, clashes, candidate, &clashAt)) {
    recordWalkAnswer(lists, candidateIndex, clashAt);
    return clashAt > instructionPosition(head);
  }
  // Beyond the walk: the stretch is gathered whole, up to the block's end when the
  // candidate is not after the head.
  ReadWriteUseSets& between = workspace->useSets;
  clearReadWriteUseSets(state, &between);
  initReadWriteUseSets(&between);
  if (head->blockNext != candidate) collectRangeReadsAndWrites(state, &between, head->blockNext, candidate);
  return instructionReadsAnyOf(state, &between.writes, candidate) ||
         instructionWritesAnyOf(state, &between.reads, candidate) ||
         instructionWritesAnyOf(state, &between.writes, candidate);
}

// Gathers the followers of `head` from its candidate list.
void planGroup(BackendState* state, HwInstruction* head, std::uint32_t headIndex, CandidateLists* lists,
               LateFixupWorkspace* workspace, StretchClashIndex* clashes, GroupPlan* plan) {
  plan->modes = DEFAULT_REPEAT_MODES;
  plan->size = 1;
  plan->members[0] = head;
  plan->advancing = false;
  OperandSlots slots;
  getOperandSlots(state, head, &slots);
  const bool vector = isRepeatableVectorOpcode(head->opcode);
  for (std::uint32_t s = 0; s < 4; ++s) plan->uses[s] = slots.arguments[s] != nullptr && slots.repeats[s] < 0;
  if (vector) {
    plan->uses[0] = true;
    plan->uses[1] = true;
    plan->uses[2] = getVectorSourceCount(state, head) > 1;
  }
  const std::uint32_t limit = maxRepeatCount(state, head);
  const bool stopAtReaders = hasFlag18Without21(state, head);
  // The group's writes are read only to stop at their readers.
  RegisterUseSet groupWrites;
  if (stopAtReaders) {
    initRegisterUseSet(&groupWrites);
    collectWrittenRegisters(state, head, &groupWrites);
  }
  // One walk over the block answers every head's stretches until a group changes the block
  // at or after the head.
  if (lists->walkGoesOnFrom != nullptr) {
    if (clashes->started && instructionPosition(head) >= instructionPosition(lists->walkGoesOnFrom)) {
      ++lists->walk;
      forgetWalkAnswers(head->block, lists);
    } else {
      clashes->started = false;
    }
    lists->walkGoesOnFrom = nullptr;
  }
  if (!clashes->started) {
    restartStretchClashWalk(state, clashes, head);
    ++lists->walk;
    forgetWalkAnswers(head->block, lists);
  }
  const std::int32_t headPosition = instructionPosition(head);
  for (std::uint32_t i = nextCandidateToLook(lists, clashes, headIndex, headPosition);
       i != NO_INDEX && plan->size < limit; i = nextCandidateToLook(lists, clashes, i, headPosition)) {
    HwInstruction* candidate = lists->order[i];
    if (candidate->block != head->block) {
      // Already chained under an earlier head, for good.
      setSkipValue(lists, lists->slotOf[i], NEVER_LOOK);
      continue;
    }
    if (candidate->passWord0 != 0) raiseVectorInternalError(state);
    // Nothing in the block changes during a walk: a candidate the walk answered for was
    // movable then and its clash stands, unless a later step of the walk lost its exactness.
    if (lists->answeredInWalk[i] == lists->walk && !clashes->inexact) {
      if (lists->clashAt[i] > headPosition) continue;
    } else {
      if (!isMovableInstruction(candidate)) break;
      if (isBlockedByStretch(state, head, i, lists, clashes, workspace)) continue;
    }
    if (stopAtReaders && instructionReadsAnyOf(state, &groupWrites, candidate)) break;
    if (vector) {
      if (!fitsSharedParts(state, head, candidate, plan->size, plan) ||
          !fitsVectorGroup(state, head, candidate, plan->size, plan))
        break;
    } else if (!fitsGroup(state, head, candidate, plan->size, plan)) {
      break;
    }
    plan->members[plan->size++] = candidate;
    if (stopAtReaders) collectWrittenRegisters(state, candidate, &groupWrites);
  }
  if (stopAtReaders) clearRegisterUseSet(state, &groupWrites);
  // The stretch sets keep what they hold: isBlockedByStretch empties them before it gathers.
}

void makeGroup(BackendState* state, GroupPlan* plan) {
  HwInstruction* head = plan->members[0];
  HwInstruction* last = head;
  for (std::uint32_t m = 1; m < plan->size; ++m) {
    HwInstruction* follower = plan->members[m];
    extendLiveMasksForMovedInstruction(state, follower, head);
    appendToInstructionGroup(state, head, last, follower);
    last = follower;
  }
  if (usesRepeatMask(state, head)) {
    head->passWord0 = 0;
    head->passWord1 = (1u << plan->size) - 1;
  } else {
    head->passWord0 = plan->size;
  }
  head->flags |= INST_REPEAT_HEAD;
  if (isRepeatableVectorOpcode(head->opcode)) vectorParams(state, head)[VECTOR_REPEAT_FORM] = plan->size;
  if (plan->advancing) {
    HwArgument* predicate = head->predicates ? head->predicates[0] : nullptr;
    if (predicate == nullptr || predicate->registerType != REG_PREDICATE) raiseVectorInternalError(state);
    predicate->registerNumber = ADVANCING_PREDICATE;
  }
}

// The modes in force after the group: its slots take its modes, the others keep theirs.
RepeatModeState mergeModes(const RepeatModeState& current, const GroupPlan& plan) {
  RepeatModeState merged = current;
  for (std::uint32_t s = 0; s < 4; ++s)
    if (plan.uses[s]) merged.slot[s] = plan.modes.slot[s];
  return merged;
}

// Whether the block's last group is followed by a return to the default modes: not at the
// ends of the two programs and the feedback block, except that a state whose first
// offsets are not zero is undone there too unless the option keeps it.
bool resetsAtEnd(const BackendState* state, const HwBlock* block, bool firstOffsets) {
  const HwFunction* secondary = state->secondaryUpdateFunction;
  const bool secondaryExit = secondary != nullptr && secondary->exitBlock == block;
  const bool mainExit = state->mainFunction != nullptr && state->mainFunction->exitBlock == block;
  const bool feedback = (state->flags & STATE_OUTPUT_WRITE_BLOCK) != 0 && state->outputWriteBlock == block;
  if (!secondaryExit && !mainExit && !feedback) return true;
  return firstOffsets && (mainExit || feedback) && (state->optionBits & OPTION_KEEP_MODES_AT_EXIT) == 0;
}

}  // namespace

std::uint32_t addSwizzleRepeat(std::int32_t first, std::int32_t follower, std::uint32_t position,
                               OperandRepeatMode* mode) {
  const std::int32_t window = first - mode->value;
  if (position >= 4) {
    const std::int32_t offset = follower - window;
    return offset >= 0 && offset <= 3 && offset == offsetOf(*mode, position % 4) ? 1 : 0;
  }
  OperandRepeatMode next = *mode;
  std::int32_t offset = follower - window;
  if (follower < window) {
    const std::int32_t moved = window - follower;
    for (std::uint32_t k = 0; k < position; ++k) setOffset(&next, k, offsetOf(next, k) + moved);
    next.largest += moved;
    offset = 0;
  }
  if (offset > next.largest) next.largest = offset;
  if (next.largest > 3 || next.value >= 4) return 0;
  setOffset(&next, position, offset);
  *mode = next;
  return 1;
}

std::uint32_t extendRepeatMode(const HwArgument* first, const HwArgument* follower, std::uint32_t slot,
                               std::uint32_t position, OperandRepeatMode* mode) {
  const std::int32_t b = static_cast<std::int32_t>(first->registerNumber);
  const std::int32_t f = static_cast<std::int32_t>(follower->registerNumber);
  if (first->registerType == REG_IMMEDIATE || (slot == 0 && first->registerType == REG_INDEX)) {
    if (f != b) return 0;
    *mode = OperandRepeatMode{REPEAT_INCREMENT, 0, {0, 0, 0}, 0};
    return 1;
  }
  if (position == 1) {
    const std::int32_t d = f - b;
    if (d < -32 || d > 31) return 0;
    *mode = OperandRepeatMode{REPEAT_INCREMENT, d, {0, 0, 0}, 0};
    return 1;
  }
  const std::int32_t k = static_cast<std::int32_t>(position);
  if (mode->kind == REPEAT_INCREMENT) {
    const std::int32_t increment = mode->value;
    if (f - b == k * increment) return 1;
    const std::int32_t magnitude = increment < 0 ? -increment : increment;
    if (k - 1 > 3 || magnitude * (k - 1) > 3) return 0;
    OperandRepeatMode swizzle{REPEAT_SWIZZLE, 0, {0, 0, 0}, magnitude * (k - 1)};
    for (std::int32_t i = 0; i < k; ++i)
      setOffset(&swizzle, static_cast<std::uint32_t>(i), increment >= 0 ? increment * i : magnitude * (k - 1 - i));
    if (!addSwizzleRepeat(b, f, position, &swizzle)) return 0;
    *mode = swizzle;
    return 1;
  }
  return addSwizzleRepeat(b, f, position, mode);
}

std::uint32_t arePredicatesRepeatable(BackendState* state, const HwInstruction* head, const HwInstruction* follower,
                                      std::uint32_t position, bool* advancing) {
  if ((head->flags | follower->flags) & INST_PREDICATE_PER_CHANNEL) return 0;
  if (head->predicateCount != 1 || follower->predicateCount != 1) raiseVectorInternalError(state);
  if (((head->flags ^ follower->flags) & INST_PREDICATE_NEGATED) != 0) return 0;
  if (head->predicates[0] == nullptr || follower->predicates[0] == nullptr) raiseVectorInternalError(state);
  const std::uint32_t own = head->predicates[0]->registerNumber;
  const std::uint32_t other = follower->predicates[0]->registerNumber;
  if (position == 1) {
    if (own == other) {
      *advancing = false;
      return 1;
    }
    if (own == 0 && (head->flags & INST_PREDICATE_NEGATED) == 0 && other == 1 && getOpcodeCategory(head) == 2) {
      *advancing = true;
      return 1;
    }
    return 0;
  }
  return (*advancing ? other == position % 4 : other == own) ? 1 : 0;
}

HwInstruction* makeRepeatModeInstruction(BackendState* state, const RepeatModeState* modes) {
  HwInstruction* inst = createInstruction(state);
  setOpcodeWithDestinations(state, inst, HwOpcode::REPEAT_MODES, 1);
  initArgument(&inst->destinations[0]);
  inst->destinations[0].registerType = REG_NONE;
  setSourceCount(state, inst, 8);
  for (std::uint32_t s = 0; s < 4; ++s) {
    const OperandRepeatMode& m = modes->slot[s];
    HwArgument& mode = inst->sources[s];
    HwArgument& kind = inst->sources[4 + s];
    initArgument(&mode);
    initArgument(&kind);
    kind.registerType = REG_IMMEDIATE;
    kind.registerNumber = m.kind;
    if (m.kind == REPEAT_INCREMENT) {
      mode.registerType = REG_IMMEDIATE;
      mode.registerNumber = static_cast<std::uint32_t>(m.value);
    } else if (m.kind == REPEAT_SWIZZLE) {
      mode.registerType = REG_REPEAT_SWIZZLE;
      mode.registerNumber = static_cast<std::uint32_t>(m.value | m.offsets[0] << 3 | m.offsets[1] << 6 |
                                                       m.offsets[2] << 9);
    } else {
      raiseVectorInternalError(state);
    }
  }
  return inst;
}

void insertRepeatModeInstructions(BackendState* state, HwBlock* block, LateFixupWorkspace* workspace) {
  CandidateLists lists{};
  buildCandidateLists(state, block, workspace, &lists);
  StretchClashIndex clashes;
  initStretchClashIndex(&clashes);
  RepeatModeState current = DEFAULT_REPEAT_MODES;
  HwInstruction* lastHead = nullptr;
  for (std::uint32_t i = 0; i < lists.count; ++i) {
    HwInstruction* head = lists.order[i];
    if (head->block != block) continue;  // chained under an earlier head
    GroupPlan plan{};
    bool grouped = false;
    const bool eligible = (head->flags & FLAG_REGISTER_UNITS_KEPT) == 0 && isOpcodeAllowedOnTarget(state, head) &&
                          isMovableInstruction(head) &&
                          (getOpcodeDescriptor(state, head->opcode).paramClass != VECTOR_PARAM_CLASS ||
                           (isRepeatableVectorOpcode(head->opcode) && vectorHeadQualifies(head)));
    // The last instruction the group moves, renames or passes: the block changes from the
    // head up to it only.
    HwInstruction* lastMember = head;
    if (eligible && isSelfRepeating(head->opcode)) {
      grouped = planSelfRepeat(state, head, &plan);
    } else if (eligible) {
      planGroup(state, head, i, &lists, workspace, &clashes, &plan);
      grouped = plan.size > 1;
      if (grouped) lastMember = plan.members[plan.size - 1];
    }
    if (!grouped) {
      if (needsCompensation(state, current)) raiseVectorInternalError(state);
      continue;
    }
    // The walk goes on past the group when it has taken in the instruction after the
    // group's last member: from there on the block keeps its instructions and their
    // operands, only their positions move. A second group before a head took the walk up
    // starts it again.
    HwInstruction* goesOnFrom = lastMember->blockNext;
    const bool walkGoesOn = lists.walkGoesOnFrom == nullptr && hasTakenIn(&clashes, goesOnFrom);
    const std::int32_t positionBefore = walkGoesOn ? instructionPosition(goesOnFrom) : 0;
    lists.walkGoesOnFrom = nullptr;
    clashes.started = walkGoesOn;
    if (!isSelfRepeating(head->opcode)) makeGroup(state, &plan);
    const RepeatModeState merged = mergeModes(current, plan);
    if (!sameState(merged, current)) {
      insertInstructionBefore(state, block, makeRepeatModeInstruction(state, &merged), head);
      current = merged;
    }
    if (isRepeatableVectorOpcode(head->opcode)) compensateVectorInstruction(state, current, head);
    else compensateInstruction(state, current, head, isSelfRepeating(head->opcode));
    lastHead = head;
    // Instructions after the group run once, at repetition 0: a state whose first offsets
    // are not zero ends with the group.
    if (needsCompensation(state, current)) {
      const bool last = head->blockNext == nullptr;
      if (!last || resetsAtEnd(state, block, true))
        insertInstructionAfter(state, block, makeRepeatModeInstruction(state, &DEFAULT_REPEAT_MODES), head);
      current = DEFAULT_REPEAT_MODES;
    }
    if (walkGoesOn) {
      shiftStretchClashWalk(&clashes, instructionPosition(goesOnFrom) - positionBefore);
      lists.walkGoesOnFrom = goesOnFrom;
    }
  }
  if (!sameState(current, DEFAULT_REPEAT_MODES) && resetsAtEnd(state, block, false)) {
    if (lastHead == nullptr) raiseVectorInternalError(state);
    insertInstructionAfter(state, block, makeRepeatModeInstruction(state, &DEFAULT_REPEAT_MODES), lastHead);
  }
  releaseStretchClashIndex(state, &clashes);
  releaseCandidateLists(state, &lists);
}

}  // namespace vorna
