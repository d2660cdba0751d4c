// Exit resolution over hand-built structured chains: levels, the exit join, the branch
// form of uniform regions and loops, and the walks that must fail.
#include <gtest/gtest.h>

#include "StructureTestKit.h"
#include "machine/BlockEdges.h"
#include "machine/InstructionPlacement.h"
#include "machine/OperandEditing.h"
#include "machineopt/structure/FlowControl.h"
#include "machineopt/structure/PhaseSplit.h"
#include "machineopt/structure/StructuredFlowWalker.h"
#include "support/MachineBuilder.h"
#include "support/MachineInvariants.h"
#include "support/MachineTestKit.h"

namespace vorna {
namespace {

using testing::dumpStructured;

// Checks how exits are resolved in structured chains, mostly by comparing whole text dumps. Each
// test sketches a block graph with the builder, fills blocks with markers and flow instructions
// through the helper, and gives the blocks that open a region their predicate branch. It then
// walks the function from its entry block and checks the returned number and the dumped graph, or
// expects an internal error. The chain must be complete before the walk, which reads the markers
// and rewrites blocks and edges in place.
class StructuredFlowWalkerTest : public testing::BackendTest {
protected:
  void SetUp() override {
    BackendTest::SetUp();
    build = testing::MachineBuilder(state_);
    // With the count at 100, the next new temporary is t100, the register the flow instructions
    // read and write in the expected dumps. Another count here would change those texts.
    state_->temporaryCount = 100;
    state_->predicateCount = 100;
  }
  // Appends one marker or one finished flow instruction to a block. For a marker the predicate,
  // flag and level are dropped, since the walk works out its level from the nesting.
  void flow(HwBlock* block, std::uint32_t opcode, int predicate = -1, unsigned flag = 0, unsigned level = 1) {
    // Markers are recognised by their opcode range, from break to exit. A loop end also passes 9,
    // which the dump shows as its second destination p9; the other opcodes pass -1.
    if (opcode >= HwOpcode::FLOW_BREAK_MARKER && opcode <= HwOpcode::FLOW_EXIT_MARKER)
      appendFlowMarker(state_, block, opcode);
    else
      emitFlowControlInstruction(state_, block, opcode, predicate, flag, opcode == HwOpcode::FLOW_LOOP_END ? 9 : -1,
                                 level);
  }
  // Holds a null state until SetUp replaces it, so nothing can be built before then.
  testing::MachineBuilder build{nullptr};
};

// An exit marker becomes a 264 whose last operand is one more than the number of open regions: ret
// lies in two and gets 3, ret2 lies in one and gets 2. Both blocks gain n1 as second successor,
// and end1 now reaches exit through n1 too, so one 272 there serves every path.
TEST_F(StructuredFlowWalkerTest, NestedEarlyReturnsShareOneExitJoin) {
  testing::BuiltFunction f = build.buildFunction(
      "entry: if1; if1: if2 end1; if2: ret end2; ret: end2; end2: ret2; ret2: end1; end1: exit; exit:");
  flow(f["if1"], HwOpcode::FLOW_IF, 1);
  testing::branchOn(state_, f["if1"], 1, f["if2"], f["end1"], 0);
  flow(f["if2"], HwOpcode::FLOW_IF, 2);
  testing::branchOn(state_, f["if2"], 2, f["ret"], f["end2"], 0);
  flow(f["ret"], HwOpcode::FLOW_EXIT_MARKER);
  flow(f["end2"], HwOpcode::FLOW_END_IF);
  flow(f["ret2"], HwOpcode::FLOW_EXIT_MARKER);
  flow(f["end1"], HwOpcode::FLOW_END_IF);
  EXPECT_EQ(resolveFunctionExits(state_, f.function->entryBlock, 0), 1u);
  EXPECT_EQ(dumpStructured(f.function, f), "entry -> if1\n"
            "if1 ?p1/0 -> if2 end1\n"
            "  262 t100 = t100, p1, #0, #1\n"
            "if2 ?p2/0 -> ret end2\n"
            "  262 t100 = t100, p2, #0, #1\n"
            "ret ! ?/0 -> end2 n1\n"
            "  264 t100 = t100, #0, #1, #3\n"
            "end2 -> ret2\n"
            "  266 t100, - = t100, #1\n"
            "ret2 ! ?/0 -> end1 n1\n"
            "  264 t100 = t100, #0, #1, #2\n"
            "end1 -> n1\n"
            "  266 t100, - = t100, #1\n"
            "n1 -> exit\n"
            "  272 t100, - = t100, #1\n"
            "exit (exit)\n");
  EXPECT_MACHINE_VALID(state_);
}

// A matched if and end-if leave nothing to resolve, so the walk must return 0 and add no block or
// edge.
TEST_F(StructuredFlowWalkerTest, AFunctionWithoutMarkersIsWalkedUnchanged) {
  testing::BuiltFunction f = build.buildFunction("entry: if1; if1: a end1; a: end1; end1: exit; exit:");
  flow(f["if1"], HwOpcode::FLOW_IF, 1);
  testing::branchOn(state_, f["if1"], 1, f["a"], f["end1"], 0);
  flow(f["end1"], HwOpcode::FLOW_END_IF);
  const std::string before = dumpStructured(f.function, f);
  EXPECT_EQ(resolveFunctionExits(state_, f.function->entryBlock, 0), 0u);
  EXPECT_EQ(dumpStructured(f.function, f), before);
}

TEST_F(StructuredFlowWalkerTest, AUniformRegionTakesTheBranchForm) {
  testing::BuiltFunction f =
      build.buildFunction("entry: if1; if1: a else1; a: else1; else1: b end1; b: end1; end1: exit; exit:");
  flow(f["if1"], HwOpcode::FLOW_IF, 1);
  testing::branchOn(state_, f["if1"], 1, f["a"], f["else1"], 1);
  flow(f["else1"], HwOpcode::FLOW_ELSE, -1, 1);
  testing::branchOn(state_, f["else1"], 1, f["b"], f["end1"], 1);
  flow(f["end1"], HwOpcode::FLOW_END_IF);
  // The third argument is 1 here, unlike in the other tests. The dump lists b last because the
  // depth-first order follows a through end1 and exit before it returns to the second successor of
  // if1.
  EXPECT_EQ(resolveFunctionExits(state_, f.function->entryBlock, 1), 0u);
  // The opening block branches straight to both arms; the alternative block is gone.
  EXPECT_EQ(dumpStructured(f.function, f), "entry -> if1\n"
            "if1 ?p1/1 -> a b\n"
            "  262 t100 = t100, p1, #0, #1 [b]\n"
            "a -> end1\n"
            "end1 -> exit\n"
            "  266 t100, - = t100, #1 [b]\n"
            "exit (exit)\n"
            "b -> end1\n");
  EXPECT_MACHINE_VALID(state_);
}

// A break gets 2 plus the number of open regions, so brk gets 2 and brk2, inside one if, gets 3.
// The continue at depth 0 gets 1.
TEST_F(StructuredFlowWalkerTest, BreaksAndContinuesCountTheirLevels) {
  // loop start, a break and a continue at depth 0 and a break inside one region.
  testing::BuiltFunction f = build.buildFunction(
      "entry: start; start: brk; brk: cnt end; cnt: if1 cp; if1: brk2 end1; brk2: end1 end; end1: cp; cp: end;"
      " end: brk after; after: exit; exit:");
  flow(f["start"], HwOpcode::FLOW_LOOP_START, -1, 1, 2);
  // Break and continue blocks are sketched with both successors already, while the exit blocks of
  // the first test start with one and gain the join.
  flow(f["brk"], HwOpcode::FLOW_BREAK_MARKER);
  flow(f["cnt"], HwOpcode::FLOW_CONTINUE_MARKER);
  flow(f["if1"], HwOpcode::FLOW_IF, 1);
  testing::branchOn(state_, f["if1"], 1, f["brk2"], f["end1"], 0);
  flow(f["brk2"], HwOpcode::FLOW_BREAK_MARKER);
  flow(f["end1"], HwOpcode::FLOW_END_IF);
  flow(f["cp"], HwOpcode::FLOW_CONTINUE_POINT, -1, 1, 0);
  flow(f["end"], HwOpcode::FLOW_LOOP_END, -1, 1, 3);
  // The loop end must be the first predecessor of the body's first block.
  setBlockJump(state_, f["start"], f["brk"]);
  // Resolving breaks and continues does not count as making an exit join, so the result is 0.
  EXPECT_EQ(resolveFunctionExits(state_, f.function->entryBlock, 0), 0u);
  // In a counted walk the loop end's mode word 3 becomes 2.
  EXPECT_EQ(dumpStructured(f.function, f), "entry -> start\n"
            "start -> brk\n"
            "  267 t100 = t100, #0, #1, #2\n"
            "brk ! ?/1 -> cnt end\n"
            "  264 t100 = t100, #0, #1, #2\n"
            "cnt ! ?/1 -> if1 cp\n"
            "  264 t100 = t100, #0, #1, #1\n"
            "if1 ?p1/0 -> brk2 end1\n"
            "  262 t100 = t100, p1, #0, #1\n"
            "brk2 ! ?/1 -> end1 end\n"
            "  264 t100 = t100, #0, #1, #3\n"
            "end1 -> cp\n"
            "  266 t100, - = t100, #1\n"
            "cp -> end\n"
            "  268 t100 = t100, #0, #1, #0\n"
            "end ?/1 -> brk after\n"
            "  265 t100, p9 = t100, #0, #1, #2\n"
            "after -> exit\n"
            "exit (exit)\n");
}

// The first function has a continue marker with no loop around it, the second an end-if with no
// open if. Separate functions keep one failure from hiding the other.
TEST_F(StructuredFlowWalkerTest, MarkersWithoutAMeaningStopTheBackEnd) {
  testing::BuiltFunction f = build.buildFunction("entry: c; c: exit; exit:");
  flow(f["c"], HwOpcode::FLOW_CONTINUE_MARKER);
  EXPECT_BACKEND_INTERNAL_ERROR(resolveFunctionExits(state_, f.function->entryBlock, 0));
  testing::BuiltFunction g = build.buildFunction("entry: e; e: exit; exit:", true, "g");
  flow(g["e"], HwOpcode::FLOW_END_IF);
  EXPECT_BACKEND_INTERNAL_ERROR(resolveFunctionExits(state_, g.function->entryBlock, 0));
}

}  // namespace
}  // namespace vorna
