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

class PhaseSplitTest : public testing::BackendTest {
protected:
  void SetUp() override {
    BackendTest::SetUp();
    build = testing::MachineBuilder(state_);
  }
  testing::BuiltFunction mainFunction(const char* text) {
    testing::BuiltFunction f = build.buildFunction(text, true, "main");
    state_->mainFunction = f.function;
    return f;
  }
  void put(HwBlock* block, const char* line) { appendInstruction(state_, block, build(line)); }
  std::uint32_t functionCount() const {
    std::uint32_t n = 0;
    for (HwFunction* f = state_->firstFunction; f; f = f->next) ++n;
    return n;
  }
  testing::MachineBuilder build{nullptr};
};

TEST_F(PhaseSplitTest, ASingleBlockMainIsLeftAsItIs) {
  testing::BuiltFunction f = mainFunction("exit:");
  put(f["exit"], "6 t1 = t2, t3");
  splitProgramPhases(state_, nullptr);
  EXPECT_EQ(dumpStructured(f.function, f), "exit (exit)\n  6 t1 = t2, t3\n");
  EXPECT_EQ(state_->flowControlTemporaryMade, 0u);
  EXPECT_EQ(functionCount(), 1u);
  EXPECT_MACHINE_VALID(state_);
}

TEST_F(PhaseSplitTest, AStraightChainGetsNoFlowControl) {
  testing::BuiltFunction f = mainFunction("entry: a; a: exit; exit:");
  put(f["a"], "6 t1 = t2, t3");
  splitProgramPhases(state_, nullptr);
  EXPECT_EQ(dumpStructured(f.function, f), "entry -> a\na -> exit\n  6 t1 = t2, t3\nexit (exit)\n");
  EXPECT_EQ(state_->flowControlTemporaryMade, 0u);
  EXPECT_MACHINE_VALID(state_);
}

TEST_F(PhaseSplitTest, ADiamondIsOneBracket) {
  testing::BuiltFunction f = mainFunction("entry: a b; a: join; b: join; join: exit; exit:");
  testing::branchOn(state_, f["entry"], 5, f["a"], f["b"], 0);
  put(f["a"], "1 t1 = #1");
  put(f["b"], "1 t1 = #2");
  splitProgramPhases(state_, nullptr);
  // No block is copied; the join follows the closing block.
  EXPECT_EQ(dumpStructured(f.function, f),
            "entry -> n1\n"
            "  1 t0 = #0\n"
            "n1 ?p5/0 -> a n2\n"
            "  262 t0 = t0, p5, #0, #1\n"
            "a -> n2\n"
            "  1 t1 = #1\n"
            "n2 ?p5/0 -> b n3\n"
            "  263 t0 = t0, #0, #1, #1\n"
            "b -> n3\n"
            "  1 t1 = #2\n"
            "n3 -> join\n"
            "  266 t0, - = t0, #1\n"
            "join -> exit\n"
            "exit (exit)\n");
  EXPECT_EQ(state_->flowControlTemporaryMade, 1u);
  EXPECT_MACHINE_VALID(state_);
}

}  // namespace
}  // namespace vorna
