// Integer conversion lowering: truncation keeps the low bits, widening extends by sign or
// by zero, and packed vectors of small lanes move two lanes at a time.
#include "nodes/LowerIntegerConversionsTransform.h"

#include "nodes/ArithmeticNodes.h"
#include "nodes/BasicNodes.h"
#include "nodes/NodeGraph.h"
#include "nodes/ValueNodes.h"
#include "support/FatalError.h"
#include "support/Memory.h"

namespace vorna {
namespace {

// Replaces integer conversions with moves, aliases, shifts and masks. The run first gathers the
// conversions into a pending map, then takes them out one at a time, picks a lowering by source
// and result type, redirects the uses to the new value and destroys the old node. Shapes without a
// packed form are split into one-lane conversions, which go back into the same map and are lowered
// by the scalar path. Lanes that the write mask leaves out are filled from the conversion's
// pass-through value, which may be absent.
struct Lanes {
  std::uint8_t l[4];
};

// Masks and swizzles here describe four lanes, so a wider type is cut to its first four.
std::uint32_t laneCount(NodeValueType type) {
  std::uint32_t lanes = getNodeTypeLaneCount(type);
  return lanes < 4 ? lanes : 4;
}

NodeRef passThroughOf(const ConvertNode& node) {
  return node.getInputRef(node.getPassThroughIndex());
}

// Whether the first lanes of `type` are all written (true for a type without lanes).
bool writesEveryLane(const ConvertNode& node, NodeValueType type) {
  for (std::uint32_t l = 0; l < laneCount(type); ++l)
    if (!node.isLaneWritten(0, l)) return false;
  return true;
}

// False for a type without lanes, where the test for every lane is true.
bool writesAnyLane(const ConvertNode& node, NodeValueType type) {
  for (std::uint32_t l = 0; l < laneCount(type); ++l)
    if (node.isLaneWritten(0, l)) return true;
  return false;
}

// Result lane i reads lane swizzle[i] of the value and is written only where mask[i] is nonzero;
// other lanes come from the pass-through. When that is null, the input stays unset and the
// unwritten lanes carry no meaningful value. The value itself must be connected, since the graph
// is taken from its node.
UnaryNode* makeMove(NodeValueType type, NodeRef value, Lanes swizzle, Lanes mask,
                    NodeRef passThrough, SourceLocation location) {
  UnaryNode* move = UnaryNode::create(value.node->getGraph(), NodeOp::IMOV, type, location);
  move->setInput(0, value);
  move->setSwizzle(0, swizzle.l[0], swizzle.l[1], swizzle.l[2], swizzle.l[3]);
  move->setWriteMask(0, mask.l[0] != 0, mask.l[1] != 0, mask.l[2] != 0, mask.l[3] != 0);
  if (passThrough) move->setInput(move->getPassThroughIndex(), passThrough);
  return move;
}

Lanes maskOf(const ConvertNode& node) {
  const std::uint8_t* mask = node.getWriteMask(0);
  return {{mask[0], mask[1], mask[2], mask[3]}};
}

// Reads the same bits under another type without changing them: the 32-bit value 0xAABBCCDD seen
// as 16-bit lanes has 0xCCDD in lane 0 and 0xAABB in lane 1. The lowerings below depend on this
// low-half-first layout.
NodeRef makeAlias(NodeValueType type, NodeRef value, SourceLocation location) {
  AliasNode* alias = AliasNode::create(value.node->getGraph(), type, location);
  alias->setInput(0, value);
  return NodeRef(alias, 0);
}

// The constant is built at the width of one lane and repeated in all of them, so a vector shift or
// mask treats its lanes alike.
IntImmediateNode* makeLaneImmediate(NodeGraph* graph, NodeValueType type, std::uint32_t value,
                                    SourceLocation location) {
  IntImmediateNode* immediate = IntImmediateNode::create(graph, type, location);
  IntegerConstant lane;
  lane.initUnsigned(getNodeTypeBitWidth(getScalarNodeType(type)), value);
  immediate->setAllLanes(lane);
  return immediate;
}

}  // namespace

LowerIntegerConversionsTransform::LowerIntegerConversionsTransform()
    : NodeTransform("lower integer conversions", "integerconvs") {}

LowerIntegerConversionsTransform::~LowerIntegerConversionsTransform() = default;

void createLowerIntegerConversionsTransform(NodeTransformRef& out) {
  out.reset(makeObject<LowerIntegerConversionsTransform>());
}

// An override that returns false keeps the conversion in the graph. It is not asked about
// conversions that write no lane or keep the lane type, which are replaced in either case.
bool LowerIntegerConversionsTransform::shouldLowerConversion(const ConvertNode&) const {
  return true;
}

bool LowerIntegerConversionsTransform::run(NodeGraph& graph) {
  // Collected up front because the lowering below adds and destroys nodes, which must not happen
  // while the graph's node map is being iterated.
  for (const auto& entry : graph.getNodes()) {
    NodeOpcode opcode = entry.second->getOpcode();
    // The range test relies on the integer conversion opcodes being contiguous in the enumeration.
    if (opcode >= NodeOp::CONV_UINT_SINT && opcode <= NodeOp::CONV_SINT_SINT &&
        isa<ConvertNode>(entry.second))
      pending_.emplace(entry.first, cast<ConvertNode>(entry.second));
  }
  while (!pending_.empty()) {
    ConvertNode* conversion = pending_.begin()->second;
    // Erased before lowering, since a split adds new entries to this map and the node is destroyed
    // at the end of the turn.
    pending_.erase(pending_.begin());
    NodeValueType source = conversion->getSourceType();
    NodeValueType result = conversion->getOutputType(0);
    NodeValueType sourceLane = getScalarNodeType(source);
    NodeValueType resultLane = getScalarNodeType(result);

    NodeRef replacement;
    // With no lane written, the result is just the pass-through, whatever the types are.
    if (!writesAnyLane(*conversion, result)) {
      replacement = passThroughOf(*conversion);
    } else if (sourceLane == resultLane) {
      replacement = lowerSameLaneTypeConversion(*conversion);
    } else if (!shouldLowerConversion(*conversion)) {
      continue;
    } else if (getNodeTypeLaneCount(result) == 1) {
      // A one-lane result that gets here has its only lane written, because the empty mask was
      // handled above, so the scalar path needs no pass-through.
      replacement = lowerScalarConversion(*conversion);
    } else if ((source == NodeValueType::V4I32 &&
                (result == NodeValueType::V2I16 || result == NodeValueType::V4I16)) ||
               (result == NodeValueType::V4I8 &&
                (source == NodeValueType::V2I16 || source == NodeValueType::V4I16))) {
      replacement = narrowPackedConversion(*conversion);
    } else if ((source == NodeValueType::V4I8 &&
                (result == NodeValueType::V2I16 || result == NodeValueType::V4I16)) ||
               (result == NodeValueType::V4I32 &&
                (source == NodeValueType::V2I16 || source == NodeValueType::V4I16))) {
      replacement = widenPackedConversion(*conversion);
    } else {
      // Takes the remaining vector shapes, such as V4I32 to V4I8, where the lane width changes by
      // a factor of four. The loop still ends, because the pieces have a single-lane result and so
      // cannot be split again.
      replacement = splitConversionByLane(*conversion);
    }
    // The uses must move to the replacement before the node that they refer to is destroyed.
    conversion->replaceUsesOfOutput(0, replacement);
    conversion->destroy();
  }
  return true;
}

// Folding puts the operand's modifiers into a node of their own, so the input must be read again
// afterwards. Aliases need this: they reinterpret the raw bits and have no swizzle to apply.
NodeRef LowerIntegerConversionsTransform::getPlainOperand(ConvertNode& conversion) {
  if (!conversion.isOperandUnmodified(0)) conversion.foldOperandModifiers(0, true, true, true);
  return conversion.getInputRef(0);
}

// Only the signedness can differ here, and that changes no bits: -1 and 4294967295 are the same
// 32-bit pattern. The operand can therefore stand in directly unless a modifier or a partial mask
// calls for a node to carry it.
NodeRef LowerIntegerConversionsTransform::lowerSameLaneTypeConversion(ConvertNode& conversion) {
  NodeValueType result = conversion.getOutputType(0);
  if (conversion.isOperandUnmodified(0) && writesEveryLane(conversion, result))
    return conversion.getInputRef(0);
  Node* folded = conversion.foldOperandModifiers(0, true, true, true);
  NodeRef passThrough = passThroughOf(conversion);
  if (auto* move = dyn_cast<UnaryNode>(folded)) {
    // The move reads the source lanes and writes them as the result type.
    move->setOutputType(0, result);
    const std::uint8_t* mask = conversion.getWriteMask(0);
    move->setWriteMask(0, mask[0] != 0, mask[1] != 0, mask[2] != 0, mask[3] != 0);
    move->setInput(move->getPassThroughIndex(), passThrough);
    return NodeRef(move, 0);
  }
  // A folded immediate has no mask of its own: a move merges it with the pass-through.
  static constexpr Lanes IDENTITY = {{0, 1, 2, 3}};
  return NodeRef(makeMove(result, NodeRef(folded, 0), IDENTITY, maskOf(conversion), passThrough,
                          conversion.getLocation()),
                 0);
}

// For the I8 value 0xFF widened to 32 bits, a signed source shifts by 32 - 8 = 24 and gives -1,
// while an unsigned one is masked with 0xFF and gives 255. Each source lane must already be in the
// low bits of its wide lane; the bits above may be anything. For unsigned sources, `from` has to
// be I8 or I16, as these are the two masks available.
NodeRef LowerIntegerConversionsTransform::widenValue(const ConvertNode& conversion, NodeRef value,
                                                     NodeValueType from, NodeValueType to) {
  NodeValueType toLane = getScalarNodeType(to);
  // The source's signedness decides, so every source value keeps its meaning.
  if (conversion.isSourceSigned())
    return signExtendValue(value, to,
                           getNodeTypeBitWidth(toLane) - getNodeTypeBitWidth(from));
  return zeroExtendValue(value, to, from == NodeValueType::I8 ? 0xFFu : 0xFFFFu);
}

// The left shift brings the source's sign bit to the top of the lane and drops what was above it;
// the arithmetic right shift then copies that bit downwards. With a count of 24, 0x80 becomes
// 0x80000000 and then 0xFFFFFF80.
NodeRef LowerIntegerConversionsTransform::signExtendValue(NodeRef value, NodeValueType type,
                                                          std::uint32_t count) {
  NodeGraph* graph = value.node->getGraph();
  SourceLocation location = value.node->getLocation();
  IntImmediateNode* amount = makeLaneImmediate(graph, type, count, location);
  BitwiseNode* left = BitwiseNode::create(graph, NodeOp::ISHL, type, location);
  left->setInput(0, value);
  left->setInput(1, amount);
  BitwiseNode* right = BitwiseNode::create(graph, NodeOp::ISRA, type, location);
  right->setInput(0, left);
  right->setInput(1, amount);
  return NodeRef(right, 0);
}

// Clears everything above the source bits, so leftovers in the upper part of the lane do not reach
// the result.
NodeRef LowerIntegerConversionsTransform::zeroExtendValue(NodeRef value, NodeValueType type,
                                                          std::uint32_t mask) {
  NodeGraph* graph = value.node->getGraph();
  SourceLocation location = value.node->getLocation();
  IntImmediateNode* bits = makeLaneImmediate(graph, type, mask, location);
  BitwiseNode* masked = BitwiseNode::create(graph, NodeOp::IAND, type, location);
  masked->setInput(0, value);
  masked->setInput(1, bits);
  return NodeRef(masked, 0);
}

// Narrowing needs only the alias, because the low bits are the truncated value: 0x12345678 read as
// I16 is 0x5678. Widening must also fix the upper bits, which the alias leaves unspecified.
NodeRef LowerIntegerConversionsTransform::lowerScalarConversion(ConvertNode& conversion) {
  NodeValueType result = conversion.getOutputType(0);
  checkInternal(getScalarNodeType(result) == result);
  NodeValueType sourceLane = getScalarNodeType(conversion.getSourceType());
  NodeRef alias = makeAlias(result, getPlainOperand(conversion), conversion.getLocation());
  if (getNodeTypeBitWidth(result) > getNodeTypeBitWidth(sourceLane))
    return widenValue(conversion, alias, sourceLane, result);
  return alias;
}

NodeRef LowerIntegerConversionsTransform::narrowPackedConversion(ConvertNode& conversion) {
  NodeValueType source = conversion.getSourceType();
  NodeValueType result = conversion.getOutputType(0);
  SourceLocation location = conversion.getLocation();
  NodeRef passThrough = passThroughOf(conversion);
  Lanes mask = maskOf(conversion);
  NodeRef value = getPlainOperand(conversion);

  NodeRef wide = makeAlias(getFullVectorNodeType(result), value, location);
  // Seen at half width, source lane k starts at lane 2k, so lanes 0 and 2 are the truncated source
  // lanes 0 and 1.
  UnaryNode* low = makeMove(result, wide, {{0, 2, 2, 2}}, {{1, 1, 0, 0}}, nullptr, location);
  if (laneCount(result) > 2 && (mask.l[2] != 0 || mask.l[3] != 0)) {
    // Source lanes 2 and 3 are first moved down to 0 and 1, so that after the alias their low
    // halves are again at lanes 0 and 2. The merge writes these to result lanes 2 and 3 and keeps
    // lanes 0 and 1 from the low move.
    UnaryNode* down = makeMove(getFullVectorNodeType(source), value, {{2, 3, 3, 3}},
                               {{1, 1, 0, 0}}, nullptr, location);
    NodeRef high = makeAlias(getFullVectorNodeType(result), NodeRef(down, 0), location);
    UnaryNode* merged = makeMove(result, high, {{0, 0, 0, 2}}, {{0, 0, 1, 1}}, low, location);
    if (writesEveryLane(conversion, result)) return NodeRef(merged, 0);
    return NodeRef(makeMove(result, merged, {{0, 1, 2, 3}}, mask, passThrough, location), 0);
  }
  // One move is enough when lanes 2 and 3 are not wanted, so it takes over the conversion's own
  // mask and pass-through.
  low->setWriteMask(0, mask.l[0] != 0, mask.l[1] != 0, false, false);
  if (passThrough) low->setInput(low->getPassThroughIndex(), passThrough);
  return NodeRef(low, 0);
}

NodeRef LowerIntegerConversionsTransform::widenPackedConversion(ConvertNode& conversion) {
  NodeValueType source = conversion.getSourceType();
  NodeValueType result = conversion.getOutputType(0);
  SourceLocation location = conversion.getLocation();
  NodeRef passThrough = passThroughOf(conversion);
  Lanes mask = maskOf(conversion);
  NodeRef value = getPlainOperand(conversion);
  NodeValueType fullSource = getFullVectorNodeType(source);

  // Source lanes 0 and 1 go to narrow lanes 0 and 2, the low halves of wide lanes 0 and 1. The odd
  // lanes are left unwritten, and the extension below overwrites them.
  UnaryNode* low = makeMove(fullSource, value, {{0, 0, 1, 1}}, {{1, 0, 1, 0}}, nullptr, location);
  NodeRef widened = makeAlias(result, NodeRef(low, 0), location);
  if (laneCount(result) > 2 && (mask.l[2] != 0 || mask.l[3] != 0)) {
    UnaryNode* high =
        makeMove(fullSource, value, {{2, 2, 3, 3}}, {{1, 0, 1, 0}}, nullptr, location);
    NodeRef highAlias = makeAlias(result, NodeRef(high, 0), location);
    // The high pair was placed the same way, so its wide lanes 0 and 1 become result lanes 2 and 3
    // on top of the low pair.
    widened = NodeRef(
        makeMove(result, highAlias, {{0, 0, 0, 1}}, {{0, 0, 1, 1}}, widened, location), 0);
  }
  // Extending after the merge lets one extension serve all the lanes. The pass-through is merged
  // only after that, since its lanes are already full width and must not be extended.
  widened = widenValue(conversion, widened, getScalarNodeType(source), result);
  if (!writesEveryLane(conversion, result) && passThrough)
    widened = NodeRef(makeMove(result, widened, {{0, 1, 2, 3}}, mask, passThrough, location), 0);
  return widened;
}

NodeRef LowerIntegerConversionsTransform::splitConversionByLane(ConvertNode& conversion) {
  NodeValueType source = conversion.getSourceType();
  NodeValueType result = conversion.getOutputType(0);
  NodeValueType resultLane = getScalarNodeType(result);
  SourceLocation location = conversion.getLocation();
  NodeRef value = getPlainOperand(conversion);
  // The merged value starts as the pass-through and each written lane is laid over it, so with
  // mask 1, 0, 1, 0 two moves are chained and lanes 1 and 3 still show the pass-through.
  NodeRef merged = passThroughOf(conversion);
  for (std::uint32_t k = 0; k < laneCount(result); ++k) {
    if (!conversion.isLaneWritten(0, k)) continue;
    std::uint8_t lane = static_cast<std::uint8_t>(k);
    ConvertNode* single = ConvertNode::create(conversion.getGraph(), conversion.getOpcode(), source,
                                              resultLane, location);
    single->setInput(0, value);
    // The one-lane result is in lane 0, so source lane k is swizzled there and the move below puts
    // it back into lane k.
    single->setSwizzle(0, lane, lane, lane, lane);
    single->setWriteMask(0, true, false, false, false);
    pending_.emplace(single->getId(), single);
    Lanes only = {{0, 0, 0, 0}};
    only.l[k] = 1;
    merged = NodeRef(
        makeMove(result, NodeRef(single, 0), {{0, 0, 0, 0}}, only, merged, location), 0);
  }
  return merged;
}

}  // namespace vorna
