// The bitwise instruction format.
#include "encoder/BitwiseFormat.h"

#include <bit>

#include "encoder/FormatChecks.h"
#include "encoder/OperandFields.h"

namespace vorna {

namespace {

constexpr std::uint32_t bit(std::uint32_t word, unsigned n) { return (word >> n) & 1u; }
constexpr std::uint32_t BIT(unsigned n) { return 1u << n; }

// One row per opcode, indexed by opcode minus 79, so 81 selects {11, 0}. The major value goes to
// the high word from bit 27 up.
struct BitwiseOpcode {
  std::uint32_t major;
  std::uint32_t flagBit;  // high-word bit 3
};

// Opcodes 79 to 86.
constexpr BitwiseOpcode BITWISE_OPCODES[] = {
    {10, 0}, {10, 1}, {11, 0}, {12, 0}, {13, 0}, {13, 1}, {12, 1}, {14, 0},
};

constexpr std::uint32_t IMMEDIATE_INVERT = BIT(11);

// The smallest right rotation that brings `x` below 0x10000, or 32 when none does.
std::uint32_t findRotation(std::uint32_t x) {
  // Trying rotations in ascending order yields the smallest: 0x00FF0000 is still too large after 7
  // and becomes 0xFF00 at 8.
  for (std::uint32_t r = 0; r < 32; ++r)
    if (std::rotr(x, static_cast<int>(r)) < 0x10000u) return r;
  return 32;
}

}  // namespace

bool fitBitwiseImmediate(std::uint32_t number, bool inverted, FittedImmediate* fitted,
                         EncoderContext& ctx) {
  for (int attempt = 0; attempt < 2; ++attempt) {
    std::uint32_t rotation = findRotation(number);
    if (rotation < 32) {
      fitted->value = std::rotr(number, static_cast<int>(rotation));
      fitted->rotation = rotation;
      fitted->inverted = inverted;
      return true;
    }
    // The value and the flag flip together, so the pair keeps its meaning. 0xFFFFFF0F fits at no
    // rotation, but its complement 0xF0 fits at rotation 0 with the flag toggled.
    number = ~number;
    inverted = !inverted;
  }
  // The result is left unwritten on failure, so encodeBitwise carries on with value 0 and rotation
  // 0 after the report.
  reportEncoderError(ctx);
  return false;
}

int encodeBitwise(const EncodeCall& call) {
  const AsmInstruction& inst = call.inst;
  const EncoderCore& target = call.target;
  EncoderContext& ctx = call.ctx;
  std::uint32_t* lo = &call.out[0];
  std::uint32_t* hi = &call.out[1];
  *lo = 0;
  *hi = 0;
  const BitwiseOpcode& row = BITWISE_OPCODES[inst.opcode - 79];
  const AsmOperand& second = inst.operands[2];
  // Opcode 86 is excluded because its operand 2 must be a predicate, which is encoded in a branch
  // of its own.
  const bool immediate = inst.opcode != 86 && second.kind == OPERAND_IMMEDIATE;
  // Control bit 20 takes the low 16 bits of the immediate as they stand, with no fitting, and is
  // also copied to bit 2 of the high word.
  const bool unrotated = bit(inst.control, 20) != 0;

  FittedImmediate fitted;
  if (immediate) {
    fitted.inverted = (second.flags & IMMEDIATE_INVERT) != 0;
    if (unrotated)
      fitted.value = second.number & 0xFFFF;
    else
      fitBitwiseImmediate(second.number, fitted.inverted, &fitted, ctx);
  }

  const bool maskless = target.hasFeatureB(20);
  // The two masks differ only in control bit 3, which is accepted only with this feature. Write
  // mask bits are added below for targets that are not maskless.
  std::uint32_t allowedControl = target.hasFeatureA(0) ? 0x13E1FD : 0x13E1F5;
  if (!maskless) allowedControl |= CONTROL_WRITE_MASK_MASK;
  checkInstructionFlags(ctx, inst, allowedControl, 0, 0);

  *hi = row.major << 27 | row.flagBit << 3 | encodePredicate(ctx, inst, false) << 24 |
        bit(inst.control, 0) << 23 | bit(inst.control, 2) << 20 |
        bit(inst.control, 17) << 18 | bit(inst.control, 3) << 22 | bit(inst.control, 20) << 2 |
        (fitted.inverted ? 1u : 0u) << 11 | (fitted.rotation & 0x1F) << 6;
  // Without a write mask, the field at bit 12 holds the repeat count minus one in four bits: 16 is
  // stored as 15, and a count of 1 leaves the same zero as no count.
  if (!maskless)
    encodeRepeatOrMask(call.out, inst, ctx);
  else if (inst.repeatCount() != 0) {
    *hi |= ((inst.repeatCount() - 1) & 0xF) << 12;
  }

  if (inst.opcode == 86) {
    encodeSource1Field(ctx, inst, 1, true, 0x20000, false, lo, hi, true, false, 0, target);
    markSourceImmediate(2, lo, hi);
    encodeDestinationField(ctx, inst, true, lo, hi, false, 0, target);
    // Only a plain predicate numbered 0 to 3 is accepted, as the field at bit 14 of the low word
    // has two bits.
    if (second.kind != OPERAND_PREDICATE || second.flags != 0 || second.indexMode != 0 ||
        second.number > 3)
      reportEncoderError(ctx);
    *lo |= (second.number & 3) << 14;
    return 2;
  }

  encodeSource1Field(ctx, inst, 1, true, 0x20000, false, lo, hi, true, false, 0, target);
  encodeDestinationField(ctx, inst, true, lo, hi, false, 0, target);
  if (immediate) {
    // The 16 bits are split 7, 7 and 2 over both words. 0xFF00 puts 0 in the low seven bits, 0x7E
    // at bit 14 of the low word and 3 at bit 4 of the high word.
    const std::uint32_t v = fitted.value;
    *lo |= (v & 0x7F) | ((v >> 7) & 0x7F) << 14;
    *hi |= ((v >> 14) & 3) << 4;
    markSourceImmediate(2, lo, hi);
  } else {
    encodeSource2Field(ctx, inst, 2, true, 0x10000, false, lo, hi, true, false, 0, target);
  }
  return 2;
}

}  // namespace vorna
