// The graph-shape queries of the translation.
#include <gtest/gtest.h>

#include "codegen/NodeQueries.h"
#include "nodes/ArithmeticNodes.h"
#include "nodes/BasicNodes.h"
#include "support/InternalError.h"
#include "support/NodeGraphBuilder.h"
#include "target/TargetAluNodes.h"
#include "target/TargetIntegerNodes.h"

namespace vorna {
namespace {

// Checks two queries on small hand-built node graphs: whether a node's result reaches a
// conditional kill, and whether a full-width pack is used by RegAlias nodes alone. Both answers
// depend on users, so the tests attach users step by step and ask again. The opcode lookup for
// vector conversions is checked beside the second query, including the inputs it refuses.
class NodeQueriesTest : public testing::NodeGraphTest {
protected:
  // A KillNode needs an IR instruction to refer to, and the load in a fresh function serves just
  // for that. The condition under test is input 0.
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
  // Shares operand b with sum but has no users, so a search that also went down through operands
  // would wrongly find the kill from here.
  BinaryNode* other = g->binary(NodeOp::FMUL, NodeValueType::F32, NodeRef(b, 0), NodeRef(b, 0));
  // A chain of diamonds above the kill: each level doubles the paths.
  NodeRef top(sum, 0);
  // Two ways through each of 40 levels make 2 to the 40th paths, about a trillion, so the query
  // must visit a node once and not once per path.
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

TEST_F(NodeQueriesTest, FullPackFeedingRegAliases) {
  ReadRegNode* source = g->reg(NodeValueType::V4F32, 0);
  // Builds a conversion with its source connected and no users yet.
  auto pack = [&](NodeValueType from, NodeValueType to) {
    VectorAluNode* node = VectorAluNode::create1(graph(), TargetOp::VPCK, from, to);
    node->setInput(0, NodeRef(source, 0));
    return node;
  };
  auto alias = [&](Node* node) {
    RegAlias* a = RegAlias::create(graph(), NodeValueType::V4F32);
    a->setInput(0, NodeRef(node, 0));
  };

  VectorAluNode* full = pack(NodeValueType::V4F32, NodeValueType::V4I8);
  EXPECT_EQ(getVectorAluConversionOpcode(full), 188u);
  EXPECT_TRUE(isFullPackFeedingRegAliases(full)) << "no users pass";
  alias(full);
  alias(full);
  EXPECT_TRUE(isFullPackFeedingRegAliases(full));

  VectorAluNode* threeLanes = pack(NodeValueType::V4F32, NodeValueType::V4I8);
  // Clears lane 3 of the write mask; the alias alone would have passed.
  threeLanes->setLaneWritten(0, 3, false);
  alias(threeLanes);
  EXPECT_FALSE(isFullPackFeedingRegAliases(threeLanes));

  VectorAluNode* mixedUsers = pack(NodeValueType::V4F32, NodeValueType::V4I8);
  alias(mixedUsers);
  // A second user that is not a RegAlias is enough to turn the answer to false.
  VectorAluNode::create1(graph(), TargetOp::VPCK, NodeValueType::V4I8, NodeValueType::V4F32)
      ->setInput(0, NodeRef(mixedUsers, 0));
  EXPECT_FALSE(isFullPackFeedingRegAliases(mixedUsers));

  VectorAluNode* toHalf = pack(NodeValueType::V4F32, NodeValueType::V4F16);
  EXPECT_EQ(getVectorAluConversionOpcode(toHalf), 200u);
  // This node has no users, which passed above, so the refusal comes from the conversion itself.
  EXPECT_FALSE(isFullPackFeedingRegAliases(toHalf));

  EXPECT_INTERNAL_ERROR(getVectorAluConversionOpcode(pack(NodeValueType::V4I32, NodeValueType::V4F32)));
  // The same conversion has opcode 188 without the modifier; a negated source is refused.
  VectorAluNode* negated = pack(NodeValueType::V4F32, NodeValueType::V4I8);
  negated->setNegate(0, true);
  EXPECT_INTERNAL_ERROR(getVectorAluConversionOpcode(negated));
}

}  // namespace
}  // namespace vorna
