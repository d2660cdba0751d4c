// Dominator and post-dominator trees built over small hand-made control-flow graphs.
#include <gtest/gtest.h>

#include "analysis/DominatorInfo.h"
#include "CfgFixture.h"
#include "support/InternalError.h"

namespace vorna {
namespace {

using testing::CfgTest;

// Builds dominator trees in both directions over graphs written as text and compares them with
// expected block names. makeCfg turns a string such as "E>T,F" into blocks and edges,
// initForFunction computes the tree, and the helpers render its walks, children and immediate
// dominators as names. A block is looked up by name alone, so graphs within one test use distinct
// names. Besides ordinary shapes, the tests cover unreachable blocks, endless loops, malformed
// graphs, very long chains and functions without blocks.
class DominatorInfoTest : public CfgTest {
protected:
  // With reverse set the walk follows predecessors, so it starts at the exit block instead of the
  // entry.
  std::string postOrder(const char* start, bool reverse) {
    BlockList order;
    computePostOrder(order, block(start), reverse);
    return names(order);
  }
  // Collects the blocks directly and again through the tree nodes, and expects both walks to
  // agree, so each use of this helper also checks that.
  static std::string breadthFirst(const DominatorInfo& tree) {
    BlockList blocks;
    tree.getBlocksBreadthFirst(blocks);
    Vector<DominatorTreeNode*> nodes;
    tree.getNodesBreadthFirst(nodes);
    std::string fromNodes;
    for (const DominatorTreeNode* node : nodes)
      appendItem(fromNodes, nameOf(node->getBlock()));
    EXPECT_EQ(fromNodes, names(blocks));
    return names(blocks);
  }
  std::string children(const DominatorInfo& tree, const char* name) {
    std::string text;
    for (const DominatorTreeNode* child : tree.getNode(block(name))->getChildren())
      appendItem(text, nameOf(child->getBlock()));
    return text;
  }
  std::string idom(const DominatorInfo& tree, const char* name) {
    return nameOf(tree.getImmediateDominator(block(name)));
  }
};

TEST_F(DominatorInfoTest, DiamondForwardAndPostDominatorTrees) {
  IrFunction* function = makeCfg("E>T,F T>J F>J J>X X");
  // F is finished before T although E lists T first. The order of children in the trees below
  // follows this walk, so a change in the visiting order shows up there too.
  EXPECT_EQ(postOrder("E", false), "X,J,F,T,E");
  EXPECT_EQ(postOrder("X", true), "E,F,T,J,X");

  DominatorInfoRef tree = DominatorInfo::initForFunction(*function, false);
  EXPECT_FALSE(tree->isPostDominatorTree());
  EXPECT_EQ(tree->getRoot()->getBlock(), block("E"));
  // J is reached through either T or F, so neither dominates it and its immediate dominator is E.
  for (const char* name : {"T", "F", "J"}) EXPECT_EQ(idom(*tree, name), "E") << name;
  EXPECT_EQ(idom(*tree, "X"), "J");
  // The root has no immediate dominator; "-" is how a null block is printed.
  EXPECT_EQ(idom(*tree, "E"), "-");
  EXPECT_EQ(children(*tree, "E"), "J,F,T");
  EXPECT_EQ(breadthFirst(*tree), "E,J,F,T,X");
  EXPECT_TRUE(tree->dominates(block("E"), block("X")));
  EXPECT_TRUE(tree->dominates(block("J"), block("J")));
  EXPECT_FALSE(tree->strictlyDominates(block("J"), block("J")));
  EXPECT_FALSE(tree->dominates(block("T"), block("J")));

  struct Case {
    std::initializer_list<const char*> members;
    const char* expected;
  };
  // A member may itself be the answer: J dominates both itself and X. For T and X, the chain from
  // X runs X, J, E and the one from T runs T, E, so they meet at E.
  const Case closest[] = {{{"T", "F"}, "E"}, {{"J"}, "J"}, {{"T", "X"}, "E"}, {{"J", "X"}, "J"}};
  for (const Case& c : closest)
    EXPECT_EQ(nameOf(tree->findClosestCommonDominator(*function, setOf(c.members))), c.expected);

  DominatorInfoRef post = DominatorInfo::initForFunction(*function, true);
  EXPECT_TRUE(post->isPostDominatorTree());
  EXPECT_EQ(post->getRoot()->getBlock(), block("X"));
  // E can leave through T or F, so neither post-dominates it, and E hangs directly under J beside
  // them.
  EXPECT_EQ(children(*post, "J"), "E,F,T");
  for (const char* name : {"E", "T", "F"}) EXPECT_EQ(idom(*post, name), "J") << name;
  EXPECT_EQ(breadthFirst(*post), "X,J,E,F,T");
  EXPECT_EQ(nameOf(post->findClosestCommonDominator(*function, setOf({"T", "F"}))), "J");
}

TEST_F(DominatorInfoTest, SingleBlock) {
  IrFunction* function = makeCfg("B");
  EXPECT_EQ(postOrder("B", false), "B");
  // B is both the first and the last block, so the trees of both directions are rooted at it.
  for (bool post : {false, true}) {
    DominatorInfoRef tree = DominatorInfo::initForFunction(*function, post);
    EXPECT_EQ(tree->getRoot()->getBlock(), block("B"));
    EXPECT_EQ(tree->getImmediateDominator(block("B")), nullptr);
    EXPECT_TRUE(tree->dominates(block("B"), block("B")));
    EXPECT_EQ(breadthFirst(*tree), "B");
  }
}

TEST_F(DominatorInfoTest, LoopAndNestedJoins) {
  IrFunction* function = makeCfg("E>H H>B,X B>H X");
  DominatorInfoRef tree = DominatorInfo::initForFunction(*function, false);
  // The back edge from B does not change H's dominator, because B can only be reached through H.
  EXPECT_EQ(idom(*tree, "H"), "E");
  EXPECT_EQ(idom(*tree, "B"), "H");
  EXPECT_EQ(idom(*tree, "X"), "H");
  EXPECT_FALSE(tree->dominates(block("B"), block("H")));
  EXPECT_TRUE(tree->dominates(block("H"), block("B")));

  // Joins reached along paths of different lengths, where the sweep must meet in the
  // middle of the tree rather than at the root.
  IrFunction* other = makeCfg("A>C,D C>G,M D>M G>M,N M>N N>Z Z", "g");
  DominatorInfoRef second = DominatorInfo::initForFunction(*other, false);
  // M is entered from C, G and D. The chains of C and G lead up to C, D's leads straight to A, so
  // they meet only at A.
  EXPECT_EQ(idom(*second, "M"), "A");
  EXPECT_EQ(idom(*second, "G"), "C");
  EXPECT_EQ(idom(*second, "N"), "A");
  DominatorInfoRef post = DominatorInfo::initForFunction(*other, true);
  // C can reach N through G without passing M, so M does not post-dominate C and the answer is N.
  // A inherits this through C, while D always goes through M.
  EXPECT_EQ(idom(*post, "C"), "N");
  EXPECT_EQ(idom(*post, "D"), "M");
  EXPECT_EQ(idom(*post, "A"), "N");
}

TEST_F(DominatorInfoTest, BlocksOutsideTheTree) {
  // U is reached from nowhere; V is reached from nowhere but branches into the diamond,
  // which must not disturb the join's dominator.
  IrFunction* function = makeCfg("E>T,F T>J F>J U V>J J>X X");
  DominatorInfoRef tree = DominatorInfo::initForFunction(*function, false);
  EXPECT_EQ(idom(*tree, "J"), "E");
  for (const char* name : {"U", "V"}) {
    // An unreached block still has a node, so asking for it is no error; the node merely has no
    // parent and no children.
    EXPECT_EQ(tree->getNode(block(name))->getParent(), nullptr);
    EXPECT_TRUE(tree->getNode(block(name))->getChildren().empty());
    EXPECT_FALSE(tree->dominates(block("E"), block(name)));
    // The root gives null as well, so a null immediate dominator does not tell whether a block is
    // in the tree.
    EXPECT_EQ(tree->getImmediateDominator(block(name)), nullptr);
  }
  EXPECT_EQ(breadthFirst(*tree), "E,J,F,T,X");

  // L loops for ever: the exit cannot be reached from it, so it stands outside the
  // post-dominator tree, post-dominating only itself.
  IrFunction* endless = makeCfg("A>L,Y L>L Y", "g");
  DominatorInfoRef post = DominatorInfo::initForFunction(*endless, true);
  EXPECT_EQ(post->getNode(block("L"))->getParent(), nullptr);
  EXPECT_TRUE(post->dominates(block("L"), block("L")));
  EXPECT_FALSE(post->dominates(block("Y"), block("L")));
  EXPECT_FALSE(post->dominates(block("L"), block("A")));
  // Of A's two successors only Y leads to the exit. The edge to L is left out of account, so Y is
  // the immediate post-dominator.
  EXPECT_EQ(idom(*post, "A"), "Y");
}

TEST_F(DominatorInfoTest, InstructionDominance) {
  IrFunction* function = makeCfg("E>T,F T>J F>J J>X X");
  // New instructions are appended, so both negations land behind T's branch, which is why the
  // branch is then T's first instruction and has to be moved.
  auto* first = IrUnaryInstruction::create(block("T"), IrOpcode::NEG, f32(1), SourceLocation());
  auto* second = IrUnaryInstruction::create(block("T"), IrOpcode::NEG, f32(1), SourceLocation());
  // Keep the terminator last.
  IrInstruction* branch = block("T")->getFirstInstruction();
  block("T")->removeInstruction(branch);
  // A null position inserts at the end of the block.
  block("T")->insertInstructionBefore(nullptr, branch);
  IrInstruction* inJoin = block("J")->getFirstInstruction();
  IrInstruction* inEntry = block("E")->getFirstInstruction();

  DominatorInfoRef tree = DominatorInfo::initForFunction(*function, false);
  // Within one block the order of the instructions decides; across blocks the tree does.
  EXPECT_TRUE(tree->dominatesInstruction(first, second));
  EXPECT_FALSE(tree->dominatesInstruction(second, first));
  EXPECT_TRUE(tree->dominatesInstruction(first, first));
  EXPECT_TRUE(tree->dominatesInstruction(inEntry, first));
  EXPECT_FALSE(tree->dominatesInstruction(first, inJoin));

  DominatorInfoRef post = DominatorInfo::initForFunction(*function, true);
  // Post-dominance turns the order within a block round: the later instruction post-dominates the
  // earlier one.
  EXPECT_TRUE(post->dominatesInstruction(second, first));
  EXPECT_FALSE(post->dominatesInstruction(first, second));
  EXPECT_TRUE(post->dominatesInstruction(inJoin, first));
  EXPECT_FALSE(post->dominatesInstruction(first, inEntry));
}
TEST_F(DominatorInfoTest, DominanceOfEveryPairFollowsTheTree) {
  // Loops, joins reached along paths of different lengths and a block reached from nowhere:
  // each query must agree with the chain of immediate dominators, both ways round.
  IrFunction* function = makeCfg("A>B,C B>D C>D,E D>F E>C,G F>B,H G>H U>H H");
  for (bool postDominators : {false, true}) {
    DominatorInfoRef tree = DominatorInfo::initForFunction(*function, postDominators);
    for (IrBasicBlock* a = function->getFirstBlock(); a != nullptr; a = a->getNext()) {
      for (IrBasicBlock* b = function->getFirstBlock(); b != nullptr; b = b->getNext()) {
        bool expected = false;
        // Starting at b's parent leaves b itself out, so the climb meets exactly its strict
        // dominators. A block outside the tree has no parent, and nothing is expected to dominate
        // it strictly.
        for (const DominatorTreeNode* node = tree->getNode(b)->getParent(); node != nullptr;
             node = node->getParent())
          expected = expected || node->getBlock() == a;
        // All 81 ordered pairs of the nine blocks are checked in each direction, including a block
        // paired with itself.
        EXPECT_EQ(tree->strictlyDominates(a, b), expected)
            << nameOf(a) << " over " << nameOf(b) << (postDominators ? " (post)" : "");
        EXPECT_EQ(tree->dominates(a, b), expected || a == b);
      }
    }
  }
}

TEST_F(DominatorInfoTest, BrokenInputsAreInternalErrors) {
  // An entry block that is a branch target.
  IrFunction* looping = makeCfg("E>B B>E,X X");
  EXPECT_INTERNAL_ERROR(DominatorInfo::initForFunction(*looping, false));
  // A last block with successors.
  IrFunction* leaving = makeCfg("A>Z Z>A", "g");
  EXPECT_INTERNAL_ERROR(DominatorInfo::initForFunction(*leaving, true));

  IrFunction* diamond = makeCfg("P>Q,R Q>S R>S S", "h");
  DominatorInfoRef tree = DominatorInfo::initForFunction(*diamond, false);
  // A block of another function, and a block added after the tree was built.
  EXPECT_INTERNAL_ERROR(tree->getNode(block("E")));
  // The tree is a snapshot: a block created later has no node in it, and queries about it fail
  // rather than answer false.
  IrBasicBlock* added = IrBasicBlock::create(diamond, "late", SourceLocation());
  EXPECT_INTERNAL_ERROR(tree->dominates(block("P"), added));
  EXPECT_INTERNAL_ERROR(tree->getImmediateDominator(added));
  // The tree already holds its result from initForFunction; a changed graph needs a new tree, not
  // a second compute.
  EXPECT_INTERNAL_ERROR(tree->compute(*diamond, false));

  // No block of the function dominates both a block and one the entry does not reach.
  IrFunction* split = makeCfg("K>L U>L L", "k");
  DominatorInfoRef splitTree = DominatorInfo::initForFunction(*split, false);
  // U has no parent and L's chain is L, K, so the two share no ancestor. The query raises an error
  // instead of returning null.
  EXPECT_INTERNAL_ERROR(splitTree->findClosestCommonDominator(*split, setOf({"U", "L"})));
}

TEST_F(DominatorInfoTest, LongChainsNeedNoDeepRecursion) {
  auto name = [](int i) {
    std::string text = "B";
    text += std::to_string(i);
    return text;
  };
  // The chain has 30001 blocks, B0 to B30000, and its tree is equally deep, so a walk using one
  // stack frame per block could exhaust the stack.
  const int length = 30000;
  std::string shape;
  for (int i = 0; i < length; ++i) {
    shape += name(i);
    shape += ">";
    shape += name(i + 1);
    shape += " ";
  }
  shape += name(length);
  IrFunction* function = makeCfg(shape);
  // Kept in a variable because the helpers take C strings, and the pointers from c_str() need a
  // live owner.
  const std::string last = name(length);
  DominatorInfoRef tree = DominatorInfo::initForFunction(*function, false);
  EXPECT_EQ(idom(*tree, last.c_str()), name(length - 1));
  EXPECT_TRUE(tree->strictlyDominates(block("B0"), block(last.c_str())));
  EXPECT_FALSE(tree->dominates(block(last.c_str()), block("B1")));
  EXPECT_EQ(nameOf(tree->findClosestCommonDominator(*function, setOf({last.c_str()}))), last);
  DominatorInfoRef post = DominatorInfo::initForFunction(*function, true);
  EXPECT_EQ(idom(*post, "B0"), "B1");
}

TEST_F(DominatorInfoTest, FunctionWithoutBlocksHasAnEmptyTree) {
  IrFunction* declaration = IrFunction::create(module(), "d", 1, nullptr, SourceLocation());
  DominatorInfoRef tree = DominatorInfo::initForFunction(*declaration, false);
  // A declaration gives a null root, so callers must check it before using it; the breadth-first
  // walk copes with it and yields nothing.
  EXPECT_EQ(tree->getRoot(), nullptr);
  BlockList blocks;
  tree->getBlocksBreadthFirst(blocks);
  EXPECT_TRUE(blocks.empty());
}

}  // namespace
}  // namespace vorna
