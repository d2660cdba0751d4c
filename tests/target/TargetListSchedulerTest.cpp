// The list scheduler through its target form: grouping of single-use trees, labels,
// the order inside a group, the choice among ready groups, and the target's refinements.
#include <gtest/gtest.h>

#include <string>

#include "support/InternalError.h"
#include "support/NodeGraphBuilder.h"
#include "target/TargetAluNodes.h"
#include "target/TargetListScheduler.h"
#include "target/TargetMemoryNodes.h"
#include "target/TargetNodeVocabulary.h"

namespace vorna::testing {
namespace {

using T = NodeValueType;

// Builds small node graphs, runs them through the target list scheduler and compares the node ids
// it hands out, joined by spaces. A test makes its nodes through `g`, ends values with `output()`,
// calls `schedule()` and may then ask `priorityOf()`, which reads the groups of the scheduler kept
// in the fixture and so has to come afterwards. Ids follow creation order, with 0 for the entry
// and 1 for the exit, so moving one construction line changes the expected strings.
class TargetListSchedulerTest : public NodeGraphTest {
protected:
  // The scheduler was created over the fixture's graph, so it is let go before the base teardown
  // runs.
  void TearDown() override {
    scheduler = nullptr;
    NodeGraphTest::TearDown();
  }

  // Starts a scheduler and returns the ids of its whole order.
  std::string schedule(bool vectorLast = false) {
    // Replaces the scheduler of an earlier call, so one test can schedule several graphs and
    // `priorityOf()` answers for the latest.
    TargetListScheduler::create(scheduler, *graph(), vectorLast);
    scheduler->start();
    std::string ids;
    // A null node marks the end of the order.
    while (Node* node = scheduler->next()) {
      if (!ids.empty()) ids += ' ';
      ids += std::to_string(node->getId());
    }
    return ids;
  }

  // Returns -1 when the node is not the root of a group, which keeps it apart from a root whose
  // label is 0.
  std::int32_t priorityOf(const Node* root) const {
    const ScheduleGroup* group = static_cast<ListScheduler*>(scheduler.get())->findGroup(root);
    return group == nullptr ? -1 : group->priority;
  }

  // Writes the value to a register and puts the write on the exit's chain.
  WriteRegNode* output(NodeRef value, std::uint32_t reg = 0) {
    // Each write takes the entry chain directly, so two writes have no order between them. Adding
    // the write's chain to the exit is what ties the value into the graph.
    WriteRegNode* write = g->with(WriteRegNode::create(graph(), reg), {value, g->entryChain()});
    g->exit()->addChainInput(write->getChainOutput());
    return write;
  }

  NodeOrdererRef scheduler;
};

TEST_F(TargetListSchedulerTest, EntryAndExitFormOneGroup) {
  g->exit()->setChainInput(g->entryChain());
  EXPECT_EQ(schedule(), "0 1");
  EXPECT_EQ(priorityOf(g->exit()), 1);
  // The entry's one consumer is the exit, so it joins the exit's group and has no group of its
  // own.
  EXPECT_EQ(priorityOf(graph()->getEntry()), -1);
}

// The product lists r3 first, yet the sum's subtree (2 3 4) precedes 5, because label 2 beats
// label 1.
TEST_F(TargetListSchedulerTest, HigherLabelledOperandSubtreeComesFirst) {
  ReadRegNode* r1 = g->reg(T::F32, 1);                        // 2
  ReadRegNode* r2 = g->reg(T::F32, 2);                        // 3
  BinaryNode* add = g->binary(NodeOp::FADD, T::F32, r1, r2);  // 4: label 2
  ReadRegNode* r3 = g->reg(T::F32, 3);                        // 5: label 1
  BinaryNode* mul = g->binary(NodeOp::FMUL, T::F32, r3, add);  // 6
  output(mul);                                                // 7
  EXPECT_EQ(schedule(), "0 2 3 4 5 6 7 1");
  // The exit reads only a chain: no label from below.
  EXPECT_EQ(priorityOf(g->exit()), 1);
}

// A tie adds one to the label: reads of 1 and 1 give each sum 2, and sums of 2 and 2 give the
// product 3.
TEST_F(TargetListSchedulerTest, EqualLabelsRaiseTheParentAndKeepInputOrder) {
  ReadRegNode* r1 = g->reg(T::F32, 1);                             // 2
  ReadRegNode* r2 = g->reg(T::F32, 2);                             // 3
  BinaryNode* left = g->binary(NodeOp::FADD, T::F32, r1, r2);      // 4: label 2
  ReadRegNode* r3 = g->reg(T::F32, 3);                             // 5
  ReadRegNode* r4 = g->reg(T::F32, 4);                             // 6
  BinaryNode* right = g->binary(NodeOp::FADD, T::F32, r3, r4);     // 7: label 2
  BinaryNode* mul = g->binary(NodeOp::FMUL, T::F32, left, right);  // 8: label 3
  // A second consumer makes the product a group root, so its label shows.
  output(mul);     // 9
  output(mul, 1);  // 10, merged with 9 by the multi node 11 (the newer chain first)
  EXPECT_EQ(schedule(), "0 2 3 4 5 6 7 8 10 9 11 1");
  EXPECT_EQ(priorityOf(mul), 3);
}

// The constant is input 0 and has the lower id, but the read goes first (3 before 2) because label
// 1 beats label 0.
TEST_F(TargetListSchedulerTest, SingleUseImmediateWeighsNothing) {
  FloatImmediateNode* k = g->floatImm(T::F32, {2.0});        // 2: label 0
  ReadRegNode* r = g->reg(T::F32, 1);                        // 3: label 1
  output(g->binary(NodeOp::FADD, T::F32, k, r));             // 4, 5
  EXPECT_EQ(schedule(), "0 3 2 4 5 1");
}

// Nodes 4 and 5 have two consumers each, so both become group roots and are out before either
// consumer. The sum, priority 2, precedes the constant, priority 0. Then 8 9 come before 6 7, as
// the merge takes the newer chain first.
TEST_F(TargetListSchedulerTest, SharedValuesFormGroupsEmittedBeforeTheirConsumers) {
  ReadRegNode* r1 = g->reg(T::F32, 1);                               // 2
  ReadRegNode* r2 = g->reg(T::F32, 2);                               // 3
  BinaryNode* shared = g->binary(NodeOp::FADD, T::F32, r1, r2);      // 4
  FloatImmediateNode* k = g->floatImm(T::F32, {2.0});                // 5
  output(g->binary(NodeOp::FMUL, T::F32, shared, k));                // 6, 7
  output(g->binary(NodeOp::FADD, T::F32, shared, k), 1);             // 8, 9; multi 10
  EXPECT_EQ(schedule(), "0 2 3 4 5 8 9 6 7 10 1");
  EXPECT_EQ(priorityOf(shared), 2);
  EXPECT_EQ(priorityOf(k), 0);
}

TEST_F(TargetListSchedulerTest, ReadyGroupsOfEqualPriorityGoDeepestFirstThenByRootId) {
  struct Case {
    bool deeperSecond;
    const char* expected;
  };
  const Case cases[] = {
      {false, "0 2 3 4 5 6 7 1"},
      // The second root sits one edge deeper, below a reciprocal, and goes first.
      {true, "0 3 2 4 5 6 7 8 1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.deeperSecond);
    // A fresh builder restarts the ids, which the expected strings of each case count on.
    g->release();
    destroyObject(g);
    g = makeObject<NodeGraphBuilder>();
    ReadRegNode* a = g->reg(T::F32, 1);  // 2
    ReadRegNode* b = g->reg(T::F32, 2);  // 3
    // Only the path into x gets the reciprocal. Since y still reads b directly, b keeps two
    // consumers and stays a group root in both cases, with the same priority as a.
    NodeRef bRead = c.deeperSecond ? NodeRef(g->unary(NodeOp::FRCP, T::F32, b)) : NodeRef(b);
    BinaryNode* x = g->binary(NodeOp::FADD, T::F32, a, bRead);
    BinaryNode* y = g->binary(NodeOp::FMUL, T::F32, a, b);
    output(g->binary(NodeOp::FADD, T::F32, x, y));
    EXPECT_EQ(schedule(), c.expected);
  }
}

// Reads have label 1, the sums 2 and the product 3, so the product's subtree normally precedes the
// scalar. With `vectorLast` set, node 9 moves ahead of all the v4f32 work, while v2f16 work keeps
// the normal order.
TEST_F(TargetListSchedulerTest, VectorLastPutsFourLaneFloatWorkAfterOtherSubtrees) {
  struct Case {
    bool vectorLast;
    T vectorType;
    const char* expected;
  };
  // Ids: 2-5 reads, 6, 7 VAdds, 8 VMul (label 3), 9 fAdd (label 1), 10 consumer, 11 write.
  const Case cases[] = {
      {false, T::V4F32, "0 2 3 6 4 5 7 8 9 10 11 1"},
      {true, T::V4F32, "0 9 2 3 6 4 5 7 8 10 11 1"},
      {true, T::V2F16, "0 2 3 6 4 5 7 8 9 10 11 1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected);
    g->release();
    destroyObject(g);
    g = makeObject<NodeGraphBuilder>();
    ReadRegNode* reads[4];
    for (std::uint32_t i = 0; i < 4; ++i) reads[i] = g->reg(c.vectorType, i);
    VectorAluNode* sum1 = g->with(VectorAluNode::createUniform(graph(), TargetOp::VADD, c.vectorType),
                                  {reads[0], reads[1]});
    VectorAluNode* sum2 = g->with(VectorAluNode::createUniform(graph(), TargetOp::VADD, c.vectorType),
                                  {reads[2], reads[3]});
    VectorAluNode* product = g->with(
        VectorAluNode::createUniform(graph(), TargetOp::VMUL, c.vectorType), {sum1, sum2});
    // Its inputs stay unset, so the scalar operand is a single node with nothing below it.
    BinaryNode* scalar = BinaryNode::create(graph(), NodeOp::FADD, T::F32);
    output(g->binary(NodeOp::FADD, T::V4F32, product, scalar));
    EXPECT_EQ(schedule(c.vectorLast), c.expected);
    // The classification looks at the node alone: it holds for v4f32 even in the case where
    // `vectorLast` is false.
    EXPECT_EQ(TargetListScheduler::isFourLaneFloatVectorOperation(product),
              c.vectorType == T::V4F32);
  }
}

TEST_F(TargetListSchedulerTest, FourLaneFloatOperationsAreExactlyTheListedOpcodes) {
  std::string listed;
  for (NodeOpcode op = FIRST_TARGET_NODE_OPCODE; op <= LAST_TARGET_NODE_OPCODE; ++op) {
    VectorAluNode* node = VectorAluNode::createUniform(graph(), TargetOp::VMOV, T::V4F32);
    if (op >= TargetOp::VMOV && op <= TargetOp::VMAD && op != TargetOp::VPCK) {
      // Only the vector ALU opcodes make VectorAluNodes; test their codes through one.
      node->destroy();
      node = VectorAluNode::createUniform(graph(), op, T::V4F32);
      if (TargetListScheduler::isFourLaneFloatVectorOperation(node))
        listed += std::to_string(op) + ' ';
    }
    node->destroy();
  }
  // These are raw opcode values, so renumbering the opcodes changes the string. The gaps, 94 to 96
  // and 99, are codes that were skipped as VPCK or answered false.
  EXPECT_EQ(listed, "89 90 91 92 93 97 98 100 101 102 103 104 105 106 107 108 ");
  // Immediates are classified too, by their type: four float lanes count, one does not.
  EXPECT_TRUE(TargetListScheduler::isFourLaneFloatVectorOperation(g->floatImm(T::V4F32, {1.0})));
  EXPECT_FALSE(TargetListScheduler::isFourLaneFloatVectorOperation(g->floatImm(T::F32, {1.0})));
}

// Every input is a sum of two reads with label 2, so the usual rule would give the sampler more
// than 0.
TEST_F(TargetListSchedulerTest, SamplerSetUpGetsLabelZero) {
  KestMakeSamplerNode* sampler = KestMakeSamplerNode::create(graph());
  for (std::uint32_t i = 0; i < sampler->getInputCount(); ++i) {
    ReadRegNode* low = g->reg(T::I32, 2 * i);
    ReadRegNode* high = g->reg(T::I32, 2 * i + 1);
    sampler->setInput(i, g->binary(NodeOp::IADD, T::I32, low, high));
  }
  output(sampler);
  // The second write makes the sampler a group root; with one consumer `priorityOf()` would return
  // -1.
  output(sampler, 1);
  schedule();
  EXPECT_EQ(priorityOf(sampler), 0);
}

// Nodes a and b read each other and each has a further consumer, so both are group roots and
// neither group can come before the other.
TEST_F(TargetListSchedulerTest, CycleThroughGroupRootsIsAnInternalError) {
  BinaryNode* a = BinaryNode::create(graph(), NodeOp::FADD, T::F32);
  BinaryNode* b = g->binary(NodeOp::FADD, T::F32, a, a);
  a->setInput(0, b);
  a->setInput(1, b);
  output(a);
  output(b, 1);
  // Created here and not through `schedule()`, so that only `start()` is expected to fail.
  TargetListScheduler::create(scheduler, *graph(), false);
  EXPECT_INTERNAL_ERROR(scheduler->start());
  // Breaks the cycle again before the fixture tears the graph down.
  a->setInput(0, nullptr);
  a->setInput(1, nullptr);
}

}  // namespace
}  // namespace vorna::testing
