// Pass-through legalisation: a private copy of each shared or externally read
// pass-through value.
#include "nodes/LegalizePassThruTransform.h"

#include "nodes/ArithmeticNodes.h"
#include "nodes/NodeGraph.h"
#include "nodes/OperationNode.h"
#include "support/FatalError.h"
#include "support/Memory.h"

namespace vorna {

// Gives a write-mask node a private move of its pass-through input when the producer has another
// consumer, is a variable or register read or an immediate, or is picked by the virtual hook. A
// first sweep over the graph only collects such nodes, and a second one inserts the moves. Both
// sweeps find the input through the same index helper.
LegalizePassThruTransform::LegalizePassThruTransform()
    : NodeTransform("legalize pass-thru", "legalizepassthru") {}

void createLegalizePassThruTransform(NodeTransformRef& out) {
  out.reset(makeObject<LegalizePassThruTransform>());
}

// The chain input, when present, comes last, so a node with four inputs has its pass-through at
// index 4 - 2 = 2 with a chain and at 4 - 1 = 3 without. The check keeps the unsigned subtraction
// from wrapping.
std::uint32_t LegalizePassThruTransform::getPassThroughInputIndex(const Node& node) {
  std::uint32_t reserved = node.hasChainInput() ? 2 : 1;
  checkInternal(node.getInputCount() >= reserved);
  return node.getInputCount() - reserved;
}

bool LegalizePassThruTransform::mustCopyPassThru(const Node&) const { return false; }

NodeRef LegalizePassThruTransform::createPassThruCopy(WriteMaskNode& node) {
  NodeRef value = node.getInputRef(getPassThroughInputIndex(node));
  NodeValueType type = value.getType();
  UnaryNode* move = UnaryNode::create(node.getGraph(),
                                      isFloatNodeType(type) ? NodeOp::FMOV : NodeOp::IMOV, type,
                                      node.getLocation());
  move->setInput(0, value);
  return NodeRef(move, 0);
}

namespace {

// Whether any input of a node other than `owner` reads an output of the producer.
bool hasOtherConsumer(const Node& producer, const Node* owner) {
  for (const NodeInput* use = producer.getFirstUse(); use != nullptr; use = use->getNextUse())
    if (use->getOwner() != owner) return true;
  return false;
}

}  // namespace

bool LegalizePassThruTransform::run(NodeGraph& graph) {
  // Every node is chosen before any is rewritten, so the copies are never examined.
  Map<std::uint32_t, WriteMaskNode*> chosen;
  for (const auto& [id, node] : graph.getNodes()) {
    auto* masked = dyn_cast<WriteMaskNode>(node);
    if (masked == nullptr) continue;
    const Node* producer = masked->getInputNode(getPassThroughInputIndex(*masked));
    // An unconnected pass-through leaves nothing to copy.
    if (producer == nullptr) continue;
    NodeOpcode opcode = producer->getOpcode();
    if (mustCopyPassThru(*producer) || opcode == NodeOp::READ_VARIABLE ||
        opcode == NodeOp::READ_REG || opcode == NodeOp::INT_IMMEDIATE ||
        opcode == NodeOp::FLOAT_IMMEDIATE || hasOtherConsumer(*producer, masked))
      chosen.emplace(id, masked);
  }
  // When two masked nodes share one producer, both are in the map and each gets its own move.
  for (const auto& [id, node] : chosen)
    node->setInput(getPassThroughInputIndex(*node), createPassThruCopy(*node));
  return true;
}

}  // namespace vorna
