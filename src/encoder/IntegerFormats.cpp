// The integer arithmetic formats.
#include "encoder/IntegerFormats.h"

#include <cstdint>
#include <initializer_list>

#include "encoder/FormatChecks.h"
#include "encoder/OperandFields.h"

namespace vorna {

namespace {

// Encodes nine integer arithmetic opcodes into the two instruction words. Each entry point builds
// one encoding object over the call; its constructor clears both words, checks the header flags
// against a constant row for that opcode and writes the common header. The entry point then ORs in
// its selector bits and register fields, handing the signedness it decoded to the source encoders.
// The object must therefore exist before anything else writes to the words. Bad input is reported
// through the context and encoding carries on, so each entry point still returns 2.
constexpr std::uint32_t bit(std::uint32_t word, unsigned n) { return (word >> n) & 1u; }
constexpr std::uint32_t BIT(unsigned n) { return 1u << n; }

// The half flags are bits 12 and 13 of an operand's flags, so the mask is 0x3000. Code below also
// tests these two bits by number.
constexpr std::uint32_t HALF_LOW = BIT(12);
constexpr std::uint32_t HALF_HIGH = BIT(13);
constexpr std::uint32_t HALF_MASK = HALF_LOW | HALF_HIGH;

// The field value of the one operand form that writes nothing.
constexpr std::uint32_t FIELD_NONE = 21;

// One family member's fixed parts.
struct IntegerMember {
  // Starting value of the high word. The header and selectors are ORed over it, so a bit set here
  // stays set.
  std::uint32_t base;
  int requiredFeatureA;  // -1: every core
  // Permitted bits of the record's control word; the next field does the same for its modifiers.
  std::uint32_t control;
  std::uint32_t modifiers;
  // Largest repeat count accepted. The count minus one starts at high bit 12, so a limit of 8
  // needs bits 12-14 and a limit of 4 only bits 12-13, which leaves the bits above for other
  // fields.
  std::uint32_t repeatLimit;
};

bool isPlain(const AsmOperand& operand, std::uint32_t kind) {
  return operand.kind == kind && operand.flags == 0 && operand.indexMode == 0;
}

// The encoding of one record: the cleared words and the common header.
class IntegerEncoding {
public:
  // Control bits 0, 3 and 17 move to high bits 23, 22 and 18. A caller passes false for
  // shortPredicate when it places the predicate itself, as opcode 101 does.
  IntegerEncoding(const EncodeCall& call, const IntegerMember& member, bool shortPredicate,
                  std::uint32_t options = 0)
      : inst(call.inst), target(call.target), ctx(call.ctx), lo(&call.out[0]),
        hi(&call.out[1]) {
    *lo = 0;
    *hi = 0;
    // The sign test has to come first: -1 cast to unsigned would ask for a huge feature number.
    if (member.requiredFeatureA >= 0 &&
        !target.hasFeatureA(static_cast<unsigned>(member.requiredFeatureA)))
      reportEncoderError(ctx);
    checkInstructionFlags(ctx, inst, member.control, member.modifiers, options);
    *hi = member.base | bit(inst.control, 0) << 23 | bit(inst.control, 3) << 22 |
          bit(inst.control, 17) << 18;
    if (shortPredicate) *hi |= encodePredicate(ctx, inst, true) << 25;
    const std::uint32_t repeat = inst.repeatCount();
    // Zero means no repeat and must skip the subtraction, which would wrap and fill all four bits.
    // A count of 8 is stored as 7; a count of 1 stores 0, the same bits as no repeat.
    if (repeat != 0) {
      if (repeat > member.repeatLimit) reportEncoderError(ctx);
      *hi |= ((repeat - 1) & 0xF) << 12;
    }
  }

  const AsmOperand& at(std::uint32_t index) const { return inst.operands[index]; }

  bool isField(std::uint32_t index, std::uint32_t value) const {
    const AsmOperand& operand = at(index);
    return isPlain(operand, OPERAND_FIELD) && operand.number == value;
  }

  // Which of `values` operand `index` names as a field; reported (and 0) for none.
  std::uint32_t fieldChoice(std::uint32_t index, std::initializer_list<std::uint32_t> values) {
    // The result is a position in the caller's list, so the order of that list is part of the
    // encoding. An unlisted operand also yields 0, and only the report tells it from the first
    // choice.
    std::uint32_t position = 0;
    for (std::uint32_t value : values) {
      if (isField(index, value)) return position;
      ++position;
    }
    reportEncoderError(ctx);
    return 0;
  }

  // A field from {off, on}: sets `highBit` for `on`.
  void flagField(std::uint32_t index, std::uint32_t off, std::uint32_t on, unsigned highBit) {
    if (fieldChoice(index, {off, on}) == 1) *hi |= BIT(highBit);
  }

  // The signedness selector: its code in high bits 8-9; true when the sources are signed.
  bool signednessSelector(std::uint32_t index) {
    // Field 30 gives code 0 (unsigned), 31 gives 1 and 32 gives 2, the last two both signed.
    const std::uint32_t code = fieldChoice(index, {30, 31, 32});
    *hi |= code << 8;
    return code != 0;
  }

  // An immediate within [low, high], as a signed value.
  std::int32_t immediateIn(std::uint32_t index, std::int32_t low, std::int32_t high) {
    const AsmOperand& operand = at(index);
    const std::int32_t value = static_cast<std::int32_t>(operand.number);
    // The range test works on the signed value, so 0xFFFFFFFF counts as -1. A value out of range
    // is reported but still returned.
    if (!isPlain(operand, OPERAND_IMMEDIATE) || value < low || value > high)
      reportEncoderError(ctx);
    return value;
  }

  // An internal register with no flags and no index whose number is at most `largest`.
  std::uint32_t internalRegister(std::uint32_t index, std::uint32_t largest) {
    const AsmOperand& operand = at(index);
    if (!isPlain(operand, OPERAND_INTERNAL) || operand.number > largest) reportEncoderError(ctx);
    return operand.number;
  }

  // A number written straight into a seven-bit low-word field.
  void directNumber(std::uint32_t index, unsigned shift) {
    // A number above 127 is reported and then masked, so it cannot spill into the neighbouring
    // low-word field.
    if (at(index).number > 127) reportEncoderError(ctx);
    *lo |= (at(index).number & 0x7F) << shift;
  }

  // Source 0 of the formats whose first source is named in the low word with no bank: the
  // same kind and index mode as operand 2, a register of the first four banks, not indexed.
  void directFirstSource(std::uint32_t index) {
    // No flags are allowed. Kind and index mode must match operand 2 because only the number is
    // written for this source, at low bits 14-20.
    checkOperandModifiers(ctx, inst, index, 0);
    const AsmOperand& operand = at(index);
    if (operand.kind != at(2).kind || operand.indexMode != at(2).indexMode ||
        operand.kind > OPERAND_SECONDARY || operand.indexMode != 0)
      reportEncoderError(ctx);
    directNumber(index, 14);
  }

  // `allowed`: the operand's flags mask.
  void destination(std::uint32_t allowed) {
    checkOperandModifiers(ctx, inst, 0, allowed);
    encodeDestinationField(ctx, inst, true, lo, hi, false, 0, target);
  }
  // Each source passes its own extension bit: 0x40000 by default here, 0x20000 for source 1 and
  // 0x10000 for source 2.
  void source0(std::uint32_t index, std::uint32_t allowed, bool allowExtension = false,
               std::uint32_t extensionBit = 0x40000) {
    checkOperandModifiers(ctx, inst, index, allowed);
    encodeSource0Field(ctx, inst, index, allowExtension, lo, hi, extensionBit, false, 0,
                       target);
  }
  void source1(std::uint32_t index, std::uint32_t allowed, bool isSigned) {
    checkOperandModifiers(ctx, inst, index, allowed);
    encodeSource1Field(ctx, inst, index, true, 0x20000, isSigned, lo, hi, false, false, 0,
                       target);
  }
  void source2(std::uint32_t index, std::uint32_t allowed, bool isSigned) {
    checkOperandModifiers(ctx, inst, index, allowed);
    encodeSource2Field(ctx, inst, index, true, 0x10000, isSigned, lo, hi, false, false, 0,
                       target);
  }

  // Operand 0 may skip its write; high bit 15 says it does not.
  void writeFlag() {
    // The sense is inverted: the bit is set for a normal write. Callers must also allow
    // OPERAND_NO_WRITE in destination(), which checks the same flags.
    if ((at(0).flags & OPERAND_NO_WRITE) == 0) *hi |= BIT(15);
  }

  void report() { reportEncoderError(ctx); }

  // These references and the word pointers belong to the caller, so the object must not outlive
  // the call.
  const AsmInstruction& inst;
  const EncoderCore& target;
  EncoderContext& ctx;
  std::uint32_t* lo;
  std::uint32_t* hi;
};

// Control mask 0x3E1F9 admits bits 0, 3-8 and 13-17; this row adds bit 23. Modifier mask 0x79C00
// admits bits 10-12 and 15-18, which are the ones its encoder reads.
constexpr IntegerMember OPCODE_99 = {0xA0000000, -1, 0x83E1F9, 0x79C00, 8};
constexpr IntegerMember OPCODE_100 = {0xA8000000, -1, 0x3E1F9, 0x79C00, 8};
constexpr IntegerMember OPCODE_101 = {0xD0000000, 6, 0x3E1F9, 0x1800, 8};
constexpr IntegerMember OPCODE_105 = {0xB0300000, -1, 0x3E1F9, 0, 8};
constexpr IntegerMember OPCODE_106 = {0xB0300300, 1, 0x3E1F9, 0, 8};
constexpr IntegerMember OPCODE_107 = {0xB0200000, -1, 0x3E1F9, 0, 8};
// The limit of 4 keeps the repeat field within high bits 12-13, because operand 7's bits 2-3 go to
// bits 14-15.
constexpr IntegerMember OPCODE_108 = {0xB8000000, -1, 0x3E1F9, 0, 4};
constexpr IntegerMember OPCODE_109 = {0xB8000004, 1, 0x3E1F9, 0x80000, 6};
constexpr IntegerMember OPCODE_110 = {0xB0100000, 1, 0x3E1F9, 0x78000, 4};

// The two-bit half code and signedness of an opcode-99 source selector.
struct HalfSelector {
  // Code 0 selects no half; codes 1 to 3 require the source to name one.
  std::uint32_t code;
  bool isSigned;
};

HalfSelector halfSelector(IntegerEncoding& e, std::uint32_t index) {
  // The rows follow the field list below: 44, 30, 31, 32. An unlisted field is reported and falls
  // back to row 0.
  static constexpr HalfSelector SELECTORS[] = {{0, true}, {1, false}, {2, true}, {3, true}};
  return SELECTORS[e.fieldChoice(index, {44, 30, 31, 32})];
}

// `modifiers` bits 15-18 as a value of at most `largest`.
std::uint32_t modifierValue(IntegerEncoding& e, std::uint32_t largest) {
  // A value that is too large is returned unmasked after the report, so callers cut it to their
  // field width.
  const std::uint32_t value = (e.inst.modifiers >> 15) & 0xF;
  if (value > largest) e.report();
  return value;
}

// Opcodes 108 and 109: everything but the destination and the place of operand 7's bits 2-3.
void encodeShiftedMultiply(IntegerEncoding& e, unsigned middleBitsShift) {
  e.directFirstSource(1);
  const bool isSigned = e.signednessSelector(4);
  *e.hi |= static_cast<std::uint32_t>(e.immediateIn(5, 0, 2)) << 6;
  const AsmOperand& small = e.at(6);
  if (!isPlain(small, OPERAND_SMALL_FIELD) || small.number > 7) e.report();
  *e.hi |= (small.number & 7) << 3;
  // The shift is a five-bit two's complement number split over three places. For -5 (binary 11011)
  // bits 0-1 give 3 at high bit 10, bits 2-3 give 2 at middleBitsShift, and the sign bit sets high
  // bit 24.
  const std::uint32_t shift = static_cast<std::uint32_t>(e.immediateIn(7, -16, 15));
  *e.hi |= (shift & 3) << 10 | ((shift >> 2) & 3) << middleBitsShift | bit(shift, 4) << 24;
  *e.hi |= (static_cast<std::uint32_t>(e.immediateIn(8, 0, 3)) & 3) << 20;
  // The sources wait until here because their encoders need the signedness read from operand 4.
  e.source1(2, 0, isSigned);
  e.source2(3, 0, isSigned);
}

}  // namespace

int encodeOpcode99(const EncodeCall& call) {
  IntegerEncoding e(call, OPCODE_99, true);
  const std::uint32_t modifiers = e.inst.modifiers;
  *e.hi |= bit(e.at(3).flags, 0) << 21 | bit(e.at(0).flags, 1) << 24;
  *e.hi |= (modifierValue(e, 3) & 3) << 3;
  // Modifier bits 11 and 12 exclude each other. Bit 11 alone leaves high bit 11 clear, the same
  // result as neither.
  if (bit(modifiers, 12) && bit(modifiers, 11)) e.report();
  *e.hi |= bit(modifiers, 12) << 11 | bit(modifiers, 10) << 10;

  // The selectors are decoded before the sources because they decide which flags and signedness
  // the sources get.
  const HalfSelector first = halfSelector(e, 4);
  const HalfSelector second = halfSelector(e, 5);
  *e.hi |= first.code << 6 | second.code << 8;
  // A selected half needs its operand to say which half, unless it is an immediate.
  auto checkHalf = [&](std::uint32_t index, bool selected) {
    // With a half selected, flag bit 13 returns 1 for the high half, while bit 12 alone returns 0.
    const AsmOperand& operand = e.at(index);
    if (selected && operand.kind != OPERAND_IMMEDIATE && (operand.flags & HALF_MASK) == 0)
      e.report();
    return bit(operand.flags, 13);
  };
  *e.hi |= checkHalf(2, first.code != 0) << 20 | checkHalf(3, second.code != 0) << 5;

  e.source0(1, 0);
  // Half flags are allowed only when the selector picked a half; with code 0 the allowed mask
  // excludes them.
  e.source1(2, first.code != 0 ? HALF_MASK : 0, first.isSigned);
  e.source2(3, second.code != 0 ? HALF_MASK | OPERAND_NEGATE : OPERAND_NEGATE, second.isSigned);
  e.destination(OPERAND_ABSOLUTE);
  return 2;
}

int encodeOpcode100(const EncodeCall& call) {
  IntegerEncoding e(call, OPCODE_100, true);
  const std::uint32_t modifiers = e.inst.modifiers;
  *e.hi |= (modifierValue(e, 7) & 7) << 3;
  if (bit(modifiers, 12) && bit(modifiers, 11)) e.report();
  *e.hi |= bit(modifiers, 12) << 11 | bit(modifiers, 10) << 10;
  // Source 1 takes its signedness from this modifier, while source 2 takes it from the mode in
  // operand 4.
  const bool firstSigned = bit(modifiers, 12) != 0;

  const std::uint32_t mode = e.fieldChoice(4, {39, 40, 41});
  *e.hi |= mode << 6;
  const bool secondSigned = mode != 0;

  // Sources 0 and 1 name their half; an immediate needs none.
  auto half = [&](std::uint32_t index, unsigned highBit) {
    // Bit 13 sets the given high bit and bit 12 leaves it clear. Naming neither is an error for a
    // register.
    const AsmOperand& operand = e.at(index);
    if (bit(operand.flags, 13))
      *e.hi |= BIT(highBit);
    else if (!bit(operand.flags, 12) && operand.kind != OPERAND_IMMEDIATE)
      e.report();
  };
  half(1, 24);
  half(2, 21);
  const std::uint32_t thirdHalf = e.at(3).flags & HALF_MASK;
  // Mode 2 (field 41) reads the whole third operand, so naming a half is an error. The other modes
  // require one, with no exception for immediates.
  if (mode == 2) {
    if (thirdHalf != 0) e.report();
  } else {
    if (thirdHalf == 0) e.report();
    *e.hi |= bit(thirdHalf, 13) << 20;
  }

  const bool carryIn = e.fieldChoice(5, {FIELD_NONE, 43}) == 1;
  const bool carryOut = e.fieldChoice(6, {FIELD_NONE, 42}) == 1;
  *e.hi |= (carryIn ? BIT(8) : 0) | (carryOut ? BIT(9) : 0);
  // Carry in and carry out share one register number, 0 or 1, in high bit 15. The repeat limit of
  // 8 keeps that bit free. Without either carry, operand 7 is not looked at.
  if (carryIn || carryOut) *e.hi |= (e.internalRegister(7, 1) & 1) << 15;

  e.destination(HALF_MASK);
  e.source0(1, HALF_MASK);
  e.source1(2, HALF_MASK, firstSigned);
  e.source2(3, HALF_MASK, secondSigned);
  return 2;
}

int encodeOpcode101(const EncodeCall& call) {
  // This feature permits option bits 17 and 18 and changes several rules below. The constructor
  // gets false because the predicate's place depends on an erratum.
  const bool options = call.target.hasFeatureB(12);
  IntegerEncoding e(call, OPCODE_101, false, options ? 0x60000 : 0);
  const std::uint32_t modifiers = e.inst.modifiers;
  if (e.target.hasErratum(29))
    *e.hi |= encodePredicate(e.ctx, e.inst, true) << 25;
  else
    *e.hi |= encodePredicate(e.ctx, e.inst, false) << 24;

  // Operand 1 is either an internal register 0 to 2, with bit 6 marking its presence, or the empty
  // field. The register form is rejected when the options feature is on.
  if (e.at(1).kind == OPERAND_INTERNAL) {
    const std::uint32_t number = e.internalRegister(1, 2);
    if (options) e.report();
    *e.hi |= BIT(6) | (number & 3) << 4;
  } else if (!e.isField(1, FIELD_NONE)) {
    e.report();
  }

  if (bit(modifiers, 12) && bit(modifiers, 11)) e.report();
  *e.hi |= bit(modifiers, 12) << 9;
  const bool isSigned = bit(modifiers, 12) != 0;

  // Source 0 passes 0x8000 instead of the default 0x40000, the bit the header fills from control
  // bit 17. Further down, flag bit 0 of operands 2 and 3 is XORed, so two set flags cancel out.
  e.source0(2, OPERAND_NEGATE, true, 0x8000);
  e.source1(3, OPERAND_NEGATE, isSigned);
  e.source2(4, OPERAND_NEGATE, isSigned);
  *e.hi |= (bit(e.at(2).flags, 0) ^ bit(e.at(3).flags, 0)) << 8 | bit(e.at(4).flags, 0) << 7;

  const std::uint32_t option17 = bit(e.inst.options, 17);
  const std::uint32_t option18 = bit(e.inst.options, 18);
  // The register is stored plus one, so 0 in high bits 10-11 means no register: register 2 is
  // stored as 3. Option bit 18 cannot be combined with this.
  if (e.fieldChoice(5, {FIELD_NONE, 42}) == 1) {
    *e.hi |= ((e.internalRegister(6, 2) + 1) & 3) << 10;
    if (options && option18) e.report();
  }
  // With the feature on, at least one option bit must be set. Bit 17 writes nothing and takes
  // precedence; bit 18 alone sets high bit 20.
  if (options && !option17) {
    if (option18)
      *e.hi |= BIT(20);
    else
      e.report();
  }
  e.destination(0);
  return 2;
}

int encodeOpcode105(const EncodeCall& call) {
  IntegerEncoding e(call, OPCODE_105, true);
  // High bit 15 is free for this because the repeat limit of 8 reaches only bit 14.
  e.writeFlag();
  e.directFirstSource(1);
  const bool isSigned = e.signednessSelector(4);
  e.flagField(5, FIELD_NONE, 27, 24);
  e.flagField(6, FIELD_NONE, 28, 7);
  e.flagField(7, FIELD_NONE, 29, 10);
  e.destination(OPERAND_NO_WRITE);
  e.source1(2, 0, isSigned);
  e.source2(3, 0, isSigned);
  return 2;
}

int encodeOpcode106(const EncodeCall& call) {
  IntegerEncoding e(call, OPCODE_106, true);
  e.writeFlag();
  // Operand 1 is an internal register written by number at low bits 14-20, so only operand 2 goes
  // through a source encoder.
  if (e.at(1).kind != OPERAND_INTERNAL) e.report();
  e.directNumber(1, 14);
  e.flagField(3, FIELD_NONE, 27, 24);
  e.flagField(4, FIELD_NONE, 28, 7);
  e.flagField(5, FIELD_NONE, 29, 10);
  e.destination(OPERAND_NO_WRITE);
  e.source2(2, 0, false);
  return 2;
}

int encodeOpcode107(const EncodeCall& call) {
  IntegerEncoding e(call, OPCODE_107, true);
  const bool isSigned = e.signednessSelector(4);
  // In these three pairs the higher field number is the off state: 46 leaves high bit 24 clear and
  // 45 sets it.
  e.flagField(5, 46, 45, 24);
  e.flagField(6, 48, 47, 11);
  e.flagField(7, 50, 49, 10);
  e.flagField(8, FIELD_NONE, 51, 15);
  e.destination(0);
  e.source0(1, 0);
  e.source1(2, 0, isSigned);
  e.source2(3, 0, isSigned);
  return 2;
}

int encodeOpcode108(const EncodeCall& call) {
  IntegerEncoding e(call, OPCODE_108, true);
  encodeShiftedMultiply(e, 14);
  e.destination(0);
  return 2;
}

int encodeOpcode109(const EncodeCall& call) {
  IntegerEncoding e(call, OPCODE_109, true);
  *e.hi |= bit(e.inst.modifiers, 27) << 19;
  // Operand 7's bits 2-3 go to high bits 0-1 here, since a repeat limit of 6 can occupy bits
  // 12-14.
  encodeShiftedMultiply(e, 0);
  checkOperandModifiers(e.ctx, e.inst, 0, 0);
  // The destination is an internal register whose number goes straight to low bits 21-27,
  // bypassing the usual destination encoder.
  if (e.at(0).kind != OPERAND_INTERNAL) e.report();
  e.directNumber(0, 21);
  return 2;
}

int encodeOpcode110(const EncodeCall& call) {
  IntegerEncoding e(call, OPCODE_110, true);
  *e.hi |= ((e.inst.modifiers >> 15) & 0xF) << 3;
  e.flagField(4, FIELD_NONE, 56, 8);
  e.flagField(5, FIELD_NONE, 28, 9);
  // Internal register numbers 0, 1 and 21 are accepted. Only 1 sets the bit, so 0 and 21 encode
  // alike.
  const AsmOperand& carry = e.at(6);
  if (!isPlain(carry, OPERAND_INTERNAL) ||
      (carry.number != 0 && carry.number != 1 && carry.number != FIELD_NONE))
    e.report();
  if (carry.number == 1) *e.hi |= BIT(15);
  // Field 57 writes nothing, 58 sets high bit 10 and 59 sets high bit 11.
  const std::uint32_t rounding = e.fieldChoice(7, {57, 58, 59});
  if (rounding != 0) *e.hi |= BIT(9 + rounding);
  e.flagField(8, 30, 31, 7);
  e.destination(0);
  e.source0(1, 0, false, 0x40000);
  e.source1(2, 0, false);
  e.source2(3, 0, false);
  return 2;
}

}  // namespace vorna
