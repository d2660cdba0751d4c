// The bitwise format: the rotated immediate, the opcode table, the predicate operand of
// opcode 86, and the plain move that the one core writes as opcode 80.
#include <gtest/gtest.h>

#include <string>

#include "encoder/BitwiseFormat.h"
#include "encoder/EncoderTestKit.h"

namespace vorna {
namespace {

using namespace vorna::testing;

class BitwiseFormatTest : public RuntimeTest {};

struct ImmediateCase {
  std::uint32_t number;
  std::uint32_t control;
  const char* words;
};

TEST_F(BitwiseFormatTest, ImmediateFitting) {
  const ImmediateCase cases[] = {
      {0x1234, 0, "0x20090034 0x50010000"},
      // Rotation 13, field 0x91A0: low parts 0x20 and 0x23, top bits 2.
      {0x12340000, 0, "0x2008C020 0x50010360"},
      // Only the complement fits: inversion flag, field 0x1234.
      {0xFFFFEDCB, 0, "0x20090034 0x50010800"},
      // Rotation 17 wraps the low bit: field 0xC000.
      {0x80000001, 0, "0x20000000 0x50010470"},
      {0x12345678, 0, "0x20000000 0x50010000 reported 1"},
      // Control bit 20 writes the low 16 bits unrotated.
      {0x12345, 1u << 20, "0x20118045 0x50010004"},
  };
  for (const ImmediateCase& c : cases)
    EXPECT_EQ(encodedWords(sgx543Core(), record(79, {temp(0), temp(0), imm(c.number)}, c.control)),
              c.words)
        << std::hex << c.number;

  // The operand's inversion flag starts the search inverted; complementing clears it.
  EXPECT_EQ(encodedWords(sgx543Core(), record(79, {temp(0), temp(0), imm(0x1234, 1u << 11)})),
            "0x20090034 0x50010800");
  EXPECT_EQ(encodedWords(sgx543Core(),
                         record(79, {temp(0), temp(0), imm(0xFFFFEDCB, 1u << 11)})),
            "0x20090034 0x50010000");
}

TEST_F(BitwiseFormatTest, OpcodeTableAndFields) {
  // Major opcode and high bit 3 per opcode, with register operands (destination 5, sources
  // 3 and 4).
  const char* expected[] = {
      "0x00A00184 0x50000000", "0x00A00184 0x50000008", "0x00A00184 0x58000000",
      "0x00A00184 0x60000000", "0x00A00184 0x68000000", "0x00A00184 0x68000008",
      "0x00A00184 0x60000008",
  };
  for (std::uint32_t op = 79; op <= 85; ++op)
    EXPECT_EQ(encodedWords(sgx543Core(), record(op, {temp(5), temp(3), temp(4)})),
              expected[op - 79])
        << op;

  // Control bits 0, 2, 3 and 17, predicate p1 and a repeat count of 3 (no mask is written
  // on the one core).
  AsmInstruction inst = record(81, {temp(5), temp(3), temp(4)}, 1u | 4u | 8u | (1u << 17));
  inst.setPredicate(PREDICATE_P1);
  inst.setRepeatCount(3);
  EXPECT_EQ(encodedWords(sgx543Core(), inst), "0x00A00184 0x5AD42000");

  // A core without the maskless form writes the mask or, with a repeat, bit 21.
  EncoderCore masked = sgx543Core();
  masked.featureWordB &= ~(1u << 20);
  AsmInstruction maskedInst = record(81, {temp(5), temp(3), temp(4)});
  maskedInst.setWriteMask(5);
  EXPECT_EQ(encodedWords(masked, maskedInst), "0x00A00184 0x58005000");
  EXPECT_EQ(encodedWords(sgx543Core(), maskedInst), "0x00A00184 0x58000000 reported 1");
  maskedInst.setRepeatCount(2);
  EXPECT_EQ(encodedWords(masked, maskedInst), "0x00A00184 0x58201000");

  // Control bit 1 is never allowed; bit 3 only where odd branch targets are.
  EXPECT_EQ(encodedWords(sgx543Core(), record(79, {temp(5), temp(3), temp(4)}, 2)),
            "0x00A00184 0x50000000 reported 1");
  EXPECT_EQ(encodedWords(coreWithEvenBranchTargets(), record(79, {temp(5), temp(3), temp(4)}, 8)),
            "0x00A00184 0x50400000 reported 1");
}

TEST_F(BitwiseFormatTest, PredicateOperandOfOpcode86) {
  EXPECT_EQ(encodedWords(sgx543Core(),
                         record(86, {temp(5), temp(3), operand(OPERAND_PREDICATE, 2)})),
            "0x20A08180 0x70010000");
  const AsmOperand bad[] = {operand(OPERAND_PREDICATE, 4), operand(OPERAND_PREDICATE, 1, 1),
                            operand(OPERAND_PREDICATE, 1, 0, 1), temp(1)};
  for (const AsmOperand& second : bad)
    EXPECT_NE(encodedWords(sgx543Core(), record(86, {temp(5), temp(3), second})).find("reported"),
              std::string::npos)
        << second.kind << ' ' << second.number;
}

TEST_F(BitwiseFormatTest, PlainMoveIsOpcode80) {
  AsmInstruction move = record(163, {temp(5), temp(3)});
  move.setWriteMask(1);
  EXPECT_EQ(encodedWords(sgx543Core(), move), "0x20A00180 0x50010008");
  // A special register that the core restricts may be a bitwise source.
  EXPECT_EQ(encodedWords(sgx543Core(), record(79, {temp(5), operand(OPERAND_SPECIAL, 19),
                                                   imm(1)})),
            "0x60A02981 0x50030000");
}

}  // namespace
}  // namespace vorna
