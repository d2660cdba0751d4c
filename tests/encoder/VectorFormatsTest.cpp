// The register-pair fields and the vector three-source, two-source, move and 261-264
// formats, compared as instruction words.
#include <gtest/gtest.h>

#include <string>

#include "encoder/EncoderTestKit.h"
#include "encoder/FormatChecks.h"
#include "encoder/VectorFormats.h"

namespace vorna {
namespace {

using namespace vorna::testing;

// Encodes hand-built instruction records and compares the resulting words, written as hex text,
// with literals worked out field by field. Small builders make a record with its usual operands, a
// test changes the one thing it is about, and the fixture runs the table through a single core
// description. A broken rule is expected as a " reported N" suffix after the words, so both the
// count and the bits still emitted are pinned. The last test leaves instruction words aside and
// checks the write-mask rules directly, which explains mask bits seen in the earlier tables.
constexpr std::uint32_t XXXX = 0x000;
constexpr std::uint32_t XYZW = SWIZZLE_XYZW;

// One table row. The words text is compared whole, so a row without the " reported N" suffix also
// demands that nothing was reported.
struct WordCase {
  const char* what;
  AsmInstruction inst;
  const char* words;
};

class VectorFormatsTest : public RuntimeTest {
protected:
  // Uses a non-fatal expectation, so a wrong row does not hide the later ones; the row's label is
  // what identifies it in the output.
  void check(const WordCase* cases, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i)
      EXPECT_EQ(encodedWords(core_, cases[i].inst), cases[i].words) << cases[i].what;
  }
  EncoderCore core_ = sgx543Core();
};

AsmInstruction masked(AsmInstruction inst, std::uint32_t mask) {
  inst.setWriteMask(mask);
  return inst;
}

// Each swizzle is an operand of its own, directly after the source it belongs to. The temporaries
// are even because these formats store register pairs: 4, 2, 6 and 8 become 2, 1, 3 and 4.
AsmInstruction threeSource(std::uint32_t opcode, std::uint32_t negate0, std::uint32_t negate1,
                           std::uint32_t mask) {
  return masked(record(opcode, {temp(4), temp(2, negate0), swizzle(XYZW), temp(6, negate1),
                                swizzle(XXXX), temp(8), swizzle(XYZW)}),
                mask);
}

// The write mask sits at bit 7 of the second word: mask 3 gives 0x180. Format 1 turns 15 into 5,
// hence 0x280, and 3 into 1, hence 0x080. Source 1's negation is bit 5 (0x20), which a negated
// source 0 toggles. The table B row is built without a mask, so its 0x180 is absent for that
// reason and not because of the swizzle.
TEST_F(VectorFormatsTest, ThreeSource) {
  const WordCase cases[] = {
      // Destination pair 2 at bit 22, sources 1, 3, 4; swizzle codes 4, 0, 4.
      {"plain", threeSource(278, 0, 0, 3), "0x008010C4 0x00208180"},
      {"negated source 0 moves to source 1", threeSource(278, OPERAND_NEGATE, 0, 3),
       "0x008010C4 0x002081A0"},
      {"two negations cancel", threeSource(278, OPERAND_NEGATE, OPERAND_NEGATE, 3),
       "0x008010C4 0x00208180"},
      {"format 0 cannot write z and w", threeSource(278, 0, 0, 15),
       "0x008010C4 0x00208180 reported 1"},
      {"format 1 writes one bit per pair", threeSource(288, 0, 0, 15), "0x008010C4 0x04208280"},
      {"format 1 keeps x and y together", threeSource(288, 0, 0, 3), "0x008010C4 0x04208080"},
      {"format 1 cannot split a pair", threeSource(288, 0, 0, 6),
       "0x008010C4 0x04208200 reported 1"},
      {"swizzle missing from table B",
       record(278, {temp(4), temp(2), swizzle(XYZW), temp(6), swizzle(0x0A4), temp(8),
                    swizzle(XYZW)}),
       "0x008010C4 0x00208000 reported 1"},
      {"predicate p1 has no code", [] {
         // The words equal those of the plain row, so the report is the only sign that the
         // predicate was not encoded.
         AsmInstruction inst = threeSource(278, 0, 0, 3);
         inst.setPredicate(PREDICATE_P1);
         return inst;
       }(), "0x008010C4 0x00208180 reported 1"},
  };
  check(cases, std::size(cases));
}

AsmInstruction twoSource(std::uint32_t opcode, AsmOperand source0, AsmOperand source1,
                         std::uint32_t mask, std::uint32_t swizzle0 = XYZW) {
  return masked(record(opcode, {temp(8), source0, swizzle(swizzle0), source1, swizzle(XYZW)}),
                mask);
}

// The operation code is at bit 12 of the first word: 280 adds 0x1000 and 282 adds 0x5000. Source 1
// is in the low bits, where temporary 6 gives 3 but constant 52 gives 0x34, its index unhalved. A
// refused indexed source leaves that field 0. Source 1's swizzle code is at bit 12 of the second
// word, so code 15 changes 0x4184 to 0xF184.
TEST_F(VectorFormatsTest, TwoSource) {
  const WordCase cases[] = {
      // Operation code 0, destination pair 4, source 0 pair 2, swizzle xyzw spread over
      // both words, source 1 pair 3 with code 4.
      {"plain", twoSource(279, temp(4), temp(6), 3), "0x01040083 0x08244184"},
      {"negated source 1 folds into source 0 for 279",
       twoSource(279, temp(4), temp(6, OPERAND_NEGATE), 3), "0x01040083 0x082441A4"},
      {"other operations may not negate source 1",
       twoSource(280, temp(4), temp(6, OPERAND_NEGATE), 3), "0x01041083 0x08244184 reported 1"},
      {"operation code of 282 is 5", twoSource(282, temp(4), temp(6), 3),
       "0x01045083 0x08244184"},
      {"format 1 whole register keeps its mask", twoSource(289, temp(4), temp(6), 3),
       "0x01040083 0x10244184"},
      {"a constant may be source 1", twoSource(279, temp(4), constant(52), 3),
       "0x110400B4 0x08254184"},
      {"an indexed source 1 is refused",
       twoSource(279, temp(4), operand(OPERAND_TEMPORARY, 6, 0, 1), 3),
       "0x01040080 0x08244184 reported 1"},
      {"a result nobody reads goes to the constant bank",
       masked(record(279, {operand(OPERAND_CONSTANT, 0, OPERAND_NO_WRITE), temp(4),
                           swizzle(XYZW), temp(6), swizzle(XYZW)}),
              3),
       "0x00040083 0x082C4185"},
      {"swizzle 0xA88 has code 15 in table D",
       masked(record(279, {temp(8), temp(4), swizzle(XYZW), temp(6), swizzle(0xA88)}), 3),
       "0x01040083 0x0824F184"},
  };
  check(cases, std::size(cases));
}

// Register 6 is stored as 3. Register 5 has no pair of its own: the field gets 5 / 2 = 2 and the
// loss is reported.
TEST_F(VectorFormatsTest, RegisterPairsAreHalved) {
  const WordCase cases[] = {
      {"pair 3", twoSource(279, temp(4), temp(6), 3), "0x01040083 0x08244184"},
      {"odd register 5", twoSource(279, temp(4), temp(5), 3),
       "0x01040082 0x08244184 reported 1"},
  };
  check(cases, std::size(cases));
}

// The modifiers select the data type: bit 19 gives type 1 and bit 21 type 5, seen at bit 8 of the
// second word. With neither, as in the "no data type" row, no operand field is filled in.
AsmInstruction move(std::uint32_t modifiers, std::uint32_t control, std::uint32_t mask,
                    std::uint32_t swizzleValue = XYZW) {
  AsmInstruction inst = record(275, {temp(3), temp(5), swizzle(swizzleValue)}, control);
  inst.modifiers = modifiers;
  inst.setWriteMask(mask);
  return inst;
}

// The mask is at bit 24 of the first word, so 15 gives 0x0F. A 32-bit move given mask 3 still
// emits 0x0F and reports once.
TEST_F(VectorFormatsTest, Move) {
  const WordCase cases[] = {
      // Type 1, register fields of 6 bits: destination at 18, source at 6.
      {"32-bit move", move(1u << 19, 0, 15), "0x0F0C0140 0x38000120"},
      {"32-bit move needs xyzw", move(1u << 19, 0, 15, 0x0D1),
       "0x0F0C0140 0x38000100 reported 2"},
      {"32-bit move writes every channel", move(1u << 19, 0, 3),
       "0x0F0C0140 0x38000120 reported 1"},
      // Type 5 on register pairs: destination 1 at 18 from temporary 2, source 2 at 6.
      {"pair move of format 0", [] {
         AsmInstruction inst = move(1u << 21, 0, 3);
         // The builder's registers 3 and 5 are odd and cannot be named as pairs, so both are
         // replaced by even ones.
         inst.operands[0] = temp(2);
         inst.operands[1] = temp(4);
         return inst;
       }(), "0x03040080 0x38000520"},
      {"no data type", move(0, 0, 15), "0x00000000 0x38000000 reported 1"},
      {"repeat count 2 and predicate p0", [] {
         AsmInstruction inst = move(1u << 19, 0, 15);
         inst.setRepeatCount(2);
         inst.setPredicate(PREDICATE_P0);
         return inst;
       }(), "0x0F0C0140 0x39001120"},
  };
  check(cases, std::size(cases));
}

// Modifier bit 20 gives type 2, seen as 0x200 in the second word. Registers are not halved here:
// temporaries 4, 6 and 8 appear as they are at bits 12, 6 and 0 of the first word.
TEST_F(VectorFormatsTest, TestMoves) {
  AsmInstruction inst =
      record(277, {temp(2), temp(4, 0x40), temp(6), temp(8), swizzle(XYZW)}, CONTROL_TEST);
  inst.modifiers = 1u << 20;
  inst.setWriteMask(15);
  inst.subop = 1 | 2u << 2 | 1u << 4;  // a = 1, b = 2, c = 1: bit 22 alone
  EXPECT_EQ(encodedWords(core_, inst), "0x0F084188 0x38608220");
  // The same record is changed step by step, so the order of the expectations matters. This
  // combination loses bit 22 (0x386 becomes 0x382) and is reported.
  inst.subop = 2;
  EXPECT_EQ(encodedWords(core_, inst), "0x0F084188 0x38208220 reported 1");
  inst.control &= ~std::uint32_t{CONTROL_TEST};
  // Clears the value 2 left by the previous step, so that this expectation does not depend on it.
  inst.subop = 0;
  EXPECT_EQ(encodedWords(core_, inst), "0x0F084188 0x382082A0 reported 1");
}

// Operand positions matter to the tests that overwrite them: 4 is the internal source's swizzle,
// and 5 and 6 are the two trailing fields.
AsmInstruction opcode26x(std::uint32_t opcode, std::uint32_t mask) {
  AsmInstruction inst = record(opcode, {temp(4), temp(8), swizzle(XYZW),
                                        operand(OPERAND_INTERNAL, 1), swizzle(XYZW),
                                        operand(OPERAND_FIELD, 21),
                                        operand(OPERAND_FIELD, 0x47)});
  inst.setWriteMask(mask);
  return inst;
}

// The mask is again at bit 7 of the second word, and 262 differs from 261 there by bit 20. XYZW
// appears in the first word as 0x688 << 6 = 0x1A200.
TEST_F(VectorFormatsTest, Opcodes261To264) {
  const WordCase cases[] = {
      // Destination pair 2, source 0 pair 4, the swizzle's selectors at bit 6, internal
      // register 1 in the second internal position with code 4, field 0x47 as 1 at bit 15.
      {"261 with mask 7", opcode26x(261, 7), "0x1091A204 0x18008380"},
      {"261 cannot write w", opcode26x(261, 8), "0x1091A204 0x18008400 reported 1"},
      {"262 may write w", opcode26x(262, 8), "0x1091A204 0x18108400"},
      // The three-channel 261 codes its internal source's swizzle from the three-channel
      // table (xy1: code 15), the four-channel 262 from the four-channel one, which lacks it.
      {"261 three-channel internal swizzle", [] {
         AsmInstruction inst = opcode26x(261, 1);
         // The internal swizzle's code is at bit 18 of the first word: code 4 gives 0x100000, code
         // 15 gives 0x3C0000, so 0x1091 becomes 0x10BD. In the 262 row below, the missing code
         // leaves 0 there, giving 0x1081.
         inst.operands[4] = swizzle(0x148);
         return inst;
       }(), "0x10BDA204 0x18008080"},
      {"262 four-channel internal swizzle", [] {
         AsmInstruction inst = opcode26x(262, 1);
         inst.operands[4] = swizzle(0x148);
         return inst;
       }(), "0x1081A204 0x18108080 reported 1"},
      {"selector operand", [] {
         AsmInstruction inst = opcode26x(262, 1);
         inst.operands[5] = operand(OPERAND_SELECTOR, 5);
         return inst;
       }(), "0x1091A204 0x18508094"},
      {"last field out of range", [] {
         AsmInstruction inst = opcode26x(262, 1);
         // 0x47 is stored as 1 at bit 15; this value leaves the field 0, so 0x8000 disappears from
         // the second word.
         inst.operands[6] = operand(OPERAND_FIELD, 0x4A);
         return inst;
       }(), "0x1091A204 0x18100080 reported 1"},
  };
  check(cases, std::size(cases));
}

TEST_F(VectorFormatsTest, CoresWithoutVectorFormsReport) {
  EncoderCore scalarCore = sgx543Core();
  // Without this feature bit the words are the same as on the full core, and only the report tells
  // them apart. The change is made on a local core, so the fixture's stays intact.
  scalarCore.featureWordA &= ~(1u << 27);
  EXPECT_EQ(encodedWords(scalarCore, twoSource(279, temp(4), temp(6), 3)),
            "0x01040083 0x08244184 reported 1");
}

// Format 0 keeps only x and y of a temporary, so 15 becomes 3. Format 1 keeps bits 0 and 2, one
// for each pair: 15 & 5 = 5 is exact, while 6 & 5 = 4 splits both pairs and is reported. Format 2
// widens 7 to 15. The full-mask permission keeps 3 as it is, but not for an indexed temporary, and
// an internal register keeps mask 6 even in format 0.
TEST_F(VectorFormatsTest, WriteMaskRules) {
  struct MaskCase {
    AsmOperand operand;
    std::uint32_t mask;
    std::uint32_t format;
    bool allowFull;
    std::uint32_t expected;
    int reports;
  };
  const MaskCase cases[] = {
      {temp(0), 3, 0, false, 3, 0},
      {temp(0), 15, 0, false, 3, 1},
      {temp(0), 15, 1, false, 5, 0},
      {temp(0), 6, 1, false, 4, 1},
      {temp(0), 7, 2, false, 15, 1},
      {temp(0), 3, 1, true, 3, 0},
      {operand(OPERAND_TEMPORARY, 0, 0, 1), 3, 1, true, 1, 0},
      {operand(OPERAND_INTERNAL, 0), 6, 0, false, 6, 0},
  };
  for (const MaskCase& c : cases) {
    // A new encoder for each row starts the report count afresh, so the counts do not add up
    // across rows.
    RecordingEncoder encoder;
    EXPECT_EQ(encodeVectorWriteMask(encoder.ctx, c.operand, c.mask, c.format, c.allowFull),
              c.expected)
        << c.mask << " format " << c.format;
    EXPECT_EQ(encoder.reports, c.reports) << c.mask << " format " << c.format;
  }
}

}  // namespace
}  // namespace vorna
