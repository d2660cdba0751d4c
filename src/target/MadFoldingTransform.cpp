// Folding of a constant "iuMad" into the Imae that multiplies and offsets it.
#include "target/MadFoldingTransform.h"

#include "nodes/NodeGraph.h"
#include "nodes/ValueNodes.h"
#include "support/Containers.h"
#include "support/Memory.h"
#include "target/TargetIntegerNodes.h"

namespace vorna {

namespace {

// The immediate at the input with a lane 0 that is not negative in its own width.
IntImmediateNode* getNonNegativeImmediate(const Node& node, std::uint32_t input) {
  auto* immediate = dyn_cast<IntImmediateNode>(node.getInputNode(input));
  if (immediate == nullptr) return nullptr;
  const IntegerConstant& lane = immediate->getLane(0);
  // The width has to be 1 to 32 so that the shift by width - 1 is defined; what the shift leaves
  // is the sign bit. For a 16-bit lane, 0x7FFF passes and 0x8000 is turned down.
  if (lane.width == 0 || lane.width > 32) return nullptr;
  return (lane.value >> (lane.width - 1)) == 0 ? immediate : nullptr;
}

// The new immediate takes its graph, result type and lane 0 width from the model; only lane 0 is
// assigned.
IntImmediateNode* makeLikeImmediate(const IntImmediateNode& model, std::uint32_t value,
                                    SourceLocation location) {
  IntImmediateNode* node =
      IntImmediateNode::create(model.getGraph(), model.getResultType(), location);
  node->getLane(0).assign(model.getLane(0).width, value);
  return node;
}

}  // namespace

void createMadFoldingTransform(NodeTransformRef& out) {
  out.reset(makeObject<MadFoldingTransform>());
}

bool MadFoldingTransform::run(NodeGraph& graph) {
  // Folding destroys nodes, which would disturb a walk over the graph's own map, so the ids are
  // gathered first and each is looked up again before use.
  Vector<std::uint32_t> ids;
  for (const auto& [id, node] : graph.getNodes())
    if (isa<Imae>(node)) ids.push_back(id);
  for (std::uint32_t id : ids)
    if (Node* node = graph.findNode(id)) foldNestedMad(*cast<Imae>(node));
  return true;
}

void MadFoldingTransform::foldNestedMad(Imae& node) {
  Node* mad = node.getInputNode(0);
  if (mad == nullptr || mad->getOpcode() != NodeOp::IUMAD) return;
  IntImmediateNode* factor = getNonNegativeImmediate(node, 1);
  IntImmediateNode* addend = getNonNegativeImmediate(node, 2);
  if (factor == nullptr || addend == nullptr) return;
  IntImmediateNode* innerFactor = getNonNegativeImmediate(*mad, 1);
  IntImmediateNode* innerAddend = getNonNegativeImmediate(*mad, 2);
  if (innerFactor == nullptr || innerAddend == nullptr) return;

  // With d1 = 3, d2 = 5, c1 = 4 and c2 = 7, ((a * 3) + 5) * 4 + 7 becomes a * 12 + 27.
  std::uint32_t c1 = factor->getLane(0).value;
  std::uint32_t c2 = addend->getLane(0).value;
  std::uint32_t d1 = innerFactor->getLane(0).value;
  std::uint32_t d2 = innerAddend->getLane(0).value;
  IntImmediateNode* newFactor = makeLikeImmediate(*factor, d1 * c1, node.getLocation());
  IntImmediateNode* newAddend = makeLikeImmediate(*addend, d2 * c1 + c2, node.getLocation());
  // The rewiring comes before the removals below: the Imae has to stop reading the iuMad and its
  // old constants before those can go.
  node.setInput(0, mad->getInputRef(0));
  node.setInput(1, newFactor);
  node.setInput(2, newAddend);

  // One immediate may stand for several of the constants; each node goes once.
  Node* replaced[] = {mad, factor, addend, innerFactor, innerAddend};
  // The iuMad stands first because it reads the two inner constants as long as it exists. The
  // duplicate test keeps isRemovable from being called on a node that an earlier round destroyed.
  for (std::uint32_t i = 0; i < 5; ++i) {
    bool seen = false;
    for (std::uint32_t j = 0; j < i; ++j) seen = seen || replaced[j] == replaced[i];
    if (!seen && replaced[i]->isRemovable()) replaced[i]->destroy();
  }
}

}  // namespace vorna
