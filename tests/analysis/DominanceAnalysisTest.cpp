// The dominance analysis pass: its run over a module, its four per-function results and
// how they are kept, replaced and dropped.
#include <gtest/gtest.h>

#include "analysis/AnalysisAccess.h"
#include "analysis/DominanceAnalysis.h"
#include "CfgFixture.h"
#include "ir/PassManager.h"
#include "support/InternalError.h"

namespace vorna {
namespace {

using testing::CfgTest;

// Queries the dominance analysis and checks which result objects it hands back, as well as what
// they contain. One test lets a pass manager schedule the analysis; the others create it in
// analysis_ and call it directly. There, runOverModule builds the dominator trees that tree and
// frontier queries need, after which repeated queries must return the same object. Tests keep
// references to old results across a rerun or a recompute, then compare addresses and reference
// counts to see what was replaced.
class DominanceAnalysisTest : public CfgTest {
protected:
  DominanceAnalysis& analysis() { return static_cast<DominanceAnalysis&>(*analysis_); }
  void runOverModule() {
    for (IrFunction* function = module()->getFirstFunction(); function != nullptr;
         function = function->getNext())
      EXPECT_TRUE(analysis().runOnFunction(*function));
  }
  // The cached trees refer to the function's blocks, so the analysis is released before the base
  // fixture's teardown runs.
  void TearDown() override {
    analysis_.reset();
    CfgTest::TearDown();
  }

  // Null until a test fills it through createDominanceAnalysis. analysis() casts and dereferences
  // it unchecked, so that call must come first.
  PassRef analysis_;
};

// Reads the analysis the way every pass does, through its own map.
class DominanceUser final : public FunctionPass {
public:
  DominanceUser() : FunctionPass("dominance user") {}
  void getAnalysisUsage(AnalysisUsage& usage) const override {
    usage.addRequired(DOMINANCE_ANALYSIS_ID);
  }
  bool runOnFunction(IrFunction& function) override {
    DominatorInfoRef tree = getRequiredAnalysis<DominanceAnalysis>(*this).getDominatorInfo(function);
    BlockList blocks;
    tree->getBlocksBreadthFirst(blocks);
    seen += function.getName();
    seen += ":";
    seen += std::to_string(blocks.size());
    seen += " ";
    return true;
  }
  std::string seen;
};

TEST_F(DominanceAnalysisTest, RunsOverEveryFunctionAheadOfItsUser) {
  makeCfg("E>T,F T>J F>J J>X X", "f");
  IrFunction::create(module(), "declared", 1, nullptr, SourceLocation());
  makeCfg("B", "g");
  PassManagerRef manager = PassManager::create(nullptr, nullptr);
  auto* user = makeObject<DominanceUser>();
  // Keeps a reference of the test's own, so user->seen can still be read after the run.
  PassRef holder(user);
  manager->addPass(user);
  // Only the user was added by hand. prepare() makes the analysis from this factory because the
  // user requires its id, which gives two passes with the analysis in front.
  manager->registerAnalysis(DOMINANCE_ANALYSIS_ID, createDominanceAnalysis);
  manager->prepare();
  ASSERT_EQ(manager->getPasses().size(), 2u);
  const Pass& first = *manager->getPasses().front();
  EXPECT_STREQ(first.getName(), "dominance analysis");
  EXPECT_EQ(first.getPassKind(), PassKind::FUNCTION);
  EXPECT_TRUE(manager->run(*module()));
  // Functions are visited in creation order. The declaration has no blocks, yet it still gets a
  // tree, whose walk yields 0 blocks.
  EXPECT_EQ(user->seen, "f:5 declared:0 g:1 ");
}

TEST_F(DominanceAnalysisTest, RepeatedQueriesShareOneObject) {
  IrFunction* f = makeCfg("E>T,F T>J F>J J>X X", "f");
  createDominanceAnalysis(analysis_);
  EXPECT_EQ(analysis_->getRefCount(), 1u);
  AnalysisUsage usage;
  analysis().getAnalysisUsage(usage);
  EXPECT_TRUE(usage.getPreservesAll());
  EXPECT_TRUE(usage.getRequired().empty());
  runOverModule();

  DominatorInfoRef tree = analysis().getDominatorInfo(*f);
  EXPECT_EQ(analysis().getDominatorInfo(*f), tree);
  DominatorInfoRef post = analysis().getPostDominatorInfo(*f);
  EXPECT_TRUE(post->isPostDominatorTree());
  EXPECT_EQ(analysis().getPostDominatorInfo(*f), post);
  EXPECT_NE(post, tree);
  BlockSetMapRef frontier = analysis().getDominanceFrontier(*f);
  EXPECT_EQ(analysis().getDominanceFrontier(*f), frontier);
  // T and F each branch to J without strictly dominating it, so J is in both frontiers. Blocks
  // with an empty frontier still have an entry.
  EXPECT_EQ(printedMap(*frontier), "X:{} E:{} T:{J} F:{J} J:{}");
  BlockSetMapRef dependence = analysis().getControlDependence(*f);
  EXPECT_EQ(analysis().getControlDependence(*f), dependence);
  // E's branch decides whether T or F runs, while J and X run either way. Unlike the frontier,
  // this map has no entry for a block that controls nothing.
  EXPECT_EQ(printedMap(*dependence), "E:{T,F}");
  // Held by the analysis and by this test.
  EXPECT_EQ(tree->getRefCount(), 2u);
  EXPECT_EQ(dependence->getRefCount(), 2u);

  // A run replaces the dominator tree and nothing else.
  EXPECT_TRUE(analysis().runOnFunction(*f));
  // The test still holds the old tree, so its address cannot have been reused and unequal pointers
  // do mean a new object.
  EXPECT_NE(analysis().getDominatorInfo(*f), tree);
  EXPECT_EQ(tree->getRefCount(), 1u);
  EXPECT_EQ(analysis().getPostDominatorInfo(*f), post);
  EXPECT_EQ(analysis().getDominanceFrontier(*f), frontier);
  EXPECT_EQ(analysis().getControlDependence(*f), dependence);
}

TEST_F(DominanceAnalysisTest, RecomputeDropsOneFunctionsResults) {
  IrFunction* f = makeCfg("E>T,F T>J F>J J>X X", "f");
  IrFunction* g = makeCfg("A>B,C B>D C>D D>Z Z", "g");
  createDominanceAnalysis(analysis_);
  runOverModule();
  DominatorInfoRef tree = analysis().getDominatorInfo(*f);
  DominatorInfoRef post = analysis().getPostDominatorInfo(*f);
  BlockSetMapRef frontier = analysis().getDominanceFrontier(*f);
  BlockSetMapRef dependence = analysis().getControlDependence(*f);
  DominatorInfoRef otherTree = analysis().getDominatorInfo(*g);
  BlockSetMapRef otherFrontier = analysis().getDominanceFrontier(*g);

  // Put a block N between J and X.
  IrBasicBlock* n = IrBasicBlock::create(f, "N", SourceLocation());
  // Each edge is recorded at both ends, so J's successors, X's predecessors and both lists of N
  // must be changed together.
  block("J")->replaceSuccessor(block("X"), n);
  block("X")->replacePredecessor(block("J"), n);
  n->addSuccessor(block("X"));
  n->addPredecessor(block("J"));
  IrBrInstruction::create(n, SourceLocation());
  // Unlike runOnFunction, this drops all four results of the function, so the later queries build
  // them again from the edited blocks.
  EXPECT_TRUE(analysis().recomputeFunction(*f));

  DominatorInfoRef newTree = analysis().getDominatorInfo(*f);
  EXPECT_NE(newTree, tree);
  EXPECT_EQ(nameOf(newTree->getImmediateDominator(block("X"))), "N");
  EXPECT_EQ(nameOf(newTree->getImmediateDominator(n)), "J");
  EXPECT_NE(analysis().getPostDominatorInfo(*f), post);
  EXPECT_EQ(nameOf(analysis().getPostDominatorInfo(*f)->getImmediateDominator(block("J"))), "N");
  EXPECT_NE(analysis().getDominanceFrontier(*f), frontier);
  EXPECT_EQ(printedMap(*analysis().getDominanceFrontier(*f)), "X:{} E:{} T:{J} F:{J} J:{} N:{}");
  // The contents would still be E:{T,F}, as N runs on either path; only the identity shows that
  // the map was rebuilt.
  EXPECT_NE(analysis().getControlDependence(*f), dependence);

  // The old results live on with their holders and still describe the old blocks.
  for (std::uint32_t count : {tree->getRefCount(), post->getRefCount(), frontier->getRefCount(),
                              dependence->getRefCount()})
    EXPECT_EQ(count, 1u);
  EXPECT_EQ(printedMap(*frontier), "X:{} E:{} T:{J} F:{J} J:{}");
  // N was created after this tree was built, so the tree has no node for it.
  EXPECT_INTERNAL_ERROR(tree->getNode(n));

  // The other function keeps its results.
  EXPECT_EQ(analysis().getDominatorInfo(*g), otherTree);
  EXPECT_EQ(analysis().getDominanceFrontier(*g), otherFrontier);
}

TEST_F(DominanceAnalysisTest, FunctionNotRunOverIsAnInternalError) {
  IrFunction* f = makeCfg("E>X X", "f");
  createDominanceAnalysis(analysis_);
  EXPECT_INTERNAL_ERROR(analysis().getDominatorInfo(*f));
  // The frontier is derived from the dominator tree, so it fails without a run just as the tree
  // query does.
  EXPECT_INTERNAL_ERROR(analysis().getDominanceFrontier(*f));
  // The control dependence and the post-dominator tree are built from the blocks alone.
  EXPECT_EQ(printedMap(*analysis().getControlDependence(*f)), "");
  EXPECT_EQ(analysis().getPostDominatorInfo(*f)->getRoot()->getBlock(), block("X"));
}

}  // namespace
}  // namespace vorna
