// The graph-shape queries of the translation.
#include <gtest/gtest.h>

#include "codegen/NodeQueries.h"
#include "nodes/ArithmeticNodes.h"
#include "nodes/BasicNodes.h"
#include "support/NodeGraphBuilder.h"

namespace vorna {
namespace {

class NodeQueriesTest : public testing::NodeGraphTest {
protected:
  KillNode* killc(NodeRef condition) {
    IrFunction* function = makeFunction("f");
    IrLdInstruction* ld = IrLdInstruction::create(function->getEntryBlock(), f32(1), SourceLocation());
    KillNode* kill = KillNode::create(graph(), NodeOp::KILLC, ld);
    kill->setInput(0, condition);
    return kill;
  }
};

TEST_F(NodeQueriesTest, ConditionalKillIsFoundThroughUsersOnly) {
  ReadRegNode* a = g->reg(NodeValueType::F32, 0);
  ReadRegNode* b = g->reg(NodeValueType::F32, 1);
  BinaryNode* sum = g->binary(NodeOp::FADD, NodeValueType::F32, NodeRef(a, 0), NodeRef(b, 0));
  BinaryNode* other = g->binary(NodeOp::FMUL, NodeValueType::F32, NodeRef(b, 0), NodeRef(b, 0));
  // A chain of diamonds above the kill: each level doubles the paths.
  NodeRef top(sum, 0);
  for (int i = 0; i < 40; ++i) {
    BinaryNode* left = g->binary(NodeOp::FADD, NodeValueType::F32, top, top);
    BinaryNode* right = g->binary(NodeOp::FMUL, NodeValueType::F32, top, top);
    top = NodeRef(g->binary(NodeOp::FADD, NodeValueType::F32, NodeRef(left, 0), NodeRef(right, 0)), 0);
  }
  KillNode* kill = killc(top);
  EXPECT_TRUE(reachesConditionalKill(a));
  EXPECT_TRUE(reachesConditionalKill(sum));
  EXPECT_TRUE(reachesConditionalKill(kill));
  EXPECT_FALSE(reachesConditionalKill(other));
}

}  // namespace
}  // namespace vorna
