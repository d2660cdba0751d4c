// Gradient liveness over hand-made allocated programs: which instructions stay needed for
// a gradient, the sample-rate refusal, and the synchronisation marks.
#include <gtest/gtest.h>

#include "StructureTestKit.h"
#include "machine/BackendError.h"
#include "machine/HwFunction.h"
#include "machine/HwInstruction.h"
#include "machine/HwParamClasses.h"
#include "machine/InstructionPlacement.h"
#include "machine/ProgramDescription.h"
#include "machineopt/phases/GradientLiveness.h"
#include "support/MachineBuilder.h"
#include "support/MachineDump.h"
#include "support/MachineInvariants.h"
#include "support/MachineTestKit.h"

namespace vorna {
namespace {

const HwBlock* lateBlock = nullptr;
std::uint32_t afterSplitIsLateBlock(BackendState*, const HwBlock* block) { return block == lateBlock ? 1 : 0; }

class GradientLivenessTest : public testing::BackendTest {
protected:
  void SetUp() override {
    BackendTest::SetUp();
    build = testing::MachineBuilder(state_);
    state_->temporaryCount = 40;
    state_->internalRegisterCount = 16;
    description_.setProgramKind(PROGRAM_KIND_FRAGMENT);
    state_->description = &description_;
    lateBlock = nullptr;
  }
  testing::BuiltFunction function(const char* text, const char* name = "main") {
    testing::BuiltFunction f = build.buildFunction(text, true, name);
    f.function->index = state_->functionCount++;
    return f;
  }
  HwInstruction* put(HwBlock* block, const char* line) {
    HwInstruction* inst = build(line);
    appendInstruction(state_, block, inst);
    return inst;
  }
  // One line per instruction, with "S" for skippable, "U" for unread predicates and "Y"
  // for the synchronisation mark.
  static std::string dump(const HwBlock* block) {
    std::string out;
    for (const HwInstruction* inst = block->firstInstruction; inst; inst = inst->blockNext) {
      out.append(testing::dumpInstruction(inst));
      if (inst->flags & INST_SKIPPABLE) out.append("  S");
      if (inst->flags & INST_PREDICATES_UNREAD) out.append("  U");
      if (inst->flags & INST_GRADIENT_SYNC) out.append("  Y");
      out.append("\n");
    }
    return out;
  }
  void run() { computeGradientLiveness(state_, &services); }

  ProgramDescription description_{};
  GradientLivenessServices services{afterSplitIsLateBlock, 4, 2, 1};
  testing::MachineBuilder build{nullptr};
};

TEST_F(GradientLivenessTest, WithoutAnalysisTheDescriptorDecides) {
  for (ProgramKind kind : {PROGRAM_KIND_VERTEX, PROGRAM_KIND_FRAGMENT}) {
    description_.setProgramKind(kind);
    state_->optionBits = kind == PROGRAM_KIND_FRAGMENT ? 1u << 23 : 0;
    testing::BuiltFunction f = function("exit:");
    put(f["exit"], "1 t1 = t2");
    put(f["exit"], "20 t3 = t1, t1");
    run();
    EXPECT_EQ(dump(f["exit"]), "1 t1 = t2  S\n20 t3 = t1, t1\n") << kind;
  }
}

TEST_F(GradientLivenessTest, OnlyWhatFeedsAGradientStaysNeeded) {
  testing::BuiltFunction f = function("entry: exit; exit:");
  put(f["entry"], "4 t1 = #7");
  put(f["entry"], "1 t2 = t1");
  put(f["entry"], "1 t5 = t1");  // read by nothing that matters
  put(f["exit"], "1 t3 = t2");
  put(f["exit"], "20 t4 = t3, t3");
  put(f["exit"], "1 t6 = t4");  // after the gradient
  run();
  EXPECT_EQ(dump(f["entry"]), "4 t1 = #7\n1 t2 = t1\n1 t5 = t1  S\n");
  EXPECT_EQ(dump(f["exit"]), "1 t3 = t2\n20 t4 = t3, t3\n1 t6 = t4  S\n");
}

TEST_F(GradientLivenessTest, APredicatedDefinitionKeepsTheOlderValueNeeded) {
  testing::BuiltFunction f = function("exit:");
  put(f["exit"], "1 t1 = t2");
  put(f["exit"], "(p1) 1 t1 = t3");
  put(f["exit"], "20 t4 = t1, t1");
  run();
  EXPECT_EQ(dump(f["exit"]), "1 t1 = t2\n(p1) 1 t1 = t3\n20 t4 = t1, t1\n");
}

TEST_F(GradientLivenessTest, ADivergentBranchNeedsItsPredicate) {
  for (std::uint32_t divergent : {0u, 1u}) {
    testing::BuiltFunction f = function("entry: a b; a: exit; b: exit; exit:");
    testing::branchOn(state_, f["entry"], 2, f["a"], f["b"], 0);
    put(f["entry"], "1 t1 = t2");
    put(f["entry"], "27 p2 = t1, #0");
    state_->divergentBranchCount = divergent;
    run();
    // With uniform branches the branch's predicate counts as read by nobody.
    EXPECT_EQ(dump(f["entry"]), divergent ? "1 t1 = t2\n27 p2 = t1, #0\n" : "1 t1 = t2  S\n27 p2 = t1, #0  S  U\n")
        << divergent;
  }
}

TEST_F(GradientLivenessTest, ALoopReachesAFixedPoint) {
  // t1 is carried round the loop and read by the gradient after it.
  testing::BuiltFunction f = function("entry: loop; loop: loop exit; exit:");
  testing::branchOn(state_, f["loop"], 1, f["loop"], f["exit"], 0);
  put(f["entry"], "4 t2 = #1");
  put(f["loop"], "1 t1 = t2");
  put(f["loop"], "1 t2 = t3");
  put(f["exit"], "20 t4 = t1, t1");
  run();
  EXPECT_EQ(dump(f["entry"]), "4 t2 = #1\n");
  EXPECT_EQ(dump(f["loop"]), "1 t1 = t2\n1 t2 = t3\n");
}

TEST_F(GradientLivenessTest, ACallCarriesTheNeedIntoItsCallee) {
  testing::BuiltFunction callee = function("exit:", "helper");
  put(callee["exit"], "1 t1 = t2");
  put(callee["exit"], "1 t5 = t2");
  testing::BuiltFunction f = function("entry: exit; exit:");
  HwInstruction* call = build("107");
  appendInstruction(state_, f["entry"], call);
  setCallee(state_, call, callee.function);
  put(f["exit"], "20 t4 = t1, t1");
  run();
  EXPECT_EQ(dump(callee["exit"]), "1 t1 = t2\n1 t5 = t2  S\n");
}

TEST_F(GradientLivenessTest, AGradientInTheSampleRatePhaseIsRefused) {
  // The gradient itself is never skippable; what it reads in the late block is.
  testing::BuiltFunction f = function("entry: exit; exit:");
  put(f["entry"], "1 t1 = t2");
  put(f["exit"], "1 t3 = t1");
  put(f["exit"], "20 t4 = t3, t3");
  lateBlock = f["exit"];
  // Accepted while the core runs the sample-rate phase per pixel.
  revision_.errataWords[1] = 0;
  run();
  revision_.errataWords[1] = 1;
  EXPECT_BACKEND_ERROR(run(), BACKEND_ERROR_USER);
  // Before the split point it is accepted.
  lateBlock = nullptr;
  run();
  EXPECT_EQ(dump(f["entry"]), "1 t1 = t2\n");
  EXPECT_EQ(dump(f["exit"]), "1 t3 = t1\n20 t4 = t3, t3\n");
}

TEST_F(GradientLivenessTest, BrokenRecordsStopTheBackEnd) {
  testing::BuiltFunction f = function("exit:");
  put(f["exit"], "1 t1 = t2");
  put(f["exit"], "20 t4 = t1, p7");  // predicate 7 cannot be tracked
  EXPECT_BACKEND_INTERNAL_ERROR(run());
  state_->flags |= 1u << 14;  // a kill, but the kill list does not start with 1
  services.killListFirstWord = 0;
  state_->mainFunction = f.function;
  EXPECT_BACKEND_INTERNAL_ERROR(run());
}

TEST_F(GradientLivenessTest, SyncMarksGoOnACarrierOrANewNoOperation) {
  testing::BuiltFunction f = function("exit:");
  put(f["exit"], "20 t4 = t1, t1");  // first: nothing before it
  put(f["exit"], "1 t2 = t4");       // a carrier before the next gradient
  put(f["exit"], "20 t5 = t2, t2");
  markGradientSyncPoints(state_, f["exit"]);
  EXPECT_EQ(dump(f["exit"]), "118 - =  Y\n20 t4 = t1, t1\n1 t2 = t4  Y\n20 t5 = t2, t2\n");
  EXPECT_MACHINE_VALID(state_);
  // A later independent carrier moves up in front of the gradient instead; one that reads
  // the gradient's result, or is passed by it, cannot.
  testing::BuiltFunction h = function("exit:", "moved");
  put(h["exit"], "20 t4 = t1, t1");
  put(h["exit"], "1 t9 = t4");
  put(h["exit"], "1 t7 = t8");
  markGradientSyncPoints(state_, h["exit"]);
  EXPECT_EQ(dump(h["exit"]), "1 t7 = t8  Y\n20 t4 = t1, t1\n1 t9 = t4\n");
  EXPECT_MACHINE_VALID(state_);
  // Marks are off when the state says so.
  testing::BuiltFunction g = function("exit:", "other");
  put(g["exit"], "20 t4 = t1, t1");
  state_->flags |= 1u << 28;
  markGradientSyncPoints(state_, g["exit"]);
  EXPECT_EQ(dump(g["exit"]), "20 t4 = t1, t1\n");
}

}  // namespace
}  // namespace vorna
