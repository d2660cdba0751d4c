// Control-flow restructuring around gradient instructions: dispatch blocks for regions
// entered from more than one place, single back edges, and the edge and start marks.
#include <gtest/gtest.h>

#include <string>

#include "machine/ChainFixture.h"
#include "machine/ControlFlowSimplification.h"
#include "machine/Dominators.h"
#include "machine/ProgramDescription.h"
#include "regalloc/GradientControlFlow.h"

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
  // Marked edges as "b3>b4" and start-marked blocks as "*b5".
  static std::string marks(const HwBlockGraph* function) {
    std::string out;
    for (std::uint32_t i = 0; i < function->blockCount; ++i) {
      const HwBlock* block = function->blocks[i];
      for (std::uint32_t s = 0; s < block->successorCount; ++s) {
        bool marked = false;
        if (block->terminatorKind == TERMINATOR_JUMP) marked = block->edgeMark != 0;
        else if (block->terminatorKind == TERMINATOR_BRANCH) marked = (block->edgeMarks >> s) & 1;
        else if (block->terminatorKind == TERMINATOR_SWITCH) marked = block->edgeMarkTable[s] != 0;
        if (!marked) continue;
        if (!out.empty()) out += " ";
        out += numbered("b", block->id);
        out += numbered(">b", block->successors[s].block->id);
      }
      if (block->passMarks[MARK_LOOP_OR_START]) {
        if (!out.empty()) out += " ";
        out += numbered("*b", block->id);
      }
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

}  // namespace
}  // namespace vorna
