// Combining an instruction with its only reader. In most patterns the first instruction
// takes over the reader's destination, predicate and preserved source, so the reader is
// left without a result and the caller removes it.
#include "machineopt/simplify/OnlyReaderCombining.h"

#include "machine/ArgumentQueries.h"
#include "machine/BackendError.h"
#include "machine/BackendState.h"
#include "machine/ChainEntry.h"
#include "machine/ChainQueries.h"
#include "machine/ChannelUsage.h"
#include "machine/HwInstruction.h"
#include "machine/HwOpcode.h"
#include "machine/HwOpcodeDescriptor.h"
#include "machine/HwPredicates.h"
#include "machine/OperandEditing.h"
#include "machine/RegisterChain.h"
#include "machine/Swizzle.h"
#include "machineopt/passes/OptimiserValueReaders.h"
#include "machineopt/simplify/OpcodeRules.h"
#include "machineopt/simplify/OptimiserHelpers.h"
#include "machineopt/simplify/PredicateMoves.h"

namespace vorna {

namespace {


// Words of a test (class 20): wrapped operation, result-combining code, test code.
constexpr std::uint32_t TEST_OPERATION_WORD = 0;
constexpr std::uint32_t TEST_CODE_WORD = 3;
constexpr std::uint32_t TEST_COMBINE_WORD = 4;
constexpr std::uint32_t TEST_RESULT_FORM_WORD = 5;

std::uint32_t* words(BackendState* state, const HwInstruction* inst) {
  checkBackend(state, inst->params != nullptr);
  return paramWords(inst);
}

// The hardware constants these patterns read and write, by the single-word bank numbers
// that the simplification rules use for them too.
constexpr std::uint32_t CONSTANT_TWO = 4;
constexpr std::uint32_t CONSTANT_ZERO = 48;

bool isHardwareConstant(const HwArgument& argument, std::uint32_t number) {
  return argument.registerType == REG_HARDWARE_CONSTANT && !argument.isIndexed() && argument.registerNumber == number;
}

// The conditions every pattern shares: matching predicates and a plain destination.
bool sharesConditions(const HwInstruction* inst, const HwInstruction* user) {
  if (!isUnpredicated(inst) && !samePredicates(inst, user)) return false;
  if (inst->destinationCount == 0 || inst->destinations[0].isIndexed()) return false;
  return user->destinationCount != 0;
}

// The source of the user through which alone it reads the instruction's result, or -1.
std::int32_t readerSlot(BackendState* state, const HwInstruction* inst, const HwInstruction* user) {
  return soleUseSourceIndex(state, user, &inst->destinations[0]);
}

// The instruction takes the user's predicate, destination 0 with its masks and its
// preserved source; the user keeps no result.
void takeOverResult(BackendState* state, HwInstruction* inst, HwInstruction* user) {
  clearPredicates(state, inst);
  copyPredicate(state, inst, user);
  transferDestinationArgument(state, inst, 0, user, 0);
  movePreservedSource(state, inst, 0, user, 0);
  inst->writeMasks[0] = user->writeMasks[0];
  inst->liveMasks[0] = user->liveMasks[0];
}

// Source i of the user, with its modifier record, becomes source j of the instruction.
void copyUserSource(BackendState* state, HwInstruction* inst, std::uint32_t j, const HwInstruction* user,
                    std::uint32_t i) {
  copySourceWithParams(state, inst, j, user, i);
}

// (a + b) + (-a) or an equivalent arrangement of signs: the add keeps b.
std::uint32_t combineCancellingAdds(BackendState* state, HwInstruction* inst, HwInstruction* user, std::uint32_t s,
                                    InstructionWorklist* list, CombineFlags* flags) {
  if ((state->optionBits >> 23 & 1) != 0) return 0;
  if (s > 1 || isSourceAbsolute(state, user, s)) return 0;
  const std::uint32_t other = 1 - s;
  std::int32_t cancelled = -1;
  for (std::uint32_t k = 0; k < 2; ++k) {
    if (!sameSourceIgnoringNegate(state, inst, k, user, other, nullptr)) continue;
    const std::uint32_t signs = isSourceNegated(state, inst, k) ^ isSourceNegated(state, user, s);
    if (signs == isSourceNegated(state, user, other)) continue;
    if (cancelled >= 0) return 0;
    cancelled = static_cast<std::int32_t>(k);
  }
  if (cancelled < 0) return 0;
  const HwArgument& cancelledOperand = user->sources[other];
  if (cancelledOperand.registerType <= REG_HARDWARE_2) flags->dead = 1;
  const std::uint32_t kept = 1 - static_cast<std::uint32_t>(cancelled);
  if (kept != 0) moveSourceWithParams(state, inst, 0, inst, kept);
  if (isSourceNegated(state, user, s)) toggleSourceNegate(state, inst, 0);
  const bool half = inst->sources[0].dataFormat == FORMAT_HALF;
  const SourceModifiers modifiers = *getSourceModifiers(state, inst, 0);
  if (modifiers.negate != 0 || modifiers.absolute != 0) {
    changeOpcodeKeepingParams(state, inst, HwOpcode::SINGLE_SOURCE);
  } else {
    const HwArgument value = inst->sources[0];
    setOpcodeWithDestinations(state, inst, half ? HwOpcode::UNPACK_HALF : HwOpcode::MOVE, inst->destinationCount);
    setSourceArgument(state, inst, 0, &value);
    if (half) setSourceComponent(state, inst, 0, modifiers.component);
  }
  takeOverResult(state, inst, user);
  queueInstructionOnce(state, list, inst);
  flags->queued = 1;
  if (half) flags->half = 1;
  return 1;
}

// The outcome of the user's wrapped value tested with its test code.
bool evaluateUserTest(BackendState* state, const HwInstruction* user, const std::uint32_t* values) {
  const std::uint32_t* p = paramWords(user);
  const std::uint32_t operation = p[TEST_OPERATION_WORD];
  const auto asFloat = [&](std::uint32_t i) {
    std::uint32_t bits = values[i];
    if (user->sources[i].dataFormat == FORMAT_HALF) {
      const std::uint32_t component = getSourceComponent(state, user, i);
      bits = widenHalfToFloatBits(component == 2 ? bits >> 16 : bits & 0xFFFFu);
    }
    float f;
    static_assert(sizeof f == sizeof bits);
    __builtin_memcpy(&f, &bits, sizeof f);
    return f;
  };
  float value = 0;
  switch (operation) {
    case HwOpcode::SINGLE_SOURCE: value = asFloat(0); break;
    case HwOpcode::ADD: value = asFloat(0) + asFloat(1); break;
    case HwOpcode::SUBTRACT: value = asFloat(0) - asFloat(1); break;
    default: raiseBackendErrorInCore(state);
  }
  const std::uint32_t code = p[TEST_CODE_WORD];
  checkBackend(state, code >= 1 && code <= 7);
  return evaluateFloatTest(state, code, value);
}

// p := t(x) read only as the predicate of a test whose outcome is known: one test that
// folds the second into the first under the old value of the second's destination.
std::uint32_t combineTestIntoConstantTest(BackendState* state, HwInstruction* inst, HwInstruction* user) {
  if (!isUnpredicated(inst) || user->destinationCount != 1 || inst->destinationCount != 1) return 0;
  if (isSoleUseByPredicate(state, user, &inst->destinations[0]) == 0) return 0;
  const std::uint32_t operation = paramWords(user)[TEST_OPERATION_WORD];
  if (operation != HwOpcode::SINGLE_SOURCE && operation != HwOpcode::ADD && operation != HwOpcode::SUBTRACT)
    return 0;
  std::uint32_t values[3] = {};
  if (readConstantSourceValues(state, user, values) == 0) return 0;
  if (user->predicateCount != 1 || isPredicatePerChannel(state, user)) return 0;
  const bool outcome = evaluateUserTest(state, user, values);
  const bool userNegated = isPredicateNegated(state, user);
  std::uint32_t* p = words(state, inst);
  if (!outcome != userNegated) {
    switch (p[TEST_COMBINE_WORD]) {
      case 4: p[TEST_COMBINE_WORD] = 5; break;
      case 5: p[TEST_COMBINE_WORD] = 4; break;
      case 6: p[TEST_COMBINE_WORD] = 7; break;
      case 7: p[TEST_COMBINE_WORD] = 6; break;
      default: break;
    }
    if (p[TEST_CODE_WORD] == 1) {
      // "always" has no opposite code: the opposite of "0 != 0" is never true.
      p[TEST_OPERATION_WORD] = HwOpcode::SINGLE_SOURCE;
      setSourceRegister(state, inst, 0, REG_HARDWARE_CONSTANT, CONSTANT_ZERO, FORMAT_WORD);
      p[TEST_CODE_WORD] = 7;
    } else {
      p[TEST_CODE_WORD] = negateComparison(state, p[TEST_CODE_WORD]);
    }
  }
  const HwArgument* preserved = user->preservedSources[0];
  HwArgument kept;
  const bool keeps = preserved != nullptr;
  if (keeps) {
    checkBackend(state, preserved->registerType == REG_PREDICATE);
    kept = *preserved;
  }
  clearPredicates(state, inst);
  transferDestinationArgument(state, inst, 0, user, 0);
  setPreservedSource(state, user, 0, nullptr);
  if (keeps) {
    setPreservedSource(state, inst, 0, &kept);
    // Where the old value q decides, the test must not write: q or t(x) when the second
    // test was true, q and not t(x) when it was false.
    setScalarPredicate(state, inst, kept.registerNumber, outcome);
  }
  inst->writeMasks[0] = user->writeMasks[0];
  inst->liveMasks[0] = user->liveMasks[0];
  return 1;
}

// A register test read by "x | 0 == 0" (or "!= 0") becomes the predicate test itself.
std::uint32_t combineRegisterTestIntoOrTest(BackendState* state, HwInstruction* inst, HwInstruction* user) {
  const std::uint32_t* u = paramWords(user);
  if (u[TEST_OPERATION_WORD] != HwOpcode::OR || user->destinationCount != 1) return 0;
  if (user->sources[1].registerType != REG_IMMEDIATE || user->sources[1].registerNumber != 0) return 0;
  const std::uint32_t userCode = u[TEST_CODE_WORD];
  if (userCode != 4 && userCode != 7) return 0;
  if (isSoleUseBySource(state, user, 0, &inst->destinations[0]) == 0) return 0;
  setDestinationCount(state, inst, 1);
  changeOpcodeKeepingParams(state, inst, HwOpcode::TEST);
  takeOverResult(state, inst, user);
  std::uint32_t* p = words(state, inst);
  p[TEST_RESULT_FORM_WORD] = 0;
  if (userCode == 4) p[TEST_CODE_WORD] = negateComparison(state, p[TEST_CODE_WORD]);
  return 1;
}

// not x read by a two-source bitwise operation: the operation inverts x itself.
std::uint32_t combineNotIntoBitwise(BackendState* state, HwInstruction* inst, HwInstruction* user, std::uint32_t s) {
  if (getOpcodeDescriptor(state, user->opcode).paramClass != 33 || user->opcode == HwOpcode::NOT) return 0;
  if (s > 1) return 0;
  const std::uint32_t invert = paramWords(user)[0];
  if (s != 1 && invert != 0) return 0;
  // Read in source 0, the inverted value changes sides: only and, xor and or allow it.
  if (s == 0 && (user->opcode < HwOpcode::AND || user->opcode > HwOpcode::OR)) return 0;
  const std::uint32_t other = 1 - s;
  const std::uint32_t opcode = user->opcode;
  setOpcodeWithDestinations(state, inst, opcode, inst->destinationCount);
  moveSourceWithParams(state, inst, 1, inst, 0);
  copyUserSource(state, inst, 0, user, other);
  paramWords(inst)[0] = invert == 0 ? 1 : 0;
  takeOverResult(state, inst, user);
  return 1;
}

// A half of a 16-bit product read by a 32-bit add: a 32-bit multiply-add of the halves.
std::uint32_t combineHalfProductIntoAdd(BackendState* state, HwInstruction* inst, HwInstruction* user,
                                        std::uint32_t s) {
  const std::uint32_t live = inst->liveMasks[0];
  if ((live != 0x3 && live != 0xC) || s > 1 || isSourceAbsolute(state, user, s)) return 0;
  // A reader that reads other channels than the product's half is left alone.
  if (getSourceReadMask(state, user, s) != live) return 0;
  const std::uint32_t high = live == 0xC ? 1 : 0;
  std::uint32_t forms[2];
  SourceModifiers records[2];
  for (std::uint32_t k = 0; k < 2; ++k) {
    forms[k] = paramWords(inst)[k];
    records[k] = *getSourceModifiers(state, inst, k);
  }
  HwArgument operands[2] = {inst->sources[0], inst->sources[1]};
  setOpcodeWithDestinations(state, inst, HwOpcode::MULTIPLY_ADD, inst->destinationCount);
  for (std::uint32_t k = 0; k < 2; ++k) {
    setSourceArgument(state, inst, k, &operands[k]);
    SourceModifiers record = records[k];
    record.component = 0;
    if (forms[k] != 3) {
      checkBackend(state, operands[k].dataFormat == FORMAT_HALF);
      record.component = halfComponentOfKind(state, forms[k], high);
    }
    *getSourceModifiers(state, inst, k) = record;
  }
  copyUserSource(state, inst, 2, user, 1 - s);
  if (isSourceNegated(state, user, s)) toggleSourceNegate(state, inst, 0);
  takeOverResult(state, inst, user);
  return 1;
}

// a x b read only as the addend of a multiply-add.
std::uint32_t combineProductIntoMultiplyAdd(BackendState* state, HwInstruction* inst, HwInstruction* user) {
  if (isSourceAbsolute(state, user, 2)) return 0;
  const bool addendNegated = isSourceNegated(state, user, 2) != 0;
  if (sameSourceOperand(state, inst, 0, inst, 1)) {
    // a x a + c x d
    if (addendNegated) return 0;
    changeOpcodeKeepingParams(state, inst, HwOpcode::OPCODE_11_UNNAMED);
    copyUserSource(state, inst, 1, user, 0);
    copyUserSource(state, inst, 2, user, 1);
  } else if (sameSourceOperand(state, user, 0, user, 1)) {
    // x x x + a x b
    changeOpcodeKeepingParams(state, inst, HwOpcode::OPCODE_11_UNNAMED);
    moveSourceWithParams(state, inst, 2, inst, 1);
    moveSourceWithParams(state, inst, 1, inst, 0);
    copyUserSource(state, inst, 0, user, 0);
    if (addendNegated) toggleSourceNegate(state, inst, 1);
  } else {
    return 0;
  }
  takeOverResult(state, inst, user);
  return 1;
}

// a x b read by a product with 2.0: (d + d) x e.
std::uint32_t combineProductWithTwo(BackendState* state, HwInstruction* inst, HwInstruction* user, std::uint32_t s) {
  if (s > 1 || !isHardwareConstant(user->sources[1 - s], CONSTANT_TWO)) return 0;
  const bool flip = (isSourceNegated(state, user, 0) ^ isSourceNegated(state, user, 1)) != 0;
  const std::uint32_t doubled = isDirectRegisterOperand(state, inst, &inst->sources[0]) ? 0 : 1;
  changeOpcodeKeepingParams(state, inst, HwOpcode::OPCODE_10_UNNAMED);
  moveSourceWithParams(state, inst, 2, inst, 1 - doubled);
  if (doubled != 0) moveSourceWithParams(state, inst, 0, inst, 1);
  copySourceWithParams(state, inst, 1, inst, 0);
  if (flip) toggleSourceNegate(state, inst, 2);
  takeOverResult(state, inst, user);
  return 1;
}

// a x b read by an add: a multiply-add.
std::uint32_t combineProductIntoAdd(BackendState* state, HwInstruction* inst, HwInstruction* user, std::uint32_t s) {
  if (s > 1 || isSourceAbsolute(state, user, s)) return 0;
  changeOpcodeKeepingParams(state, inst, HwOpcode::MULTIPLY_ADD);
  copyUserSource(state, inst, 2, user, 1 - s);
  if (isSourceNegated(state, user, s)) toggleSourceNegate(state, inst, 0);
  takeOverResult(state, inst, user);
  return 1;
}

// a +- b read through both sources of an add: 2.0 x (a +- b).
std::uint32_t combineDoubledSum(BackendState* state, HwInstruction* inst, HwInstruction* user) {
  if (soleUseSourceIndex(state, user, &inst->destinations[0]) >= 0) return 0;
  std::uint32_t sources = 0, preserved = 0;
  if (collectUsesWithinInstruction(state, user, inst->destinations[0].registerType,
                                   inst->destinations[0].registerNumber, &sources, &preserved) == 0)
    return 0;
  if (sources != 0x3 || preserved != 0) return 0;
  if (isSourceAbsolute(state, user, 0) || isSourceAbsolute(state, user, 1)) return 0;
  const std::uint32_t negated = isSourceNegated(state, user, 0);
  if (negated != isSourceNegated(state, user, 1)) return 0;
  if (inst->opcode == HwOpcode::SUBTRACT) toggleSourceNegate(state, inst, 1);
  changeOpcodeKeepingParams(state, inst, HwOpcode::OPCODE_10_UNNAMED);
  setSourceRegister(state, inst, 2, REG_HARDWARE_CONSTANT, CONSTANT_TWO, FORMAT_WORD);
  *getSourceModifiers(state, inst, 2) = SourceModifiers{negated, 0, 0};
  takeOverResult(state, inst, user);
  return 1;
}

// Vector instruction words: a swizzle per source, then negate and absolute per source.
constexpr std::uint32_t VECTOR_NEGATE_WORD = 4;
constexpr std::uint32_t VECTOR_ABSOLUTE_WORD = 5;
constexpr std::uint32_t VECTOR_TEST_CODE_WORD = 20;
constexpr std::uint32_t VECTOR_RESULT_FORM_WORD = 21;
constexpr std::uint32_t SELECT_TEST_CODE_WORD = 23;
// A vector test of result form 5 writes 1.0 where it holds and 0 elsewhere.
constexpr std::uint32_t RESULT_FORM_NUMBERS = 5;
constexpr std::uint32_t ONE_FLOAT = 0x3F800000;
constexpr std::uint32_t ONE_HALF_FLOAT = 0x3C00;

bool selectsConstantOn(std::uint32_t swizzle, std::uint32_t mask) {
  for (std::uint32_t c = 0; c < 4; ++c)
    if ((mask >> c & 1u) != 0 && swizzleSelector(swizzle, c) > 3) return true;
  return false;
}

constexpr std::uint32_t VECTOR_TEST_OPERATION_WORD = 19;
constexpr std::uint32_t VECTOR_FORMAT_WORD = 12;

// The constant queries read channel values in the one- and two-value formats only.
bool hasConstantFormat(const std::uint32_t* p, std::uint32_t k) {
  return p[VECTOR_FORMAT_WORD + k] == FORMAT_WORD || p[VECTOR_FORMAT_WORD + k] == FORMAT_HALF;
}

// A test of a + 0 (a vector test wrapping the vector add) whose numbers only select: the
// select tests a itself. 1 when the test became the select.
std::uint32_t selectOnTestedOperand(BackendState* state, HwInstruction* inst, HwInstruction* user,
                                    std::uint32_t userCode) {
  std::uint32_t* p = words(state, inst);
  const VectorSourceQueries& queries = installableVectorSourceQueries();
  if (p[VECTOR_TEST_OPERATION_WORD] != HwOpcode::VECTOR_ADD || queries.sourceEqualsConstantInAllChannels == nullptr)
    return 0;
  std::int32_t kept = -1;
  for (std::uint32_t z = 0; z < 2 && kept < 0; ++z)
    if (hasConstantFormat(p, z) && queries.sourceEqualsConstantInAllChannels(state, inst, z, 0))
      kept = static_cast<std::int32_t>(1 - z);
  if (kept < 0) return 0;
  const std::uint32_t k = static_cast<std::uint32_t>(kept);
  if (p[VECTOR_ABSOLUTE_WORD + 2 * k] != 0) return 0;
  std::uint32_t code = p[VECTOR_TEST_CODE_WORD];
  if (code < 2 || code > 7) return 0;
  // -a tested against zero is a tested with the operands exchanged.
  if (p[VECTOR_NEGATE_WORD + 2 * k] != 0) {
    static constexpr std::uint32_t MIRRORED[8] = {0, 1, 5, 6, 4, 2, 3, 7};
    code = MIRRORED[code];
  }
  if (userCode == 4) code = negateComparison(state, code);
  if (k != 0) copyVectorSourceGroup(state, inst, 0, inst, k);
  p[VECTOR_NEGATE_WORD] = 0;
  p[0] = composeSwizzles(p[0], words(state, user)[0]);
  changeOpcodeKeepingParams(state, inst, HwOpcode::VECTOR_SELECT);
  copyVectorSourceGroup(state, inst, 1, user, 1);
  copyVectorSourceGroup(state, inst, 2, user, 2);
  p = words(state, inst);
  p[VECTOR_TEST_OPERATION_WORD] = 0;
  p[VECTOR_TEST_CODE_WORD] = 0;
  p[VECTOR_RESULT_FORM_WORD] = 0;
  p[SELECT_TEST_CODE_WORD] = code;
  takeOverResult(state, inst, user);
  return 1;
}

// Words of the vector parameter block these patterns read besides the per-source ones: the
// upper-pair flags (bit k for source k) and the destination channel offset.
constexpr std::uint32_t VECTOR_UPPER_PAIR_WORD = 16;
constexpr std::uint32_t VECTOR_CHANNEL_OFFSET_WORD = 17;
constexpr std::uint32_t VECTOR_SOURCE_RECORDS = 5;
// Constant selectors that a composed swizzle would read twice, once per factor: 2.0 x 2.0
// and 0.5 x 0.5 are not what the add read. 0 and 1.0 square to themselves.
constexpr SwizzleSelector SELECTOR_TWO = 6;
constexpr SwizzleSelector SELECTOR_HALF = 7;

// A vector product read only by a vector add: one vector multiply-add. The product's
// factors are read through the add's swizzle of the product; the multiply-add lists
// fewer swizzles per source than the multiply and the add, so the pair stays apart when a
// composed swizzle (or the addend's own) has no encoding there.
std::uint32_t combineVectorProductIntoAdd(BackendState* state, HwInstruction* inst, HwInstruction* user,
                                          std::uint32_t slot) {
  // The product's register read through one channel record rather than a source head is
  // not the value the product's lanes hold: left alone.
  if (slot % VECTOR_SOURCE_RECORDS != 0) return 0;
  const std::uint32_t k = slot / VECTOR_SOURCE_RECORDS;
  const std::uint32_t* u = words(state, user);
  std::uint32_t* p = words(state, inst);
  if (k > 1 || u[VECTOR_ABSOLUTE_WORD + 2 * k] != 0) return 0;
  if (inst->destinationCount != 1 || user->destinationCount != 1) return 0;
  if (inst->writeMasks[0] != getSourceReadMask(state, user, slot)) return 0;
  if (p[VECTOR_CHANNEL_OFFSET_WORD] != 0 || (u[VECTOR_UPPER_PAIR_WORD] >> k & 1) != 0) return 0;
  // The multiply and the add each read a 16-bit operand beside a 32-bit result in their
  // two-source forms; the three-source form cannot, so such a pair stays apart.
  const std::uint32_t other = 1 - k;
  if (user->destinations[0].dataFormat == FORMAT_WORD &&
      (p[VECTOR_FORMAT_WORD] == FORMAT_HALF || p[VECTOR_FORMAT_WORD + 1] == FORMAT_HALF ||
       u[VECTOR_FORMAT_WORD + other] == FORMAT_HALF))
    return 0;
  const Swizzle readSwizzle = u[k];
  for (std::uint32_t c = 0; c < 4; ++c) {
    if ((user->writeMasks[0] >> c & 1) == 0) continue;
    const SwizzleSelector selector = swizzleSelector(readSwizzle, c);
    if (selector == SELECTOR_TWO || selector == SELECTOR_HALF) return 0;
  }
  const VectorSourceQueries& queries = installableVectorSourceQueries();
  if (queries.findSupportedSwizzle == nullptr) return 0;
  std::uint32_t lanes = 0;
  getSourceReadChannels(state, user, other, &lanes, nullptr);
  Swizzle swizzles[3] = {composeSwizzles(p[0], readSwizzle), composeSwizzles(p[1], readSwizzle), u[other]};
  for (std::uint32_t f = 0; f < 3; ++f)
    if (!queries.findSupportedSwizzle(state, inst, HwOpcode::VECTOR_MULTIPLY_ADD, f, swizzles[f], lanes,
                                      &swizzles[f]))
      return 0;
  const std::uint32_t negated = u[VECTOR_NEGATE_WORD + 2 * k];
  const std::uint32_t offset = u[VECTOR_CHANNEL_OFFSET_WORD];
  const std::uint32_t upper = u[VECTOR_UPPER_PAIR_WORD] >> other & 1;
  changeOpcodeKeepingParams(state, inst, HwOpcode::VECTOR_MULTIPLY_ADD);
  copyVectorSourceGroup(state, inst, 2, user, other);
  p = words(state, inst);
  for (std::uint32_t f = 0; f < 3; ++f) p[f] = swizzles[f];
  p[VECTOR_UPPER_PAIR_WORD] = (p[VECTOR_UPPER_PAIR_WORD] & ~4u) | upper << 2;
  p[VECTOR_CHANNEL_OFFSET_WORD] = offset;
  if (negated != 0) p[VECTOR_NEGATE_WORD] ^= 1;
  takeOverResult(state, inst, user);
  return 1;
}

// An operand that reads the same value wherever it is read in the block of `inst`: a
// constant, or registers that a single definition outside that block writes.
bool isBlockInvariantOperand(BackendState* state, const HwArgument& a, const HwInstruction* inst) {
  if (a.registerType == REG_NONE || a.registerType == REG_IMMEDIATE || a.registerType == REG_IMMEDIATE_VECTOR ||
      a.registerType == REG_HARDWARE_CONSTANT)
    return !a.isIndexed();
  if (a.registerType != REG_TEMPORARY || a.isIndexed()) return false;
  const RegisterChain* chain = findRegisterChainOrNone(state, REG_TEMPORARY, a.registerNumber);
  if (chain == nullptr || chain->definition == nullptr) return false;
  for (const ChainEntry* entry = chain->firstEntry; entry != nullptr; entry = entry->next)
    if (entry != chain->definition && (entry->kind == ENTRY_DESTINATION || entry->kind == ENTRY_IMPLICIT_DEFINITION))
      return false;
  std::uint32_t index = 0;
  const HwInstruction* definition = getDefiningInstruction(chain, &index);
  return definition != nullptr && definition->block != inst->block;
}

// The vector add becomes a move of source k (its swizzle and negation, no absolute), read
// in the given format; the move goes on the simplification list.
void turnAddIntoMoveOfSlot(BackendState* state, HwInstruction* user, std::uint32_t k, Swizzle swizzle,
                           std::uint32_t format, InstructionWorklist* list, CombineFlags* flags) {
  std::uint32_t* u = words(state, user);
  const std::uint32_t negated = u[VECTOR_NEGATE_WORD + 2 * k];
  const std::uint32_t upper = u[VECTOR_UPPER_PAIR_WORD] >> k & 1;
  if (k != 0) copyVectorSourceGroup(state, user, 0, user, k);
  changeOpcodeKeepingParams(state, user, HwOpcode::VECTOR_MOVE);
  u = words(state, user);
  u[0] = swizzle;
  u[VECTOR_NEGATE_WORD] = negated;
  u[VECTOR_ABSOLUTE_WORD] = 0;
  u[VECTOR_NEGATE_WORD + 2] = 0;
  u[VECTOR_ABSOLUTE_WORD + 2] = 0;
  u[VECTOR_FORMAT_WORD] = format;
  u[VECTOR_UPPER_PAIR_WORD] = upper;
  queueInstructionOnce(state, list, user);
  flags->queued = 1;
}

// x - floor(x) (or x - floor(y)) read only by an add: the add of what cancels the
// fraction's first operand is the whole part alone, and an add of 0 - floor(y) is
// c - floor(y). The add stays as a move of the rewritten fraction; the result is 0.
std::uint32_t combineFractionIntoAdd(BackendState* state, HwInstruction* inst, HwInstruction* user,
                                     std::uint32_t slot, InstructionWorklist* list, CombineFlags* flags) {
  if (slot % VECTOR_SOURCE_RECORDS != 0) return 0;
  const std::uint32_t k = slot / VECTOR_SOURCE_RECORDS;
  if (k > 1 || inst->destinationCount != 1 || user->destinationCount != 1) return 0;
  std::uint32_t* p = words(state, inst);
  const std::uint32_t* u = words(state, user);
  if (u[VECTOR_ABSOLUTE_WORD + 2 * k] != 0 || (getSourceReadMask(state, user, slot) & ~inst->writeMasks[0]) != 0)
    return 0;
  // A negated read would leave the add as a negated move, which its readers cannot take
  // over: the pair would only trade the add for that move (and a zero to load).
  if (u[VECTOR_NEGATE_WORD + 2 * k] != 0) return 0;
  const VectorSourceQueries& queries = installableVectorSourceQueries();
  if (queries.vectorSourcesEqual == nullptr || queries.sourceEqualsConstantInAllChannels == nullptr) return 0;
  const std::uint32_t other = 1 - k;
  std::uint32_t lanes = 0;
  getSourceReadChannels(state, user, k, &lanes, nullptr);
  const std::uint32_t destinationFormat = inst->destinations[0].dataFormat;
  if (queries.vectorSourcesEqual(state, inst, 0, inst, 1, false, false) &&
      queries.vectorSourcesEqual(state, user, other, inst, 0, true, true)) {
    // The add's other operand must read, in every lane, what the fraction's first operand
    // read in the lane the add reads of the fraction.
    bool same = true;
    for (std::uint32_t c = 0; c < 4 && same; ++c) {
      if ((lanes >> c & 1) == 0) continue;
      const SwizzleSelector read = swizzleSelector(u[k], c);
      same = read <= 3 && swizzleSelector(u[other], c) == swizzleSelector(p[0], read) &&
             swizzleSelector(p[0], read) <= 3;
    }
    if (same && p[VECTOR_NEGATE_WORD] != u[VECTOR_NEGATE_WORD + 2 * other]) {
      setZeroVectorSource(state, inst, 0, p[VECTOR_FORMAT_WORD]);
      turnAddIntoMoveOfSlot(state, user, k, u[k], destinationFormat, list, flags);
      return 0;
    }
  }
  // 0 - floor(y) + c. Only the first operand may be the zero: a zero second operand leaves
  // x - floor(0) = x, which a c in its place would floor.
  if (p[VECTOR_FORMAT_WORD] != FORMAT_WORD && p[VECTOR_FORMAT_WORD] != FORMAT_HALF) return 0;
  if (!queries.sourceEqualsConstantInAllChannels(state, inst, 0, 0)) return 0;
  for (std::uint32_t c = 0; c < 4; ++c)
    if ((lanes >> c & 1) != 0 && swizzleSelector(u[k], c) != c) return 0;
  if (p[VECTOR_FORMAT_WORD] == FORMAT_WORD && u[VECTOR_FORMAT_WORD + other] != FORMAT_WORD) return 0;
  // The fraction now reads c where it stands, which must hold the value the add read.
  for (std::uint32_t r = 0; r < VECTOR_SOURCE_RECORDS; ++r)
    if (!isBlockInvariantOperand(state, user->sources[VECTOR_SOURCE_RECORDS * other + r], inst)) return 0;
  if ((u[VECTOR_UPPER_PAIR_WORD] >> other & 1) != 0) return 0;
  copyVectorSourceGroup(state, inst, 0, user, other);
  p = words(state, inst);
  p[VECTOR_UPPER_PAIR_WORD] &= ~1u;
  turnAddIntoMoveOfSlot(state, user, k, SWIZZLE_XYZW, destinationFormat, list, flags);
  return 0;
}

}  // namespace

std::uint32_t halfComponentOfKind(BackendState* state, std::uint32_t form, std::uint32_t highHalf) {
  switch (form) {
    case 0: return highHalf != 0 ? 2 : 0;
    case 1: return 0;
    case 2: return 2;
    default: raiseBackendErrorInCore(state);
  }
}

std::uint32_t composeComponentSelectors(BackendState* state, std::uint32_t outer, std::uint32_t inner) {
  checkBackend(state, inner != 3);
  if (outer == 0) return inner;
  checkBackend(state, outer <= 3);
  return outer;
}

std::uint32_t mergeMultiplyIntoAdd(BackendState* state, HwInstruction* inst, HwInstruction* user) {
  checkBackend(state, inst->opcode == HwOpcode::HALF_MULTIPLY && user->opcode == HwOpcode::HALF_ADD);
  if (!sharesConditions(inst, user)) return 0;
  const std::int32_t found = readerSlot(state, inst, user);
  if (found < 0 || found > 1) return 0;
  const std::uint32_t s = static_cast<std::uint32_t>(found);
  if (isSourceAbsolute(state, user, s)) return 0;
  const std::uint32_t readForm = paramWords(user)[s];
  checkBackend(state, readForm != 3);
  changeOpcodeKeepingParams(state, inst, HwOpcode::HALF_MULTIPLY_ADD);
  std::uint32_t* p = words(state, inst);
  const std::uint32_t* u = paramWords(user);
  setSourceArgument(state, inst, 2, &user->sources[1 - s]);
  p[2] = u[1 - s];
  for (std::uint32_t w = 0; w < 3; ++w) p[9 + w] = u[3 + 3 * (1 - s) + w];
  if (isSourceNegated(state, user, s)) toggleSourceNegate(state, inst, 0);
  if (readForm == 1 || readForm == 2)
    for (std::uint32_t k = 0; k < 2; ++k) p[k] = composeComponentSelectors(state, readForm, p[k]);
  takeOverResult(state, inst, user);
  return 1;
}

namespace {

bool wrapsSelectableValue(const HwInstruction* inst) {
  const std::uint32_t operation = paramWords(inst)[TEST_OPERATION_WORD];
  return operation == HwOpcode::SINGLE_SOURCE || operation == HwOpcode::OR;
}

}  // namespace

std::uint32_t mergeTestIntoSelect(BackendState* state, HwInstruction* inst, HwInstruction* user) {
  checkBackend(state, inst->opcode == HwOpcode::TEST_TO_REGISTER && user->opcode == HwOpcode::SELECT_INTEGER);
  if (!sharesConditions(inst, user) || user->destinationCount != 1) return 0;
  std::uint32_t* p = words(state, inst);
  const std::uint32_t operation = p[TEST_OPERATION_WORD];
  if (operation == HwOpcode::SINGLE_SOURCE) {
    if (inst->sources[0].dataFormat != FORMAT_WORD) return 0;
  } else if (operation == HwOpcode::OR) {
    if (inst->sources[1].registerType != REG_IMMEDIATE || inst->sources[1].registerNumber != 0) return 0;
  } else {
    raiseBackendErrorInCore(state);
  }
  const std::uint32_t code = p[TEST_CODE_WORD];
  if (code != 3 && code != 4 && code != 5 && code != 7) return 0;
  const std::uint32_t userCode = paramWords(user)[0];
  if (userCode != 4 && userCode != 7) return 0;
  if (isSoleUseBySource(state, user, 0, &inst->destinations[0]) == 0) return 0;
  const HwArgument operand = inst->sources[0];
  setOpcodeWithDestinations(state, inst, operation == HwOpcode::SINGLE_SOURCE ? HwOpcode::SELECT_FLOAT
                                                                               : HwOpcode::SELECT_INTEGER, 1);
  setSourceArgument(state, inst, 0, &operand);
  copySourceArgument(state, inst, 1, user, 1);
  copySourceArgument(state, inst, 2, user, 2);
  paramWords(inst)[0] = userCode == 4 ? negateComparison(state, code) : code;
  takeOverResult(state, inst, user);
  return 1;
}

namespace {

// The byte-mask test (185) is a number test (184) whose selects (173) all read it straight
// through; it writes a mask of the channels where the test holds (result form 1) into the
// first half of a 64-bit register pair, and the mask selects (174) that became its readers
// take the mask in their argument 1 (the first channel record of source 0) and pick
// sources 1 and 2 with the codes their selects had. A mask select therefore picks what its
// select picked on the test's 1.0 and 0: the pair merges under the same rules, the mask
// test turning back into the number test, which has one destination and writes in the
// format of the select's destination. The second half of the pair is never read.
constexpr std::uint32_t RESULT_FORM_BYTE_MASK = 1;
constexpr std::int32_t NUMBER_SELECTOR_SLOT = 0;
constexpr std::int32_t BYTE_MASK_SELECTOR_SLOT = 1;

bool isUnread(const HwArgument& argument) {
  const RegisterChain* chain = argument.registerInfo != nullptr ? argument.registerInfo->chain : nullptr;
  if (chain == nullptr) return true;
  for (const ChainEntry* e = chain->firstEntry; e != nullptr; e = e->next)
    if (e->kind != ENTRY_DESTINATION) return false;
  return true;
}

}  // namespace

std::uint32_t mergeTestIntoVectorSelect(BackendState* state, HwInstruction* inst, HwInstruction* user) {
  const bool byteMask = inst->opcode == HwOpcode::VECTOR_TEST_BYTE_MASK;
  checkBackend(state, (inst->opcode == HwOpcode::VECTOR_TEST_MASK || byteMask) && isUnpredicated(inst));
  std::uint32_t* p = words(state, inst);
  if (byteMask) {
    checkBackend(state, p[VECTOR_RESULT_FORM_WORD] == RESULT_FORM_BYTE_MASK);
    if (user->opcode != HwOpcode::OPCODE_174_UNNAMED || inst->destinationCount != 2 ||
        !isUnread(inst->destinations[1]))
      return 0;
  } else if (user->opcode != HwOpcode::VECTOR_SELECT || p[VECTOR_RESULT_FORM_WORD] != RESULT_FORM_NUMBERS ||
             inst->destinationCount != 1) {
    return 0;
  }
  std::uint32_t* u = words(state, user);
  const std::uint32_t code = u[SELECT_TEST_CODE_WORD];
  if ((code != 4 && code != 7) || !isUnpredicated(user) || user->destinationCount != 1) return 0;
  if (inst->destinations[0].isIndexed()) return 0;
  const std::int32_t selectorSlot = byteMask ? BYTE_MASK_SELECTOR_SLOT : NUMBER_SELECTOR_SLOT;
  if (soleUseSourceIndex(state, user, &inst->destinations[0]) != selectorSlot) return 0;
  const std::uint32_t written = user->writeMasks[0];
  if (u[VECTOR_NEGATE_WORD] != 0 || u[VECTOR_ABSOLUTE_WORD] != 0 || selectsConstantOn(u[0], written)) return 0;
  const std::uint32_t numberFormat = byteMask ? user->destinations[0].dataFormat : inst->destinations[0].dataFormat;
  const std::uint32_t one = numberFormat == FORMAT_HALF ? ONE_HALF_FLOAT : ONE_FLOAT;
  const auto plain = [&](std::uint32_t k) { return u[VECTOR_NEGATE_WORD + 2 * k] == 0; };
  const auto proves = [&](std::uint32_t k, std::uint32_t value) {
    return plain(k) && hasConstantFormat(u, k) && provesSourceChannelsConstant(state, user, k, written, value) != 0;
  };
  bool oneFirst = false;
  if (proves(1, one) && proves(2, 0)) oneFirst = true;
  else if (proves(1, 0) && proves(2, one)) oneFirst = false;
  else return byteMask ? 0 : selectOnTestedOperand(state, inst, user, code);
  // The select picks its source 1 where the test's number is not zero (code 7) or zero
  // (code 4): the numbers themselves when that is one, else their opposite.
  const bool negate = (code == 4) == oneFirst;
  if (negate && (p[VECTOR_TEST_CODE_WORD] < 2 || p[VECTOR_TEST_CODE_WORD] > 7)) return 0;
  if (byteMask) {
    changeOpcodeKeepingParams(state, inst, HwOpcode::VECTOR_TEST_MASK);
    setDestinationCount(state, inst, 1);
    p = words(state, inst);
    p[VECTOR_RESULT_FORM_WORD] = RESULT_FORM_NUMBERS;
  }
  if (negate) p[VECTOR_TEST_CODE_WORD] = negateComparison(state, p[VECTOR_TEST_CODE_WORD]);
  const std::uint32_t selector = u[0];
  takeOverResult(state, inst, user);
  p[0] = composeSwizzles(p[0], selector);
  p[1] = composeSwizzles(p[1], selector);
  return 1;
}

std::uint32_t combineWithOnlyUser(BackendState* state, HwInstruction* inst, HwInstruction* user,
                                  InstructionWorklist* list, CombineFlags* flags) {
  if (!sharesConditions(inst, user)) return 0;
  const std::int32_t slot = readerSlot(state, inst, user);
  const std::uint32_t s = static_cast<std::uint32_t>(slot);
  switch (inst->opcode) {
    case HwOpcode::ADD:
      if (user->opcode != HwOpcode::ADD) return 0;
      if (slot >= 0) return combineCancellingAdds(state, inst, user, s, list, flags);
      return combineDoubledSum(state, inst, user);
    case HwOpcode::SUBTRACT:
      return user->opcode == HwOpcode::ADD && slot < 0 ? combineDoubledSum(state, inst, user) : 0;
    case HwOpcode::TEST:
      return user->opcode == HwOpcode::TEST ? combineTestIntoConstantTest(state, inst, user) : 0;
    case HwOpcode::TEST_TO_REGISTER:
      if (user->opcode == HwOpcode::TEST) return combineRegisterTestIntoOrTest(state, inst, user);
      // The select merge takes tests of a plain value or of an OR only.
      if (user->opcode == HwOpcode::SELECT_INTEGER && wrapsSelectableValue(inst))
        return mergeTestIntoSelect(state, inst, user);
      return 0;
    case HwOpcode::NOT:
      return slot >= 0 ? combineNotIntoBitwise(state, inst, user, s) : 0;
    case HwOpcode::HALF_MULTIPLY:
      if (user->opcode == HwOpcode::HALF_ADD) return mergeMultiplyIntoAdd(state, inst, user);
      if (user->opcode == HwOpcode::ADD && slot >= 0) return combineHalfProductIntoAdd(state, inst, user, s);
      return 0;
    case HwOpcode::VECTOR_MULTIPLY:
      if (user->opcode != HwOpcode::VECTOR_ADD || slot < 0) return 0;
      return combineVectorProductIntoAdd(state, inst, user, s);
    case HwOpcode::VECTOR_FRACTION:
      if (user->opcode != HwOpcode::VECTOR_ADD || slot < 0) return 0;
      return combineFractionIntoAdd(state, inst, user, s, list, flags);
    case HwOpcode::MULTIPLY:
      if (slot < 0) return 0;
      if (user->opcode == HwOpcode::MULTIPLY_ADD)
        return s == 2 ? combineProductIntoMultiplyAdd(state, inst, user) : 0;
      if (user->opcode == HwOpcode::MULTIPLY) return combineProductWithTwo(state, inst, user, s);
      if (user->opcode == HwOpcode::ADD) return combineProductIntoAdd(state, inst, user, s);
      return 0;
    default:
      return 0;
  }
}

}  // namespace vorna
