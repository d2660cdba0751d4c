// The encoder's order of steps, its dispatch table with the registry of unbuilt formats,
// and the records it finishes itself.
#include <gtest/gtest.h>

#include <string>

#include "encoder/EncoderTestKit.h"
#include "encoder/InstructionEncoder.h"
#include "support/InternalError.h"

namespace vorna {
namespace {

using namespace vorna::testing;

// Checks how an instruction record is matched to an encoder format and what is left in the code
// buffer when nothing is encoded. The dispatch tests query the opcode table directly; the
// selection tests call selectEncoderFormat and compare both the chosen format and the rewritten
// working record. The last test runs the whole of encodeInstruction through the fixture's
// encode(), then reads the buffer back with out(). That pair shares code_, so out() means
// something only after encode() has filled it.
class InstructionEncoderTest : public RuntimeTest {
protected:
  // Encodes into instruction 1 of a buffer whose words all start as 0xDEADBEEF.
  int encode(const AsmInstruction& inst, RecordingEncoder& encoder) {
    // The fill is repeated on each call, so a word still reading 0xDEADBEEF afterwards was not
    // written by this encoding. An instruction takes two words, which is why instruction 1 starts
    // at code_[2].
    for (std::uint32_t& word : code_) word = 0xDEADBEEF;
    return encodeInstruction(core_, inst, code_, &code_[2], 0, encoder.ctx);
  }
  std::string out() const { return hexWords(&code_[2]); }

  EncoderCore core_ = sgx543Core();
  std::uint32_t code_[8] = {};
};

// Shared operands, which the expected strings below print as "out 4", "temp 1", "temp 2" and "temp
// 3".
const AsmOperand D = operand(OPERAND_OUTPUT, 4);
const AsmOperand A = temp(1);
const AsmOperand B = temp(2);
const AsmOperand C = temp(3);

// Every format of the registry is built.
TEST_F(InstructionEncoderTest, PlaceholderRegistry) {
  StringOutputStream os;
  printEncoderPlaceholders(os);
  EXPECT_EQ(std::string(os.str()), "");
}

// Collapses the opcodes that have no format into ranges, so a change to the dispatch table shows
// up as a readable difference in one string. Being listed does not make an opcode unusable: 3 and
// 250 are listed, yet selection rewrites them to 207 and 88 first.
TEST_F(InstructionEncoderTest, OpcodesWithoutFormat) {
  StringOutputStream runs;
  const char* separator = "";
  // Goes one past the last opcode so that the table's upper edge is tested too; that extra value
  // is the closing 369.
  for (std::uint32_t op = 0; op <= ASM_OPCODE_LAST + 1; ++op) {
    if (getDispatchFormat(op) != EncoderFormat::UNENCODABLE) continue;
    std::uint32_t last = op;
    // Extends the run while the next opcode also lacks a format, under the same upper limit as the
    // outer loop.
    while (last + 1 <= ASM_OPCODE_LAST + 1 &&
           getDispatchFormat(last + 1) == EncoderFormat::UNENCODABLE)
      ++last;
    runs << separator << op;
    if (last != op) runs << '-' << last;
    separator = " ";
    // Resumes after the run: for 8-10, op becomes 10 and the loop's increment moves on to 11, so
    // no opcode is listed twice.
    op = last;
  }
  // The pseudo-opcodes, the holes of the numbering and everything above 368.
  EXPECT_EQ(std::string(runs.str()),
            "3 8-10 17-18 102 147-148 164-167 169-182 184-187 194-195 197-198 200-201 203-204 "
            "228-240 242-243 245-260 265-274 276-277 287 297 359-360 366 369");
  // The largest 32-bit value must also get an answer from the lookup, not just the first opcode
  // past the end.
  EXPECT_EQ(getDispatchFormat(0xFFFFFFFF), EncoderFormat::UNENCODABLE);
}

// Each row sets up a conflict between selection steps, and the expected format shows which step
// wins. The expected record shows the rewriting done on the way: opcode 3 with (D, A) becomes 207
// with A doubled, and 203 becomes 202 with control 0x30.
TEST_F(InstructionEncoderTest, OrderOfSteps) {
  struct StepCase {
    const char* what;
    AsmInstruction input;
    const char* format;
    const char* record;
    // Rows that leave this out run on a core with vector forms.
    bool vectorCore = true;
  };
  // The skip modifier is combined with a plain, a test and a paired record. Only the plain one
  // ends in encodeNothing, because the test form and pairing are decided before skip is looked at.
  AsmInstruction skipped = record(0, {D, A, B});
  skipped.modifiers = MODIFIER_SKIP;
  AsmInstruction skippedTest = record(170, {A, B, C});
  skippedTest.modifiers = MODIFIER_SKIP;
  AsmInstruction skippedPair = record(4, {D, A, B}, CONTROL_PAIRED);
  skippedPair.modifiers = MODIFIER_SKIP;
  const StepCase cases[] = {
      {"test pseudo-opcode", record(170, {A, B, C}), "encodeTestInstruction",
       "op 169 control 0x40000000 subop 26: temp 0 flags 0x10000, temp 1, temp 2, temp 3"},
      {"test form of a base opcode", record(0, {D, A, B}, CONTROL_TEST), "encodeTestInstruction",
       "op 0 control 0x40000000: out 4, temp 1, temp 2"},
      {"opcode 242", record(242, {D, A}, CONTROL_TEST), "encodeOpcode242",
       "op 242 control 0x40000000: out 4, temp 1"},
      {"vector move before the test form", record(277, {D, A}, CONTROL_TEST), "encodeVectorMove",
       "op 277 control 0x40000000: out 4, temp 1"},
      {"dispatched vector move", record(275, {D, A}), "encodeVectorMove", "op 275: out 4, temp 1"},
      {"paired", record(4, {D, A, B}, CONTROL_PAIRED), "encodePairedInstruction",
       "op 4 control 0x2000000: out 4, temp 1, temp 2"},
      {"paired without vector forms", record(4, {D, A, B}, CONTROL_PAIRED), "encodeScalarArithmetic",
       "op 4 control 0x2000000: out 4, temp 1, temp 2", false},
      {"paired opcode that does not pair", record(1, {D, A, B}, CONTROL_PAIRED), "encodeScalarArithmetic",
       "op 1 control 0x2000000: out 4, temp 1, temp 2"},
      {"paired pseudo-opcode 165", record(165, {D, A, B}, CONTROL_PAIRED), "encodePairedInstruction",
       "op 165 control 0x2000000: out 4, temp 1, temp 2"},
      {"skip after the test form", skippedTest, "encodeTestInstruction",
       "op 169 control 0x40000000 modifiers 0x2 subop 26: temp 0 flags 0x10000, temp 1, temp 2, temp 3"},
      {"skip after pairing", skippedPair, "encodePairedInstruction",
       "op 4 control 0x2000000 modifiers 0x2: out 4, temp 1, temp 2"},
      {"skip", skipped, "encodeNothing", "op 0 modifiers 0x2: out 4, temp 1, temp 2"},
      {"scalar pseudo-opcode", record(3, {D, A}), "encodeScalarArithmetic", "op 207: out 4, temp 1, temp 1"},
      {"pseudo-opcode into a family", record(250, {D, A, B}), "encodeOpcode88",
       "op 88: out 4, temp 1, temp 2, field 8, field 8 flags 0x8000, field 18, field 18"},
      {"fixed repeat", record(203, {D, A}), "encodeOpcode202", "op 202 control 0x30: out 4, temp 1"},
      {"move", record(163, {D, A}), "encodeBitwise", "op 80: out 4, temp 1, imm 0"},
      {"label", record(168, {label(2)}), "encodeLabelPlacement", "op 168: label 2"},
      {"nothing", record(183, {}), "encodeNothing", "op 183"},
      {"unexpanded pseudo-opcode", record(247, {D}), "reportUnencodableOpcode", "op 247: out 4"},
      {"beyond the table", record(369, {}), "reportUnencodableOpcode", "op 369"},
  };
  for (const StepCase& c : cases) {
    RecordingEncoder encoder;
    EncoderCore core = sgx543Core();
    // Clearing bit 27 takes away the vector forms, so the same paired opcode 4 falls back to
    // encodeScalarArithmetic. The core is a fresh copy for each row, which keeps the change from
    // reaching later rows.
    if (!c.vectorCore) core.featureWordA &= ~(1u << 27);
    AsmInstruction work;
    EncoderFormat format = selectEncoderFormat(core, c.input, work, encoder.ctx);
    EXPECT_STREQ(getEncoderFormatName(format), c.format) << c.what;
    EXPECT_EQ(printed(work), c.record) << c.what;
  }
}

// Opcode 169 with (D, A, B) is opcode 0 with (D, A, constant 52, B negated).
TEST_F(InstructionEncoderTest, PseudoOpcodeMatchesItsExpansion) {
  RecordingEncoder encoder;
  AsmInstruction pseudo = record(169, {D, A, B});
  AsmInstruction base = record(0, {D, A, constant(52), temp(2, OPERAND_NEGATE)});
  AsmInstruction pseudoWork, baseWork;
  EncoderFormat pseudoFormat = selectEncoderFormat(core_, pseudo, pseudoWork, encoder.ctx);
  EXPECT_EQ(pseudoFormat, selectEncoderFormat(core_, base, baseWork, encoder.ctx));
  EXPECT_EQ(printed(pseudoWork), printed(baseWork));
  // Expansion has to happen in the working record only, since the caller's record is const and
  // must still print as opcode 169.
  EXPECT_EQ(printed(pseudo), "op 169: out 4, temp 1, temp 2") << "the input stays as it was";
}

// Separates three outcomes that all leave the buffer alone: result 0 without a report for skipped
// or empty records, result 0 with one report for a second half lacking a paired first, and result
// 2 with one report for opcodes without a format.
TEST_F(InstructionEncoderTest, RecordsThatWriteNothing) {
  struct NothingCase {
    const char* what;
    AsmInstruction input;
    int result;
    int reports;
  };
  // Opcode 400 has no format, yet skip is decided before the dispatch lookup, so the result is 0
  // and nothing is reported.
  AsmInstruction skippedBeyond = record(400, {});
  skippedBeyond.modifiers = MODIFIER_SKIP;
  AsmInstruction skippedLabel = record(168, {label(1)});
  skippedLabel.modifiers = MODIFIER_SKIP;
  AsmInstruction pairedFirst = record(87, {D, A, B}, CONTROL_PAIRED);
  AsmInstruction unpairedFirst = record(87, {D, A, B});
  AsmInstruction second = record(227, {operand(OPERAND_FIELD, 21)});
  // The link must be set before the record is copied into cases, and the copy still points at the
  // local pairedFirst.
  second.pairPrimary = &pairedFirst;
  AsmInstruction secondOfUnpaired = record(218, {D});
  // A link alone is not enough: unpairedFirst lacks CONTROL_PAIRED, so this second half is
  // reported.
  secondOfUnpaired.pairPrimary = &unpairedFirst;
  const NothingCase cases[] = {
      {"skip beyond the table", skippedBeyond, 0, 0},
      {"skip of a label", skippedLabel, 0, 0},
      {"opcode 183", record(183, {D, A}), 0, 0},
      {"second of a pair", second, 0, 0},
      {"second of a pair alone", record(224, {D, A}), 0, 1},
      {"second of an unpaired first", secondOfUnpaired, 0, 1},
      {"opcode 369", record(369, {}), 2, 1},
      {"opcode 102", record(102, {D, A}), 2, 1},
      {"opcode 147", record(147, {}), 2, 1},
      {"opcode 148", record(148, {}), 2, 1},
      {"unexpanded pseudo-opcode 247", record(247, {D, A, B}), 2, 1},
      {"unexpanded pseudo-opcode 237", record(237, {D, A, B}), 2, 1},
  };
  for (const NothingCase& c : cases) {
    // A new encoder for each row starts the report count and the label list afresh.
    RecordingEncoder encoder;
    EXPECT_EQ(encode(c.input, encoder), c.result) << c.what;
    EXPECT_EQ(out(), "0xDEADBEEF 0xDEADBEEF") << c.what;
    EXPECT_EQ(encoder.reports, c.reports) << c.what;
    // Matters most for the skipped label, which must not record a position either.
    EXPECT_TRUE(encoder.labels.empty()) << c.what;
  }
}

}  // namespace
}  // namespace vorna
