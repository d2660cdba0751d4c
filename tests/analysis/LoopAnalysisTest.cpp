// Natural-loop discovery: loop bodies, nesting, boundaries and the loop analysis pass.
#include <gtest/gtest.h>

#include "analysis/AnalysisFactories.h"
#include "analysis/AnalysisAccess.h"
#include "analysis/DominatorInfo.h"
#include "analysis/LoopAnalysis.h"
#include "CfgFixture.h"
#include "ir/PassManager.h"
#include "support/InternalError.h"

namespace vorna {
namespace {

using testing::CfgTest;

// Finds natural loops in small graphs and compares them, printed as nested text, with the expected
// forest. discover computes a dominator tree and builds the loops from it, while one test goes
// through the pass manager, where the loop analysis pulls in dominance itself. A loop lists only
// its own blocks, and its nested loops hold the rest, so many checks turn on whether a query looks
// into them. The last test edits a loop by hand, where computeBoundary must be called to bring its
// boundary lists and annotation up to date.
class LoopAnalysisTest : public CfgTest {
protected:
  // "{own blocks exit:… exiting:… entering:… entry:… latch:… {nested}…}"
  static std::string printedLoop(const Loop& loop) {
    std::string text = "{";
    text += names(loop.getBlocks());
    const std::pair<const char*, const BlockList*> lists[] = {
        {" exit:", &loop.getExitBlocks()},         {" exiting:", &loop.getExitingBlocks()},
        {" entering:", &loop.getEnteringBlocks()}, {" entry:", &loop.getEntryBlocks()},
        {" latch:", &loop.getLatchBlocks()}};
    for (const auto& [label, list] : lists) {
      text += label;
      text += names(*list);
    }
    // The text cannot show parent links, so they are checked here on the way down.
    for (const LoopRef& nested : loop.getSubLoops()) {
      EXPECT_EQ(nested->getParent(), &loop);
      text += " ";
      text += printedLoop(*nested);
    }
    text += "}";
    return text;
  }
  static std::string printedForest(const LoopForest& forest) {
    std::string text;
    for (const LoopRef& loop : forest.loops) {
      EXPECT_EQ(loop->getParent(), nullptr);
      appendItem(text, printedLoop(*loop), " ");
    }
    return text;
  }
  LoopForest discover(IrFunction* function) {
    // This reference to the tree ends with the function, while callers go on using and editing the
    // loops.
    DominatorInfoRef dominators = DominatorInfo::initForFunction(*function, false);
    LoopForest forest;
    buildLoopForest(*dominators, forest);
    return forest;
  }
};

TEST_F(LoopAnalysisTest, Discovery) {
  struct Case {
    const char* title;
    const char* cfg;
    const char* forest;
  };
  // In the self-loop case, E is the outside block that enters, B the entry inside, B also the
  // block with an edge out, and X the target outside. In the nests, H1>H2 is no exit of the outer
  // loop, since nested blocks count as inside. In the cycle entered at two blocks, neither A nor B
  // dominates the other, so no edge returns to a dominator and there is no loop.
  const Case cases[] = {
      {"no back edge", "E>T,F T>J F>J J>X X", ""},
      {"self-loop", "E>B B>B,X X", "{B exit:X exiting:B entering:E entry:B latch:B}"},
      {"two back edges into one header",
       "E>H H>A,X A>B,C B>H C>H X",
       "{H,A,C,B exit:X exiting:H entering:E entry:H latch:C,B}"},
      {"nest: the outer loop owns only what no inner loop holds",
       "E>H1 H1>H2,X H2>B,L1 B>H2 L1>H1 X",
       "{H1,L1 exit:X exiting:H1 entering:E entry:H1 latch:L1 "
       "{H2,B exit:L1 exiting:H2 entering:H1 entry:H2 latch:B}}"},
      {"a return from the inner loop is not the outer loop's exit",
       "E>H1 H1>H2,X H2>B,L1 B>H2,X L1>H1 X",
       "{H1,L1 exit:X exiting:H1 entering:E entry:H1 latch:L1 "
       "{H2,B exit:L1,X exiting:H2,B entering:H1 entry:H2 latch:B}}"},
      {"sibling loops in breadth-first dominator-tree order",
       "E>H H>P,X P>Q1,Q2 Q1>Q1,M Q2>Q2,M M>H X",
       "{H,P,M exit:X exiting:H entering:E entry:H latch:M "
       "{Q2 exit:M exiting:Q2 entering:P entry:Q2 latch:Q2} "
       "{Q1 exit:M exiting:Q1 entering:P entry:Q1 latch:Q1}}"},
      {"a cycle entered at two blocks", "E>A,B A>B B>A,X X", ""},
      {"two loops in a row", "E>A A>A,B B>B,X X",
       "{A exit:B exiting:A entering:E entry:A latch:A} "
       "{B exit:X exiting:B entering:A entry:B latch:B}"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    // The cases reuse block names such as E and X, so the names of the preceding graph are cleared
    // before the next is built.
    blocks_.clear();
    EXPECT_EQ(printedForest(discover(makeCfg(c.cfg, c.title))), c.forest);
  }
}

TEST_F(LoopAnalysisTest, FindsInnermostLoopThroughThePass) {
  makeCfg("E>H1 H1>H2,X H2>B,L1 B>H2 L1>H1 X", "f");
  makeCfg("A>Z Z", "g");
  // A pass that requires the loop analysis has dominance and loops scheduled ahead of it.
  class LoopUser final : public FunctionPass {
  public:
    LoopUser() : FunctionPass("loop user") {}
    void getAnalysisUsage(AnalysisUsage& usage) const override {
      // Only the loops are required here; the dominance pass is scheduled because the loop
      // analysis needs it, which makes three passes in all.
      usage.addRequired(LOOP_ANALYSIS_ID);
    }
    bool runOnFunction(IrFunction& function) override {
      LoopAnalysis& loops = getRequiredAnalysis<LoopAnalysis>(*this);
      found += std::to_string(loops.getLoopForest(function).loops.size()) + " ";
      return true;
    }
    std::string found;
  };
  PassManagerRef manager = PassManager::create(nullptr, nullptr);
  auto* user = makeObject<LoopUser>();
  // The temporary reference ends with this statement, so from here on the manager keeps the user
  // alive and must outlast its uses.
  manager->addPass(PassRef(user).get());
  registerAllAnalysisFactories(*manager);
  manager->prepare();
  ASSERT_EQ(manager->getPasses().size(), 3u);
  EXPECT_STREQ((*std::next(manager->getPasses().begin()))->getName(), "loop analysis");
  ASSERT_TRUE(manager->run(*module()));
  // Only outermost loops are counted: f has two loops, but the inner one is held by the outer.
  EXPECT_EQ(user->found, "1 0 ");

  LoopAnalysis& loops = getRequiredAnalysis<LoopAnalysis>(*user);
  // This refers to the forest inside the analysis, so after the rerun below it shows the new
  // loops. outer and inner are counted references and keep the old ones.
  const LoopForest& forest = loops.getLoopForestConst(*block("E")->getFunction());
  LoopRef outer = forest.loops.front();
  LoopRef inner = outer->getSubLoops().front();
  EXPECT_EQ(LoopAnalysis::findLoopContaining(forest, block("B")), inner);
  EXPECT_EQ(LoopAnalysis::findLoopContaining(forest, block("H2")), inner);
  EXPECT_EQ(LoopAnalysis::findLoopContaining(forest, block("L1")), outer);
  // X lies in no loop, which gives a null reference rather than an error.
  EXPECT_EQ(LoopAnalysis::findLoopContaining(forest, block("X")), LoopRef());
  EXPECT_TRUE(outer->nestedLoopsContainBlock(block("B")));
  // containsBlock looks at the loop's own blocks only, and B belongs to the nested loop.
  EXPECT_FALSE(outer->containsBlock(block("B")));
  EXPECT_TRUE(outer->containsBlockOrNested(block("B")));
  EXPECT_EQ(outer->findNestedLoopContaining(block("B")), inner);

  // Loops handed out outlive a rerun of the analysis.
  EXPECT_TRUE(loops.runOnFunction(*block("E")->getFunction()));
  EXPECT_NE(forest.loops.front(), outer);
  // The rerun built new loops and let go of the old ones, leaving the test as the only holder.
  EXPECT_EQ(outer->getRefCount(), 1u);
  EXPECT_EQ(names(inner->getBlocks()), "H2,B");

  IrFunction* unseen = IrFunction::create(module(), "unseen", 1, nullptr, SourceLocation());
  // A function that the analysis has not run over is an error, which keeps it distinct from a
  // function without loops.
  EXPECT_INTERNAL_ERROR(loops.getLoopForest(*unseen));
}

TEST_F(LoopAnalysisTest, EditsCostAndPragma) {
  IrFunction* function = makeCfg("E>H H>B,X B>H2 H2>H2,L L>H X");
  LoopForest forest = discover(function);
  ASSERT_EQ(forest.loops.size(), 1u);
  Loop& loop = *forest.loops.front();
  EXPECT_EQ(names(loop.getBlocks()), "H,B,L");
  EXPECT_EQ(loop.getUnrollAnnotation(), nullptr);

  // B: a SHUF, an address, a texture sample and an addition before its BR; the nested
  // loop's block H2 is not counted, nor is a PHI.
  IrBasicBlock* b = block("B");
  IrInstruction* branch = b->getLastInstruction();
  // The branch is taken out and put back at the end, so that it stays the terminator after the new
  // instructions.
  b->removeInstruction(branch);
  IrValue* sampler = IrSampler::create(
      module(), IrPointerType::get(IrSamplerType::get(SamplerDimension::DIM_2D), 1, 0), "s",
      SourceLocation());
  auto* shuf = IrShufInstruction::createSplat(b, f32(2), {f32Splat(1.0, 4), 0}, SourceLocation());
  auto* address = IrGetElemPtrInstruction::create(b, sampler->getType(), 0, SourceLocation());
  address->setOperand(0, sampler);
  IrTexLdInstruction::create(b, IrOpcode::TEXLD, f32(4), 0, 0, SourceLocation());
  auto* sum = IrBinaryInstruction::create(b, IrOpcode::ADD, f32(2), SourceLocation());
  sum->setOperand(0, shuf);
  sum->setOperand(1, shuf);
  b->insertInstructionBefore(nullptr, branch);
  IrPhiInstruction::create(block("H"), f32(1), 2, SourceLocation());
  IrUnaryInstruction::create(block("H2"), IrOpcode::NEG, f32(1), SourceLocation());
  // H: PHI 0 + BRC 1; B: 0 + 0 + 5 + 1 + BR 1; L: BR 1.
  EXPECT_EQ(loop.estimateBodyCost(), 9u);
  // A loop without blocks has nothing to add up.
  EXPECT_EQ(Loop().estimateBodyCost(), 0u);

  LoopUnrollAnnotation* pragma = LoopUnrollAnnotation::create(block("L"));
  // The annotation was created after discovery, so the loop learns of it only when its boundary is
  // computed again.
  loop.computeBoundary();
  EXPECT_EQ(loop.getUnrollAnnotation(), pragma);

  EXPECT_INTERNAL_ERROR(loop.addBlock(block("L")));
  // H2 is held by the nested loop, and a block may not be owned at two levels of a nest.
  EXPECT_INTERNAL_ERROR(loop.addBlock(block("H2")));
  loop.addBlock(block("X"));
  EXPECT_EQ(names(loop.getBlocks()), "H,B,L,X");
  // Adding a block leaves the boundary lists as they were. With X now inside, H's edge to it is no
  // longer an exit, and X has no successors, so none remain.
  loop.computeBoundary();
  EXPECT_EQ(names(loop.getExitBlocks()), "");

  // Holding a reference keeps the nested loop alive once its parent lets go of it.
  LoopRef nested = loop.getSubLoops().front();
  loop.eraseNestedLoop(0);
  EXPECT_TRUE(loop.getSubLoops().empty());
  // The parent link is cleared on removal, so the detached loop does not point back at its former
  // parent.
  EXPECT_EQ(nested->getParent(), nullptr);
  // The list is empty by now, so index 0 is out of range.
  EXPECT_INTERNAL_ERROR(loop.eraseNestedLoop(0));
}

}  // namespace
}  // namespace vorna
