// The scalar formats of cores without the vector forms: the arithmetic table, half mode,
// component selects of the one-source operations, and opcodes 19, 196 and 199.
#include <gtest/gtest.h>

#include <string>

#include "encoder/EncoderTestKit.h"
#include "encoder/ScalarFormats.h"

namespace vorna {
namespace {

using namespace vorna::testing;

class ScalarFormatsTest : public RuntimeTest {};

// The same bit is used in two places: as an operand flag on a source, and in the modifiers of the
// whole instruction, as in the row "one source, modifier 22".
constexpr std::uint32_t HALF = 1u << 22;
constexpr std::uint32_t WIDE = 1u << 24;

// Overwrites the modifiers instead of adding to them, so a call without the third argument clears
// whatever the record held.
AsmInstruction repeated(AsmInstruction inst, std::uint32_t repeat,
                        std::uint32_t modifiers = 0) {
  inst.setRepeatCount(repeat);
  inst.modifiers = modifiers;
  return inst;
}

TEST_F(ScalarFormatsTest, Arithmetic) {
  const EncoderCore core = scalarCore();
  EncoderCore feature15 = scalarCore();
  // Set on a second copy of the core, so only the row that names feature15 sees bit 15.
  feature15.featureWordA |= 1u << 15;
  const AsmInstruction three = record(0, {temp(4), temp(1, 3), temp(2, 2), temp(3, 1)});
  AsmInstruction masked = record(14, {temp(4), temp(1), temp(2)});
  masked.setWriteMask(6);
  // The flags carry the component select from bit 5 upwards, next to the half or wide flag, so one
  // argument describes the whole source.
  auto one = [](std::uint32_t opcode, std::uint32_t flags) {
    return record(opcode, {temp(4), temp(1, flags)});
  };
  // With three sources, temp 4, 1, 2, 3 encode as 4 << 21 | 1 << 14 | 2 << 7 | 3 = 0x00804103;
  // with two, the sources take the lower two places and give 0x00800082. Source flags 3, 2, 1
  // become 3 << 7 | 2 << 5 | 1 << 3 = 0x1C8. Write mask 6 gives 6 << 12 = 0x6000, and repeat count
  // 3 is stored less one, as 2 << 12, together with bit 21. Most reported rows still give words;
  // the vector core gives zeros.
  const CoreWordCase cases[] = {
      {"opcode 13", core, record(13, {temp(4), temp(1), temp(2)}), "0x00800082 0x18000200"},
      {"source modifiers", core, three, "0x00804103 0x000001C8"},
      {"control bits", core, record(0, {temp(4), temp(1), temp(2), temp(3)}, 1 | 4 | 8 | 1u << 17),
       "0x00804103 0x00940800"},
      {"207", core, record(207, {temp(4), temp(1), temp(2)}), "0x00800082 0x00000600"},
      {"16 with a write mask", core, record(16, {temp(4), temp(1), temp(2), temp(3)}),
       "0x00804103 0x30000000"},
      {"write mask", core, masked, "0x00800082 0x20006000"},
      {"repeat", core, repeated(record(11, {temp(4), temp(1), temp(2)}), 3),
       "0x00800082 0x10202000"},
      {"16 without control bit 17", feature15,
       record(16, {temp(4), temp(1), temp(2), temp(3)}, 1u << 17),
       "0x00804103 0x30040000 reported 1"},
      {"half mode", core, record(11, {temp(4), temp(1, HALF), temp(2)}),
       "0x00802082 0x10400000"},
      {"16 has no half mode", core, record(16, {temp(4), temp(1, HALF), temp(2), temp(3)}),
       "0x00804103 0x30000000 reported 1"},
      {"destination flags", core, record(13, {temp(4, OPERAND_NEGATE), temp(1), temp(2)}),
       "0x00800082 0x18000200 reported 1"},
      {"one source", core, one(5, 0), "0x00800080 0x08000200"},
      {"one source, modifier 22", core, repeated(one(4, 2), 0, HALF), "0x00800080 0x08000044"},
      {"half source, select 2", core, one(4, HALF | 2u << 5), "0x00800080 0x08000088"},
      {"half source, select 1", core, one(4, HALF | 1u << 5),
       "0x00800080 0x08000080 reported 1"},
      {"wide source, select 3", core, one(6, WIDE | 3u << 5), "0x00800080 0x08000518"},
      {"plain source, select 1", core, one(7, 1u << 5), "0x00800080 0x08000600 reported 1"},
      {"vector core", sgx543Core(), record(13, {temp(4), temp(1), temp(2)}),
       "0x00000000 0x00000000 reported 1"},
  };
  checkWordCases(cases, std::size(cases));
}

TEST_F(ScalarFormatsTest, Opcodes196And199) {
  const EncoderCore core = scalarCore();
  const AsmOperand selector5 = operand(OPERAND_SELECTOR, 5);
  // A selector n is stored as 2n + 1 from bit 14: 5 gives 11 << 14 = 0x2C000. Selector 8 does not
  // fit in three bits, wraps to 0 and leaves 1 << 14 = 0x4000 with a report. In half mode the
  // flagged temp 2 gains 0x40 in its seven-bit field and becomes 0x42.
  const CoreWordCase cases[] = {
      {"196 selector 5, repeat 2", core,
       repeated(record(196, {temp(0), selector5, temp(0), temp(0)}), 2),
       "0x0002C000 0x10201000"},
      {"196 selector 8", core,
       repeated(record(196, {temp(0), operand(OPERAND_SELECTOR, 8), temp(0), temp(0)}), 2),
       "0x00004000 0x10201000 reported 1"},
      {"196 repeat 1", core, repeated(record(196, {temp(0), selector5, temp(0), temp(0)}), 1),
       "0x0002C000 0x10200000 reported 1"},
      {"196 half mode", core,
       repeated(record(196, {temp(4), selector5, temp(1), temp(2, HALF)}), 2),
       "0x0082C0C2 0x10601000"},
      {"199 internal 1, modifiers, repeat 2", core,
       repeated(record(199, {temp(0), operand(OPERAND_INTERNAL, 1), temp(0, 1), temp(0, 2),
                             temp(0, 3)}),
                2),
       "0x00000000 0x102812D8"},
      {"199 internal 2", core,
       record(199, {temp(0), operand(OPERAND_INTERNAL, 2), temp(0), temp(0), temp(0)}),
       "0x00000000 0x10000200 reported 1"},
      {"199 on a vector core", sgx543Core(),
       record(199, {temp(0), operand(OPERAND_INTERNAL, 1), temp(0), temp(0), temp(0)}),
       "0x00000000 0x00000000 reported 1"},
  };
  checkWordCases(cases, std::size(cases));
}

TEST_F(ScalarFormatsTest, Opcode19) {
  // The defaults describe an accepted instruction, with the highest repeat count that passes, so
  // each row changes just what it tests. The repeat count is stored less one in two bits: 4 gives
  // 3 << 12, while 5 would need the value 4, which leaves those bits zero and is reported.
  auto op19 = [](std::uint32_t word, AsmOperand first = temp(0, 1), std::uint32_t repeat = 4,
                 std::uint32_t modifiers = 0) {
    return repeated(record(19, {temp(0), first, temp(0, 2), temp(0, 3),
                                operand(OPERAND_FIELD, word)},
                           1 | 8),
                    repeat, modifiers);
  };
  // The argument of scalarCore is a set of errata bits, so 1 means bit 0. The operation word is
  // added at the bottom of the second word: 0x388038D8 for word 0 becomes 0x388039FB for 0x123.
  // Errata bit 0 reports a half-format temporary but accepts a half-format internal register.
  const CoreWordCase cases[] = {
      {"operation word and modifiers", scalarCore(), op19(0x123), "0x00000000 0x388039FB"},
      {"repeat 5", scalarCore(), op19(0x123, temp(0, 1), 5), "0x00000000 0x388009FB reported 1"},
      {"control bit 2", scalarCore(),
       [&] {
         // op19 always sets control to 1 | 8, so bit 2 has to be added afterwards. It is reported
         // and leaves no trace: the words are those of plain op19(0).
         AsmInstruction inst = op19(0);
         inst.control |= 4;
         return inst;
       }(),
       "0x00000000 0x388038D8 reported 1"},
      {"modifier 24 turns on half mode", scalarCore(),
       op19(0, temp(1), 0, 1u << 24), "0x00004000 0x38800858"},
      {"errata 0", scalarCore(1), op19(0x400, temp(1, HALF)),
       "0x00104000 0x38803C58 reported 1"},
      {"errata 0, internal source", scalarCore(1),
       op19(0x400, operand(OPERAND_INTERNAL, 1, HALF)), "0x001F4000 0x38803C58"},
      {"errata 6", scalarCore(1u << 6), op19(0x18000), "0x00000000 0x3881B8D8 reported 1"},
      {"vector core", sgx543Core(), op19(0), "0x00000000 0x00000000 reported 1"},
  };
  checkWordCases(cases, std::size(cases));
}

}  // namespace
}  // namespace vorna
