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
#include "machine/BackendCallees.h"
#include "machine/BitMatrix.h"
#include "machine/HwPredicates.h"
#include "machineopt/phases/GradientLiveness.h"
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
  HwInstruction* put(HwBlock* block, const char* line) {
    HwInstruction* inst = build(line);
    appendInstruction(state_, block, inst);
    return inst;
  }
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

namespace vorna {
namespace {

std::uint32_t lateFixupRuns = 0;
std::uint32_t countLateFixups(BackendState*) {
  ++lateFixupRuns;
  return 0;
}

class FinishProgramPhasesTest : public ProgramPhasesTest {
protected:
  void SetUp() override {
    ProgramPhasesTest::SetUp();
    saved_ = backendCallees();
    installableBackendCallees().runLateVectorFixups = &countLateFixups;
    lateFixupRuns = 0;
    // Set-up leaves the feedback and split positions unrecorded.
    state_->sectionStart[5] = state_->sectionStart[6] = -1;
  }
  void TearDown() override {
    installableBackendCallees() = saved_;
    ProgramPhasesTest::TearDown();
  }
  BackendCallees saved_{};
};

TEST_F(FinishProgramPhasesTest, AFragmentProgramGetsItsPhaseShape) {
  testing::BuiltFunction f = mainFunction("entry: split; split: late; late: exit; exit:");
  put(f["entry"], "28 p1 = t1, t2");  // may not come first in a phase
  put(f["split"], "1 t7 = t1");
  put(f["late"], "1 t3 = t1");
  HwInstruction* sample = build("96 t5 = t1, t2, t3, -, -, -, -, -, -, -, r10.0");
  paramWords(sample)[3] = 5;
  appendInstruction(state_, f["late"], sample);
  put(f["late"], "1 t8 = t1")->flags |= INST_REMOVAL_MARK;
  put(f["exit"], "1 t4 = t3");
  state_->flags2 |= STATE2_SPLIT_POINT;
  state_->splitPointBlock = f["split"];
  state_->optionBits |= 1u << 5;
  state_->flags3 |= 1;
  useErrata(0x48000000u | (1u << 11));
  description_.identifierCount = 8;
  // Start: 1 of 112; after split: 2 of 112; end: 1 of 113.
  description_.placeholders = PhasePlaceholders{1u << 4, {1, 0, 2, 1}};
  finishProgramPhases(state_);
  EXPECT_EQ(lateFixupRuns, 1u);
  // Control-flow clean-up folded the entry into the split block and the sample-rate
  // block into the exit.
  auto blockText = [](const HwBlock* block) {
    std::string out;
    for (const HwInstruction* inst = block->firstInstruction; inst; inst = inst->blockNext) {
      out.append(testing::dumpInstruction(inst));
      if (inst->flags & INST_PRE_SPLIT_END) out.append("  E");
      if (inst->opcode == 112 || inst->opcode == 113) out.append("  @").append(std::to_string(inst->dependencyNode));
      out.append("\n");
    }
    return out;
  };
  ASSERT_EQ(f.function->entryBlock, state_->splitPointBlock);
  EXPECT_EQ(blockText(f.function->entryBlock),
            "112 - =  @0\n"
            "117 - = #0, #0, #0, #0\n"
            "28 p1 = t1, t2\n"
            "1 t7 = t1  E\n");
  EXPECT_EQ(blockText(f.function->exitBlock),
            "112 - =  @0\n"
            "112 - =  @0\n"
            "1 t3 = t1\n"
            "96 t5 = t1, t2, t3, -, -, -, -, -, -, -, r10.0, -, -, -, -, -, -, -, -, -\n"
            "50 - = r10.0\n"
            "1 t4 = t3\n"
            "113 - =  @1\n");
  ASSERT_NE(state_->sampleIdentifiers, nullptr);
  EXPECT_EQ(bitVectorWords(state_->sampleIdentifiers)[0], 1u << 5);
  EXPECT_EQ(state_->endPlaceholder, f["exit"]->lastInstruction);
  EXPECT_EQ(state_->endPlaceholderPosition, 10);
  // The layout walk records what emission sizes its code by: the main program's length
  // and start and the position after the split.
  EXPECT_EQ(state_->sectionStart[0], 11);
  EXPECT_EQ(state_->sectionStart[2], 0);
  EXPECT_EQ(state_->sectionStart[6], 4);
  EXPECT_EQ(state_->sectionStart[7], 0);
  EXPECT_MACHINE_VALID(state_);
}

TEST_F(FinishProgramPhasesTest, ASampleRatePhaseWithLoopsSkipsIdleInstances) {
  testing::BuiltFunction f = mainFunction("entry: split; split: loop; loop: loop exit; exit:");
  testing::branchOn(state_, f["loop"], 1, f["loop"], f["exit"], 0);
  put(f["entry"], "1 t1 = t2");
  put(f["loop"], "1 t3 = t1");
  computeDominators(state_, f.function);
  f.function->cfgChanged = 0;
  state_->flags2 |= STATE2_SPLIT_POINT;
  state_->splitPointBlock = f["split"];
  state_->divergentBranchCount = 0;
  insertSampleRateInstanceSkip(state_);  // no divergent branch: nothing to skip
  EXPECT_EQ(f["split"]->successors[0].block, f["loop"]);
  state_->divergentBranchCount = 1;
  insertSampleRateInstanceSkip(state_);
  // The split block (which took in the entry) jumps to the skip block, which leaves for
  // the new exit when this instance's bit is clear; the loop's exit edge goes there too.
  EXPECT_EQ(testing::dumpFunction(f.function),
            "b5 exit preds(b4/0 b3/1) exit\n"
            "b4 preds(b2/0) branch p0 b5 b3\n"
            "  98 r7.0 = #1, r5.25\n"
            "  27 p0 = r5.20, r7.0\n"
            "b2 entry jump b4\n"
            "  1 t1 = t2\n"
            "b3 preds(b3/0 b4/1) branch p1 b3 b5\n"
            "  1 t3 = t1\n");
  const HwInstruction* test = f.function->blocks[1]->lastInstruction;
  ASSERT_EQ(test->opcode, 27u);
  EXPECT_EQ(paramWords(test)[0], 101u);
  EXPECT_EQ(paramWords(test)[3], 4u);

  // A sample-rate phase without loops needs no skip.
  testing::BuiltFunction g = mainFunction("entry: split; split: late; late: exit; exit:");
  put(g["late"], "1 t3 = t1");
  computeDominators(state_, g.function);
  g.function->cfgChanged = 0;
  state_->splitPointBlock = g["split"];
  insertSampleRateInstanceSkip(state_);
  EXPECT_EQ(g["split"]->successors[0].block, g["late"]);
}

TEST_F(ProgramPhasesTest, RestrictedFirstInstructionsPadEveryPhaseStart) {
  testing::BuiltFunction f =
      mainFunction("entry: fb; fb: after; after: next; next: split; split: late; late: exit; exit:");
  put(f["entry"], "50 - = r10.0");
  put(f["entry"], "28 p1 = t1, t2");
  put(f["next"], "28 p2 = t1, t2");
  put(f["late"], "1 t3 = t1");
  testing::BuiltFunction secondary = build.buildFunction("exit:", true, "secondary");
  secondary.function->index = state_->functionCount++;
  state_->secondaryUpdateFunction = secondary.function;
  put(secondary["exit"], "1 t5 = t6");
  state_->flags |= STATE_OUTPUT_WRITE_BLOCK;
  state_->outputWriteBlock = f["fb"];
  state_->outputWriteBlock2 = f["after"];
  state_->flags2 |= STATE2_SPLIT_POINT;
  state_->splitPointBlock = f["split"];
  padRestrictedFirstInstructions(state_);  // the core does not ask for it
  EXPECT_EQ(f["entry"]->firstInstruction->opcode, 50u);
  useErrata(0x48000000u | (1u << 11));
  padRestrictedFirstInstructions(state_);
  // The main program's phases start padded where nothing else comes first; the
  // secondary-update program holds no restricted instruction and stays as it is.
  EXPECT_EQ(dump(f["entry"]), "117 - = #0, #0, #0, #0\n50 - = r10.0\n28 p1 = t1, t2\n");
  EXPECT_EQ(dump(f["next"]), "117 - = #0, #0, #0, #0\n28 p2 = t1, t2\n");
  EXPECT_EQ(dump(f["late"]), "1 t3 = t1\n");
  EXPECT_EQ(dump(secondary["exit"]), "1 t5 = t6\n");
  put(secondary["exit"], "184 p2 = t5");
  padRestrictedFirstInstructions(state_);
  EXPECT_EQ(dump(secondary["exit"]).substr(0, 4), "1 t5");  // another instruction comes first
  EXPECT_EQ(f["entry"]->instructionCount, 3u);  // a padded start is not padded again
  EXPECT_EQ(f["next"]->instructionCount, 2u);
}

TEST_F(ProgramPhasesTest, SampleIdentifiersAreCollectedWithinTheirCount) {
  testing::BuiltFunction f = mainFunction("exit:");
  HwInstruction* sample = build("96 t5 = t1, t2, t3, -, -, -, -, -, -, -, r10.0");
  paramWords(sample)[3] = 2;
  appendInstruction(state_, f["exit"], sample);
  description_.identifierCount = 3;
  collectSampleIdentifiers(state_);  // not asked to collect: an empty set
  ASSERT_NE(state_->sampleIdentifiers, nullptr);
  EXPECT_EQ(bitVectorWords(state_->sampleIdentifiers)[0], 0u);
  state_->flags3 |= 1;
  collectSampleIdentifiers(state_);
  EXPECT_EQ(bitVectorWords(state_->sampleIdentifiers)[0], 4u);
  // An identifier beyond the count would be written past the set.
  paramWords(sample)[3] = 3;
  EXPECT_BACKEND_INTERNAL_ERROR(collectSampleIdentifiers(state_));
}

TEST_F(ProgramPhasesTest, SourceConversionModes) {
  struct Case {
    const char* line;
    std::uint32_t mode, query, result, before, after;
  };
  const Case cases[] = {
      {"136 t1 = t2", 2, 0, 1, 1, 2}, {"136 t1 = t2", 0, 0, 1, 1, 1}, {"137 t1 = t2", 3, 1, 1, 1, 1},
      {"70 t1 = t2, t3", 1, 0, 1, 2, 0}, {"70 t1 = t2, t3", 2, 0, 1, 0, 2}, {"91 t1 = t2, t3", 0, 0, 1, 1, 2},
      {"91 t1 = t2, t3", 0, 0, 1, 0, 0}, {"70 t1 = t2, t3", 3, 0, 0, 2, 2}, {"70 t1 = t2, t3", 1, 1, 1, 2, 2},
      {"6 t1 = t2, t3", 1, 0, 0, 0, 0},
  };
  for (const Case& c : cases) {
    HwInstruction* inst = build(c.line);
    const bool pack = inst->opcode == 70 || inst->opcode == 91;
    if (pack)
      setSourceComponent(state_, inst, 0, c.before);
    else if (inst->opcode != 6)
      paramWords(inst)[0] = c.before;
    EXPECT_EQ(setSourceConversionMode(state_, inst, 0, c.mode, c.query), c.result) << c.line << " " << c.mode;
    const std::uint32_t after = pack ? getSourceComponent(state_, inst, 0) : inst->opcode == 6 ? 0 : paramWords(inst)[0];
    EXPECT_EQ(after, c.after) << c.line << " " << c.mode;
    freeInstruction(state_, inst);
  }
  HwInstruction* inst = build("138 t1 = t2");
  paramWords(inst)[0] = 3;
  EXPECT_BACKEND_INTERNAL_ERROR(setSourceConversionMode(state_, inst, 0, 1, 0));
  paramWords(inst)[0] = 1;
  EXPECT_BACKEND_INTERNAL_ERROR(setSourceConversionMode(state_, inst, 0, 4, 0));
  freeInstruction(state_, inst);
}

}  // namespace
}  // namespace vorna
