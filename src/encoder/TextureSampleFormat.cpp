// The texture sample format of assembler opcodes 111 to 122.
#include "encoder/TextureSampleFormat.h"

#include "encoder/FormatChecks.h"
#include "encoder/OperandFields.h"
#include "encoder/VectorFormats.h"
#include "support/FatalError.h"

namespace vorna {

namespace {

// Encodes a texture sample record into a low and a high word. The opcode splits into a group and a
// variant, and the group decides whether there is a third source, which in turn sets where the
// mode and selector operands stand. The core's features and errata decide which options, masks and
// repeats are accepted and how they are written, and cores with the vector forms use the vector
// operand encoders for the sources. Errors are reported as they are met; a bad selector also ends
// the encoding early.
constexpr std::uint32_t bit(std::uint32_t word, unsigned n) { return (word >> n) & 1u; }
constexpr std::uint32_t BIT(unsigned n) { return 1u << n; }

}  // namespace

int encodeTextureSample(const EncodeCall& call) {
  const AsmInstruction& inst = call.inst;
  const EncoderCore& target = call.target;
  EncoderContext& ctx = call.ctx;
  std::uint32_t* lo = &call.out[0];
  std::uint32_t* hi = &call.out[1];
  *lo = 0;
  *hi = 0;
  checkInternal(inst.opcode >= 111 && inst.opcode <= 122);
  // Opcode 116 is 5 past the start: group 1, variant 2, written below as 0x900.
  const std::uint32_t group = (inst.opcode - 111) / 3;
  const std::uint32_t variant = (inst.opcode - 111) % 3;
  const bool pairs = target.hasVectorForms();

  if (target.hasErratum(10) && inst.predicate() != PREDICATE_NONE) reportEncoderError(ctx);
  // The allowed options follow the same features as the code below that reads them: bits 2, 3 and
  // 15 for the mode, bit 16 for high bit 19.
  std::uint32_t allowedOptions = 0;
  if (target.hasFeatureA(19)) allowedOptions |= 0xC | (target.hasFeatureA(31) ? 0x8000u : 0u);
  if (target.hasFeatureB(11)) allowedOptions |= 0x10000;
  checkInstructionFlags(ctx, inst, target.allowsOddBranchTargets() ? 0x1FFFDu : 0x1FFF5u, 0,
                        allowedOptions);

  *hi = 0xE0000000 | encodePredicate(ctx, inst, false) << 24 | bit(inst.control, 0) << 23 |
        bit(inst.control, 2) << 20 | bit(inst.control, 3) << 22;

  const std::uint32_t repeat = inst.repeatCount();
  const std::uint32_t mask = inst.writeMask();
  // Either erratum restricts the record to mask 1 with no repeat.
  if ((target.hasErratum(14) || target.hasErratum(15)) && (mask != 1 || repeat != 0))
    reportEncoderError(ctx);
  // High bit 21 marks bits 12 to 15 as a repeat less one; otherwise they hold the mask.
  if (!target.hasFeatureB(0)) {
    if (repeat != 0)
      *hi |= BIT(21) | ((repeat - 1) & 0xF) << 12;
    else
      *hi |= mask << 12;
  } else if (repeat == 0) {
    if (!target.hasFeatureB(21)) {
      // Cores with feature B 0 but not B 21 take just the two low mask bits.
      if ((mask & 0xC) != 0) reportEncoderError(ctx);
      *hi |= mask << 12;
    } else if (mask != 1) {
      // With both features the mask is not written, so it has to be 1.
      reportEncoderError(ctx);
    }
  } else {
    if (repeat > 4) reportEncoderError(ctx);
    *hi |= BIT(21) | ((repeat - 1) & 0xF) << 12;
  }

  if (target.hasFeatureA(19)) {
    std::uint32_t mode = 0;
    if (bit(inst.options, 15)) {
      mode = 3;
      if (bit(inst.options, 2) || bit(inst.options, 3) || !target.hasFeatureA(31))
        reportEncoderError(ctx);
    } else if (bit(inst.options, 2) && bit(inst.options, 3)) {
      // Options 2 and 3 exclude each other; mode 1 is kept after the report.
      reportEncoderError(ctx);
      mode = 1;
    } else if (bit(inst.options, 2)) {
      mode = 1;
    } else if (bit(inst.options, 3)) {
      mode = 2;
    }
    // Without feature A 31 the options are still checked, but the mode is not written.
    if (target.hasFeatureA(31)) *hi |= mode << 5;
  }
  if (target.hasFeatureB(11)) *hi |= bit(inst.options, 16) << 19;
  *hi |= group << 8 | variant << 10;

  // The first source's data format (bits 22 and 24) is written below.
  checkOperandModifiers(ctx, inst, 1, BIT(22) | BIT(24));
  if (pairs) {
    encodeVectorOperandFull(ctx, inst, true, 0x40000, lo, hi, 8, 14, SLOT_SOURCE0, 1, target);
    encodeVectorOperandFull(ctx, inst, true, 0x20000, lo, hi, 8, 7, SLOT_SOURCE1, 2, target);
  } else {
    encodeSource0Field(ctx, inst, 1, true, lo, hi, 0x40000, false, 0, target);
    encodeSource1Field(ctx, inst, 2, true, 0x20000, false, lo, hi, false, false, 0, target);
  }
  // Group 0 has two sources, so the mode is operand 3 and the selector operand 4; a third source
  // moves both up by one.
  std::uint32_t modeIndex = 3;
  if (group == 0) {
    markSourceImmediate(2, lo, hi);
  } else {
    modeIndex = 4;
    if (pairs)
      encodeVectorOperandFull(ctx, inst, true, 0x10000, lo, hi, 8, 0, SLOT_SOURCE2, 3, target);
    else
      encodeSource2Field(ctx, inst, 3, true, 0x10000, false, lo, hi, false, false, 0, target);
  }

  const AsmOperand& destination = inst.operands[0];
  // The destination must be a plain temporary or primary register, numbered up to 127 to fit seven
  // bits; high bit 7 marks a primary one.
  if (destination.indexMode != 0 ||
      (destination.kind != OPERAND_TEMPORARY && destination.kind != OPERAND_PRIMARY) ||
      destination.number > 127)
    reportEncoderError(ctx);
  *lo |= (destination.number & 0x7F) << 21;
  if (destination.kind == OPERAND_PRIMARY) *hi |= BIT(7);

  const std::uint32_t sourceFlags = inst.operands[1].flags;
  // Flag 22 takes precedence when both format flags are set.
  if (bit(sourceFlags, 22))
    *hi |= BIT(3);
  else if (bit(sourceFlags, 24))
    *hi |= BIT(4);

  const AsmOperand& mode = inst.operands[modeIndex];
  if (mode.kind != OPERAND_MODE || mode.flags != 0 || mode.indexMode != 0 || mode.number > 1)
    reportEncoderError(ctx);
  *hi |= mode.number & 1;

  const AsmOperand& selector = inst.operands[modeIndex + 1];
  bool plain = selector.kind == OPERAND_FIELD && selector.flags == 0 && selector.indexMode == 0;
  // An unaccepted selector returns here, with the fields written so far left in place.
  if (!plain || (selector.number != 21 && selector.number != 78 && selector.number != 79)) {
    reportEncoderError(ctx);
    return 2;
  }
  // Selector 21 leaves high bits 14 and 15 clear, 78 gives 0xC000 and 79 gives 0x8000; cores
  // without feature B 11 accept just 21.
  if (target.hasFeatureB(11)) {
    if (selector.number == 78) *hi |= 3u << 14;
    if (selector.number == 79) *hi |= 2u << 14;
  } else if (selector.number != 21) {
    reportEncoderError(ctx);
  }
  return 2;
}

}  // namespace vorna
