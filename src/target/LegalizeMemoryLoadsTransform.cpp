// The one-word address adjustment of word loads of access kind "a".
#include "target/LegalizeMemoryLoadsTransform.h"

#include "nodes/NodeGraph.h"
#include "nodes/ValueNodes.h"
#include "support/Containers.h"
#include "support/FatalError.h"
#include "support/Memory.h"
#include "target/SelectionHelpers.h"
#include "target/TargetIntegerNodes.h"
#include "target/TargetMemoryNodes.h"

namespace vorna {

namespace {

// The highest low half an offset immediate may reach by a displacement.
constexpr std::uint32_t MAX_LOW_OFFSET = 0xFFFE;

}  // namespace

// Moves the address of ABSOLUTE loads by one 4-byte word. The run method picks them out and calls
// displaceLoadAddress with +4 for single-element uniform loads and -4 for other loads of several
// elements. The displacement goes into the offset immediate at input 1 if its low half has room,
// otherwise an Imae adds it to the base at input 0.
void createLegalizeMemoryLoadsTransform(NodeTransformRef& out) {
  out.reset(makeObject<LegalizeMemoryLoadsTransform>());
}

bool LegalizeMemoryLoadsTransform::run(NodeGraph& graph) {
  // Collected first, since displacing an address adds and may destroy nodes of the graph being
  // walked.
  Vector<TargetLoadNode*> loads;
  for (const auto& [id, node] : graph.getNodes()) {
    auto* load = dyn_cast<TargetLoadNode>(node);
    if (load != nullptr && load->getOpcode() == TargetOp::LOAD &&
        load->getAccessKind() == MemoryAccessKind::ABSOLUTE)
      loads.push_back(load);
  }
  for (TargetLoadNode* load : loads) {
    if (load->isUniformLoad()) {
      if (load->getElementCount() == 1) displaceLoadAddress(*load, 4);
    } else if (load->getElementCount() > 1) {
      checkInternal(load->getElementSize() == 4);
      displaceLoadAddress(*load, -4);
    }
  }
  return true;
}

void displaceLoadAddress(TargetLoadNode& load, std::int32_t displacement) {
  NodeGraph* graph = load.getGraph();
  SourceLocation location = load.getLocation();
  if (auto* offset = dyn_cast<IntImmediateNode>(load.getInputNode(1))) {
    std::uint32_t value = offset->getLane(0).value;
    std::int64_t low = value & 0xFFFF;
    // The low half must not wrap into the upper one: with -4, an offset of 16 becomes 12, but 0
    // takes the Imae path.
    bool inRange = displacement >= 0 ? low + displacement <= MAX_LOW_OFFSET
                                     : low >= -static_cast<std::int64_t>(displacement);
    if (inRange) {
      // A copy is changed, so other readers of the immediate keep their offset.
      auto* moved = cast<IntImmediateNode>(offset->clone());
      IntegerConstant& lane = moved->getLane(0);
      lane.assign(offset->getLane(0).width, value + static_cast<std::uint32_t>(displacement));
      load.setInput(1, moved);
      if (offset->isRemovable()) offset->destroy();
      return;
    }
  }
  IntImmediateNode* one = makeIntImmediate(*graph, NodeValueType::V2I16, 16, 0, location);
  IntImmediateNode* amount = makeIntImmediate(*graph, NodeValueType::V2I16, 16, 0, location);
  one->getLane(0).assign(16, 1);
  amount->getLane(0).assign(16, static_cast<std::uint32_t>(displacement));
  // Computes amount * 1 + base. In 16 bits -4 is 0xFFFC, so the Imae is told when the displacement
  // is negative.
  Imae* multiplyAdd = Imae::create(graph, displacement < 0, Imae::U32, location);
  multiplyAdd->setInput(0, amount);
  multiplyAdd->setInput(1, one);
  multiplyAdd->setInput(2, load.getInputRef(0));
  load.setInput(0, multiplyAdd);
}

}  // namespace vorna
