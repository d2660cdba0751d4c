// Half-precision texture coordinates taken straight from the value a conversion widens.
#include "target/F16TexcoordSelectionTransform.h"

#include "nodes/ArithmeticNodes.h"
#include "nodes/NodeGraph.h"
#include "nodes/TextureNode.h"
#include "support/FatalError.h"
#include "support/Memory.h"

namespace vorna {
namespace {

// texldg keeps its coordinates: its gradients are read at the same precision.
bool takesHalfCoordinates(NodeOpcode opcode) {
  return opcode == NodeOp::TEXLD || opcode == NodeOp::TEXLDB || opcode == NodeOp::TEXLDR ||
         opcode == NodeOp::TEXLDP;
}

}  // namespace

void createF16TexcoordSelectionTransform(NodeTransformRef& out) {
  out.reset(makeObject<F16TexcoordSelectionTransform>());
}

// The loop creates and destroys no node itself, so it walks the live node map while rewiring
// inputs.
bool F16TexcoordSelectionTransform::run(NodeGraph& graph) {
  const NodeGraph::NodeMap& nodes = graph.getNodes();
  for (auto it = nodes.rbegin(); it != nodes.rend(); ++it) {
    Node* node = it->second;
    if (!takesHalfCoordinates(node->getOpcode())) continue;
    auto* read = dyn_cast<TextureNode>(node);
    checkInternal(read != nullptr);
    if (read->isPcf()) continue;
    // The read may bypass the conversion only if that loses nothing. The conversion must go from
    // four half lanes to four float lanes. A connected pass-through could supply lanes of its own,
    // and an operand modifier would be dropped along with the conversion.
    auto* widen = dyn_cast<ConvertNode>(read->getInputNode(TextureNode::COORDINATE_INPUT));
    if (widen == nullptr || widen->getSourceType() != NodeValueType::V4F16 ||
        widen->getOutputType(0) != NodeValueType::V4F32 ||
        widen->isInputConnected(widen->getPassThroughIndex()) || !widen->isOperandUnmodified(0))
      continue;
    // The declared coordinate type must change together with the input, which now delivers V4F16.
    // Other readers of the conversion keep using it.
    read->setCoordinateType(widen->getSourceType());
    read->setInput(TextureNode::COORDINATE_INPUT, widen->getInputRef(0));
  }
  return true;
}

}  // namespace vorna
