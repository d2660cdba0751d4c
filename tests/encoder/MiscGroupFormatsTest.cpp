// The special group of major opcode 31: each member's immediates, fields and register
// operands, and the core features and revisions that allow them.
#include <gtest/gtest.h>

#include "encoder/EncoderTestKit.h"
#include "encoder/MiscGroupFormats.h"

namespace vorna {
namespace {

using namespace vorna::testing;

// Fixes the words of a group of opcodes that share little beyond their major opcode, so each test
// covers a run of members with its own field layout. The tables run through checkWordCases, with
// accepted instructions next to ones that break a single limit. Cores are made from the standard
// one by setting or clearing a feature bit, setting an errata bit or taking the scalar core. This
// shows which rejections come from the core and which from the operands.
class MiscGroupFormatsTest : public RuntimeTest {};

AsmOperand field(std::uint32_t n, std::uint32_t flags = 0) {
  return operand(OPERAND_FIELD, n, flags);
}
AsmOperand simm(std::int32_t n) { return imm(static_cast<std::uint32_t>(n)); }
// Opcode 188 uses this kind for its selectors and 217 for a size. In 188 the field has two bits,
// so 4 is reported and written as 0.
AsmOperand kind14(std::uint32_t n) { return operand(14, n); }
AsmOperand predicate(std::uint32_t n, std::uint32_t flags = 0) {
  return operand(OPERAND_PREDICATE, n, flags);
}

// Takes a bit number and keeps the base core's other features. Bit 2 opens the register form of
// 188.
EncoderCore withFeatureA(std::uint32_t bit) {
  EncoderCore core = sgx543Core();
  core.featureWordA |= 1u << bit;
  return core;
}

TEST_F(MiscGroupFormatsTest, ImmediateGroup188To192) {
  const EncoderCore core = sgx543Core();
  const EncoderCore registers = withFeatureA(2);
  // Four 10-bit immediates are packed from the last one upwards: 4, 3 << 10 and 2 << 20 make
  // 0x00200C04. Operand 0 straddles the words, with its low two bits at bit 30 and the other eight
  // at the bottom of the high word. The selectors 1, 2, 3 and 1 follow as 01 10 11 01 = 0x6D in
  // bits 8 to 15.
  auto op188 = [](std::int32_t a, std::uint32_t selector = 1) {
    return record(188, {simm(a), imm(2), imm(3), imm(4), kind14(selector), kind14(2), kind14(3),
                        kind14(1)});
  };
  // These opcodes hold four 12-bit fields, and here operand 1 straddles the words: 0x123 puts 0x23
  // into bits 24 to 31 and the 1 into the high word, just below operand 0 at bit 4.
  auto op189 = [](std::uint32_t opcode, std::int32_t a, std::int32_t b) {
    return record(opcode, {simm(a), simm(b), simm(3), simm(4)});
  };
  // Two registers in place of the eight operands select the register form, which sets bit 19 of
  // the high word. The numbers go to 5 << 7 and 6, together 0x286.
  const AsmInstruction registerForm = record(188, {temp(5), temp(6)});
  // -512 and 512 share the ten-bit pattern 0x200, and only 512 is reported. In 192 the limit on
  // operand 0 is tighter than its 12 bits: -33 is written as 0xFDF but reported. 192 does not read
  // two registers as a register form even with the feature; the numbers 5 and 6 go into the
  // immediate fields.
  const CoreWordCase cases[] = {
      {"188 immediates", core, op188(1), "0x40200C04 0xF8106D00"},
      {"188 high bits of operand 0", core, op188(-512), "0x00200C04 0xF8106D80"},
      {"188 operand 0 = 512", core, op188(512), "0x00200C04 0xF8106D80 reported 1"},
      {"188 selector 4", core, op188(1, 4), "0x40200C04 0xF8102D00 reported 1"},
      {"188 with control bit 3", core,
       [&] { AsmInstruction i = op188(1); i.control = 8; return i; }(), "0x40200C04 0xF8146D00"},
      {"188 register form", registers, registerForm, "0x00000286 0xF8180000"},
      {"188 register form without the feature", core, registerForm,
       "0x00000286 0xF8180000 reported 1"},
      {"189", core, op189(189, 0xABC, 0x123), "0x23003004 0xF910ABC1"},
      {"191 operand 1 too large", core, op189(191, 0, 0x1000),
       "0x00003004 0xFB100000 reported 1"},
      {"192 operand 0 = -1", core, op189(192, -1, -2), "0xFE003004 0xFC10FFFF"},
      {"192 operand 0 = -33", core, op189(192, -33, 0), "0x00003004 0xFC10FDF0 reported 1"},
      {"192 is never a register form", registers, record(192, {temp(5), temp(6)}),
       "0x06000000 0xFC100050 reported 4"},
  };
  checkWordCases(cases, std::size(cases));
}

TEST_F(MiscGroupFormatsTest, Opcode190) {
  const EncoderCore core = sgx543Core();
  // The first four operands are signed bytes from the top of the low word down. The shift must be
  // a multiple of 4 and is stored divided by 4 in four bits: 60 gives 15, 6 gives 1 with a report,
  // and 64 gives 16, which wraps to 0 with a report.
  auto op190 = [](AsmOperand a, std::int32_t shift = 60) {
    return record(190, {a, simm(-1), imm(0), simm(127), imm(1), imm(0), imm(0), imm(5), imm(4),
                        imm(0), simm(shift)});
  };
  // swizzle(0x688) holds the three-bit selectors 0, 1, 2 and 3, lowest first. They are packed into
  // two bits each as 11 10 01 00 = 0xE4. Selector 4 does not fit in two bits, so it is reported
  // and the byte stays zero.
  const CoreWordCase cases[] = {
      {"swizzle xyzw", core, op190(swizzle(0x688)), "0xE4FF007F 0xFA1010F9"},
      {"immediate", core, op190(simm(-128)), "0x80FF007F 0xFA1010F9"},
      {"constant selector", core, op190(swizzle(0x4)), "0x00FF007F 0xFA1010F9 reported 1"},
      {"immediate 128", core, op190(imm(128)), "0x80FF007F 0xFA1010F9 reported 1"},
      {"shift not a multiple of 4", core, op190(imm(0), 6), "0x00FF007F 0xFA101019 reported 1"},
      {"shift 64", core, op190(imm(0), 64), "0x00FF007F 0xFA101009 reported 1"},
  };
  checkWordCases(cases, std::size(cases));
}

TEST_F(MiscGroupFormatsTest, Opcodes156To162) {
  // The vector core halves the register numbers: temporaries 4, 6 and 8 become 2, 3 and 4, giving
  // 0x8184, where the scalar core writes 0x10308. Each core also refuses one opcode here, 156 on
  // the vector core and 158 on the scalar one.
  const EncoderCore vector = sgx543Core();
  const EncoderCore scalar = scalarCore();
  const AsmInstruction three = record(158, {imm(2), temp(4), temp(6), temp(8), imm(0x3FFF)});
  // The 14-bit immediate is split into parts of six, six and two bits. 0x1041 sets the lowest bit
  // of each, so the words show where each part begins: bit 22 of the low word, then bits 3 and 22
  // of the high word.
  AsmInstruction mix = record(162, {imm(1), temp(4), temp(6), temp(8), imm(0x1041)});
  mix.modifiers = 0x30;
  AsmInstruction predicated = record(159, {imm(3), temp(6)});
  predicated.setPredicate(PREDICATE_P1);
  const CoreWordCase cases[] = {
      {"158 on the vector core", vector, three, "0x0FC08184 0xFBE001FA"},
      {"158 on a scalar core", scalar, three, "0x0FC10308 0xFBE001FA reported 1"},
      {"156 on the vector core", vector, record(156, {imm(0), temp(4), temp(6)}),
       "0x20008180 0xFB210000 reported 1"},
      {"156 on a scalar core", scalar, record(156, {imm(0), temp(4), temp(6)}),
       "0x20010300 0xFB210000"},
      // The control masks of these members leave no room for a predicate.
      {"159 predicated", vector, predicated, "0x20000180 0xFB214003 reported 1"},
      {"160", vector, record(160, {imm(0), temp(8)}), "0x80000004 0xFB225000"},
      {"162 modifiers and immediate", vector, mix, "0x00408184 0xFB60B009"},
      {"operand 0 = 4", vector, record(161, {imm(4), temp(6), temp(8), imm(0)}),
       "0x00000184 0xFB206000 reported 1"},
  };
  checkWordCases(cases, std::size(cases));
}

TEST_F(MiscGroupFormatsTest, Opcodes208To213) {
  const EncoderCore core = sgx543Core();
  // The immediate is split around the register: 0x45 in bits 0 to 6, 0x46 from bit 14 and 4 from
  // bit 2 of the high word, with temp(6) between them as 6 << 7 = 0x300.
  AsmInstruction repeated = record(209, {imm(0x12345), temp(6)}, 1);
  repeated.setRepeatCount(16);
  repeated.setPredicate(PREDICATE_NOT_P0);
  AsmInstruction tooLong = record(209, {temp(4), temp(6)});
  // One more than the limit. 16 is stored as 15 << 12, while 17 is reported and leaves the field
  // zero.
  tooLong.setRepeatCount(17);
  // OPERAND_NO_WRITE is a valid flag on the predicate operand; a row below shows that flag 1 is
  // not.
  AsmInstruction select = record(212, {temp(1), predicate(2, OPERAND_NO_WRITE), temp(2), temp(3),
                                       temp(4), field(52), field(54)},
                                 4);
  select.modifiers = 1u << 25;
  AsmInstruction test = record(213, {temp(2), temp(3), temp(4), field(21), field(55)});
  // The short predicate code starts at bit 9, so P0 gives 0x200 here and the negated P0 of the 209
  // row, code 3, gives 0x600.
  test.setPredicate(PREDICATE_P0);
  const CoreWordCase cases[] = {
      {"209 immediate, repeat 16, predicate", core, repeated, "0x20118345 0xFEA9F610"},
      {"209 repeat 17", core, tooLong, "0x00000304 0xFE280000 reported 1"},
      {"208 primary destination", core,
       record(208, {operand(OPERAND_PRIMARY, 9), temp(4), operand(OPERAND_MODE, 1)}),
       "0x01200004 0xFE200081"},
      {"208 output destination", core,
       record(208, {operand(OPERAND_OUTPUT, 9), imm(3), operand(OPERAND_MODE, 2)}),
       "0x21200003 0xFE210000 reported 2"},
      {"210", core, record(210, {temp(2), temp(3), temp(4)}, 0x20008), "0x00008184 0xF8340800"},
      {"211", core, record(211, {}), "0x00000000 0xF8308000"},
      {"212", core, select, "0x00208184 0xF9F00128"},
      {"212 predicate with a flag", core,
       record(212, {temp(1), predicate(0, 1), temp(2), temp(3), temp(4), field(21), field(53)}),
       "0x00208184 0xF9300040 reported 1"},
      {"213", core, test, "0x00008184 0xFB300210"},
      {"213 field 54", core, record(213, {temp(2), temp(3), temp(4), field(21), field(54)}),
       "0x00008184 0xFB300000 reported 1"},
  };
  checkWordCases(cases, std::size(cases));
}

TEST_F(MiscGroupFormatsTest, Opcodes216And217) {
  const EncoderCore core = sgx543Core();
  EncoderCore without = sgx543Core();
  without.featureWordA &= ~(1u << 12);
  // The byte count is stored divided by 4: 0x3FC becomes 0xFF, and 6 becomes 1 with a report. Size
  // fields 63, 64 and 65 are stored as 1, 2 and 3 from bit 8. An address beyond 20 bits is
  // reported but not cut, so 0x100000 still appears in the low word.
  auto op217 = [](std::uint32_t address, std::uint32_t bytes, AsmOperand size) {
    return record(217, {imm(address), imm(bytes), field(61), size, field(67)});
  };
  const CoreWordCase cases[] = {
      {"216", core, record(216, {temp(3), temp(4)}, 0x20008), "0x00000184 0xFA480800"},
      {"216 without the feature", without, record(216, {temp(3), temp(4)}),
       "0x00000184 0xFA400000 reported 1"},
      {"217", core, op217(0xFFFFF, 0x3FC, field(65)), "0x000FFFFF 0xFA4437FF"},
      {"217 kind-14 size", core, op217(0, 8, kind14(0)), "0x00000000 0xFA443002"},
      {"217 bytes not a multiple of 4", core, op217(0, 6, field(63)),
       "0x00000000 0xFA443101 reported 1"},
      {"217 address beyond 20 bits", core, op217(0x100000, 0, field(64)),
       "0x00100000 0xFA443200 reported 1"},
  };
  checkWordCases(cases, std::size(cases));
}

TEST_F(MiscGroupFormatsTest, Opcodes356And357) {
  const EncoderCore core = sgx543Core();
  EncoderCore without = sgx543Core();
  without.featureWordB &= ~(1u << 2);
  // The width decides where temp(6) goes. At 8 it is 6 << 7 in the source 1 slot; at 32 the number
  // is halved and 3 goes to the source 2 slot. Width 12 is reported and encoded like 8.
  auto op356 = [](std::uint32_t width, std::uint32_t index = 2) {
    return record(356, {temp(2), operand(OPERAND_INDEX, index), temp(6), imm(0), imm(width),
                        imm(2)});
  };
  // In 357 it is operand 0 that moves: at width 16 temp(6) is halved into the source 2 slot, and
  // at width 8 the number stays whole at bit 21, 6 << 21 = 0xC00000.
  const CoreWordCase cases[] = {
      {"356 bytes", core, op356(8), "0x00400300 0xFB400408"},
      {"356 pairs", core, op356(32), "0x00400003 0xFB400708"},
      {"356 width 12", core, op356(12), "0x00400300 0xFB400408 reported 1"},
      {"356 index 3", core, op356(8, 3), "0x00400300 0xFB400400 reported 1"},
      {"356 without the feature", without, op356(8), "0x00400300 0xFB400408 reported 1"},
      {"357 pairs", core,
       record(357, {temp(6), operand(OPERAND_INDEX, 1), temp(4), imm(0), imm(16), imm(1)}, 9),
       "0x00000203 0xFCC00A00"},
      {"357 constant first source", core,
       record(357, {constant(6), operand(OPERAND_INDEX, 1), temp(4), imm(0), imm(8), imm(1)}),
       "0x00C00200 0xFC480001 reported 2"},
  };
  checkWordCases(cases, std::size(cases));
}

TEST_F(MiscGroupFormatsTest, Opcodes361To365) {
  const EncoderCore core = sgx543Core();
  EncoderCore errata = sgx543Core();
  errata.errataWord = 1u << 22;
  // Bit 28 of the flags negates a predicate or field operand. Field 85 and the negated field 86
  // produce the same words. With errata bit 22 set, this record keeps its words but is reported.
  const AsmInstruction negated = record(361, {temp(1), temp(3), predicate(2, 1u << 28), imm(2)});
  const CoreWordCase cases[] = {
      {"361 negated p2", core, negated, "0x00200182 0xF8500018"},
      {"362 field 85", core, record(362, {temp(1), temp(3), field(85), imm(0)}),
       "0x00200180 0xF8500060"},
      {"362 negated field 86", core,
       record(362, {temp(1), temp(3), field(86, 1u << 28), imm(0)}), "0x00200180 0xF8500060"},
      {"363 second source", core, record(363, {temp(1), temp(3), predicate(1), temp(4)}),
       "0x00200184 0xF8500084"},
      {"364 predicate operand", core,
       record(364, {temp(1), predicate(3), temp(3), field(86), imm(1)}),
       "0x00380181 0xF85000FC"},
      {"365", core, record(365, {temp(1), temp(3), imm(1)}), "0x00200181 0xF8500100"},
      {"365 immediate 3", core, record(365, {temp(1), temp(3), imm(3)}),
       "0x00200183 0xF8500100 reported 1"},
      {"errata bit 22", errata, negated, "0x00200182 0xF8500018 reported 1"},
  };
  checkWordCases(cases, std::size(cases));
}

}  // namespace
}  // namespace vorna
