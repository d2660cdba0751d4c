// Branches and labels, the value load, moves, opcodes 87, 88, 103, 104 and 202, the vector
// load and store forms and the one-word special instructions, compared as words.
#include <gtest/gtest.h>

#include <string>

#include "encoder/BranchTargets.h"
#include "encoder/EncoderTestKit.h"
#include "encoder/FlowControlFormats.h"

namespace vorna {
namespace {

using namespace vorna::testing;

// Encodes single records and compares their two output words as hex text, so that each expected
// string fixes the bit layout and the number of reports together. The table tests hand their rows
// to check, where encodedWords gives every row a fresh encoder and buffer. The label tests keep
// one RecordingEncoder across several encodeAt calls instead, because a branch depends on the
// labels and the pending list that the context holds. A report does not stop the encoding, so rows
// that end in "reported N" still state the words that come out.
struct WordCase {
  const char* what;
  AsmInstruction inst;
  const char* words;
};

class FlowControlFormatsTest : public RuntimeTest {
protected:
  void check(const WordCase* cases, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i)
      EXPECT_EQ(encodedWords(core_, cases[i].inst), cases[i].words) << cases[i].what;
  }
  // Encodes into instruction `index` of code_.
  int encodeAt(const AsmInstruction& inst, std::uint32_t index, RecordingEncoder& encoder) {
    // An instruction takes two words, so index 7 writes code_[14] and code_[15], and code_ has
    // room for indexes 0 to 15. The start of the buffer goes in too, as relative branches depend
    // on their own index.
    return encodeInstruction(core_, inst, code_, &code_[2 * index], 0, encoder.ctx);
  }
  std::string wordsAt(std::uint32_t index) const { return hexWords(&code_[2 * index]); }

  EncoderCore core_ = sgx543Core();
  std::uint32_t code_[32] = {};
};

AsmInstruction withOptions(AsmInstruction inst, std::uint32_t options) {
  inst.options = options;
  return inst;
}
// Call this on the finished record: record assigns the whole control word, which would wipe out a
// predicate set earlier.
AsmInstruction predicated(AsmInstruction inst, std::uint32_t code) {
  inst.setPredicate(code);
  return inst;
}

TEST_F(FlowControlFormatsTest, BranchToPlacedLabel) {
  RecordingEncoder encoder;
  encoder.labels[9] = 5;
  EXPECT_EQ(encodeAt(record(150, {label(9)}), 7, encoder), 2);
  // Opcode 150 stores the distance from its own instruction: 5 - 7 = -2, which is 0xFFFFE in 20
  // bits.
  EXPECT_EQ(wordsAt(7), "0x000FFFFE 0xF8000040");
  EXPECT_EQ(encodeAt(record(149, {label(9)}), 8, encoder), 2);
  // Opcode 149 stores the label's index itself, 5, although it stands at instruction 8.
  EXPECT_EQ(wordsAt(8), "0x00000005 0xF8000000");
  EXPECT_EQ(encoder.ctx.pendingBranches, nullptr);
  EXPECT_EQ(encoder.reports, 0);
}

// A forward branch and a forward address load wait for their label; placing it patches both.
TEST_F(FlowControlFormatsTest, ForwardTargetsArePatchedWhenTheLabelIsPlaced) {
  RecordingEncoder encoder;
  EXPECT_EQ(encodeAt(record(150, {label(3)}), 1, encoder), 2);
  EXPECT_EQ(encodeAt(record(155, {temp(1), label(3)}), 2, encoder), 2);
  EXPECT_EQ(getPendingBranchCount(encoder.ctx), 2u);
  EXPECT_EQ(encodeAt(record(168, {label(3)}), 4, encoder), 0);
  // The label landed at instruction 4, so the branch holds the distance 4 - 1 = 3. The load holds
  // the plain index 4 beside its destination, temporary 1 at bit 21 (0x200000).
  EXPECT_EQ(wordsAt(1), "0x00000003 0xF8000040");
  EXPECT_EQ(wordsAt(2), "0x00200004 0xFC200000");
  EXPECT_EQ(encoder.ctx.pendingBranches, nullptr);
  EXPECT_EQ(encoder.reports, 0);
}

TEST_F(FlowControlFormatsTest, BranchFailsWhenTheListCannotGrow) {
  RecordingEncoder encoder;
  // Makes the next reallocation return null, the one that would make room for the first pending
  // branch. The encoder must then answer -1 and leave no list behind.
  encoder.failAt = 1;
  EXPECT_EQ(encodeAt(record(150, {label(3)}), 1, encoder), -1);
  EXPECT_EQ(encoder.ctx.pendingBranches, nullptr);
}

TEST_F(FlowControlFormatsTest, Branches) {
  // Address 0x100000 is one past the largest 20-bit value, so it is reported and its field stays
  // 0. Option bits 22 and 23 land just above that field: 3 << 22 becomes 0x00300000. Combined with
  // a predicate, option bit 22 is reported but still written, as 0x00100000.
  const WordCase cases[] = {
      {"absolute address", record(149, {operand(OPERAND_ADDRESS, 0x1234)}, 1u << 19),
       "0x00001234 0xF8000200"},
      {"address beyond 20 bits", record(149, {operand(OPERAND_ADDRESS, 0x100000)}),
       "0x00000000 0xF8000000 reported 1"},
      {"predicate not p1 with variant bits", record(150, {operand(OPERAND_ADDRESS, 1)},
                                                    4u << 13 | 1u << 18 | 1u << 22),
       "0x00000001 0xFE800440"},
      {"per-channel predicate",
       predicated(record(149, {operand(OPERAND_ADDRESS, 2)}), PREDICATE_PER_CHANNEL),
       "0x00000002 0xFF000000 reported 1"},
      {"sync option", withOptions(record(149, {operand(OPERAND_ADDRESS, 2)}), 1u << 4),
       "0x00000002 0xF8801000"},
      {"sync option with control bit 18",
       withOptions(record(149, {operand(OPERAND_ADDRESS, 2)}, 1u << 18), 1u << 4),
       "0x00000002 0xF8801000 reported 1"},
      {"variant options", withOptions(record(150, {operand(OPERAND_ADDRESS, 0)}), 3u << 22),
       "0x00300000 0xF8000040"},
      {"variant option with a predicate",
       withOptions(predicated(record(150, {operand(OPERAND_ADDRESS, 0)}), PREDICATE_P0),
                   1u << 22),
       "0x00100000 0xF9000040 reported 1"},
      {"target of another kind", record(149, {temp(1)}), "0x00000000 0xF8000000 reported 1"},
      {"return", record(151, {}), "0x00000000 0xF8000080"},
      {"return under p0 with bit 3", predicated(record(151, {}, 1u << 3), PREDICATE_P0),
       "0x00000000 0xF9000880"},
      {"opcode 152", record(152, {}), "0x00000000 0xF8080200"},
      {"opcode 153", record(153, {operand(OPERAND_MODE, 1), imm(1)}), "0x00000000 0xF8204001"},
      {"opcode 153 with a bad mode", record(153, {operand(OPERAND_MODE, 2), imm(0)}),
       "0x00000000 0xF8200000 reported 1"},
      {"opcode 154", record(154, {operand(OPERAND_MODE, 1)}, 1u << 3), "0x00000000 0xF9200801"},
  };
  check(cases, std::size(cases));
}

TEST_F(FlowControlFormatsTest, ValueLoad) {
  // The 32-bit value is split in three: bits 0 to 20 stay in the low word, bits 21 to 25 go to
  // bits 4 to 8 of the high word, and bits 26 to 31 to its bits 12 to 17. For 1.0, 0x3F800000,
  // these parts are 0, 0b11100 (0x1C0 in place) and 0b001111 (0xF000), hence 0xFC20F1C0. Flag
  // 0x800 loads the complement, 0xC07FFFFF.
  const WordCase cases[] = {
      {"immediate", record(155, {temp(1), imm(0x12345678)}), "0x00345678 0xFC204110"},
      {"constant 1.0", record(155, {temp(1), constant(52)}), "0x00200000 0xFC20F1C0"},
      {"complemented constant 1.0", record(155, {temp(1), operand(OPERAND_CONSTANT, 52, 0x800)}),
       "0x003FFFFF 0xFC230030"},
      {"constant 0.0", record(155, {temp(1), constant(48)}), "0x00200000 0xFC200000"},
      {"two half-precision ones", record(155, {temp(1), constant(45)}),
       "0x00203C00 0xFC20F000"},
      {"all ones", record(155, {temp(1), constant(56)}), "0x003FFFFF 0xFC23F1F0"},
      {"no constant 60", record(155, {temp(1), constant(60)}),
       "0x00200000 0xFC200000 reported 1"},
      {"predicate p1, bits 0, 3, 17", predicated(record(155, {temp(1), imm(0)}, 1 | 8 | 1u << 17),
                                                  PREDICATE_P1),
       "0x00200000 0xFCE40400"},
      {"destination with modifiers", record(155, {temp(1, OPERAND_NEGATE), imm(0)}),
       "0x00200000 0xFC200000 reported 1"},
  };
  check(cases, std::size(cases));
}

TEST_F(FlowControlFormatsTest, SmallSpecials) {
  AsmInstruction nop = record(241, {}, 1u << 2 | 1u << 17);
  nop.modifiers = 1u << 26;
  // The core's limits are exclusive: firstLimit 8 refuses 8, and secondLimit 16 accepts 15 but
  // refuses 16. A refused immediate is still written, as in 8 << 4 | 1 = 0x81.
  const WordCase cases[] = {
      {"193", record(193, {imm(1), imm(0)}), "0x00000001 0xFD100000"},
      {"193 with bit 3", record(193, {imm(0), imm(1)}, 1u << 3), "0x00000100 0xFD140000"},
      {"193 with 2", record(193, {imm(2), imm(0)}), "0x00000002 0xFD100000 reported 1"},
      {"205", record(205, {imm(7)}), "0x00000070 0xFD200000"},
      {"206 at the first limit", record(206, {imm(8)}), "0x00000081 0xFD200000 reported 1"},
      {"214", record(214, {imm(3)}, 1u << 3), "0x00000003 0xFF200800"},
      {"215", record(215, {imm(15)}), "0x0000000F 0xFA200000"},
      {"215 at the second limit", record(215, {imm(16)}), "0x00000010 0xFA200000 reported 1"},
      {"plain 241", record(241, {}), "0x00000000 0xF8000140"},
      {"241 with its bits", nop, "0x00000001 0xF8840140"},
      {"358", record(358, {}, 1u << 17), "0x00000000 0xFAC80000"},
      {"358 with bit 3", record(358, {}, 1u << 3), "0x00000000 0xFAC00000 reported 1"},
  };
  check(cases, std::size(cases));
}

TEST_F(FlowControlFormatsTest, Moves) {
  const AsmOperand single = operand(OPERAND_SINGLE_REGISTER, 0);
  // The temporary's number sits at bit 7 as a source (5 << 7 = 0x280) and at bit 21 as a
  // destination (5 << 21 = 0xA00000).
  const WordCase cases[] = {
      {"write the single register", record(163, {single, temp(5)}), "0x00000280 0xF80000C0"},
      {"read the single register", record(163, {temp(5), single}), "0x00A00000 0xF8000100"},
  };
  check(cases, std::size(cases));
  EncoderCore scalarCore = core_;
  // Clearing bit 27 takes away the vector forms. The change is made on a copy, so core_ keeps
  // them.
  scalarCore.featureWordA &= ~(1u << 27);
  AsmInstruction inst = record(163, {temp(5), temp(6)}, 1);
  inst.setWriteMask(3);
  EXPECT_EQ(encodedWords(scalarCore, inst), "0x20A00300 0x28813000");
}

TEST_F(FlowControlFormatsTest, ThreeSourceOpcodes) {
  AsmInstruction repeated = record(104, {temp(1), temp(2, 1u << 13), temp(3), temp(4)});
  repeated.setRepeatCount(8);
  AsmInstruction tooMany = repeated;
  tooMany.setRepeatCount(9);
  // The high word holds the repeat count less one from bit 12: a count of 8 adds 7 << 12 = 0x7000,
  // giving 0xF040. A count of 9 is reported and leaves the field 0, giving 0x8040.
  const WordCase cases[] = {
      {"103", record(103, {temp(1), temp(2), temp(3)}), "0x00200103 0xB0000000"},
      {"104 with bit 13 on its first source", repeated, "0x00208184 0xB000F040"},
      {"repeat count 9", tooMany, "0x00208184 0xB0008040 reported 1"},
  };
  check(cases, std::size(cases));
}

TEST_F(FlowControlFormatsTest, VectorLoadStore) {
  AsmInstruction load = record(299, {temp(4, 1u << 22), temp(8, 1u << 24 | 1 | 0x20)});
  load.setWriteMask(15);
  // These formats halve the register numbers: destination 4 is stored as 2 << 21 = 0x400000 and
  // source 8 as 4 << 7 = 0x200. Write mask 15 fills the low four bits.
  const WordCase cases[] = {
      {"format 1 destination, format 2 source", load, "0x0040020F 0x30200328"},
      {"repeat count 17", [&] {
         AsmInstruction inst = load;
         inst.setRepeatCount(17);
         return inst;
       }(), "0x0040020F 0x30200328 reported 1"},
  };
  check(cases, std::size(cases));
}

AsmInstruction opcode88(std::uint32_t destinationFlags, std::uint32_t first,
                        std::uint32_t second) {
  AsmInstruction inst =
      record(88, {temp(1, destinationFlags), temp(2), temp(3), operand(OPERAND_FIELD, first),
                  operand(OPERAND_FIELD, second), operand(OPERAND_FIELD, 19),
                  operand(OPERAND_FIELD, 23)});
  inst.setWriteMask(1);
  return inst;
}

TEST_F(FlowControlFormatsTest, Opcode88) {
  // The byte mask takes four bits from bit 11 of the high word. With all channels it is 0xF, or
  // 0x7800 in place; 0b0011 turned by one is 0b0110, or 0x3000, so 0x7E00 becomes 0x3600.
  const WordCase cases[] = {
      {"all channels", opcode88(0, 2, 5), "0x00200103 0x90107E50"},
      {"byte mask 0b0011 turns by one", opcode88(1u << 20 | 3u << 7, 0, 0),
       "0x00200103 0x90103600"},
      {"inverted selectors", opcode88(0, 3, 1), "0x00200103 0x9110FE40"},
      {"selector 24 belongs to 87", opcode88(0, 24, 0), "0x00200103 0x90107E00 reported 1"},
  };
  check(cases, std::size(cases));
}

TEST_F(FlowControlFormatsTest, Opcode87NeedsItsPair) {
  AsmInstruction second = record(227, {operand(OPERAND_FIELD, 26), operand(OPERAND_FIELD, 9),
                                       operand(OPERAND_FIELD, 1), operand(OPERAND_FIELD, 22),
                                       operand(OPERAND_FIELD, 20)});
  AsmInstruction first =
      record(87, {temp(1), temp(2), temp(3), operand(OPERAND_FIELD, 26),
                  operand(OPERAND_FIELD, 6), operand(OPERAND_FIELD, 25),
                  operand(OPERAND_FIELD, 19)},
             CONTROL_PAIRED);
  // The records must point at each other, with the paired bit set in the first. Encoding the first
  // then draws on the second's operands as well.
  first.pairSecond = &second;
  second.pairPrimary = &first;
  EXPECT_EQ(encodedWords(core_, first), "0x0036C103 0x802000B4");
  first.control = 0;
  first.pairSecond = nullptr;
  // Alone, the opcode is reported once, and its words lack the bits that came with the pair:
  // 0x0002C000 in the low word and 0x00200004 in the high one.
  EXPECT_EQ(encodedWords(core_, first), "0x00340103 0x800000B0 reported 1");
}

TEST_F(FlowControlFormatsTest, Opcode202IsForScalarCores) {
  EncoderCore scalarCore = core_;
  scalarCore.featureWordA &= ~(1u << 27);
  AsmInstruction inst =
      record(202, {temp(1), operand(OPERAND_INTERNAL, 1), operand(OPERAND_SELECTOR, 2),
                   operand(OPERAND_SELECTOR, 5), temp(4, 1u << 22), temp(5), temp(6)});
  inst.setWriteMask(15);
  EXPECT_EQ(encodedWords(scalarCore, inst), "0x00310286 0x1048F550");
  // A core with vector forms adds a report but yields the same words.
  EXPECT_EQ(encodedWords(core_, inst), "0x00310286 0x1048F550 reported 1");
}

}  // namespace
}  // namespace vorna
