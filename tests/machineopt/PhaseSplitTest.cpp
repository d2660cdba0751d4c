// The phase split and the flow-control structuring of whole functions: graphs before and
// after as dumps in depth-first order.
#include <gtest/gtest.h>

#include "StructureTestKit.h"
#include "machine/InstructionPlacement.h"
#include "machineopt/structure/PhaseSplit.h"
#include "support/MachineBuilder.h"
#include "support/MachineDump.h"
#include "support/MachineInvariants.h"
#include "support/MachineTestKit.h"

namespace vorna {
namespace {

using testing::dumpStructured;

// Builds a main function from a text graph and runs the whole pass on it. In the expected dumps,
// blocks of the source graph keep their names and blocks made by the pass are n1, n2 and so on.
class PhaseSplitTest : public testing::BackendTest {
protected:
  void SetUp() override {
    BackendTest::SetUp();
    build = testing::MachineBuilder(state_);
    // The temporaries and predicates the pass makes are numbered from 100 on.
    state_->temporaryCount = 100;
    // Keeps the predicates made by the pass apart from p5, p6 and p7, on which the tests branch.
    state_->predicateCount = 100;
  }
  testing::BuiltFunction mainFunction(const char* text) {
    testing::BuiltFunction f = build.buildFunction(text, true, "main");
    // The pass is given only the state, so it finds the function to split through this pointer.
    state_->mainFunction = f.function;
    return f;
  }
  // Appends at the end, so the order of calls is the order of instructions in the block.
  void put(HwBlock* block, const char* line) { appendInstruction(state_, block, build(line)); }
  // Walks the function list of the state; a count of 1 after the pass shows that no separate phase
  // function was left behind.
  std::uint32_t functionCount() const {
    std::uint32_t n = 0;
    for (HwFunction* f = state_->firstFunction; f; f = f->next) ++n;
    return n;
  }
  testing::MachineBuilder build{nullptr};
};

// With no branch there is nothing to structure, so neither a control temporary nor a second
// function may appear.
TEST_F(PhaseSplitTest, ASingleBlockMainIsLeftAsItIs) {
  testing::BuiltFunction f = mainFunction("exit:");
  put(f["exit"], "6 t1 = t2, t3");
  splitProgramPhases(state_, nullptr);
  EXPECT_EQ(dumpStructured(f.function, f), "exit (exit)\n  6 t1 = t2, t3\n");
  EXPECT_EQ(state_->flowControlTemporaryMade, 0u);
  EXPECT_EQ(functionCount(), 1u);
  EXPECT_MACHINE_VALID(state_);
}

// Several blocks alone do not call for flow control: the chain keeps its blocks and makes no t100.
TEST_F(PhaseSplitTest, AStraightChainGetsNoFlowControl) {
  testing::BuiltFunction f = mainFunction("entry: a; a: exit; exit:");
  put(f["a"], "6 t1 = t2, t3");
  splitProgramPhases(state_, nullptr);
  EXPECT_EQ(dumpStructured(f.function, f), "entry -> a\na -> exit\n  6 t1 = t2, t3\nexit (exit)\n");
  EXPECT_EQ(state_->flowControlTemporaryMade, 0u);
  EXPECT_MACHINE_VALID(state_);
}

// The pattern for an if with two arms: t100 starts as 0, 262 opens the bracket in front of the
// first arm, 263 switches to the second and 266 closes it. Each arm runs on into the next control
// block, and the branches on 262 and 263 skip an arm. The #0 on 262 goes with the arm that was the
// first target of the branch.
TEST_F(PhaseSplitTest, ADiamondIsOneBracket) {
  testing::BuiltFunction f = mainFunction("entry: a b; a: join; b: join; join: exit; exit:");
  testing::branchOn(state_, f["entry"], 5, f["a"], f["b"], 0);
  put(f["a"], "1 t1 = #1");
  put(f["b"], "1 t1 = #2");
  splitProgramPhases(state_, nullptr);
  // No block is copied; the join follows the closing block.
  EXPECT_EQ(dumpStructured(f.function, f),
            "entry -> n1\n"
            "  1 t100 = #0\n"
            "n1 ?p5/0 -> a n2\n"
            "  262 t100 = t100, p5, #0, #1\n"
            "a -> n2\n"
            "  1 t1 = #1\n"
            "n2 ?p5/0 -> b n3\n"
            "  263 t100 = t100, #0, #1, #1\n"
            "b -> n3\n"
            "  1 t1 = #2\n"
            "n3 -> join\n"
            "  266 t100, - = t100, #1\n"
            "join -> exit\n"
            "exit (exit)\n");
  // One control temporary serves the whole function, whatever the number of brackets.
  EXPECT_EQ(state_->flowControlTemporaryMade, 1u);
  EXPECT_MACHINE_VALID(state_);
}

TEST_F(PhaseSplitTest, AOneArmedIfKeepsTheFlagOfItsSide) {
  // The join post-dominates the branch, so its side gives no arm.
  testing::BuiltFunction f = mainFunction("entry: join a; a: join; join: exit; exit:");
  // The arm a is the second target here, so its 262 carries #1 where the diamond's carries #0.
  // There is no second arm and therefore no 263.
  testing::branchOn(state_, f["entry"], 5, f["join"], f["a"], 0);
  put(f["a"], "1 t1 = #1");
  splitProgramPhases(state_, nullptr);
  EXPECT_EQ(dumpStructured(f.function, f), "entry -> n1\n"
            "  1 t100 = #0\n"
            "n1 ?p5/0 -> a n2\n"
            "  262 t100 = t100, p5, #1, #1\n"
            "a -> n2\n"
            "  1 t1 = #1\n"
            "n2 -> join\n"
            "  266 t100, - = t100, #1\n"
            "join -> exit\n"
            "exit (exit)\n");
  EXPECT_MACHINE_VALID(state_);
}

// The block tail is reached from a and from b, but brackets must nest, so one block cannot lie in
// both arms. The first arm gets the copy n4, and the original tail stays in the arm of b.
TEST_F(PhaseSplitTest, ASharedTailIsCopiedForTheFirstArm) {
  testing::BuiltFunction f = mainFunction("entry: a b; a: c tail; b: tail; c: join; tail: join; join: exit; exit:");
  testing::branchOn(state_, f["entry"], 5, f["a"], f["b"], 0);
  // The inner branch gets its own bracket (n2, n3, n5) on p6, which closes before n6 switches the
  // outer one to b.
  testing::branchOn(state_, f["a"], 6, f["c"], f["tail"], 0);
  // Marks the block, so the copy can be recognised: "1 t1 = #7" must appear twice in the dump.
  put(f["tail"], "1 t1 = #7");
  splitProgramPhases(state_, nullptr);
  EXPECT_EQ(dumpStructured(f.function, f), "entry -> n1\n"
            "  1 t100 = #0\n"
            "n1 ?p5/0 -> a n6\n"
            "  262 t100 = t100, p5, #0, #1\n"
            "a -> n2\n"
            "n2 ?p6/0 -> c n3\n"
            "  262 t100 = t100, p6, #0, #1\n"
            "c -> n3\n"
            "n3 ?p6/0 -> n4 n5\n"
            "  263 t100 = t100, #0, #1, #1\n"
            "n4 -> n5\n"
            "  1 t1 = #7\n"
            "n5 -> n6\n"
            "  266 t100, - = t100, #1\n"
            "n6 ?p5/0 -> b n7\n"
            "  263 t100 = t100, #0, #1, #1\n"
            "b -> tail\n"
            "tail -> n7\n"
            "  1 t1 = #7\n"
            "n7 -> join\n"
            "  266 t100, - = t100, #1\n"
            "join -> exit\n"
            "exit (exit)\n");
  EXPECT_MACHINE_VALID(state_);
}

// 267 stands in front of the loop, 268 and 265 at its end, and 265 makes the predicate that leads
// back to h. The exit test in h becomes a bracket around 264, which leaves the loop by jumping to
// n7, the block of 265. The exit is the second target of the branch, hence the #1 on 262.
TEST_F(PhaseSplitTest, AWhileLoopIsWrappedInLoopControl) {
  testing::BuiltFunction f = mainFunction("entry: h; h: body after; body: h; after: exit; exit:");
  testing::branchOn(state_, f["h"], 5, f["body"], f["after"], 0);
  put(f["body"], "6 t1 = t1, #1");
  // No binding callback is given, so the level count 3 for 264 has to be loaded into t101 by an
  // opcode 4 of its own.
  splitProgramPhases(state_, nullptr);
  EXPECT_EQ(dumpStructured(f.function, f), "entry -> n1\n"
            "  1 t100 = #0\n"
            "n1 -> h\n"
            "  267 t100 = t100, #0, #1, #2\n"
            "h -> n2\n"
            "n2 ?p5/0 -> n3 n5\n"
            "  262 t100 = t100, p5, #1, #1\n"
            "n3 -> n4\n"
            "  4 t101 = #3\n"
            "n4 ! ?/0 -> n5 n7\n"
            "  264 t100 = t100, #0, #1, t101\n"
            "n5 -> body\n"
            "  266 t100, - = t100, #1\n"
            "body -> n6\n"
            "  6 t1 = t1, #1\n"
            "n6 -> n7\n"
            "  268 t100 = t100, #0, #1, #0 [b]\n"
            "n7 ?p101/1 -> h n8\n"
            "  265 t100, p101 = t100, #0, #1, #2\n"
            "n8 -> after\n"
            "after -> exit\n"
            "exit (exit)\n");
  EXPECT_MACHINE_VALID(state_);
}

// The only exit is at the latch, so no bracket and no 264 are needed: 265 takes p5 directly. Its
// #0 says that the first target, h, continues the loop; the while loop has the constant pair #0,
// #1 there instead.
TEST_F(PhaseSplitTest, ADoWhileLoopEndsOnTheLatchPredicate) {
  testing::BuiltFunction f = mainFunction("entry: h; h: latch; latch: h after; after: exit; exit:");
  testing::branchOn(state_, f["latch"], 5, f["h"], f["after"], 0);
  put(f["h"], "6 t1 = t1, #1");
  splitProgramPhases(state_, nullptr);
  EXPECT_EQ(dumpStructured(f.function, f), "entry -> n1\n"
            "  1 t100 = #0\n"
            "n1 -> h\n"
            "  267 t100 = t100, #0, #1, #2\n"
            "h -> latch\n"
            "  6 t1 = t1, #1\n"
            "latch -> n2\n"
            "n2 -> n3\n"
            "  268 t100 = t100, #0, #1, #0 [b]\n"
            "n3 ?p101/1 -> h n4\n"
            "  265 t100, p101 = t100, p5, #0, #2\n"
            "n4 -> after\n"
            "after -> exit\n"
            "exit (exit)\n");
  EXPECT_MACHINE_VALID(state_);
}

// A structured loop ends in one place, so each exit first stores where it was heading. The exit of
// h sets t100 to 0 for out1, and the exit of b1 sets it to 1 for out2. After the loop, 27 tests
// t100 against 0 and a one-armed bracket runs out2 only for 1; out1 follows either way. The
// selector takes t100, so the control temporary is t101 here.
TEST_F(PhaseSplitTest, TwoExitTargetsDispatchOnASelector) {
  testing::BuiltFunction f = mainFunction("entry: h; h: b1 out1; b1: h out2; out2: out1; out1: exit; exit:");
  testing::branchOn(state_, f["h"], 5, f["b1"], f["out1"], 0);
  testing::branchOn(state_, f["b1"], 6, f["h"], f["out2"], 0);
  // Shows that out2 lands inside the bracket after the loop and not in the loop.
  put(f["out2"], "1 t1 = #2");
  splitProgramPhases(state_, nullptr);
  EXPECT_EQ(dumpStructured(f.function, f), "entry -> n1\n"
            "  1 t101 = #0\n"
            "n1 -> h\n"
            "  267 t101 = t101, #0, #1, #2\n"
            "h -> n2\n"
            "n2 ?p5/0 -> n3 n6\n"
            "  262 t101 = t101, p5, #1, #1\n"
            "n3 -> n4\n"
            "  1 t100 = #0\n"
            "n4 -> n5\n"
            "  4 t102 = #3\n"
            "n5 ! ?/0 -> n6 n13\n"
            "  264 t101 = t101, #0, #1, t102\n"
            "n6 -> b1\n"
            "  266 t101, - = t101, #1\n"
            "b1 -> n7\n"
            "n7 ?p6/0 -> n8 n11\n"
            "  262 t101 = t101, p6, #1, #1\n"
            "n8 -> n9\n"
            "  1 t100 = #1\n"
            "n9 -> n10\n"
            "  4 t103 = #3\n"
            "n10 ! ?/0 -> n11 n13\n"
            "  264 t101 = t101, #0, #1, t103\n"
            "n11 -> n12\n"
            "  266 t101, - = t101, #1\n"
            "n12 -> n13\n"
            "  268 t101 = t101, #0, #1, #0 [b]\n"
            "n13 ?p102/1 -> h n14\n"
            "  265 t101, p102 = t101, #0, #1, #2\n"
            "n14 -> n15\n"
            "n15 -> n16\n"
            "  27 p100 = t100, #0\n"
            "n16 ?p100/0 -> out2 n17\n"
            "  262 t101 = t101, p100, #1, #1\n"
            "out2 -> n17\n"
            "  1 t1 = #2\n"
            "n17 -> out1\n"
            "  266 t101, - = t101, #1\n"
            "out1 -> exit\n"
            "exit (exit)\n");
  EXPECT_MACHINE_VALID(state_);
}

// The edge from b1 to exit does not count as a second loop exit, so there is no selector. It
// becomes a 264 with level count 4, where a plain loop exit has 3, and it leads past the loop to
// n9, whose 272 stands just before exit. The regular exit in b2 still ends the loop through p6 in
// 265.
TEST_F(PhaseSplitTest, AReturnInsideALoopBecomesAnExit) {
  testing::BuiltFunction f = mainFunction("entry: h; h: b1; b1: b2 exit; b2: h after; after: exit; exit:");
  testing::branchOn(state_, f["b1"], 5, f["b2"], f["exit"], 0);
  testing::branchOn(state_, f["b2"], 6, f["h"], f["after"], 0);
  put(f["h"], "6 t1 = t1, #1");
  splitProgramPhases(state_, nullptr);
  EXPECT_EQ(dumpStructured(f.function, f), "entry -> n1\n"
            "  1 t100 = #0\n"
            "n1 -> h\n"
            "  267 t100 = t100, #0, #1, #2\n"
            "h -> b1\n"
            "  6 t1 = t1, #1\n"
            "b1 -> n2\n"
            "n2 ?p5/0 -> n3 n5\n"
            "  262 t100 = t100, p5, #1, #1\n"
            "n3 -> n4\n"
            "  4 t101 = #4\n"
            "n4 ! ?/0 -> n5 n9\n"
            "  264 t100 = t100, #0, #1, t101\n"
            "n5 -> b2\n"
            "  266 t100, - = t100, #1\n"
            "b2 -> n6\n"
            "n6 -> n7\n"
            "  268 t100 = t100, #0, #1, #0 [b]\n"
            "n7 ?p101/1 -> h n8\n"
            "  265 t100, p101 = t100, p6, #0, #2\n"
            "n8 -> after\n"
            "after -> n9\n"
            "n9 -> exit\n"
            "  272 t100, - = t100, #1\n"
            "exit (exit)\n");
  EXPECT_MACHINE_VALID(state_);
}

TEST_F(PhaseSplitTest, FeedbackAndSplitPhasesAreRejoined) {
  testing::BuiltFunction f = mainFunction("entry: fb; fb: f1; f1: b; b: s; s: c; c: exit; exit:");
  const char* lines[] = {"1 t1 = #1", "1 t2 = #2", "1 t3 = #3", "1 t4 = #4", "1 t5 = #5", "1 t6 = #6", "1 t7 = #7"};
  const char* names[] = {"entry", "fb", "f1", "b", "s", "c", "exit"};
  // One numbered instruction per block shows where each block's contents went: t1 moves to the new
  // entry n1, t4 to n2, and t6 joins t7 in exit.
  for (int i = 0; i < 7; ++i) put(f[names[i]], lines[i]);
  state_->flags |= STATE_OUTPUT_WRITE_BLOCK;
  // The block is given together with its flag bit, as is the split point below.
  state_->outputWriteBlock = f["fb"];
  state_->flags2 |= STATE2_SPLIT_POINT;
  state_->splitPointBlock = f["s"];
  splitProgramPhases(state_, nullptr);
  // Main is read from the state after the pass, not from the function that was built before it.
  EXPECT_EQ(dumpStructured(state_->mainFunction, f), "n1 -> fb\n"
            "  1 t1 = #1\n"
            "fb -> f1\n"
            "  1 t2 = #2\n"
            "f1 -> n2\n"
            "  1 t3 = #3\n"
            "n2 -> s\n"
            "  1 t4 = #4\n"
            "s -> exit\n"
            "  1 t5 = #5\n"
            "exit (exit)\n"
            "  1 t6 = #6\n"
            "  1 t7 = #7\n");
  EXPECT_EQ(functionCount(), 1u);
  EXPECT_EQ(state_->outputWriteBlock, f["fb"]);
  // The successor of the output write block is recorded as well, and both must still point at
  // blocks of the rejoined function.
  EXPECT_EQ(state_->outputWriteBlock2, f["f1"]);
  EXPECT_EQ(state_->splitPointBlock, f["s"]);
  EXPECT_MACHINE_VALID(state_);
}

// A constant binding that holds the level count 4 in secondary register 7.
std::uint32_t levelFourInRegister(BackendState*, std::uint32_t value, std::uint32_t* type, std::uint32_t* number) {
  // 0 means that no binding holds the value, and the pass then has to load it itself.
  if (value != 4) return 0;
  // Either result pointer may be null, when a caller wants only the answer.
  if (type) *type = 3;
  if (number) *number = 7;
  return 1;
}

// The graph is that of the return inside a loop, whose 264 needs the level count 4. The callback
// offers just that value, so the operand becomes r3.7 in place of a loaded temporary.
TEST_F(PhaseSplitTest, LevelCountsComeFromBindingsOrGetLoaders) {
  testing::BuiltFunction f = mainFunction("entry: h; h: b1; b1: b2 exit; b2: h after; after: exit; exit:");
  testing::branchOn(state_, f["b1"], 5, f["b2"], f["exit"], 0);
  testing::branchOn(state_, f["b2"], 6, f["h"], f["after"], 0);
  splitProgramPhases(state_, levelFourInRegister);
  EXPECT_EQ(testing::dumpOpcodeList(state_, 264), "#10 264 t100 = t100, #0, #1, r3.7\n");
  // No opcode 4 may be left, since the only level count came from the binding.
  EXPECT_EQ(testing::dumpOpcodeList(state_, 4), "");
}

// The phases are cut at s, which works only if one edge leaves it. With both a and exit as
// successors the pass must stop with an internal error.
TEST_F(PhaseSplitTest, ASplitBlockWithTwoSuccessorsIsAnInternalError) {
  testing::BuiltFunction f = mainFunction("entry: s; s: a exit; a: exit; exit:");
  state_->flags2 |= STATE2_SPLIT_POINT;
  state_->splitPointBlock = f["s"];
  EXPECT_BACKEND_INTERNAL_ERROR(splitProgramPhases(state_, nullptr));
}

// Here f1 leads straight to s, with no block like b of the rejoining test between them. The phase
// in the middle is still made, as the empty n2, and joined back in order.
TEST_F(PhaseSplitTest, ASplitRightAfterTheFeedbackLeavesAnEmptyPhase) {
  testing::BuiltFunction f = mainFunction("entry: fb; fb: f1; f1: s; s: c; c: exit; exit:");
  put(f["entry"], "1 t1 = #1");
  put(f["s"], "1 t5 = #5");
  put(f["c"], "1 t6 = #6");
  state_->flags |= STATE_OUTPUT_WRITE_BLOCK;
  state_->outputWriteBlock = f["fb"];
  state_->flags2 |= STATE2_SPLIT_POINT;
  state_->splitPointBlock = f["s"];
  splitProgramPhases(state_, nullptr);
  EXPECT_EQ(dumpStructured(state_->mainFunction, f), "n1 -> fb\n"
            "  1 t1 = #1\n"
            "fb -> f1\n"
            "f1 -> n2\n"
            "n2 -> s\n"
            "s -> exit\n"
            "  1 t5 = #5\n"
            "exit (exit)\n"
            "  1 t6 = #6\n");
  EXPECT_EQ(functionCount(), 1u);
  // The split point must survive the rejoining, although the blocks around it were merged.
  EXPECT_EQ(state_->splitPointBlock, f["s"]);
  EXPECT_MACHINE_VALID(state_);
}

// The inner loop is structured first, and its exits then become ordinary branches of the outer
// loop. For example, when ih leaves for oexit, t100 is set to 1 and the inner loop ends at n14.
// The test of t100 then picks the 263 side at n23, where t102 is set to 1 and 264 leaves the outer
// loop. After that loop, the test of t102 leads to oexit. Leaving for after sets t102 to 0 and
// skips it.
TEST_F(PhaseSplitTest, NestedLoopsCollapseInnermostFirst) {
  testing::BuiltFunction f = mainFunction(
      "entry: oh; oh: ih; ih: ib oexit; ib: ih olatch; olatch: oh after; oexit: after; after: exit; exit:");
  testing::branchOn(state_, f["ih"], 5, f["ib"], f["oexit"], 0);
  testing::branchOn(state_, f["ib"], 6, f["ih"], f["olatch"], 0);
  // The outer exit in olatch lies in two brackets, n17 and n18, so its level count is 4. The exit
  // at n27 lies in only one and needs 3.
  testing::branchOn(state_, f["olatch"], 7, f["oh"], f["after"], 0);
  put(f["ib"], "6 t1 = t1, #1");
  // Marks oexit, which must end up behind both loops, although the edge to it starts in the inner
  // one.
  put(f["oexit"], "1 t2 = #2");
  splitProgramPhases(state_, nullptr);
  EXPECT_EQ(dumpStructured(f.function, f), "entry -> n1\n"
            "  1 t101 = #0\n"
            "n1 -> oh\n"
            "  267 t101 = t101, #0, #1, #2\n"
            "oh -> n2\n"
            "n2 -> ih\n"
            "  267 t101 = t101, #0, #1, #2\n"
            "ih -> n3\n"
            "n3 ?p5/0 -> n4 n7\n"
            "  262 t101 = t101, p5, #1, #1\n"
            "n4 -> n5\n"
            "  1 t100 = #1\n"
            "n5 -> n6\n"
            "  4 t103 = #3\n"
            "n6 ! ?/0 -> n7 n14\n"
            "  264 t101 = t101, #0, #1, t103\n"
            "n7 -> ib\n"
            "  266 t101, - = t101, #1\n"
            "ib -> n8\n"
            "  6 t1 = t1, #1\n"
            "n8 ?p6/0 -> n9 n12\n"
            "  262 t101 = t101, p6, #1, #1\n"
            "n9 -> n10\n"
            "  1 t100 = #0\n"
            "n10 -> n11\n"
            "  4 t104 = #3\n"
            "n11 ! ?/0 -> n12 n14\n"
            "  264 t101 = t101, #0, #1, t104\n"
            "n12 -> n13\n"
            "  266 t101, - = t101, #1\n"
            "n13 -> n14\n"
            "  268 t101 = t101, #0, #1, #0 [b]\n"
            "n14 ?p102/1 -> ih n15\n"
            "  265 t101, p102 = t101, #0, #1, #2\n"
            "n15 -> n16\n"
            "n16 -> n17\n"
            "  27 p100 = t100, #0\n"
            "n17 ?p100/0 -> olatch n23\n"
            "  262 t101 = t101, p100, #0, #1\n"
            "olatch -> n18\n"
            "n18 ?p7/0 -> n19 n22\n"
            "  262 t101 = t101, p7, #1, #1\n"
            "n19 -> n20\n"
            "  1 t102 = #0\n"
            "n20 -> n21\n"
            "  4 t105 = #4\n"
            "n21 ! ?/0 -> n22 n30\n"
            "  264 t101 = t101, #0, #1, t105\n"
            "n22 -> n23\n"
            "  266 t101, - = t101, #1\n"
            "n23 ?p100/0 -> n24 n28\n"
            "  263 t101 = t101, #0, #1, #1\n"
            "n24 -> n25\n"
            "n25 -> n26\n"
            "  1 t102 = #1\n"
            "n26 -> n27\n"
            "  4 t106 = #3\n"
            "n27 ! ?/0 -> n28 n30\n"
            "  264 t101 = t101, #0, #1, t106\n"
            "n28 -> n29\n"
            "  266 t101, - = t101, #1\n"
            "n29 -> n30\n"
            "  268 t101 = t101, #0, #1, #0 [b]\n"
            "n30 ?p105/1 -> oh n31\n"
            "  265 t101, p105 = t101, #0, #1, #2\n"
            "n31 -> n32\n"
            "n32 -> n33\n"
            "  27 p103 = t102, #0\n"
            "n33 ?p103/0 -> oexit n34\n"
            "  262 t101 = t101, p103, #1, #1\n"
            "oexit -> n34\n"
            "  1 t2 = #2\n"
            "n34 -> after\n"
            "  266 t101, - = t101, #1\n"
            "after -> exit\n"
            "exit (exit)\n");
  EXPECT_MACHINE_VALID(state_);
}

}  // namespace
}  // namespace vorna
