// Dual instruction building blocks and the pairing pattern tables.
#include "vector/pairing/DualBuilding.h"

#include <initializer_list>

#include "machine/AllocatorServices.h"
#include "machine/BackendError.h"
#include "machine/CoreDescription.h"
#include "machine/DependencyGraph.h"
#include "machine/HardwareConstantBank.h"
#include "machine/HwFunction.h"
#include "machine/HwInstruction.h"
#include "machine/HwPredicates.h"
#include "machine/InstructionPlacement.h"
#include "machine/OperandEditing.h"
#include "machine/WordBlockList.h"
#include "vector/pairing/PairingRecords.h"

namespace vorna {

// Decides whether two instructions can become one dual instruction, and builds it. The templates
// and pattern tables come from one .def list, included several times under different macro
// definitions. findDualPatternTable picks the table for an ordered opcode pair; matchDualPattern
// tests a row without a dual and later repeats the same checks with a dual from
// createDualInstruction to fill it. For a pair that chains onto an earlier dual,
// buildPairMatchRecord first notes which sources read that dual's results, and the row's result
// letters are then checked against those masks.
const DualParameterTemplate DUAL_TEMPLATES[DUAL_TEMPLATE_COUNT] = {
#define DUAL_TEMPLATE(n, w0, w1, w2, w3, w4, w5, w6, w7, w8, w9, w10) {n, {w0, w1, w2, w3, w4, w5, w6, w7, w8, w9, w10}},
#include "vector/pairing/DualPatterns.def"
};

namespace {

// One row array per table: each table line closes the array before it and opens its own;
// the first closes a placeholder, and the brace after the include closes the last.
#define DUAL_PATTERN_TABLE(NAME, FIRST, SECOND) }; constexpr DualPattern NAME##_ROWS[] = {
// Template numbers count from 1 in the rows: number 1 selects DUAL_TEMPLATES[0] and number 17 the
// last entry.
#define DUAL_PATTERN(EQUAL, MAP, RESULT1, RESULT2, TEMPLATE, ORDER, FORM, CHAINED) \
  {EQUAL, MAP, RESULT1, RESULT2, &DUAL_TEMPLATES[(TEMPLATE) - 1], ORDER, FORM, CHAINED},
// The 0 gives the placeholder an element, because an array without a stated size cannot have an
// empty initializer.
[[maybe_unused]] constexpr int TABLES_START[] = {0,
#include "vector/pairing/DualPatterns.def"
};

}  // namespace

// Row counts come from the size of each row array, so adding a row to a table needs no change
// here.
#define DUAL_PATTERN_TABLE(NAME, FIRST, SECOND) \
  {#NAME, FIRST, SECOND, NAME##_ROWS, static_cast<std::uint32_t>(sizeof NAME##_ROWS / sizeof NAME##_ROWS[0])},
// The size is fixed by DUAL_PATTERN_TABLE_COUNT: one table too many does not compile, but one too
// few leaves a zeroed entry that the search below would still visit. Change the constant together
// with the list.
const DualPatternTable DUAL_PATTERN_TABLES[DUAL_PATTERN_TABLE_COUNT] = {
#include "vector/pairing/DualPatterns.def"
};

// The order of the opcodes matters: a table for (P, Q) is not found by asking for (Q, P), so a
// caller that accepts either order must ask twice.
const DualPatternTable* findDualPatternTable(std::uint32_t firstOpcode, std::uint32_t secondOpcode) {
  for (const DualPatternTable& table : DUAL_PATTERN_TABLES)
    if (table.firstOpcode == firstOpcode && table.secondOpcode == secondOpcode) return &table;
  return nullptr;
}

namespace {

// The secondary-attribute registers an operand moved into a register may need.
constexpr std::uint32_t SECONDARY_ROOM_FOR_CONSTANT = 6;
constexpr std::uint32_t ANY_SECONDARY_INDEX = 0xFFFFFFFFu;
// Below this an immediate fits the third slot directly on cores with the second layout.
constexpr std::uint32_t SLOT2_IMMEDIATE_LIMIT = 127;
constexpr std::uint32_t CORE_FEATURE_DUAL_SLOT_LAYOUT = 10;
constexpr std::uint32_t CORE_FEATURE1_NO_HALF_IN_SLOT0 = 0;

// A missing allocator service counts as no room, so a constant that would need a
// secondary-attribute register is refused rather than placed without one.
bool hasSecondaryRoom(BackendState* state) {
  const AllocatorServices* services = getAllocatorServices(state, false);
  if (services == nullptr || services->hasSecondaryRegisterRoom == nullptr) return false;
  return services->hasSecondaryRegisterRoom(state, ANY_SECONDARY_INDEX, SECONDARY_ROOM_FOR_CONSTANT, 1) != 0;
}

// Without the service an operand counts as not bound, and canPlaceDualSource then judges it by its
// own register type.
bool isSecondaryBound(BackendState* state, const HwArgument* argument) {
  const AllocatorServices* services = getAllocatorServices(state, false);
  return services != nullptr && services->isSecondaryBoundOperand != nullptr &&
         services->isSecondaryBoundOperand(state, argument) != 0;
}

bool inSecondaryUpdateProgram(BackendState* state, const HwBlock* block) {
  return state->secondaryUpdateFunction != nullptr && owningFunction(block) == state->secondaryUpdateFunction;
}

// The instruction and source a pattern letter names.
struct LetterSource {
  HwInstruction* inst;
  std::uint32_t source;
};

// A, B, C are sources 0 to 2 of the first instruction and E, F, G those of the second, so F gives
// source 1 of the second. D is skipped, which keeps matching letters exactly 4 apart;
// patternLetterReadsResult relies on that distance.
LetterSource resolveLetter(BackendState* state, char letter, HwInstruction* first, HwInstruction* second) {
  switch (letter) {
    case 'A': case 'B': case 'C': return {first, static_cast<std::uint32_t>(letter - 'A')};
    case 'E': case 'F': case 'G': return {second, static_cast<std::uint32_t>(letter - 'E')};
    default: raiseBackendErrorInCore(state);
  }
}

bool namesRegister(const HwArgument& argument, const HwArgument& result) {
  return argument.registerType == result.registerType && argument.registerNumber == result.registerNumber;
}

// Compares register type and number only, so a write of the same register in another format still
// counts.
bool writesRegister(const HwInstruction* inst, const HwArgument& result) {
  for (std::uint32_t i = 0; i < inst->destinationCount; ++i)
    if (namesRegister(inst->destinations[i], result)) return true;
  return false;
}

// Sets the masks of one instruction's sources that read D's results.
void markResultReads(BackendState* state, const HwInstruction* inst, const HwArgument* results[2],
                     std::uint32_t* masks) {
  // The four masks are result 1 plain, result 2 plain, result 1 negated, result 2 negated. A
  // negated read of result 2 by source 2 therefore sets bit 2 (value 4) in masks[3]. A source
  // under an absolute value gets no bit, since no mask can express it, and buildPairMatchRecord
  // then counts it as an operand that needs a slot.
  for (std::uint32_t i = 0; i < inst->sourceCount; ++i) {
    if (isSourceAbsolute(state, inst, i) != 0) continue;
    const std::uint32_t negated = isSourceNegated(state, inst, i) != 0 ? 2 : 0;
    for (std::uint32_t h = 0; h < 2; ++h)
      if (results[h] != nullptr && namesRegister(inst->sources[i], *results[h])) masks[h + negated] |= 1u << i;
  }
}

std::uint32_t readMask(const std::uint32_t* masks) { return masks[0] | masks[1] | masks[2] | masks[3]; }

}  // namespace

// Judges the bank the operand will end up in, then index, format and, for constants, the room to
// hold them. It changes nothing, so matchDualPattern can call it while testing a row and again
// while filling the dual.
bool canPlaceDualSource(BackendState* state, HwBlock* block, std::uint32_t slot, const HwInstruction* inst,
                        std::uint32_t source) {
  checkBackend(state, slot < DUAL_SLOT_COUNT && source < inst->sourceCount);
  const HwArgument& s = inst->sources[source];
  std::uint32_t bank = s.registerType;
  // A bound operand is judged by its future bank, not its present one. That decides slot 0:
  // REG_HARDWARE_2 is accepted there, REG_HARDWARE_3 only in slots 1 and 2.
  if (isSecondaryBound(state, &s)) bank = inSecondaryUpdateProgram(state, block) ? REG_HARDWARE_2 : REG_HARDWARE_3;
  bool accepted = false;
  switch (bank) {
    case REG_TEMPORARY: case REG_HARDWARE_2: case REG_BLOCK_LOCAL: accepted = true; break;
    case REG_HARDWARE_1: case REG_HARDWARE_3: case REG_HARDWARE_CONSTANT: case REG_IMMEDIATE: accepted = slot != 0; break;
    default: break;
  }
  if (!accepted || s.isIndexed()) return false;
  if (slot == 0 && hasCoreFeature1(state->core, CORE_FEATURE1_NO_HALF_IN_SLOT0) && s.dataFormat == FORMAT_HALF)
    return false;
  // Only immediates and hardware constants can need an extra register; other accepted operands are
  // done here.
  if (s.registerType != REG_IMMEDIATE && s.registerType != REG_HARDWARE_CONSTANT) return true;
  // With this layout slot 2 takes hardware constants and small immediates directly: 126 passes
  // here, while 127 goes on to the room check below.
  if (slot == 2 && hasCoreFeature(state->core, CORE_FEATURE_DUAL_SLOT_LAYOUT) &&
      (s.registerType == REG_HARDWARE_CONSTANT || s.registerNumber < SLOT2_IMMEDIATE_LIMIT))
    return true;
  // bindConstantSources will move the constant into a secondary-attribute register.
  return hasSecondaryRoom(state);
}

// The source's modifiers go into the dual's own parameter words, three per slot: slot 2 uses the
// words at DUAL_SLOT_MODIFIERS + 6 to + 8, for negate, absolute and component.
void copySourceToDualSlot(BackendState* state, HwInstruction* dual, std::uint32_t slot, HwInstruction* inst,
                          std::uint32_t source) {
  checkBackend(state, dual->opcode == DUAL_OPCODE && slot < DUAL_SLOT_COUNT);
  std::uint32_t* modifiers = dualWords(dual) + DUAL_SLOT_MODIFIERS + 3 * slot;
  const SourceModifiers* record = getSourceModifiers(state, inst, source);
  // Zeros are written when the source has no modifier record, so nothing from an earlier use of
  // the slot survives.
  modifiers[0] = record != nullptr ? record->negate : 0;
  modifiers[1] = record != nullptr ? record->absolute : 0;
  modifiers[2] = record != nullptr ? record->component : 0;
  transferSourceArgument(state, dual, slot, inst, source);
  // The flag covers the whole state and is only ever set here, so it tells that some dual slot
  // received a half operand, not which one.
  if (dual->sources[slot].dataFormat == FORMAT_HALF) state->flags |= STATE_HALF_IN_DUAL_SLOT;
}

// Result k + 1 goes to internal register k, so a unit for the first result writes block-local
// register 0 and one for the second writes register 1. The word, the unit and the destination are
// updated together and must keep agreeing.
void setDualResultUnits(BackendState* state, HwInstruction* dual, std::uint32_t unit1, std::uint32_t unit2) {
  checkBackend(state, dual->opcode == DUAL_OPCODE);
  std::uint32_t* w = dualWords(dual);
  const std::uint32_t units[2] = {unit1, unit2};
  for (std::uint32_t k = 0; k < 2; ++k) {
    // Adding k works only while the constants for the second result directly follow those for the
    // first.
    const std::uint32_t destination = DUAL_INTERNAL0_WRITE + k;
    w[DUAL_RESULT1_TO_INTERNAL0 + k] = units[k] != DUAL_NONE ? 1 : 0;
    w[DUAL_RESULT1_UNIT + k] = units[k];
    // A result kept out of the internal registers leaves no stale write behind.
    if (units[k] != DUAL_NONE)
      setDestinationRegister(state, dual, destination, REG_BLOCK_LOCAL, k, FORMAT_WORD);
    else
      clearDestination(state, dual, destination);
  }
}

// The node is made and takes over the absorbed nodes before the dual enters the block. Sources,
// parameter words and results are still empty on return; the caller fills them, for example
// through matchDualPattern.
HwInstruction* createDualInstruction(BackendState* state, HwBlock* block, std::int32_t a, std::int32_t b,
                                     std::uint32_t* newNode, HwInstruction* before) {
  DependencyGraph* graph = block->dependencyGraph;
  checkBackend(state, graph != nullptr);
  HwInstruction* dual = createInstruction(state);
  setOpcodeWithDestinations(state, dual, DUAL_OPCODE, 5);
  const std::uint32_t n = addDependencyNode(graph, dual);
  attachPairingInfo(state, dual);
  // A negative node number means there is nothing to absorb on that side.
  for (std::int32_t absorbed : {a, b})
    if (absorbed >= 0) mergeDependencyNodes(graph, n, static_cast<std::uint32_t>(absorbed), 1);
  insertInstructionBefore(state, block, dual, before);
  *newNode = n;
  return dual;
}

// Looks up one bit of the match record. A plain letter accepts only a plain read and leaves
// *negation alone; a negated letter accepts both kinds and writes *negation. With a null record no
// letter reads anything, so rows with result letters fail for independent pairs.
bool patternLetterReadsResult(BackendState* state, char letter, const PairMatchRecord* record, std::uint32_t h,
                              bool negated, bool reverse, std::uint32_t* negation) {
  checkBackend(state, h < 2);
  // With `reverse` the record holds the pair in the opposite order to the row, so the row's first
  // instruction is the record's second: A is looked up as E, and F as B.
  if (reverse) {
    switch (letter) {
      case 'A': case 'B': case 'C': letter = static_cast<char>(letter + 4); break;
      case 'E': case 'F': case 'G': letter = static_cast<char>(letter - 4); break;
      default: break;
    }
  }
  std::uint32_t base;
  switch (letter) {
    case 'A': case 'B': case 'C': base = FIRST_READS_RESULT1; break;
    case 'E': case 'F': case 'G': base = SECOND_READS_RESULT1; break;
    default: raiseBackendErrorInCore(state);
  }
  // Taken modulo 4, both letter groups give source numbers: G is 6 after A, and 6 % 4 = 2, so bit
  // 2.
  const std::uint32_t bit = 1u << ((letter - 'A') % 4);
  const std::uint32_t plain = record != nullptr ? record->masks[base + h] : 0;
  if (!negated) return (plain & bit) != 0;
  // The negated masks lie two places after the plain ones: for E and result 2 that is 4 + 2 + 1 =
  // 7, SECOND_READS_RESULT2_NEGATED.
  const std::uint32_t negatedMask = record != nullptr ? record->masks[base + 2 + h] : 0;
  if ((negatedMask & bit) != 0) {
    *negation = 1;
    return true;
  }
  *negation = 0;
  return (plain & bit) != 0;
}

// Checks the row in three steps: equal sources, slot placement, reads of the earlier dual's
// results. With no dual it stops there and has changed nothing. With one, slots are filled during
// the second step, and parameter words and destinations after the third.
bool matchDualPattern(BackendState* state, const DualPattern* row, HwInstruction* first, HwInstruction* second,
                      const PairMatchRecord* record, bool reverse, HwInstruction* dual) {
  const bool apply = dual != nullptr;
  // In apply mode the row was accepted already: a condition failing now is a broken invariant.
  auto refuse = [&]() {
    if (apply) raiseBackendErrorInCore(state);
    return false;
  };
  // Entry 0 ends up as the negation of unit 2's second operand, entry 1 as that of unit 3's first.
  // Entry 0 can be set by a '-' pair in the equality string or by a negated letter of result 1,
  // entry 1 only by letters of result 2.
  std::uint32_t negation[2] = {0, 0};

  // The string is a run of letter pairs, each with an optional '-' in front. "AE-BF" asks that
  // both sources 0 are the same and that both sources 1 are the same apart from their sign.
  for (const char* p = row->equality; *p != '\0';) {
    const bool minus = *p == '-';
    if (minus) ++p;
    if (p[0] == '\0' || p[1] == '\0') raiseBackendErrorInCore(state);
    const LetterSource a = resolveLetter(state, p[0], first, second);
    const LetterSource b = resolveLetter(state, p[1], first, second);
    p += 2;
    if (!minus) {
      if (!sameSourceOperand(state, a.inst, a.source, b.inst, b.source)) return refuse();
      continue;
    }
    bool differs = false;
    if (!sameSourceIgnoringNegate(state, a.inst, a.source, b.inst, b.source, &differs)) return refuse();
    // A difference in sign does not refuse the row; it is remembered and made good by a negation
    // in the dual.
    negation[0] = differs ? 1 : 0;
  }

  const bool wideSlot2 = hasCoreFeature(state->core, CORE_FEATURE_DUAL_SLOT_LAYOUT);
  for (std::uint32_t slot = 0; slot < DUAL_SLOT_COUNT; ++slot) {
    const char c = row->sourceMap[slot];
    // A slot the row does not use gets immediate 0, so that the dual has a defined operand in each
    // slot.
    if (c == '_') {
      if (apply) setSourceRegister(state, dual, slot, REG_IMMEDIATE, 0, FORMAT_WORD);
    } else if (c == '1') {
      // The constant one sits directly in slot 2 on cores with the second layout; anywhere else it
      // needs a secondary-attribute register like other constants.
      if (!((slot == 2 && wideSlot2) || hasSecondaryRoom(state))) return refuse();
      if (apply) setSourceRegister(state, dual, slot, REG_HARDWARE_CONSTANT, HARDWARE_CONSTANT_ONE, FORMAT_WORD);
    } else {
      const LetterSource s = resolveLetter(state, c, first, second);
      checkBackend(state, first->block == second->block);
      if (!canPlaceDualSource(state, first->block, slot, s.inst, s.source)) return refuse();
      if (apply) copySourceToDualSlot(state, dual, slot, s.inst, s.source);
    }
  }
  // Only a map that is too long is left to catch: in a shorter one the terminator has already
  // reached resolveLetter, which raises the error.
  if (row->sourceMap[DUAL_SLOT_COUNT] != '\0') raiseBackendErrorInCore(state);

  const char* letters[2] = {row->result1Letters, row->result2Letters};
  for (std::uint32_t h = 0; h < 2; ++h) {
    // Each listed letter must read the result. An empty string asks for nothing, which lets a row
    // without result letters match with a null record.
    for (const char* p = letters[h]; *p != '\0'; ++p) {
      const bool minus = *p == '-';
      if (minus && *++p == '\0') raiseBackendErrorInCore(state);
      if (!patternLetterReadsResult(state, *p, record, h, minus, reverse, &negation[h])) return refuse();
    }
  }
  if (!apply) return true;

  // Template words 0 to 3 feed units 4 and 5, 4 to 7 units 2 and 3, 8 and 9 name the result units,
  // and 10 is what destination 0 takes in the one-result form.
  const std::uint32_t* t = row->parameterTemplate->words;
  std::uint32_t* w = dualWords(dual);
  for (std::uint32_t i = 0; i < 4; ++i) {
    w[DUAL_UNIT4_FIRST + i] = t[i];
    w[DUAL_UNIT2_FIRST + i] = t[4 + i];
  }
  w[DUAL_NEGATE_UNIT2_SECOND] = negation[0];
  w[DUAL_NEGATE_UNIT3_FIRST] = negation[1];
  HwInstruction* earlier = row->destinationOrder == 0 ? first : second;
  HwInstruction* later = row->destinationOrder == 0 ? second : first;
  if (row->oneResultForm == 0) {
    setDualResultUnits(state, dual, t[8], t[9]);
    w[DUAL_TWO_RESULTS] = 1;
    transferDestinationArgument(state, dual, DUAL_RESULT1, earlier, 0);
    transferDestinationArgument(state, dual, DUAL_RESULT2, later, 0);
  } else {
    // Only one result goes through an internal register in this form; the other is written
    // straight to destination 0 from the source in word 10.
    setDualResultUnits(state, dual, t[8], DUAL_NONE);
    w[DUAL_TWO_RESULTS] = 0;
    w[DUAL_DESTINATION0_SOURCE] = t[10];
    // Order 0 gives the second instruction's result to destination 1, order 1 the first's.
    transferDestinationArgument(state, dual, DUAL_RESULT1, later, 0);
    transferDestinationArgument(state, dual, DUAL_SINGLE_RESULT, earlier, 0);
  }
  return true;
}

// Refusals come in the order of the checks, and the record is filled before the last of them.
// Callers must go by the return value, or by *dualNode, which stays -1 until everything has
// passed.
bool buildPairMatchRecord(BackendState* state, PairingContext* context, std::uint32_t g, std::uint32_t x,
                          HwInstruction* first, std::uint32_t y, HwInstruction* second, PairMatchRecord* record,
                          std::int32_t* dualNode) {
  DependencyGraph* graph = requirePairingGraph(state, context);
  checkBackend(state, g < context->groupCount);
  *dualNode = -1;
  const PairingGroup& group = context->groups[g];
  if (group.kind != CHAIN_GROUP) return false;
  const HwInstruction* d = group.lastMember;
  checkBackend(state, d != nullptr && d->opcode == DUAL_OPCODE && d->dependencyNode >= 0);
  const auto dn = static_cast<std::uint32_t>(d->dependencyNode);
  if (dn == x || dn == y) return false;
  // One dependent instruction is enough; the other may be unrelated to the group.
  if (dependsOn(graph, x, dn, 0) == 0 && dependsOn(graph, y, dn, 0) == 0) return false;
  if (hasOrderKeepingInstructionBetween(state, context, requirePairingInfo(state, d)->group, -1,
                                        static_cast<std::int32_t>(x), static_cast<std::int32_t>(y)))
    return false;
  for (std::uint32_t h = 0; h < context->groupCount; ++h) {
    if (h == g || !groupDependsOnGroup(state, context, g, h)) continue;
    if (nodeDependsOnGroup(state, context, x, h) || nodeDependsOnGroup(state, context, y, h)) return false;
  }

  // A result without channels stays null but keeps its position, so index h still means result h +
  // 1 in the masks.
  const HwArgument* results[2] = {nullptr, nullptr};
  for (std::uint32_t h = 0; h < 2; ++h)
    if (d->destinations[DUAL_RESULT1 + h].registerType != REG_NO_CHANNELS)
      results[h] = &d->destinations[DUAL_RESULT1 + h];

  // A later writer of a result between D and the pair would hide D's value from it.
  WordBlockCursor cursor;
  startWordBlockCursor(getDependencySuccessorList(graph, dn), &cursor);
  for (std::uint32_t w; (w = nextWordBlockListEntry(&cursor)) != WORD_BLOCK_CURSOR_END;) {
    // Successors of D that neither instruction depends on cannot stand between D and the pair, so
    // what they write is ignored.
    if (dependsOn(graph, x, w, 1) == 0 && dependsOn(graph, y, w, 1) == 0) continue;
    const HwInstruction* writer = getDependencyNodeInstruction(graph, w);
    if (writer == nullptr) continue;
    for (const HwArgument* result : results)
      if (result != nullptr && writesRegister(writer, *result)) return false;
  }

  // Each mask has one bit per source in 32 bits; a higher source number could not be recorded.
  if (first->sourceCount > 32 || second->sourceCount > 32) return false;
  *record = PairMatchRecord{};
  markResultReads(state, first, results, &record->masks[FIRST_READS_RESULT1]);
  // If the first instruction overwrites a result of D, the second reads that new value and not
  // D's. The first is marked before this step because its own sources are read before it writes.
  for (std::uint32_t h = 0; h < 2; ++h)
    if (results[h] != nullptr && writesRegister(first, *results[h])) results[h] = nullptr;
  markResultReads(state, second, results, &record->masks[SECOND_READS_RESULT1]);
  const std::uint32_t firstReads = readMask(&record->masks[FIRST_READS_RESULT1]);
  const std::uint32_t secondReads = readMask(&record->masks[SECOND_READS_RESULT1]);
  // A dependence on D alone is not enough: at least one source must really read one of its
  // results.
  if (firstReads == 0 && secondReads == 0) return false;

  // The operands the pair still needs must fit the three source slots.
  const HwArgument* distinct[3];
  // Reads of D's results need no slot; the other operands do, once per distinct argument. If both
  // instructions read D in source 2 and their remaining sources are a, b and a, c, the count is 3
  // and fits; a, b and c, d would need a fourth and is refused.
  std::uint32_t count = 0;
  const HwInstruction* pair[2] = {first, second};
  const std::uint32_t reads[2] = {firstReads, secondReads};
  for (std::uint32_t k = 0; k < 2; ++k) {
    for (std::uint32_t i = 0; i < pair[k]->sourceCount; ++i) {
      if ((reads[k] >> i) & 1) continue;
      const HwArgument* operand = &pair[k]->sources[i];
      bool seen = false;
      for (std::uint32_t m = 0; m < count && !seen; ++m) seen = isSameArgument(distinct[m], operand);
      if (seen) continue;
      if (count == 3) return false;
      distinct[count++] = operand;
    }
  }
  *dualNode = static_cast<std::int32_t>(dn);
  return true;
}

}  // namespace vorna
