// Repeated scalar chains on cores without vector forms.
#include "vector/late/RepeatedScalarChains.h"

#include <algorithm>

#include "machine/BackendError.h"
#include "machine/BackendState.h"
#include "machine/ChainQueries.h"
#include "machine/CoreDescription.h"
#include "machine/HwFunction.h"
#include "machine/HwInstruction.h"
#include "machine/HwOpcode.h"
#include "machine/HwPredicates.h"
#include "machine/InstructionPlacement.h"
#include "machine/OperandEditing.h"
#include "vector/pairing/PairingRecords.h"

namespace vorna {

namespace {

constexpr std::uint32_t MAX_REPEAT = 16;
constexpr std::uint32_t MAX_DUAL_RUN = 8;
constexpr std::uint32_t CORE_FEATURE_DUAL_SLOT_LAYOUT = 10;
// Strides are counted in the units of sourceRegisterInHalfUnits: a word operand may step 31
// registers per repetition, while a half operand stepping 16 whole registers already has stride 32
// and falls outside.
constexpr std::int32_t SMALLEST_STRIDE = -32;
constexpr std::int32_t LARGEST_STRIDE = 31;
// A window of four consecutive positions from the chain's smallest one.
constexpr std::int32_t WINDOW_SPAN = 3;
constexpr std::uint32_t WINDOW_MEMBERS = 4;
constexpr std::uint32_t UPPER_HALF = 2;

// A source's register in 16-bit units: halves count separately.
std::int32_t sourceRegisterInHalfUnits(BackendState* state, const HwInstruction* inst, std::uint32_t i) {
  const HwArgument& s = inst->sources[i];
  // Formats other than half keep their plain register number; for halves, the upper half of
  // register 5 becomes 11. The two scales never meet within one operand, because isSameSourceKind
  // requires equal formats before a member is recorded.
  if (s.dataFormat != FORMAT_HALF) return static_cast<std::int32_t>(s.registerNumber);
  const std::uint32_t component = getSourceComponent(state, inst, i);
  checkBackend(state, component == 0 || component == UPPER_HALF);
  return static_cast<std::int32_t>(2 * s.registerNumber + (component == UPPER_HALF ? 1 : 0));
}

void removeAndFree(BackendState* state, HwBlock* block, HwInstruction* inst) {
  removeInstruction(state, block, inst);
  freeInstruction(state, inst);
}

bool namesSameRegister(const HwArgument& a, const HwArgument& b) { return isSameArgument(&a, &b); }

// Positions of `operands` operands over up to `capacity` members, with their minima.
struct ChainPositions {
  // Operand j owns the MAX_REPEAT entries from j * MAX_REPEAT, so members can be appended before
  // their final number is known. There is no bounds check: the collecting loops stop at MAX_REPEAT
  // or MAX_DUAL_RUN.
  std::int32_t values[3 * MAX_REPEAT];
  std::int32_t smallest[3];
  std::uint32_t operands;
  std::uint32_t members = 0;

  void record(const std::int32_t* row) {
    for (std::uint32_t j = 0; j < operands; ++j) {
      values[j * MAX_REPEAT + members] = row[j];
      // The first member sets the minimum, so the zero left by value initialization never counts
      // as a position.
      smallest[j] = members == 0 ? row[j] : std::min(smallest[j], row[j]);
    }
    ++members;
  }
  std::uint32_t repeatable() const {
    // getRepeatableLength expects the operands' rows `members` apart, so the fixed-width rows are
    // closed up first.
    std::int32_t packed[3 * MAX_REPEAT];
    for (std::uint32_t j = 0; j < operands; ++j)
      for (std::uint32_t i = 0; i < members; ++i) packed[j * members + i] = values[j * MAX_REPEAT + i];
    return getRepeatableLength(operands, packed, smallest, members);
  }
};

}  // namespace

// Returns how many leading members all operands can follow. Each operand may use the better of two
// patterns, a constant stride or a four-position window, and the shortest operand decides. The
// result can be 0 or 1, which callers must treat as no repeat. Positions 4, 6, 8, 11 give 3 by
// stride and 2 by window, hence 3.
std::uint32_t getRepeatableLength(std::uint32_t operands, const std::int32_t* positions,
                                  const std::int32_t* smallest, std::uint32_t members) {
  std::uint32_t length = MAX_REPEAT;
  for (std::uint32_t j = 0; j < operands; ++j) {
    const std::int32_t* p = positions + j * members;
    std::uint32_t increment = 0;
    if (members >= 2) {
      const std::int32_t stride = p[1] - p[0];
      if (stride >= SMALLEST_STRIDE && stride <= LARGEST_STRIDE) {
        increment = 2;
        // With exactly two members any stride in range fits; from the third on, each position must
        // equal the first plus its index times the stride.
        if (members > 2)
          while (increment < members && p[increment] == p[0] + static_cast<std::int32_t>(increment) * stride)
            ++increment;
      }
    } else {
      increment = members;
    }
    std::uint32_t window = 0;
    // The minimum covers every recorded member, including those past the fourth, so a low later
    // position can shorten or empty the window. Positions 5, 4, 7, 4 break the stride after two
    // members but lie within 4 to 7, so the window gives 4.
    if (p[0] - smallest[j] <= WINDOW_SPAN) {
      const std::uint32_t limit = std::min(members, WINDOW_MEMBERS);
      while (window < limit && p[window] - smallest[j] <= WINDOW_SPAN) ++window;
    }
    length = std::min(length, std::max(increment, window));
  }
  return length;
}

// Compares everything about two sources that a repeated instruction holds once for all
// repetitions: register type, indexing, format, negation and absolute value. Register number and
// component may differ, since those form the position that getRepeatableLength judges.
bool isSameSourceKind(BackendState* state, const HwInstruction* a, std::uint32_t i, const HwInstruction* b,
                      std::uint32_t j) {
  const HwArgument& x = a->sources[i];
  const HwArgument& y = b->sources[j];
  if (x.registerType != y.registerType || x.indexType != y.indexType || x.indexNumber != y.indexNumber ||
      x.indexWord0 != y.indexWord0 || x.indexWord1 != y.indexWord1 || x.dataFormat != y.dataFormat)
    return false;
  // The component selector is part of the register position, not of the kind.
  return isSourceNegated(state, a, i) == isSourceNegated(state, b, j) &&
         isSourceAbsolute(state, a, i) == isSourceAbsolute(state, b, j);
}

void moveSourceWithComponent(BackendState* state, HwInstruction* to, std::uint32_t i, HwInstruction* from,
                             std::uint32_t j) {
  setSourceComponent(state, to, i, getSourceComponent(state, from, j));
  transferSourceArgument(state, to, i, from, j);
}

// Folds a multiply and the multiply-adds directly after it, each adding to the previous result,
// into one instruction holding all the factor pairs. It returns 0 with the block untouched and
// *next unset when fewer than two members fit. The head's opcode is not tested here, and a third
// source on it is not looked at.
std::uint32_t formMultiplyChain(BackendState* state, HwBlock* block, HwInstruction* inst, HwInstruction** next) {
  if (inst->sourceCount < 2 || inst->destinationCount == 0) return 0;
  HwInstruction* members[MAX_REPEAT];
  bool crossed[MAX_REPEAT] = {};
  ChainPositions positions{};
  positions.operands = 2;
  members[0] = inst;
  const std::int32_t first[2] = {sourceRegisterInHalfUnits(state, inst, 0), sourceRegisterInHalfUnits(state, inst, 1)};
  positions.record(first);
  for (HwInstruction* m = inst->blockNext; m && positions.members < MAX_REPEAT; m = m->blockNext) {
    const HwInstruction* previous = members[positions.members - 1];
    if (m->opcode != HwOpcode::MULTIPLY_ADD || !samePredicates(m, inst) || previous->destinationCount == 0) break;
    bool isCrossed = false;
    // Factors may be swapped, since a product does not depend on their order. The direct match is
    // tried first; a crossed member records its source 1 as operand 0, so each operand's positions
    // stay comparable along the chain.
    if (!(isSameSourceKind(state, m, 0, inst, 0) && isSameSourceKind(state, m, 1, inst, 1))) {
      if (!(isSameSourceKind(state, m, 0, inst, 1) && isSameSourceKind(state, m, 1, inst, 0))) break;
      isCrossed = true;
    }
    // The sum must arrive unmodified from the member just before and die here, because the chain
    // keeps only its final result and no intermediate one could be read afterwards.
    if (!namesSameRegister(m->sources[2], previous->destinations[0]) || hasSourceModifier(state, m, 2) ||
        isLastUseOfSource(state, m, 2) == 0)
      break;
    crossed[positions.members] = isCrossed;
    members[positions.members] = m;
    const std::uint32_t a = isCrossed ? 1 : 0;
    const std::int32_t row[2] = {sourceRegisterInHalfUnits(state, m, a), sourceRegisterInHalfUnits(state, m, 1 - a)};
    positions.record(row);
  }
  if (positions.members == 1) return 0;
  // The chain may be cut short. Members past n stay in the block, and the first of them still
  // finds its addend in the destination taken over from member n - 1.
  const std::uint32_t n = positions.repeatable();
  if (n < 2) return 0;

  HwInstruction* chain = createInstruction(state);
  setOpcode(state, chain, HwOpcode::OPCODE_13_UNNAMED);
  // The head is the insertion anchor, so this must come before the loop below frees it.
  insertInstructionBefore(state, block, chain, inst);
  copyPredicate(state, chain, inst);
  chain->flags |= inst->flags & INST_FLAG3;
  std::uint32_t* w = paramWords(chain);
  // One set of modifiers per operand serves all repetitions; the kind check during collection made
  // the members agree with the head.
  const SourceModifiers a = *getSourceModifiers(state, inst, 0);
  const SourceModifiers b = *getSourceModifiers(state, inst, 1);
  w[0] = n;
  w[2] = a.negate;
  w[5] = a.absolute;
  w[3] = b.negate;
  w[6] = b.absolute;
  // Member k fills sources 2k and 2k + 1, so three members give six sources. A crossed member at k
  // = 1 puts its source 1 into slot 2 and its source 0 into slot 3.
  for (std::uint32_t k = 0; k < n; ++k) {
    HwInstruction* m = members[k];
    checkBackend(state, (m->flags & INST_FLAG3) == (chain->flags & INST_FLAG3));
    const std::uint32_t s = crossed[k] ? 1 : 0;
    moveSourceWithComponent(state, chain, 2 * k, m, s);
    moveSourceWithComponent(state, chain, 2 * k + 1, m, 1 - s);
    if (k == n - 1) {
      transferDestinationArgument(state, chain, 0, m, 0);
      chain->writeMasks[0] = m->writeMasks[0];
      chain->liveMasks[0] = m->liveMasks[0];
    }
    removeAndFree(state, block, m);
  }
  *next = chain->blockNext;
  return 1;
}

// Folds a run of dual instructions that accumulates two sums sharing one factor. The head writes
// both products to the internals, middle members add a product to each, and a closing member sends
// one sum to its destination and the other to an internal. Unless the whole run fits, it returns 0
// and changes nothing.
std::uint32_t formRepeatedOpcode26(BackendState* state, HwBlock* block, HwInstruction* inst, HwInstruction** next) {
  const std::uint32_t* w = dualWords(inst);
  if (w[DUAL_TWO_RESULTS] == 0 || w[DUAL_RESULT1_TO_INTERNAL0] == 0 || w[DUAL_RESULT2_TO_INTERNAL1] == 0 ||
      w[DUAL_RESULT1_UNIT] != DUAL_UNIT_MUL4)
    return 0;
  // Unit 4 multiplies the first two operands, unit 5 the first and third.
  const bool patternA = hasCoreFeature(state->core, CORE_FEATURE_DUAL_SLOT_LAYOUT);
  // With patternA the shared factor is slot 2 (unit 4 takes slots 0 and 2, unit 5 slots 1 and 2);
  // otherwise it is slot 0. The ORDERS table below brings the shared factor to the front in both
  // cases.
  const std::uint32_t pattern[5] = {DUAL_UNIT_MUL5, SELECT_SLOT0, patternA ? SELECT_SLOT2 : SELECT_SLOT1,
                                    patternA ? SELECT_SLOT1 : SELECT_SLOT0, SELECT_SLOT2};
  const std::uint32_t patternWords[5] = {DUAL_RESULT2_UNIT, DUAL_UNIT4_FIRST, DUAL_UNIT4_SECOND, DUAL_UNIT5_FIRST,
                                         DUAL_UNIT5_SECOND};
  for (std::uint32_t i = 0; i < 5; ++i)
    if (w[patternWords[i]] != pattern[i]) return 0;
  // In this layout slot 2 becomes source 0 of the run, so these kinds are turned down on the head;
  // the followers must then match its kind.
  if (patternA) {
    const HwArgument& s = inst->sources[2];
    if (s.isIndexed() || s.registerType == REG_IMMEDIATE || s.registerType == REG_HARDWARE_CONSTANT) return 0;
  }
  HwInstruction* members[MAX_DUAL_RUN];
  ChainPositions positions{};
  positions.operands = 3;
  auto recordPositions = [&](HwInstruction* m) {
    const std::int32_t row[3] = {sourceRegisterInHalfUnits(state, m, 0), sourceRegisterInHalfUnits(state, m, 1),
                                 sourceRegisterInHalfUnits(state, m, 2)};
    members[positions.members] = m;
    positions.record(row);
  };
  recordPositions(inst);
  bool ended = false;
  for (HwInstruction* m = inst->blockNext; m && positions.members < MAX_DUAL_RUN; m = m->blockNext) {
    if (m->opcode != DUAL_OPCODE || !samePredicates(m, inst)) break;
    bool sameKinds = true;
    for (std::uint32_t i = 0; i < DUAL_SLOT_COUNT; ++i) sameKinds = sameKinds && isSameSourceKind(state, m, i, inst, i);
    const std::uint32_t* mw = dualWords(m);
    // Every follower must add unit 4's product to internal 0 in unit 2 and unit 5's product to
    // internal 1 in unit 3, with neither internal negated, so that both sums carry through
    // unchanged.
    if (!sameKinds || mw[DUAL_UNIT4_FIRST] != pattern[1] || mw[DUAL_UNIT4_SECOND] != pattern[2] ||
        mw[DUAL_UNIT5_FIRST] != pattern[3] || mw[DUAL_UNIT5_SECOND] != SELECT_SLOT2 ||
        mw[DUAL_UNIT2_FIRST] != SELECT_UNIT4 || mw[DUAL_UNIT2_SECOND] != SELECT_INTERNAL0 ||
        mw[DUAL_UNIT3_FIRST] != SELECT_INTERNAL1 || mw[DUAL_UNIT3_SECOND] != SELECT_UNIT5 ||
        mw[DUAL_NEGATE_UNIT2_SECOND] != 0 || mw[DUAL_NEGATE_UNIT3_FIRST] != 0)
      break;
    const bool writesBoth = mw[DUAL_RESULT1_TO_INTERNAL0] != 0 && mw[DUAL_RESULT2_TO_INTERNAL1] != 0;
    if (writesBoth && mw[DUAL_RESULT1_UNIT] == DUAL_UNIT_ADD2 && mw[DUAL_RESULT2_UNIT] == DUAL_UNIT_ADD3 &&
        mw[DUAL_TWO_RESULTS] != 0) {
      recordPositions(m);
      continue;
    }
    // A closing member writes exactly one internal, and its destination must come from the other
    // adder, so both sums leave the run.
    const bool writesOne = (mw[DUAL_RESULT1_TO_INTERNAL0] != 0) != (mw[DUAL_RESULT2_TO_INTERNAL1] != 0);
    const std::uint32_t selector = mw[DUAL_RESULT1_TO_INTERNAL0] != 0 ? mw[DUAL_RESULT1_UNIT] : mw[DUAL_RESULT2_UNIT];
    const std::uint32_t source = mw[DUAL_DESTINATION0_SOURCE];
    const bool isAdder = source == DUAL_UNIT_ADD2 || source == DUAL_UNIT_ADD3;
    if (mw[DUAL_TWO_RESULTS] == 0 && writesOne && isAdder &&
        (selector == DUAL_UNIT_ADD2 || selector == DUAL_UNIT_ADD3) && selector != source) {
      recordPositions(m);
      ended = true;
    }
    break;
  }
  // Unlike the multiply chain, this run cannot be trimmed: only the closing member delivers a sum
  // to a real destination, so every recorded member must be repeatable.
  if (!ended || positions.members < 2 || positions.repeatable() < positions.members) return 0;

  HwInstruction* last = members[positions.members - 1];
  const std::uint32_t* lw = dualWords(last);
  const std::uint32_t lastSelector = lw[DUAL_RESULT1_TO_INTERNAL0] != 0 ? lw[DUAL_RESULT1_UNIT] : lw[DUAL_RESULT2_UNIT];
  // Destination 0 takes unit 3's sum here, so the last two operands swap: without patternA the
  // order becomes 0, 2, 1. Operand 1 of the run thus belongs to the sum that goes to destination 0
  // in either case.
  const bool crossed = lastSelector == DUAL_UNIT_ADD2 && lw[DUAL_DESTINATION0_SOURCE] == DUAL_UNIT_ADD3;
  static constexpr std::uint32_t ORDERS[4][3] = {{0, 1, 2}, {0, 2, 1}, {2, 0, 1}, {2, 1, 0}};
  const std::uint32_t* order = ORDERS[(patternA ? 2 : 0) + (crossed ? 1 : 0)];

  HwInstruction* run = createInstruction(state);
  setOpcodeWithDestinations(state, run, HwOpcode::OPCODE_15_UNNAMED, 2);
  insertInstructionBefore(state, block, run, inst);
  copyPredicate(state, run, inst);
  run->flags |= inst->flags & INST_FLAG3;
  std::uint32_t* rw = paramWords(run);
  rw[0] = positions.members;
  for (std::uint32_t i = 0; i < 3; ++i) {
    const SourceModifiers modifiers = *getSourceModifiers(state, inst, order[i]);
    rw[2 + i] = modifiers.negate;
    rw[5 + i] = modifiers.absolute;
  }
  transferDestinationArgument(state, run, 0, last, DUAL_SINGLE_RESULT);
  run->writeMasks[0] = last->writeMasks[0];
  run->liveMasks[0] = last->liveMasks[0];
  // The second sum stays in the internal the closing member wrote, 0 or 1. `lw` points into that
  // member, so it must be read before the loop below frees it.
  setDestinationRegister(state, run, 1, REG_BLOCK_LOCAL, lw[DUAL_RESULT1_TO_INTERNAL0] == 0 ? 1 : 0, FORMAT_WORD);
  run->liveMasks[1] = 15;
  const std::uint32_t count = positions.members;
  for (std::uint32_t k = 0; k < count; ++k) {
    HwInstruction* m = members[k];
    checkBackend(state, (m->flags & INST_FLAG3) == (run->flags & INST_FLAG3));
    // Each member supplies three consecutive sources in the same order as the modifier words:
    // member 2 fills sources 6 to 8.
    for (std::uint32_t i = 0; i < 3; ++i) moveSourceWithComponent(state, run, 3 * k + i, m, order[i]);
    removeAndFree(state, block, m);
  }
  *next = run->blockNext;
  return 1;
}

}  // namespace vorna
