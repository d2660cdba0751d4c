// Control-flow restructuring around gradient instructions: dispatch blocks for regions
// entered from more than one place, single back edges, and the edge and start marks.
#include <gtest/gtest.h>

#include <string>

#include "machine/ChainFixture.h"
#include "machine/ControlFlowSimplification.h"
#include "machine/Dominators.h"
#include "machine/RegisterSet.h"
#include "machine/ProgramDescription.h"
#include "regalloc/GradientControlFlow.h"
#include "regalloc/PredicateAllocation.h"

namespace vorna {
namespace {

using testing::numbered;

class GradientControlFlowTest : public testing::ChainTest {
protected:
  void SetUp() override {
    ChainTest::SetUp();
    description_.setProgramKind(PROGRAM_KIND_FRAGMENT);
    state_->description = &description_;
    state_->divergentBranchCount = 1;
  }
  // Builds the graph, puts a gradient instruction in each named block and analyses it.
  testing::BuiltFunction graph(const std::string& cfg, std::initializer_list<const char*> gradients) {
    testing::BuiltFunction f = build.buildFunction(cfg);
    for (const char* name : gradients) appendInstruction(state_, f[name], build("20 t1 = t2, t3"));
    computeDominators(state_, f.function);
    f.function->cfgChanged = 0;
    return f;
  }
  static std::string marks(const HwBlockGraph* function) { return testing::dumpGradientMarks(function); }
  // The blocks in array order with the parameter words of their instructions.
  static std::string dump(const HwBlockGraph* function) {
    std::string out;
    for (std::uint32_t i = 0; i < function->blockCount; ++i) {
      const HwBlock* block = function->blocks[i];
      const std::string text = testing::dumpBlock(block);
      out.append(text.substr(0, text.find('\n') + 1));
      for (const HwInstruction* inst = block->firstInstruction; inst; inst = inst->blockNext)
        out.append("  ").append(testing::dumpInstruction(inst, true)).append("\n");
    }
    return out;
  }
  ProgramDescription description_{};
};

// Programs the restructuring does not apply to keep their graph untouched.
TEST_F(GradientControlFlowTest, PassesOverProgramsItDoesNotApplyTo) {
  const char* const cfg = "entry: a b; a: join; b: join; join: exit; exit:";
  struct Case {
    ProgramKind kind;
    std::uint32_t divergent;
  } const cases[] = {{PROGRAM_KIND_FRAGMENT, 0}, {ProgramKind(1), 1}, {ProgramKind(2), 1}};
  for (const Case& c : cases) {
    testing::BuiltFunction f = graph(cfg, {"a", "b"});
    const std::string before = testing::dumpFunction(f.function);
    description_.setProgramKind(c.kind);
    state_->divergentBranchCount = c.divergent;
    restructureGradientControlFlow(state_);
    EXPECT_EQ(testing::dumpFunction(f.function), before) << c.kind;
    EXPECT_EQ(marks(f.function), "") << c.kind;
  }
}

// Regions holding gradient instructions that are entered from more than one place are
// restructured until every region is single-entry; the graph then settles and gets its
// edge and start marks.
TEST_F(GradientControlFlowTest, RestructuresGradientRegionsUntilTheGraphSettles) {
  struct Case {
    const char* name;
    const char* cfg;
    std::initializer_list<const char*> gradients;
    const char* after;
    const char* marks;
  } const cases[] = {
      // The later arm (a) and the earlier arm's edge to the join meet in one dispatch
      // block, which branches on p8: 1 towards the later arm, 0 towards the join.
      {"if-else", "entry: a b; a: join; b: join; join: exit; exit:", {"a", "b"},
       "b0 exit preds(b2/0 b5/1) exit\n"
       "b1 entry branch b6 b7\n"
       "b2 preds(b5/0) jump b0\n"
       "  20 t1 = t2, t3 {}\n"
       "b7 preds(b1/1) jump b5\n"
       "  20 t1 = t2, t3 {}\n"
       "  27 p8 = #0, #0 {w0=101 w3=7}\n"
       "b6 preds(b1/0) jump b5\n"
       "  27 p8 = #0, #0 {w0=101 w3=4}\n"
       "b5 preds(b6/0 b7/0) branch p8 b2 b0\n",
       "b6>b5 b5>b0 *b5"},
      {"nested", "entry: a b; a: a1 a2; a1: aj; a2: aj; aj: join; b: join; join: exit; exit:", {"a1", "a2", "b"},
       "b0 exit preds(b4/0 b8/1 b11/1) exit\n"
       "b1 entry branch b12 b13\n"
       "b2 preds(b11/0) branch b9 b10\n"
       "b13 preds(b1/1) jump b11\n"
       "  20 t1 = t2, t3 {}\n"
       "  27 p9 = #0, #0 {w0=101 w3=7}\n"
       "b4 preds(b8/0) jump b0\n"
       "  20 t1 = t2, t3 {}\n"
       "b10 preds(b2/1) jump b8\n"
       "  20 t1 = t2, t3 {}\n"
       "  27 p8 = #0, #0 {w0=101 w3=7}\n"
       "b9 preds(b2/0) jump b8\n"
       "  27 p8 = #0, #0 {w0=101 w3=4}\n"
       "b8 preds(b9/0 b10/0) branch p8 b4 b0\n"
       "b11 preds(b12/0 b13/0) branch p9 b2 b0\n"
       "b12 preds(b1/0) jump b11\n"
       "  27 p9 = #0, #0 {w0=101 w3=4}\n",
       "*b2 b9>b8 b8>b0 b11>b0 *b11 b12>b11"},
      // The loop's back edges meet in one back-edge block, which becomes a plain jump
      // and folds away; the loop's exit edge is marked.
      {"loop", "entry: h; h: x y; x: l; y: l; l: h out; out: exit; exit:", {"x", "y"},
       "b0 exit preds(b5/1) exit\n"
       "b10 preds(b2/1) jump b8\n"
       "  20 t1 = t2, t3 {}\n"
       "  27 p8 = #0, #0 {w0=101 w3=7}\n"
       "b2 entry preds(b5/0) branch b9 b10\n"
       "b3 preds(b8/0) jump b5\n"
       "  20 t1 = t2, t3 {}\n"
       "b9 preds(b2/0) jump b8\n"
       "  27 p8 = #0, #0 {w0=101 w3=4}\n"
       "b5 preds(b3/0 b8/1) branch b2 b0\n"
       "b8 preds(b9/0 b10/0) branch p8 b3 b5\n",
       "*b2 b9>b8 b5>b0 b8>b5 *b8"},
      // Three targets: a multi-way dispatch on t40, lowered to tests at once; the
      // restructured child a is chosen by 2, the target met last (the join) by 0.
      {"three targets", "entry: a b; a: j; b: j k; j: exit; k: exit; exit:", {"a", "b"},
       "b0 exit preds(b11/0 b2/0) exit\n"
       "b1 entry branch b7 b3\n"
       "b2 preds(b10/0) jump b0\n"
       "  20 t1 = t2, t3 {}\n"
       "b3 preds(b1/1) branch b9 b8\n"
       "  20 t1 = t2, t3 {}\n"
       "b11 preds(b10/1) jump b0\n"
       "  27 p9 = t40, #1 {w0=102 w3=4}\n"
       "b10 preds(b7/0 b8/0 b9/0) branch p8 b2 b11\n"
       "  27 p8 = t40, #2 {w0=102 w3=4}\n"
       "b9 preds(b3/0) jump b10\n"
       "  1 t40 = #0\n"
       "b7 preds(b1/0) jump b10\n"
       "  1 t40 = #2\n"
       "b8 preds(b3/1) jump b10\n"
       "  1 t40 = #1\n",
       "b11>b0 *b10 b7>b10"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    testing::BuiltFunction f = graph(c.cfg, c.gradients);
    restructureGradientControlFlow(state_);
    EXPECT_EQ(dump(f.function), c.after);
    EXPECT_EQ(marks(f.function), c.marks);
    EXPECT_EQ(f.function->cfgChanged, 0u);
  }
}

// A loop holding a gradient instruction in one arm only needs no dispatch block: its
// back edges are gathered and the region's edges marked.
TEST_F(GradientControlFlowTest, MarksALoopWhoseGradientsNeedNoDispatch) {
  testing::BuiltFunction f = graph("entry: h; h: x y; x: l; y: l; l: h out; out: exit; exit:", {"x"});
  restructureGradientControlFlow(state_);
  EXPECT_EQ(testing::dumpFunction(f.function),
            "b0 exit preds(b5/1) exit\n"
            "b5 preds(b3/0 b2/1) branch b2 b0\n"
            "b2 entry preds(b5/0) branch b3 b5\n"
            "b3 preds(b2/0) jump b5\n"
            "  20 t1 = t2, t3\n");
  EXPECT_EQ(marks(f.function), "b5>b0 b2>b5 *b2");
}

// A function whose exit nothing reaches is left alone; a function of one block is not.
// Out-of-date dominators tell which were looked at.
TEST_F(GradientControlFlowTest, SkipsUnreachedExitsExceptInSingleBlockFunctions) {
  testing::BuiltFunction spinning = graph("entry: entry; exit:", {"entry"});
  spinning.function->cfgChanged = 1;
  restructureGradientControlFlow(state_);
  EXPECT_EQ(marks(spinning.function), "");

  testing::BuiltFunction single = graph("exit:", {"exit"});
  restructureGradientControlFlow(state_);
  EXPECT_EQ(single.function->singleBlock, 1u);
  EXPECT_EQ(marks(single.function), "");
  single.function->cfgChanged = 1;
  EXPECT_BACKEND_INTERNAL_ERROR(restructureGradientControlFlow(state_));
}

// The entry of a region being made single-entry loses edges: its joins become moves on
// the incoming edges first, an edge from a branching block getting a block of its own.
TEST_F(GradientControlFlowTest, JoinsOnARestructuredEntryBecomeEdgeMoves) {
  testing::BuiltFunction f = graph("entry: a b; a: c x; b: c; x: exit; c: exit; exit:", {"a", "c"});
  appendInstruction(state_, f["c"], build("3 t5 = t6, t7"));
  restructureGradientControlFlow(state_);
  // a's edge to c (through b6, holding the move of t6) counts as an entry moved to the
  // path block b8, not as a further target.
  EXPECT_EQ(dump(f.function),
            "b0 exit preds(b4/0 b7/1) exit\n"
            "b1 entry branch b2 b3\n"
            "b2 preds(b1/0) branch b6 b9\n"
            "  20 t1 = t2, t3 {}\n"
            "b3 preds(b1/1) jump b8\n"
            "  1 t5 = t7\n"
            "b4 preds(b7/0) jump b0\n"
            "  20 t1 = t2, t3 {}\n"
            "b9 preds(b2/1) jump b7\n"
            "  27 p8 = #0, #0 {w0=101 w3=7}\n"
            "b6 preds(b2/0) jump b8\n"
            "  1 t5 = t6\n"
            "b7 preds(b8/0 b9/0) branch p8 b4 b0\n"
            "b8 preds(b3/0 b6/0) jump b7\n"
            "  27 p8 = #0, #0 {w0=101 w3=4}\n");
  EXPECT_EQ(marks(f.function), "b7>b0 *b7 b8>b7");
}

// The dispatch predicate is allocated with the program's own: with four predicates live
// across the restructured arms, one is spilled and every operand names p0 to p3.
TEST_F(GradientControlFlowTest, TheDispatchPredicateIsAllocatedWithTheOthers) {
  testing::BuiltFunction f = graph("entry: a b; a: join; b: join; join: exit; exit:", {"a", "b"});
  HwBlock* entry = f["entry"];
  HwBlock* join = f["join"];
  for (const char* line : {"27 p1 = t4, t5", "27 p2 = t4, t6", "27 p3 = t4, t7", "27 p4 = t4, t8"})
    appendInstruction(state_, entry, build(line));
  for (const char* line : {"(p1) 6 t10 = t4, t5", "(p2) 6 t11 = t4, t5", "(p3) 6 t12 = t4, t5", "(p4) 6 t13 = t4, t5"})
    appendInstruction(state_, join, build(line));
  state_->mainFunction = f.function;
  restructureGradientControlFlow(state_);
  // p1 to p4 are live on every edge between the definitions and the join.
  for (std::uint32_t i = 0; i < f.function->blockCount; ++i) {
    HwBlock* block = f.function->blocks[i];
    if (block == join || block == f.function->exitBlock) continue;
    if (block->registers == nullptr) block->registers = createRegisterSet(state_);
    for (std::uint32_t p = 1; p <= 4; ++p) addRegisterChannels(state_, block->registers, REG_PREDICATE, p, 0, 15);
  }
  allocatePredicateRegisters(state_);
  // p1 is held in t40 and tested again at the join; the dispatch predicate p8 takes p0.
  EXPECT_EQ(testing::dumpFunction(f.function),
            "b0 exit preds(b2/0 b5/1) exit\n"
            "  27 p0 = t40, #31\n"
            "  (p0) 6 t10 = t4, t5\n"
            "  (p1) 6 t11 = t4, t5\n"
            "  (p2) 6 t12 = t4, t5\n"
            "  (p3) 6 t13 = t4, t5\n"
            "b1 entry branch b6 b7\n"
            "  28 t40 = t4, t5\n"
            "  27 p1 = t4, t6\n"
            "  27 p2 = t4, t7\n"
            "  27 p3 = t4, t8\n"
            "b2 preds(b5/0) jump b0\n"
            "  20 t1 = t2, t3\n"
            "b7 preds(b1/1) jump b5\n"
            "  20 t1 = t2, t3\n"
            "  27 p0 = #0, #0\n"
            "b6 preds(b1/0) jump b5\n"
            "  27 p0 = #0, #0\n"
            "b5 preds(b6/0 b7/0) branch p0 b2 b0\n");
}

}  // namespace
}  // namespace vorna
