// The rewriting of test and scalar pseudo-opcodes into base opcodes, compared as printed
// records.
#include <gtest/gtest.h>

#include "encoder/EncoderTestKit.h"
#include "encoder/PseudoOpcodes.h"

namespace vorna {
namespace {

using namespace vorna::testing;

class PseudoOpcodesTest : public RuntimeTest {};

// Operands shared by both tests. D is an output while the others are temporaries, so the printed
// text shows at once where each operand landed after a rewrite. NEGATED_B is B with the negate
// flag, printed as "flags 0x1"; rows that use it can tell a flag that is flipped from one that is
// merely set.
const AsmOperand D = operand(OPERAND_OUTPUT, 4);
const AsmOperand A = temp(1);
const AsmOperand B = temp(2);
const AsmOperand C = temp(3);
const AsmOperand NEGATED_B = temp(2, OPERAND_NEGATE);

// Rows are filled by position, so a row that needs featureA10 must also spell out reports and
// vectorCore, as the one for opcode 182 does. A row that stops after the expected text runs on the
// vector core and expects no report. Inserting a field before the end would shift the values of
// the longer rows.
struct ExpansionCase {
  AsmInstruction input;
  const char* expected;
  int reports = 0;
  bool vectorCore = true;
  bool featureA10 = false;
};

// Works on its own copy of the record, so it can wrap a record() call inside a table row. Mask 1
// stands for x alone, the one mask that the repeat rows accept without a report.
AsmInstruction withRepeat(AsmInstruction inst, std::uint32_t repeat, std::uint32_t mask) {
  inst.setRepeatCount(repeat);
  inst.setWriteMask(mask);
  return inst;
}

TEST_F(PseudoOpcodesTest, ScalarPseudoOpcodes) {
  // Negation is toggled, not set: opcode 169 turns B into "flags 0x1" and NEGATED_B into no flags,
  // while 231 keeps the flag of NEGATED_B and 232 drops it. For opcode 239 the destination select
  // becomes a byte mask at bit 7: 0x1000 gives 3 << 7 = 0x180, 0x2000 gives 12 << 7 = 0x600, no
  // select gives 15 << 7 = 0x780, and with both bits set the result is that of 0x2000. The field
  // printed for opcode 176 is 0xB0601 in hex, with the incoming 1 in its lowest bit.
  const ExpansionCase cases[] = {
      {record(3, {D, A}), "op 207: out 4, temp 1, temp 1"},
      {record(3, {D, NEGATED_B}), "op 207: out 4, temp 2 flags 0x1, temp 2 flags 0x1"},
      {record(164, {D, A}), "op 0: out 4, temp 1, const 52, const 48"},
      {record(165, {D, A, B}), "op 0: out 4, temp 1, temp 2, const 48"},
      {record(166, {D, A, B}), "op 0: out 4, temp 1, const 52, temp 2"},
      {record(169, {D, A, B}), "op 0: out 4, temp 1, const 52, temp 2 flags 0x1"},
      {record(169, {D, A, NEGATED_B}), "op 0: out 4, temp 1, const 52, temp 2"},
      {record(228, {D, A, B}), "op 99 modifiers 0x1000: out 4, temp 1, imm 1, temp 2, field 44, field 44"},
      {record(229, {D, A, B}), "op 99 modifiers 0x1000: out 4, temp 1, imm 1, temp 2 flags 0x1, field 44, field 44"},
      {record(231, {D, A, NEGATED_B}), "op 99 modifiers 0x800: out 4, temp 1, imm 1, temp 2 flags 0x1, field 44, field 44"},
      {record(232, {D, A, NEGATED_B}), "op 99 modifiers 0x800: out 4, temp 1, imm 1, temp 2, field 44, field 44"},
      {record(230, {D, A}), "op 99 modifiers 0x1000: out 4, temp 1, none, imm 0, field 44, field 44"},
      {record(233, {D, A, B}), "op 99 modifiers 0x800: out 4, temp 1, temp 2, imm 0, field 44, field 44"},
      {record(234, {D, A, B}), "op 100 modifiers 0x1000: out 4, temp 1, imm 1 flags 0x1000, temp 2, field 41, field 21, field 21"},
      {record(240, {D, A, B}), "op 100 modifiers 0x800: out 4, temp 1, imm 1 flags 0x1000, temp 2, field 41, field 21, field 21"},
      {record(235, {D, A, B}), "op 98: out 4, temp 1, imm 1, temp 2, field 4, field 5, field 6, field 7, field 8, field 9"},
      {record(245, {D, A, B}), "op 98 modifiers 0x400: out 4, temp 1, imm 1, temp 2, field 4, field 5, field 6, field 7, field 8, field 9"},
      {record(236, {D, A, B}), "op 98: out 4, temp 2 flags 0x1, imm 1, temp 1, field 4, field 5, field 6, field 7, field 8, field 9"},
      {record(246, {D, A, NEGATED_B}), "op 98 modifiers 0x400: out 4, temp 2 flags 0x1, imm 1, temp 1, field 4, field 5, field 6, field 7, field 8, field 9"},
      // Half selects of opcode 239 become a byte mask and a component select.
      {record(239, {temp(1, 0x2000), temp(2, 0x2000), temp(3, 0x1001)}), "op 64: temp 1 flags 0x100600, temp 2 flags 0x40, temp 3 flags 0x1"},
      {record(239, {temp(1, 0x1000), A, B}), "op 64: temp 1 flags 0x100180, temp 1, temp 2"},
      {record(239, {temp(1, 0x3000), A, B}), "op 64: temp 1 flags 0x100600, temp 1, temp 2"},
      {record(239, {A, A, B}), "op 64: temp 1 flags 0x100780, temp 1, temp 2"},
      {record(250, {D, A, B}), "op 88: out 4, temp 1, temp 2, field 8, field 8 flags 0x8000, field 18, field 18"},
      {record(359, {D, A, B}), "op 101 modifiers 0x1000 options 0x20000: out 4, field 21, temp 1, imm 1, temp 2 flags 0x1, field 21"},
      {record(360, {D, A, NEGATED_B}), "op 101 modifiers 0x800 options 0x20000: out 4, field 21, temp 1, imm 1, temp 2, field 21"},
      // Conversions of opcode 19: reported on cores with feature word A bit 10.
      {record(176, {D, A, B, C, operand(OPERAND_FIELD, 1)}), "op 19: out 4, temp 1, temp 2, temp 3, field 722433"},
      {record(179, {D, A, B, C, operand(OPERAND_FIELD, 0)}), "op 19: out 4, temp 1, temp 2, temp 3, field 5047808"},
      {record(182, {D, A, B, C, operand(OPERAND_FIELD, 0)}), "op 19: out 4, temp 1, temp 2, temp 3, field 132608", 1, true, true},
      // Fixed repeat counts: a repeat count or a write mask other than x is reported.
      {withRepeat(record(194, {D, A}), 0, 1), "op 11 control 0x230: out 4, temp 1"},
      {withRepeat(record(195, {D, A}), 2, 3), "op 11 control 0x40: out 4, temp 1", 2},
      {withRepeat(record(198, {D, A}), 0, 0), "op 196 control 0x40: out 4, temp 1", 1},
      {withRepeat(record(200, {D, A}), 0, 1), "op 199 control 0x230: out 4, temp 1"},
      {withRepeat(record(204, {D, A}), 1, 1), "op 202 control 0x240: out 4, temp 1", 1},
      // Moves become opcode 80 on the vector core, unless they touch the single register.
      {record(163, {D, A}), "op 80: out 4, temp 1, imm 0"},
      {record(163, {operand(OPERAND_SINGLE_REGISTER, 0), A}), "op 163: single 0, temp 1"},
      {record(163, {D, operand(OPERAND_SINGLE_REGISTER, 0)}), "op 163: out 4, single 0"},
      {record(163, {D, A}), "op 163: out 4, temp 1", 0, false},
      // Base opcodes and the pseudo-opcodes without a rewrite stay as they are.
      {record(0, {D, A, B}), "op 0: out 4, temp 1, temp 2"},
      {record(247, {D, A, B}), "op 247: out 4, temp 1, temp 2"},
  };
  // A report does not stop the rewrite, so rows that expect reports still compare the whole
  // rewritten record. The faults add up: opcode 195 with repeat count 2 and mask 3 breaks both
  // rules and gives two reports, while 198 with repeat count 0 and mask 0 breaks only the mask
  // rule and gives one.
  for (const ExpansionCase& c : cases) {
    // A new encoder for each row starts the report count from zero; a shared one would carry
    // reports over into the rows that follow.
    RecordingEncoder encoder;
    EncoderCore core = sgx543Core();
    // Clearing bit 27 of feature word A is what makes the core count as one without vector forms.
    // Opcode 163 then stays a plain move instead of turning into opcode 80.
    if (!c.vectorCore) core.featureWordA &= ~(1u << 27);
    if (c.featureA10) core.featureWordA |= 1u << 10;
    // The expansion rewrites the record in place. The copy leaves c.input as it was, so a failure
    // message can still name the row by its input.
    AsmInstruction inst = c.input;
    expandScalarPseudoOpcode(core, inst, encoder.ctx);
    EXPECT_EQ(printed(inst), c.expected) << printed(c.input);
    EXPECT_EQ(encoder.reports, c.reports) << printed(c.input);
  }
}

// The test forms are expanded without a core or an encoder context, so there are no reports to
// count; the return value alone says whether a rewrite took place.
TEST_F(PseudoOpcodesTest, TestPseudoOpcodes) {
  struct TestCase {
    AsmInstruction input;
    const char* expected;
  };
  // The third argument gives the record control bits of its own. The expected 0x40002000 is
  // 0x40000000 | 0x2000, which shows that the rewrite adds its bit and keeps those already set.
  AsmInstruction predicated = record(175, {A, B, NEGATED_B}, 0x2000);
  // Each rewrite puts a temp 0 with flags 0x10000 in front and moves the sources up one place, so
  // A, B, C end up in places 1 to 3. For opcode 184 only A and B move: B overwrites C in place 2,
  // and D stays in place 3. Opcode 185 starts with two operands and ends with three, so the
  // operand count has to grow too.
  const TestCase cases[] = {
      {record(170, {A, B, C}), "op 169 control 0x40000000 subop 26: temp 0 flags 0x10000, temp 1, temp 2, temp 3"},
      {record(171, {A, B, C}), "op 169 control 0x40000000 subop 6: temp 0 flags 0x10000, temp 1, temp 2, temp 3"},
      {record(172, {A, B, C}), "op 169 control 0x40000000 subop 20: temp 0 flags 0x10000, temp 1, temp 2, temp 3"},
      {record(173, {A, B, C}), "op 169 control 0x40000000 subop 25: temp 0 flags 0x10000, temp 1, temp 2, temp 3"},
      {record(174, {A, B, C}), "op 169 control 0x40000000 subop 5: temp 0 flags 0x10000, temp 1, temp 2, temp 3"},
      {predicated, "op 169 control 0x40002000 subop 24: temp 0 flags 0x10000, temp 1, temp 2, temp 2 flags 0x1"},
      // Only the first two operands move for the test forms of opcode 164.
      {record(184, {A, B, C, D}), "op 164 control 0x40000000 subop 20: temp 0 flags 0x10000, temp 1, temp 2, out 4"},
      {record(185, {A, B}), "op 164 control 0x40000000 subop 24: temp 0 flags 0x10000, temp 1, temp 2"},
  };
  for (const TestCase& c : cases) {
    AsmInstruction inst = c.input;
    EXPECT_TRUE(expandTestPseudoOpcode(inst));
    EXPECT_EQ(printed(inst), c.expected) << printed(c.input);
  }
  // Opcode 169 is what 170 to 175 turn into. It must be refused and left untouched, or its
  // operands would be moved up by one place.
  AsmInstruction other = record(169, {A, B, C});
  EXPECT_FALSE(expandTestPseudoOpcode(other));
  EXPECT_EQ(printed(other), "op 169: temp 1, temp 2, temp 3");
}

}  // namespace
}  // namespace vorna
