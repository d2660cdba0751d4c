// The integer arithmetic formats: each member's header, its field operands, half and
// signedness selection, and the core features some members need.
#include <gtest/gtest.h>

#include <string>

#include "encoder/EncoderTestKit.h"
#include "encoder/IntegerFormats.h"

namespace vorna {
namespace {

using namespace vorna::testing;

// Pins the two instruction words of the integer formats bit for bit, using records built by hand.
// Each test sets up its cores, defines lambdas that fill the operand list in the order its opcode
// needs, and hands a table to checkWordCases. An expected string gives the low word, then the high
// word, and ends in "reported 1" where the encoder must object to an operand, a modifier or the
// core. Many rows change one argument of an accepted instruction, so a differing bit can be traced
// to that argument.
class IntegerFormatsTest : public RuntimeTest {};

// Operand flags that say which half of a register a source reads. They belong to the operand, and
// bit 12 of the instruction's own modifiers, set in some rows below, is a separate thing.
constexpr std::uint32_t LOW_HALF = 1u << 12;
constexpr std::uint32_t HIGH_HALF = 1u << 13;

AsmOperand field(std::uint32_t n) { return operand(OPERAND_FIELD, n); }
AsmOperand internal(std::uint32_t n) { return operand(OPERAND_INTERNAL, n); }
AsmOperand smallField(std::uint32_t n) { return operand(OPERAND_SMALL_FIELD, n); }
// The cast keeps the two's complement pattern, so simm(-1) carries 0xFFFFFFFF. Whether that means
// -1 or a number far too large depends on how the format reads the operand.
AsmOperand simm(std::int32_t n) { return imm(static_cast<std::uint32_t>(n)); }

// A core of the family with the members that need feature word A bit 1.
EncoderCore coreWithFeature1() {
  EncoderCore core = sgx543Core();
  // Merged with OR so that the base core's other features stay; a row that passes here and is
  // reported on the plain core differs by this bit alone.
  core.featureWordA |= 2;
  return core;
}

// Works on a copy, so one record can serve several rows. The three fields are assigned, not
// merged: an argument that is left out resets its field to zero.
AsmInstruction withBits(AsmInstruction inst, std::uint32_t modifiers, std::uint32_t options = 0,
                        std::uint32_t repeat = 0) {
  inst.modifiers = modifiers;
  inst.options = options;
  inst.setRepeatCount(repeat);
  return inst;
}

TEST_F(IntegerFormatsTest, ShiftedMultiplies) {
  const EncoderCore one = sgx543Core();
  const EncoderCore wide = coreWithFeature1();
  // The scale is operand 5, the small field operand 6 and the shift operand 7. With all registers
  // at 0 the low word stays zero, and the high word shows the tested field beside the opcode bits.
  auto op108 = [](std::int32_t shift, std::uint32_t scale = 0, std::uint32_t small = 0) {
    return record(108, {temp(0), temp(0), temp(0), temp(0), field(30), imm(scale),
                        smallField(small), simm(shift), imm(0)});
  };
  // 109 takes the same nine operands, so a 108 record is reused. Its shift leaves bits 14 and 15
  // of the high word clear, which lets a repeat count reach bit 14: a count of 6 is stored as 5 <<
  // 12 = 0x5000.
  AsmInstruction op109 = op108(-1);
  op109.opcode = 109;
  op109.operands[0] = internal(5);
  // Registers 4, 1, 2 and 3 go to bits 21, 14, 7 and 0 of the low word: 0x800000 + 0x4000 + 0x100
  // + 3 = 0x00804103. The later tests use the same four registers, so this word recurs.
  AsmInstruction full = record(108, {temp(4), temp(1), temp(2), temp(3), field(31), imm(2),
                                     smallField(7), simm(5), imm(3)});
  // The shift is a five-bit two's complement number, -16 to 15, with its sign in bit 24. A value
  // outside that range is reported, yet its low five bits are still written: -17 ends in 01111, so
  // bit 24 stays clear and the other four bits give 0xCC00. Opcode 108 stores the repeat count
  // less one from bit 12, so a count of 5 would put 0x4000 on a shift bit and is reported.
  const CoreWordCase cases[] = {
      {"shift -1", one, op108(-1), "0x00000000 0xB900CC00"},
      {"shift 16", one, op108(16), "0x00000000 0xB9000000 reported 1"},
      {"shift -17", one, op108(-17), "0x00000000 0xB800CC00 reported 1"},
      {"scale 3", one, op108(0, 3), "0x00000000 0xB80000C0 reported 1"},
      {"small field 8", one, op108(0, 0, 8), "0x00000000 0xB8000000 reported 1"},
      {"every field", one, full, "0x00804103 0xB83045B8"},
      {"repeat 4", one, withBits(op108(0), 0, 0, 4), "0x00000000 0xB8003000"},
      {"repeat 5", one, withBits(op108(0), 0, 0, 5), "0x00000000 0xB8004000 reported 1"},
      {"first source of another kind", one,
       [&] {
         // Primary register 0 leaves the words as they are for temporary 0, so only the report
         // shows that the kind was refused.
         AsmInstruction inst = op108(0);
         inst.operands[1] = operand(OPERAND_PRIMARY, 0);
         return inst;
       }(),
       "0x00000000 0xB8000000 reported 1"},
      {"internal destination", wide, op109, "0x00A00000 0xB9000C07"},
      {"repeat 6", wide, withBits(op109, 0, 0, 6), "0x00A00000 0xB9005C07"},
      {"modifier 27", wide, withBits(op109, 1u << 27), "0x00A00000 0xB9080C07"},
      {"needs the feature", one, op109, "0x00A00000 0xB9000C07 reported 1"},
  };
  checkWordCases(cases, std::size(cases));
}

TEST_F(IntegerFormatsTest, Opcodes105To107And110) {
  const EncoderCore one = sgx543Core();
  const EncoderCore wide = coreWithFeature1();
  // Field 21 leaves a, b and c at zero. Each position has its own set of other values: 27 is
  // accepted for a but reported for b, where 28 is valid.
  auto op105 = [](AsmOperand destination, AsmOperand first, AsmOperand second,
                  std::uint32_t selector, std::uint32_t a, std::uint32_t b, std::uint32_t c) {
    return record(105, {destination, first, second, temp(3), field(selector), field(a),
                        field(b), field(c)});
  };
  // Source 2 as the immediate -1, read by the selector.
  auto withThird = [](AsmInstruction inst) {
    // Selector 32 reads the immediate as signed, so -1 fits as 0x7F. Selector 30 reads it as
    // unsigned, where 0xFFFFFFFF is too large: the same seven bits are written, but with a report.
    inst.operands[3] = simm(-1);
    return inst;
  };
  // The third operand, temp(3), lands in bits 0 to 6, and bits 7 to 13 stay zero. internal(2) is
  // written as the plain number, 2 << 14 = 0x8000.
  AsmInstruction op106 =
      record(106, {temp(4), internal(2), temp(3), field(21), field(28), field(21)});
  // The values 46, 48, 50 and 21 leave all four fields at zero, while 45, 47, 49 and 51 set bits
  // 24, 15, 11 and 10 between them.
  auto op107 = [](std::uint32_t a, std::uint32_t b, std::uint32_t c, std::uint32_t d) {
    return record(107, {temp(4), temp(1), temp(2), temp(3), field(30), field(a), field(b),
                        field(c), field(d)});
  };
  // The carry operand may be internal 0, 1 or 21, and 2 is reported. Rounding field 57 encodes as
  // zero and 58 sets bit 10.
  auto op110 = [](std::uint32_t a, std::uint32_t b, AsmOperand carry, std::uint32_t round,
                  std::uint32_t sign) {
    return record(110, {temp(4), temp(1), temp(2), temp(3), field(a), field(b), carry,
                        field(round), field(sign)});
  };
  // A report does not stop the encoding. temp(200) keeps its low seven bits, 200 & 0x7F = 72, and
  // 72 << 14 = 0x120000 turns the usual low word into 0x00920103. Bit 15 of the high word tells
  // that 105 writes its destination, so OPERAND_NO_WRITE clears that bit but leaves the register
  // number in place.
  const CoreWordCase cases[] = {
      {"105 writes", one, op105(temp(4), temp(1), temp(2), 30, 21, 21, 21),
       "0x00804103 0xB0308000"},
      {"105 without a write", one,
       op105(temp(4, OPERAND_NO_WRITE), temp(1), temp(2), 30, 21, 21, 21),
       "0x00804103 0xB0300000"},
      {"105 fields", one, op105(temp(4), temp(1), temp(2), 31, 27, 28, 29),
       "0x00804103 0xB1308580"},
      {"105 first sources differ in kind", one,
       op105(temp(4), constant(1), temp(2), 30, 21, 21, 21), "0x00804103 0xB0308000 reported 1"},
      {"105 first source number too large", one,
       op105(temp(4), temp(200), temp(2), 30, 21, 21, 21), "0x00920103 0xB0308000 reported 1"},
      {"105 selector 33", one, op105(temp(4), temp(1), temp(2), 33, 21, 21, 21),
       "0x00804103 0xB0308000 reported 1"},
      {"105 field 27 in place of 28", one, op105(temp(4), temp(1), temp(2), 30, 21, 27, 21),
       "0x00804103 0xB0308000 reported 1"},
      {"105 signed immediate", one, withThird(op105(temp(4), temp(1), temp(2), 32, 21, 21, 21)),
       "0x2080417F 0xB0318200"},
      {"105 unsigned immediate", one,
       withThird(op105(temp(4), temp(1), temp(2), 30, 21, 21, 21)),
       "0x2080417F 0xB0318000 reported 1"},
      {"106", wide, op106, "0x00808003 0xB0308380"},
      {"106 needs the feature", one, op106, "0x00808003 0xB0308380 reported 1"},
      {"107 plain", one, op107(46, 48, 50, 21), "0x00804103 0xB0200000"},
      {"107 fields", one, op107(45, 47, 49, 51), "0x00804103 0xB1208C00"},
      {"107 field 21 in place of 46", one, op107(21, 48, 50, 21),
       "0x00804103 0xB0200000 reported 1"},
      {"110 plain", wide, op110(21, 21, internal(0), 57, 30), "0x00804103 0xB0100000"},
      {"110 fields", wide, withBits(op110(56, 28, internal(1), 59, 31), 5u << 15),
       "0x00804103 0xB0108BA8"},
      {"110 rounding 58, carry 21", wide, op110(21, 21, internal(21), 58, 30),
       "0x00804103 0xB0100400"},
      {"110 carry 2", wide, op110(21, 21, internal(2), 57, 30),
       "0x00804103 0xB0100000 reported 1"},
      {"110 needs the feature", one, op110(21, 21, internal(0), 57, 30),
       "0x00804103 0xB0100000 reported 1"},
  };
  checkWordCases(cases, std::size(cases));
}

TEST_F(IntegerFormatsTest, HalfSelectingOpcodes99And100) {
  const EncoderCore one = sgx543Core();
  // The code in first belongs to the operand second, and last to third. Code 44 asks for the whole
  // register.
  auto op99 = [](AsmOperand second, AsmOperand third, std::uint32_t first,
                 std::uint32_t last) {
    return record(99, {temp(4), temp(1), second, third, field(first), field(last)});
  };
  // One mode field serves all sources: 39, 40 and 41 are stored as 0, 1 and 2 from bit 6. By
  // default there is no carry. The carry rows set bit 15 of the high word, and a repeat count of
  // 9, stored as 8 << 12 = 0x8000, would land on that same bit and is reported.
  auto op100 = [](AsmOperand a, AsmOperand b, AsmOperand c, std::uint32_t mode,
                  std::uint32_t carryIn = 21, std::uint32_t carryOut = 21,
                  AsmOperand carry = AsmOperand{}) {
    return record(100, {temp(4), a, b, c, field(mode), field(carryIn), field(carryOut), carry});
  };
  const AsmOperand lo1 = temp(1, LOW_HALF);
  const AsmOperand lo2 = temp(2, LOW_HALF);
  const AsmOperand lo3 = temp(3, LOW_HALF);
  // A half code and a half flag must go together: 44 with a flag and 31 without one are both
  // reported, while an immediate needs no flag. The value in the modifiers from bit 15 is written
  // from bit 3, so 3 gives 0x18. Opcode 99 takes it up to 3 and opcode 100 up to 7; a larger one
  // is reported and written as zero. Mode 41 takes its third source whole and reports a half, and
  // mode 39 reports an immediate there.
  const CoreWordCase cases[] = {
      {"99 whole registers", one, op99(temp(2), temp(3), 44, 44), "0x00804103 0xA0000000"},
      {"99 half flag without a half code", one, op99(lo2, temp(3), 44, 44),
       "0x00804103 0xA0000000 reported 1"},
      {"99 halves", one, op99(temp(2, HIGH_HALF), lo3, 30, 32), "0x00804103 0xA0100340"},
      {"99 half code without a half", one, op99(temp(2), temp(3), 31, 44),
       "0x00804103 0xA0000080 reported 1"},
      {"99 immediate needs no half", one, op99(imm(2), temp(3), 31, 44),
       "0x80804103 0xA0020080"},
      {"99 negate and absolute", one,
       record(99, {temp(4, OPERAND_ABSOLUTE), temp(1), temp(2), temp(3, OPERAND_NEGATE),
                   field(44), field(44)}),
       "0x00804103 0xA1200000"},
      {"99 modifiers", one, withBits(op99(temp(2), temp(3), 44, 44), 3u << 15 | 1u << 12 | 1u << 10),
       "0x00804103 0xA0000C18"},
      {"99 modifier value 4", one, withBits(op99(temp(2), temp(3), 44, 44), 4u << 15),
       "0x00804103 0xA0000000 reported 1"},
      {"99 modifiers 11 and 12", one, withBits(op99(temp(2), temp(3), 44, 44), 3u << 11),
       "0x00804103 0xA0000800 reported 1"},
      {"99 control bit 23", one,
       [&] {
         // Control bit 23 must change neither the words nor the report count, so this row expects
         // the same result as the whole-register row.
         AsmInstruction inst = op99(temp(2), temp(3), 44, 44);
         inst.control |= 1u << 23;
         return inst;
       }(),
       "0x00804103 0xA0000000"},
      {"100 low halves", one, op100(lo1, lo2, lo3, 39), "0x00804103 0xA8000000"},
      {"100 high halves", one,
       op100(temp(1, HIGH_HALF), temp(2, HIGH_HALF), temp(3, HIGH_HALF), 40),
       "0x00804103 0xA9300040"},
      {"100 mode 41 with a half", one, op100(lo1, lo2, lo3, 41),
       "0x00804103 0xA8000080 reported 1"},
      {"100 mode 41 whole", one, op100(lo1, lo2, temp(3), 41), "0x00804103 0xA8000080"},
      {"100 mode 39 immediate third source", one, op100(lo1, lo2, imm(3), 39),
       "0x20804103 0xA8010000 reported 1"},
      {"100 immediate second source", one, op100(lo1, imm(2), lo3, 39),
       "0x80804103 0xA8020000"},
      {"100 register without a half", one, op100(temp(1), lo2, lo3, 39),
       "0x00804103 0xA8000000 reported 1"},
      {"100 carry", one, op100(lo1, lo2, lo3, 39, 43, 42, internal(1)),
       "0x00804103 0xA8008300"},
      {"100 carry of the wrong kind", one, op100(lo1, lo2, lo3, 39, 21, 42, temp(1)),
       "0x00804103 0xA8008200 reported 1"},
      {"100 modifier value 7", one, withBits(op100(lo1, lo2, lo3, 39), 7u << 15),
       "0x00804103 0xA8000038"},
      {"100 modifier value 8", one, withBits(op100(lo1, lo2, lo3, 39), 8u << 15),
       "0x00804103 0xA8000000 reported 1"},
      {"100 repeat 9", one, withBits(op100(lo1, lo2, lo3, 39), 0, 0, 9),
       "0x00804103 0xA8008000 reported 1"},
  };
  checkWordCases(cases, std::size(cases));
}

TEST_F(IntegerFormatsTest, Opcode101) {
  const EncoderCore one = sgx543Core();
  EncoderCore older = sgx543Core();
  // Without this bit an instruction with no option is accepted, and so is an internal selector;
  // the unchanged core reports both.
  older.featureWordB &= ~(1u << 12);
  EncoderCore withoutFeature6 = sgx543Core();
  withoutFeature6.featureWordA &= ~(1u << 6);
  auto op101 = [](AsmOperand selector, AsmOperand a, AsmOperand b, AsmOperand c,
                  std::uint32_t mode = 21, AsmOperand carry = AsmOperand{}) {
    return record(101, {temp(4), selector, a, b, c, field(mode), carry});
  };
  const AsmInstruction plain = op101(field(21), temp(1), temp(2), temp(3));
  // Option 17 is set because the unchanged core would otherwise report the missing option as well.
  AsmInstruction predicated = withBits(plain, 0, 1u << 17);
  // P2 has a three-bit code, 3, written as 3 << 24, but no two-bit code. That makes it the
  // predicate that separates the two field widths.
  predicated.setPredicate(PREDICATE_P2);
  EncoderCore errata29 = sgx543Core();
  errata29.errataWord = 1u << 29;
  // Option 18 sets bit 20 only when option 17 is absent. A negate on the first source sets bit 8;
  // with all three sources negated, bit 8 is clear again and bit 7 is set. An internal selector is
  // written as 0x40 plus the number << 4, so 2 gives 0x60, and 3 gives 0x70 with a report.
  const CoreWordCase cases[] = {
      {"option 17", one, withBits(plain, 0, 1u << 17), "0x00804103 0xD0000000"},
      {"options 17 and 18", one, withBits(plain, 0, 3u << 17), "0x00804103 0xD0000000"},
      {"option 18", one, withBits(plain, 0, 1u << 18), "0x00804103 0xD0100000"},
      {"no option", one, plain, "0x00804103 0xD0000000 reported 1"},
      {"no options on an older core", older, plain, "0x00804103 0xD0000000"},
      {"three-bit predicate", one, predicated, "0x00804103 0xD3000000"},
      {"two-bit predicate with errata 29", errata29, predicated,
       "0x00804103 0xD0000000 reported 1"},
      {"negates", one,
       withBits(op101(field(21), temp(1, OPERAND_NEGATE), temp(2, OPERAND_NEGATE),
                      temp(3, OPERAND_NEGATE)),
                0, 1u << 17),
       "0x00804103 0xD0000080"},
      {"one negate", one,
       withBits(op101(field(21), temp(1, OPERAND_NEGATE), temp(2), temp(3)), 0, 1u << 17),
       "0x00804103 0xD0000100"},
      {"signed", one, withBits(plain, 1u << 12, 1u << 17), "0x00804103 0xD0000200"},
      {"internal selector on an older core", older,
       op101(internal(2), temp(1), temp(2), temp(3)), "0x00804103 0xD0000060"},
      {"internal selector on the one core", one,
       withBits(op101(internal(2), temp(1), temp(2), temp(3)), 0, 1u << 17),
       "0x00804103 0xD0000060 reported 1"},
      {"internal selector 3", older, op101(internal(3), temp(1), temp(2), temp(3)),
       "0x00804103 0xD0000070 reported 1"},
      {"carry", one,
       withBits(op101(field(21), temp(1), temp(2), temp(3), 42, internal(1)), 0, 1u << 17),
       "0x00804103 0xD0000800"},
      {"carry with option 18", one,
       withBits(op101(field(21), temp(1), temp(2), temp(3), 42, internal(2)), 0, 1u << 18),
       "0x00804103 0xD0100C00 reported 1"},
      {"needs feature 6", withoutFeature6, withBits(plain, 0, 1u << 17),
       "0x00804103 0xD0000000 reported 1"},
  };
  checkWordCases(cases, std::size(cases));
}

}  // namespace
}  // namespace vorna
