// Narrowing of vector immediates with repeated or unread lanes.
#include "nodes/NarrowImmediatesTransform.h"

#include "nodes/NodeGraph.h"
#include "nodes/OperationNode.h"
#include "nodes/ValueNodes.h"
#include "support/FatalError.h"
#include "support/Memory.h"

namespace vorna {
namespace {

bool areLanesEqual(const Node& immediate, std::uint32_t a, std::uint32_t b) {
  if (const auto* ints = dyn_cast<IntImmediateNode>(&immediate)) {
    const IntegerConstant& x = ints->getLane(a);
    const IntegerConstant& y = ints->getLane(b);
    checkInternal(x.width == y.width);
    return x.value == y.value;
  }
  const auto* floats = dyn_cast<FloatImmediateNode>(&immediate);
  checkInternal(floats != nullptr);
  const FloatConstant& x = floats->getLane(a);
  const FloatConstant& y = floats->getLane(b);
  checkInternal(x.kind == y.kind);
  // As doubles: 0.0 and -0.0 merge, and a NaN lane merges with nothing.
  return x.toDouble() == y.toDouble();
}

// The index of the input slot within its owner.
std::uint32_t getInputIndex(const NodeInput& use) {
  const Node* owner = use.getOwner();
  for (std::uint32_t i = 0; i < owner->getInputCount(); ++i)
    if (&owner->getInput(i) == &use) return i;
  raiseFatalError(FATAL_INTERNAL_ERROR);
}

// Every operand of an operation node that reads the immediate gets its selectors mapped,
// once per operand however many slots of the node read it.
void remapReaders(Node& immediate, const std::uint8_t (&map)[4]) {
  Set<std::uint32_t> seen;
  for (NodeInput* use = immediate.getFirstUse(); use != nullptr; use = use->getNextUse()) {
    auto* reader = dyn_cast<OperationNode>(use->getOwner());
    if (reader == nullptr || !seen.insert(reader->getId()).second) continue;
    for (std::uint32_t k = 0; k < reader->getOperandCount(); ++k) {
      if (reader->getInputNode(k) != &immediate) continue;
      for (std::uint32_t lane = 0; lane < 4; ++lane)
        reader->setSwizzleLane(k, lane, map[reader->getSwizzleLane(k, lane) & 3]);
    }
  }
}

void narrowImmediate(Node& immediate) {
  NodeValueType type = immediate.getOutputType(0);
  std::uint32_t laneCount = getNodeTypeLaneCount(type);
  if (laneCount <= 1) return;
  // Integer vectors stay as they are: their lanes feed packs, tests and register writes
  // whose forms the back end picks by lane position, and merged lanes there cost moves.
  if (isa<IntImmediateNode>(&immediate)) return;

  std::uint8_t representative[4] = {0, 1, 2, 3};
  bool repeats = false;
  for (std::uint32_t k = 1; k < laneCount; ++k)
    for (std::uint32_t j = 0; j < k; ++j)
      if (areLanesEqual(immediate, k, j)) {
        representative[k] = static_cast<std::uint8_t>(j);
        repeats = true;
        break;
      }
  if (!repeats) return;
  // A value repeated in every lane is read as one constant already; rewriting its readers
  // to lane x only takes the lane order away from the register pairs of a 32-bit source.
  bool replicated = true;
  for (std::uint32_t k = 1; k < laneCount; ++k) replicated = replicated && representative[k] == 0;
  if (replicated) return;

  bool read[4] = {false, false, false, false};
  bool anyRewritable = false;
  bool allRewritable = true;
  for (NodeInput* use = immediate.getFirstUse(); use != nullptr; use = use->getNextUse()) {
    auto* reader = dyn_cast<OperationNode>(use->getOwner());
    std::uint32_t input = getInputIndex(*use);
    if (reader == nullptr || input >= reader->getOperandCount()) {
      allRewritable = false;
      continue;
    }
    anyRewritable = true;
    for (std::uint32_t lane = 0; lane < 4; ++lane)
      if (reader->isOperandLaneRead(input, lane))
        read[reader->getSwizzleLane(input, lane) & 3] = true;
  }
  if (!anyRewritable) return;
  if (!allRewritable) {
    // The lanes stay where they are for the readers that cannot be rewritten; the others
    // at least read the first of each group of equal lanes.
    remapReaders(immediate, representative);
    return;
  }

  bool counted[4] = {false, false, false, false};
  for (std::uint32_t k = 0; k < 4; ++k)
    if (read[k]) counted[k] = counted[representative[k]] = true;
  for (std::uint32_t k = 0; k < laneCount; ++k)
    if (!counted[k]) representative[k] = 0;
  std::uint8_t position[4] = {0, 0, 0, 0};
  std::uint8_t source[4] = {0, 0, 0, 0};
  std::uint8_t kept = 0;
  for (std::uint32_t k = 0; k < laneCount; ++k)
    if (representative[k] == k) {
      position[k] = kept;
      source[kept++] = static_cast<std::uint8_t>(k);
    }

  NodeValueType narrowType = getVectorNodeType(getScalarNodeType(type), kept);
  // A rebuilt immediate of the same width saves no constant word; its readers' swizzles
  // would only lose the lane order that a 32-bit source's register pairs read directly
  // (x y x costs a move where x y z does not).
  if (getNodeTypeLaneCount(narrowType) == laneCount) return;
  NodeGraph* graph = immediate.getGraph();
  Node* replacement = nullptr;
  if (auto* ints = dyn_cast<IntImmediateNode>(&immediate)) {
    auto* node = IntImmediateNode::create(graph, narrowType, immediate.getLocation());
    for (std::uint32_t m = 0; m < 4; ++m) node->getLane(m) = ints->getLane(source[m]);
    replacement = node;
  } else {
    const auto* floats = cast<FloatImmediateNode>(&immediate);
    auto* node = FloatImmediateNode::create(graph, narrowType, immediate.getLocation());
    for (std::uint32_t m = 0; m < 4; ++m) node->getLane(m) = floats->getLane(source[m]);
    replacement = node;
  }
  std::uint8_t map[4];
  for (std::uint32_t s = 0; s < 4; ++s) map[s] = position[representative[s]];
  remapReaders(immediate, map);
  immediate.replaceUsesOfOutput(0, replacement);
  immediate.destroy();
}

}  // namespace

void createNarrowImmediatesTransform(NodeTransformRef& out) {
  out.reset(makeObject<NarrowImmediatesTransform>());
}

bool NarrowImmediatesTransform::run(NodeGraph& graph) {
  // Collected first: the immediates made here are not looked at again.
  Vector<Node*> immediates;
  for (const auto& [id, node] : graph.getNodes())
    if (isa<ImmediateNode>(node)) immediates.push_back(node);
  for (Node* node : immediates) narrowImmediate(*node);
  return true;
}

}  // namespace vorna
