// Program liveness: dead instructions go, preserved pass-through channels stay live, calls
// whose callee computes nothing used are removed, and other functions keep type 9 live.
#include <gtest/gtest.h>

#include "ChainFixture.h"
#include "machine/BackendMemory.h"
#include "machine/HwParamClasses.h"
#include "machine/ImplicitRegisterGroup.h"
#include "machine/InstructionPlacement.h"
#include "machine/Liveness.h"
#include "machine/OperandEditing.h"
#include "machine/RegisterSet.h"

namespace vorna {
namespace {

using testing::dumpBlock;

class LivenessTest : public testing::ChainTest {
protected:
  void SetUp() override {
    ChainTest::SetUp();
    // Liveness rewrites operands by itself; chains stay out of these programs.
    dropTemporaryAndArrayChains(state_);
    dropRegisterChains(state_, REG_PREDICATE);
    main_ = build.buildFunction("entry: a; a: exit; exit:", true, "main");
    state_->mainFunction = main_.function;
  }
  HwInstruction* place(HwBlock* block, const char* line) {
    HwInstruction* inst = build(line);
    appendInstruction(state_, block, inst);
    return inst;
  }
  // The main function's result: temporary t live at its end with `mask`.
  void keepLiveAtEnd(std::uint32_t t, std::uint32_t mask) {
    auto* group = allocateBackendArray<ImplicitRegisterGroup>(state_, 1);
    group->elementType = REG_TEMPORARY;
    group->elementNumbers = allocateBackendArray<std::uint32_t>(state_, 1);
    group->elementNumbers[0] = t;
    group->elementFormats = allocateBackendArray<std::uint32_t>(state_, 1);
    group->elementMasks = allocateBackendArray<std::uint32_t>(state_, 1);
    group->elementMasks[0] = mask;
    group->elementEntries = allocateBackendArray<ChainEntry>(state_, 1);
    group->usesFlag = 1;
    group->program = 1;
    group->count = 1;
    group->next = state_->implicitGroupsHead;
    state_->implicitGroupsHead = group;
  }

  testing::BuiltFunction main_;
};

TEST_F(LivenessTest, DeadCodeGoesAndPassThroughChannelsStay) {
  HwBlock* a = main_["a"];
  place(a, "1 t1 = t2");          // never read
  place(a, "1 t5 = t6");          // read only through the preserved channels below
  HwInstruction* partial = place(a, "1 t3.x = t4");
  HwArgument kept = build.argument("t5");
  setPreservedSource(state_, partial, 0, &kept);
  place(a, "1 t7 = t7");          // a move onto itself
  keepLiveAtEnd(3, 15);
  computeProgramLiveness(state_, false);
  EXPECT_EQ(dumpBlock(a), "b2 preds(b1/0) jump b0\n  1 t5 = t6\n  1 t3.x = t4\n");
  EXPECT_EQ(a->firstInstruction->liveMasks[0], 14u);
  EXPECT_EQ(getRegisterChannels(state_, main_.function->registers, REG_TEMPORARY, 6, 0), 14u);
  EXPECT_EQ(getRegisterChannels(state_, main_.function->registers, REG_TEMPORARY, 4, 0), 1u);  // a move reads x
  EXPECT_EQ(getRegisterChannels(state_, a->registers, REG_TEMPORARY, 3, 0), 15u);
}

// A branch above a loop that settles (a transfer finds its live set unchanged) and a loop
// of two blocks that still changes: the branch is transferred after the first loop settled,
// and a predicate past the sets' first chunk (512 predicates) read in that loop must still
// be live out of the branch and into the function.
TEST_F(LivenessTest, PredicatesPastTheFirstChunkStayLiveWhenALoopSettles) {
  testing::BuiltFunction f = build.buildFunction("entry: x; x: a b; a: a exit; b: c; c: b exit; exit:", true, "main");
  state_->mainFunction = f.function;
  place(f["a"], "(p600) 1 t1 = t2");
  place(f["b"], "1 t1 = t3");
  place(f["c"], "1 t3 = t4");
  keepLiveAtEnd(1, 15);
  computeProgramLiveness(state_, false);
  for (const char* block : {"entry", "x", "a"}) {
    SCOPED_TRACE(block);
    ASSERT_NE(f[block]->registers, nullptr);
    EXPECT_NE(getRegisterChannels(state_, f[block]->registers, REG_PREDICATE, 600, 0), 0u);
  }
  EXPECT_NE(getRegisterChannels(state_, f.function->registers, REG_PREDICATE, 600, 0), 0u);
}

// A second run whose live-out needs less than the first one's: the block the first run
// left as it was is walked again, takes the smaller live masks (a move still writes its
// whole register) and loses what is no longer needed.
struct RerunCase {
  std::uint32_t secondMask;
  const char* expected;
};

class LivenessRerunTest : public LivenessTest, public ::testing::WithParamInterface<RerunCase> {};

TEST_P(LivenessRerunTest, RemovesWhatItsOwnLiveSetLeavesUnneeded) {
  HwBlock* a = main_["a"];
  place(a, "1 t3 = t4");
  HwInstruction* later = place(a, "1 t5 = t6");
  keepLiveAtEnd(3, 15);
  keepLiveAtEnd(5, 15);
  computeProgramLiveness(state_, false);
  EXPECT_EQ(dumpBlock(a), "b2 preds(b1/0) jump b0\n  1 t3 = t4\n  1 t5 = t6\n");
  state_->implicitGroupsHead->elementMasks[0] = GetParam().secondMask;
  computeProgramLiveness(state_, false);
  EXPECT_EQ(dumpBlock(a), GetParam().expected);
  if (GetParam().secondMask != 0) {
    EXPECT_EQ(later->liveMasks[0], GetParam().secondMask);
  }
  EXPECT_EQ(getRegisterChannels(state_, main_.function->registers, REG_TEMPORARY, 6, 0), GetParam().secondMask);
}

INSTANTIATE_TEST_SUITE_P(SecondLiveOut, LivenessRerunTest,
                         ::testing::Values(RerunCase{15, "b2 preds(b1/0) jump b0\n  1 t3 = t4\n  1 t5 = t6\n"},
                                           RerunCase{1, "b2 preds(b1/0) jump b0\n  1 t3 = t4\n  1 t5 = t6\n"},
                                           RerunCase{0, "b2 preds(b1/0) jump b0\n  1 t3 = t4\n"}));

TEST_F(LivenessTest, DeadCallsGoAndOtherFunctionsKeepType9) {
  // Callers are older than their callees, as program preparation orders them.
  testing::BuiltFunction caller = build.buildFunction("entry: c d; c: exit; d: exit; exit:", true, "calls");
  testing::BuiltFunction busy = build.buildFunction("entry: exit; exit:", true, "busy");
  testing::BuiltFunction idle = build.buildFunction("entry: exit; exit:", true, "idle");
  state_->mainFunction = caller.function;
  busy.function->outputCount = 1;
  busy.function->outputRegisters = allocateBackendArray<HwInterfaceSlot>(state_, 1);
  busy.function->outputRegisters[0] = HwInterfaceSlot{REG_TEMPORARY, 2, FORMAT_WORD, 15, 0};
  place(busy["entry"], "1 r9.0 = t1");  // type 9 is live at the end of every other function
  place(busy["entry"], "1 t2 = t3");    // the call's result
  place(busy["entry"], "1 t6 = t7");    // dead
  place(idle["entry"], "1 t4 = t5");    // dead, so the call to it computes nothing
  HwInstruction* keptCall = build("107 t10 =");
  setCallee(state_, keptCall, busy.function);
  appendInstruction(state_, caller["c"], keptCall);
  HwInstruction* deadCall = build("107 =");
  setCallee(state_, deadCall, idle.function);
  appendInstruction(state_, caller["d"], deadCall);
  keepLiveAtEnd(10, 15);
  computeProgramLiveness(state_, false);
  EXPECT_EQ(keptCall->block, caller["c"]);
  EXPECT_EQ(caller["d"]->firstInstruction, nullptr);
  std::string expected = testing::numbered("b", busy["entry"]->id);
  expected.append(" entry jump ").append(testing::numbered("b", busy["exit"]->id));
  expected.append("\n  1 r9.0 = t1\n  1 t2 = t3\n");
  EXPECT_EQ(dumpBlock(busy["entry"]), expected);
  EXPECT_EQ(idle["entry"]->firstInstruction, nullptr);
  EXPECT_EQ(getRegisterChannels(state_, busy.function->registers, REG_TEMPORARY, 3, 0), 15u);
}

TEST_F(LivenessTest, InstructionStepDetails) {
  HwBlock* a = main_["a"];
  RegisterSet live;
  initRegisterSet(&live);
  // Destinations of type 22 always count as live, type 27 never.
  EXPECT_EQ(applyInstructionLiveness(state_, a, build("1 r22.0 = t1"), &live, false), 0u);
  EXPECT_EQ(getRegisterChannels(state_, &live, REG_TEMPORARY, 1, 0), 15u);
  EXPECT_EQ(applyInstructionLiveness(state_, a, build("1 _ = t2"), &live, false), 1u);
  // A predicated live instruction passes its whole live mask through.
  HwInstruction* guarded = build("(p1) 1 t3.x = t4");
  HwArgument kept = build.argument("t5");
  setPreservedSource(state_, guarded, 0, &kept);
  setRegisterChannels(state_, &live, REG_TEMPORARY, 3, 0, 15);
  EXPECT_EQ(applyInstructionLiveness(state_, a, guarded, &live, false), 0u);
  EXPECT_EQ(getRegisterChannels(state_, &live, REG_TEMPORARY, 5, 0), 15u);
  EXPECT_EQ(getRegisterChannels(state_, &live, REG_PREDICATE, 1, 0), 15u);
  EXPECT_EQ(getRegisterChannels(state_, &live, REG_TEMPORARY, 3, 0), 0u);  // killed
  // The lock and release read and kill nothing.
  EXPECT_EQ(applyInstructionLiveness(state_, a, build("273 t6 = t7"), &live, false), 0u);
  EXPECT_EQ(getRegisterChannels(state_, &live, REG_TEMPORARY, 7, 0), 0u);
  EXPECT_BACKEND_INTERNAL_ERROR(applyInstructionLiveness(state_, a, build("107 ="), &live, false));
  clearRegisterSet(state_, &live);
}

}  // namespace
}  // namespace vorna
