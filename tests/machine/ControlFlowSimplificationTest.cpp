// Control-flow simplification, inlining and the partial-write widening: graphs before and
// after, as dumps.
#include <gtest/gtest.h>

#include <algorithm>
#include <regex>
#include <string>

#include "machine/BackendMemory.h"
#include "machine/BlockEdges.h"
#include "machine/ControlFlowSimplification.h"
#include "machine/HwFunction.h"
#include "machine/HwParamClasses.h"
#include "machine/InstructionPlacement.h"
#include "support/MachineBuilder.h"
#include "support/MachineDump.h"
#include "support/MachineInvariants.h"
#include "support/MachineTestKit.h"

namespace vorna {
namespace {

using testing::dumpFunction;

class ControlFlowSimplificationTest : public testing::BackendTest {
protected:
  void SetUp() override {
    BackendTest::SetUp();
    build = testing::MachineBuilder(state_);
  }
  void put(HwBlock* block, const char* line) { appendInstruction(state_, block, build(line)); }
  testing::MachineBuilder build{nullptr};
};

TEST_F(ControlFlowSimplificationTest, UnchangedFunctionsAreLeftAlone) {
  testing::BuiltFunction f = build.buildFunction("entry: a; a: exit; exit:");
  f.function->cfgChanged = 0;
  const std::string before = dumpFunction(f.function);
  EXPECT_EQ(simplifyControlFlow(state_, f.function), 0u);
  EXPECT_EQ(dumpFunction(f.function), before);
}

TEST_F(ControlFlowSimplificationTest, AChainCollapsesWithItsInstructionsInOrder) {
  testing::BuiltFunction f = build.buildFunction("entry: b; b: c; c: exit; exit:");
  put(f["entry"], "1 t1 = t0");
  put(f["b"], "1 t2 = t1");
  put(f["c"], "1 t3 = t2");
  EXPECT_EQ(simplifyControlFlow(state_, f.function), 1u);
  EXPECT_EQ(dumpFunction(f.function),
            "b0 entry exit exit\n"
            "  1 t1 = t0\n"
            "  1 t2 = t1\n"
            "  1 t3 = t2\n");
  EXPECT_EQ(f.function->cfgChanged | f.function->blockEmptied, 0u);
  EXPECT_MACHINE_VALID(state_);
}

TEST_F(ControlFlowSimplificationTest, UnreachableBlocksGoButTheExitStays) {
  testing::BuiltFunction f = build.buildFunction("entry: loop; loop: loop; dead: loop exit; exit:");
  put(f["entry"], "1 t0 = t2");  // keeps the entry from folding into the loop
  put(f["exit"], "1 t1 = t2");
  put(f["loop"], "1 t3 = t4");
  EXPECT_EQ(simplifyControlFlow(state_, f.function), 0u);  // removals alone do not count
  EXPECT_EQ(dumpFunction(f.function),
            "b0 exit exit\n"
            "b1 entry jump b2\n"
            "  1 t0 = t2\n"
            "b2 preds(b1/0 b2/0) jump b2\n"
            "  1 t3 = t4\n");
  EXPECT_EQ(f["loop"]->immediateDominator, f["entry"]);  // dominators were computed
}

TEST_F(ControlFlowSimplificationTest, WhatStays) {
  // b jumps to a block with two predecessors and holds an instruction; p is protected; s
  // jumps to itself; m is empty but carries the third pass mark.
  testing::BuiltFunction f = build.buildFunction("entry: b x; b: j; x: j; j: p; p: s; s: s m; m: y; y: exit; exit:");
  put(f["entry"], "1 t1 = t2");
  put(f["b"], "1 t3 = t2");
  put(f["x"], "1 t4 = t2");
  put(f["j"], "1 t5 = t2");
  put(f["y"], "1 t6 = t2");
  f["m"]->passMarks[2] = 1;
  put(f["p"], "1 t7 = t2");
  state_->splitPointBlock = f["y"];
  // b2 .. b8 are b, x, j, p, s, m, y. j folds into p (one predecessor); m, empty but
  // marked, still folds into y, which has one predecessor, and hands y its mark.
  EXPECT_EQ(simplifyControlFlow(state_, f.function), 1u);
  EXPECT_EQ(dumpFunction(f.function),
            "b0 exit preds(b8/0) exit\n"
            "b1 entry branch b2 b3\n"
            "  1 t1 = t2\n"
            "b2 preds(b1/0) jump b5\n"
            "  1 t3 = t2\n"
            "b3 preds(b1/1) jump b5\n"
            "  1 t4 = t2\n"
            "b8 preds(b6/1) jump b0\n"
            "  1 t6 = t2\n"
            "b5 preds(b2/0 b3/0) jump b6\n"
            "  1 t5 = t2\n"
            "  1 t7 = t2\n"
            "b6 preds(b5/0 b6/0) branch b6 b8\n");
  EXPECT_EQ(f["y"]->passMarks[2], 1u);
  EXPECT_MACHINE_VALID(state_);

  // A block that only jumps to itself stays, and so does the entry in front of it.
  testing::BuiltFunction g = build.buildFunction("entry: s; s: s; exit:", true, "g");
  put(g["entry"], "1 t1 = t2");
  EXPECT_EQ(simplifyControlFlow(state_, g.function), 0u);
  EXPECT_EQ(g.function->blockCount, 3u);
}

TEST_F(ControlFlowSimplificationTest, BranchesWithOneTargetBecomeJumpsAndFold) {
  testing::BuiltFunction f = build.buildFunction("entry: t exit; t: exit; exit:");
  HwBlock* entry = f["entry"];
  retargetBlockEdge(state_, entry, 1, f["t"]);  // both edges now lead to t
  removeJoinSources(state_, f["exit"], 0);
  put(entry, "1 t1 = t0");
  put(f["t"], "1 t2 = t1");
  EXPECT_EQ(simplifyControlFlow(state_, f.function), 1u);
  EXPECT_EQ(dumpFunction(f.function), "b0 entry exit exit\n  1 t1 = t0\n  1 t2 = t1\n");
}

TEST_F(ControlFlowSimplificationTest, AStandAlonePairJoinsWithItsFlagFlipped) {
  testing::BuiltFunction f = build.buildFunction("entry: a; a: b; b: c; c: exit; exit:");
  put(f["entry"], "1 t1 = t0");
  put(f["a"], "262 t2 = t3, t4, #0, t5");
  put(f["b"], "263 t6 = t3, t4, #1, t5");
  put(f["c"], "1 t7 = t2");
  EXPECT_EQ(simplifyControlFlow(state_, f.function), 1u);
  EXPECT_EQ(dumpFunction(f.function),
            "b0 exit preds(b3/0) exit\n"
            "  1 t7 = t2\n"
            "b1 entry jump b3\n"
            "  1 t1 = t0\n"
            "b3 preds(b1/0) jump b0\n"
            "  262 t2 = t3, t4, #1, t5\n");
  EXPECT_MACHINE_VALID(state_);
}

TEST_F(ControlFlowSimplificationTest, EmptyFunctionsLoseTheirCalls) {
  testing::BuiltFunction caller = build.buildFunction("entry: c1; c1: c2; c2: exit; exit:", true, "main");
  HwFunction* unnamed = createFunction(state_, nullptr);
  for (const char* name : {"c1", "c2"}) {
    HwInstruction* call = build("107");
    setCallee(state_, call, unnamed);
    appendInstruction(state_, caller[name], call);
  }
  EXPECT_EQ(caller.function->callCount, 2u);
  EXPECT_EQ(simplifyControlFlow(state_, unnamed), 1u);  // the function is gone with its calls
  EXPECT_EQ(state_->firstFunction, caller.function);
  EXPECT_EQ(caller.function->callCount, 0u);
  EXPECT_EQ(caller.function->blockEmptied, 1u);

  HwFunction* named = createFunction(state_, "kept");
  HwInstruction* call = build("107");
  setCallee(state_, call, named);
  appendInstruction(state_, caller["c1"], call);
  EXPECT_EQ(simplifyControlFlow(state_, named), 0u);
  EXPECT_EQ(named->calls, nullptr);
  EXPECT_EQ(named->cfgChanged, 0u);

  HwFunction* orphan = createFunction(state_, nullptr);  // neither a name nor a call
  EXPECT_BACKEND_INTERNAL_ERROR(simplifyControlFlow(state_, orphan));
}

// A region made straight-line code, as predication leaves it: the then side's instructions
// move to the branch block and its edge 1 goes (the last case is no region). The clean-up that looks only at the touched
// blocks must fold what a scan of the whole function folds, in the same order: the same
// graph, block numbers and record.
TEST_F(ControlFlowSimplificationTest, ACleanUpAroundAChangeMatchesAWholeScan) {
  // Block numbers count on across functions: the dumps are compared from the lowest one.
  const auto renumberBlocks = [](const std::string& dump) {
    const std::regex number("b([0-9]+)");
    std::uint32_t lowest = UINT32_MAX;
    for (std::sregex_iterator it(dump.begin(), dump.end(), number), end; it != end; ++it)
      lowest = std::min<std::uint32_t>(lowest, std::stoul((*it)[1]));
    std::string out;
    std::size_t last = 0;
    for (std::sregex_iterator it(dump.begin(), dump.end(), number), end; it != end; ++it) {
      out += dump.substr(last, it->position() - last) + "b" + std::to_string(std::stoul((*it)[1]) - lowest);
      last = it->position() + it->length();
    }
    return out + dump.substr(last);
  };
  struct Case {
    const char* graph;
    const char* elseSide;  // the block left unreached, or ""
    bool protectMerge;
  };
  const Case cases[] = {
      {"entry: b exit; b: s0 s1; s0: m; s1: m; m: exit; exit:", "s1", false},
      {"entry: b exit; b: s0 m; s0: m; m: exit; exit:", "", false},
      {"entry: b m; b: s0 s1; s0: m; s1: m; m: exit; exit:", "s1", true},
      {"entry: b m; b: s0 m; s0: m; m: exit; exit:", "", true},
      // m keeps one predecessor, which the change did not touch, and that one folds.
      {"entry: b p; b: s0 m; s0: exit; p: m; m: exit; exit:", "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.graph);
    std::string dumps[2];
    CleanupRecord records[2];
    for (int around = 0; around < 2; ++around) {
      testing::BuiltFunction f = build.buildFunction(c.graph, true, around ? "around" : "whole");
      std::uint32_t n = 0;
      for (const auto& [name, block] : f.blocks)
        put(block, ("1 t" + std::to_string(++n) + " = t0").c_str());
      state_->splitPointBlock = c.protectMerge ? f["m"] : nullptr;
      simplifyControlFlow(state_, f.function);
      ASSERT_EQ(f.function->blockCount, f.blocks.size());  // nothing folded before the change
      HwBlock* branch = f["b"];
      HwBlock* thenSide = f["s0"];
      HwBlock* elseSide = c.elseSide[0] != '\0' ? f[c.elseSide] : nullptr;
      while (HwInstruction* inst = thenSide->firstInstruction) {
        removeInstruction(state_, thenSide, inst);
        appendInstruction(state_, branch, inst);
      }
      dropBranchEdge(state_, branch, 1);
      CleanupRecord& record = records[around];
      record = CleanupRecord{{branch, thenSide, elseSide}, {}, 0, false};
      if (around) {
        HwBlock* const changed[3] = {branch, thenSide, f["m"]};
        simplifyControlFlowAround(state_, f.function, &record, changed, 3, elseSide);
      } else {
        simplifyControlFlowRecorded(state_, f.function, &record);
      }
      EXPECT_TRUE(record.treeLeftToCaller);
      dumps[around] = renumberBlocks(dumpFunction(f.function));
    }
    EXPECT_EQ(dumps[1], dumps[0]);
    for (std::uint32_t i = 0; i < 3; ++i) EXPECT_EQ(records[1].watchedRemoved[i], records[0].watchedRemoved[i]);
    EXPECT_EQ(records[1].otherChanges, records[0].otherChanges);
    EXPECT_NE(dumps[0].find("1 t"), std::string::npos);
  }
  state_->splitPointBlock = nullptr;
  EXPECT_MACHINE_VALID(state_);
}

TEST_F(ControlFlowSimplificationTest, InliningMovesTheCalleeIntoTheCallBlocksPlace) {
  testing::BuiltFunction caller = build.buildFunction("entry: c; c: exit; exit:", true, "main");
  testing::BuiltFunction callee = build.buildFunction("entry: exit; exit:", true, nullptr);
  HwFunction* f = callee.function;
  put(callee["entry"], "1 t50 = t51");
  f->outputCount = 2;
  f->outputRegisters = allocateBackendArray<HwInterfaceSlot>(state_, 2);
  f->outputEntries = allocateBackendArray<ChainEntry>(state_, 2);
  f->outputRegisters[0] = HwInterfaceSlot{REG_TEMPORARY, 50, FORMAT_WORD, 3, 0};
  f->outputRegisters[1] = HwInterfaceSlot{REG_TEMPORARY, 60, FORMAT_PACKED, 15, 1};
  // The callee's blocks are b3 (exit) and b4 (entry); the first output already lands in
  // the call's destination, the second needs a vector move.
  HwInstruction* call = build("107 t50, t7 =");
  setCallee(state_, call, f);
  appendInstruction(state_, caller["c"], call);
  inlineFunctionCall(state_, call);
  EXPECT_EQ(state_->firstFunction, caller.function);  // the unnamed callee went with its call
  EXPECT_EQ(dumpFunction(caller.function),
            "b0 exit preds(b3/0) exit\n"
            "b1 entry jump b4\n"
            "b4 preds(b1/0) jump b3\n"
            "  1 t50 = t51\n"
            "b3 preds(b4/0) jump b0\n"
            "  171 t7 = t60:p, -, -, -, -\n");
  EXPECT_MACHINE_VALID(state_);
}

TEST_F(ControlFlowSimplificationTest, ErrataWideningOfPartialWrites) {
  testing::BuiltFunction f = build.buildFunction("entry: exit; exit:");
  struct Case {
    const char* line;
    std::uint32_t live;
    const char* expected;
  } cases[] = {
      {"91 t1.xyz = t2, t3", 7, "91 t1.xyz = t2, t3 {}\n"},
      {"91 t1.y = t2, t3", 2, "91 t1 = t3, t2 {}\n"},     // exchanged, then written whole
      {"75 t1.xy = t2, t3", 3, "75 t1 = t2, t3 {}\n"},
      {"91 t1.xz = t2, t2", 5, "91 t1 = t2, t2 {}\n"},    // symmetric sources need no exchange
      {"76 t1.zw = t2, t3", 12, "76 t1 = t3, t2 {}\n"},
      {"91 t1.xz = t2, t3", 5, "91 t100 = t2, t3 {}\n74 t1.xz = t100:p, t100:p {w1=1}\n"},
      {"76 t1.xy = t2, t3", 15, "76 t101 = t2, t3 {}\n82 t1.xy = t101:h, t101:h {w1=2}\n"},
  };
  state_->temporaryCount = 100;
  for (const Case& c : cases) {
    HwBlock* block = f["entry"];
    HwInstruction* inst = build(c.line);
    inst->liveMasks[0] = c.live;
    appendInstruction(state_, block, inst);
    applyErrataWorkaroundInBlock(state_, block, nullptr);
    std::string out;
    for (HwInstruction* i = block->firstInstruction; i; i = i->blockNext) out += testing::dumpInstruction(i, true) + "\n";
    EXPECT_EQ(out, c.expected) << c.line;
    if (inst->blockNext) {
      EXPECT_EQ(inst->blockNext->liveMasks[0], c.live);
    }
    deleteAllInstructions(state_, block);
  }
  HwInstruction* bad = build("76 t1.y = t2, t3");
  bad->liveMasks[0] = 2;
  appendInstruction(state_, f["entry"], bad);
  EXPECT_BACKEND_INTERNAL_ERROR(applyErrataWorkaroundInBlock(state_, f["entry"], nullptr));
}

}  // namespace
}  // namespace vorna
