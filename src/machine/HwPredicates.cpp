// Predicates, source modifiers, per-source parameter values and commutation.
#include "machine/HwPredicates.h"

#include <cstring>

#include "machine/BackendError.h"
#include "machine/BackendMemory.h"
#include "machine/HwInstruction.h"
#include "machine/HwOpcodeDescriptor.h"
#include "machine/OperandEditing.h"

namespace vorna {

namespace {

// The all-ones value means no predicate: getPredicate reports it for a slot that is empty or past
// the end, and setPredicate takes it as a request to remove.
constexpr std::uint32_t NO_PREDICATE = 0xFFFFFFFFu;

// An opcode at or past HW_OPCODE_COUNT is looked up as HW_OPCODE_NONE, so a bad opcode is not used
// as a table index here.
std::uint32_t classOf(const HwInstruction* inst) {
  return HW_OPCODE_DESCRIPTORS[inst->opcode < HW_OPCODE_COUNT ? inst->opcode : HW_OPCODE_NONE].paramClass;
}

// The result is writable even through a const instruction, because only the pointer is const and
// not the block it points to. Getters and setters share this access, and an instruction without a
// block raises here before it is dereferenced.
std::uint32_t* words(BackendState* state, const HwInstruction* inst) {
  if (inst->params == nullptr) raiseBackendErrorInCore(state);
  return static_cast<std::uint32_t*>(inst->params);
}

// The limit is inclusive: a limit of 2 admits sources 0, 1 and 2.
void within(BackendState* state, std::uint32_t i, std::uint32_t limit) {
  if (i > limit) raiseBackendErrorInCore(state);
}

// This list has to match the cases of recordOf; sourceValuesOf uses it to choose between reading a
// record and reading a single word.
bool hasRecordClass(std::uint32_t paramClass) {
  return paramClass == 1 || paramClass == 2 || paramClass == 11 || paramClass == 22;
}

// The record of source i in a class that keeps records (sources 0 to 2); null when the
// class keeps none for it.
SourceModifiers* recordOf(BackendState* state, const HwInstruction* inst, std::uint32_t i) {
  // Index of the word where source 0's record starts. Records are three words apart, so source 1
  // of class 2 starts at word 22 + 3 = 25 and source 2 of class 22 at word 3 + 6 = 9.
  std::uint32_t first;
  switch (classOf(inst)) {
    case 1: first = 0; break;
    case 2:
      // Class 2 answers null for a source past 2, while the other record classes raise on it in
      // the range check below. Readers then treat such a source as having no modifiers.
      if (i > 2) return nullptr;
      first = 22;
      break;
    case 11: first = 1; break;
    case 22: first = 3; break;
    default: return nullptr;
  }
  within(state, i, 2);
  // The record is a view into the parameter block, not a copy, so a write through it changes the
  // instruction.
  return reinterpret_cast<SourceModifiers*>(words(state, inst) + first + 3 * i);
}

// For callers that cannot do without a record, mainly those that write one; readers that accept a
// missing record call recordOf instead.
SourceModifiers* requireRecord(BackendState* state, const HwInstruction* inst, std::uint32_t i) {
  SourceModifiers* record = recordOf(state, inst, i);
  if (record == nullptr) raiseBackendErrorInCore(state);
  return record;
}

// Tests the index against the sources the instruction really has, whereas within tests it against
// the places its class has for them.
void checkSource(BackendState* state, const HwInstruction* inst, std::uint32_t i) {
  if (i >= inst->sourceCount) raiseBackendErrorInCore(state);
}

// The per-source values of a source, for ordering: the record (or zeros) and the word.
struct SourceValues {
  // The zeros matter: a missing record then orders like one with no modifiers, and a shorter list
  // compares as if padded with zeros.
  std::uint32_t values[4] = {0, 0, 0, 0};
  std::uint32_t count = 0;
};

// Gives three values for classes 1, 2 and 11, four for class 22, one for classes 8, 16 and 20, and
// none for other classes.
SourceValues sourceValuesOf(BackendState* state, const HwInstruction* inst, std::uint32_t i) {
  SourceValues out;
  const std::uint32_t paramClass = classOf(inst);
  if (hasRecordClass(paramClass)) {
    if (const SourceModifiers* record = recordOf(state, inst, i))
      std::memcpy(out.values, record, sizeof *record);
    // The count is 3 even when there was no record, so source 3 of class 2 yields three zeros.
    out.count = 3;
    // Class 22 keeps one extra word per source in words 0 to 2, ahead of its records. It becomes
    // the fourth value, so it decides only when the records are equal.
    if (paramClass == 22) out.values[out.count++] = words(state, inst)[i];
    return out;
  }
  switch (paramClass) {
    case 8: within(state, i, 2); out.values[0] = words(state, inst)[2 + i]; break;
    case 16:
      // Class 16 accepts a source 3 but has no word for it, so that source reads as 0; sources 0
      // to 2 use words 2 to 4.
      within(state, i, 3);
      out.values[0] = i == 3 ? 0 : words(state, inst)[2 + i];
      break;
    case 20: within(state, i, 1); out.values[0] = words(state, inst)[1 + i]; break;
    default: return out;
  }
  out.count = 1;
  return out;
}

// Resizes both arrays together, so that one index names an argument and its chain entry. It frees
// no slot contents: when shrinking, the caller must first free the slots that fall off the end, as
// resizePredicateSlots does.
void resizeSlotArrays(BackendState* state, HwInstruction* inst, std::uint32_t n) {
  const std::uint32_t old = inst->predicateCount;
  void* block = inst->predicates;
  reallocateBuffer(state, block, sizeof(HwArgument*) * old, sizeof(HwArgument*) * n, &block);
  inst->predicates = static_cast<HwArgument**>(block);
  block = inst->predicateEntries;
  reallocateBuffer(state, block, sizeof(ChainEntry*) * old, sizeof(ChainEntry*) * n, &block);
  inst->predicateEntries = static_cast<ChainEntry**>(block);
  // Added slots must start as null, since setPredicate tests for null to decide whether to
  // allocate. When shrinking, this loop does not run.
  for (std::uint32_t i = old; i < n; ++i) {
    inst->predicates[i] = nullptr;
    inst->predicateEntries[i] = nullptr;
  }
  inst->predicateCount = n;
}

void freeSlot(BackendState* state, HwInstruction* inst, std::uint32_t n) {
  if (inst->predicates[n] == nullptr) {
    // An argument and its chain entry exist as a pair; an entry without an argument means the slot
    // is corrupt.
    if (inst->predicateEntries[n] != nullptr) raiseBackendErrorInCore(state);
    return;
  }
  // The entry has to leave its chain before its memory is freed, or the chain would keep a pointer
  // to a freed block.
  removeChainEntry(state, inst->predicateEntries[n]);
  freeBackendBlock(state, inst->predicates[n]);
  freeBackendBlock(state, inst->predicateEntries[n]);
}

// The opcode whose commutable pair decides, or HW_OPCODE_COUNT when none does.
std::uint32_t resolveCommutingOpcode(BackendState* state, const HwInstruction* inst) {
  const std::uint32_t paramClass = classOf(inst);
  // Class 20 names in word 0 the opcode whose pair applies, so commutation follows that opcode and
  // not the instruction's own.
  if (paramClass == 20) return words(state, inst)[0];
  if (paramClass == 18 && (HW_OPCODE_DESCRIPTORS[inst->opcode].flags1 & OPCODE1_COMMUTES_AS_PARAM_OPCODE))
    return words(state, inst)[19];
  // Both flags of the bitwise class belong to source 1: word 0 inverts it, and word 1 spreads
  // its 16-bit immediate over both halves of the word. Exchanged, the flag would act on the
  // other operand and the immediate would be read as it is.
  if (paramClass == 33 && (words(state, inst)[0] != 0 || words(state, inst)[1] != 0)) return HW_OPCODE_COUNT;
  return inst->opcode;
}

bool resolvedPairIsFirstSources(BackendState* state, const HwInstruction* inst) {
  std::uint32_t opcode = resolveCommutingOpcode(state, inst);
  // Catches both the "none" answer and a parameter word that is no valid opcode, before the value
  // indexes the table.
  if (opcode >= HW_OPCODE_COUNT) return false;
  const std::uint32_t* pair = HW_OPCODE_DESCRIPTORS[opcode].commutablePair;
  // Only the exact pair 0, 1 counts; a pair such as 1, 2 gives false here, though
  // getCommutablePair can still report it.
  return pair != nullptr && pair[0] == 0 && pair[1] == 1;
}

void swapWords(std::uint32_t& a, std::uint32_t& b) {
  std::uint32_t t = a;
  a = b;
  b = t;
}

void swapRecords(SourceModifiers* a, SourceModifiers* b) {
  SourceModifiers t = *a;
  *a = *b;
  *b = t;
}

// Exchanges the per-source values of two sources of one class, as swaps do.
void swapSourceValues(BackendState* state, HwInstruction* a, std::uint32_t i, HwInstruction* b, std::uint32_t j) {
  // Only the class of a is examined, so both instructions must share it. swapSourcesWithParams
  // checks this, and commuteSources passes the same instruction twice.
  switch (classOf(a)) {
    case 1: case 11: swapRecords(requireRecord(state, a, i), requireRecord(state, b, j)); break;
    case 2: {
      SourceModifiers* ra = recordOf(state, a, i);
      SourceModifiers* rb = recordOf(state, b, j);
      // In class 2 one source may have a record and the other none. Modifiers cannot move to a
      // source without a record, so that mix raises; if neither has one, there is nothing to
      // exchange.
      if ((ra == nullptr) != (rb == nullptr)) raiseBackendErrorInCore(state);
      if (ra) swapRecords(ra, rb);
      break;
    }
    case 8: case 16:
      // The limit is 2 for class 16 as well, because its source 3 has no word to exchange.
      within(state, i, 2);
      within(state, j, 2);
      swapWords(words(state, a)[2 + i], words(state, b)[2 + j]);
      break;
    case 20:
      within(state, i, 1);
      within(state, j, 1);
      swapWords(words(state, a)[1 + i], words(state, b)[1 + j]);
      break;
    case 22:
      // Class 22 keeps values for a source in two places, the record and word i, and both must
      // move with it.
      swapRecords(requireRecord(state, a, i), requireRecord(state, b, j));
      swapWords(words(state, a)[i], words(state, b)[j]);
      break;
    default: break;
  }
}

}  // namespace

// Predicates.

void resizePredicateSlots(BackendState* state, HwInstruction* inst, std::uint32_t n) {
  // Contents are freed before the arrays shrink, while their pointers can still be reached. Going
  // from 4 slots to 1 frees slots 1, 2 and 3 and keeps slot 0.
  for (std::uint32_t i = n; i < inst->predicateCount; ++i) freeSlot(state, inst, i);
  if (n != inst->predicateCount) resizeSlotArrays(state, inst, n);
}

// Puts a predicate register into slot n. The slot arrays are created on first use, and a filled
// slot is reused with its argument rewritten.
void setPredicate(BackendState* state, HwInstruction* inst, std::uint32_t predicate, bool negate, std::uint32_t n) {
  if (inst->predicateCount != 0) {
    if (n >= inst->predicateCount) raiseBackendErrorInCore(state);
    // The entry is taken off its chain while the argument still names the old register; the call
    // to addChainUse at the end files it under the new one.
    if (inst->predicates[n]) removeChainEntry(state, inst->predicateEntries[n]);
  }
  if (predicate == NO_PREDICATE) {
    // Removing a predicate from an instruction that has no slots does nothing.
    if (inst->predicateCount == 0) return;
    freeSlot(state, inst, n);
    if (inst->predicateCount == 1) resizePredicateSlots(state, inst, 0);
    return;
  }
  // The per-channel flag decides the shape at creation, so it has to be set before the first
  // predicate is. Without it there is one slot, and any n above 0 raises on the next line.
  if (inst->predicateCount == 0) resizeSlotArrays(state, inst, (inst->flags & INST_PREDICATE_PER_CHANNEL) ? 4 : 1);
  if (n >= inst->predicateCount) raiseBackendErrorInCore(state);
  if (inst->predicates[n] == nullptr) {
    if (inst->predicateEntries[n] != nullptr) raiseBackendErrorInCore(state);
    inst->predicates[n] = allocateBackendArray<HwArgument>(state, 1);
    inst->predicateEntries[n] = allocateBackendArray<ChainEntry>(state, 1);
    // The entry is tied to this instruction and slot number once, when it is created; later
    // predicates in the same slot reuse it.
    initChainEntry(inst->predicateEntries[n], inst, ENTRY_PREDICATE, n);
  }
  HwArgument* argument = inst->predicates[n];
  // A reused argument still describes the previous predicate, so it is initialised again before
  // its fields are filled in.
  initArgument(argument);
  argument->registerType = REG_PREDICATE;
  argument->registerNumber = predicate;
  // The register's info is looked up only when the state has predicate chains switched on.
  if (state->flags2 & STATE2_PREDICATE_CHAINS) argument->registerInfo = getRegisterInfo(state, REG_PREDICATE, predicate);
  // Negation is one flag for the whole instruction, not one per slot, so the latest call decides
  // it for all the slots.
  if (negate)
    inst->flags |= INST_PREDICATE_NEGATED;
  else
    inst->flags &= ~std::uint32_t{INST_PREDICATE_NEGATED};
  // This test comes after the argument's type and number are set, because the argument is part of
  // what it is given.
  if (!skipsChainBookkeeping(state, inst, argument))
    addChainUse(state, inst->predicateEntries[n], REG_PREDICATE, predicate);
}

void setScalarPredicate(BackendState* state, HwInstruction* inst, std::uint32_t predicate, bool negate) {
  // Writing slot 0 alone would change just one of the four per-channel predicates, so such an
  // instruction is refused.
  if (inst->flags & INST_PREDICATE_PER_CHANNEL) raiseBackendErrorInCore(state);
  setPredicate(state, inst, predicate, negate, 0);
}

// A negated instruction is refused. An existing scalar predicate stays in slot 0 and the added
// slots start empty; it is not spread to the other channels.
void makePredicatePerChannel(BackendState* state, HwInstruction* inst) {
  if (inst->flags & INST_PREDICATE_NEGATED) raiseBackendErrorInCore(state);
  resizePredicateSlots(state, inst, 4);
  inst->flags |= INST_PREDICATE_PER_CHANNEL;
}

// Only the slots go. The negated and per-channel flags stay set, so a later setPredicate on a
// per-channel instruction creates four slots again.
void clearPredicates(BackendState* state, HwInstruction* inst) { resizePredicateSlots(state, inst, 0); }

void getPredicate(const HwInstruction* inst, std::uint32_t* predicateOut, bool* negateOut, bool* perChannelOut,
                  std::uint32_t n) {
  // Also covers an instruction with no slots. An empty slot inside the range differs: it reports
  // no predicate but still returns the instruction's flags.
  if (n >= inst->predicateCount) {
    *predicateOut = NO_PREDICATE;
    *negateOut = false;
    *perChannelOut = false;
    return;
  }
  *predicateOut = inst->predicates[n] ? inst->predicates[n]->registerNumber : NO_PREDICATE;
  *negateOut = (inst->flags & INST_PREDICATE_NEGATED) != 0;
  *perChannelOut = (inst->flags & INST_PREDICATE_PER_CHANNEL) != 0;
}

bool isPredicateNegated(const BackendState*, const HwInstruction* inst) {
  // The flag can outlive the slots, as after clearPredicates, so it counts only while there are
  // slots.
  return inst->predicateCount != 0 && (inst->flags & INST_PREDICATE_NEGATED) != 0;
}

bool isPredicatePerChannel(const BackendState*, const HwInstruction* inst) {
  return inst->predicateCount != 0 && (inst->flags & INST_PREDICATE_PER_CHANNEL) != 0;
}

void copyPredicate(BackendState* state, HwInstruction* dst, const HwInstruction* src) {
  // A source without slots leaves the destination's own predicate as it was.
  if (src->predicateCount == 0) return;
  // Set before the loop, because setPredicate reads this flag to choose between one and four slots
  // when the destination has none.
  if (src->flags & INST_PREDICATE_PER_CHANNEL) dst->flags |= INST_PREDICATE_PER_CHANNEL;
  // A destination with slots of another count takes the source's shape first.
  if (dst->predicateCount != 0 && dst->predicateCount != src->predicateCount)
    resizePredicateSlots(state, dst, src->predicateCount);
  const bool negate = (src->flags & INST_PREDICATE_NEGATED) != 0;
  for (std::uint32_t n = 0; n < src->predicateCount; ++n) {
    std::uint32_t predicate = src->predicates[n] ? src->predicates[n]->registerNumber : NO_PREDICATE;
    setPredicate(state, dst, predicate, negate, n);
  }
}

int comparePredicates(const HwInstruction* a, const HwInstruction* b) {
  // The longer of the two is walked; getPredicate reports no predicate for the slots the shorter
  // one lacks.
  std::uint32_t slots = a->predicateCount > b->predicateCount ? a->predicateCount : b->predicateCount;
  for (std::uint32_t n = 0; n < slots; ++n) {
    std::uint32_t pa, pb;
    bool na, nb, ca, cb;
    getPredicate(a, &pa, &na, &ca, n);
    getPredicate(b, &pb, &nb, &cb, n);
    // The unsigned difference is read as signed. No predicate against register 5 gives 0xFFFFFFFA,
    // which is -6, so an unpredicated instruction sorts before one with predicate 5.
    if (pa != pb) return static_cast<int>(pa - pb);
    if (ca != cb) return static_cast<int>(ca) - static_cast<int>(cb);
    if (na != nb) return static_cast<int>(na) - static_cast<int>(nb);
  }
  return 0;
}

// Source modifiers.

SourceModifiers* getSourceModifiers(BackendState* state, const HwInstruction* inst, std::uint32_t i) {
  return recordOf(state, inst, i);
}

std::uint32_t isSourceNegated(BackendState* state, const HwInstruction* inst, std::uint32_t i) {
  const SourceModifiers* record = recordOf(state, inst, i);
  return record ? record->negate : 0;
}

std::uint32_t isSourceAbsolute(BackendState* state, const HwInstruction* inst, std::uint32_t i) {
  const SourceModifiers* record = recordOf(state, inst, i);
  return record ? record->absolute : 0;
}

bool hasSourceModifier(BackendState* state, const HwInstruction* inst, std::uint32_t i) {
  checkSource(state, inst, i);
  const SourceModifiers* record = recordOf(state, inst, i);
  // Only negate and absolute count as modifiers here; a component selector alone gives false.
  return record && (record->negate || record->absolute);
}

void toggleSourceNegate(BackendState* state, HwInstruction* inst, std::uint32_t i) {
  SourceModifiers* record = requireRecord(state, inst, i);
  // This relies on the field holding 0 or 1: 1 - 0 gives 1 and 1 - 1 gives 0.
  record->negate = 1 - record->negate;
}

void setSourceAbsolute(BackendState* state, HwInstruction* inst, std::uint32_t i, std::uint32_t value) {
  requireRecord(state, inst, i)->absolute = value;
}

void combineSourceModifiers(SourceModifiers* record, const SourceModifiers* outer) {
  // A record that already takes the absolute value ignores the outer sign and absolute value, as
  // |-x| and |x| are equal.
  if (record->absolute != 0) return;
  record->absolute = outer->absolute;
  // Two negations cancel. A record with negate 1 combined with an outer negate 1 and absolute 1
  // becomes negate 0, absolute 1, since -(-|x|) is |x|. The component is left alone.
  if (outer->negate) record->negate = record->negate ? 0 : 1;
}

void applySourceModifiers(BackendState* state, HwInstruction* inst, std::uint32_t i, const SourceModifiers* outer) {
  combineSourceModifiers(requireRecord(state, inst, i), outer);
}

void copySourceWithModifiers(BackendState* state, HwInstruction* dst, std::uint32_t i, HwInstruction* src,
                             std::uint32_t j) {
  std::uint32_t dc = classOf(dst), sc = classOf(src);
  // Classes 1 and 22 are accepted, but both instructions must be of the same one, because
  // copySourceParams raises on a mix.
  if ((dc != 1 && dc != 22) || (sc != 1 && sc != 22)) raiseBackendErrorInCore(state);
  transferSourceArgument(state, dst, i, src, j);
  copySourceParams(state, dst, i, src, j);
}

// Component selectors and per-source parameter values.

std::uint32_t getSourceComponent(BackendState* state, const HwInstruction* inst, std::uint32_t i) {
  // The selector's place depends on the class: a record field, or word 2 + i, 1 + i, i or 8 + i.
  // Source 3 of class 28, for example, reads word 11. Classes without a selector give 0.
  switch (classOf(inst)) {
    case 1: case 11: case 22: return requireRecord(state, inst, i)->component;
    case 2: return i <= 2 ? requireRecord(state, inst, i)->component : 0;
    case 16:
      within(state, i, 3);
      return i == 3 ? 0 : words(state, inst)[2 + i];
    case 20:
      within(state, i, 1);
      // These two opcodes report 0 whatever words 1 and 2 hold, so a 0 here does not prove that
      // the word itself is zero.
      return (inst->opcode == HwOpcode::PAIR_TEST || inst->opcode == HwOpcode::PAIR_TEST_TO_REGISTER)
                 ? 0
                 : words(state, inst)[1 + i];
    case 26: within(state, i, 1); return words(state, inst)[i];
    case 28: within(state, i, 31); return words(state, inst)[8 + i];
    default: return 0;
  }
}

void setSourceComponent(BackendState* state, HwInstruction* inst, std::uint32_t i, std::uint32_t value) {
  switch (classOf(inst)) {
    case 1: case 11: case 22: requireRecord(state, inst, i)->component = value; break;
    case 2:
      // A source of class 2 past the third has no record, so the value is dropped without an
      // error, matching the 0 that getSourceComponent returns for it.
      if (i <= 2) requireRecord(state, inst, i)->component = value;
      break;
    // The limit is one lower than in getSourceComponent: source 3 of class 16 can be read, as 0,
    // but not set.
    case 16: within(state, i, 2); words(state, inst)[2 + i] = value; break;
    case 20: within(state, i, 1); words(state, inst)[1 + i] = value; break;
    case 26: within(state, i, 1); words(state, inst)[i] = value; break;
    case 28: within(state, i, 31); words(state, inst)[8 + i] = value; break;
    default: break;
  }
}

void clearSourceComponent(BackendState* state, HwInstruction* inst, std::uint32_t i) {
  switch (classOf(inst)) {
    // The whole record is reset, so negate and absolute go along with the selector.
    case 1: case 11: *requireRecord(state, inst, i) = SourceModifiers{0, 0, 0}; break;
    case 2:
      if (i <= 2) *requireRecord(state, inst, i) = SourceModifiers{0, 0, 0};
      break;
    case 8: within(state, i, 2); words(state, inst)[2 + i] = 0; break;
    case 20: within(state, i, 1); words(state, inst)[1 + i] = 0; break;
    case 22:
      *requireRecord(state, inst, i) = SourceModifiers{0, 0, 0};
      words(state, inst)[i] = 0;
      break;
    default: break;
  }
}

void copySourceParams(BackendState* state, HwInstruction* dst, std::uint32_t i, const HwInstruction* src,
                      std::uint32_t j) {
  checkSource(state, dst, i);
  checkSource(state, src, j);
  // The same word number has a different use in another class, so parameters are copied only
  // within one class.
  if (classOf(dst) != classOf(src)) raiseBackendErrorInCore(state);
  switch (classOf(dst)) {
    case 1: case 11: *requireRecord(state, dst, i) = *requireRecord(state, src, j); break;
    case 8: case 16:
      within(state, i, 2);
      within(state, j, 2);
      words(state, dst)[2 + i] = words(state, src)[2 + j];
      break;
    case 20:
      within(state, i, 1);
      within(state, j, 1);
      words(state, dst)[1 + i] = words(state, src)[1 + j];
      break;
    case 22:
      *requireRecord(state, dst, i) = *requireRecord(state, src, j);
      words(state, dst)[i] = words(state, src)[j];
      break;
    case 26:
      within(state, i, 1);
      within(state, j, 1);
      words(state, dst)[i] = words(state, src)[j];
      break;
    default: break;
  }
}

void copySourceWithComponent(BackendState* state, HwInstruction* dst, std::uint32_t i, const HwInstruction* src,
                             std::uint32_t j) {
  // Class 26 has two such words, one per source, hence the limit of 1 on both indices below.
  if (classOf(dst) != 26 || classOf(src) != 26) raiseBackendErrorInCore(state);
  within(state, i, 1);
  within(state, j, 1);
  checkSource(state, src, j);
  setSourceArgument(state, dst, i, &src->sources[j]);
  // The word belongs to the argument just copied; without it the destination would pair the new
  // source with its old word.
  words(state, dst)[i] = words(state, src)[j];
}

void setPairedOperandWord(BackendState* state, HwInstruction* inst, std::uint32_t n, std::uint32_t value) {
  // For class 26 this writes the same word as setSourceComponent, but any other class raises here,
  // where that method ignores classes it does not handle.
  if (classOf(inst) != 26) raiseBackendErrorInCore(state);
  within(state, n, 1);
  words(state, inst)[n] = value;
}

std::uint32_t getPairedOperandWord(BackendState* state, const HwInstruction* inst, std::uint32_t n) {
  if (classOf(inst) != 26) raiseBackendErrorInCore(state);
  within(state, n, 1);
  return words(state, inst)[n];
}

bool hasSymmetricSources(BackendState* state, const HwInstruction* inst) {
  if (classOf(inst) != 26 || inst->sourceCount < 2) raiseBackendErrorInCore(state);
  const std::uint32_t* w = words(state, inst);
  // Both the argument and its word must match: the same register with words 0 and 1 is not
  // symmetric.
  return isSameArgument(&inst->sources[0], &inst->sources[1]) && w[0] == w[1];
}

void copySourceWithParams(BackendState* state, HwInstruction* dst, std::uint32_t i, const HwInstruction* src,
                          std::uint32_t j) {
  checkSource(state, src, j);
  setSourceArgument(state, dst, i, &src->sources[j]);
  copySourceParams(state, dst, i, src, j);
}

void moveSourceWithParams(BackendState* state, HwInstruction* dst, std::uint32_t i, HwInstruction* src,
                          std::uint32_t j) {
  transferSourceArgument(state, dst, i, src, j);
  // The parameters are read after the argument was transferred, and index j is checked again
  // there, so source j must still be within the source count of src.
  copySourceParams(state, dst, i, src, j);
}

void swapSourcesWithParams(BackendState* state, HwInstruction* a, std::uint32_t i, HwInstruction* b,
                           std::uint32_t j) {
  // Indices and classes are checked before anything is exchanged, because the arguments are
  // swapped ahead of their parameters.
  checkSource(state, a, i);
  checkSource(state, b, j);
  if (classOf(a) != classOf(b)) raiseBackendErrorInCore(state);
  swapSourceArguments(state, a, i, b, j);
  swapSourceValues(state, a, i, b, j);
}

void swapSourcesOfInstruction(BackendState* state, HwInstruction* inst, std::uint32_t i, std::uint32_t j) {
  swapSourcesWithParams(state, inst, i, inst, j);
}

void swapClass26Sources(BackendState* state, HwInstruction* inst) {
  if (classOf(inst) != 26 || inst->sourceCount < 2) raiseBackendErrorInCore(state);
  swapSourceArguments(state, inst, 0, inst, 1);
  std::uint32_t* w = words(state, inst);
  // swapSourceValues has no case for class 26, so the two words are exchanged here to stay with
  // their arguments.
  swapWords(w[0], w[1]);
}

// Source comparison. A source without a modifier record compares as one with no modifiers.

bool sameSourceOperand(BackendState* state, const HwInstruction* a, std::uint32_t i, const HwInstruction* b,
                       std::uint32_t j) {
  checkSource(state, a, i);
  checkSource(state, b, j);
  if (!isSameArgument(&a->sources[i], &b->sources[j])) return false;
  // Stands in for a missing record, so a source of a class without records can equal one whose
  // record is all zeros.
  SourceModifiers none{0, 0, 0};
  const SourceModifiers* ra = recordOf(state, a, i);
  const SourceModifiers* rb = recordOf(state, b, j);
  ra = ra ? ra : &none;
  rb = rb ? rb : &none;
  // Only record fields are compared. Words kept outside the record, such as word i of class 22, do
  // not affect the answer; orderSourceParams takes them into account.
  return ra->negate == rb->negate && ra->absolute == rb->absolute && ra->component == rb->component;
}

bool sameSourceIgnoringNegate(BackendState* state, const HwInstruction* a, std::uint32_t i, const HwInstruction* b,
                              std::uint32_t j, bool* negateDiffersOut) {
  checkSource(state, a, i);
  checkSource(state, b, j);
  SourceModifiers none{0, 0, 0};
  const SourceModifiers* ra = recordOf(state, a, i);
  const SourceModifiers* rb = recordOf(state, b, j);
  ra = ra ? ra : &none;
  rb = rb ? rb : &none;
  // Written even when the result is false, so it means something only together with a true result.
  // Callers that do not need it may pass null.
  if (negateDiffersOut) *negateDiffersOut = ra->negate != rb->negate;
  return isSameArgument(&a->sources[i], &b->sources[j]) && ra->component == rb->component &&
         ra->absolute == rb->absolute;
}

int orderSourceParams(BackendState* state, const HwInstruction* a, std::uint32_t i, const HwInstruction* b,
                      std::uint32_t j) {
  SourceValues va = sourceValuesOf(state, a, i);
  SourceValues vb = sourceValuesOf(state, b, j);
  // Reading up to the longer count stays in bounds, as each list has four places and unused ones
  // are 0.
  std::uint32_t count = va.count > vb.count ? va.count : vb.count;
  // The first difference decides, as an unsigned difference read as signed: 1 against 3 gives -2,
  // but 0 against 0xFFFFFFFF gives 1, so very large values do not sort in plain numeric order.
  for (std::uint32_t k = 0; k < count; ++k)
    if (va.values[k] != vb.values[k]) return static_cast<int>(va.values[k] - vb.values[k]);
  return 0;
}

// Commutation.

bool getCommutablePair(BackendState* state, const HwInstruction* inst, const std::uint32_t** pairOut) {
  if (inst == nullptr) raiseBackendErrorInCore(state);
  if (resolvedPairIsFirstSources(state, inst)) {
    if (pairOut) *pairOut = COMMUTABLE_FIRST_SOURCES;
    return true;
  }
  const std::uint32_t* own = HW_OPCODE_DESCRIPTORS[inst->opcode < HW_OPCODE_COUNT ? inst->opcode : 0].commutablePair;
  // On a false result the caller's pair pointer is left unwritten.
  if (own == nullptr) return false;
  if (pairOut) *pairOut = own;
  return true;
}

bool hasCommutativeFirstSources(BackendState* state, const HwInstruction* inst) {
  if (inst == nullptr) raiseBackendErrorInCore(state);
  // The source count is not looked at, so a true answer does not by itself meet what
  // commuteSources requires.
  return resolvedPairIsFirstSources(state, inst);
}

void commuteSources(BackendState* state, HwInstruction* inst) {
  // Class 33 gets past this test only with words 0 and 1 both zero, so it has no per-source values
  // to exchange below.
  if (!resolvedPairIsFirstSources(state, inst) || inst->sourceCount < 2) raiseBackendErrorInCore(state);
  swapSourceArguments(state, inst, 0, inst, 1);
  // Modifiers and per-source words must follow their arguments, or a negation on source 0 would
  // end up acting on the former source 1.
  swapSourceValues(state, inst, 0, inst, 1);
}

}  // namespace vorna
