// The per-opcode simplification and constant-folding rules of the simplification engine.
#include "machineopt/simplify/OpcodeRules.h"

#include <cmath>
#include <cstring>

#include "machine/BackendError.h"
#include "machine/BackendState.h"
#include "machine/ChainQueries.h"
#include "machine/CoreDescription.h"
#include "machine/HardwareConstantBank.h"
#include "machine/HwFunction.h"
#include "machine/HwInstruction.h"
#include "machine/HwOpcodeDescriptor.h"
#include "machine/HwParamClasses.h"
#include "machine/HwPredicates.h"
#include "machine/InstructionPlacement.h"
#include "machine/OperandEditing.h"
#include "machine/Swizzle.h"
#include "machineopt/passes/OptimiserValueReaders.h"
#include "machineopt/simplify/MoveSimplification.h"
#include "machineopt/simplify/OptimiserHelpers.h"

namespace vorna {

namespace {

// These are register numbers of REG_HARDWARE_CONSTANT arguments, not values: the rules compare
// them with registerNumber and write them there. The value each one stands for is fixed by the
// bank, so a number here may only change together with it.
enum HardwareConstant : std::uint32_t {
  CONSTANT_TWO = 4,
  CONSTANT_HALF_ONES = 45,
  CONSTANT_ZERO = 48,
  CONSTANT_ONE = 52,
};

// A vector source occupies five consecutive argument records, so vector source k starts at
// sources[5 * k].
constexpr std::uint32_t SOURCE_RECORDS = 5;
// A bit of flags0 in the opcode descriptor. Where it is set, parameter word 0 is a mode, and
// simplifySingleSource takes the instruction for a plain copy only when that mode is 0.
constexpr std::uint32_t OPCODE_MODE_WORD = 1u << 15;
constexpr std::uint32_t SINGLE_WIDE_DESTINATION_FEATURE = 12;
// The bit patterns of 1.0 as a 32-bit and as a 16-bit float. provesOne compares raw channel bits
// with them, so the right one depends on the source's format.
constexpr std::uint32_t FLOAT_ONE = 0x3F800000u;
constexpr std::uint32_t HALF_ONE = 0x3C00u;

// Shared by all calls and empty until filled through installableVectorSourceQueries. An entry may
// be null, so each use tests it first: the rules then decline, while vectorChannelValue raises an
// error because its callers must have proved the channel readable.
constinit VectorSourceQueries queries{};

// Reinterprets the bits without converting the number: 0x3F800000 gives 1.0, not 1065353216.0.
// memcpy does this without breaking the aliasing rules.
float asFloat(std::uint32_t bits) {
  float f = 0;
  std::memcpy(&f, &bits, sizeof f);
  return f;
}

std::uint32_t floatBits(float f) {
  std::uint32_t bits = 0;
  std::memcpy(&bits, &f, sizeof bits);
  return bits;
}

bool isConstant(const HwArgument& argument) {
  return argument.registerType == REG_IMMEDIATE || argument.registerType == REG_HARDWARE_CONSTANT;
}

bool isHardwareConstant(const HwArgument& argument, std::uint32_t number) {
  return argument.registerType == REG_HARDWARE_CONSTANT && argument.registerNumber == number;
}

// Only the all-zero bit pattern counts. An immediate 0x80000000, which is -0.0 as a float, is not
// matched, and the sign modifiers of the source are not looked at.
bool isZeroConstant(const HwArgument& argument) {
  return isHardwareConstant(argument, CONSTANT_ZERO) ||
         (argument.registerType == REG_IMMEDIATE && argument.registerNumber == 0);
}

// Raises a backend error when the argument has no known value, so callers test isConstant first.
std::uint32_t constantValue(BackendState* state, const HwArgument& argument) {
  std::uint32_t value = 0;
  checkBackend(state, getImmediateValue(state, &argument, &value) != 0);
  return value;
}

std::uint32_t* words(BackendState* state, const HwInstruction* inst) {
  std::uint32_t* p = paramWords(inst);
  checkBackend(state, p != nullptr);
  return p;
}

// Absent write masks mean that the whole destination is written. The mask has four bits; for a
// pair of 16-bit values 0x3 is the low half and 0xC the high half.
std::uint32_t writeMaskOf(const HwInstruction* inst, std::uint32_t d) {
  return inst->writeMasks ? inst->writeMasks[d] : 15u;
}

// Unlinking comes first because it needs inst->block and the instruction itself, which are gone
// once it is freed.
void removeAndFree(BackendState* state, HwInstruction* inst) {
  removeInstruction(state, inst->block, inst);
  freeInstruction(state, inst);
}

// "New move" results: a move of a value for destination d in front of the instruction.
HwInstruction* insertMoveOfImmediate(BackendState* state, HwInstruction* inst, std::uint32_t d, std::uint32_t value,
                                     ProducedRange* range) {
  HwInstruction* move = insertSplitDestinationInstruction(state, inst, HwOpcode::MOVE, d, range);
  setSourceRegister(state, move, 0, REG_IMMEDIATE, value, FORMAT_WORD);
  return move;
}

HwInstruction* insertMoveOfSource(BackendState* state, HwInstruction* inst, std::uint32_t d, std::uint32_t source,
                                  ProducedRange* range) {
  // Only the argument record is carried over, not the negate or absolute modifiers. A caller whose
  // source may be modified has to rule that out beforehand, as foldWideMultiplyAdd does with its
  // negate words.
  const HwArgument value = inst->sources[source];
  HwInstruction* move = insertSplitDestinationInstruction(state, inst, HwOpcode::MOVE, d, range);
  setSourceArgument(state, move, 0, &value);
  return move;
}

// The last step of a rule that has already put the replacements in front of the instruction.
// `inst` is freed here, so nothing may touch it afterwards; the caller goes on from the
// ProducedRange.
RuleResult replacedByRange(BackendState* state, HwInstruction* inst) {
  removeAndFree(state, inst);
  return RuleResult::FOLLOW_UP_RANGE;
}

void becomeMove(BackendState* state, HwInstruction* inst) { setOpcode(state, inst, HwOpcode::MOVE); }

// The source reads nothing.
void clearSource(BackendState* state, HwInstruction* inst, std::uint32_t i) {
  const HwArgument none;
  setSourceArgument(state, inst, i, &none);
}

// Joins whose sources all name one value.
RuleResult simplifyJoin(BackendState* state, HwInstruction* inst) {
  // A join without sources has no value to copy. With a single source the loop below does nothing
  // and the join becomes a move of that source.
  if (inst->sourceCount == 0) return RuleResult::NO_FOLLOW_UP;
  for (std::uint32_t i = 1; i < inst->sourceCount; ++i)
    if (!isSameArgument(&inst->sources[0], &inst->sources[i])) return RuleResult::NO_FOLLOW_UP;
  const HwArgument& destination = inst->destinations[0];
  if (destination.registerType == REG_PREDICATE) {
    setOpcode(state, inst, HwOpcode::PREDICATE_MOVE);
    return RuleResult::FOLLOW_UP_INSTRUCTION;
  }
  checkBackend(state, inst->params != nullptr);
  // Both the vector flag and the format are read before the opcode changes, since they belong to
  // the join's own parameters and destination.
  const bool vector = static_cast<const JoinParams*>(inst->params)->w3 != 0;
  const std::uint32_t format = destination.dataFormat;
  if (!vector) {
    becomeMove(state, inst);
    return RuleResult::FOLLOW_UP_INSTRUCTION;
  }
  setOpcode(state, inst, HwOpcode::VECTOR_MOVE);
  // A join has one record per incoming value, but the vector move reads records 0 to 4 as one
  // source. The leftover copies in records 1 to 4 must go, or they would be read as further parts
  // of that source.
  for (std::uint32_t i = 1; i < SOURCE_RECORDS; ++i) clearSource(state, inst, i);
  // The words are fetched after setOpcode so that they are those of the vector move: word 0 is the
  // swizzle of source 0 and word 12 its format.
  std::uint32_t* p = words(state, inst);
  p[0] = SWIZZLE_XYZW;
  p[12] = format;
  return RuleResult::FOLLOW_UP_INSTRUCTION;
}

// A single-source operation is a copy when it has no modifier, no mode and no 16-bit source to
// convert. Failing that, a 32-bit bank constant can still become a move if its modifiers have no
// effect on it.
RuleResult simplifySingleSource(BackendState* state, HwInstruction* inst) {
  const HwOpcodeDescriptor& descriptor = getOpcodeDescriptor(state, inst->opcode);
  const bool negated = isSourceNegated(state, inst, 0) != 0;
  const bool absolute = isSourceAbsolute(state, inst, 0) != 0;
  const bool formatAccepted =
      !(descriptor.flags0 & OPCODE_FLAG9) || inst->sources[0].dataFormat != FORMAT_HALF;
  const bool plainMode = !(descriptor.flags0 & OPCODE_MODE_WORD) || words(state, inst)[0] == 0;
  if (!negated && !absolute && formatAccepted && plainMode) {
    becomeMove(state, inst);
    return RuleResult::FOLLOW_UP_INSTRUCTION;
  }
  // A 16-bit source is converted, not copied: only 32-bit bank constants go on.
  if (inst->opcode != HwOpcode::SINGLE_SOURCE || inst->sources[0].registerType != REG_HARDWARE_CONSTANT ||
      !formatAccepted)
    return RuleResult::NO_FOLLOW_UP;
  // |c| of a bank constant is the constant: the bank holds no negative numbers.
  setSourceAbsolute(state, inst, 0, 0);
  // With the absolute flag gone, a remaining negation changes every bank constant but zero, so
  // only zero may drop it. The absolute flag stays cleared even when the rule declines here.
  if (negated && !isHardwareConstant(inst->sources[0], CONSTANT_ZERO)) return RuleResult::NO_FOLLOW_UP;
  becomeMove(state, inst);
  return RuleResult::FOLLOW_UP_INSTRUCTION;
}

RuleResult simplifyUnpack(BackendState* state, HwInstruction* inst) {
  // A copy, because the branches below change the opcode and overwrite source 0 while they still
  // need its old type and number.
  const HwArgument source = inst->sources[0];
  const std::uint32_t* p = words(state, inst);
  // Any byte or half of zero unpacks to zero, whichever part is selected and whether or not it is
  // normalised. The source takes the destination's format so that the move converts nothing.
  if (isZeroConstant(source)) {
    const std::uint32_t format = inst->destinations[0].dataFormat;
    becomeMove(state, inst);
    setSourceRegister(state, inst, 0, source.registerType, source.registerNumber, format);
    return RuleResult::FOLLOW_UP_INSTRUCTION;
  }
  // The constant holds 1.0 as a 16-bit value, and widening it gives the 32-bit 1.0, which the bank
  // has under another number.
  if (inst->opcode == HwOpcode::UNPACK_HALF && isHardwareConstant(source, CONSTANT_HALF_ONES)) {
    becomeMove(state, inst);
    setSourceRegister(state, inst, 0, REG_HARDWARE_CONSTANT, CONSTANT_ONE, FORMAT_WORD);
    return RuleResult::FOLLOW_UP_INSTRUCTION;
  }
  // A normalised 0xFF is 1.0 in the half it writes. The upper half is judged only when
  // both sources select the same byte, so that either may supply it.
  const std::uint32_t mask = writeMaskOf(inst, 0);
  const bool upperAgrees = mask == 0xC && isSameArgument(&inst->sources[1], &source) && p[1] == p[0];
  // Word 0 is the byte number; the test p[0] < 4 keeps the shift below 32. For 0x00FF0000 and byte
  // 2 the shift by 16 leaves 0xFF, so the result is 1.0.
  if (inst->opcode == HwOpcode::UNPACK_BYTE && p[2] != 0 && (mask == 0x3 || upperAgrees) &&
      source.registerType == REG_IMMEDIATE && p[0] < 4 && ((source.registerNumber >> (8 * p[0])) & 0xFFu) == 0xFFu) {
    changeOpcodeKeepingParams(state, inst, HwOpcode::HALF_PACK);
    // Both halves get 1.0, and the unchanged write mask lets through only the half the unpack
    // wrote, so one form serves mask 0x3 as well as 0xC.
    for (std::uint32_t i = 0; i < 2; ++i) {
      setSourceRegister(state, inst, i, REG_HARDWARE_CONSTANT, CONSTANT_HALF_ONES, FORMAT_HALF);
      setSourceComponent(state, inst, i, 0);
    }
    // Word 2 was the normalise flag of the unpack and survives changeOpcodeKeepingParams, so it is
    // cleared by hand.
    words(state, inst)[2] = 0;
    return RuleResult::FOLLOW_UP_INSTRUCTION;
  }
  return RuleResult::NO_FOLLOW_UP;
}

// Folds the unpacking of an unsigned 16-bit integer from a constant word, starting at the byte
// that word 0 names, into a move of the resulting float.
RuleResult foldUnsignedHalf(BackendState* state, HwInstruction* inst, ProducedRange* range) {
  if (!isConstant(inst->sources[0])) return RuleResult::NO_FOLLOW_UP;
  const std::uint32_t* p = words(state, inst);
  const std::uint32_t shift = 8 * p[0];
  // The guard keeps the shift defined; a start beyond byte 3 reads 0. For 0xFFFF0000 and byte 2
  // the half is 0xFFFF: 65535.0 as it stands, or 1.0 when word 2 asks for a normalised value.
  const std::uint32_t half = shift < 32 ? (constantValue(state, inst->sources[0]) >> shift) & 0xFFFFu : 0;
  float value = static_cast<float>(half);
  if (p[2] != 0) value /= 65535.0f;
  insertMoveOfImmediate(state, inst, 0, floatBits(value), range);
  return replacedByRange(state, inst);
}

RuleResult foldShift(BackendState* state, HwInstruction* inst, ProducedRange* range) {
  const bool constant0 = isConstant(inst->sources[0]);
  const bool constant1 = isConstant(inst->sources[1]);
  if (constant0 && constant1) {
    const std::uint32_t value = constantValue(state, inst->sources[0]);
    // Only the low eight bits of the count take part: 0x104 shifts by 4.
    const std::uint32_t count = constantValue(state, inst->sources[1]) & 0xFFu;
    std::uint32_t result = 0;
    // Counts from 32 to 255 push every bit out and leave 0. They need their own case because C++
    // does not define such a shift of a 32-bit value. The right shift is unsigned, so zeros come
    // in from the top.
    if (count < 32) result = inst->opcode == HwOpcode::SHIFT_LEFT ? value << count : value >> count;
    insertMoveOfImmediate(state, inst, 0, result, range);
    return replacedByRange(state, inst);
  }
  // Zero stays zero for any count, so the count need not be known.
  if (constant0 && constantValue(state, inst->sources[0]) == 0) {
    insertMoveOfImmediate(state, inst, 0, 0, range);
    return replacedByRange(state, inst);
  }
  if (constant1 && constantValue(state, inst->sources[1]) == 0) {
    insertMoveOfSource(state, inst, 0, 0, range);
    return replacedByRange(state, inst);
  }
  return RuleResult::NO_FOLLOW_UP;
}

RuleResult simplifySelect(BackendState* state, HwInstruction* inst) {
  // Read before anything else, because the test code belongs to the select and is no longer
  // available once the instruction is a move.
  const std::uint32_t code = words(state, inst)[0];
  // When both choices are the same value the selector does not matter, so this case is taken
  // before the selector is examined.
  if (isSameArgument(&inst->sources[1], &inst->sources[2])) {
    transferSourceArgument(state, inst, 0, inst, 1);
    becomeMove(state, inst);
    return RuleResult::FOLLOW_UP_INSTRUCTION;
  }
  // The test below is evaluated on the raw constant, so a negated selector would choose the wrong
  // side; it is an error here rather than a case to handle.
  checkBackend(state, isSourceNegated(state, inst, 0) == 0);
  if (!isConstant(inst->sources[0])) return RuleResult::NO_FOLLOW_UP;
  const std::uint32_t value = constantValue(state, inst->sources[0]);
  bool outcome = false;
  if (inst->opcode == HwOpcode::SELECT_FLOAT) {
    checkBackend(state, code >= 1 && code <= 7);
    outcome = evaluateFloatTest(state, code, asFloat(value));
  } else {
    outcome = evaluateIntegerTest(state, code, static_cast<std::int32_t>(value));
  }
  // The selector is compared with zero: source 1 is taken when the test holds, source 2 when it
  // does not. A float select with code 2 and selector 1.0 thus becomes a move of source 1.
  transferSourceArgument(state, inst, 0, inst, outcome ? 1 : 2);
  becomeMove(state, inst);
  return RuleResult::FOLLOW_UP_INSTRUCTION;
}

// The operands of the integer multiply-add as the 64-bit values it computes with.
std::uint64_t wideOperand(BackendState* state, const HwInstruction* inst, std::uint32_t i) {
  const std::uint32_t* p = words(state, inst);
  const std::uint32_t value = constantValue(state, inst->sources[i]);
  // Word 0 is the signed flag. The constant 0xFFFFFFFF widens to -1 when it is set and to
  // 4294967295 when it is not.
  std::uint64_t wide = p[0] != 0 ? static_cast<std::uint64_t>(static_cast<std::int64_t>(static_cast<std::int32_t>(value)))
                                 : static_cast<std::uint64_t>(value);
  // Words 2, 3 and 4 negate sources 0, 1 and 2. The two's complement is taken after widening, so
  // that the high word of the result gets the borrow as well.
  if (p[2 + i] != 0) wide = ~wide + 1;
  return wide;
}

RuleResult foldWideMultiplyAdd(BackendState* state, HwInstruction* inst, ProducedRange* range) {
  checkBackend(state, inst->destinationCount <= 2);
  // Cores without the single-destination form give every such instruction its second
  // destination; the rule is for the single-destination form.
  if (!hasCoreFeature1(state->core, SINGLE_WIDE_DESTINATION_FEATURE)) return RuleResult::NO_FOLLOW_UP;
  const std::uint32_t* p = words(state, inst);
  // That form computes a product in two steps: step 1 (word 1 = 1) multiplies source 0 by
  // the low 16 bits of source 1 (sign-extended when signed), step 2 by the rest of it and
  // adds step 1. Only a step 1 whose source 1 is a constant that its low 16 bits hold is the
  // whole multiply-add the rules below compute: 1 x t1 + 0 is t1's low half, not t1, and
  // step 2 never is.
  if (p[1] != 1 || !isConstant(inst->sources[1])) return RuleResult::NO_FOLLOW_UP;
  const std::uint32_t factor = constantValue(state, inst->sources[1]);
  // Unsigned, 0x8000 is its own low part and passes. Signed, 0x8000 extends to 0xFFFF8000 and is
  // refused, while the factor 0xFFFF8000 itself passes.
  const std::uint32_t lowPart =
      p[0] != 0 ? static_cast<std::uint32_t>(static_cast<std::int32_t>(static_cast<std::int16_t>(factor & 0xFFFFu)))
                : factor & 0xFFFFu;
  if (lowPart != factor) return RuleResult::NO_FOLLOW_UP;
  // A destination counts as live when it exists and its live mask is not empty; without live masks
  // each existing destination is live.
  auto live = [&](std::uint32_t d) {
    return d < inst->destinationCount && (inst->liveMasks == nullptr || inst->liveMasks[d] != 0);
  };
  const std::uint32_t liveCount = (live(0) ? 1u : 0u) + (live(1) ? 1u : 0u);
  if (isConstant(inst->sources[0]) && isConstant(inst->sources[1]) && isConstant(inst->sources[2])) {
    // Unsigned 64-bit arithmetic wraps, which gives the right low 64 bits for signed operands too.
    // Signed -1 * 1 + 0 gives 0xFFFFFFFF for both destinations.
    const std::uint64_t result =
        wideOperand(state, inst, 0) * wideOperand(state, inst, 1) + wideOperand(state, inst, 2);
    // Destination 0 takes the low word and destination 1 the high word. Dead destinations get no
    // move, so the range can stay empty when neither is live.
    for (std::uint32_t d = 0; d < 2; ++d)
      if (live(d)) insertMoveOfImmediate(state, inst, d, static_cast<std::uint32_t>(result >> (32 * d)), range);
    return replacedByRange(state, inst);
  }
  // The high word of a signed x * 1 repeats the sign of x, which no constant can stand for, so a
  // signed form with both words live is left alone.
  if (!isZeroConstant(inst->sources[2]) || (p[0] != 0 && liveCount > 1)) return RuleResult::NO_FOLLOW_UP;
  // x * 1 + 0: neither the kept factor nor the constant one may be negated.
  auto isPlainOne = [&](std::uint32_t i) {
    return isConstant(inst->sources[i]) && constantValue(state, inst->sources[i]) == 1 && p[2 + i] == 0;
  };
  std::uint32_t kept = 0;
  // Source 1 is tried first as the factor one, which keeps source 0; otherwise source 0 may be the
  // one. The second half of each test checks the negate word of the factor that is kept, because
  // the move made below carries no modifier.
  if (isPlainOne(1) && p[2] == 0) kept = 0;
  else if (isPlainOne(0) && p[3] == 0) kept = 1;
  else return RuleResult::NO_FOLLOW_UP;
  insertMoveOfSource(state, inst, 0, kept, range);
  // An unsigned 32-bit value times one fits in the low word, so the high word is 0.
  if (live(1)) insertMoveOfImmediate(state, inst, 1, 0, range);
  return replacedByRange(state, inst);
}

// Vector sources: five argument records and their parameter words.
bool isImmediateVector(const HwInstruction* inst, std::uint32_t k) {
  // The bound comes first because an instruction may have fewer vector sources than the index k
  // asks for.
  return SOURCE_RECORDS * k < inst->sourceCount && inst->sources[SOURCE_RECORDS * k].registerType == REG_IMMEDIATE_VECTOR;
}

bool isZeroVector(BackendState* state, const HwInstruction* inst, std::uint32_t k) {
  // The zero test is made only for 32-bit and 16-bit float formats; a vector in another format is
  // not judged at all.
  const std::uint32_t format = words(state, inst)[12 + k];
  return isImmediateVector(inst, k) && (format == FORMAT_WORD || format == FORMAT_HALF) &&
         queries.sourceEqualsConstantInAllChannels != nullptr &&
         queries.sourceEqualsConstantInAllChannels(state, inst, k, 0);
}

// Source `to` takes over source `from` with its swizzle, modifiers and format.
void moveVectorSource(BackendState* state, HwInstruction* inst, std::uint32_t to, std::uint32_t from) {
  // Words of vector source k: k is its swizzle, 4 + 2k its negate flag, 5 + 2k its absolute flag,
  // 12 + k its format, and bit k of word 16 belongs to it too. A property left behind would apply
  // the old source's setting to the new value.
  for (std::uint32_t r = 0; r < SOURCE_RECORDS; ++r)
    transferSourceArgument(state, inst, SOURCE_RECORDS * to + r, inst, SOURCE_RECORDS * from + r);
  std::uint32_t* p = words(state, inst);
  p[to] = p[from];
  p[4 + 2 * to] = p[4 + 2 * from];
  p[5 + 2 * to] = p[5 + 2 * from];
  p[12 + to] = p[12 + from];
  // Clears bit `to` and copies bit `from` into it. With from = 1 and to = 0, word 16 goes from
  // binary 10 to 11; bit `from` itself stays as it was.
  p[16] = (p[16] & ~(1u << to)) | (((p[16] >> from) & 1u) << to);
}


RuleResult simplifyVectorAdd(BackendState* state, HwInstruction* inst) {
  // When source 0 is the zero, the other addend has to move down first, because a vector move
  // reads source 0. When source 1 is the zero, the addend already stands in the right place.
  if (isZeroVector(state, inst, 0)) {
    moveVectorSource(state, inst, 0, 1);
    changeOpcodeKeepingParams(state, inst, HwOpcode::VECTOR_MOVE);
    return RuleResult::FOLLOW_UP_INSTRUCTION;
  }
  if (isZeroVector(state, inst, 1)) {
    changeOpcodeKeepingParams(state, inst, HwOpcode::VECTOR_MOVE);
    return RuleResult::FOLLOW_UP_INSTRUCTION;
  }
  return RuleResult::NO_FOLLOW_UP;
}

// Proves that each written channel of source k holds 1.0 before modifiers. Channels outside the
// write mask may hold anything, since their product is never stored.
bool provesOne(BackendState* state, const HwInstruction* inst, std::uint32_t k) {
  const std::uint32_t format = words(state, inst)[12 + k];
  if (format != FORMAT_WORD && format != FORMAT_HALF) return false;
  return provesSourceChannelsConstant(state, inst, k, writeMaskOf(inst, 0), format == FORMAT_HALF ? HALF_ONE : FLOAT_ONE) != 0;
}

RuleResult simplifyVectorMultiply(BackendState* state, HwInstruction* inst) {
  // The zero addend goes first, so that the multiply rules below see a plain multiply. The opcode
  // is no longer a multiply-add in the nested call, so it recurses only once.
  if (inst->opcode == HwOpcode::VECTOR_MULTIPLY_ADD && isZeroVector(state, inst, 2)) {
    changeOpcodeKeepingParams(state, inst, HwOpcode::VECTOR_MULTIPLY);
    return simplifyVectorMultiply(state, inst);
  }
  const bool multiplyAdd = inst->opcode == HwOpcode::VECTOR_MULTIPLY_ADD;
  for (std::uint32_t one = 0; one < 2; ++one) {
    if (!provesOne(state, inst, one)) continue;
    std::uint32_t* p = words(state, inst);
    // The proof covered the unmodified value, so the factor may still be -1.0. The flag is saved
    // before moveVectorSource overwrites the words of source 0. The absolute flag needs no such
    // care, as |1.0| is 1.0.
    const std::uint32_t negated = p[4 + 2 * one];
    if (one == 0) moveVectorSource(state, inst, 0, 1);
    // The sign of the dropped factor passes to the kept one: -1 * x becomes -x, and -1 * -x
    // becomes x. Negation applies after the absolute value, so toggling it is also right for |x|.
    if (negated != 0) p[4] ^= 1u;
    if (!multiplyAdd) {
      changeOpcodeKeepingParams(state, inst, HwOpcode::VECTOR_MOVE);
      return RuleResult::FOLLOW_UP_INSTRUCTION;
    }
    // The addend was source 2 of the multiply-add and must be source 1 of the add. The add is then
    // simplified at once.
    moveVectorSource(state, inst, 1, 2);
    changeOpcodeKeepingParams(state, inst, HwOpcode::VECTOR_ADD);
    return simplifyVectorAdd(state, inst);
  }
  // A zero factor leaves only the addend of a multiply-add, or zero for a plain multiply. The
  // product is taken as zero whatever the other factor is.
  if (!isZeroVector(state, inst, 0) && !isZeroVector(state, inst, 1)) return RuleResult::NO_FOLLOW_UP;
  if (multiplyAdd) moveVectorSource(state, inst, 0, 2);
  else setZeroVectorSource(state, inst, 0, inst->destinations[0].dataFormat);
  changeOpcodeKeepingParams(state, inst, HwOpcode::VECTOR_MOVE);
  return RuleResult::FOLLOW_UP_INSTRUCTION;
}

// Narrows a dot product whose last terms vanish. A term is a product, so it is enough that one of
// the two sources has selector 4 in that channel, and the two channels may be covered by different
// sources.
RuleResult shrinkVectorOperation(BackendState* state, HwInstruction* inst) {
  const std::uint32_t* p = words(state, inst);
  bool zero2 = false;
  bool zero3 = false;
  for (std::uint32_t k = 0; k < 2; ++k) {
    zero2 = zero2 || swizzleSelector(p[k], 2) == 4;
    zero3 = zero3 || swizzleSelector(p[k], 3) == 4;
  }
  // The three-component form still includes channel 2, so it fits when only channel 3 vanishes. A
  // vanishing channel 2 alone changes nothing, since channel 3 would still be needed.
  if (zero2 && zero3) changeOpcodeKeepingParams(state, inst, HwOpcode::VECTOR_DOT_PRODUCT_2);
  else if (zero3) changeOpcodeKeepingParams(state, inst, HwOpcode::VECTOR_DOT_PRODUCT_3);
  return RuleResult::NO_FOLLOW_UP;
}

RuleResult simplifyVectorSelect(BackendState* state, HwInstruction* inst) {
  // Sources 1 and 2 are the two choices; when they agree, the selector in source 0 has no
  // influence and its place can be taken over by the value.
  if (queries.vectorSourcesEqual == nullptr || !queries.vectorSourcesEqual(state, inst, 1, inst, 2, false, false))
    return RuleResult::NO_FOLLOW_UP;
  moveVectorSource(state, inst, 0, 1);
  changeOpcodeKeepingParams(state, inst, HwOpcode::VECTOR_MOVE);
  return RuleResult::FOLLOW_UP_INSTRUCTION;
}

// A constant channel of a vector source as a float, with the source's modifiers.
float vectorChannelValue(BackendState* state, const HwInstruction* inst, std::uint32_t k, std::uint32_t c) {
  // Reads the raw bits, widens a 16-bit value, then applies absolute before negate, so a source
  // with both flags gives -|x|: 2.0 becomes -2.0, and so does -2.0.
  const std::uint32_t* p = words(state, inst);
  std::uint32_t bits = 0;
  checkBackend(state, queries.getConstantChannelValue != nullptr &&
                          queries.getConstantChannelValue(state, inst, k, c, &bits));
  switch (p[12 + k]) {
    case FORMAT_WORD: break;
    case FORMAT_HALF: bits = widenHalfToFloatBits(bits & 0xFFFFu); break;
    default: raiseBackendErrorInCore(state);
  }
  float value = asFloat(bits);
  if (p[5 + 2 * k] != 0) value = std::fabs(value);
  if (p[4 + 2 * k] != 0) value = -value;
  return value;
}

// An immediate vector whose every channel is a known constant: an immediate vector may
// also gather registers, which no fold can read.
bool isConstantImmediateVector(BackendState* state, const HwInstruction* inst, std::uint32_t k) {
  if (!isImmediateVector(inst, k) || queries.getConstantChannelValue == nullptr) return false;
  for (std::uint32_t c = 0; c < 4; ++c) {
    std::uint32_t bits = 0;
    if (!queries.getConstantChannelValue(state, inst, k, c, &bits)) return false;
  }
  return true;
}

// Folds a test of the channelwise sum of two constant vectors. Word 19 is the wrapped operation,
// word 20 the test code and word 22 the way the four outcomes reach the predicate destinations.
RuleResult foldVectorTest(BackendState* state, HwInstruction* inst, ProducedRange* range) {
  const std::uint32_t* p = words(state, inst);
  if (inst->destinationCount != 4 || p[19] != HwOpcode::VECTOR_ADD || !isConstantImmediateVector(state, inst, 0) ||
      !isConstantImmediateVector(state, inst, 1))
    return RuleResult::NO_FOLLOW_UP;
  bool outcome[4];
  for (std::uint32_t c = 0; c < 4; ++c)
    outcome[c] = evaluateFloatTest(state, p[20], vectorChannelValue(state, inst, 0, c) + vectorChannelValue(state, inst, 1, c));
  const std::uint32_t mode = p[22];
  // In mode 2 each destination has its own channel's outcome. A destination of type
  // REG_NO_CHANNELS is not wanted and gets no move, so the range may hold fewer than four
  // instructions.
  if (mode == 2) {
    for (std::uint32_t d = 0; d < 4; ++d) {
      const std::uint32_t type = inst->destinations[d].registerType;
      if (type == REG_NO_CHANNELS) continue;
      checkBackend(state, type == REG_PREDICATE);
      emitPredicateConstant(state, inst, d, outcome[d] ? 1 : 0, range);
    }
    return replacedByRange(state, inst);
  }
  bool combined = false;
  // The other modes give a single predicate: mode 1 looks at channel 0 only, mode 3 needs all four
  // channels to pass, and mode 4 needs one. For the outcomes 1, 0, 0, 0 they give 1, 0 and 1.
  switch (mode) {
    case 1: combined = outcome[0]; break;
    case 3: combined = outcome[0] && outcome[1] && outcome[2] && outcome[3]; break;
    case 4: combined = outcome[0] || outcome[1] || outcome[2] || outcome[3]; break;
    default: raiseBackendErrorInCore(state);
  }
  checkBackend(state, inst->destinations[0].registerType == REG_PREDICATE);
  // One combined outcome can only serve destination 0, so a second wanted predicate would be left
  // without a value.
  for (std::uint32_t d = 1; d < 4; ++d) checkBackend(state, inst->destinations[d].registerType == REG_NO_CHANNELS);
  emitPredicateConstant(state, inst, 0, combined ? 1 : 0, range);
  return replacedByRange(state, inst);
}

std::uint32_t channelToByte(float value, bool scale) {
  if (scale) value *= 255.0f;
  // A NaN converts like a negative value: to 0.
  if (!(value >= 0.0f)) return 0;
  // Clamping before the conversion keeps the sum below 256, so the cast is defined. With scaling,
  // 0.5 becomes 127.5, and adding 0.5 before truncation gives 128.
  if (value >= 255.0f) return 255;
  return static_cast<std::uint32_t>(value + 0.5f);
}

RuleResult foldVectorToBytes(BackendState* state, HwInstruction* inst) {
  if (!isImmediateVector(inst, 0)) return RuleResult::NO_FOLLOW_UP;
  const std::uint32_t* p = words(state, inst);
  checkBackend(state, p[12] == FORMAT_WORD || p[12] == FORMAT_HALF);
  const std::uint32_t mask = writeMaskOf(inst, 0);
  std::uint32_t bits = 0;
  // A first pass that only asks whether each written channel is a known constant.
  // vectorChannelValue raises an error for an unreadable channel, so the rule must decline here,
  // before the second pass calls it.
  for (std::uint32_t c = 0; c < 4; ++c) {
    if (!((mask >> c) & 1u)) continue;
    std::uint32_t value = 0;
    if (queries.getConstantChannelValue == nullptr || !queries.getConstantChannelValue(state, inst, 0, c, &value))
      return RuleResult::NO_FOLLOW_UP;
  }
  // Channel c goes to byte c, so channel 0 lands in the lowest eight bits. Bytes outside the write
  // mask stay 0 in the constant.
  for (std::uint32_t c = 0; c < 4; ++c)
    if ((mask >> c) & 1u) bits |= channelToByte(vectorChannelValue(state, inst, 0, c), p[45] != 0) << (8 * c);
  return convertToConstantMove(state, inst, bits) != 0 ? RuleResult::FOLLOW_UP_INSTRUCTION : RuleResult::NO_FOLLOW_UP;
}

// Operand classes of the algebraic identities.
enum OperandClass : std::uint32_t { CLASS_ZERO = 0, CLASS_ONE = 1, CLASS_MINUS_ONE = 2, CLASS_TWO = 3, CLASS_OTHER = 5 };
// The shape of an arithmetic operation, independent of 16 or 32 bits. SINGLE means that one
// operand is left; NONE marks operations the identities do not cover.
enum class Kind { NONE, SINGLE, ADD, SUBTRACT, MULTIPLY, MULTIPLY_ADD };

// `source` is an index into the instruction's sources before the reduction. `negate` is a change
// of sign on top of whatever modifiers that source already has, not its complete sign.
struct ReducedOperand {
  std::int32_t source;  // -1 for a constant of `operandClass`
  std::uint32_t negate;
  std::uint32_t operandClass;
};

// What is left of an operation. The operands are filled in only for a changed result: reduce
// leaves them empty when an add or a multiply-add keeps its kind, which is why callers compare
// kinds first.
struct Reduction {
  Kind kind = Kind::NONE;
  std::uint32_t count = 0;
  ReducedOperand operands[3];

  // There is no bound check; reduce adds at most two operands, and the array has room for three.
  void push(ReducedOperand operand) { operands[count++] = operand; }
};

Kind kindOf(std::uint32_t opcode) {
  switch (opcode) {
    case HwOpcode::ADD: case HwOpcode::HALF_ADD: return Kind::ADD;
    case HwOpcode::SUBTRACT: return Kind::SUBTRACT;
    case HwOpcode::MULTIPLY: case HwOpcode::HALF_MULTIPLY: return Kind::MULTIPLY;
    case HwOpcode::MULTIPLY_ADD: case HwOpcode::HALF_MULTIPLY_ADD: return Kind::MULTIPLY_ADD;
    default: return Kind::NONE;
  }
}

ReducedOperand constantOperand(std::uint32_t operandClass) { return {-1, 0, operandClass}; }

bool isUnit(const ReducedOperand& operand) {
  return operand.operandClass == CLASS_ONE || operand.operandClass == CLASS_MINUS_ONE;
}

// The product of two operands: zero, the other operand (negated by a minus one), or both.
Reduction reduceProduct(ReducedOperand a, ReducedOperand b) {
  Reduction r;
  if (a.operandClass == CLASS_ZERO || b.operandClass == CLASS_ZERO) {
    r.kind = Kind::SINGLE;
    r.push(constantOperand(CLASS_ZERO));
  } else if (isUnit(a) || isUnit(b)) {
    // If both factors are units the first is dropped and its sign goes to the second: -1 * 1 keeps
    // operand b with negate set.
    const bool dropFirst = isUnit(a);
    ReducedOperand kept = dropFirst ? b : a;
    if ((dropFirst ? a : b).operandClass == CLASS_MINUS_ONE) kept.negate ^= 1u;
    r.kind = Kind::SINGLE;
    r.push(kept);
  } else {
    r.kind = Kind::MULTIPLY;
    r.push(a);
    r.push(b);
  }
  return r;
}

// Works on operand classes alone and changes no instruction. The caller recognises a successful
// reduction by the result having another kind than it passed in.
Reduction reduce(Kind kind, const ReducedOperand* in) {
  Reduction r;
  switch (kind) {
    case Kind::ADD: {
      const ReducedOperand& a = in[0];
      const ReducedOperand& b = in[1];
      // Starts from a single operand and goes back to ADD if no case fits. 1 + 1 gives the
      // constant two and 1 + -1 gives zero, but -1 + -1 has no operand class for its sum and stays
      // an add.
      r.kind = Kind::SINGLE;
      if (a.operandClass == CLASS_ZERO) r.push(b);
      else if (b.operandClass == CLASS_ZERO) r.push(a);
      else if (a.operandClass == CLASS_ONE && b.operandClass == CLASS_ONE) r.push(constantOperand(CLASS_TWO));
      else if (isUnit(a) && isUnit(b) && a.operandClass != b.operandClass) r.push(constantOperand(CLASS_ZERO));
      else r.kind = Kind::ADD;
      return r;
    }
    case Kind::MULTIPLY: return reduceProduct(in[0], in[1]);
    case Kind::MULTIPLY_ADD: {
      const Reduction product = reduceProduct(in[0], in[1]);
      const ReducedOperand& addend = in[2];
      // 0 * x + y is y alone. The negative source number tells the constant zero made by
      // reduceProduct from a factor that was kept.
      if (product.kind == Kind::SINGLE && product.operands[0].source < 0 &&
          product.operands[0].operandClass == CLASS_ZERO) {
        r.kind = Kind::SINGLE;
        r.push(addend);
      } else if (product.kind == Kind::SINGLE) {
        // With a factor of one the product is a single operand: 1 * x + 0 stays SINGLE with x, and
        // 1 * x + y becomes an add of x and y. A pending negation of x stays with its operand.
        r = product;
        if (addend.operandClass != CLASS_ZERO) {
          r.kind = Kind::ADD;
          r.push(addend);
        }
      } else if (addend.operandClass == CLASS_ZERO) {
        r = product;
      } else {
        r.kind = Kind::MULTIPLY_ADD;
      }
      return r;
    }
    // Kinds without a rule, such as SUBTRACT, come back unchanged, which the caller reads as
    // nothing to do.
    default: r.kind = kind; return r;
  }
}

std::uint32_t resultOpcode(BackendState* state, Kind kind, bool halves) {
  switch (kind) {
    case Kind::SINGLE: return halves ? HwOpcode::HALF_SINGLE_SOURCE : HwOpcode::SINGLE_SOURCE;
    case Kind::ADD: return halves ? HwOpcode::HALF_ADD : HwOpcode::ADD;
    case Kind::MULTIPLY: return halves ? HwOpcode::HALF_MULTIPLY : HwOpcode::MULTIPLY;
    case Kind::MULTIPLY_ADD: return halves ? HwOpcode::HALF_MULTIPLY_ADD : HwOpcode::MULTIPLY_ADD;
    default: raiseBackendErrorInCore(state);
  }
}

void setConstantOperand(BackendState* state, HwInstruction* inst, std::uint32_t i, std::uint32_t operandClass,
                        bool halves) {
  // The 16-bit constants carry the value in both halves, as 0x40004000 does with 2.0, so it does
  // not matter which half is read. The caller resets modifiers and component words afterwards.
  const std::uint32_t format = halves ? FORMAT_HALF : FORMAT_WORD;
  switch (operandClass) {
    case CLASS_ZERO: setSourceRegister(state, inst, i, REG_HARDWARE_CONSTANT, CONSTANT_ZERO, format); break;
    case CLASS_ONE:
      setSourceRegister(state, inst, i, REG_HARDWARE_CONSTANT, halves ? CONSTANT_HALF_ONES : CONSTANT_ONE, format);
      break;
    case CLASS_MINUS_ONE:
      setSourceRegister(state, inst, i, REG_IMMEDIATE, halves ? 0xBC00BC00u : 0xBF800000u, format);
      break;
    case CLASS_TWO:
      if (halves) setSourceRegister(state, inst, i, REG_IMMEDIATE, 0x40004000u, format);
      else setSourceRegister(state, inst, i, REG_HARDWARE_CONSTANT, CONSTANT_TWO, format);
      break;
    default: raiseBackendErrorInCore(state);
  }
}

// The 16-bit pair opcode 136 reduced by its conversion mode.
void reduceHalfSingleSource(BackendState* state, HwInstruction* inst) {
  switch (words(state, inst)[0]) {
    case 0: becomeMove(state, inst); break;
    case 1:
    case 2: {
      const std::uint32_t component = words(state, inst)[0] == 1 ? 0 : 2;
      setOpcode(state, inst, HwOpcode::HALF_PACK);
      setSourceComponent(state, inst, 0, component);
      setSourceRegister(state, inst, 1, REG_IMMEDIATE, 0, FORMAT_HALF);
      setSourceComponent(state, inst, 1, 0);
      simplifyHalfPack(state, inst);
      break;
    }
    case 3: {
      // Mode 3 reads a 32-bit value, which yields one 16-bit result, so the readers may use only
      // one half of the destination. The write mask is then narrowed to that half.
      const std::uint32_t live = inst->liveMasks ? inst->liveMasks[0] & 15u : 15u;
      checkBackend(state, (live & 0x3u) == 0 || (live & 0xCu) == 0);
      setOpcode(state, inst, HwOpcode::PACK_WITH_ZERO);
      inst->writeMasks[0] = live;
      setSourceRegister(state, inst, 1, REG_IMMEDIATE, 0, FORMAT_HALF);
      break;
    }
    default: break;
  }
}

bool evaluateTestOnBits(BackendState* state, std::uint32_t code, std::uint32_t bits) {
  return evaluateFloatTest(state, code, asFloat(bits));
}

// A known source value of a test as a float: a 16-bit value from the half its component
// word selects.
float testSourceValue(BackendState* state, const HwInstruction* inst, std::uint32_t i, std::uint32_t bits) {
  // `bits` is the whole word for both formats. For a 16-bit source, component 2 selects the high
  // half and other components the low one, so 0x3C000000 with component 2 reads 1.0.
  switch (inst->sources[i].dataFormat) {
    case FORMAT_WORD: return asFloat(bits);
    case FORMAT_HALF: {
      const std::uint32_t half = getSourceComponent(state, inst, i) == 2 ? bits >> 16 : bits & 0xFFFFu;
      return asFloat(widenHalfToFloatBits(half));
    }
    default: raiseBackendErrorInCore(state);
  }
}

void becomePredicateConstant(BackendState* state, HwInstruction* inst, bool outcome) {
  setOpcode(state, inst, HwOpcode::PREDICATE_MOVE);
  setSourceRegister(state, inst, 0, REG_CONSTANT_PREDICATE, outcome ? 1 : 0, FORMAT_WORD);
}

// A test of a value computed by a predicated single-source operation from two constants:
// the outcome follows that operation's predicate.
std::uint32_t foldTestOfPredicatedConstant(BackendState* state, HwInstruction* inst) {
  const std::uint32_t* p = words(state, inst);
  const HwArgument& source = inst->sources[0];
  if (p[0] != HwOpcode::SINGLE_SOURCE || source.registerType != REG_TEMPORARY || source.isIndexed() ||
      source.dataFormat != FORMAT_WORD)
    return 0;
  std::uint32_t d = 0;
  const HwInstruction* definition = findDefiningInstruction(state, REG_TEMPORARY, source.registerNumber, &d);
  if (definition == nullptr || definition->opcode != HwOpcode::SINGLE_SOURCE || isUnpredicated(definition) ||
      definition->predicateCount != 1 || (definition->flags & INST_PREDICATE_PER_CHANNEL) ||
      definition->predicates[0] == nullptr)
    return 0;
  // The value the destination keeps when the predicate fails. It must be a known constant as well,
  // or one of the two outcomes would be unknown.
  const HwArgument* preserved = definition->preservedSources ? definition->preservedSources[d] : nullptr;
  if (!isConstant(definition->sources[0]) || definition->sources[0].dataFormat != FORMAT_WORD ||
      preserved == nullptr || !isConstant(*preserved) || preserved->dataFormat != FORMAT_WORD)
    return 0;
  // The modifiers belong to the definition's source and so affect only the computed value,
  // absolute first and then negate. The preserved value is never passed through them.
  float computed = asFloat(constantValue(state, definition->sources[0]));
  if (isSourceAbsolute(state, definition, 0)) computed = std::fabs(computed);
  if (isSourceNegated(state, definition, 0)) computed = -computed;
  const std::uint32_t code = p[3];
  const bool whenTaken = evaluateFloatTest(state, code, computed);
  const bool whenKept = evaluateTestOnBits(state, code, constantValue(state, *preserved));
  // Number and sign of the predicate are taken out before the test is rewritten into a predicate
  // move.
  const std::uint32_t predicate = definition->predicates[0]->registerNumber;
  const bool predicateNegated = (definition->flags & INST_PREDICATE_NEGATED) != 0;
  // Code 1 passes for any value. Otherwise equal outcomes mean that the predicate makes no
  // difference, and the result is a constant.
  if (code == 1 || whenTaken == whenKept) {
    becomePredicateConstant(state, inst, whenTaken);
    return 1;
  }
  setOpcode(state, inst, HwOpcode::PREDICATE_MOVE);
  setSourceRegister(state, inst, 0, REG_PREDICATE, predicate, FORMAT_WORD);
  // Taken exactly when the definition's predicate held.
  words(state, inst)[0] = (whenTaken ? predicateNegated : !predicateNegated) ? 1u : 0u;
  return 1;
}

// Source k of an instruction, or (inst null) a register argument, read in `format` and
// to be proved on a channel mask.
struct ProofItem {
  const HwInstruction* inst;
  std::uint32_t k;
  HwArgument argument;
  std::uint32_t format;
  std::uint32_t mask;
};

// Proves channels through explicit work items, bounded so that moves that keep their
// own register in unwritten channels cannot loop.
std::uint32_t proveChannels(BackendState* state, const ProofItem& first, std::uint32_t value) {
  using Item = ProofItem;
  constexpr std::uint32_t STACK_SIZE = 16;
  constexpr std::uint32_t BUDGET = 64;
  Item stack[STACK_SIZE];
  std::uint32_t depth = 0;
  stack[depth++] = first;
  // Each round takes one claim off the stack and either settles it, replaces it by claims about
  // the move that defines the register, or gives up. An empty stack means that every claim was
  // settled; running out of steps or of stack proves nothing and answers 0.
  for (std::uint32_t steps = 0; depth != 0; ++steps) {
    if (steps == BUDGET) return 0;
    const Item item = stack[--depth];
    HwArgument argument = item.argument;
    std::uint32_t channels = item.mask;
    if (item.inst != nullptr) {
      // Ask for the channels directly first. If each one is known and equal to `value`, this claim
      // is done; an empty mask is proved at once. A failure is not final unless the source is an
      // immediate vector, which has no defining move to follow.
      bool all = true;
      for (std::uint32_t c = 0; c < 4 && all; ++c) {
        std::uint32_t channel = 0;
        if (((item.mask >> c) & 1u) &&
            (queries.getConstantChannelValue == nullptr ||
             !queries.getConstantChannelValue(state, item.inst, item.k, c, &channel) || channel != value))
          all = false;
      }
      if (all) continue;
      if (isImmediateVector(item.inst, item.k)) return 0;
      const std::uint32_t swizzle = words(state, item.inst)[item.k];
      // Translates the channels read into channels of the register. With mask 0x3 and a swizzle
      // that selects channel 2 for both, only channel 2 has to be proved. Selectors from 4 up do
      // not name a register channel.
      channels = 0;
      for (std::uint32_t c = 0; c < 4; ++c) {
        if (!((item.mask >> c) & 1u)) continue;
        const std::uint32_t s = swizzleSelector(swizzle, c);
        if (s >= 4) return 0;
        channels |= 1u << s;
      }
      argument = item.inst->sources[SOURCE_RECORDS * item.k];
    }
    if (channels == 0) continue;
    // The register's channels come from its one definition, an unmodified vector move.
    if (argument.registerType != REG_TEMPORARY || argument.isIndexed()) return 0;
    std::uint32_t d = 0;
    const HwInstruction* move = findDefiningInstruction(state, REG_TEMPORARY, argument.registerNumber, &d);
    if (move == nullptr || move->opcode != HwOpcode::VECTOR_MOVE || d != 0 || !isUnpredicated(move)) return 0;
    const std::uint32_t* p = words(state, move);
    // A modifier would change the value on the way, and another format would give the same bits
    // another meaning, so the move must have neither.
    if (p[4] != 0 || p[5] != 0 || p[12] != item.format) return 0;
    // Channels the move writes are followed into its source; the rest still hold what the register
    // had before, so they are followed into the preserved source. Both parts must be proved.
    const std::uint32_t written = channels & writeMaskOf(move, 0);
    const std::uint32_t kept = channels & ~written;
    // One round can add two claims, so room for both is checked before either is stored.
    if (depth + 2 > STACK_SIZE) return 0;
    if (written != 0) stack[depth++] = Item{move, 0, HwArgument(), item.format, written};
    if (kept != 0) {
      // Without a preserved source the unwritten channels have no known origin.
      if (move->preservedSources == nullptr || move->preservedSources[0] == nullptr) return 0;
      stack[depth++] = Item{nullptr, 0, *move->preservedSources[0], item.format, kept};
    }
  }
  return 1;
}

}  // namespace

// Hands out the shared table itself, so what is installed through the reference takes effect for
// all later rules.
VectorSourceQueries& installableVectorSourceQueries() { return queries; }

// Compares with zero. A NaN fails codes 2 to 6 and passes 1 and 7, and -0.0 counts as equal to
// zero: it passes code 4 and fails code 5. Codes outside 1 to 7 raise an error.
bool evaluateFloatTest(BackendState* state, std::uint32_t code, float value) {
  switch (code) {
    case 1: return true;
    case 2: return value > 0.0f;
    case 3: return value >= 0.0f;
    case 4: return value == 0.0f;
    case 5: return value < 0.0f;
    case 6: return value <= 0.0f;
    case 7: return !(value == 0.0f);
    default: raiseBackendErrorInCore(state);
  }
}

// The same codes for signed integers, with 8 and 9 accepted as further names of 3 and 5. The value
// is taken as signed, so 0xFFFFFFFF is -1 and passes code 5.
bool evaluateIntegerTest(BackendState* state, std::uint32_t code, std::int32_t value) {
  switch (code) {
    case 1: return true;
    case 2: return value > 0;
    case 3: case 8: return value >= 0;
    case 4: return value == 0;
    case 5: case 9: return value < 0;
    case 6: return value <= 0;
    case 7: return value != 0;
    default: raiseBackendErrorInCore(state);
  }
}

// Makes a new instruction that takes over destination d of `inst`, with its predicate, preserved
// value and masks, so that it writes under the same conditions. Afterwards `inst` no longer owns
// that destination, so callers go on to remove it.
HwInstruction* insertSplitDestinationInstruction(BackendState* state, HwInstruction* inst, std::uint32_t opcode,
                                                 std::uint32_t d, ProducedRange* range) {
  checkBackend(state, d < inst->destinationCount && inst->block != nullptr);
  HwInstruction* split = createInstruction(state);
  setOpcode(state, split, opcode);
  transferDestinationArgument(state, split, 0, inst, d);
  copyPredicate(state, split, inst);
  // Under a predicate or a partial write mask the destination keeps part of its old value, so the
  // source of that value has to go along.
  if (inst->preservedSources != nullptr && inst->preservedSources[d] != nullptr)
    copyPreservedSource(state, split, 0, inst, d);
  split->writeMasks[0] = writeMaskOf(inst, d);
  if (inst->liveMasks != nullptr) split->liveMasks[0] = inst->liveMasks[d];
  insertInstructionBefore(state, inst->block, split, inst);
  // Each new instruction goes directly in front of `inst`, so successive calls line up in order
  // and first to last is one unbroken run. `first` is set only while null, so the caller must pass
  // in an empty range.
  if (range->first == nullptr) range->first = split;
  range->last = split;
  return split;
}

void emitPredicateConstant(BackendState* state, HwInstruction* inst, std::uint32_t d, std::uint32_t value,
                           ProducedRange* range) {
  HwInstruction* move = insertSplitDestinationInstruction(state, inst, HwOpcode::PREDICATE_MOVE, d, range);
  setSourceRegister(state, move, 0, REG_CONSTANT_PREDICATE, value, FORMAT_WORD);
  // The copied predicate has one entry per channel, but the new move has a single destination. It
  // therefore gets the entry of channel d as a scalar predicate instead; with a scalar predicate
  // the copy is already right.
  if (!(inst->flags & INST_PREDICATE_PER_CHANNEL)) return;
  std::uint32_t predicate = 0;
  bool negate = false;
  bool perChannel = false;
  getPredicate(inst, &predicate, &negate, &perChannel, d);
  // The value 0xFFFFFFFF is what `predicate` would keep as a sign that no register was found for
  // channel d; the flag promises one.
  checkBackend(state, predicate != 0xFFFFFFFFu);
  clearPredicates(state, move);
  setScalarPredicate(state, move, predicate, negate);
}

// Answers 1 when each channel of vector source k in the mask reads `value`. The bits are compared
// in the source's own format, so `value` must be given in that format; modifiers are for the
// caller to deal with.
std::uint32_t provesSourceChannelsConstant(BackendState* state, const HwInstruction* inst, std::uint32_t k,
                                           std::uint32_t mask, std::uint32_t value) {
  return proveChannels(state, ProofItem{inst, k, HwArgument(), words(state, inst)[12 + k], mask}, value);
}

std::uint32_t provesChannelsReadConstant(BackendState* state, const HwArgument* argument, std::uint32_t mask,
                                         std::uint32_t value, std::uint32_t format) {
  return proveChannels(state, ProofItem{nullptr, 0, *argument, format, mask}, value);
}

std::uint32_t simplifyHalfPack(BackendState* state, HwInstruction* inst) {
  checkBackend(state, inst->opcode == HwOpcode::HALF_PACK);
  // A move replaces the whole register, so a pack that writes only one half cannot become one.
  if (writeMaskOf(inst, 0) != 0xF) return 0;
  const HwArgument& a = inst->sources[0];
  const HwArgument& b = inst->sources[1];
  // Both constants have the same 16-bit value in either half, so packing a constant with itself
  // gives the full constant whatever the components are.
  const bool sameConstant = (isHardwareConstant(a, CONSTANT_HALF_ONES) || isHardwareConstant(a, CONSTANT_ZERO)) &&
                            isHardwareConstant(b, a.registerNumber);
  // Low half from component 0 and high half from component 2 of one register put that register
  // together again. The reverse order would swap the halves and does not match.
  const bool bothHalves = isSameArgument(&a, &b) && getSourceComponent(state, inst, 0) == 0 &&
                          getSourceComponent(state, inst, 1) == 2;
  if (!sameConstant && !bothHalves) return 0;
  becomeMove(state, inst);
  return 1;
}

// Applies x + 0, x * 1, x * 0 and their relatives either to an arithmetic instruction or to the
// operation wrapped in a test. It classifies the sources, lets reduce decide, and then rewrites
// sources, modifiers and component words together. It answers 1 exactly when it changed the
// instruction.
std::uint32_t simplifyAlgebraicIdentities(BackendState* state, HwInstruction* inst) {
  const bool wrapper = inst->opcode == HwOpcode::TEST || inst->opcode == HwOpcode::TEST_TO_REGISTER;
  std::uint32_t* p = paramWords(inst);
  // For a test the operation is in word 0, and the instruction's own opcode stays a test
  // throughout.
  const std::uint32_t operation = wrapper ? words(state, inst)[0] : inst->opcode;
  const Kind kind = kindOf(operation);
  if (kind == Kind::NONE) return 0;
  const bool halves = operation >= HwOpcode::HALF_SINGLE_SOURCE && operation <= HwOpcode::HALF_MULTIPLY_ADD;
  const std::uint32_t count = getOpcodeDescriptor(state, operation).sourceCount;
  checkBackend(state, count <= 32);
  // The operand arrays below hold three entries, and each operand must have a source behind it.
  if (count > 3 || count > inst->sourceCount) return 0;

  ReducedOperand operands[3];
  bool special = false;
  for (std::uint32_t i = 0; i < count; ++i) {
    const HwArgument& source = inst->sources[i];
    std::uint32_t operandClass = CLASS_OTHER;
    // Zero is matched in any form isZeroConstant knows, but one only as the bank constant for the
    // operation's width. An immediate 1.0 stays CLASS_OTHER.
    if (isZeroConstant(source)) operandClass = CLASS_ZERO;
    else if (isHardwareConstant(source, halves ? CONSTANT_HALF_ONES : CONSTANT_ONE))
      operandClass = isSourceNegated(state, inst, i) ? CLASS_MINUS_ONE : CLASS_ONE;
    special = special || operandClass != CLASS_OTHER;
    operands[i] = ReducedOperand{static_cast<std::int32_t>(i), 0, operandClass};
  }
  if (!special) return 0;
  const Reduction r = reduce(kind, operands);
  if (r.kind == kind) return 0;
  // A test keeps its wrapped operation's sources: only a single remaining one is stored.
  if (wrapper && r.kind != Kind::SINGLE) return 0;
  const std::uint32_t opcode = resultOpcode(state, r.kind, halves);

  // The sources in their new order, from copies of the old ones.
  HwArgument saved[3];
  SourceModifiers savedModifiers[3] = {};
  std::uint32_t savedWords[3] = {};
  for (std::uint32_t i = 0; i < count; ++i) {
    // Records, modifiers and component words are saved together, because the rewrite stores into
    // the same places. For 1 * x + y, new source 0 is old source 1 and new source 1 is old source
    // 2.
    saved[i] = inst->sources[i];
    if (const SourceModifiers* modifiers = getSourceModifiers(state, inst, i)) savedModifiers[i] = *modifiers;
    savedWords[i] = wrapper ? getSourceComponent(state, inst, i) : (halves ? p[i] : 0);
  }
  if (wrapper) p[0] = opcode;
  else changeOpcodeKeepingParams(state, inst, opcode);
  for (std::uint32_t i = 0; i < r.count; ++i) {
    const ReducedOperand& operand = r.operands[i];
    if (operand.source >= 0) {
      // An operand that is kept brings its old modifiers and component word to its new place; a
      // constant gets cleared ones, so that nothing of the former source in that position affects
      // it.
      setSourceArgument(state, inst, i, &saved[operand.source]);
      if (SourceModifiers* modifiers = getSourceModifiers(state, inst, i)) *modifiers = savedModifiers[operand.source];
      if (wrapper) setSourceComponent(state, inst, i, savedWords[operand.source]);
      else if (halves) p[i] = savedWords[operand.source];
    } else {
      setConstantOperand(state, inst, i, operand.operandClass, halves);
      if (SourceModifiers* modifiers = getSourceModifiers(state, inst, i)) *modifiers = SourceModifiers{0, 0, 0};
      if (wrapper) setSourceComponent(state, inst, i, 0);
      else if (halves) p[i] = 0;
    }
    if (operand.negate == 0) continue;
    // The test compares with zero, so a negated operand can be expressed in the code instead: -x >
    // 0 is the same as x < 0. An arithmetic instruction has the sign on the source itself.
    if (wrapper) p[3] = mirrorTestCode(state, p[3]);
    else toggleSourceNegate(state, inst, i);
  }
  if (wrapper) {
    // The wrapped operation now has one source, so the others are emptied together with their
    // component words.
    for (std::uint32_t i = r.count; i < inst->sourceCount; ++i) {
      clearSource(state, inst, i);
      setSourceComponent(state, inst, i, 0);
    }
    return 1;
  }
  for (std::uint32_t i = r.count; i < count; ++i) {
    if (SourceModifiers* modifiers = getSourceModifiers(state, inst, i)) *modifiers = SourceModifiers{0, 0, 0};
    if (halves) p[i] = 0;
  }
  // An add, multiply or multiply-add is finished at this point. A single-source result may be a
  // plain copy, which the rest turns into a simpler opcode.
  if (opcode != HwOpcode::SINGLE_SOURCE && opcode != HwOpcode::HALF_SINGLE_SOURCE) return 1;
  if (!hasSourceModifier(state, inst, 0)) {
    if (opcode == HwOpcode::HALF_SINGLE_SOURCE) {
      reduceHalfSingleSource(state, inst);
    } else if (inst->sources[0].dataFormat == FORMAT_HALF) {
      // A 16-bit source read by a 32-bit operation is a conversion, not a copy, so it becomes an
      // unpack. The component is read before setOpcode and stored again after it, so that the
      // selected half does not depend on what setOpcode keeps.
      const std::uint32_t component = getSourceComponent(state, inst, 0);
      setOpcode(state, inst, HwOpcode::UNPACK_HALF);
      setSourceComponent(state, inst, 0, component);
    } else {
      becomeMove(state, inst);
    }
  } else if (opcode == HwOpcode::SINGLE_SOURCE && isHardwareConstant(inst->sources[0], CONSTANT_ZERO)) {
    becomeMove(state, inst);
  }
  return 1;
}

// Fills `values` with the sources of the wrapped operation if each is a constant or a load of
// constant data that can be read now. On a 0 answer some entries may already be written, so the
// caller must not use them.
std::uint32_t readConstantSourceValues(BackendState* state, const HwInstruction* inst, std::uint32_t* values) {
  if (getOpcodeDescriptor(state, inst->opcode).paramClass != 20) return 0;
  const std::uint32_t operation = words(state, inst)[0];
  const std::uint32_t count = getOpcodeDescriptor(state, operation).sourceCount;
  if (count > inst->sourceCount) return 0;
  for (std::uint32_t i = 0; i < count; ++i) {
    const HwArgument& source = inst->sources[i];
    // An immediate or bank constant gives its whole word directly; only a register has to be
    // traced to its load.
    if (getImmediateValue(state, &source, &values[i])) continue;
    if (source.registerType != REG_TEMPORARY || source.isIndexed()) return 0;
    std::uint32_t d = 0;
    const HwInstruction* load = findDefiningInstruction(state, REG_TEMPORARY, source.registerNumber, &d);
    // Only a load with one destination and an immediate first source qualifies, because only then
    // is the place it reads from known here.
    if (load == nullptr || load->opcode != HwOpcode::CONSTANT_BUFFER_LOAD || load->destinationCount != 1 ||
        load->sourceCount == 0 || load->sources[0].registerType != REG_IMMEDIATE || words(state, load)[0] != 0)
      return 0;
    const std::uint32_t format = load->destinations[0].dataFormat;
    if (format != FORMAT_WORD && format != FORMAT_HALF) return 0;
    const bool half = source.dataFormat == FORMAT_HALF;
    const std::uint32_t component = getSourceComponent(state, inst, i);
    // Components 0 and 2 name the low and the high half, which are 16-bit elements 0 and 1 of the
    // load.
    const std::uint32_t channel = half ? component / 2 : 0;
    std::uint32_t bits = 0;
    if (!readConstantLoadValue(state, load, channel, half ? 1 : 0, &bits)) return 0;
    // A 16-bit value stands in the half the source's component word selects.
    values[i] = half ? (bits & 0xFFFFu) << (component == 2 ? 16 : 0) : bits;
  }
  return 1;
}

std::uint32_t simplifyPredicateTest(BackendState* state, HwInstruction* inst) {
  checkBackend(state, inst->opcode == HwOpcode::TEST);
  std::uint32_t* p = words(state, inst);
  // Adding or subtracting zero does not change what is tested, so the operation becomes a single
  // source. Zero minus x is not covered, since that would reverse the sign.
  if ((p[0] == HwOpcode::ADD && (isZeroConstant(inst->sources[0]) || isZeroConstant(inst->sources[1]))) ||
      (p[0] == HwOpcode::SUBTRACT && isZeroConstant(inst->sources[1]))) {
    if (isZeroConstant(inst->sources[0]) && p[0] == HwOpcode::ADD) {
      transferSourceArgument(state, inst, 0, inst, 1);
      // The component word belongs to the source and has to move with it, or a 16-bit value would
      // be read from the wrong half.
      setSourceComponent(state, inst, 0, getSourceComponent(state, inst, 1));
    }
    clearSource(state, inst, 1);
    setSourceComponent(state, inst, 1, 0);
    p[0] = HwOpcode::SINGLE_SOURCE;
  }
  std::uint32_t values[3] = {};
  bool known = false;
  bool outcome = false;
  if ((p[0] == HwOpcode::SINGLE_SOURCE || p[0] == HwOpcode::ADD || p[0] == HwOpcode::SUBTRACT) &&
      readConstantSourceValues(state, inst, values)) {
    const float a = testSourceValue(state, inst, 0, values[0]);
    float value = a;
    if (p[0] != HwOpcode::SINGLE_SOURCE) {
      const float b = testSourceValue(state, inst, 1, values[1]);
      value = p[0] == HwOpcode::ADD ? a + b : a - b;
    }
    checkBackend(state, p[3] >= 1 && p[3] <= 7);
    outcome = evaluateFloatTest(state, p[3], value);
    known = true;
  } else if ((p[0] == HwOpcode::AND || p[0] == HwOpcode::OR) && readConstantSourceValues(state, inst, values)) {
    // AND and OR work on raw words, so their result is judged by the integer test, while the
    // arithmetic operations above are judged as floats.
    const std::uint32_t value = p[0] == HwOpcode::AND ? values[0] & values[1] : values[0] | values[1];
    outcome = evaluateIntegerTest(state, p[3], static_cast<std::int32_t>(value));
    known = true;
  }
  // Both rewrites below produce a predicate move with one destination. A 0 answer here or below
  // may still follow the reduction to a single source above.
  if (inst->destinationCount != 1) return 0;
  if (known) {
    becomePredicateConstant(state, inst, outcome);
    return 1;
  }
  // The sources are not all constant, but the tested value may still be one of two constants
  // chosen by a predicate.
  return foldTestOfPredicatedConstant(state, inst);
}

// Picks the rule for the opcode. Only rules that are handed `range` can answer FOLLOW_UP_RANGE;
// `inst` has then been freed, and the caller may use nothing but the range. With any other answer
// `inst` still exists, possibly under another opcode.
RuleResult applySimplificationRule(BackendState* state, HwInstruction* inst, ProducedRange* range) {
  switch (inst->opcode) {
    case HwOpcode::JOIN: return simplifyJoin(state, inst);
    case HwOpcode::SINGLE_SOURCE:
    case HwOpcode::HALF_SINGLE_SOURCE: return simplifySingleSource(state, inst);
    case HwOpcode::ADD:
    case HwOpcode::MULTIPLY:
    case HwOpcode::MULTIPLY_ADD:
    case HwOpcode::HALF_ADD:
    case HwOpcode::HALF_MULTIPLY:
    case HwOpcode::HALF_MULTIPLY_ADD:
      return simplifyAlgebraicIdentities(state, inst) ? RuleResult::FOLLOW_UP_INSTRUCTION : RuleResult::NO_FOLLOW_UP;
    case HwOpcode::TEST:
      // The result is not needed: whether or not an identity applied, the predicate rule runs on
      // the test as it stands now and gives the answer. Running the identities first lets it see
      // the simpler form.
      simplifyAlgebraicIdentities(state, inst);
      return simplifyPredicateTest(state, inst) ? RuleResult::FOLLOW_UP_INSTRUCTION : RuleResult::NO_FOLLOW_UP;
    case HwOpcode::UNPACK_BYTE:
    case HwOpcode::UNPACK_ZERO_KEEPING:
    case HwOpcode::UNPACK_HALF: return simplifyUnpack(state, inst);
    case HwOpcode::HALF_PACK:
      return simplifyHalfPack(state, inst) ? RuleResult::FOLLOW_UP_INSTRUCTION : RuleResult::NO_FOLLOW_UP;
    case HwOpcode::UNPACK_UNSIGNED_HALF: return foldUnsignedHalf(state, inst, range);
    case HwOpcode::SHIFT_LEFT:
    case HwOpcode::SHIFT_RIGHT: return foldShift(state, inst, range);
    case HwOpcode::SELECT_FLOAT:
    case HwOpcode::SELECT_INTEGER: return simplifySelect(state, inst);
    case HwOpcode::INTEGER_MULTIPLY_ADD_32: return foldWideMultiplyAdd(state, inst, range);
    case HwOpcode::VECTOR_MULTIPLY_ADD:
    case HwOpcode::VECTOR_MULTIPLY: return simplifyVectorMultiply(state, inst);
    case HwOpcode::VECTOR_ADD: return simplifyVectorAdd(state, inst);
    // The narrowing keeps the sources as they are and asks for no follow-up, even when the opcode
    // has changed.
    case HwOpcode::VECTOR_DOT_PRODUCT: return shrinkVectorOperation(state, inst);
    case HwOpcode::VECTOR_SELECT: return simplifyVectorSelect(state, inst);
    case HwOpcode::VECTOR_TEST: return foldVectorTest(state, inst, range);
    case HwOpcode::OPCODE_188_UNNAMED: return foldVectorToBytes(state, inst);
    default: return RuleResult::NO_FOLLOW_UP;
  }
}

// Makes vector source k an immediate vector of four zero channels: the first record names the kind
// and the next four hold the channels.
void setZeroVectorSource(BackendState* state, HwInstruction* inst, std::uint32_t k, std::uint32_t format) {
  constexpr std::uint32_t VECTOR_RECORDS = 5;
  setSourceRegister(state, inst, VECTOR_RECORDS * k, REG_IMMEDIATE_VECTOR, 0, format);
  for (std::uint32_t r = 1; r < VECTOR_RECORDS; ++r)
    setSourceRegister(state, inst, VECTOR_RECORDS * k + r, REG_IMMEDIATE, 0, format);
  std::uint32_t* p = words(state, inst);
  // Settings of the source that stood here before would otherwise act on the zeros, so swizzle,
  // modifiers, format and the bit in word 16 are all set afresh.
  p[k] = SWIZZLE_XYZW;
  p[4 + 2 * k] = 0;
  p[5 + 2 * k] = 0;
  p[12 + k] = format;
  p[16] &= ~(1u << k);
}

}  // namespace vorna
