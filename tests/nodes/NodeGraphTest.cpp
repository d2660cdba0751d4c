// The node graph core: ids, input and use edits, chains, deletion, structural equality
// and hashing.
#include <gtest/gtest.h>

#include "support/Checksum.h"
#include "support/InternalError.h"
#include "support/NodeGraphBuilder.h"

namespace vorna::testing {
namespace {

using T = NodeValueType;

// Builds small graphs through the builder `g`, edits them through `graph()` and the nodes, and
// checks use counts, printed lines and hashes. A connection is a `NodeRef`, a producer plus an
// output index; on a register read, output 0 is the value and output 1 the chain. The expected
// texts contain literal ids, and ids follow creation order, so adding or moving a node creation in
// a test shifts the numbers after it. The later tests turn to the graph's memory: what it takes
// from the global heap and what state an allocation failure leaves.
class NodeGraphCoreTest : public NodeGraphTest {};

TEST_F(NodeGraphCoreTest, NewGraphHoldsEntryAndExitAndCountsIdsOnward) {
  EXPECT_EQ(g->dump(), "%0 = entry() : ch\n%1 = exit(_)\n");
  EXPECT_EQ(graph()->getEntry()->getId(), 0u);
  EXPECT_EQ(graph()->getExit()->getId(), 1u);
  Node* first = g->reg(T::F32, 3);
  EXPECT_EQ(first->getId(), 2u);
  first->destroy();
  // Ids are never reused.
  EXPECT_EQ(g->reg(T::F32, 3)->getId(), 3u);
  // Three nodes remain: entry, exit and the read with id 3. The destroyed read no longer counts,
  // though its id stays used up.
  EXPECT_EQ(graph()->getNodeCount(), 3u);
}

TEST_F(NodeGraphCoreTest, SecondEntryOrExitIsAnInternalError) {
  EXPECT_INTERNAL_ERROR(EntryNode::create(graph()));
  EXPECT_INTERNAL_ERROR(ExitNode::create(graph()));
  // The count is still 2, so a refused creation must not leave a half-registered node in the
  // graph.
  EXPECT_EQ(graph()->getNodeCount(), 2u);
}

TEST_F(NodeGraphCoreTest, ChainInputTakesOnlyVoidValues) {
  ReadRegNode* read = ReadRegNode::create(graph(), T::F32, 1);
  Node* value = g->reg(T::F32, 2);
  // Input 0 of a register read is its chain input, so the general setter must enforce the same
  // rule as `setChainInput`. Output 0 of `value` is an f32 and is refused; output 1 is void and is
  // accepted below.
  EXPECT_INTERNAL_ERROR(read->setInput(0, NodeRef(value, 0)));
  EXPECT_INTERNAL_ERROR(read->setChainInput(NodeRef(value, 0)));
  read->setChainInput(NodeRef(value, 1));
  EXPECT_EQ(read->getChainInput(), NodeRef(value, 1));
  // A null reference disconnects without a type check.
  read->setInput(0, nullptr);
  EXPECT_FALSE(read->isInputConnected(0));
  // Nodes without a chain input or output refuse the chain operations.
  BinaryNode* add = BinaryNode::create(graph(), NodeOp::FADD, T::F32);
  EXPECT_INTERNAL_ERROR(add->getChainInput());
  EXPECT_INTERNAL_ERROR(add->setChainInput(nullptr));
  EXPECT_INTERNAL_ERROR(add->getChainOutput());
  // Asking an unconnected input for its type is an error, while a default `NodeRef` answers
  // `INVALID`, as the last test of this file shows.
  EXPECT_INTERNAL_ERROR(add->getInput(0).getType());
}

TEST_F(NodeGraphCoreTest, ReplaceUsesRedirectsOneOutputOnly) {
  ReadRegNode* read = g->reg(T::F32, 1);
  ReadRegNode* other = g->reg(T::F32, 2);
  BinaryNode* add = g->binary(NodeOp::FADD, T::F32, read, read);
  WriteRegNode* write = g->with(WriteRegNode::create(graph(), 9), {add, NodeRef(read, 1)});
  // Three uses: both operands of `add` read output 0, and the chain input of `write` reads output
  // 1.
  EXPECT_EQ(read->getUseCount(), 3u);
  EXPECT_EQ(read->getUseCountOfOutput(0), 2u);

  read->replaceUsesOfOutput(0, NodeRef(read, 0));  // to itself: nothing changes
  EXPECT_EQ(read->getUseCountOfOutput(0), 2u);

  // `other` converts to a reference to its output 0. Both operands of `add` move over, and the
  // chain use must stay on `read`, or the write would lose its ordering.
  read->replaceUsesOfOutput(0, other);
  EXPECT_EQ(read->getUseCountOfOutput(0), 0u);
  EXPECT_EQ(read->getUseCountOfOutput(1), 1u);
  EXPECT_EQ(other->getUseCountOfOutput(0), 2u);
  EXPECT_EQ(add->getInputRef(1), NodeRef(other, 0));
  EXPECT_EQ(write->getChainInput(), NodeRef(read, 1));

  // Redirecting a chain use to a value breaks the chain rule.
  EXPECT_INTERNAL_ERROR(read->replaceUsesOfOutput(1, other));
}

TEST_F(NodeGraphCoreTest, AddChainInputMergesThroughOneFlatMultiNode) {
  Node* a = g->reg(T::F32, 1);
  Node* b = g->reg(T::F32, 2);
  Node* c = g->reg(T::F32, 3);
  Node* exit = g->exit();
  // The first dependency is connected directly. A multi node appears only once there are two
  // chains to merge, which is why the next call creates id 5.
  exit->addChainInput(NodeRef(a, 1));
  EXPECT_EQ(exit->getChainInput(), NodeRef(a, 1));
  exit->addChainInput(NodeRef(b, 1));
  EXPECT_EQ(printNodeLine(*cast<MultiNode>(exit->getInputNode(0))), "%5 = multi(%3.1, %2.1) : ch");
  // Adding a third chain builds node 6 from the new reference and the inputs of node 5, instead of
  // nesting 5 inside 6. Node 5 is deleted because nothing uses it any more.
  exit->addChainInput(NodeRef(c, 1));
  // The old merge is gone; the new one lists the newest dependency first.
  EXPECT_EQ(graph()->findNode(5), nullptr);
  EXPECT_EQ(printNodeLine(*exit->getInputNode(0)), "%6 = multi(%4.1, %3.1, %2.1) : ch");
  EXPECT_EQ(printNodeLine(*exit), "%1 = exit(%6)");
  EXPECT_INTERNAL_ERROR(exit->addChainInput(NodeRef(c, 0)));
  // A MOV has no chain input, so there is nothing to merge into, even though the reference offered
  // is a valid chain.
  EXPECT_INTERNAL_ERROR(g->unary(NodeOp::FMOV, T::F32, nullptr)->addChainInput(NodeRef(c, 1)));
}

TEST_F(NodeGraphCoreTest, DeletingAProducerDisconnectsItsConsumersOnly) {
  ReadRegNode* a = g->reg(T::F32, 1);
  ReadRegNode* b = g->reg(T::F32, 2);
  BinaryNode* mul = g->binary(NodeOp::FMUL, T::F32, a, b);
  BinaryNode* add = g->binary(NodeOp::FADD, T::F32, a, a);
  // Destroying `a` (id 2) empties the operand slots that read it, printed as `_`, and keeps the
  // consumers. It also gives back its own use of the entry chain, so the entry drops from two uses
  // to one, the one by `b`.
  a->destroy();
  EXPECT_EQ(g->dumpBody(),
            "%3 = read reg 2(%0) : f32, ch\n"
            "%4 = fMul(_ xyzw, %3 xyzw, _) : f32.x\n"
            "%5 = fAdd(_ xyzw, _ xyzw, _) : f32.x\n");
  EXPECT_EQ(b->getUseCount(), 1u);
  EXPECT_EQ(graph()->getEntry()->getUseCount(), 1u);
  add->destroy();
  mul->destroy();
  EXPECT_EQ(b->getUseCount(), 0u);
}

TEST_F(NodeGraphCoreTest, RemovableNodesHaveNoUsesAndNoChainOutput) {
  ReadRegNode* read = g->reg(T::F32, 1);
  BinaryNode* add = g->binary(NodeOp::FADD, T::F32, read, read);
  MemStoreNode* store = MemStoreNode::create(graph(), NodeOp::STORE_LDS, 0, 4);
  // Having no uses is not enough: a node with a chain output has an effect or a place in the
  // order, and removing it would change the program. Entry and exit are refused as well, whatever
  // their uses.
  EXPECT_TRUE(add->isRemovable());
  EXPECT_FALSE(read->isRemovable());   // used, and a chain output
  EXPECT_FALSE(store->isRemovable());  // unused, but its chain output orders it
  EXPECT_FALSE(graph()->getEntry()->isRemovable());
  EXPECT_FALSE(graph()->getExit()->isRemovable());
}

TEST_F(NodeGraphCoreTest, ReleasingTheGraphDeletesEveryNode) {
  // Consumers and producers in both id orders, with a chain through the exit.
  ReadRegNode* late = ReadRegNode::create(graph(), T::F32, 4);
  // `add` gets id 3, between its producers: `late` is 2 and the second read is 4. Deletion in
  // either id order therefore meets a node whose partner is already gone.
  BinaryNode* add = g->binary(NodeOp::FADD, T::F32, nullptr, nullptr);
  late->setChainInput(g->entryChain());
  add->setInput(0, late);
  add->setInput(1, g->reg(T::F32, 5));
  g->exit()->addChainInput(NodeRef(late, 1));
  g->release();  // the leak check of the fixture proves every block returned
}

TEST_F(NodeGraphCoreTest, StructuralEqualityComparesProducersButNotSharedOnes) {
  ReadRegNode* a = g->reg(T::F32, 1);
  ReadRegNode* a2 = g->reg(T::F32, 1);
  ReadRegNode* b = g->reg(T::F32, 2);
  BinaryNode* x = g->binary(NodeOp::FADD, T::F32, a, b);
  BinaryNode* y = g->binary(NodeOp::FADD, T::F32, a2, b);
  BinaryNode* z = g->binary(NodeOp::FADD, T::F32, b, a);
  // `a` and `a2` are separate nodes that read the same register, so `x` and `y` match through
  // their producers. Equal nodes must also hash alike, or a lookup by hash would miss them. `z`
  // swaps the operands and differs, since inputs are compared by position.
  EXPECT_TRUE(Node::isStructurallyEqual(x, y));
  EXPECT_EQ(Node::computeHash(x, nullptr), Node::computeHash(y, nullptr));
  EXPECT_FALSE(Node::isStructurallyEqual(x, z));
  // Both reads hang off the one entry node, which equals nothing, not even itself.
  EXPECT_TRUE(Node::isStructurallyEqual(a, a2));
  EXPECT_FALSE(graph()->getEntry()->equals(graph()->getEntry()));
  EXPECT_FALSE(Node::isStructurallyEqual(graph()->getEntry(), graph()->getEntry()));

  // Output indices count: the same producer read at another output differs.
  BinaryNode* w = g->binary(NodeOp::FADD, T::F32, a, b);
  w->setInput(0, NodeRef(a2, 0));
  EXPECT_TRUE(Node::isStructurallyEqual(x, w));
  // The two bundles differ only in the output they take from `a`, 1 against 0, so comparing the
  // producers alone would wrongly call them equal.
  BundleNode* b1 = g->with(BundleNode::create(graph(), 1), {NodeRef(a, 1)});
  BundleNode* b2 = g->with(BundleNode::create(graph(), 1), {NodeRef(a, 0)});
  EXPECT_FALSE(Node::isStructurallyEqual(b1, b2));
  MultiNode* m1 = g->with(MultiNode::create(graph(), 2), {NodeRef(a, 1), NodeRef(b, 1)});
  MultiNode* m2 = g->with(MultiNode::create(graph(), 2), {NodeRef(a2, 1), NodeRef(b, 1)});
  EXPECT_TRUE(Node::isStructurallyEqual(m1, m2));
}

TEST_F(NodeGraphCoreTest, HashFoldsEachConnectedProducerAndItsOutputIndex) {
  ReadRegNode* a = g->reg(T::F32, 1);
  BinaryNode* add = g->binary(NodeOp::FADD, T::F32, a, nullptr);
  NodeHashMemo memo;
  std::uint32_t readHash = Node::computeHash(a, &memo);
  std::uint32_t entryHash = graph()->getEntry()->hash();
  EXPECT_EQ(entryHash, 0u);  // the opcode alone
  // For each connected input, the producer's full hash is folded in first and the output index
  // second. Here the read's own hash takes the entry's hash and then 0, the entry's output index.
  EXPECT_EQ(readHash, fletcher32AddWord(fletcher32AddWord(a->hash(), entryHash), 0));
  // Only input 0 of `add` is connected. The empty input adds no words to the hash, not even a
  // zero.
  std::uint32_t expected = fletcher32AddWord(fletcher32AddWord(add->hash(), readHash), 0);
  EXPECT_EQ(Node::computeHash(add, &memo), expected);
  // The memo is keyed by node id and now holds the entry, `a` and `add`. Since entries are not
  // recomputed, a memo must not outlive an edit to the nodes it covers.
  EXPECT_EQ(memo.size(), 3u);
  // A memo entry is trusted as it stands.
  memo[a->getId()] = 7;
  EXPECT_EQ(Node::computeHash(a, &memo), 7u);
}

TEST_F(NodeGraphCoreTest, DeepChainsHashAndCompareWithoutRecursion) {
  NodeRef left = g->reg(T::F32, 1);
  NodeRef right = g->reg(T::F32, 1);
  // Each side becomes 20000 MOVs deep. A recursive walk would take a stack frame per node and
  // could overflow the stack, so both walks have to keep their own worklist.
  for (int i = 0; i < 20000; ++i) {
    left = g->unary(NodeOp::FMOV, T::F32, left);
    right = g->unary(NodeOp::FMOV, T::F32, right);
  }
  EXPECT_TRUE(Node::isStructurallyEqual(left.node, right.node));
  EXPECT_EQ(Node::computeHash(left.node, nullptr), Node::computeHash(right.node, nullptr));
}

TEST_F(NodeGraphCoreTest, GraphWorkTakesNoGlobalNew) {
  // Everything between the two readings counts: creating, folding, merging chains, comparing,
  // hashing without a memo, and destroying. A standard container with the default allocator in any
  // of these paths would raise the count.
  std::int64_t before = globalNewCount();
  ReadRegNode* a = g->reg(T::V4F32, 1);
  BinaryNode* add = g->binary(NodeOp::FADD, T::V4F32, a, a);
  add->setNegate(0, true);
  add->foldOperandModifiers(0, true, true, true);
  g->exit()->addChainInput(NodeRef(a, 1));
  g->exit()->addChainInput(g->entryChain());
  EXPECT_TRUE(Node::isStructurallyEqual(add, add));
  Node::computeHash(add, nullptr);
  a->destroy();
  EXPECT_EQ(globalNewCount(), before);
}

TEST_F(NodeGraphCoreTest, RunningOutOfMemoryMidEditLeavesAConsistentGraph) {
  auto* dim2 = IrSamplerType::get(SamplerDimension::DIM_2D);
  // The sampler type and this read are made before failures are switched on, so the loop exercises
  // only the texture node creation and the chain merges.
  Node* a = g->reg(T::F32, 1);
  // Each round moves the failure point one allocation further, so different steps of the edits are
  // cut short. The same graph is kept throughout, and damage from one round would show in the
  // next.
  for (std::int64_t n = 1; n <= 8; ++n) {
    CountingAllocator::failAfter(n);
    try {
      TextureNode::create(graph(), NodeOp::TEXLD, T::F32, T::V4F32, dim2, nullptr, false,
                          SourceLocation(), 3);
      g->exit()->addChainInput(NodeRef(a, 1));
      g->exit()->addChainInput(g->entryChain());
    } catch (const FatalErrorSignal& signal) {
      EXPECT_EQ(signal.code, static_cast<std::uint32_t>(FATAL_OUT_OF_MEMORY));
    }
    // Reached whether or not the edits threw, so the setting for this round is replaced before the
    // graph is inspected.
    CountingAllocator::failAfter(0);
    // The map key and the id stored in the node must agree, or a later lookup or removal by id
    // would hit the wrong entry.
    for (const auto& [id, node] : graph()->getNodes()) EXPECT_EQ(node->getId(), id);
  }
  g->release();  // every block comes back (checked at tear-down)
}

TEST_F(NodeGraphCoreTest, NodeRefOrderIsByIdThenOutput) {
  ReadRegNode* a = g->reg(T::F32, 1);
  ReadRegNode* b = g->reg(T::F32, 2);
  EXPECT_TRUE(NodeRef::lessThan(NodeRef(a, 0), NodeRef(a, 1)));
  // The id decides first: output 1 of node 2 sorts before output 0 of node 3. The output index
  // only breaks ties within one node.
  EXPECT_TRUE(NodeRef::lessThan(NodeRef(a, 1), NodeRef(b, 0)));
  EXPECT_FALSE(NodeRef::lessThan(NodeRef(b, 0), NodeRef(a, 1)));
  EXPECT_EQ(NodeRef().getType(), T::INVALID);
  EXPECT_EQ(NodeRef(a, 1).getType(), T::VOID);
}

}  // namespace
}  // namespace vorna::testing
