// Operand order of the commutative vector operations.
#include "target/OptimizeRegisterBandwidthTransform.h"

#include "nodes/MemoryNodes.h"
#include "nodes/NodeGraph.h"
#include "nodes/ValueNodes.h"
#include "support/Memory.h"
#include "target/OptimizeF16Transform.h"
#include "target/TargetAluNodes.h"

namespace vorna {
namespace {

bool isCommutativeVectorOperation(NodeOpcode opcode) {
  // An opcode may be listed only if exchanging its first two operands leaves the result unchanged.
  switch (opcode) {
    case TargetOp::VADD:
    case TargetOp::VMUL:
    case TargetOp::VDP:
    case TargetOp::VDP3:
    case TargetOp::VDP2:
    case TargetOp::VDP_CLIP:
    case TargetOp::VDP3_CLIP:
    case TargetOp::VDP2_CLIP:
    case TargetOp::VMIN:
    case TargetOp::VMAX: return true;
    default: return false;
  }
}

std::uint32_t countDistinctSelectors(const OperationNode& node, std::uint32_t operand) {
  // A missing operand counts as reading all four lanes.
  if (operand >= node.getOperandCount()) return 4;
  bool seen[4] = {false, false, false, false};
  std::uint32_t count = 0;
  // All four selectors count, including those of lanes the node does not write. Selectors 0, 0, 1,
  // 0 give 2; the mask with 3 keeps the index inside `seen`.
  for (std::uint32_t lane = 0; lane < 4; ++lane) {
    std::uint8_t selector = node.getSwizzleLane(operand, lane) & 3;
    if (!seen[selector]) ++count;
    seen[selector] = true;
  }
  return count;
}

}  // namespace

void createOptimizeRegisterBandwidthTransform(NodeTransformRef& out) {
  out.reset(makeObject<OptimizeRegisterBandwidthTransform>());
}

bool isComputedUniformLoad(NodeRef ref) {
  if (!isa<LoadUniform>(ref.node)) return false;
  Node* position = ref.node->getInputNode(0);
  // An unconnected position is not a computed one.
  return position != nullptr && !isa<IntImmediateNode>(position);
}

bool OptimizeRegisterBandwidthTransform::run(NodeGraph& graph) {
  const NodeGraph::NodeMap& nodes = graph.getNodes();
  for (auto it = nodes.rbegin(); it != nodes.rend(); ++it)
    if (isCommutativeVectorOperation(it->second->getOpcode()))
      if (auto* operation = dyn_cast<OperationNode>(it->second)) balanceOperands(*operation);
  return true;
}

void OptimizeRegisterBandwidthTransform::balanceOperands(OperationNode& node) {
  if (node.getOperandCount() < 2) return;
  std::uint32_t first = countDistinctSelectors(node, 0);
  std::uint32_t second = countDistinctSelectors(node, 1);
  // For v4f32, selectors 0, 0, 0, 0 before 0, 1, 2, 3 count 1 and 4, so the operands swap. Counts
  // of 3 and 4 stay as they are. Returning here keeps the uniform rule below from undoing the
  // swap.
  if (node.getOutputType(0) == NodeValueType::V4F32 && first <= 2 && second >= 3) {
    swapFirstOperands(node);
    return;
  }
  // A computed uniform load already in first place stays there, even when the second operand is
  // one as well.
  if (isComputedUniformLoad(node.getInputRef(0))) return;
  if (isComputedUniformLoad(node.getInputRef(1))) swapFirstOperands(node);
}

}  // namespace vorna
