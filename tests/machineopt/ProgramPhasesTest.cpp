// Phase-shape steps over hand-made allocated programs: empty phases, the opening
// instruction, padded phase starts, placeholder slots and the pre-split end mark.
#include <gtest/gtest.h>

#include "StructureTestKit.h"
#include "machine/HwFunction.h"
#include "machine/HwInstruction.h"
#include "machine/HwParamClasses.h"
#include "machine/Dominators.h"
#include "machine/InstructionPlacement.h"
#include "machine/ProgramDescription.h"
#include "machineopt/phases/ProgramPhases.h"
#include "support/MachineBuilder.h"
#include "support/MachineDump.h"
#include "support/MachineInvariants.h"
#include "support/MachineTestKit.h"

namespace vorna {
namespace {

class ProgramPhasesTest : public testing::BackendTest {
protected:
  void SetUp() override {
    BackendTest::SetUp();
    build = testing::MachineBuilder(state_);
    state_->temporaryCount = 40;
    description_.setProgramKind(PROGRAM_KIND_FRAGMENT);
    state_->description = &description_;
  }
  testing::BuiltFunction mainFunction(const char* text) {
    testing::BuiltFunction f = build.buildFunction(text, true, "main");
    f.function->index = state_->functionCount++;
    state_->mainFunction = f.function;
    return f;
  }
  void put(HwBlock* block, const char* line) { appendInstruction(state_, block, build(line)); }
  // One line per instruction; "E" marks the pre-split end, "@n" a non-default word 21.
  static std::string dump(const HwBlock* block) {
    std::string out;
    for (const HwInstruction* inst = block->firstInstruction; inst; inst = inst->blockNext) {
      out.append(testing::dumpInstruction(inst));
      if (inst->flags & INST_PRE_SPLIT_END) out.append("  E");
      if (inst->dependencyNode != -1) out.append("  @").append(std::to_string(inst->dependencyNode));
      out.append("\n");
    }
    return out;
  }
  ProgramDescription description_{};
  testing::MachineBuilder build{nullptr};
};

TEST_F(ProgramPhasesTest, EmptyPhasesAreCleared) {
  testing::BuiltFunction f = mainFunction("entry: split; split: late; late: exit; exit:");
  put(f["entry"], "1 t1 = t2");
  state_->flags2 |= STATE2_SPLIT_POINT;
  state_->splitPointBlock = f["late"];  // its phase is the empty exit
  EXPECT_EQ(hasActiveSplitPoint(state_), 0u);
  clearEmptyPhases(state_);
  EXPECT_EQ(state_->flags2 & STATE2_SPLIT_POINT, 0u);
  EXPECT_EQ(state_->splitPointBlock, nullptr);
  // A phase with work stays.
  put(f["late"], "1 t3 = t1");
  state_->flags2 |= STATE2_SPLIT_POINT;
  state_->splitPointBlock = f["split"];
  EXPECT_EQ(hasActiveSplitPoint(state_), 1u);
  clearEmptyPhases(state_);
  EXPECT_EQ(state_->splitPointBlock, f["split"]);
  // No split block at all answers 0 without looking at the flag.
  state_->splitPointBlock = nullptr;
  EXPECT_EQ(hasActiveSplitPoint(state_), 0u);
  // A feedback point without a block after it is cleared.
  state_->flags |= STATE_OUTPUT_WRITE_BLOCK;
  state_->outputWriteBlock = f["entry"];
  clearEmptyPhases(state_);
  EXPECT_EQ(state_->flags & STATE_OUTPUT_WRITE_BLOCK, 0u);
  EXPECT_EQ(state_->outputWriteBlock, nullptr);
}

TEST_F(ProgramPhasesTest, ASplitBlockThatDoesNotJumpStopsTheBackEnd) {
  testing::BuiltFunction f = mainFunction("entry: a b; a: exit; b: exit; exit:");
  testing::branchOn(state_, f["entry"], 1, f["a"], f["b"], 0);
  state_->flags2 |= STATE2_SPLIT_POINT;
  state_->splitPointBlock = f["entry"];
  EXPECT_BACKEND_INTERNAL_ERROR(hasActiveSplitPoint(state_));
  EXPECT_BACKEND_INTERNAL_ERROR(clearEmptyPhases(state_));
}

TEST_F(ProgramPhasesTest, AFragmentProgramOpensWithItsValue) {
  std::uint32_t record[40] = {};
  record[19] = 9;
  state_->programKindRecord = record;
  testing::BuiltFunction f = mainFunction("exit:");
  put(f["exit"], "1 t1 = t2");
  insertOpeningInstruction(state_);  // not asked for
  state_->flags |= 1;
  state_->optionBits |= 1u << 2;
  insertOpeningInstruction(state_);  // turned off by the option
  state_->optionBits = 0;
  insertOpeningInstruction(state_);
  EXPECT_EQ(dump(f["exit"]), "115 - = #9, #9, #9, #9\n1 t1 = t2\n");
}

TEST_F(ProgramPhasesTest, PhaseStartsBeforeARestrictedInstructionArePadded) {
  testing::BuiltFunction f = mainFunction("exit:");
  // Waits and no-operations pass; opcode 28 may not come first.
  put(f["exit"], "50 - = r10.0");
  put(f["exit"], "112");
  put(f["exit"], "28 p1 = t1, t2");
  padPhaseStart(state_, f["exit"]);
  EXPECT_EQ(dump(f["exit"]).substr(0, 24), "117 - = #0, #0, #0, #0\n5");
  // Another instruction first: nothing changes.
  testing::BuiltFunction g = build.buildFunction("exit:", true, "g");
  put(g["exit"], "1 t1 = t2");
  put(g["exit"], "28 p1 = t1, t2");
  padPhaseStart(state_, g["exit"]);
  EXPECT_EQ(dump(g["exit"]).substr(0, 2), "1 ");
}

TEST_F(ProgramPhasesTest, Opcode186FirstOnSomePathPadsTheEntryAndTheSplitPhase) {
  testing::BuiltFunction f = mainFunction("entry: a b; a: split; b: split; split: late; late: exit; exit:");
  testing::branchOn(state_, f["entry"], 1, f["a"], f["b"], 0);
  put(f["a"], "112");
  put(f["a"], "186 t1 = t2, t3, t4, t5, t6");  // restricted first on the a-path
  put(f["b"], "1 t1 = t2");
  put(f["split"], "1 t3 = t1");
  put(f["late"], "50 - = r10.0");
  put(f["late"], "186 t4 = t2, t3, t4, t5, t6");
  state_->flags2 |= STATE2_SPLIT_POINT;
  state_->splitPointBlock = f["split"];
  padRestrictedPhaseStarts(state_);
  EXPECT_EQ(dump(f["entry"]), "117 - = #0, #0, #0, #0\n");
  EXPECT_EQ(dump(f["late"]).substr(0, 23), "117 - = #0, #0, #0, #0\n");
  EXPECT_EQ(dump(f["b"]), "1 t1 = t2\n");
  EXPECT_MACHINE_VALID(state_);
}

TEST_F(ProgramPhasesTest, PlaceholderSlotsHonourCountsAndForms) {
  testing::BuiltFunction f = mainFunction("entry: split; split: late; late: exit; exit:");
  put(f["entry"], "1 t1 = t2");
  put(f["late"], "1 t3 = t1");
  put(f["exit"], "1 t4 = t3");
  state_->flags2 |= STATE2_SPLIT_POINT;
  state_->splitPointBlock = f["split"];
  state_->optionBits |= 1u << 5;
  // Start: 2 of opcode 113 (bit 1); after split: 1 of 112; end: 2 of 113 (bit 4).
  const PhasePlaceholders placeholders{(1u << 1) | (1u << 4), {2, 0, 1, 2}};
  HwInstruction* end = insertPlaceholderSlots(state_, placeholders);
  EXPECT_EQ(dump(f["entry"]), "113 - =  @0\n113 - =  @0\n1 t1 = t2\n");
  EXPECT_EQ(dump(f["late"]), "112 - =  @0\n1 t3 = t1\n");
  EXPECT_EQ(dump(f["exit"]), "1 t4 = t3\n113 - =  @1\n113 - =  @1\n");
  EXPECT_EQ(end, f["exit"]->firstInstruction->blockNext);
  // Zero counts insert nothing.
  testing::BuiltFunction g = mainFunction("exit:");
  EXPECT_EQ(insertPlaceholderSlots(state_, PhasePlaceholders{0, {0, 0, 0, 0}}), nullptr);
  EXPECT_EQ(g["exit"]->firstInstruction, nullptr);
}

TEST_F(ProgramPhasesTest, ThePreSplitPhaseEndIsMarked) {
  testing::BuiltFunction f = mainFunction("entry: split; split: late; late: exit; exit:");
  state_->flags2 |= STATE2_SPLIT_POINT;
  state_->splitPointBlock = f["split"];
  markPreSplitPhaseEnd(state_);  // empty and not the entry: a no-operation carries it
  EXPECT_EQ(dump(f["split"]), "118 - =  E\n");
  // An ordinary last instruction carries the mark itself.
  testing::BuiltFunction g = mainFunction("entry: split; split: exit; exit:");
  put(g["split"], "1 t1 = t2");
  state_->splitPointBlock = g["split"];
  markPreSplitPhaseEnd(state_);
  EXPECT_EQ(dump(g["split"]), "1 t1 = t2  E\n");
  // An empty split block that is the entry gets nothing.
  testing::BuiltFunction h = mainFunction("entry: exit; exit:");
  state_->splitPointBlock = h["entry"];
  markPreSplitPhaseEnd(state_);
  EXPECT_EQ(dump(h["entry"]), "");
}

TEST_F(ProgramPhasesTest, LoopsAreFoundAnywhereBelowADominator) {
  testing::BuiltFunction f = mainFunction("entry: a; a: loop; loop: loop exit; exit:");
  testing::branchOn(state_, f["loop"], 1, f["loop"], f["exit"], 0);
  computeDominators(state_, f.function);
  f.function->cfgChanged = 0;
  findNaturalLoops(state_, f["entry"]);
  EXPECT_EQ(hasLoopInDominatorSubtree(state_, f["entry"]), 1u);
  EXPECT_EQ(hasLoopInDominatorSubtree(state_, f["exit"]), 0u);
}

}  // namespace
}  // namespace vorna
