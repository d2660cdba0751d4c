// Small pieces shared by the target's selection and built-in lowering code.
#include "target/SelectionHelpers.h"

#include "nodes/OperationNode.h"
#include "nodes/ValueNodes.h"

namespace vorna {

// Reads and copies the write masks and pass-through inputs of nodes, and builds integer immediates
// for the selection code.
NodeRef getPassThrough(const OperationNode* node) {
  return node->getInputRef(node->getPassThroughIndex());
}

void copyWriteMask(WriteMaskNode* to, const WriteMaskNode* from) {
  const std::uint8_t* mask = from->getWriteMask(0);
  to->setWriteMask(0, mask[0] != 0, mask[1] != 0, mask[2] != 0, mask[3] != 0);
}

bool writesEveryLane(const WriteMaskNode* node) {
  std::uint32_t lanes = getNodeTypeLaneCount(node->getOutputType(0));
  // Lanes the type does not have are left out, so a two-lane result with x and y written counts as
  // complete.
  for (std::uint32_t l = 0; l < lanes && l < 4; ++l)
    if (!node->isLaneWritten(0, l)) return false;
  return true;
}

IntImmediateNode* makeIntImmediate(NodeGraph& graph, NodeValueType type, std::uint32_t width,
                                   std::uint32_t value, SourceLocation location) {
  IntImmediateNode* node = IntImmediateNode::create(&graph, type, location);
  // Width and node type are set independently and not compared here, so callers must pass a pair
  // that belongs together.
  IntegerConstant lane;
  lane.assign(width, value);
  node->setAllLanes(lane);
  return node;
}

}  // namespace vorna
