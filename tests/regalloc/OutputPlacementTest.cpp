// Output-write placement: the feedback point, the w-first exchange of partial writes,
// the split-point check and the phase-point tests.
#include <gtest/gtest.h>

#include <string>

#include "codegen/RegisterArray.h"
#include "machine/Dominators.h"
#include "machine/HwFunction.h"
#include "machine/InstructionPlacement.h"
#include "machine/OperandEditing.h"
#include "machine/ProgramDescription.h"
#include "machine/ProgramInterface.h"
#include "machine/RegisterChain.h"
#include "machine/RegisterInfo.h"
#include "regalloc/OutputPlacement.h"
#include "support/MachineBuilder.h"
#include "support/MachineDump.h"
#include "support/MachineTestKit.h"

namespace vorna {
namespace {

using testing::dumpBlock;

class OutputPlacementTest : public testing::BackendTest {
protected:
  void SetUp() override {
    BackendTest::SetUp();
    state_->description = &description_;
    description_.setProgramKind(PROGRAM_KIND_FRAGMENT);
    description_.words[ProgramDescription::OUTPUT_MODE_WORD] = 3;
    // The pass reads definitions and uses from the register chains.
    state_->temporaryInfo = createRegisterInfoMap(state_);
    state_->predicateInfo = createRegisterInfoMap(state_);
    for (int n = 0; n < 40; ++n) newTemporary(state_);
    enableRegisterChains(state_);
  }
  testing::BuiltFunction build(const std::string& text) {
    testing::BuiltFunction built = testing::MachineBuilder(state_).buildFunction(text);
    state_->mainFunction = built.function;
    // The pipeline runs the pass with the dominators current.
    computeDominators(state_, built.function);
    built.function->cfgChanged = 0;
    return built;
  }
  void append(HwBlock* block, const std::string& line) {
    appendInstruction(state_, block, testing::MachineBuilder(state_)(line));
  }
  // The primary output: one element, temporary `number`.
  RegisterArray* primary(std::uint32_t number) {
    RegisterArray* array = createInterfaceRegisterArray(state_, 1, REG_HARDWARE_2, 0, 1);
    array->elementType = REG_TEMPORARY;
    array->elementNumbers[0] = number;
    addImplicitGroupUse(state_, array, 0);
    getProgramInterface(state_)->primaryOutputArray = array;
    return array;
  }
  std::uint32_t blockCount() const { return state_->mainFunction->blockCount; }

  ProgramDescription description_{};
};

TEST_F(OutputPlacementTest, OutputsWrittenAtTheEndNeedNoFeedbackPoint) {
  testing::BuiltFunction f = build("exit:");
  append(f["exit"], "1 t10 = #5");
  primary(10);
  placeOutputWrites(state_);
  EXPECT_EQ(blockCount(), 1u);
  EXPECT_EQ(state_->flags & STATE_OUTPUT_WRITE_BLOCK, 0u);
  EXPECT_EQ(state_->outputWriteBlock, nullptr);
}

TEST_F(OutputPlacementTest, AnOutputWrittenInALoopIsPlacedAfterTheLoop) {
  testing::BuiltFunction f = build("entry: loop; loop: loop tail; tail: exit; exit:");
  append(f["loop"], "1 t10 = #5");
  append(f["tail"], "1 t11 = #6");
  RegisterArray* array = primary(10);
  placeOutputWrites(state_);
  EXPECT_NE(state_->flags & STATE_OUTPUT_WRITE_BLOCK, 0u);
  HwBlock* feedback = state_->outputWriteBlock;
  ASSERT_NE(feedback, nullptr);
  ASSERT_NE(state_->outputWriteBlock2, nullptr);
  // The feedback block comes right after the loop and holds nothing the output needs.
  EXPECT_EQ(feedback->firstInstruction, nullptr);
  EXPECT_TRUE(isBlockAfterFeedbackPoint(state_, f["exit"]));
  EXPECT_FALSE(isBlockAfterFeedbackPoint(state_, f["loop"]));
  ASSERT_NE(array->placementCodes, nullptr);
  EXPECT_EQ(array->placementCodes[0], 1u);
}

TEST_F(OutputPlacementTest, OnlyWhatTheOutputDependsOnGoesBeforeTheFeedbackPoint) {
  // Program order keeps t11 and t13 before the writer, yet the writer needs only t12.
  testing::BuiltFunction f = build("exit:");
  HwBlock* exit = f["exit"];
  append(exit, "1 t11 = #6");
  append(exit, "1 t12 = #1");
  append(exit, "1 t13 = t11");
  append(exit, "2 t10 = t12, t12");
  append(exit, "2 t14 = t10, t13");
  primary(10);
  placeOutputWrites(state_);
  ASSERT_NE(state_->outputWriteBlock, nullptr);
  EXPECT_EQ(testing::dumpBlock(state_->outputWriteBlock), "b1 entry jump b2\n  1 t12 = #1\n  2 t10 = t12, t12\n");
  EXPECT_EQ(testing::dumpBlock(exit), "b0 exit preds(b2/0) exit\n  1 t11 = #6\n  1 t13 = t11\n  2 t14 = t10, t13\n");
  // The output is delivered in its own register at the program's end: no write needed.
  EXPECT_EQ(state_->outputWriteBlock2->firstInstruction, nullptr);
}

TEST_F(OutputPlacementTest, ABlockLocalValueCrossingThePointPreventsTheSplit) {
  // The writer's input also feeds a later instruction through a block-local register.
  testing::BuiltFunction f = build("exit:");
  HwBlock* exit = f["exit"];
  append(exit, "1 r7.1 = #6");
  append(exit, "1 t10 = r7.1");
  append(exit, "1 t11 = #2");
  append(exit, "2 t12 = r7.1, t11");
  primary(10);
  placeOutputWrites(state_);
  EXPECT_EQ(state_->outputWriteBlock, nullptr);
  EXPECT_EQ(state_->flags & STATE_OUTPUT_WRITE_BLOCK, 0u);
  EXPECT_EQ(blockCount(), 1u);
}

TEST_F(OutputPlacementTest, TheWriteOfChannelWMovesToTheFront) {
  testing::BuiltFunction f = build("exit:");
  HwBlock* exit = f["exit"];
  append(exit, "63 t20.xyz = t1, t2");
  append(exit, "63 t10.w = t3, t4");
  HwInstruction* xyz = exit->firstInstruction;
  HwInstruction* w = exit->lastInstruction;
  HwArgument partial = testing::MachineBuilder(state_).argument("t20");
  setPreservedSource(state_, w, 0, &partial);
  primary(10);
  placeOutputWrites(state_);
  // The w write now comes first and writes t20; the x, y, z write delivers t10 from it.
  EXPECT_EQ(w->destinations[0].registerNumber, 20u);
  EXPECT_EQ(w->preservedSources[0], nullptr);
  EXPECT_EQ(xyz->destinations[0].registerNumber, 10u);
  ASSERT_NE(xyz->preservedSources[0], nullptr);
  EXPECT_EQ(xyz->preservedSources[0]->registerNumber, 20u);
  EXPECT_EQ(w->liveMasks[0], 0x8u);
  // The w write is what the output's w channel needs: it alone goes before the feedback
  // point, and the output is delivered there from t20.
  HwBlock* feedback = state_->outputWriteBlock;
  ASSERT_NE(feedback, nullptr);
  EXPECT_EQ(feedback->firstInstruction, w);
  EXPECT_EQ(feedback->lastInstruction, w);
  EXPECT_EQ(exit->firstInstruction, xyz);
  HwInstruction* write = state_->outputWriteBlock2->firstInstruction;
  ASSERT_NE(write, nullptr);
  EXPECT_EQ(testing::dumpInstruction(write), "255 - = t20");
  EXPECT_EQ(paramWords(write)[2], 3u);  // channel w
  EXPECT_EQ(paramWords(write)[3], 1u);  // delivered at the program's end
}

TEST_F(OutputPlacementTest, TheExchangeStopsAtAWriteReadingABlockLocalRegister) {
  testing::BuiltFunction f = build("exit:");
  HwBlock* exit = f["exit"];
  append(exit, "63 t20.xyz = r7.1, t2");
  append(exit, "63 t10.w = t3, t4");
  HwInstruction* w = exit->lastInstruction;
  HwArgument partial = testing::MachineBuilder(state_).argument("t20");
  setPreservedSource(state_, w, 0, &partial);
  primary(10);
  placeOutputWrites(state_);
  EXPECT_EQ(exit->lastInstruction, w);
  EXPECT_EQ(w->destinations[0].registerNumber, 10u);
}

TEST_F(OutputPlacementTest, OutputsThatDoNotFollowTheSplitPointCannotBePlaced) {
  testing::BuiltFunction f = build("entry: s; s: t; t: exit; exit:");
  append(f["entry"], "1 t10 = #5");
  append(f["t"], "1 t11 = #6");
  primary(10);
  state_->flags2 |= STATE2_SPLIT_POINT;
  state_->splitPointBlock = f["s"];
  EXPECT_BACKEND_ERROR(placeOutputWrites(state_), BACKEND_ERROR_OUTPUT_PLACEMENT);
}

TEST_F(OutputPlacementTest, PhasePointTests) {
  testing::BuiltFunction f = build("entry: s; s: t; t: exit; exit:");
  // Without a split point no block follows it, whatever the block.
  EXPECT_FALSE(isBlockAfterSplitPoint(state_, f["t"]));
  state_->splitPointBlock = f["s"];
  EXPECT_FALSE(isBlockAfterSplitPoint(state_, f["t"]));
  state_->flags2 |= STATE2_SPLIT_POINT;
  EXPECT_TRUE(isBlockAfterSplitPoint(state_, f["t"]));
  EXPECT_TRUE(isBlockAfterSplitPoint(state_, f["exit"]));
  EXPECT_FALSE(isBlockAfterSplitPoint(state_, f["s"]));
  EXPECT_FALSE(isBlockAfterSplitPoint(state_, nullptr));
  EXPECT_FALSE(isBlockAfterFeedbackPoint(state_, f["t"]));
}

TEST_F(OutputPlacementTest, OnlyFragmentProgramsPlaceOutputs) {
  build("exit:");
  description_.setProgramKind(PROGRAM_KIND_VERTEX);
  EXPECT_BACKEND_INTERNAL_ERROR(placeOutputWrites(state_));
}

}  // namespace
}  // namespace vorna
