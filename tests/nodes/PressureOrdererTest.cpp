// The register-pressure orderer: readers that free what they take go first, the
// depth-first order decides the rest, and the registers a value type takes.
#include <gtest/gtest.h>

#include <string>

#include "nodes/PressureOrderer.h"
#include "support/InternalError.h"
#include "support/NodeGraphBuilder.h"

namespace vorna::testing {
namespace {

using T = NodeValueType;

class PressureOrdererTest : public NodeGraphTest {
protected:
  // Ids in the order handed out, blank-separated; with `emitted`, through the filter.
  std::string order(bool emitted) {
    NodeOrdererRef orderer;
    PressureOrderer::create(orderer, *graph());
    orderer->setSkipImmediates(true);
    orderer->start();
    std::string ids;
    while (Node* node = emitted ? orderer->nextEmitted() : orderer->next()) {
      if (!ids.empty()) ids += ' ';
      ids += std::to_string(node->getId());
    }
    EXPECT_EQ(orderer->next(), nullptr);
    return ids;
  }
  std::string depthFirst() {
    NodeOrdererRef orderer;
    DepthFirstOrderer::create(orderer, *graph());
    orderer->start();
    std::string ids;
    while (Node* node = orderer->next()) {
      if (!ids.empty()) ids += ' ';
      ids += std::to_string(node->getId());
    }
    return ids;
  }
};

TEST_F(PressureOrdererTest, AWriteThatFreesItsValueGoesBeforeNewWork) {
  ReadRegNode* r1 = g->reg(T::V4F32, 1);                                       // 2
  ReadRegNode* r2 = g->reg(T::V4F32, 2);                                       // 3
  BinaryNode* x1 = g->binary(NodeOp::FMUL, T::V4F32, r1, r2);                  // 4
  WriteRegNode* w1 = g->with(WriteRegNode::create(graph(), 10), {x1, g->entryChain()});  // 5
  ReadRegNode* r3 = g->reg(T::V4F32, 3);                                       // 6
  BinaryNode* x2 = g->binary(NodeOp::FADD, T::V4F32, x1, r3);                  // 7
  WriteRegNode* w2 = g->with(WriteRegNode::create(graph(), 11), {x2, w1->getChainOutput()});  // 8
  g->exit()->setChainInput(w2->getChainOutput());
  // The depth-first order reaches the first write only through the second one's chain,
  // after the second value; here the first write goes as soon as its value is made, and
  // the third read waits for it.
  EXPECT_EQ(depthFirst(), "0 2 3 4 6 7 5 8 1");
  EXPECT_EQ(order(false), "0 2 3 4 5 6 7 8 1");
  EXPECT_EQ(order(true), "2 3 4 5 6 7 8");
}

TEST_F(PressureOrdererTest, WorkThatAddsRegistersFollowsTheDepthFirstOrder) {
  ReadRegNode* r1 = g->reg(T::V4F32, 1);                               // 2
  FloatImmediateNode* two = g->floatImm(T::V4F32, {2.0, 2.0, 2.0, 2.0});  // 3
  BinaryNode* a = g->binary(NodeOp::FMUL, T::V4F32, r1, two);          // 4
  ReadRegNode* r2 = g->reg(T::V4F32, 2);                               // 5
  ReadRegNode* r3 = g->reg(T::V4F32, 3);                               // 6
  BinaryNode* b = g->binary(NodeOp::FADD, T::V4F32, r2, r3);           // 7
  BinaryNode* sum = g->binary(NodeOp::FADD, T::V4F32, a, b);           // 8
  WriteRegNode* write = g->with(WriteRegNode::create(graph(), 9), {sum, g->entryChain()});  // 9
  g->exit()->setChainInput(write->getChainOutput());
  // A tree: no read frees anything, so the reads come in the depth-first order and each
  // reader as soon as it frees what it takes; the immediate, which takes nothing, goes
  // as soon as it can.
  EXPECT_EQ(depthFirst(), "0 2 3 4 5 6 7 8 9 1");
  EXPECT_EQ(order(false), "0 3 2 4 5 6 7 8 9 1");
  EXPECT_EQ(order(true), "2 4 5 6 7 8 9");
}

TEST_F(PressureOrdererTest, RegistersOfValueTypes) {
  struct Case {
    NodeValueType type;
    std::uint32_t registers;
  };
  for (const Case& c : {Case{T::F32, 1}, Case{T::V4F32, 4}, Case{T::F16, 1}, Case{T::V4F16, 2},
                        Case{T::V2F16, 1}, Case{T::PRED, 0}, Case{T::VOID, 0}, Case{T::SAMPLER, 0}}) {
    SCOPED_TRACE(getNodeTypeName(c.type));
    EXPECT_EQ(PressureOrderer::registersOfType(c.type), c.registers);
  }
}

TEST_F(PressureOrdererTest, CycleIsAnInternalError) {
  BinaryNode* a = BinaryNode::create(graph(), NodeOp::FADD, T::F32);
  BinaryNode* b = g->binary(NodeOp::FADD, T::F32, a, a);
  a->setInput(0, b);
  WriteRegNode* write = g->with(WriteRegNode::create(graph(), 1), {a, g->entryChain()});
  g->exit()->setChainInput(write->getChainOutput());
  NodeOrdererRef orderer;
  PressureOrderer::create(orderer, *graph());
  EXPECT_INTERNAL_ERROR(orderer->start());
  a->setInput(0, nullptr);  // leaves a sound graph for the teardown
}

}  // namespace
}  // namespace vorna::testing
