// Floor lowering: each fFlr becomes an fFrc and an fAdd that subtracts it.
#include "target/LowerFlrTransform.h"

#include "nodes/ArithmeticNodes.h"
#include "nodes/NodeGraph.h"
#include "support/InlineVector.h"
#include "support/Memory.h"
#include "target/SelectionHelpers.h"

namespace vorna {

void createLowerFlrTransform(NodeTransformRef& out) { out.reset(makeObject<LowerFlrTransform>()); }

// Collects before it lowers, because lowerFloor adds and deletes nodes and the node map must not
// change while it is walked.
bool LowerFlrTransform::run(NodeGraph& graph) {
  InlineVector<OperationNode*, 16> floors;
  const NodeGraph::NodeMap& nodes = graph.getNodes();
  for (auto entry = nodes.rbegin(); entry != nodes.rend(); ++entry)
    if (entry->second->getOpcode() == NodeOp::FFLR)
      floors.push_back(cast<OperationNode>(entry->second));
  for (OperationNode* floor : floors) lowerFloor(*floor);
  return true;
}

void LowerFlrTransform::lowerFloor(OperationNode& floor) {
  NodeGraph* graph = floor.getGraph();
  NodeValueType type = floor.getOutputType(0);
  SourceLocation location = floor.getLocation();
  NodeRef operand = floor.getInputRef(0);
  // Both new nodes take the modifiers, so the fraction is taken of the same modified value it is
  // subtracted from. For a negated 1.25 the fraction is 0.75, and -1.25 - 0.75 gives -2.
  OperandModifiers modifiers = floor.getModifiers(0);

  UnaryNode* fraction = UnaryNode::create(graph, NodeOp::FFRC, type, location);
  fraction->setModifiers(0, modifiers);
  fraction->setInput(0, operand);
  copyWriteMask(fraction, &floor);

  BinaryNode* difference = BinaryNode::create(graph, NodeOp::FADD, type, location);
  difference->setModifiers(0, modifiers);
  difference->setInput(0, operand);
  difference->setNegate(1, true);
  difference->setInput(1, fraction);
  copyWriteMask(difference, &floor);
  // Lanes outside the copied mask keep showing what the floor passed through. The fraction needs
  // no pass-through of its own, since the addition writes no lane that the fraction leaves out.
  difference->setInput(difference->getPassThroughIndex(), getPassThrough(&floor));

  floor.replaceUsesOfOutput(0, difference);
  floor.destroy();
}

}  // namespace vorna
