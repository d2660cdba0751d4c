// The pair-combining pass of one block. It views the block through its dependency graph:
// an instruction whose only dependent is also the only reader of its result may merge
// with it. Merged nodes keep the graph consistent, so re-emitting the block in dependency
// order places each merged instruction where both halves of the pair may stand.
#include "machineopt/simplify/InstructionPairCombining.h"

#include <cstring>
#include <initializer_list>

#include "machine/BackendCallees.h"
#include "machine/BackendError.h"
#include "machine/BackendState.h"
#include "machine/ChainEntry.h"
#include "machine/ChainQueries.h"
#include "machine/ChannelUsage.h"
#include "machine/CoreDescription.h"
#include "machine/DeadDefinitions.h"
#include "machine/DependencyGraph.h"
#include "machine/HwFunction.h"
#include "machine/HwInstruction.h"
#include "machine/HwOpcode.h"
#include "machine/HwOpcodeDescriptor.h"
#include "machine/HwPredicates.h"
#include "machine/InstructionPlacement.h"
#include "machine/InstructionWorklist.h"
#include "machine/OperandEditing.h"
#include "machine/RegisterChain.h"
#include "machine/Swizzle.h"
#include "machineopt/passes/OptimiserValueReaders.h"
#include "machineopt/simplify/OnlyReaderCombining.h"
#include "machineopt/simplify/OpcodeRules.h"
#include "machineopt/simplify/OptimiserHelpers.h"
#include "machineopt/simplify/PredicateMoves.h"
#include "machineopt/simplify/SimplificationEngine.h"

namespace vorna {

namespace {

constexpr std::uint32_t CONSTANT_TWO = 4;
constexpr std::uint32_t CONSTANT_HALF = 14;
constexpr std::uint32_t CONSTANT_ZERO = 48;
constexpr std::uint32_t CONSTANT_ONE = 52;
constexpr std::uint32_t ONE_FLOAT_BITS = 0x3F800000;
// Words of a test (class 20): wrapped operation, test code, result form.
constexpr std::uint32_t TEST_OPERATION_WORD = 0;
constexpr std::uint32_t TEST_CODE_WORD = 3;
constexpr std::uint32_t TEST_RESULT_FORM_WORD = 5;
// The state option under which sums are not rearranged.
constexpr std::uint32_t OPTION_STRICT_ARITHMETIC = 23;

struct PassFlags {
  std::uint32_t merged = 0;
  std::uint32_t moveRefresh = 0;
  CombineFlags combine;
};

std::uint32_t* words(BackendState* state, const HwInstruction* inst) {
  checkBackend(state, inst->params != nullptr);
  return paramWords(inst);
}

bool isConstantNumber(const HwArgument& a, std::uint32_t number) {
  return a.registerType == REG_HARDWARE_CONSTANT && !a.isIndexed() && a.registerNumber == number;
}

bool isSelect(std::uint32_t opcode) { return opcode == HwOpcode::SELECT_FLOAT || opcode == HwOpcode::SELECT_INTEGER; }

// The chain of the temporary that destination 0 of `inst` alone defines, or null.
RegisterChain* resultChain(BackendState* state, const HwInstruction* inst) {
  if (inst->destinationCount == 0) return nullptr;
  const HwArgument& d = inst->destinations[0];
  if (d.registerType != REG_TEMPORARY || d.isIndexed()) return nullptr;
  RegisterChain* chain = findRegisterChainOrNone(state, REG_TEMPORARY, d.registerNumber);
  if (chain == nullptr || chain->definition == nullptr || chain->definition->owner != inst) return nullptr;
  return chain;
}

// The sources of `user` that read the result of `inst` when `user` is its only reader and
// reads it through sources only; 0 otherwise.
std::uint32_t sourcesReadingOnlyBy(BackendState* state, const HwInstruction* inst, const HwInstruction* user) {
  const RegisterChain* chain = resultChain(state, inst);
  if (chain == nullptr) return 0;
  std::uint32_t mask = 0;
  for (const ChainEntry* entry = chain->firstEntry; entry != nullptr; entry = entry->next) {
    if (entry == chain->definition) continue;
    if (entry->owner != user || entry->kind != ENTRY_SOURCE || entry->index >= 32) return 0;
    mask |= 1u << entry->index;
  }
  return mask;
}

// The instruction takes the user's destination 0 with its masks and its preserved source,
// and, with `predicate`, the user's predicate.
void takeDestination(BackendState* state, HwInstruction* inst, HwInstruction* user, bool predicate) {
  if (predicate) {
    clearPredicates(state, inst);
    copyPredicate(state, inst, user);
  }
  transferDestinationArgument(state, inst, 0, user, 0);
  movePreservedSource(state, inst, 0, user, 0);
  inst->writeMasks[0] = user->writeMasks[0];
  inst->liveMasks[0] = user->liveMasks[0];
}

// An unpack that widens a [0, 1] value read as 2x - 1: the signed unpack does both.
std::uint32_t mergeUnpackIntoSignedScale(BackendState* state, HwInstruction* inst, HwInstruction* user) {
  if (words(state, inst)[2] == 0 || !isUnpredicated(user) || user->preservedSources[0] != nullptr) return 0;
  const std::int32_t slot = soleUseSourceIndex(state, user, &inst->destinations[0]);
  if (slot < 0 || slot > 1) return 0;
  const std::uint32_t s = static_cast<std::uint32_t>(slot);
  if (isSourceNegated(state, user, s) || isSourceAbsolute(state, user, s)) return 0;
  const std::uint32_t other = 1 - s;
  if (user->opcode == HwOpcode::MULTIPLY_ADD) {
    // x * 2.0 - 1.0
    if (!isConstantNumber(user->sources[other], CONSTANT_TWO) || hasSourceModifier(state, user, other)) return 0;
    if (!isConstantNumber(user->sources[2], CONSTANT_ONE) || !isSourceNegated(state, user, 2) ||
        isSourceAbsolute(state, user, 2))
      return 0;
  } else {
    // (x - 0.5) * 2.0
    if (!isConstantNumber(user->sources[other], CONSTANT_HALF) || !isSourceNegated(state, user, other) ||
        isSourceAbsolute(state, user, other))
      return 0;
    if (!isConstantNumber(user->sources[2], CONSTANT_TWO) || hasSourceModifier(state, user, 2)) return 0;
  }
  changeOpcodeKeepingParams(state, inst, HwOpcode::OPCODE_85_UNNAMED);
  takeDestination(state, inst, user, false);
  return 1;
}

// A clamp to [.., 1.0] or [0.0, ..] read only by the saturating conversion: the clamp is
// a copy. The conversion stays; 1 when the clamp changed.
std::uint32_t dropClampBeforeSaturation(BackendState* state, HwInstruction* inst, HwInstruction* user,
                                        InstructionWorklist* list, PassFlags* flags) {
  if (inst->destinationCount == 0 || !isUnpredicated(user) || words(state, user)[2] == 0) return 0;
  const std::uint32_t bound = inst->opcode == HwOpcode::OPCODE_22_UNNAMED ? CONSTANT_ONE : CONSTANT_ZERO;
  std::int32_t kept = -1;
  for (std::uint32_t k = 0; k < 2 && kept < 0; ++k)
    if (isConstantNumber(inst->sources[k], bound) && (bound == CONSTANT_ZERO || !isSourceNegated(state, inst, k)))
      kept = static_cast<std::int32_t>(1 - k);
  if (kept < 0 || sourcesReadingOnlyBy(state, inst, user) == 0) return 0;
  const std::uint32_t k = static_cast<std::uint32_t>(kept);
  if (hasSourceModifier(state, inst, k)) return 0;
  const HwArgument value = inst->sources[k];
  const std::uint32_t component = getSourceComponent(state, inst, k);
  const bool half = value.dataFormat == FORMAT_HALF;
  setOpcodeWithDestinations(state, inst, half ? HwOpcode::SINGLE_SOURCE : HwOpcode::MOVE, inst->destinationCount);
  setSourceArgument(state, inst, 0, &value);
  if (half) setSourceComponent(state, inst, 0, component);
  queueInstructionOnce(state, list, inst);
  flags->combine.queued = 1;
  return 1;
}

// The value of a known constant operand: hardware constants 48 (0.0) and 52 (1.0), by
// their numbers whatever bank layout the target uses, and, with `immediates`, immediates.
bool knownConstant(const HwArgument& a, bool immediates, std::uint32_t* value) {
  if (a.isIndexed()) return false;
  if (isConstantNumber(a, CONSTANT_ZERO)) *value = 0;
  else if (isConstantNumber(a, CONSTANT_ONE)) *value = ONE_FLOAT_BITS;
  else if (immediates && a.registerType == REG_IMMEDIATE && a.dataFormat == FORMAT_WORD) *value = a.registerNumber;
  else return false;
  return true;
}

// The values of a select's sources 1 and 2 when both are known constants.
bool selectValues(BackendState* state, const HwInstruction* inst, bool immediates, std::uint32_t* values) {
  for (std::uint32_t k = 1; k <= 2; ++k)
    if (hasSourceModifier(state, inst, k) || !knownConstant(inst->sources[k], immediates, &values[k - 1]))
      return false;
  return true;
}

// A select's test on a value: floats for 131, signed integers (8 tests as 3, 9 as 5) for 134.
bool selectTestOutcome(BackendState* state, std::uint32_t opcode, std::uint32_t code, std::uint32_t bits) {
  if (opcode == HwOpcode::SELECT_FLOAT) {
    checkBackend(state, code >= 1 && code <= 7);
    float value;
    std::memcpy(&value, &bits, sizeof value);
    return evaluateFloatTest(state, code, value);
  }
  checkBackend(state, code >= 1 && code <= 9);
  return evaluateIntegerTest(state, code, static_cast<std::int32_t>(bits));
}

// A select between 0.0 and 1.0 read as a factor: the product selects between 0 and the
// other factor.
std::uint32_t mergeSelectIntoProduct(BackendState* state, HwInstruction* inst, HwInstruction* user) {
  std::uint32_t values[2];
  if (!selectValues(state, inst, false, values)) return 0;
  const std::uint32_t reading = sourcesReadingOnlyBy(state, inst, user);
  if (reading == 0 || (reading & ~3u) != 0) return 0;
  for (std::uint32_t k = 0; k < 2; ++k) {
    if ((reading >> k & 1) != 0 ? isSourceNegated(state, user, k) != 0 : hasSourceModifier(state, user, k)) return 0;
    if ((reading >> k & 1) != 0 && isSourceAbsolute(state, user, k) != 0) return 0;
  }
  if (reading != 3) {
    const std::uint32_t other = reading == 1 ? 1 : 0;
    const HwArgument& factor = user->sources[other];
    if (factor.dataFormat != FORMAT_WORD || getSourceComponent(state, user, other) != 0) return 0;
    for (std::uint32_t k = 1; k <= 2; ++k)
      if (isConstantNumber(inst->sources[k], CONSTANT_ONE)) copySourceArgument(state, inst, k, user, other);
  }
  takeDestination(state, inst, user, true);
  return 1;
}

// A select of constants read as the selector of another select: one select, or a move
// when the outer test comes out the same for both values.
std::uint32_t mergeSelectIntoSelect(BackendState* state, HwInstruction* inst, HwInstruction* user,
                                    InstructionWorklist* list, PassFlags* flags) {
  std::uint32_t values[2];
  if (!isUnpredicated(user) || !selectValues(state, inst, true, values)) return 0;
  if (isSoleUseBySource(state, user, 0, &inst->destinations[0]) == 0) return 0;
  checkBackend(state, user->destinationCount == 1);
  const std::uint32_t userCode = words(state, user)[0];
  const bool onTrue = selectTestOutcome(state, user->opcode, userCode, values[0]);
  const bool onFalse = selectTestOutcome(state, user->opcode, userCode, values[1]);
  if (onTrue == onFalse) {
    const HwArgument value = user->sources[onTrue ? 1 : 2];
    SourceModifiers modifiers{};
    if (const SourceModifiers* record = getSourceModifiers(state, user, onTrue ? 1 : 2)) modifiers = *record;
    if (modifiers.negate != 0 || modifiers.absolute != 0) return 0;
    setOpcodeWithDestinations(state, inst, HwOpcode::MOVE, 1);
    setSourceArgument(state, inst, 0, &value);
    takeDestination(state, inst, user, false);
    queueInstructionOnce(state, list, inst);
    flags->combine.queued = 1;
    return 1;
  }
  std::uint32_t* p = words(state, inst);
  if (!onTrue) {
    if (p[0] < 2 || p[0] > 7) return 0;
    p[0] = negateComparison(state, p[0]);
  }
  copySourceWithParams(state, inst, 1, user, 1);
  copySourceWithParams(state, inst, 2, user, 2);
  takeDestination(state, inst, user, false);
  return 1;
}

// The value of source i of a wrapped test operation read as a float or an integer.
bool knownOperand(BackendState* state, const HwInstruction* inst, std::uint32_t i, std::uint32_t* bits) {
  return !hasSourceModifier(state, inst, i) && knownConstant(inst->sources[i], true, bits);
}

float asFloat(std::uint32_t bits) {
  float value;
  std::memcpy(&value, &bits, sizeof value);
  return value;
}

// The outcome of the user's wrapped operation and test with `value` in the sources `reading`.
bool wrappedTestOutcome(BackendState* state, const HwInstruction* user, std::uint32_t reading, std::uint32_t value,
                        const std::uint32_t* operands) {
  const std::uint32_t* p = paramWords(user);
  std::uint32_t in[2];
  for (std::uint32_t k = 0; k < 2; ++k) in[k] = (reading >> k & 1) != 0 ? value : operands[k];
  const std::uint32_t code = p[TEST_CODE_WORD];
  switch (p[TEST_OPERATION_WORD]) {
    case HwOpcode::SINGLE_SOURCE: return selectTestOutcome(state, HwOpcode::SELECT_FLOAT, code, in[0]);
    case HwOpcode::ADD: return evaluateFloatTest(state, code, asFloat(in[0]) + asFloat(in[1]));
    case HwOpcode::SUBTRACT: return evaluateFloatTest(state, code, asFloat(in[0]) - asFloat(in[1]));
    case HwOpcode::MULTIPLY: return evaluateFloatTest(state, code, asFloat(in[0]) * asFloat(in[1]));
    case HwOpcode::OR: return selectTestOutcome(state, HwOpcode::SELECT_INTEGER, code, in[0] | in[1]);
    default: raiseBackendErrorInCore(state);
  }
}

// A select of constants tested by a predicate test: the test reads the select's own
// selector, or becomes a constant predicate.
std::uint32_t mergeSelectIntoTest(BackendState* state, HwInstruction* inst, HwInstruction* user,
                                  InstructionWorklist* list, PassFlags* flags) {
  std::uint32_t values[2];
  if (!isUnpredicated(user) || !selectValues(state, inst, true, values)) return 0;
  // A register test (28) writes its outcome in the result form of word 5; only form 3 is
  // taken, and only when the outcome depends on the select, since a register has no
  // constant predicate to move.
  const bool registerTest = user->opcode == HwOpcode::TEST_TO_REGISTER;
  if ((user->opcode != HwOpcode::TEST && !registerTest) || user->destinationCount != 1) return 0;
  if (registerTest && paramWords(user)[TEST_RESULT_FORM_WORD] != 3) return 0;
  const std::uint32_t operation = paramWords(user)[TEST_OPERATION_WORD];
  const std::uint32_t sourceCount = operation == HwOpcode::SINGLE_SOURCE ? 1 : 2;
  if (operation != HwOpcode::SINGLE_SOURCE && operation != HwOpcode::ADD && operation != HwOpcode::SUBTRACT &&
      operation != HwOpcode::MULTIPLY && operation != HwOpcode::OR)
    return 0;
  const std::uint32_t reading = sourcesReadingOnlyBy(state, inst, user);
  if (reading == 0 || (reading >> sourceCount) != 0) return 0;
  std::uint32_t operands[2] = {};
  for (std::uint32_t k = 0; k < sourceCount; ++k) {
    if ((reading >> k & 1) != 0) {
      if (hasSourceModifier(state, user, k)) return 0;
    } else if (!knownOperand(state, user, k, &operands[k])) {
      return 0;
    }
  }
  const std::uint32_t code = paramWords(user)[TEST_CODE_WORD];
  if (code < 1 || code > (operation == HwOpcode::OR ? 9u : 7u)) return 0;
  const bool onTrue = wrappedTestOutcome(state, user, reading, values[0], operands);
  const bool onFalse = wrappedTestOutcome(state, user, reading, values[1], operands);
  const std::uint32_t selectCode = words(state, inst)[0];
  if (onTrue != onFalse && !onTrue && (selectCode < 2 || selectCode > 7)) return 0;
  if (onTrue == onFalse && registerTest) return 0;
  if (onTrue == onFalse) {
    setOpcodeWithDestinations(state, inst, HwOpcode::PREDICATE_MOVE, 1);
    setSourceRegister(state, inst, 0, REG_CONSTANT_PREDICATE, onTrue ? 1 : 0, FORMAT_WORD);
    queueInstructionOnce(state, list, inst);
  } else {
    const bool integer = inst->opcode == HwOpcode::SELECT_INTEGER;
    const HwArgument selector = inst->sources[0];
    setOpcodeWithDestinations(state, inst, registerTest ? HwOpcode::TEST_TO_REGISTER : HwOpcode::TEST, 1);
    setSourceArgument(state, inst, 0, &selector);
    std::uint32_t* p = words(state, inst);
    if (registerTest) p[TEST_RESULT_FORM_WORD] = 3;
    p[TEST_OPERATION_WORD] = integer ? HwOpcode::OR : HwOpcode::SINGLE_SOURCE;
    if (integer) setSourceRegister(state, inst, 1, REG_IMMEDIATE, 0, FORMAT_WORD);
    p[TEST_CODE_WORD] = onTrue ? selectCode : negateComparison(state, selectCode);
  }
  takeDestination(state, inst, user, false);
  flags->combine.queued = 1;
  flags->moveRefresh = 1;
  return 1;
}

// Words of a vector test and a vector select that the select patterns rewrite.
constexpr std::uint32_t VECTOR_RESULT_FORM_WORD = 21;
constexpr std::uint32_t SELECT_TEST_CODE_WORD = 23;
constexpr std::uint32_t RESULT_FORM_MASK = 4;
constexpr std::uint32_t RESULT_FORM_NUMBERS = 5;

// A vector test read as the mask of a mask select (175): the test writes 1.0 and 0
// instead, and the select picks by "not zero" (173, code 7), which reads the same; then
// the test may take over the select.
std::uint32_t mergeTestIntoMaskSelect(BackendState* state, HwInstruction* inst, HwInstruction* user) {
  if (!isUnpredicated(user) || inst->destinationCount != 1 || inst->destinations[0].isIndexed()) return 0;
  if (soleUseSourceIndex(state, user, &inst->destinations[0]) != 0) return 0;
  if ((getSourceReadMask(state, user, 0) & ~inst->writeMasks[0]) != 0) return 0;
  std::uint32_t* p = words(state, inst);
  if (p[VECTOR_RESULT_FORM_WORD] != RESULT_FORM_MASK && p[VECTOR_RESULT_FORM_WORD] != RESULT_FORM_NUMBERS) return 0;
  p[VECTOR_RESULT_FORM_WORD] = RESULT_FORM_NUMBERS;
  changeOpcodeKeepingParams(state, user, HwOpcode::VECTOR_SELECT);
  words(state, user)[SELECT_TEST_CODE_WORD] = 7;
  return mergeTestIntoVectorSelect(state, inst, user);
}

// Vector sources: five argument records each; per source a swizzle word, negate and
// absolute words and a format word.
constexpr std::uint32_t vectorSwizzleWord(std::uint32_t k) { return k; }
constexpr std::uint32_t vectorNegateWord(std::uint32_t k) { return 4 + 2 * k; }
constexpr std::uint32_t vectorAbsoluteWord(std::uint32_t k) { return 5 + 2 * k; }
constexpr std::uint32_t vectorFormatWord(std::uint32_t k) { return 12 + k; }
constexpr Swizzle IDENTITY_SWIZZLE = 0x688;

// The constant value of channel c of vector source k, when the source is known in it.
bool vectorChannelConstant(BackendState* state, const HwInstruction* inst, std::uint32_t k, std::uint32_t c,
                           std::uint32_t* value) {
  const VectorSourceQueries& queries = installableVectorSourceQueries();
  const std::uint32_t format = words(state, inst)[vectorFormatWord(k)];
  if (queries.getConstantChannelValue == nullptr || (format != FORMAT_WORD && format != FORMAT_HALF)) return false;
  return queries.getConstantChannelValue(state, inst, k, c, value);
}

// A select of a non-zero and a zero constant read as the mask of a mask select (175):
// the select picks the reader's values itself. The reader must read the select's
// channels in place, since the select's condition is read per channel as it stands.
std::uint32_t mergeConstantSelectIntoMaskSelect(BackendState* state, HwInstruction* inst, HwInstruction* user) {
  if (!isUnpredicated(user) || inst->destinationCount != 1 || user->destinationCount != 1 ||
      inst->destinations[0].isIndexed())
    return 0;
  if (soleUseSourceIndex(state, user, &inst->destinations[0]) != 0) return 0;
  const std::uint32_t written = user->writeMasks[0];
  if ((getSourceReadMask(state, user, 0) & ~inst->writeMasks[0]) != 0 || (written & ~inst->writeMasks[0]) != 0)
    return 0;
  const std::uint32_t* u = words(state, user);
  if (u[vectorNegateWord(0)] != 0 || u[vectorAbsoluteWord(0)] != 0) return 0;
  for (std::uint32_t c = 0; c < 4; ++c)
    if ((written >> c & 1) != 0 && swizzleSelector(u[0], c) != swizzleSelector(IDENTITY_SWIZZLE, c)) return 0;
  // 0 and -0 are zero in both formats; the sign bit is the top bit of the value read.
  const auto isZero = [&](std::uint32_t k, std::uint32_t value) {
    const std::uint32_t sign = words(state, inst)[vectorFormatWord(k)] == FORMAT_HALF ? 0x8000u : 0x80000000u;
    return (value & ~sign) == 0;
  };
  std::int32_t zeroFirst = -1;
  for (std::uint32_t c = 0; c < 4; ++c) {
    if ((written >> c & 1) == 0) continue;
    std::uint32_t values[2];
    if (!vectorChannelConstant(state, inst, 1, c, &values[0]) || !vectorChannelConstant(state, inst, 2, c, &values[1]))
      return 0;
    const bool zero1 = isZero(1, values[0]), zero2 = isZero(2, values[1]);
    if (zero1 == zero2) return 0;
    const std::int32_t order = zero1 ? 1 : 0;
    if (zeroFirst >= 0 && zeroFirst != order) return 0;
    zeroFirst = order;
  }
  if (zeroFirst < 0) return 0;
  std::uint32_t* p = words(state, inst);
  if (zeroFirst == 1) {
    if (p[SELECT_TEST_CODE_WORD] < 2 || p[SELECT_TEST_CODE_WORD] > 7) return 0;
    p[SELECT_TEST_CODE_WORD] = negateComparison(state, p[SELECT_TEST_CODE_WORD]);
  }
  copyVectorSourceGroup(state, inst, 1, user, 1);
  copyVectorSourceGroup(state, inst, 2, user, 2);
  takeDestination(state, inst, user, true);
  return 1;
}

// Words of a vector test besides its result form: the wrapped opcode, the test code and
// the form of its destinations.
constexpr std::uint32_t VECTOR_INNER_OPCODE_WORD = 19;
constexpr std::uint32_t VECTOR_TEST_CODE_WORD = 20;
constexpr std::uint32_t VECTOR_FORM_WORD = 22;
constexpr std::uint32_t VECTOR_UPPER_PAIR_WORD = 16;
constexpr std::uint32_t VECTOR_TEST_RECORDS = 5;

// A channel value of a vector source as a float: 16-bit values widened, then the
// source's absolute and negate modifiers applied.
float vectorChannelFloat(BackendState* state, const HwInstruction* inst, std::uint32_t k, std::uint32_t bits) {
  const std::uint32_t* p = words(state, inst);
  if (p[vectorFormatWord(k)] == FORMAT_HALF) bits = widenHalfToFloatBits(bits & 0xFFFFu);
  float value = asFloat(bits);
  if (p[vectorAbsoluteWord(k)] != 0) value = value < 0 ? -value : value;
  if (p[vectorNegateWord(k)] != 0) value = -value;
  return value;
}

// The values a vector test's slot k may read from the instruction it reads: per channel of
// that instruction, one where its condition holds and one where it does not.
struct ConditionValues {
  float whenTrue[4];
  float whenFalse[4];
};

// Whether the vector test `user` (wrapping the vector add) comes out differently for the
// two values in every channel it reads through slot k, always in the same sense: then it
// tests the condition itself, inverted when `inverted` is set.
bool testFollowsCondition(BackendState* state, const HwInstruction* user, std::uint32_t k,
                          const ConditionValues& values, bool* inverted) {
  const std::uint32_t* u = words(state, user);
  const std::uint32_t code = u[VECTOR_TEST_CODE_WORD];
  if (u[VECTOR_INNER_OPCODE_WORD] != HwOpcode::VECTOR_ADD || code < 2 || code > 7) return false;
  if ((u[VECTOR_UPPER_PAIR_WORD] & 3u) != 0) return false;
  std::uint32_t lanes = 0;
  getSourceReadChannels(state, user, k, &lanes, nullptr);
  if (lanes == 0) return false;
  const std::uint32_t other = 1 - k;
  std::int32_t sense = -1;
  for (std::uint32_t c = 0; c < 4; ++c) {
    if ((lanes >> c & 1) == 0) continue;
    const SwizzleSelector read = swizzleSelector(u[k], c);
    std::uint32_t bits = 0;
    if (read > 3 || !vectorChannelConstant(state, user, other, c, &bits)) return false;
    // The slot's own modifiers apply to what the instruction wrote.
    const auto slotValue = [&](float v) {
      if (u[vectorAbsoluteWord(k)] != 0) v = v < 0 ? -v : v;
      return u[vectorNegateWord(k)] != 0 ? -v : v;
    };
    const float addend = vectorChannelFloat(state, user, other, bits);
    const bool onTrue = evaluateFloatTest(state, code, slotValue(values.whenTrue[read]) + addend);
    const bool onFalse = evaluateFloatTest(state, code, slotValue(values.whenFalse[read]) + addend);
    if (onTrue == onFalse) return false;
    const std::int32_t thisSense = onTrue ? 0 : 1;
    if (sense >= 0 && sense != thisSense) return false;
    sense = thisSense;
  }
  *inverted = sense == 1;
  return true;
}

// The reader of a vector test or select that may take its place: an unpredicated vector
// test of the vector add, reading the instruction through one source head within what it
// writes. A test with four destinations keeps only its first; the others must be empty.
// The slot read goes to k.
bool isVectorTestReader(BackendState* state, const HwInstruction* inst, const HwInstruction* user,
                        std::uint32_t* k) {
  if (!isUnpredicated(user) || inst->destinationCount != 1 || inst->destinations[0].isIndexed()) return false;
  if (user->opcode == HwOpcode::VECTOR_TEST) {
    if (user->destinationCount != 4) return false;
    for (std::uint32_t d = 1; d < 4; ++d)
      if (user->destinations[d].registerType != REG_NONE) return false;
  } else if (user->opcode != HwOpcode::VECTOR_TEST_MASK || user->destinationCount != 1) {
    return false;
  }
  checkBackend(state, user->sourceCount == 2 * VECTOR_TEST_RECORDS);
  const std::int32_t slot = soleUseSourceIndex(state, user, &inst->destinations[0]);
  if (slot < 0 || static_cast<std::uint32_t>(slot) % VECTOR_TEST_RECORDS != 0) return false;
  *k = static_cast<std::uint32_t>(slot) / VECTOR_TEST_RECORDS;
  return (getSourceReadMask(state, user, static_cast<std::uint32_t>(slot)) & ~inst->writeMasks[0]) == 0;
}

// The swizzles of the instruction's sources `count` composed with the reader's swizzle of
// slot k, when the reader's opcode can encode them on the lanes it reads.
bool composeEncodableSwizzles(BackendState* state, const HwInstruction* inst, const HwInstruction* user,
                              std::uint32_t k, std::uint32_t count, Swizzle* out) {
  const VectorSourceQueries& queries = installableVectorSourceQueries();
  if (queries.findSupportedSwizzle == nullptr) return false;
  std::uint32_t lanes = 0;
  getSourceReadChannels(state, user, k, &lanes, nullptr);
  const Swizzle read = words(state, user)[k];
  for (std::uint32_t f = 0; f < count; ++f)
    if (!queries.findSupportedSwizzle(state, user, user->opcode, f, composeSwizzles(words(state, inst)[f], read),
                                      lanes, &out[f]))
      return false;
  return true;
}

// The instruction takes the vector test's opcode, destinations and form: a test with four
// destinations keeps its first (the others empty) and result form 0; a one-destination
// test keeps the reader's result form.
void becomeReaderTest(BackendState* state, HwInstruction* inst, HwInstruction* user) {
  const std::uint32_t* u = words(state, user);
  const std::uint32_t resultForm = user->opcode == HwOpcode::VECTOR_TEST ? 0 : u[VECTOR_RESULT_FORM_WORD];
  const std::uint32_t form = u[VECTOR_FORM_WORD];
  changeOpcodeKeepingParams(state, inst, user->opcode);
  setDestinationCount(state, inst, user->destinationCount);
  for (std::uint32_t d = 1; d < inst->destinationCount; ++d) {
    inst->writeMasks[d] = 0;
    inst->liveMasks[d] = 0;
  }
  takeDestination(state, inst, user, false);
  std::uint32_t* p = words(state, inst);
  p[VECTOR_INNER_OPCODE_WORD] = HwOpcode::VECTOR_ADD;
  p[VECTOR_RESULT_FORM_WORD] = resultForm;
  p[VECTOR_FORM_WORD] = form;
}

// A vector test writing 1.0 and 0 read only by another test of the vector add: when that
// test comes out by the first one's condition alone, the first tests for it.
std::uint32_t mergeNumberTestIntoTest(BackendState* state, HwInstruction* inst, HwInstruction* user) {
  std::uint32_t k = 0;
  if (words(state, inst)[VECTOR_RESULT_FORM_WORD] != RESULT_FORM_NUMBERS || !isVectorTestReader(state, inst, user, &k))
    return 0;
  ConditionValues values{};
  for (std::uint32_t c = 0; c < 4; ++c) {
    values.whenTrue[c] = 1.0f;
    values.whenFalse[c] = 0.0f;
  }
  bool inverted = false;
  Swizzle swizzles[2];
  if (!testFollowsCondition(state, user, k, values, &inverted) ||
      !composeEncodableSwizzles(state, inst, user, k, 2, swizzles))
    return 0;
  std::uint32_t code = words(state, inst)[VECTOR_TEST_CODE_WORD];
  if (inverted) {
    if (code < 2 || code > 7) return 0;
    code = negateComparison(state, code);
  }
  const std::uint32_t inner = words(state, inst)[VECTOR_INNER_OPCODE_WORD];
  becomeReaderTest(state, inst, user);
  std::uint32_t* p = words(state, inst);
  p[VECTOR_INNER_OPCODE_WORD] = inner;
  p[VECTOR_TEST_CODE_WORD] = code;
  p[vectorSwizzleWord(0)] = swizzles[0];
  p[vectorSwizzleWord(1)] = swizzles[1];
  return 1;
}

// A select of two constant vectors read only by a test of the vector add: when the test
// comes out by the select's condition alone, it tests the condition (plus zero) itself.
std::uint32_t mergeConstantSelectIntoTest(BackendState* state, HwInstruction* inst, HwInstruction* user) {
  std::uint32_t k = 0;
  if (!isVectorTestReader(state, inst, user, &k)) return 0;
  const std::uint32_t* p = words(state, inst);
  if ((p[VECTOR_UPPER_PAIR_WORD] & 7u) != 0) return 0;
  ConditionValues values{};
  for (std::uint32_t c = 0; c < 4; ++c) {
    std::uint32_t bits[2] = {};
    if (!vectorChannelConstant(state, inst, 1, c, &bits[0]) || !vectorChannelConstant(state, inst, 2, c, &bits[1])) {
      // Equal values: a reader of this channel does not follow the condition.
      values.whenTrue[c] = values.whenFalse[c] = 0.0f;
      continue;
    }
    values.whenTrue[c] = vectorChannelFloat(state, inst, 1, bits[0]);
    values.whenFalse[c] = vectorChannelFloat(state, inst, 2, bits[1]);
  }
  std::uint32_t code = p[SELECT_TEST_CODE_WORD];
  if (code < 2 || code > 7) return 0;
  bool inverted = false;
  Swizzle swizzle;
  if (!testFollowsCondition(state, user, k, values, &inverted) ||
      !composeEncodableSwizzles(state, inst, user, k, 1, &swizzle))
    return 0;
  if (inverted) code = negateComparison(state, code);
  const std::uint32_t format = p[vectorFormatWord(0)];
  becomeReaderTest(state, inst, user);
  setZeroVectorSource(state, inst, 1, format);
  std::uint32_t* q = words(state, inst);
  q[vectorSwizzleWord(0)] = swizzle;
  q[VECTOR_TEST_CODE_WORD] = code;
  q[SELECT_TEST_CODE_WORD] = 0;
  // The select's third source is gone with the test's two.
  q[vectorNegateWord(2)] = 0;
  q[vectorAbsoluteWord(2)] = 0;
  return 1;
}

// A float-to-integer conversion read only by the narrowing of its integer: one
// conversion that narrows directly, unsigned or signed by the conversion's flag word. The
// vector cores take it in the vector form, whose single source reads the operand from its
// first channel record with the identity swizzle.
std::uint32_t mergeConversionIntoNarrowing(BackendState* state, HwInstruction* inst, HwInstruction* user) {
  constexpr std::uint32_t VECTOR_CORE_FEATURE = 27;
  constexpr std::uint32_t VECTOR_SOURCE_RECORDS = 5;
  if (!isUnpredicated(user) || inst->destinationCount == 0 || user->destinationCount == 0) return 0;
  if (inst->destinations[0].isIndexed() || isSoleUseBySource(state, user, 0, &inst->destinations[0]) == 0) return 0;
  const bool isSigned = words(state, inst)[0] != 0;
  const HwArgument operand = inst->sources[0];
  if (!hasCoreFeature(state->core, VECTOR_CORE_FEATURE)) {
    setOpcodeWithDestinations(state, inst, isSigned ? HwOpcode::OPCODE_62_UNNAMED : HwOpcode::OPCODE_60_UNNAMED, 1);
    setSourceArgument(state, inst, 0, &operand);
    setSourceRegister(state, inst, 1, REG_IMMEDIATE, 0, FORMAT_WORD);
  } else {
    setOpcodeWithDestinations(state, inst, isSigned ? HwOpcode::OPCODE_203_UNNAMED : HwOpcode::OPCODE_204_UNNAMED, 1);
    for (std::uint32_t r = 0; r < VECTOR_SOURCE_RECORDS; ++r) resetSourceArgument(state, inst, r);
    setSourceArgument(state, inst, 1, &operand);
    std::uint32_t* p = words(state, inst);
    p[vectorSwizzleWord(0)] = IDENTITY_SWIZZLE;
    p[vectorFormatWord(0)] = operand.dataFormat;
  }
  takeDestination(state, inst, user, false);
  return 1;
}

// The patterns that the pass itself knows, for an unpredicated instruction.
std::uint32_t mergeTablePattern(BackendState* state, HwInstruction* inst, HwInstruction* user,
                                InstructionWorklist* list, PassFlags* flags) {
  switch (inst->opcode) {
    case HwOpcode::UNPACK_ZERO_KEEPING:
      if (user->opcode == HwOpcode::MULTIPLY_ADD || user->opcode == HwOpcode::OPCODE_10_UNNAMED)
        return mergeUnpackIntoSignedScale(state, inst, user);
      return 0;
    case HwOpcode::OPCODE_22_UNNAMED:
    case HwOpcode::MAXIMUM:
      // The clamp becomes a copy; the conversion is still offered to the common patterns.
      if (user->opcode == HwOpcode::OPCODE_71_UNNAMED) dropClampBeforeSaturation(state, inst, user, list, flags);
      return 0;
    case HwOpcode::SELECT_FLOAT:
    case HwOpcode::SELECT_INTEGER:
      if (user->opcode == HwOpcode::MULTIPLY) return mergeSelectIntoProduct(state, inst, user);
      if (isSelect(user->opcode)) return mergeSelectIntoSelect(state, inst, user, list, flags);
      if (user->opcode == HwOpcode::TEST || user->opcode == HwOpcode::TEST_TO_REGISTER)
        return mergeSelectIntoTest(state, inst, user, list, flags);
      return 0;
    case HwOpcode::VECTOR_TEST_MASK:
      if (user->opcode == HwOpcode::OPCODE_175_UNNAMED) return mergeTestIntoMaskSelect(state, inst, user);
      return mergeNumberTestIntoTest(state, inst, user);
    case HwOpcode::VECTOR_SELECT:
      if (mergeConstantSelectIntoTest(state, inst, user) != 0) return 1;
      return user->opcode == HwOpcode::OPCODE_175_UNNAMED ? mergeConstantSelectIntoMaskSelect(state, inst, user) : 0;
    case HwOpcode::OPCODE_174_UNNAMED:
      return user->opcode == HwOpcode::OPCODE_175_UNNAMED ? mergeConstantSelectIntoMaskSelect(state, inst, user) : 0;
    case HwOpcode::VECTOR_TEST_BYTE_MASK:
      return mergeTestIntoVectorSelect(state, inst, user);
    case HwOpcode::FLOAT_TO_INTEGER:
      return user->opcode == HwOpcode::OPCODE_253_UNNAMED ? mergeConversionIntoNarrowing(state, inst, user) : 0;
    default:
      return 0;
  }
}

// A temporary written at most once, so that reading it anywhere after its definition
// reads the same value.
bool isStableOperand(BackendState* state, const HwArgument& a) {
  if (a.isIndexed()) return false;
  if (a.registerType == REG_HARDWARE_CONSTANT || a.registerType == REG_IMMEDIATE) return true;
  if (a.registerType != REG_TEMPORARY) return false;
  const RegisterChain* chain = findRegisterChainOrNone(state, REG_TEMPORARY, a.registerNumber);
  if (chain == nullptr) return false;
  for (const ChainEntry* entry = chain->firstEntry; entry != nullptr; entry = entry->next)
    if (entry != chain->definition && (entry->kind == ENTRY_DESTINATION || entry->kind == ENTRY_IMPLICIT_DEFINITION))
      return false;
  return true;
}

// The graph node of the definition in `block` of a temporary operand, or -1.
std::int32_t definingNode(BackendState* state, const HwArgument& a, const HwBlock* block) {
  if (a.registerType != REG_TEMPORARY) return -1;
  std::uint32_t index = 0;
  const HwInstruction* d = findDefiningInstruction(state, REG_TEMPORARY, a.registerNumber, &index);
  if (d == nullptr || d->block != block || d->dependencyNode < 0) return -1;
  return d->dependencyNode;
}

// (a * b + c) + x becomes a * b + (x + c), so that the add can run before the product.
std::uint32_t reassociateMultiplyAdd(BackendState* state, HwBlock* block, DependencyGraph* graph,
                                     HwInstruction* inst, HwInstruction* user, PassFlags* flags) {
  if ((state->optionBits >> OPTION_STRICT_ARITHMETIC & 1) != 0) return 0;
  if (inst->opcode != HwOpcode::MULTIPLY_ADD || user->opcode != HwOpcode::ADD || !samePredicates(inst, user)) return 0;
  if (inst->destinationCount != 1 || user->destinationCount == 0 || inst->preservedSources[0] != nullptr) return 0;
  const HwArgument& result = inst->destinations[0];
  if (result.isIndexed()) return 0;
  const std::int32_t slot = soleUseSourceIndex(state, user, &result);
  if (slot < 0 || slot > 1) return 0;
  const std::uint32_t s = static_cast<std::uint32_t>(slot);
  const HwArgument& read = user->sources[s];
  if (read.registerType != result.registerType || read.registerNumber != result.registerNumber || read.isIndexed() ||
      read.elementOffset != result.elementOffset || isSourceAbsolute(state, user, s))
    return 0;
  // Both now read their operands elsewhere in the block: only values that no write in
  // between can change may move.
  const std::uint32_t other = 1 - s;
  for (const HwArgument* a : {&inst->sources[0], &inst->sources[1], &inst->sources[2], &user->sources[other]})
    if (!isStableOperand(state, *a)) return 0;
  const std::uint32_t instNode = static_cast<std::uint32_t>(inst->dependencyNode);
  const std::int32_t otherNode = definingNode(state, user->sources[other], block);
  // The add now reads the other operand: its definition must not itself wait for the add.
  if (otherNode >= 0 && dependsOn(graph, static_cast<std::uint32_t>(otherNode), instNode, 1) != 0) return 0;
  const bool negated = isSourceNegated(state, user, s) != 0;
  const HwArgument x = user->sources[other];
  const HwArgument c = inst->sources[2];
  SourceModifiers modifiers[2] = {};
  if (const SourceModifiers* record = getSourceModifiers(state, user, other)) modifiers[0] = *record;
  if (const SourceModifiers* record = getSourceModifiers(state, inst, 2)) modifiers[1] = *record;
  // user := a * b + inst; inst := x + c. A negated read of the sum negates a and c.
  setOpcodeWithDestinations(state, user, HwOpcode::MULTIPLY_ADD, user->destinationCount);
  copySourceWithParams(state, user, 0, inst, 0);
  copySourceWithParams(state, user, 1, inst, 1);
  setSourceArgument(state, user, 2, &result);
  if (negated) toggleSourceNegate(state, user, 0);
  setOpcodeWithDestinations(state, inst, HwOpcode::ADD, 1);
  setSourceArgument(state, inst, 0, &x);
  setSourceArgument(state, inst, 1, &c);
  for (std::uint32_t k = 0; k < 2; ++k) *getSourceModifiers(state, inst, k) = modifiers[k];
  if (negated) toggleSourceNegate(state, inst, 1);
  const auto suits = [&](std::uint32_t k, std::uint32_t slot) {
    return canUseSourceModifiers(state, inst, slot, modifiers[k].negate != 0, modifiers[k].absolute != 0);
  };
  if (negated) modifiers[1].negate ^= 1;
  if (!(suits(0, 0) && suits(1, 1)) && suits(0, 1) && suits(1, 0)) commuteSources(state, inst);
  if (simplifyAlgebraicIdentities(state, inst) != 0) flags->combine.queued = 1;
  // The add follows the other operand's definition now; the multiply-add already follows
  // those of a and b through the add.
  if (otherNode >= 0) addDependency(state, graph, static_cast<std::uint32_t>(otherNode), instNode);
  flags->merged = 1;
  return 1;
}

// Offers every candidate pair of the graph to the patterns; merged readers leave the block.
void mergeCandidatePairs(BackendState* state, HwBlock* block, DependencyGraph* graph, InstructionWorklist* list,
                         PassFlags* flags) {
  for (std::uint32_t n = 0; n < graph->nodeCount; ++n) {
    HwInstruction* inst = getDependencyNodeInstruction(graph, n);
    if (inst == nullptr) continue;
    const std::uint32_t dependent = getSingleSuccessor(graph, n);
    if (dependent == NO_SINGLE_SUCCESSOR || dependent == SEVERAL_SUCCESSORS) continue;
    HwInstruction* user = getDependencyNodeInstruction(graph, dependent);
    if (user == nullptr) continue;
    std::uint32_t merged = 0;
    if (isUnpredicated(inst)) merged = mergeTablePattern(state, inst, user, list, flags);
    if (merged == 0) merged = combineWithOnlyUser(state, inst, user, list, &flags->combine);
    if (merged == 0) {
      reassociateMultiplyAdd(state, block, graph, inst, user, flags);
      continue;
    }
    mergeDependencyNodes(graph, n, dependent, 1);
    removeInstruction(state, block, user);
    freeInstruction(state, user);
    flags->merged = 1;
  }
}

// Whether every use of the temporary can read a 16-bit half instead (and, without
// `check`, now reads `component` of temporary `half`).
std::uint32_t redirectUsesToHalf(BackendState* state, std::uint32_t number, std::uint32_t check, std::uint32_t half,
                                 std::uint32_t component) {
  RegisterChain* chain = findRegisterChainOrNone(state, REG_TEMPORARY, number);
  if (chain == nullptr || chain->definition == nullptr) {
    checkBackend(state, check != 0);
    return 0;
  }
  for (ChainEntry* entry = chain->firstEntry; entry != nullptr;) {
    ChainEntry* next = entry->next;
    if (entry != chain->definition) {
      const bool source = entry->kind == ENTRY_SOURCE;
      auto* user = source ? static_cast<HwInstruction*>(entry->owner) : nullptr;
      const bool accepted = source && hasDescriptorFlag9(user) &&
                            !(user->opcode == HwOpcode::OPCODE_26_UNNAMED && entry->index == 0 &&
                              (state->flags & 1) != 0);
      if (!accepted) {
        checkBackend(state, check != 0);
        return 0;
      }
      if (check == 0) {
        setSourceRegister(state, user, entry->index, REG_TEMPORARY, half, FORMAT_HALF);
        setSourceComponent(state, user, entry->index, component);
      }
    }
    entry = next;
  }
  return 1;
}

bool isByteUnpack(std::uint32_t opcode) { return opcode >= HwOpcode::OPCODE_84_UNNAMED && opcode <= HwOpcode::OPCODE_87_UNNAMED; }

bool canPairUnpack(BackendState* state, const HwInstruction* inst) {
  return inst != nullptr && isByteUnpack(inst->opcode) && isUnpredicated(inst) && inst->destinationCount == 1 &&
         inst->destinations[0].registerType == REG_TEMPORARY && !inst->destinations[0].isIndexed() &&
         inst->preservedSources[0] == nullptr && resultChain(state, inst) != nullptr;
}

// Two independent byte unpacks of one kind become one unpack into both halves of a new
// temporary. 1 when a pair was made.
std::uint32_t pairByteUnpacks(BackendState* state, HwBlock* block, DependencyGraph* graph) {
  std::uint32_t paired = 0;
  for (std::uint32_t i = 0; i < graph->nodeCount; ++i) {
    HwInstruction* inst = getDependencyNodeInstruction(graph, i);
    if (!canPairUnpack(state, inst) || inst->sources[0].isIndexed()) continue;
    const std::uint32_t a = inst->destinations[0].registerNumber;
    if (redirectUsesToHalf(state, a, 1, 0, 0) == 0) continue;
    for (std::uint32_t j = i + 1; j < graph->nodeCount; ++j) {
      HwInstruction* other = getDependencyNodeInstruction(graph, j);
      if (!canPairUnpack(state, other) || other->opcode != inst->opcode) continue;
      if (words(state, other)[2] != words(state, inst)[2]) continue;
      if (dependsOn(graph, j, i, 1) != 0 || dependsOn(graph, i, j, 1) != 0) continue;
      const std::uint32_t b = other->destinations[0].registerNumber;
      if (redirectUsesToHalf(state, b, 1, 0, 0) == 0) continue;
      const std::uint32_t t = newTemporary(state);
      redirectUsesToHalf(state, a, 0, t, 0);
      redirectUsesToHalf(state, b, 0, t, 2);
      static constexpr std::uint32_t PAIRED[4] = {HwOpcode::HALF_SELECT, HwOpcode::OPCODE_77_UNNAMED,
                                                  HwOpcode::UNPACK_BYTE, HwOpcode::OPCODE_79_UNNAMED};
      changeOpcodeKeepingParams(state, inst, PAIRED[inst->opcode - HwOpcode::OPCODE_84_UNNAMED]);
      setDestinationRegister(state, inst, 0, REG_TEMPORARY, t, FORMAT_HALF);
      inst->writeMasks[0] = 0xF;
      inst->liveMasks[0] = 0xF;
      copySourceArgument(state, inst, 1, other, 0);
      setSourceComponent(state, inst, 1, getSourceComponent(state, other, 0));
      mergeDependencyNodes(graph, i, j, 1);
      removeInstruction(state, block, other);
      freeInstruction(state, other);
      paired = 1;
      break;
    }
  }
  return paired;
}

// Puts the block's instructions back in the order the graph allows, lowest node first, so
// that an unchanged block keeps its order.
void reemitInDependencyOrder(BackendState* state, HwBlock* block, DependencyGraph* graph) {
  // Taken from the back, so that no removal renumbers the instructions after it.
  while (block->lastInstruction != nullptr) removeInstruction(state, block, block->lastInstruction);
  while (HwInstruction* inst = nextReadyInstruction(graph, nullptr)) {
    appendInstruction(state, block, inst);
    markInstructionScheduled(graph, inst);
  }
  checkBackend(state, graph->retiredCount == graph->nodeCount);
}

void queueCallback(BackendState* state, HwInstruction* inst, void* data) {
  queueInstructionOnce(state, static_cast<InstructionWorklist*>(data), inst);
}

// One pass over the block; 1 when another pass may find more.
std::uint32_t combinePairsOnce(BackendState* state, HwBlock* block) {
  PassFlags flags;
  InstructionWorklist list;
  initInstructionWorklist(&list);
  DependencyGraph* graph = getBlockDependencyGraph(state, block, 0);
  rebuildDependencyClosure(graph, 0);
  if (graph->nodeCount != 0) mergeCandidatePairs(state, block, graph, &list, &flags);
  const bool last = flags.merged == 0 && flags.combine.queued == 0 && flags.combine.half == 0;
  if (last && graph->nodeCount != 0) pairByteUnpacks(state, block, graph);
  reemitInDependencyOrder(state, block, graph);
  releaseBlockDependencyGraph(state, block);
  if (flags.merged != 0 && flags.combine.dead != 0) eliminateDeadDefinitions(state);
  if (flags.moveRefresh != 0) forEachInstructionOfOpcode(state, HwOpcode::SINGLE_SOURCE, &queueCallback, &list);
  processSimplificationWorklist(state, &list);
  if (flags.combine.half != 0) backendCallees().simplifyHalfConversionsInBlock(state, block, nullptr);
  return last ? 0 : 1;
}

}  // namespace

void combineInstructionPairsInBlock(BackendState* state, HwBlock* block) {
  while (combinePairsOnce(state, block) != 0) {
  }
}

}  // namespace vorna
