// The expansions of opcodes 24, 252 and 253, as the instruction sequences they leave.
#include <gtest/gtest.h>

#include "machine/HwFunction.h"
#include "machine/InstructionPlacement.h"
#include "machineopt/phases/PseudoOpcodeExpansion.h"
#include "support/MachineBuilder.h"
#include "support/MachineDump.h"
#include "support/MachineInvariants.h"
#include "support/MachineTestKit.h"

namespace vorna {
namespace {

// Runs the expanders of opcodes 24, 252 and 253 on single instructions and compares the whole
// block, as text, with the sequence each should leave. SetUp() makes the one block, put() parses a
// line and appends it there, and dump() prints what the expander left. New temporaries are
// numbered from t100, which keeps them apart from the low registers in the test lines. The
// counting callback serves the one test in which the expansion is handed over.
int vectorFormCalls = 0;
void countVectorForm(BackendState*, HwInstruction*, void*) { ++vectorFormCalls; }

class PseudoOpcodeExpansionTest : public testing::BackendTest {
protected:
  void SetUp() override {
    BackendTest::SetUp();
    // The member starts out bound to nullptr, so it must be replaced before buildFunction() or
    // put() uses it.
    build = testing::MachineBuilder(state_);
    state_->temporaryCount = 100;
    block = build.buildFunction("exit:")["exit"];
  }
  HwInstruction* put(const char* line) {
    HwInstruction* inst = build(line);
    appendInstruction(state_, block, inst);
    return inst;
  }
  // Passing true prints the parameter words in braces too, so {w4=1} or {w0=3} is checked along
  // with opcode and operands.
  std::string dump() {
    std::string out;
    for (const HwInstruction* inst = block->firstInstruction; inst; inst = inst->blockNext)
      out += testing::dumpInstruction(inst, true) + "\n";
    return out;
  }
  testing::MachineBuilder build{nullptr};
  HwBlock* block = nullptr;
};

TEST_F(PseudoOpcodeExpansionTest, Opcode24OfAPlainWordReadsItsSourceInTheSelect) {
  // Only the final 131 carries p3. The two steps before it write nothing but new temporaries, so
  // they can run unpredicated.
  expandOpcode24(state_, put("(p3) 24 t1 = t2"));
  EXPECT_EQ(dump(), "25 t100 = r6.48, t2 {w4=1}\n"
            "5 t101 = t100 {w0=1}\n"
            "(p3) 131 t1 = t2, t101, t100 {w0=3}\n");
  EXPECT_MACHINE_VALID(state_);
}

TEST_F(PseudoOpcodeExpansionTest, Opcode24OfAHalfSourceCopiesItFirst) {
  expandOpcode24(state_, put("24 t1 = t2:h"));
  EXPECT_EQ(dump(), "25 t100 = r6.48, t2:h {w4=1}\n"
            "5 t101 = t100 {w0=1}\n"
            "5 t102 = t2:h {}\n"
            "131 t1 = t102, t101, t100 {w0=3}\n");
  EXPECT_MACHINE_VALID(state_);
}

TEST_F(PseudoOpcodeExpansionTest, UnsignedFloatToIntegerSaturatesToAllOnes) {
  useCore(0, 0);
  expandOpcode252(state_, put("252 t1 = t2"), nullptr);
  EXPECT_EQ(dump(), "23 t100 = t2, r6.48 {}\n"
            "6 t101 = t100, #1333788672 {w3=1}\n"
            "8 t102 = t100, r6.39 {}\n"
            "25 t103 = t102, t102 {}\n"
            "6 t104 = t102, t103 {w3=1}\n"
            "8 t105 = t103, #1199570944 {}\n"
            "60 t106 = t105, t104 {}\n"
            "131 t1 = t101, r6.56, t106 {w0=3}\n");
  EXPECT_MACHINE_VALID(state_);
}

TEST_F(PseudoOpcodeExpansionTest, SignedFloatToIntegerConvertsTheLowHalfApart) {
  useCore(0, 0);
  HwInstruction* inst = put("252 t1 = t2");
  // Word 0 set to 1 asks for the signed form. Read as single-precision bits, the limits become
  // -2^31 (-822083584) and 2^31 (1325400064), where the unsigned form compares with 2^32
  // (1333788672).
  paramWords(inst)[0] = 1;
  expandOpcode252(state_, inst, nullptr);
  EXPECT_EQ(dump(), "23 t100 = t2, #-822083584 {}\n"
            "6 t101 = t100, #1325400064 {w3=1}\n"
            "8 t102 = t100, r6.39 {}\n"
            "25 t103 = t102, t102 {}\n"
            "6 t104 = t102, t103 {w3=1}\n"
            "8 t105 = t103, #1199570944 {}\n"
            "62 t106 = #0, t104 {}\n"
            "60 t107.xy = t105, #0 {}\n"
            "131 t1 = t101, #2147483647, t107 {w0=3}\n");
  EXPECT_MACHINE_VALID(state_);
}

TEST_F(PseudoOpcodeExpansionTest, TheVectorCoreHandsOpcode252Over) {
  HwInstruction* inst = put("252 t1 = t2");
  expandOpcode252(state_, inst, countVectorForm);
  EXPECT_EQ(vectorFormCalls, 1);
  EXPECT_EQ(dump(), "252 t1 = t2 {}\n");
  // The callback above only counted, so inst is still a 252 and can be passed again; on this core
  // a null callback is an internal error.
  EXPECT_BACKEND_INTERNAL_ERROR(expandOpcode252(state_, inst, nullptr));
}

TEST_F(PseudoOpcodeExpansionTest, Opcode253BecomesAPairedConversionOfZero) {
  expandOpcode253(state_, put("253 t1 = t2"));
  EXPECT_EQ(dump(), "57 t1 = t2, #0 {}\n");
  EXPECT_BACKEND_INTERNAL_ERROR(expandOpcode253(state_, put("6 t3 = t1, t2")));
  EXPECT_BACKEND_INTERNAL_ERROR(expandOpcode252(state_, block->lastInstruction, nullptr));
}

}  // namespace
}  // namespace vorna
