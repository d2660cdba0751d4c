// The simplification engine: seeding order, worklists whose instructions vanish, follow-ups
// in the same run, caller-built lists and the fixed-point sweep.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "machine/BackendCallees.h"
#include "machine/ChainFixture.h"
#include "machine/InstructionWorklist.h"
#include "machineopt/simplify/OpcodeRules.h"
#include "machineopt/simplify/SimplificationEngine.h"
#include "support/OutputStream.h"

namespace vorna {
namespace {

std::vector<std::uint32_t> recorded;

std::uint32_t recordInstruction(BackendState*, HwInstruction* inst, InstructionWorklist*) {
  recorded.push_back(inst->id);
  return 0;
}

class SimplificationEngineTest : public testing::OneBlockChainTest {
protected:
  void SetUp() override {
    OneBlockChainTest::SetUp();
    saved_ = simplificationSteps();
    recorded.clear();
  }
  void TearDown() override {
    installableSimplificationSteps() = saved_;
    OneBlockChainTest::TearDown();
  }
  // Every block's instructions: the control-flow clean-up may merge the blocks.
  std::string instructions() const {
    std::string text;
    const HwFunction* f = function_.function;
    for (std::uint32_t b = 0; b < f->blockCount; ++b)
      for (const HwInstruction* inst = f->blocks[b]->firstInstruction; inst; inst = inst->blockNext)
        text.append(testing::dumpInstruction(inst)).append("\n");
    return text;
  }

  SimplificationSteps saved_{};
};

TEST_F(SimplificationEngineTest, SeedsFollowTheOpcodeOrderNotTheBlockOrder) {
  installableSimplificationSteps().forwardHalfPackAndRemove = &recordInstruction;
  // Both become half packs whose follow-up is recorded: 137 is seeded before 78.
  HwInstruction* unpack = place("78 r2.4.xy = #65280");
  paramWords(unpack)[0] = 1;
  paramWords(unpack)[2] = 1;
  HwInstruction* add = place("137 r2.5 = t21:h, r6.48");
  paramWords(add)[0] = 3;
  add->liveMasks[0] = 3;
  simplifyAllInstructions(state_);
  EXPECT_EQ(recorded, (std::vector<std::uint32_t>{add->id, unpack->id}));
  EXPECT_EQ(instructions(), "82 r2.4.xy = r6.45:h, r6.45:h\n83 r2.5.xy = t21:h, #0:h\n");
}

TEST_F(SimplificationEngineTest, RewrittenInstructionsAreFollowedUpInTheSameRun) {
  place("3 t2 = t1, t1");
  place("6 t3 = t2, r6.48");
  place("6 r2.4 = t3, t1");
  simplifyAllInstructions(state_);
  // The join became a move and was forwarded; the add lost its zero and was forwarded too.
  EXPECT_EQ(instructions(), "6 r2.4 = t1, t1\n");
}

TEST_F(SimplificationEngineTest, QueuedMovesGoStraightToTheirFollowUp) {
  HwInstruction* move = place("1 t2 = t1");
  place("6 r2.4 = t2, t3");
  InstructionWorklist worklist;
  initInstructionWorklist(&worklist);
  pushInstructionWorklist(state_, &worklist, move);
  simplifyWorklist(state_, &worklist);
  EXPECT_EQ(instructions(), "6 r2.4 = t1, t3\n");
}

TEST_F(SimplificationEngineTest, AnInstructionFreedWhileQueuedIsNeverPopped) {
  HwInstruction* shift = place("99 t2 = #8, #1");
  place("6 r2.4 = t2, t1");
  InstructionWorklist worklist;
  initInstructionWorklist(&worklist);
  pushInstructionWorklist(state_, &worklist, shift);
  pushInstructionWorklist(state_, &worklist, shift);
  simplifyWorklist(state_, &worklist);
  EXPECT_EQ(popInstructionWorklist(state_, &worklist), nullptr);
  EXPECT_EQ(instructions(), "6 r2.4 = #4, t1\n");
}

TEST_F(SimplificationEngineTest, AnEmptyProgramOnlyCleansUp) {
  simplifyAllInstructions(state_);
  simplifyConditionsAndMoves(state_);
  simplifyUntilStableThenControlFlow(state_);
  EXPECT_EQ(instructions(), "");
}

TEST_F(SimplificationEngineTest, CallerBuiltListsTakeOnlyMovesAndForwardings) {
  HwInstruction* move = place("1 t2 = #7");
  place("6 r2.4 = t2, t1");
  InstructionWorklist list;
  initInstructionWorklist(&list);
  pushInstructionWorklist(state_, &list, move);
  processSimplificationWorklist(state_, &list);
  EXPECT_EQ(instructions(), "6 r2.4 = #7, t1\n");

  HwInstruction* join = place("3 t5 = t1, t1");
  pushInstructionWorklist(state_, &list, join);
  EXPECT_BACKEND_INTERNAL_ERROR(processSimplificationWorklist(state_, &list));
}

TEST_F(SimplificationEngineTest, TheSweepRepeatsOnlyWhileSomethingChanges) {
  installableSimplificationSteps().simplifyBlendStep = &recordInstruction;
  place("119 r2.4 = t1, t3");
  simplifyUntilStable(state_);
  EXPECT_EQ(recorded.size(), 1u);  // nothing changed: one sweep

  recorded.clear();
  place("1 t2 = t1");
  place("6 r2.5 = t2, t1");
  simplifyUntilStable(state_);
  EXPECT_EQ(recorded.size(), 2u);  // the forwarded move asks for a second sweep
  EXPECT_EQ(instructions().substr(instructions().find('\n') + 1), "6 r2.5 = t1, t1\n");
  std::uint32_t changed = 0;
  EXPECT_BACKEND_INTERNAL_ERROR(forwardConvertingMoveStep(state_, place("6 t9 = t1, t3"), &changed));
}

// A test run in a process where an earlier test installed the layers' steps finds every row
// built; one run alone finds the placeholders, each listed with its owner.
TEST_F(SimplificationEngineTest, UnbuiltStepsAreListedWithTheirOwners) {
  const auto listed = [] {
    StringOutputStream os;
    printSimplificationStepPlaceholders(os);
    return std::string(os.str()).find("forward half select W77\n") != std::string::npos;
  };
  EXPECT_EQ(listed(), isSimplificationStepPlaceholder(SimplificationStepId::forwardHalfSelect) != 0);
  installableSimplificationSteps().forwardHalfSelect = &recordInstruction;
  EXPECT_EQ(isSimplificationStepPlaceholder(SimplificationStepId::forwardHalfSelect), 0u);
  EXPECT_FALSE(listed());
}

TEST_F(SimplificationEngineTest, TheModuleInstallsItsBuiltStepsWhenItLoads) {
  // Installed by the load-time start-up, which may run before any other initialiser.
  for (SimplificationStepId id : {SimplificationStepId::simplifyPacksInBlock, SimplificationStepId::mergeWithSoleUser,
                                  SimplificationStepId::demoteFormat2Temporaries})
    EXPECT_EQ(isSimplificationStepPlaceholder(id), 0u) << static_cast<std::uint32_t>(id);
  EXPECT_NE(installableVectorSourceQueries().getConstantChannelValue, nullptr);
  EXPECT_EQ(isBackendCalleePlaceholder(BackendCalleeId::simplifyUntilStable), 0u);
}

}  // namespace
}  // namespace vorna
