// Register banks and numbers in the four operand slots, split immediates, predicate codes
// and the repeat-or-mask field, compared as instruction words.
#include <gtest/gtest.h>

#include "encoder/EncoderTestKit.h"
#include "encoder/OperandFields.h"
#include "support/InternalError.h"

namespace vorna {
namespace {

using namespace vorna::testing;

// Tests the shared routines that place one operand, immediate, predicate or repeat count into an
// instruction, below the level of whole formats. Tables name the input, the exact words and the
// number of reports, and each row gets its own RecordingEncoder so that counts do not add up
// across rows. encodeField sends a row to the routine of its slot. User errors are expected to be
// reported while encoding carries on; inputs that only a fault inside the assembler could cause
// must raise an internal error.
class OperandFieldsTest : public RuntimeTest {};

// The register number of each slot starts at bit 21, 14, 7 or 0 of the low word, in this order.
enum class Field { DESTINATION, SOURCE0, SOURCE1, SOURCE2 };

struct FieldCase {
  const char* what;
  Field field;
  AsmOperand operand;
  bool allowExtension;
  bool signedImmediate;
  bool specialAllowed;
  // The words are compared even when a report is expected, so they also fix what is left behind
  // after an error.
  const char* words;  // low word, high word
  int reports;
  // Last and defaulted, so only the rows for a core without the index bank field have to name it.
  bool indexBankField = true;
};

// Writes the operand through its slot's field routine: operand 0 for the destination,
// operand 1 for a source.
std::string encodeField(const FieldCase& c, RecordingEncoder& encoder,
                        std::uint32_t halfMask = 0) {
  // The core decides how indexed and internal registers are coded, so the same operand can give
  // different words.
  EncoderCore core = c.indexBankField ? sgx543Core() : coreWithoutIndexBankField();
  AsmInstruction inst;
  std::uint32_t words[2] = {0, 0};
  // A non-zero mask turns half selection on and also names the operand flag that picks the upper
  // half.
  bool half = halfMask != 0;
  switch (c.field) {
  case Field::DESTINATION:
    inst.operands[0] = c.operand;
    // The destination routine takes no extension bit and no signedness: its extended banks show up
    // as 0x80000 in the high word, and an immediate is reported.
    encodeDestinationField(encoder.ctx, inst, c.allowExtension, &words[0], &words[1], half,
                           halfMask, core);
    break;
  case Field::SOURCE0:
    inst.operands[1] = c.operand;
    // 0x40000 is the bit of the high word that marks an extended bank in this slot. Sources 1 and
    // 2 pass 0x20000 and 0x10000 for the same purpose.
    encodeSource0Field(encoder.ctx, inst, 1, c.allowExtension, &words[0], &words[1], 0x40000,
                       half, halfMask, core);
    break;
  case Field::SOURCE1:
    inst.operands[1] = c.operand;
    encodeSource1Field(encoder.ctx, inst, 1, c.allowExtension, 0x20000, c.signedImmediate,
                       &words[0], &words[1], c.specialAllowed, half, halfMask, core);
    break;
  case Field::SOURCE2:
    inst.operands[1] = c.operand;
    encodeSource2Field(encoder.ctx, inst, 1, c.allowExtension, 0x10000, c.signedImmediate,
                       &words[0], &words[1], c.specialAllowed, half, halfMask, core);
    break;
  }
  return hexWords(words);
}

// An indexed operand keeps the bank in the top two of its seven bits and the number in the other
// five, so secondary 3 is 11 00011 = 0x63. Without the index bank field the index register takes
// one more bit, leaving four for the number: primary 3 by index 1 is 101 0011 = 0x53, and
// temporary 16 is too large. The last argument of operand() is the index register plus one.
TEST_F(OperandFieldsTest, BanksAndNumbersBySlot) {
  // Constants and special registers share a bank. A special is written as 64 plus its number, 20
  // as 84 = 0x54, so a constant of 64 would have the same bits as special 0 and is reported. The
  // limits depend on the slot: special 30 is reported in source 1 but passes in source 2, and
  // constants are refused in source 0 and in the destination. Internal registers follow the
  // temporaries, so internal 2 is 126 and temporary 124 is reported.
  const FieldCase cases[] = {
      // The four highest temporary numbers are the internal registers.
      {"temp 123 dest", Field::DESTINATION, temp(123), true, false, false, "0x0F600000 0x00000000", 0},
      {"temp 124 dest", Field::DESTINATION, temp(124), true, false, false, "0x0F800000 0x00000000", 1},
      {"internal 2 src0", Field::SOURCE0, operand(OPERAND_INTERNAL, 2), true, false, false, "0x001F8000 0x00000000", 0},
      {"special 20 src1", Field::SOURCE1, operand(OPERAND_SPECIAL, 20), true, false, false, "0x40002A00 0x00020000", 0},
      {"special 30 src1", Field::SOURCE1, operand(OPERAND_SPECIAL, 30), true, false, false, "0x40002F00 0x00020000", 1},
      {"special 30 src2", Field::SOURCE2, operand(OPERAND_SPECIAL, 30), true, false, false, "0x1000005E 0x00010000", 0},
      {"special 46 src2", Field::SOURCE2, operand(OPERAND_SPECIAL, 46), true, false, false, "0x1000006E 0x00010000", 1},
      {"restricted special 19 dest", Field::DESTINATION, operand(OPERAND_SPECIAL, 19), true, false, false, "0x0A600000 0x00080001", 1},
      {"restricted special 19 allowed", Field::SOURCE2, operand(OPERAND_SPECIAL, 19), true, false, true, "0x10000053 0x00010000", 0},
      // Hardware constants are final numbers below 64; anything above cannot be written.
      {"constant 52 src2", Field::SOURCE2, constant(52), true, false, false, "0x10000034 0x00010000", 0},
      {"constant 48 src1", Field::SOURCE1, constant(48), true, false, false, "0x40001800 0x00020000", 0},
      {"constant 64 src2", Field::SOURCE2, constant(64), true, false, false, "0x10000040 0x00010000", 1},
      {"constant in src0", Field::SOURCE0, constant(52), true, false, false, "0x000D0000 0x00000000", 1},
      {"constant dest", Field::DESTINATION, constant(0), true, false, false, "0x00000000 0x00080001", 1},
      {"output src0", Field::SOURCE0, operand(OPERAND_OUTPUT, 7), true, false, false, "0x0001C000 0x00040000", 0},
      {"primary src0", Field::SOURCE0, operand(OPERAND_PRIMARY, 7), true, false, false, "0x0001C000 0x00000004", 0},
      {"secondary src0", Field::SOURCE0, operand(OPERAND_SECONDARY, 127), true, false, false, "0x001FC000 0x00040004", 0},
      {"secondary dest", Field::DESTINATION, operand(OPERAND_SECONDARY, 3), true, false, false, "0x00600000 0x00080000", 0},
      {"secondary src1", Field::SOURCE1, operand(OPERAND_SECONDARY, 3), true, false, false, "0xC0000180 0x00000000", 0},
      {"output 128 dest", Field::DESTINATION, operand(OPERAND_OUTPUT, 128), true, false, false, "0x00000000 0x00000001", 1},
      {"index 2 dest", Field::DESTINATION, operand(OPERAND_INDEX, 2), true, false, false, "0x00400000 0x00080002", 0},
      {"index 0 dest", Field::DESTINATION, operand(OPERAND_INDEX, 0), true, false, false, "0x00000000 0x00080002", 1},
      {"index src1", Field::SOURCE1, operand(OPERAND_INDEX, 1), true, false, false, "0x00000080 0x00000000", 1},
      {"extension refused", Field::SOURCE1, operand(OPERAND_SPECIAL, 20), false, false, false, "0x40002A00 0x00020000", 1},
      {"immediate dest", Field::DESTINATION, imm(5), true, false, false, "0x00A00000 0x00000000", 1},
      {"immediate 127 src2", Field::SOURCE2, imm(127), true, false, false, "0x2000007F 0x00010000", 0},
      {"immediate 128 src2", Field::SOURCE2, imm(128), true, false, false, "0x20000000 0x00010000", 1},
      // Signed immediates span -64 to 63 in two's complement.
      {"signed -64", Field::SOURCE2, imm(static_cast<std::uint32_t>(-64)), true, true, false, "0x20000040 0x00010000", 0},
      {"signed 63", Field::SOURCE1, imm(63), true, true, false, "0x80001F80 0x00020000", 0},
      {"signed -65", Field::SOURCE2, imm(static_cast<std::uint32_t>(-65)), true, true, false, "0x2000003F 0x00010000", 1},
      {"signed 64", Field::SOURCE2, imm(64), true, true, false, "0x20000040 0x00010000", 1},
      // Indexed operands: bank in the top two bits, the index register in the bank selector.
      {"temp 5 by index 1 src1", Field::SOURCE1, operand(OPERAND_TEMPORARY, 5, 0, 2), true, false, false, "0xC0000280 0x00020000", 0},
      {"primary 5 by index 0 src2", Field::SOURCE2, operand(OPERAND_PRIMARY, 5, 0, 1), true, false, false, "0x00000045 0x00010000", 0},
      {"secondary 3 by index 1 dest", Field::DESTINATION, operand(OPERAND_SECONDARY, 3, 0, 2), true, false, false, "0x0C600000 0x00080003", 0},
      {"index beyond 5 bits", Field::SOURCE2, operand(OPERAND_TEMPORARY, 32, 0, 1), true, false, false, "0x00000000 0x00010000", 1},
      {"indexed special", Field::SOURCE2, operand(OPERAND_SPECIAL, 1, 0, 1), true, false, false, "0x00000000 0x00010000", 1},
      {"indexed src0", Field::SOURCE0, operand(OPERAND_TEMPORARY, 5, 0, 1), true, false, false, "0x00014000 0x00000000", 1},
      // Without the index bank field: three top bits of bank and index register.
      {"no field: primary 3 by index 1 dest", Field::DESTINATION, operand(OPERAND_PRIMARY, 3, 0, 2), true, false, false, "0x0A600000 0x00000003", 0, false},
      {"no field: temp 5 by index 0 src1", Field::SOURCE1, operand(OPERAND_TEMPORARY, 5, 0, 1), true, false, false, "0x00000280 0x00020000", 0, false},
      {"no field: temp 16 by index 0", Field::SOURCE1, operand(OPERAND_TEMPORARY, 16, 0, 1), true, false, false, "0x00000000 0x00020000", 1, false},
      // Internal registers: the plain number in bank 3 where the slot may extend.
      {"no field: internal 1 dest", Field::DESTINATION, operand(OPERAND_INTERNAL, 1), true, false, false, "0x00200000 0x00080003", 0, false},
      {"no field: internal 1 dest, no extension", Field::DESTINATION, operand(OPERAND_INTERNAL, 1), false, false, false, "0x0FA00000 0x00000000", 0, false},
      {"no field: internal 3 src2", Field::SOURCE2, operand(OPERAND_INTERNAL, 3), true, false, false, "0x30000003 0x00010000", 0, false},
      {"no field: internal 0 src0", Field::SOURCE0, operand(OPERAND_INTERNAL, 0), true, false, false, "0x001F0000 0x00000000", 0, false},
      {"internal 1 dest", Field::DESTINATION, operand(OPERAND_INTERNAL, 1), true, false, false, "0x0FA00000 0x00000000", 0},
      {"internal 4", Field::SOURCE1, operand(OPERAND_INTERNAL, 4), true, false, false, "0x00003E00 0x00000000", 1},
      // Kinds that no register slot holds.
      {"label src2", Field::SOURCE2, label(3), true, false, false, "0x00000000 0x00000000", 1},
      {"absent src1", Field::SOURCE1, AsmOperand(), true, false, false, "0x00000000 0x00000000", 1},
  };
  for (const FieldCase& c : cases) {
    // The report count is read after one call, so a shared encoder would carry the reports of
    // earlier rows into it.
    RecordingEncoder encoder;
    EXPECT_EQ(encodeField(c, encoder), c.words) << c.what;
    EXPECT_EQ(encoder.reports, c.reports) << c.what;
  }
}

TEST_F(OperandFieldsTest, HalfSelectTakesTheTopBit) {
  struct HalfCase {
    FieldCase field;
    std::uint32_t halfMask;
  };
  // The top bit of the seven now says upper half: temporary 5 becomes 0x40 + 5 = 0x45. Six bits
  // remain for the number, and their last four values are the internal registers. Internal 0 is
  // therefore 60, or 0x7C with the upper half, and temporary 60 is reported.
  const HalfCase cases[] = {
      {{"upper half of temp 5", Field::SOURCE1, temp(5, 0x400000), true, false, false, "0x00002280 0x00000000", 0}, 0x400000},
      {{"lower half of temp 5", Field::SOURCE1, temp(5), true, false, false, "0x00000280 0x00000000", 0}, 0x400000},
      {{"temp 60 beyond the halved field", Field::DESTINATION, temp(60), true, false, false, "0x07800000 0x00000000", 1}, 0x400000},
      {{"internal 0 in a half field", Field::SOURCE0, operand(OPERAND_INTERNAL, 0, 0x400000), true, false, false, "0x001F0000 0x00000000", 0}, 0x400000},
      // Constants keep their full seven bits.
      {{"constant 52 unaffected", Field::SOURCE2, constant(52), true, false, false, "0x10000034 0x00010000", 0}, 0x400000},
  };
  for (const HalfCase& c : cases) {
    RecordingEncoder encoder;
    // The mask goes in separately because it belongs to the format, while the flag in the operand
    // only says which half is wanted.
    EXPECT_EQ(encodeField(c.field, encoder, c.halfMask), c.field.words) << c.field.what;
    EXPECT_EQ(encoder.reports, c.field.reports) << c.field.what;
  }
}

TEST_F(OperandFieldsTest, InternalFaultsStopAtOnce) {
  RecordingEncoder encoder;
  EncoderCore core = sgx543Core();
  AsmInstruction inst;
  std::uint32_t words[2] = {0, 0};
  // An index mode no conversion builds, in a source bank that codes the index register.
  inst.operands[1] = operand(OPERAND_TEMPORARY, 1, 0, 3);
  EXPECT_INTERNAL_ERROR(encodeSource1Field(encoder.ctx, inst, 1, true, 0x20000, false, &words[0],
                                           &words[1], false, false, 0, core));
  // Replaced by a valid operand, so the next two errors can only come from the slot number 4 and
  // the operand index, not from the bad index mode.
  inst.operands[1] = temp(1);
  EXPECT_INTERNAL_ERROR(encodeOperandField(encoder.ctx, inst, 4, 1, true, 0, false, &words[0],
                                           &words[1], false, false, 0, core, 0, 7));
  // ASM_OPERAND_COUNT is one past the last valid index, the smallest value that must be caught.
  EXPECT_INTERNAL_ERROR(encodeOperandField(encoder.ctx, inst, 1, ASM_OPERAND_COUNT, true, 0,
                                           false, &words[0], &words[1], false, false, 0, core,
                                           0, 7));
}

TEST_F(OperandFieldsTest, SplitImmediatesAndImmediateBanks) {
  struct SplitCase {
    bool wide;
    std::uint32_t value;
    const char* words;
    int reports;
  };
  // The value is cut into 7 bits at bit 0, 7 bits at bit 14 and, on wide cores, 4 bits at bit 2 of
  // the high word. 0x12345 gives 0x45, 0x46 and 4, so the words hold 0x118045 and 0x10 beside the
  // immediate marks. A value that is too large is reported and leaves only those marks.
  const SplitCase cases[] = {
      {true, 0x3FFFF, "0x201FC07F 0x0001003C", 0},
      {true, 0x12345, "0x20118045 0x00010010", 0},
      {true, 0x40000, "0x20000000 0x00010000", 1},
      {false, 0x3FFF, "0x201FC07F 0x00010000", 0},
      {false, 0x4000, "0x20000000 0x00010000", 1},
  };
  for (const SplitCase& c : cases) {
    RecordingEncoder encoder;
    EncoderCore core = sgx543Core();
    // Without this feature bit the top four bits are not available, so the limit falls from 18
    // bits to 14 and 0x4000 is already too large.
    if (!c.wide) core.featureWordB &= ~(1u << 6);
    std::uint32_t words[2] = {0, 0};
    encodeImmediateSplit(core, words, c.value, encoder.ctx);
    EXPECT_EQ(hexWords(words), c.words) << std::hex << c.value;
    EXPECT_EQ(encoder.reports, c.reports) << std::hex << c.value;
  }

  std::uint32_t words[2] = {0, 0};
  markSourceImmediate(1, &words[0], &words[1]);
  EXPECT_EQ(hexWords(words), "0x80000000 0x00020000");
  // Cleared so that the next comparison shows the mark of source 2 alone.
  words[0] = words[1] = 0;
  markSourceImmediate(2, &words[0], &words[1]);
  EXPECT_EQ(hexWords(words), "0x20000000 0x00010000");
}

TEST_F(OperandFieldsTest, PredicateCodes) {
  // For each control predicate code: the long, short and alternate codes; -1 = reported (0).
  struct PredicateCase {
    // The three forms number the predicates differently. Negated P0 is 5 in the long form, 3 in
    // the short one and 4 in the alternate one, so a code from one form must not be used in
    // another.
    std::uint32_t code;
    int longForm;
    int shortForm;
    int alternate;
  };
  // The short form has two bits and thus only four codes. The alternate form gives up P3 to make
  // room for the negated P2. Code 9 is refused by all three.
  const PredicateCase cases[] = {
      {PREDICATE_NONE, 0, 0, 0},         {PREDICATE_P0, 1, 1, 1},
      {PREDICATE_P1, 2, 2, 2},           {PREDICATE_NOT_P0, 5, 3, 4},
      {PREDICATE_NOT_P1, 6, -1, 5},      {PREDICATE_P2, 3, -1, 3},
      {PREDICATE_P3, 4, -1, -1},         {PREDICATE_PER_CHANNEL, 7, -1, 7},
      {PREDICATE_NOT_P2, -1, -1, 6},     {9, -1, -1, -1},
  };
  for (const PredicateCase& c : cases) {
    AsmInstruction inst;
    inst.setPredicate(c.code);
    // Each call gets a new encoder and the encoding routine as a parameter, so the three forms
    // share the same two checks.
    auto check = [&](int expected, auto encode, const char* form) {
      RecordingEncoder encoder;
      std::uint32_t value = encode(encoder.ctx);
      // A refused code returns 0, which is also the code for no predicate. The value alone cannot
      // tell the two apart, so the report count is checked as well.
      EXPECT_EQ(value, expected < 0 ? 0u : static_cast<std::uint32_t>(expected))
          << form << " code " << c.code;
      EXPECT_EQ(encoder.reports, expected < 0 ? 1 : 0) << form << " code " << c.code;
    };
    check(c.longForm, [&](EncoderContext& ctx) { return encodePredicate(ctx, inst, false); }, "long");
    check(c.shortForm, [&](EncoderContext& ctx) { return encodePredicate(ctx, inst, true); }, "short");
    check(c.alternate, [&](EncoderContext& ctx) { return encodePredicateAlternate(ctx, inst); }, "alternate");
  }
}

TEST_F(OperandFieldsTest, RepeatOrMask) {
  // One field holds either the repeat count or the channel mask, and bit 21 of the high word tells
  // which.
  struct RepeatCase {
    std::uint32_t opcode;
    std::uint32_t repeat;
    std::uint32_t mask;
    std::uint32_t high;
    int reports;
  };
  // A count is stored less one with bit 21 set: 4 gives 0x200000 + 0x3000. With a count of 0 the
  // mask is written instead and bit 21 stays clear, so 0xB gives 0xB000. When both are set the
  // count wins, which is why opcode 196 with count 2 and a single-channel mask is accepted.
  const RepeatCase cases[] = {
      {0, 4, 0, 0x00203000, 0},
      {0, 0, 0xB, 0x0000B000, 0},
      {0, 16, 0, 0x0020F000, 0},
      {0, 1, 0, 0x00200000, 0},
      // The single-channel forms of opcodes 196 and 202 take neither one repeat nor one channel.
      {196, 1, 0, 0x00200000, 1},
      {202, 0, 4, 0x00004000, 1},
      {202, 0, 3, 0x00003000, 0},
      {196, 2, 1, 0x00201000, 0},
  };
  for (const RepeatCase& c : cases) {
    RecordingEncoder encoder;
    AsmInstruction inst;
    inst.opcode = c.opcode;
    inst.setRepeatCount(c.repeat);
    inst.setWriteMask(c.mask);
    std::uint32_t words[2] = {0, 0};
    encodeRepeatOrMask(words, inst, encoder.ctx);
    // The expected low word is zero: the field lies wholly in the high word.
    EXPECT_EQ(hexWords(words), hexWords(0, c.high)) << c.opcode << " r" << c.repeat;
    EXPECT_EQ(encoder.reports, c.reports) << c.opcode << " r" << c.repeat;
  }
}

}  // namespace
}  // namespace vorna
