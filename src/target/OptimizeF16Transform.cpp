// Lane-pair and swizzle fitting of half-precision multiply-adds.
#include "target/OptimizeF16Transform.h"

#include "nodes/NodeGraph.h"
#include "nodes/OperationNode.h"
#include "nodes/ValueNodes.h"
#include "support/InlineVector.h"
#include "support/Memory.h"
#include "target/TargetAluNodes.h"

namespace vorna {
namespace {

constexpr std::uint32_t ALL_LANES = 0xF;

std::uint32_t getWriteMaskBits(const OperationNode& node) {
  std::uint32_t bits = 0;
  for (std::uint32_t lane = 0; lane < 4; ++lane)
    if (node.isLaneWritten(0, lane)) bits |= 1u << lane;
  return bits;
}

// The lanes of the node's output 0 that some reader takes. An operand reads the lanes its
// swizzle selects for the lanes its node uses; a pass-through input reads the lanes its
// node leaves unwritten; any other reader takes everything.
std::uint32_t getReadLanes(const Node& node) {
  // A node without readers of output 0 yields 0, so none of its lanes counts as needed.
  std::uint32_t read = 0;
  for (const NodeInput* use = node.getFirstUse(); use != nullptr; use = use->getNextUse()) {
    if (use->getOutputIndex() != 0) continue;
    const auto* reader = dyn_cast<OperationNode>(use->getOwner());
    if (reader == nullptr) return ALL_LANES;
    // The position of the use is found by comparing addresses; the search has no bound because the
    // use is one of its owner's inputs.
    std::uint32_t input = 0;
    while (&reader->getInput(input) != use) ++input;
    if (input < reader->getOperandCount()) {
      for (std::uint32_t lane = 0; lane < 4; ++lane)
        if (reader->isOperandLaneRead(input, lane))
          read |= 1u << (reader->getSwizzleLane(input, lane) & 3);
    } else if (input == reader->getPassThroughIndex()) {
      for (std::uint32_t lane = 0; lane < 4; ++lane)
        if (!reader->isLaneWritten(0, lane)) read |= 1u << lane;
    } else {
      return ALL_LANES;
    }
  }
  return read;
}

bool rowAgrees(const OperationNode& node, const std::uint8_t* row, std::uint32_t lanes,
               std::uint32_t operand) {
  bool isOperand = operand < node.getOperandCount();
  for (std::uint32_t lane = 0; lane < 4; ++lane) {
    // Lanes outside the mask may differ freely, so an empty mask agrees with every row. An index
    // past the operands is compared as if it were read straight, x to w.
    if ((lanes & (1u << lane)) == 0) continue;
    std::uint8_t current = isOperand ? (node.getSwizzleLane(operand, lane) & 3) : lane;
    if (row[lane] != current) return false;
  }
  return true;
}

bool hasSupportedSwizzle(const OperationNode& node, std::uint32_t operand, std::uint32_t lanes) {
  for (const auto& row : F16_SOURCE_SWIZZLES[operand])
    if (rowAgrees(node, row, lanes, operand)) return true;
  return false;
}

// A float immediate read through a swizzle the operand cannot use is replaced by a
// permuted copy read directly.
void straightenImmediate(OperationNode& node, std::uint32_t operand) {
  auto* immediate = dyn_cast<FloatImmediateNode>(node.getInputNode(operand));
  if (immediate == nullptr) return;
  if (hasSupportedSwizzle(node, operand, getWriteMaskBits(node))) return;
  // The copy holds four lanes; a narrower immediate keeps its swizzle.
  if (getNodeTypeLaneCount(immediate->getOutputType(0)) != 4) return;
  auto* copy = cast<FloatImmediateNode>(immediate->clone());
  // The selectors are read here before they are reset below. Swizzle (3, 2, 1, 0) over the lanes
  // (1, 2, 3, 4) gives a copy holding (4, 3, 2, 1), which is then read straight. The original is
  // left unchanged because other nodes may read it.
  for (std::uint32_t lane = 0; lane < 4; ++lane)
    copy->getLane(lane) = immediate->getLane(node.getSwizzleLane(operand, lane) & 3);
  node.setInput(operand, NodeRef(copy, 0));
  node.setSwizzle(operand, 0, 1, 2, 3);
  if (immediate->isRemovable()) immediate->destroy();
}

MovSpecialNode* makeLaneMerge(NodeGraph* graph, NodeRef source, MovSpecialLane xyz,
                              MovSpecialLane w, SourceLocation location) {
  MovSpecialNode* move =
      MovSpecialNode::create(graph, NodeValueType::V4F16, NodeValueType::V4F16, location);
  // The lanes x, y and z share one source and w has its own, which is enough to join a three-lane
  // part with a one-lane part.
  for (std::uint32_t lane = 0; lane < 3; ++lane) move->setLaneSource(lane, xyz);
  move->setLaneSource(3, w);
  move->setInput(0, source);
  return move;
}

}  // namespace

void createOptimizeF16Transform(NodeTransformRef& out) {
  out.reset(makeObject<OptimizeF16Transform>());
}

bool fitF16Swizzle(OperationNode& node, std::uint32_t dontCare, std::uint32_t operand) {
  // Fewer lanes to match means more rows that fit. If all four lanes are written with y and w as
  // don't-care, the mask is 0x5; an operand 1 that selects y for x and w for z then gets the row
  // (1, 1, 3, 3).
  std::uint32_t lanes = getWriteMaskBits(node) & ~dontCare;
  for (const auto& row : F16_SOURCE_SWIZZLES[operand]) {
    if (!rowAgrees(node, row, lanes, operand)) continue;
    node.setSwizzle(operand, row[0], row[1], row[2], row[3]);
    return true;
  }
  return false;
}

void swapFirstOperands(OperationNode& node) {
  swapOperands01(node);
  // A vector node reads each operand at its own type; the types go with the values.
  if (auto* vector = dyn_cast<VectorAluNode>(&node)) {
    NodeValueType first = vector->getOperandType(0);
    vector->setOperandType(0, vector->getOperandType(1));
    vector->setOperandType(1, first);
  }
}

void refitF16Operands(OperationNode& node, std::uint32_t dontCare) {
  // A row that is applied agrees with the old selectors on every lane that matters, so a later
  // attempt after an exchange still starts from the right ones. The table differs by operand:
  // selecting y for x and w for z fits operand 1 but has no row for operand 0. Exchanging the two
  // is allowed because they are the factors of the product.
  bool first = fitF16Swizzle(node, dontCare, 0);
  bool second = fitF16Swizzle(node, dontCare, 1);
  fitF16Swizzle(node, dontCare, 2);
  if (first && second) return;
  swapFirstOperands(node);
  first = fitF16Swizzle(node, dontCare, 0);
  second = fitF16Swizzle(node, dontCare, 1);
  if (first || second) return;
  swapFirstOperands(node);
  fitF16Swizzle(node, dontCare, 0);
  fitF16Swizzle(node, dontCare, 1);
}

bool OptimizeF16Transform::run(NodeGraph& graph) {
  InlineVector<OperationNode*, 16> mads;
  const NodeGraph::NodeMap& nodes = graph.getNodes();
  // The walk goes from the highest key down. Since getReadLanes looks at the write masks of the
  // readers, a reader visited earlier is seen with its mask already adjusted.
  for (auto entry = nodes.rbegin(); entry != nodes.rend(); ++entry) {
    auto* operation = dyn_cast<OperationNode>(entry->second);
    if (operation != nullptr && operation->getOpcode() == TargetOp::VMAD &&
        getScalarNodeType(operation->getOutputType(0)) == NodeValueType::F16)
      mads.push_back(operation);
  }
  // The rewrites destroy immediates only, never a multiply-add still to be visited.
  for (OperationNode* mad : mads) optimizeF16Mad(*mad);
  return true;
}

void OptimizeF16Transform::optimizeF16Mad(OperationNode& node) {
  const std::uint32_t passThrough = node.getPassThroughIndex();
  const bool pairsWhole = node.isLaneWritten(0, 0) == node.isLaneWritten(0, 1) &&
                          node.isLaneWritten(0, 2) == node.isLaneWritten(0, 3);
  if (!pairsWhole && node.isInputConnected(passThrough)) {
    // A half-written pair can be settled without a merge if one of its lanes is never read. With
    // x, y and z written: if w is unread it is written too, giving mask 0xF; if z is unread it is
    // dropped, giving 0x3, and the pair comes from the pass-through input. If both are read, the
    // node has to be split.
    std::uint32_t read = getReadLanes(node);
    bool fixed = true;
    for (std::uint32_t pair = 0; pair < 4; pair += 2) {
      bool low = node.isLaneWritten(0, pair);
      if (low == node.isLaneWritten(0, pair + 1)) continue;
      std::uint32_t written = low ? pair : pair + 1;
      std::uint32_t other = low ? pair + 1 : pair;
      if ((read & (1u << written)) == 0)
        node.setLaneWritten(0, written, false);
      else if ((read & (1u << other)) == 0)
        node.setLaneWritten(0, other, true);
      else
        fixed = false;
    }
    if (!fixed) splitPartialWrite(node);
  } else if (!pairsWhole) {
    // Without a pass-through input the unwritten lanes hold nothing anyone can rely on, so the
    // missing half of a pair is simply written. Mask 0x7 becomes 0xF with don't-care 0x8, and the
    // operands are refitted on x, y and z alone.
    std::uint32_t dontCare = 0;
    for (std::uint32_t pair = 0; pair < 4; pair += 2) {
      bool low = node.isLaneWritten(0, pair);
      if (low == node.isLaneWritten(0, pair + 1)) continue;
      std::uint32_t other = low ? pair + 1 : pair;
      node.setLaneWritten(0, other, true);
      dontCare |= 1u << other;
    }
    if (dontCare != 0) refitF16Operands(node, dontCare);
  }
  // This comes last because it tests each swizzle against the write mask, which the steps above
  // may have changed, and against selectors that may have been refitted.
  for (std::uint32_t operand = 0; operand < node.getOperandCount(); ++operand)
    straightenImmediate(node, operand);
}

Node* OptimizeF16Transform::splitPartialWrite(OperationNode& node) {
  const std::uint32_t passThroughIndex = node.getPassThroughIndex();
  NodeRef passThrough = node.getInputRef(passThroughIndex);
  // The merge is built at v4f16; a node or pass-through of another type keeps its partial
  // write, which the instruction form can still express at a cost.
  if (node.getOutputType(0) != NodeValueType::V4F16 || !passThrough ||
      passThrough.getType() != NodeValueType::V4F16)
    return nullptr;
  NodeGraph* graph = node.getGraph();
  SourceLocation location = node.getLocation();
  // The mask is saved before the node is widened below; it tells which lanes of the merge come
  // from the node and which from the pass-through value.
  const std::uint32_t mask = getWriteMaskBits(node);
  VectorAluNode* merge =
      VectorAluNode::createUniform(graph, TargetOp::VMUL, NodeValueType::V4F16, location);
  // The uses move before the merge takes the node as an input; in the other order the merge's own
  // input would be redirected to the merge itself.
  node.replaceUsesOfOutput(0, NodeRef(merge, 0));
  if (mask == 0x7 || mask == 0x8) {
    // One mov.special keeps x y z and sets w to 1, the other sets x y z to 1 and keeps w;
    // their product joins the two values.
    NodeRef low = mask == 0x7 ? NodeRef(&node, 0) : passThrough;
    NodeRef high = mask == 0x7 ? passThrough : NodeRef(&node, 0);
    // For mask 0x7 the factors are (1, 1, 1, p.w) and (n.x, n.y, n.z, 1), with n the node and p
    // the pass-through value, so the product is (n.x, n.y, n.z, p.w). For mask 0x8 the two change
    // places.
    merge->setInput(0, makeLaneMerge(graph, high, MovSpecialLane::ONE, MovSpecialLane::OPERAND, location));
    merge->setInput(1, makeLaneMerge(graph, low, MovSpecialLane::OPERAND, MovSpecialLane::ONE, location));
  } else {
    // For the other masks the merge writes the pass-through value times 1 in the lanes the node
    // did not write, and takes the rest from the node through its own pass-through input. With
    // mask 0x4 it writes x, y and w, and z comes from the node.
    FloatImmediateNode* one = FloatImmediateNode::create(graph, NodeValueType::V4F16, location);
    FloatConstant lane;
    lane.initFromDouble(FloatKind::HALF, 1.0);
    one->setAllLanes(lane);
    merge->setInput(0, passThrough);
    merge->setInput(1, NodeRef(one, 0));
    merge->setSwizzle(1, 0, 0, 0, 0);
    for (std::uint32_t l = 0; l < 4; ++l) merge->setLaneWritten(0, l, (mask & (1u << l)) == 0);
    merge->setInput(merge->getPassThroughIndex(), NodeRef(&node, 0));
  }
  // The merge now supplies the pass-through lanes, so the node can let go of that input. It may
  // then write whole pairs, since the merge does not take the extra lanes from it.
  node.setInput(passThroughIndex, NodeRef());
  for (std::uint32_t pair = 0; pair < 4; pair += 2) {
    if (node.isLaneWritten(0, pair) == node.isLaneWritten(0, pair + 1)) continue;
    node.setLaneWritten(0, pair, true);
    node.setLaneWritten(0, pair + 1, true);
  }
  return merge;
}

}  // namespace vorna
