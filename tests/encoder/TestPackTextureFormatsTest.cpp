// The test forms, the pack formats and the texture sample format, compared as words.
#include <gtest/gtest.h>

#include <string>

#include "encoder/EncoderTestKit.h"
#include "encoder/FormatChecks.h"
#include "encoder/PackFormats.h"

namespace vorna {
namespace {

using namespace vorna::testing;

constexpr std::uint32_t XYZW = SWIZZLE_XYZW;
// Bit of the subop that sends the test result to a register. Rows without it write a predicate,
// and their second word starts with 0x48 instead of 0x78.
constexpr std::uint32_t RESULT_REGISTER = 1u << 9;

// Sets all three values on its own copy; a call without a repeat count resets it to zero.
AsmInstruction shaped(AsmInstruction inst, std::uint32_t subop, std::uint32_t mask,
                      std::uint32_t repeat = 0) {
  inst.subop = subop;
  inst.setWriteMask(mask);
  inst.setRepeatCount(repeat);
  return inst;
}

class TestPackTextureFormatsTest : public RuntimeTest {};

TEST_F(TestPackTextureFormatsTest, TestForms) {
  const EncoderCore vector = sgx543Core();
  const AsmOperand p0 = operand(OPERAND_PREDICATE, 0);
  // Builds the operand order of the vector forms, where a swizzle follows each source. The flags
  // of the destination and the second source are left open because the rows vary just those.
  auto vectorTest = [](std::uint32_t opcode, std::uint32_t destinationFlags,
                       std::uint32_t secondFlags) {
    return shaped(record(opcode, {temp(2, destinationFlags), temp(4), swizzle(XYZW),
                                  temp(6, secondFlags), swizzle(XYZW)},
                         CONTROL_TEST),
                  RESULT_REGISTER, 1);
  };
  // The predicate form has one operand more, p0 right after the destination, which pushes both
  // sources up by one place.
  auto scalarTest = [&](std::uint32_t opcode, std::uint32_t subop, std::uint32_t mask,
                        std::uint32_t repeat, bool predicateResult) {
    AsmInstruction inst = predicateResult
                              ? record(opcode, {temp(1), p0, temp(2), temp(3)}, CONTROL_TEST)
                              : record(opcode, {temp(1), temp(2), temp(3)}, CONTROL_TEST);
    return shaped(inst, subop, mask, repeat);
  };
  // Vector forms store register numbers halved: temp 4 and temp 6 give 2 << 7 | 3 = 0x103, the
  // same bits as temp 2 and temp 3 on a scalar core. A negated second source changes the code at
  // bit 14 from 2 to 14. On a scalar core a repeat count becomes a run of bits from bit 12: 3
  // gives 0x7000, and 5 is cut to the four bits of 0xF000 and reported. The errata rows expect the
  // same words as the accepted form plus a report.
  const CoreWordCase cases[] = {
      {"vector operation into a register", vector, vectorTest(280, 0, 0),
       "0x00308103 0x78008000"},
      {"negated second source selects code 14", vector, vectorTest(280, 0, OPERAND_NEGATE),
       "0x00338103 0x78008000"},
      {"no destination", vector, vectorTest(280, OPERAND_NO_WRITE, 0), "0x00008103 0x78088001"},
      {"scalar codes exist only without vector forms", vector,
       scalarTest(4, RESULT_REGISTER, 1, 0, false), "0x20300100 0x78010000 reported 1"},
      {"vector codes exist only with vector forms", scalarCore(), vectorTest(279, 0, 0),
       "0x00500200 0x78009000 reported 2"},
      {"repeat count 3 on a scalar core", scalarCore(),
       scalarTest(228, RESULT_REGISTER, 1, 3, false), "0x00358103 0x78007000"},
      {"repeat count 5 on a scalar core", scalarCore(),
       scalarTest(228, RESULT_REGISTER, 1, 5, false), "0x00358103 0x7800F000 reported 1"},
      {"predicate result with mask 3", scalarCore(), scalarTest(228, 0, 3, 0, true),
       "0x00358103 0x48003000"},
      {"... refused with errata bit 4", scalarCore(1u << 4), scalarTest(228, 0, 3, 0, true),
       "0x00358103 0x48003000 reported 1"},
      {"opcode 11 refused with errata bit 5", scalarCore(1u << 5), scalarTest(11, 0, 3, 0, true),
       "0x00320103 0x48003000 reported 1"},
      {"predicate number and test code", vector,
       shaped(record(280, {temp(2), operand(OPERAND_PREDICATE, 2), temp(4), swizzle(XYZW),
                           temp(6), swizzle(0)},
                     CONTROL_TEST),
              3u << 5, 1),
       "0x00308103 0x4800C038"},
  };
  checkWordCases(cases, std::size(cases));
}

TEST_F(TestPackTextureFormatsTest, Opcode242) {
  // The same record is encoded on both cores. The scalar core packs temp 1, 2, 3, 4 as 1 << 21 | 2
  // << 14 | 3 << 7 | 4 = 0x00208184; the vector core refuses it and leaves both words zero.
  AsmInstruction inst = record(242, {temp(1), temp(2), temp(3), temp(4)}, CONTROL_TEST);
  inst.modifiers = 1u << 19;
  inst.setWriteMask(1);
  EXPECT_EQ(encodedWords(scalarCore(), inst), "0x00208184 0x28001280");
  EXPECT_EQ(encodedWords(sgx543Core(), inst), "0x00000000 0x00000000 reported 1");
}

AsmInstruction vectorPack(std::uint32_t opcode, std::uint32_t mask, std::uint32_t swizzleValue,
                          std::uint32_t modifiers = 0) {
  AsmInstruction inst = record(opcode, {temp(1), temp(4), swizzle(swizzleValue)});
  inst.setWriteMask(mask);
  inst.modifiers = modifiers;
  return inst;
}

// The byte mask travels in the destination flags from bit 7, while the write mask stays at x. The
// fixed operand fills the fourth place, which only some opcodes check.
AsmInstruction scalarPack(std::uint32_t opcode, std::uint32_t byteMask, AsmOperand fixed) {
  AsmInstruction inst = record(opcode, {temp(1, byteMask << 7), temp(2), temp(3), fixed});
  inst.setWriteMask(1);
  return inst;
}

TEST_F(TestPackTextureFormatsTest, PackFormats) {
  const EncoderCore vector = sgx543Core();
  const AsmOperand field58 = operand(OPERAND_FIELD, 58);
  // A default-constructed operand stands for an absent fourth operand. Opcode 24 accepts that,
  // opcode 20 reports it.
  const AsmOperand none;
  // The mask lands at bit 2 of the second word, for the write mask of vector packs and the byte
  // mask of scalar ones alike: 12 gives 0x30, 5 gives 0x14 and 15 gives 0x3C. Field 58 is checked
  // but not encoded, so both group C rows expect the same words and differ only in the report.
  const CoreWordCase cases[] = {
      {"format 7 from format 5 keeps channel places", vector, vectorPack(353, 15, XYZW),
       "0x20398200 0x40010BFC"},
      {"formats 3 and 4 take x and y only", vector, vectorPack(305, 1, 2),
       "0x20200202 0x40010604 reported 1"},
      {"separate halves between two pair formats", vector, vectorPack(342, 3, XYZW, 1u << 8),
       "0x20250200 0x40010B4C reported 1"},
      {"scalar pack refused with vector forms", vector, scalarPack(24, 12, none),
       "0x00200103 0x40001CF0 reported 1"},
      {"byte mask 12", scalarCore(), scalarPack(24, 12, none), "0x00200103 0x40001CF0"},
      {"byte mask 5", scalarCore(), scalarPack(24, 5, none), "0x00200103 0x40001CD4 reported 1"},
      {"group C with field 58", scalarCore(), scalarPack(20, 15, field58),
       "0x00200103 0x40001D7C"},
      {"group C without field 58", scalarCore(), scalarPack(20, 15, none),
       "0x00200103 0x40001D7C reported 1"},
  };
  checkWordCases(cases, std::size(cases));
  std::uint32_t d = 0;
  std::uint32_t s = 0;
  getVectorPackFormats(344, &d, &s);
  // Folds both results into one number, so a single check covers them: 57 means 5 in d and 7 in s.
  // This is unambiguous only while s stays below ten.
  EXPECT_EQ(d * 10 + s, 57u);
  getVectorPackFormats(355, &d, &s);
  EXPECT_EQ(d * 10 + s, 77u);
}

// The operand list has no set length because the rows pass five operands for opcode 111 and six
// for 115, which adds a third source register.
AsmInstruction sample(std::uint32_t opcode, std::initializer_list<AsmOperand> operands,
                      std::uint32_t mask = 1) {
  AsmInstruction inst = record(opcode, operands);
  inst.setWriteMask(mask);
  return inst;
}

TEST_F(TestPackTextureFormatsTest, TextureSample) {
  const EncoderCore vector = sgx543Core();
  const AsmOperand mode0 = operand(OPERAND_MODE, 0);
  const AsmOperand mode1 = operand(OPERAND_MODE, 1);
  const AsmOperand field21 = operand(OPERAND_FIELD, 21);
  const AsmOperand field78 = operand(OPERAND_FIELD, 78);
  AsmInstruction withOptions = sample(111, {temp(1), temp(2), temp(4), mode0, field21});
  // Sets bits 2 and 3 together. The row expects a report, and the second word still gains 0x20
  // over the plain sample.
  withOptions.options = 0xC;
  // The destination number is stored whole and the sources halved: temp 1, 2, 4 give 1 << 21 | 1
  // << 14 | 2 << 7 = 0x00204100, with 0x20000000 on top when the third source is immediate.
  // Destination 200 exceeds seven bits, so 200 - 128 = 72 is stored and a report is made. Mask 3
  // without a repeat count is reported too, but leaves the words of the plain sample unchanged.
  const CoreWordCase cases[] = {
      {"group 0 has an immediate third source", vector,
       sample(111, {temp(1), temp(2), temp(4), mode0, field21}), "0x20204100 0xE0010000"},
      {"group 1, variant 1, selector 78, mode 1", vector,
       sample(115, {temp(1), temp(2), temp(4), temp(6), mode1, field78}),
       "0x00204103 0xE000C501"},
      {"destination 200", vector, sample(111, {temp(200), temp(2), temp(4), mode0, field21}),
       "0x29004100 0xE0010000 reported 1"},
      {"mask 3 without repeat", vector,
       sample(111, {temp(1), temp(2), temp(4), mode0, field21}, 3),
       "0x20204100 0xE0010000 reported 1"},
      {"level-of-detail bits 2 and 3", vector, withOptions,
       "0x20204100 0xE0010020 reported 1"},
      {"primary destination, half-format source", vector,
       sample(111, {operand(OPERAND_PRIMARY, 3), temp(2, 1u << 22), temp(4), mode0, field21}),
       "0x20604100 0xE0010088"},
  };
  checkWordCases(cases, std::size(cases));
}

}  // namespace
}  // namespace vorna
