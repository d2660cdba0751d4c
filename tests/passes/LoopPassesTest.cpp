// Loops of real Cg programs: trip evaluation by simulation, dead-loop deletion and the
// movement of computations into the conditional blocks that need them.
#include <gtest/gtest.h>

#include "CgPipelineFixture.h"
#include "analysis/DominatorInfo.h"
#include "analysis/Loop.h"
#include "ir/IrBasicBlock.h"
#include "ir/IrFunction.h"
#include "ir/IrAnnotation.h"
#include "ir/IrInstruction.h"
#include "support/Memory.h"
#include "passes/DeleteDeadLoopsPass.h"
#include "passes/LoopInvariantCodeMotionPass.h"
#include "passes/PropagateConditionalityPass.h"
#include "passes/UnwindLoopsPass.h"

namespace vorna::testing {
namespace {

// Stands in for the loop pragma: puts the policy on every loop's condition block.
class MarkLoopsPass final : public FunctionPass {
public:
  explicit MarkLoopsPass(PragmaPolicy policy) : FunctionPass("mark loops"), policy_(policy) {}
  bool runOnFunction(IrFunction& function) override {
    // A block may have no name, and constructing a std::string from null is undefined, so null
    // becomes the empty string. Only blocks named exactly "loop-condition" are marked.
    for (IrBasicBlock* block = function.getFirstBlock(); block != nullptr; block = block->getNext())
      if (std::string(block->getName() != nullptr ? block->getName() : "") == "loop-condition")
        LoopUnrollAnnotation::create(block)->setPolicy(policy_);
    return true;
  }

private:
  PragmaPolicy policy_;
};

// Tests here run a pass list over a Cg source and then look at the resulting loops through a
// callback. The callbacks write into locals of the test by reference, and the test reads those
// locals once optimise has returned.
class LoopPassesTest : public CgPipelineTest {
protected:
  // The forest of the entry function, after the passes.
  template <typename Visit>
  static std::function<void(IrModule&)> withLoops(Visit visit) {
    // The visitor is copied into the closure, but it runs once for each function that has blocks.
    // Visitors therefore add to their counters instead of assuming a single call.
    return [visit](IrModule& module) {
      for (IrFunction* function = module.getFirstFunction(); function != nullptr;
           function = function->getNext()) {
        // A function without a first block has no control flow, so there is no dominator tree to
        // build and no loop to find.
        if (function->getFirstBlock() == nullptr) continue;
        // The reference stays in scope until the visitor returns, so the dominator information
        // outlives every use of the forest built from it.
        DominatorInfoRef dominators = DominatorInfo::initForFunction(*function, false);
        LoopForest forest;
        buildLoopForest(*dominators, forest);
        visit(forest);
      }
    };
  }
  // An empty maker adds nothing, so ssaThen({}) shows the loops as they stand just before the pass
  // under test would run.
  static std::vector<PassMaker> ssaThen(PassMaker last) {
    std::vector<PassMaker> passes = ssaAndLiteralBufferPasses();
    if (last) passes.push_back(last);
    return passes;
  }
};

// A trip is one run of the loop's test, so the final failing test counts too. The limit caps the
// simulation, and -1 means that no count could be found.
TEST_F(LoopPassesTest, TripCountsBySimulation) {
  struct Case {
    const char* title;
    const char* loop;
    std::uint32_t limit;
    std::int32_t trips;
  };
  // Counting down from 9 by two tests the values 9, 7, 5, 3, 1 and -1, which makes 6 trips. With i
  // *= 1 the counter stays at 0, so only the limit of 1024 ends the simulation. A uniform bound or
  // a second exit gives -1.
  const Case cases[] = {
      {"counted loop runs its test N+1 times", "for (int i = 0; i < 5; i++) s += a * i;", 1024, 6},
      {"a test met on the first trip", "for (int i = 7; i < 5; i++) s += a * i;", 1024, 1},
      {"an endless loop stops at the limit", "for (int i = 0; i < 5; i *= 1) s += a * i;", 1024,
       1024},
      {"a small limit", "for (int i = 0; i < 100; i++) s += a * i;", 10, 10},
      {"a zero limit", "for (int i = 0; i < 5; i++) s += a * i;", 0, 0},
      {"a test on a uniform", "for (int i = 0; i < n; i++) s += a * i;", 1024, -1},
      {"two exits", "for (int i = 0; i < 8; i++) { if (a.x > i) break; s += a; }", 1024, -1},
      {"a loop counting down by two", "for (int i = 9; i > 0; i -= 2) s += a * i;", 1024, 6},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    std::vector<std::int32_t> trips;
    // Returning s keeps the sum in use, so the loop has a live result.
    const std::string source =
        std::string("float4 main(float4 a : TEXCOORD0, uniform int n) : COLOR {\n"
                    "  float4 s = 0;\n  ") +
        c.loop + "\n  return s;\n}\n";
    OptimisedProgram program = optimise(source, 1, true, ssaThen({}),
                                        withLoops([&](const LoopForest& forest) {
                                          for (const LoopRef& loop : forest.loops)
                                            trips.push_back(loop->evaluateTripCount(c.limit));
                                        }));
    ASSERT_TRUE(program.succeeded) << program.module;
    // Each source holds exactly one loop. Stopping here on any other number also guards the read
    // of trips[0] below.
    ASSERT_EQ(trips.size(), 1u) << program.module;
    EXPECT_EQ(trips[0], c.trips) << program.module;
  }
}

TEST_F(LoopPassesTest, DeadLoopsGoAndLiveOnesStay) {
  struct Case {
    const char* title;
    const char* body;
    // Counts the entries of the forest after the pass. Subloops are counted separately and are
    // expected to be gone in every case.
    std::size_t loopsLeft;
  };
  // A loop stays when something after it reads its result, when it can discard, or when its test
  // depends on a uniform, even if nothing reads its sum. The endless loop has a constant start and
  // bound and no effect, and it is expected to go.
  const Case cases[] = {
      {"nothing read after the loop", "float4 t = 0; for (int i = 0; i < 4; i++) t += a;", 0},
      {"a nest goes whole",
       "float4 t = 0; for (int i = 0; i < 4; i++) for (int j = 0; j < 3; j++) t += a;", 0},
      {"a result read after the loop", "for (int i = 0; i < 4; i++) s += a;", 1},
      {"a test on a uniform", "float4 t = 0; for (int i = 0; i < n; i++) t += a;", 1},
      {"an endless loop without effect goes",
       "float4 t = 0; for (int i = 0; i < 4; i *= 1) t += a;", 0},
      {"a kill in the loop", "for (int i = 0; i < 4; i++) if (a[i] < 0) discard;", 1},
      {"an inner loop of a live outer loop goes",
       "for (int i = 0; i < 4; i++) { float4 t = 0; for (int j = 0; j < 3; j++) t += a; s += a; }",
       1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    std::size_t loops = 0;
    std::size_t nested = 0;
    const std::string source =
        std::string("float4 main(float4 a : TEXCOORD0, uniform int n) : COLOR {\n"
                    "  float4 s = 0;\n  ") +
        c.body + "\n  return s;\n}\n";
    // Deletion runs directly after the SSA passes, so no other optimisation can remove a loop and
    // hide a failure of this pass.
    OptimisedProgram program =
        optimise(source, 1, true,
                 ssaThen([](PassRef& p, DiagnosticEngine*) { createDeleteDeadLoopsPass(p); }),
                 withLoops([&](const LoopForest& forest) {
                   loops += forest.loops.size();
                   for (const LoopRef& loop : forest.loops) nested += loop->getSubLoops().size();
                 }));
    ASSERT_TRUE(program.succeeded) << program.module;
    EXPECT_EQ(loops, c.loopsLeft) << program.module;
    // In the case with a live outer loop, one loop left and no subloop together show that the
    // inner loop went and the outer one stayed.
    EXPECT_EQ(nested, 0u) << program.module;
  }
}

TEST_F(LoopPassesTest, ComputationsFollowTheirConditionalUse) {
  struct Case {
    const char* title;
    const char* body;
    // Whether every product leaves the entry block.
    bool moved;
  };
  // In the chain, q has to move before the values feeding it have all their uses in the
  // then-block. In the second case m is read after the join, where the then-block may not have
  // run. In the third, moving m into the conditional block would compute it again on each trip
  // that enters it.
  const Case cases[] = {
      {"a chain used only in the then-block",
       "float4 m = a * k + k; float4 q = m * a; if (a.x > 0) r = q * a;", true},
      {"a value also used after the join",
       "float4 m = a * k; if (a.x > 0) r = m * a; r += m;", false},
      {"a conditional block inside a loop",
       "float4 m = a * k; for (int i = 0; i < n; i++) if (a.x > i) r = m * a;", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    bool entryHasProduct = false;
    const std::string source =
        std::string("float4 main(float4 a : TEXCOORD0, uniform float k, uniform int n) : COLOR {\n"
                    "  float4 r = a;\n  ") +
        c.body + "\n  return r;\n}\n";
    OptimisedProgram program = optimise(
        source, 1, true,
        ssaThen([](PassRef& p, DiagnosticEngine*) { createPropagateConditionalityPass(p); }),
        [&](IrModule& module) {
          for (IrFunction* function = module.getFirstFunction(); function != nullptr;
               function = function->getNext()) {
            // The entry block is empty; the code before the branch opens the next one.
            const IrBasicBlock* start = function->getFirstBlock();
            // The start is the first block holding an instruction, however many empty ones precede
            // it. It ends up null for a function without blocks or with empty blocks only.
            while (start != nullptr && start->getFirstInstruction() == nullptr)
              start = start->getNext();
            if (start == nullptr) continue;
            // One remaining product is enough to set the flag, so a chain that moved only in part
            // still counts as not moved.
            for (IrInstruction* instruction : *start)
              if (instruction->getOpcode() == IrOpcode::MUL) entryHasProduct = true;
          }
        });
    ASSERT_TRUE(program.succeeded) << program.module;
    // The products inside the if are written there in the source and never count. Only a product
    // computed before the branch can set the flag.
    EXPECT_EQ(entryHasProduct, !c.moved) << program.module;
  }
}

// Where an instruction of the given kind stands after the pass: the uniform reads are loads
// that nothing in the loop writes, the local arrays stay in memory through a dynamic index.
TEST_F(LoopPassesTest, InvariantsLeaveTheirLoops) {
  // Each case follows a single opcode. staysInLoop is false only if no instruction of that opcode
  // is left in a loop, so a chain of two products must leave completely.
  struct Case {
    const char* title;
    const char* body;
    IrOpcode opcode;
    bool staysInLoop;
  };
  // The write to v[i] may hit v[2], since i changes on each trip, so that load has to stay. The do
  // loops run their body at least once, so an unconditional store can leave without adding a
  // write. A conditional store may never run, and moving it out could write k when the condition
  // was never true. In the last case s * k changes on each trip, but only the final value is read.
  const Case cases[] = {
      {"an invariant product", "for (int i = 0; i < n; i++) s += a * k;", IrOpcode::MUL, false},
      {"an invariant product through a nest",
       "for (int i = 0; i < n; i++) for (int j = 0; j < n; j++) s += a * k;", IrOpcode::MUL, false},
      {"a product of the counter", "for (int i = 0; i < n; i++) s += a * i;", IrOpcode::MUL, true},
      {"a chain from a block that runs on some trips",
       "for (int i = 0; i < n; i++) if (a.x > i) s += (a * k + k) * k;", IrOpcode::MUL, false},
      {"a load of an array the loop writes",
       "float v[4] = {a.x, a.y, a.z, a.w};\n  for (int i = 0; i < n; i++) { v[i] = s.x; s += a * v[2]; }",
       IrOpcode::LD, true},
      {"a load of an array only read in the loop",
       "float v[4] = {a.x, a.y, a.z, a.w}; v[n] = k;\n  for (int i = 0; i < n; i++) s += a * v[2];",
       IrOpcode::LD, false},
      {"a store of a block that runs on every trip",
       "float v[4] = {a.x, a.y, a.z, a.w}; int i = 0;\n  do { v[1] = k; s += a; i++; } while (i < n);\n"
       "  s += v[n];",
       IrOpcode::ST, false},
      {"a conditional store",
       "float v[4] = {a.x, a.y, a.z, a.w}; int i = 0;\n  do { if (a.x > i) v[1] = k; s += a; i++; } while (i < n);\n"
       "  s += v[n];",
       IrOpcode::ST, true},
      {"a value used only after the loop sinks into its exit",
       "float4 t = 0; int i = 0;\n  do { s += a; t = s * k; i++; } while (i < n);\n  s = t;",
       IrOpcode::MUL, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    bool inLoop = false;
    const std::string source =
        std::string("float4 main(float4 a : TEXCOORD0, uniform float k, uniform int n) : COLOR {\n"
                    "  float4 s = 0;\n  ") +
        c.body + "\n  return s;\n}\n";
    const IrOpcode opcode = c.opcode;
    OptimisedProgram program = optimise(
        source, 1, true,
        ssaThen([](PassRef& p, DiagnosticEngine*) { createLoopInvariantCodeMotionPass(p); }),
        withLoops([&](const LoopForest& forest) {
          // Each loop of the forest is searched, so a product lifted from an inner loop into the
          // body of its outer loop still counts as inside.
          for (const LoopRef& loop : forest.loops) {
            BlockSet blocks;
            collectLoopBlockSet(loop, blocks);
            for (const IrBasicBlock* block : blocks)
              for (const IrInstruction* instruction : *block)
                if (instruction->getOpcode() == opcode) inLoop = true;
          }
        }));
    ASSERT_TRUE(program.succeeded) << program.module;
    EXPECT_EQ(inLoop, c.staysInLoop) << program.module;
  }
}

// The budget of the default policy: at most 32 trips and at most 32 x 8 weighted
// instructions after unrolling. The body's weight is measured on the loop itself, so the
// trip counts on either side of the budget follow from it.
TEST_F(LoopPassesTest, UnrollingKeepsToItsBudget) {
  // The bound is the only part of the program that varies, so the weight measured with a bound of
  // 4 applies to the other bounds as well.
  auto source = [](std::uint32_t bound) {
    return "float4 main(float4 a : TEXCOORD0, uniform float k) : COLOR {\n"
           "  float4 s = a;\n  for (int i = 0; i < " +
           std::to_string(bound) + "; i++) s = s * a + k;\n  return s;\n}\n";
  };
  // Stays 0 if no loop is visited, so the assertion below catches a missing loop and also protects
  // the division by the weight.
  std::uint32_t cost = 0;
  OptimisedProgram measured =
      optimise(source(4), 1, true, ssaThen({}), withLoops([&](const LoopForest& forest) {
                 for (const LoopRef& loop : forest.loops) cost = loop->estimateBodyCost();
               }));
  ASSERT_TRUE(measured.succeeded) << measured.module;
  ASSERT_GT(cost, 0u);
  // Integer division gives the largest count within the weight budget. With a weight of 10, 256 /
  // 10 is 25: 25 trips weigh 250 and fit, while 26 weigh 260 and do not. With a weight of 5 the
  // quotient is 51 and the cap of 32 applies. The cases need a result of at least 1, since the
  // bound passed to the source is the trip count less one.
  const std::uint32_t fitting = std::min(32u, 256u / cost);
  struct Case {
    std::uint32_t trips;
    bool unrolled;
  };
  // The first two cases sit on either side of the limit. A single trip means a bound of 0, where
  // the test fails at once and the body never runs.
  std::vector<Case> cases = {{fitting, true}, {fitting + 1, false}, {1, true}};
  // If the weight sets the limit, 33 trips are tried as well to go past the trip cap. If the cap
  // sets it, fitting + 1 is already 33.
  if (fitting < 32) cases.push_back({33, false});
  for (const Case& c : cases) {
    SCOPED_TRACE("trips " + std::to_string(c.trips) + ", weight " + std::to_string(cost));
    std::size_t loops = 0;
    // The test in the header runs once more than the body.
    OptimisedProgram program = optimise(
        source(c.trips - 1), 1, true,
        ssaThen([](PassRef& p, DiagnosticEngine* engine) { createUnwindLoopsPass(p, engine, 32, 8); }),
        withLoops([&](const LoopForest& forest) { loops += forest.loops.size(); }));
    ASSERT_TRUE(program.succeeded) << program.module;
    EXPECT_EQ(loops, c.unrolled ? 0u : 1u) << program.module;
    // Under the default policy a loop over the budget is left alone without a message.
    EXPECT_TRUE(program.diagnostics.empty());
  }
}

TEST_F(LoopPassesTest, PragmaPolicies) {
  struct Case {
    const char* title;
    PragmaPolicy policy;
    const char* bound;
    bool unrolled;
    std::vector<std::string> diagnostics;
  };
  // The position 3:3 is the for statement: it opens the third line of the source below, after two
  // spaces of indentation. Changing the layout of that source changes this text.
  const std::string warning = "3:3: warning 8209 loop can't be unrolled due to non constant trip count";
  // A bound of 40 gives 41 trips, past the cap of 32, so only the ALWAYS policy explains the
  // unrolling. A bound of 4 has a small constant count, so only NEVER explains why that loop
  // stays. A uniform bound cannot be unrolled under either policy, but only ALWAYS warns about it.
  const Case cases[] = {
      {"always, past the budget", PragmaPolicy::ALWAYS, "40", true, {}},
      {"always, a uniform bound", PragmaPolicy::ALWAYS, "n", false, {warning}},
      {"never", PragmaPolicy::NEVER, "4", false, {}},
      {"default, a uniform bound", PragmaPolicy::DEFAULT, "n", false, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    std::size_t loops = 0;
    const std::string source =
        std::string("float4 main(float4 a : TEXCOORD0, uniform int n) : COLOR {\n"
                    "  float4 s = a;\n  for (int i = 0; i < ") +
        c.bound + "; i++) s = s * a;\n  return s;\n}\n";
    const PragmaPolicy policy = c.policy;
    // The marking pass has to come after the SSA passes and before the unwinding pass, which can
    // only honour an annotation that is already on the condition block.
    std::vector<PassMaker> passes = ssaThen([policy](PassRef& p, DiagnosticEngine*) {
      p = PassRef(makeObject<MarkLoopsPass>(policy));
    });
    passes.push_back(
        [](PassRef& p, DiagnosticEngine* engine) { createUnwindLoopsPass(p, engine, 32, 8); });
    OptimisedProgram program =
        optimise(source, 1, true, passes,
                 withLoops([&](const LoopForest& forest) { loops += forest.loops.size(); }));
    ASSERT_TRUE(program.succeeded) << program.module;
    EXPECT_EQ(loops, c.unrolled ? 0u : 1u) << program.module;
    // The whole list is compared, so an additional or repeated warning fails as well as a missing
    // one.
    EXPECT_EQ(program.diagnostics, c.diagnostics);
  }
}

}  // namespace
}  // namespace vorna::testing
