// The encoder record: operand kinds, cleared operands and the printed form.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "encoder/EncoderTestKit.h"

namespace vorna {
namespace {

using namespace vorna::testing;

// Checks the operand kind names, the printed form of encoder records and the packed fields of the
// control word. The helpers that build operands and records come from the test kit, and the
// expected strings pin which parts are printed.
class AsmInstructionTest : public RuntimeTest {};

TEST_F(AsmInstructionTest, OperandKindNumbers) {
  // The register banks equal the machine register types 0 to 9.
  struct KindCase {
    std::uint32_t kind;
    const char* name;
  };
  const KindCase cases[] = {
      {0, "temp"},      {1, "out"},    {2, "prim"},     {3, "sec"},      {4, "index"},
      {5, "special"},   {6, "const"},  {7, "internal"}, {8, "imm"},      {9, "single"},
      {10, "mode"},     {11, "label"}, {12, "pred"},    {13, "sel"},     {15, "swizzle"},
      {16, "field"},    {17, "smallfield"}, {18, "labeloff"}, {21, "addr"}, {32767, "none"},
  };
  std::set<std::string> names;
  for (const KindCase& c : cases) {
    ASSERT_NE(getOperandKindName(c.kind), nullptr) << c.kind;
    EXPECT_STREQ(getOperandKindName(c.kind), c.name);
    // insert reports false for a name already seen, so two kinds cannot share one.
    EXPECT_TRUE(names.insert(c.name).second) << c.name;
  }
  // These numbers lie in the gaps of the table and just below the none kind; they have no name.
  for (std::uint32_t kind : {14u, 19u, 20u, 22u, 32766u})
    EXPECT_EQ(getOperandKindName(kind), nullptr) << kind;
}

TEST_F(AsmInstructionTest, PrintedForms) {
  AsmOperand cleared = temp(5, 3);
  cleared.indexMode = 2;
  // The operand starts with a register number, flags and an index mode, so printing a bare none
  // shows that nothing of them remains visible.
  initOperand(cleared);
  EXPECT_EQ(printed(record(0, {cleared, temp(1)})), "op 0: none, temp 1");

  AsmInstruction inst = record(99, {operand(OPERAND_PRIMARY, 3, 0x400000, 1),
                                    swizzle(0x688), operand(40, 2)});
  inst.control = CONTROL_PAIRED;
  inst.options = 0x20000;
  inst.subop = 7;
  AsmInstruction second = record(227, {});
  // The links go both ways: the first prints as paired, the second as second-of-pair.
  inst.pairSecond = &second;
  second.pairPrimary = &inst;
  EXPECT_EQ(printed(inst),
            "op 99 control 0x2000000 options 0x20000 subop 7 paired: prim 3 flags 0x400000 "
            "index 1, swizzle 0x688, kind 40 2");
  EXPECT_EQ(printed(second), "op 227 second-of-pair");
}

TEST_F(AsmInstructionTest, ControlFields) {
  AsmInstruction inst;
  // Starting from all ones proves that each setter clears its field's old bits before writing; the
  // upper half stays 0xFFFF.
  inst.control = 0xFFFFFFFF;
  inst.setRepeatCount(3);
  inst.setWriteMask(0xB);
  inst.setPredicate(PREDICATE_NOT_P2);
  EXPECT_EQ(inst.repeatCount(), 3u);
  EXPECT_EQ(inst.writeMask(), 0xBu);
  EXPECT_EQ(inst.predicate(), 8u);
  EXPECT_EQ(inst.control, 0xFFFF163Fu);
}

}  // namespace
}  // namespace vorna
