// The depth-first orderer and the filter of nodes that are not translated on their own.
#include <gtest/gtest.h>

#include <string>

#include "nodes/NodeOrderer.h"
#include "support/InternalError.h"
#include "support/NodeGraphBuilder.h"

namespace vorna::testing {
namespace {

using T = NodeValueType;

// Ids of the nodes an orderer hands out, blank-separated.
std::string walk(NodeOrderer& orderer, bool emitted) {
  std::string ids;
  // The null that ends the walk doubles as the loop condition. `emitted` picks the filtered call,
  // which passes over nodes that are not translated on their own; the plain call hands out each
  // node reached.
  while (Node* node = emitted ? orderer.nextEmitted() : orderer.next()) {
    if (!ids.empty()) ids += ' ';
    ids += std::to_string(node->getId());
  }
  return ids;
}

// Runs one orderer over the fixture's graph and returns the ids as text. The skip flags are set
// before `start()`, so the walk begins with its filter in place.
class DepthFirstOrdererTest : public NodeGraphTest {
protected:
  std::string order(bool emitted, bool skipImmediates = false, bool skipReads = false,
                    bool skipWrites = false) {
    NodeOrdererRef orderer;
    DepthFirstOrderer::create(orderer, *graph());
    orderer->setSkipImmediates(skipImmediates);
    orderer->setSkipReads(skipReads);
    orderer->setSkipWrites(skipWrites);
    orderer->start();
    std::string ids = walk(*orderer, emitted);
    // Exhausted for good.
    EXPECT_EQ(orderer->next(), nullptr);
    return ids;
  }
};

TEST_F(DepthFirstOrdererTest, EntryAndExitOnly) {
  // The walk finds nodes through the inputs of the exit, so the entry has to be connected to show
  // up. Neither node appears in the filtered walk.
  g->exit()->setChainInput(g->entryChain());
  EXPECT_EQ(order(false), "0 1");
  EXPECT_EQ(order(true), "");
}

TEST_F(DepthFirstOrdererTest, ProducersComeInInputOrderAndSharedNodesOnce) {
  ReadRegNode* r1 = g->reg(T::F32, 1);                                   // 2
  ReadRegNode* r2 = g->reg(T::F32, 2);                                   // 3
  FloatImmediateNode* half = g->floatImm(T::F32, {0.5});                 // 4
  BinaryNode* b = g->binary(NodeOp::FADD, T::F32, r2, half);             // 5
  BinaryNode* a = g->binary(NodeOp::FMUL, T::F32, r1, r2);               // 6
  // `a` is created after `b` but is input 0 of `sum`, so id order and input order disagree, and
  // the expected text shows that input order wins.
  BinaryNode* sum = g->binary(NodeOp::FADD, T::F32, a, b);               // 7
  WriteRegNode* write = g->with(WriteRegNode::create(graph(), 9), {sum, g->entryChain()});  // 8
  FloatImmediateNode* dead = g->floatImm(T::F32, {2.0});                 // 9: unreachable
  (void)dead;
  g->exit()->setChainInput(write->getChainOutput());
  // a (input 0) with its producers before b; r2, read by both, comes once, under a.
  EXPECT_EQ(order(false), "0 2 3 6 4 5 7 8 1");
  EXPECT_EQ(order(true), "2 3 6 4 5 7 8");
  // Each further flag removes one group from the sequence: immediates drop 4, reads drop 2 and 3,
  // writes drop 8. The remaining nodes keep their relative order.
  EXPECT_EQ(order(true, true), "2 3 6 5 7 8");
  EXPECT_EQ(order(true, true, true), "6 5 7 8");
  EXPECT_EQ(order(true, true, true, true), "6 5 7");
}

TEST_F(DepthFirstOrdererTest, MultiNodesNeverEmittedUninitializedAndBundlesAre) {
  UninitializedNode* undefined = UninitializedNode::create(graph(), T::F32);        // 2
  BundleNode* bundle = g->with(BundleNode::create(graph(), 1), {undefined});          // 3
  WriteRegNode* write = g->with(WriteRegNode::create(graph(), 2), {undefined, g->entryChain()});
  g->exit()->addChainInput(NodeRef(bundle, 0));
  g->exit()->addChainInput(write->getChainOutput());  // merges through a multi node (5)
  ASSERT_EQ(g->exit()->getInputNode(0)->getOpcode(), NodeOp::MULTI);
  // The merge puts the newer chain first.
  EXPECT_EQ(order(false), "2 0 4 3 5 1");
  // Entry, exit and the multi node 5 are left out of the filtered walk, while the uninitialized
  // value 2 and the bundle 3 stay in.
  EXPECT_EQ(order(true, true, true, false), "2 4 3");
}

TEST_F(DepthFirstOrdererTest, CycleIsAnInternalError) {
  BinaryNode* a = BinaryNode::create(graph(), NodeOp::FADD, T::F32);
  BinaryNode* b = g->binary(NodeOp::FADD, T::F32, a, a);
  // Closes the loop: `b` reads `a` twice and `a` now reads `b`. The write below makes it reachable
  // from the exit; otherwise the walk would never meet it.
  a->setInput(0, b);
  WriteRegNode* write = g->with(WriteRegNode::create(graph(), 1), {a, g->entryChain()});
  g->exit()->setChainInput(write->getChainOutput());
  NodeOrdererRef orderer;
  DepthFirstOrderer::create(orderer, *graph());
  // `start()` is not called here, so `next()` on a fresh orderer has to begin the walk itself and
  // report the cycle.
  EXPECT_INTERNAL_ERROR(orderer->next());
  a->setInput(0, nullptr);  // leaves a sound graph for the teardown
}

}  // namespace
}  // namespace vorna::testing
