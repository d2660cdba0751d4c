// Unpacks of v4f32 registers forwarded through plain moves.
#include "target/OptimizeVectorUnpackTransform.h"

#include "nodes/NodeGraph.h"
#include "support/InlineVector.h"
#include "support/Memory.h"
#include "target/TargetAluNodes.h"

namespace vorna {
namespace {

std::uint32_t countValueInputs(const Node& node) {
  return node.getInputCount() - (node.hasChainInput() ? 1 : 0);
}

// The move whose register `lane` the unpack may read through, or null. A move that
// converts (its operand not v4f32 too) keeps the unpack: the registers of its source are
// laid out differently.
VectorAluNode* getForwardableMove(Node* producer) {
  auto* move = dyn_cast<VectorAluNode>(producer);
  if (move == nullptr || move->getOpcode() != TargetOp::VMOV) return nullptr;
  if (move->getOutputType(0) != NodeValueType::V4F32) return nullptr;
  if (countValueInputs(*move) > 1) {
    if (move->isNegated(0) || move->isAbsolute(0)) return nullptr;
    if (move->getOperandType(0) != NodeValueType::V4F32) return nullptr;
  }
  return move;
}

// Follows the moves above one unpack to the register it really reads.
void forwardUnpack(VectorPackNode& unpack) {
  while (Node* producer = unpack.getInputNode(0)) {
    VectorAluNode* move = getForwardableMove(producer);
    if (move == nullptr) return;
    std::uint32_t lane = unpack.getLaneIndex();
    if (lane >= 4) return;
    std::uint32_t inputs = countValueInputs(*move);
    if (!move->isLaneWritten(0, lane)) {
      // An unwritten lane without a pass-through value has nothing to read instead.
      NodeRef passThrough = move->getInputRef(inputs - 1);
      if (!passThrough) return;
      unpack.setInput(0, passThrough);
    } else {
      if (inputs <= 1) return;
      unpack.setLaneIndex(move->getSwizzleLane(0, lane) & 3);
      unpack.setInput(0, move->getInputRef(0));
    }
    if (move->isRemovable()) move->destroy();
  }
}

}  // namespace

void createOptimizeVectorUnpackTransform(NodeTransformRef& out) {
  out.reset(makeObject<OptimizeVectorUnpackTransform>());
}

bool OptimizeVectorUnpackTransform::run(NodeGraph& graph) {
  InlineVector<VectorPackNode*, 16> unpacks;
  const NodeGraph::NodeMap& nodes = graph.getNodes();
  for (auto entry = nodes.rbegin(); entry != nodes.rend(); ++entry)
    if (entry->second->getOpcode() == TargetOp::UNPACK_VEC)
      unpacks.push_back(cast<VectorPackNode>(entry->second));
  for (VectorPackNode* unpack : unpacks) forwardUnpack(*unpack);
  return true;
}

}  // namespace vorna
