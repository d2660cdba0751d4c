// The table-driven expansion: rows in table order under their feature masks, the
// opcode-253 handler, and the rows whose handlers are missing.
#include <gtest/gtest.h>

#include <vector>

#include "machine/HwFunction.h"
#include "machine/InstructionPlacement.h"
#include "machineopt/passes/TableDrivenExpansion.h"
#include "support/MachineBuilder.h"
#include "support/MachineDump.h"
#include "support/MachineTestKit.h"
#include "support/OutputStream.h"

namespace vorna {
namespace {

// Runs the expansion on one block of hand-written instructions and checks which rows act, and in
// what order. The logging handlers append each opcode they receive to this list, which lies at
// file scope because they are plain functions without access to the fixture. It outlives a test,
// so SetUp empties it. Tests that depend on the feature mask must select the core before they
// expand.
std::vector<std::uint32_t> handled;

// A vector-layer stand-in: notes the opcode and parks the instruction on a no-operation.
void noteAndRetire(BackendState* state, HwInstruction* inst, void*) {
  // The opcode has to be noted before it is overwritten. No row matches 112, so a handled
  // instruction is not picked up again by a later row or a second run.
  handled.push_back(inst->opcode);
  setOpcode(state, inst, 112);
}

// Fills every slot, so no row can fail for want of a handler.
ExpansionHandlers loggingHandlers() {
  ExpansionHandlers handlers{};
  for (auto& handler : handlers.handlers) handler = noteAndRetire;
  return handlers;
}

class TableDrivenExpansionTest : public testing::BackendTest {
protected:
  void SetUp() override {
    BackendTest::SetUp();
    build = testing::MachineBuilder(state_);
    block = build.buildFunction("exit:")["exit"];
    handled.clear();
  }
  // Appends at the end of the block, so program order is the order of the calls.
  HwInstruction* put(const char* line) {
    HwInstruction* inst = build(line);
    appendInstruction(state_, block, inst);
    return inst;
  }
  testing::MachineBuilder build{nullptr};
  HwBlock* block = nullptr;
};

TEST_F(TableDrivenExpansionTest, TheTableHoldsItsNineteenRowsInOrder) {
  const std::uint32_t opcodes[EXPANSION_RULE_COUNT] = {252, 253, 24,  158, 175, 173, 174, 194, 195, 196,
                                                       197, 188, 189, 254, 63,  202, 57,  54,  55};
  for (std::uint32_t row = 0; row < EXPANSION_RULE_COUNT; ++row) {
    EXPECT_EQ(EXPANSION_RULES[row].opcode, opcodes[row]) << row;
    // The mask 0x8000000 is bit 27, the same bit the next test sets with 1u << 27.
    const bool masked = opcodes[row] == 63 || opcodes[row] == 57 || opcodes[row] == 54 || opcodes[row] == 55;
    EXPECT_EQ(EXPANSION_RULES[row].featureMask, masked ? 0x8000000u : 0u) << row;
  }
  // Shared handlers: 173/174, 194-197 with 202, 188/189, 57/54/55.
  EXPECT_EQ(EXPANSION_RULES[5].handler, EXPANSION_RULES[6].handler);
  // Rows 7 and 15 are opcodes 194 and 202, so rows sharing a handler need not be neighbours.
  EXPECT_EQ(EXPANSION_RULES[7].handler, EXPANSION_RULES[15].handler);
  EXPECT_EQ(EXPANSION_RULES[11].handler, EXPANSION_RULES[12].handler);
  EXPECT_EQ(EXPANSION_RULES[16].handler, EXPANSION_RULES[18].handler);
}

// The program order differs from the table order on purpose: 173 stands before 158 and 202 before
// 194, yet 158 and 194 are handled first.
TEST_F(TableDrivenExpansionTest, RowsRunInTableOrderUnderTheirMasks) {
  const char* lines[] = {"54 t1 = t2, t3", "63 t1 = t2, t3", "173 t1 = t2, t3, t4", "158 t1 = t2",
                         "202 t1 = t2",    "194 t1 = t2"};
  for (const char* line : lines) put(line);
  const ExpansionHandlers handlers = loggingHandlers();
  useCore(0, 0);
  expandTableDrivenOpcodes(state_, &handlers);
  EXPECT_EQ(handled, (std::vector<std::uint32_t>{158, 173, 194, 202}));  // 54 and 63 stay

  // Only 54 and 63 are left from the first run. With bit 27 set both rows apply, and 63 comes
  // first because its row precedes that of 54.
  handled.clear();
  useCore(1u << 27, 0);
  expandTableDrivenOpcodes(state_, &handlers);
  EXPECT_EQ(handled, (std::vector<std::uint32_t>{63, 54}));
}

// Null handlers do no harm here, since no row matches opcode 6.
TEST_F(TableDrivenExpansionTest, AProgramWithoutPseudoInstructionsIsUnchanged) {
  put("6 t1 = t2, t3");
  const std::string before = testing::dumpBlock(block);
  expandTableDrivenOpcodes(state_, nullptr);
  EXPECT_EQ(testing::dumpBlock(block), before);
}

TEST_F(TableDrivenExpansionTest, Opcode253BecomesAPairedConversionOfZero) {
  put("253 t1 = t2");
  useCore(0, 0);  // with feature bit 27 the 57 it becomes would go to the vector layer
  expandTableDrivenOpcodes(state_, nullptr);
  // The state's list for opcode 253 must lose the instruction too, not just the instruction its
  // old opcode.
  EXPECT_EQ(testing::dumpOpcodeList(state_, 253), "");
  EXPECT_EQ(testing::dumpInstruction(block->firstInstruction), "57 t1 = t2, #0");
}

// Rows that share a handler are reported once, as with 188 and 189. The report itself does not
// fail; the error comes when an instruction such as 158 needs a handler that is absent.
TEST_F(TableDrivenExpansionTest, MissingVectorHandlersFailLoudOnlyWhenNeeded) {
  StringOutputStream out;
  printUnbuiltExpansionHandlers(out, nullptr);
  EXPECT_EQ(out.str(),
            "EXPAND_VECTOR_158 W38\nEXPAND_VECTOR_175 W38\nEXPAND_VECTOR_SELECT W38\n"
            "EXPAND_VECTOR_SINGLE_SOURCE W38\nEXPAND_VECTOR_188_189 W38\nEXPAND_VECTOR_254 W38\n"
            "EXPAND_PACK_63 W38\nEXPAND_PAIRED_OPERANDS W38\nEXPAND_VECTOR_FLOAT_TO_INTEGER W38\n");
  put("158 t1 = t2");
  EXPECT_BACKEND_INTERNAL_ERROR(expandTableDrivenOpcodes(state_, nullptr));
}

}  // namespace
}  // namespace vorna
