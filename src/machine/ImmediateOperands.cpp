// The immediate rules of source slots: memory offsets, signed and small fields, and the
// rotated masks of the bitwise opcodes.
#include "machine/ImmediateOperands.h"

#include "machine/BackendError.h"
#include "machine/BackendState.h"
#include "machine/CoreDescription.h"
#include "machine/HwInstruction.h"
#include "machine/HwOpcodeDescriptor.h"

namespace vorna {

namespace {

// Decides whether a value fits the immediate field of one source, through a chain of rules in
// which the first that applies gives the answer. Two descriptor flags send the value of source 1
// to a check of its two 16-bit halves. Otherwise the half-word opcode first cuts the value down to
// the selected half, and the result is tested against a signed range, an unsigned range or, for
// three opcodes, a rotated 16-bit mask. The order of the tests is therefore part of the rules.
constexpr std::uint32_t HALF_WORD_OPCODE = 52;

// A null errata table reads as no bits set, so callers can test bits directly.
std::uint32_t errataWord0(const BackendState* state) { return state->coreErrata ? state->coreErrata[0] : 0; }

const std::uint32_t* requireParams(BackendState* state, const HwInstruction* inst) {
  if (inst->params == nullptr) raiseBackendErrorInCore(state);
  return paramWords(inst);
}

// A pair of scaled 16-bit offsets: an even count of units up to 14 above, up to 15 below.
bool encodesScaledOffsetPair(BackendState* state, std::uint32_t opcode, std::uint32_t value) {
  const std::uint32_t errata = errataWord0(state);
  // Either erratum rules out every offset pair, whatever the opcode or value.
  if ((errata & (1u << 8)) || (errata & (1u << 23))) return false;
  std::uint32_t unit;
  switch (opcode) {
    case 36: case 37: unit = 1; break;
    case 40: case 41: unit = 2; break;
    case 44: case 45: case 47: case 48: unit = 4; break;
    default: raiseBackendErrorInCore(state);
  }
  const std::uint32_t lo = value & 0xFFFF;
  const std::uint32_t hi = value >> 16;
  if (lo % unit != 0 || hi % unit != 0) return false;
  // With opcode 40 (unit 2), 0x0008001E has halves of 4 and 15 units and fits; 0x0006001E has an
  // odd upper count of 3 and does not.
  return (hi / unit) % 2 == 0 && hi / unit <= 14 && lo / unit <= 15;
}

// The product of the two halves, in units, must fit seven bits.
bool encodesScaledProduct(BackendState* state, std::uint32_t opcode, std::uint32_t value) {
  std::uint32_t unit;
  switch (opcode) {
    case 222: return false;
    case 34: case 35: unit = 1; break;
    case 38: case 39: unit = 2; break;
    case 42: case 43: unit = 4; break;
    default: raiseBackendErrorInCore(state);
  }
  // With opcode 42 (unit 4), 0x0010001F gives 16 x 31 = 496, or 124 units, and fits; 0x00100020
  // gives 128 units and does not.
  const std::uint64_t product = static_cast<std::uint64_t>(value & 0xFFFF) * (value >> 16);
  return product % unit == 0 && product / unit <= 127;
}

bool fitsSixteenBitsUnderRotation(std::uint32_t value) {
  for (std::uint32_t r = 0; r <= 30; ++r) {
    // Rotation by 0 is set apart because a shift by 32 is undefined. 0xFF0000FF rotated right by
    // 24 becomes 0xFFFF and fits.
    const std::uint32_t rotated = r == 0 ? value : (value >> r) | (value << (32 - r));
    if (rotated <= 0xFFFF) return true;
  }
  return false;
}

bool usesSignedRule(BackendState* state, const HwInstruction* inst, std::uint32_t i) {
  if (inst->opcode == HALF_WORD_OPCODE) {
    const std::uint32_t* words = requireParams(state, inst);
    // Source 0 of the half-word opcode never takes the signed range.
    return (i == 1 && words[1] != 0) || (i == 2 && words[0] != 39);
  }
  if (inst->opcode == 27 || inst->opcode == 28) {
    switch (getWrappedOpcode(inst)) {
      case 237: case 239: case 242: case 244: case 246: case 248: return true;
      default: return false;
    }
  }
  return false;
}

}  // namespace

bool canEncodeImmediateOperand(BackendState* state, const HwInstruction* inst, std::uint32_t i,
                               std::uint32_t component, std::uint32_t value) {
  const std::uint32_t opcode = inst->opcode;
  const HwOpcodeDescriptor& descriptor = getOpcodeDescriptor(state, opcode);
  if (i == 1 && (descriptor.flags0 & OPCODE_SCALED_OFFSET_PAIR)) return encodesScaledOffsetPair(state, opcode, value);
  if (i == 1 && (descriptor.flags1 & OPCODE1_SCALED_PRODUCT)) return encodesScaledProduct(state, opcode, value);
  if (opcode == 3) return true;
  const bool signedRule = usesSignedRule(state, inst, i);
  // This tighter limit has to come before the general 127. Opcodes 133 to 135 take it only on
  // cores with feature 27 and otherwise fall through.
  if (((opcode == 133 || opcode == 134 || opcode == 135) && hasCoreFeature(state->core, 27)) || opcode == 176 ||
      opcode == 177)
    return value <= 62;
  if (opcode == HALF_WORD_OPCODE) {
    const std::uint32_t* words = requireParams(state, inst);
    const bool signedHalf = i <= 1 ? words[1] != 0 : (words[0] == 40 || words[0] == 41);
    const std::uint32_t half = component == 2 ? value >> 16 : value & 0xFFFF;
    // For source 1 with word 1 set, component 2 of 0xFFC01234 is 0xFFC0, which extends to -64 and
    // just passes the signed range below.
    value = signedHalf && (half & 0x8000) ? half | 0xFFFF0000u : half;
  }
  if (signedRule) {
    const std::int32_t v = static_cast<std::int32_t>(value);
    return v >= -64 && v <= 63;
  }
  if (opcode == 33 && (i == 1 || i == 3 || i == 4)) return true;
  if (value <= 127 || opcode == 4) return true;
  // The complement may fit where the value does not: 0xFFFF00FF fails, but its complement
  // 0x0000FF00 passes.
  if (i == 1 && (opcode == 101 || opcode == 102 || opcode == 103))
    return fitsSixteenBitsUnderRotation(value) || fitsSixteenBitsUnderRotation(~value);
  return false;
}

}  // namespace vorna
