// The blend and selection formats: selector codes and inversions, the second record that
// completes a paired blend, half mode and the header bits of each member.
#include <gtest/gtest.h>

#include <string>

#include "encoder/BlendFormats.h"
#include "encoder/EncoderTestKit.h"

namespace vorna {
namespace {

using namespace vorna::testing;

// Encodes hand-built blend and selection records and compares both instruction words, and the
// number of reported errors, with fixed text. The helpers build records whose registers are mostly
// temporary 0, so the bits that remain come from the selectors, the header and the second record.
// Where a format is completed by a second record, pairedWith links the two before the case table
// is encoded. Refused cases still list their words, which pins down what is written next to the
// report.
class BlendFormatsTest : public RuntimeTest {};

constexpr std::uint32_t INVERT = 0x8000;
// Write mask with just its lowest channel set; the opcode 89 case with two mask bits shows that a
// wider mask is reported.
constexpr std::uint32_t ONE_CHANNEL = 1u << CONTROL_WRITE_MASK_SHIFT;

AsmOperand field(std::uint32_t n, std::uint32_t flags = 0) {
  return operand(OPERAND_FIELD, n, flags);
}

// Keeps only the address of `second`, so that record must outlive the encoding. The tests pass
// named locals; a temporary would be gone before the case table is checked.
AsmInstruction pairedWith(AsmInstruction first, const AsmInstruction& second) {
  first.control |= CONTROL_PAIRED;
  first.pairSecond = &second;
  return first;
}

// Opcode 89 on temporaries 0, with the given selector operands 4 to 7.
AsmInstruction blend89(AsmOperand a, AsmOperand b, AsmOperand c, AsmOperand d,
                       std::uint32_t control = ONE_CHANNEL) {
  return record(89, {temp(0), temp(0), temp(0), temp(0), a, b, c, d}, control);
}

// Bits 10 and 11 of the second word tell the accepted combinations apart: 0 for a 222, 1 for a
// 224, 2 for a 223, and 3 for a 224 when operand 7 is field 20 instead of 21. The same 0 appears
// when the second record is missing or of another kind, so only the report separates a missing one
// from a 222.
TEST_F(BlendFormatsTest, Opcode89AndItsSecondRecords) {
  const EncoderCore core = sgx543Core();
  const AsmInstruction plain = blend89(field(0), field(0), field(18), field(21));
  const AsmInstruction with224 = record(224, {field(0), field(0)});
  const AsmInstruction with224Values = record(224, {field(8), field(9)});
  // Compared with the uninverted 8 and 9, the two inversions add bits 9 and 14: 0x3400 becomes
  // 0x7600.
  const AsmInstruction with224Inverted = record(224, {field(8, INVERT), field(9, INVERT)});
  const AsmInstruction with222 = record(222, {field(7), field(19)});
  const AsmInstruction with223 = record(223, {field(8), field(19)});
  // Value 1 shares code 0 with value 0 but toggles the inversion. The first operand therefore ends
  // up inverted, which sets bit 9, and the second one's own flag is cancelled, which leaves bit 14
  // clear.
  const AsmInstruction toggled224 = record(224, {field(1), field(1, INVERT)});
  const AsmInstruction other = record(218, {temp(0)});
  const AsmInstruction alpha = blend89(field(0), field(0), field(18), field(20));
  // Selector 4 = 9 (code 7), selector 5 = 3 inverted (code 1, toggled back), field 19.
  const AsmInstruction selectors = blend89(field(9), field(3, INVERT), field(19), field(21));
  // Four different registers show the 7-bit fields of the first word: 5 << 21, 6 << 14, 7 << 7 and
  // 8 add up to 0x00A18388.
  const AsmInstruction registers =
      record(89, {temp(5), temp(6), temp(7), temp(8), field(0), field(0), field(18), field(21)},
             ONE_CHANNEL);
  // In the selector case, code 7 goes to bit 6 (0x1C0), code 1 to bit 3 (0x8) and field 19 sets
  // bit 20. With the 0x400 of the 224 this gives 0x881005C8.
  const CoreWordCase cases[] = {
      {"224 with 0 and 0", core, pairedWith(plain, with224), "0x00000000 0x88000400"},
      {"224 with 8 and 9", core, pairedWith(plain, with224Values), "0x00000000 0x88003400"},
      {"224 inverted", core, pairedWith(plain, with224Inverted), "0x00000000 0x88007600"},
      {"224 with toggling values", core, pairedWith(plain, toggled224), "0x00000000 0x88000600"},
      {"222", core, pairedWith(plain, with222), "0x00000000 0x88001200"},
      {"223", core, pairedWith(plain, with223), "0x00000000 0x88002A00"},
      {"another second record adds nothing", core, pairedWith(plain, other),
       "0x00000000 0x88000000"},
      {"field 20 with 224", core, pairedWith(alpha, with224), "0x00000000 0x88000C00"},
      {"field 20 with 222", core, pairedWith(alpha, with222), "0x00000000 0x88001A00 reported 1"},
      {"selector codes", core, pairedWith(selectors, with224), "0x00000000 0x881005C8"},
      {"register fields", core, pairedWith(registers, with224), "0x00A18388 0x88000400"},
      {"not paired", core, plain, "0x00000000 0x88000000 reported 1"},
      {"paired without a second record", core, blend89(field(0), field(0), field(18), field(21),
                                                       ONE_CHANNEL | CONTROL_PAIRED),
       "0x00000000 0x88000000 reported 1"},
      {"two channels", core,
       pairedWith(blend89(field(0), field(0), field(18), field(21), 3u << 9), with224),
       "0x00000000 0x88000400 reported 2"},
      {"selector value 10", core,
       pairedWith(blend89(field(10), field(0), field(18), field(21)), with224),
       "0x00000000 0x88000400 reported 1"},
      {"selector with another flag", core,
       pairedWith(blend89(field(0, 1), field(0), field(18), field(21)), with224),
       "0x00000000 0x88000400 reported 1"},
  };
  checkWordCases(cases, std::size(cases));
}

// With errata bit 9, a 223 second record reports an inverted operand 5 of any code but 1.
TEST_F(BlendFormatsTest, Opcode89Erratum9) {
  // The erratum is judged on the inversion left after toggling, not on the operand's flag. Value 1
  // with INVERT ends as plain code 0 and passes, while value 0 with INVERT stays inverted, sets
  // bit 15 and is reported.
  EncoderCore errata = sgx543Core();
  errata.errataWord = 1u << 9;
  const AsmInstruction with223 = record(223, {field(0), field(18)});
  const CoreWordCase cases[] = {
      {"code 1 inverted", errata,
       pairedWith(blend89(field(0), field(2, INVERT), field(18), field(21)), with223),
       "0x00000000 0x88008808"},
      {"code 0 inverted", errata,
       pairedWith(blend89(field(0), field(0, INVERT), field(18), field(21)), with223),
       "0x00000000 0x88008800 reported 1"},
      {"code 0 toggled back", errata,
       pairedWith(blend89(field(0), field(1, INVERT), field(18), field(21)), with223),
       "0x00000000 0x88000800"},
  };
  checkWordCases(cases, std::size(cases));
}

// Both opcodes set bit 21 on top of the opcode 89 header and accept just one kind of second
// record: 225 needs a 222 and 226 needs a 224. With the wrong kind, the second record's bits are
// left out and one error is reported.
TEST_F(BlendFormatsTest, Opcodes225And226) {
  const EncoderCore core = sgx543Core();
  auto op225 = [](AsmOperand a, AsmOperand b, AsmOperand c) {
    return record(225, {temp(0), temp(0), temp(0), temp(0), a, b, c}, ONE_CHANNEL);
  };
  auto op226 = [](AsmOperand a, AsmOperand b) {
    return record(226, {temp(0), temp(0), temp(0), temp(0), field(0), field(0), a, b},
                  ONE_CHANNEL);
  };
  // Its operands land where opcode 89 puts its own selectors: value 9 gives 7 << 6, value 2 gives
  // 1 << 3, INVERT gives bit 15 and field 19 gives bit 9, together 0x83C8.
  const AsmInstruction second222 = record(222, {field(9), field(2, INVERT), field(19)});
  const AsmInstruction second224 = record(224, {field(0), field(0)});
  // Opcode 226 has four legal selector pairs, told apart by bits 20 and 11: 5 with 6 is 00, 5 with
  // inverted 6 is 01, inverted 5 with 6 is 11, and 1 with 6 is 10. Any other pair in the table is
  // reported and written as 00.
  const CoreWordCase cases[] = {
      {"225 plain", core, pairedWith(op225(field(0), field(0), field(4)), second222),
       "0x00000000 0x882083C8"},
      {"225 values and inversions", core,
       pairedWith(op225(field(5, INVERT), field(1), field(7)), second222),
       "0x00000000 0x8830EBC8"},
      {"225 with a 224", core, pairedWith(op225(field(0), field(0), field(4)), second224),
       "0x00000000 0x88200000 reported 1"},
      {"225 selector value 6", core, pairedWith(op225(field(6), field(0), field(4)), second222),
       "0x00000000 0x882083C8 reported 1"},
      {"226 5 and 6", core, pairedWith(op226(field(5), field(6)), second224),
       "0x00000000 0x88200400"},
      {"226 5 and inverted 6", core, pairedWith(op226(field(5), field(6, INVERT)), second224),
       "0x00000000 0x88200C00"},
      {"226 inverted 5 and 6", core, pairedWith(op226(field(5, INVERT), field(6)), second224),
       "0x00000000 0x88300C00"},
      {"226 1 and 6", core, pairedWith(op226(field(1), field(6)), second224),
       "0x00000000 0x88300400"},
      {"226 inverted 1", core, pairedWith(op226(field(1, INVERT), field(6)), second224),
       "0x00000000 0x88200400 reported 1"},
      {"226 both inverted", core,
       pairedWith(op226(field(5, INVERT), field(6, INVERT)), second224),
       "0x00000000 0x88200400 reported 1"},
      {"226 operand 7 not 6", core, pairedWith(op226(field(5), field(5)), second224),
       "0x00000000 0x88200400 reported 1"},
      {"226 with a 222", core, pairedWith(op226(field(5), field(6)), second222),
       "0x00000000 0x88200000 reported 1"},
  };
  checkWordCases(cases, std::size(cases));
}

TEST_F(BlendFormatsTest, Opcodes90To97) {
  const EncoderCore core = sgx543Core();
  auto member = [](std::uint32_t opcode, std::uint32_t control = 0) {
    return record(opcode, {temp(0), field(10), field(14), temp(0), temp(0)}, control);
  };
  // The opcode's distance from 90 shows in the word: an odd one sets bit 24, and 94 to 97 set bit
  // 6. Opcodes 92, 93, 96 and 97 carry 0x300000 where the others carry 0x600.
  const char* const unpaired[] = {"0xC0000600", "0xC1000600", "0xC0300000", "0xC1300000",
                                  "0xC0000640", "0xC1000640", "0xC0300040", "0xC1300040"};
  for (std::uint32_t i = 0; i < 8; ++i) {
    std::string expected = "0x00000000 ";
    expected.append(unpaired[i]);
    EXPECT_EQ(encodedWords(core, member(90 + i)), expected) << 90 + i;
  }

  // A second record replaces the 0x600 that an unpaired 90 or 94 carries. A 218 adds bit 20, a 219
  // adds bit 21 and a 221 adds neither. The register of a 218 or 219 goes to bit 14 of the first
  // word, so temporary 3 becomes 0xC000; a 221 has no register and puts selector bits there.
  const AsmInstruction second221 =
      record(221, {field(17), field(1, INVERT), field(8, INVERT), field(9, INVERT), field(9)});
  const AsmInstruction second218 = record(218, {temp(3), field(8), field(9, INVERT)});
  const AsmInstruction second219 = record(219, {temp(3), field(9), field(1)});
  const AsmInstruction second224 = record(224, {field(0), field(0)});
  const AsmInstruction flagged =
      record(90, {temp(1), field(13), field(15), temp(2, INVERT), temp(3, INVERT)});
  AsmInstruction repeated = member(92);
  // The count is stored less one at bit 12, so 8 becomes 0x7000 and is the largest that fits; 9 is
  // reported and its field stays 0.
  repeated.setRepeatCount(8);
  AsmInstruction tooLong = member(92);
  tooLong.setRepeatCount(9);
  const CoreWordCase cases[] = {
      {"90 with 221", core, pairedWith(member(90), second221), "0x00038000 0xC0000418"},
      {"94 with 218", core, pairedWith(member(94), second218), "0x0000C000 0xC0100468"},
      {"90 with 219", core, pairedWith(member(90), second219), "0x0000C000 0xC0200038"},
      {"90 with another record", core, pairedWith(member(90), second224),
       "0x00000000 0xC0000000"},
      {"91 paired", core, pairedWith(member(91), second221),
       "0x00038000 0xC1000418 reported 1"},
      {"90 paired without a second", core, member(90, CONTROL_PAIRED),
       "0x00000000 0xC0000000 reported 1"},
      {"flags of the sources and mode", core, flagged, "0x00210103 0xC0008F80"},
      {"repeat 8", core, repeated, "0x00000000 0xC0307000"},
      {"repeat 9", core, tooLong, "0x00000000 0xC0300000 reported 1"},
      {"mode field 14", core, record(92, {temp(0), field(14), field(0), temp(0), temp(0)}),
       "0x00000000 0xC0300000 reported 1"},
  };
  checkWordCases(cases, std::size(cases));
}

TEST_F(BlendFormatsTest, Opcodes98And244) {
  const EncoderCore core = sgx543Core();
  // Writes the selectors straight into the operands from index 4 on, after the four registers, so
  // a list of six fills operands 4 to 9.
  auto select = [](std::uint32_t opcode, std::initializer_list<AsmOperand> selectors) {
    AsmInstruction inst = record(opcode, {temp(0), temp(0), temp(0), temp(0)});
    std::uint32_t i = 4;
    for (const AsmOperand& s : selectors) inst.operands[i++] = s;
    return inst;
  };
  // The values in `first` encode as all zero bits, which makes them the baseline. In `second`
  // operands 4 to 7 take their other value, giving 0x300230, and in `inverted` six flags set six
  // bits: 24, 15, 10, 8, 7 and 6.
  const auto first = {field(4), field(5), field(6), field(7), field(8), field(9)};
  const auto second = {field(8), field(8), field(9), field(8), field(8), field(9)};
  const auto inverted = {field(4, INVERT), field(5, INVERT), field(6, INVERT),
                         field(7, INVERT), field(8, INVERT), field(9, INVERT)};
  AsmInstruction negated = select(244, first);
  negated.modifiers = 1u << 10;
  negated.setRepeatCount(8);
  negated.operands[1] = temp(0, OPERAND_NEGATE);
  // Half mode: each register field's top bit names the upper half.
  AsmInstruction halves = select(98, first);
  // Bit 24 of the modifiers turns half mode on, and the same bit in an operand's flags picks the
  // upper half. Temporary 5 then becomes 0x45 and temporary 7 becomes 0x47 in their 7-bit fields,
  // while temporary 6 keeps its plain number.
  halves.modifiers = 1u << 24;
  halves.operands[0] = temp(5, 1u << 24);
  halves.operands[1] = temp(6);
  halves.operands[2] = temp(7, 1u << 24);
  halves.operands[3] = constant(40);
  const CoreWordCase cases[] = {
      {"244 negated, repeated", core, negated, "0x00000000 0xC8007808"},
      {"98 first values", core, select(98, first), "0x00000000 0x98000000"},
      {"98 second values", core, select(98, second), "0x00000000 0x98300230"},
      {"98 inverted", core, select(98, inverted), "0x00000000 0x990085C0"},
      {"98 value 6 in operand 4", core,
       select(98, {field(6), field(5), field(6), field(7), field(8), field(9)}),
       "0x00000000 0x98000000 reported 1"},
      {"98 half mode", core, halves, "0x18A1A3A8 0x98010000"},
  };
  checkWordCases(cases, std::size(cases));
}

}  // namespace
}  // namespace vorna
