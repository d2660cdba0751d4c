// Packed shift legalisation: the machine shifts only whole 32-bit words.
#include "target/LegalizeBitwiseOpsTransform.h"

#include "nodes/ArithmeticNodes.h"
#include "nodes/BasicNodes.h"
#include "nodes/NodeGraph.h"
#include "nodes/ValueNodes.h"
#include "support/FatalError.h"
#include "support/Memory.h"
#include "target/SelectionHelpers.h"

namespace vorna {
namespace {

// Rewrites shifts of packed 8-bit lanes, and of 16-bit lanes when the flag is set, into 32-bit
// shifts with masks, moves and aliases. The run method gathers matching shifts in pendingShifts_,
// then takes them out one by one. A left or logical right shift by one immediate amount goes to
// lowerUniformShift, which works on the whole word; the rest go to scalarizeShift, lane by lane.
// The uniform path may queue new v2i16 shifts, so the loop runs until the map is empty. Both paths
// redirect the old shift's users before destroying it.
std::uint32_t laneCount(NodeValueType type) {
  std::uint32_t lanes = getNodeTypeLaneCount(type);
  // Swizzles and write masks here address four lanes, so loops over lanes stop at 4.
  return lanes < 4 ? lanes : 4;
}

// The graph comes from the value's node, so the reference must not be empty. Result lane k reads
// lane swizzle[k]; callers that must keep other lanes narrow the write mask afterwards.
UnaryNode* makeMove(NodeValueType type, NodeRef value, const std::uint8_t (&swizzle)[4],
                    SourceLocation location) {
  UnaryNode* move = UnaryNode::create(value.node->getGraph(), NodeOp::IMOV, type, location);
  move->setInput(0, value);
  move->setSwizzle(0, swizzle[0], swizzle[1], swizzle[2], swizzle[3]);
  return move;
}

// A move of one lane of the value into lane x.
UnaryNode* pickLane(NodeValueType type, NodeRef value, std::uint32_t lane,
                    SourceLocation location) {
  std::uint8_t selector = static_cast<std::uint8_t>(lane);
  UnaryNode* move = makeMove(type, value, {selector, selector, selector, selector}, location);
  move->setWriteMask(0, true, false, false, false);
  return move;
}

// The alias shows the same bits under another type, which lets four i8 or two i16 lanes be handled
// as one i32 and turned back.
AliasNode* makeAlias(NodeValueType type, NodeRef value, SourceLocation location) {
  AliasNode* alias = AliasNode::create(value.node->getGraph(), type, location);
  alias->setInput(0, value);
  return alias;
}

BitwiseNode* makeBitwise(NodeOpcode opcode, NodeValueType type, NodeRef a, NodeRef b,
                         SourceLocation location) {
  BitwiseNode* node = BitwiseNode::create(a.node->getGraph(), opcode, type, location);
  node->setInput(0, a);
  node->setInput(1, b);
  return node;
}

IntImmediateNode* makeWord(NodeGraph* graph, std::uint32_t value, SourceLocation location) {
  return makeIntImmediate(*graph, NodeValueType::I32, 32, value, location);
}

SourceLocation locationOf(NodeRef value, SourceLocation fallback) {
  return value ? value.node->getLocation() : fallback;
}

// The operand's value once its modifiers are applied by a move or a new immediate.
NodeRef plainOperand(BitwiseNode& node, std::uint32_t operand) {
  // The new nodes take the bare input reference, so a modifier left on the shift's operand would
  // be lost with the shift.
  if (!node.isOperandUnmodified(operand)) node.foldOperandModifiers(operand, true, true, true);
  return node.getInputRef(operand);
}

// Whether every lane of the immediate that the shift writes holds lane 0's value; lanes
// of different widths are a broken invariant.
bool isUniformOnWrittenLanes(const IntImmediateNode& amount, const BitwiseNode& shift) {
  // Lane 0 is the reference even when the shift does not write it, because lowerUniformShift takes
  // its count from there.
  const IntegerConstant& first = amount.getLane(0);
  for (std::uint32_t i = 1; i < laneCount(amount.getResultType()); ++i) {
    // Unwritten lanes may differ: (3, 3, 9, 3) counts as uniform when lane 2 is not written.
    if (!shift.isLaneWritten(0, i)) continue;
    const IntegerConstant& lane = amount.getLane(i);
    checkInternal(lane.width == first.width);
    if (lane.value != first.value) return false;
  }
  return true;
}

}  // namespace

NodeRef maskToLaneWidth(NodeRef value, NodeValueType type, SourceLocation location) {
  // Any lane type but i8 gets 0xFFFF, so this must not be called for 32-bit lanes;
  // extractLaneAsInt32 returns earlier for those.
  std::uint32_t mask = getScalarNodeType(type) == NodeValueType::I8 ? 0xFFu : 0xFFFFu;
  return makeBitwise(NodeOp::IAND, NodeValueType::I32, value,
                     makeWord(value.node->getGraph(), mask, location), location);
}

NodeRef extractLaneAsInt32(NodeRef amount, std::uint32_t lane) {
  SourceLocation location = amount.node->getLocation();
  // An immediate needs no move or mask: lane 2 of (1, 2, 3, 4) becomes the word 3.
  if (auto* immediate = dyn_cast<IntImmediateNode>(amount.node))
    return makeWord(immediate->getGraph(), immediate->getLane(lane).value, location);
  NodeValueType type = amount.getType();
  if (type == NodeValueType::I32) return amount;
  // Lane 0 already sits in the lowest bits, so it needs no move; the mask below then removes its
  // neighbours from the count.
  NodeRef picked = lane == 0 ? amount : NodeRef(pickLane(type, amount, lane, location), 0);
  if (getScalarNodeType(type) == NodeValueType::I32) return picked;
  return maskToLaneWidth(makeAlias(NodeValueType::I32, picked, location), type, location);
}

LegalizeBitwiseOpsTransform::~LegalizeBitwiseOpsTransform() = default;

void createLegalizeBitwiseOpsTransform(NodeTransformRef& out, bool legalizeInt16Shifts) {
  out.reset(makeObject<LegalizeBitwiseOpsTransform>(legalizeInt16Shifts));
}

// The 32-bit shifts that the lowerings create do not match here, so they are never candidates
// themselves.
bool LegalizeBitwiseOpsTransform::isPackedShift(const Node& node) const {
  NodeOpcode opcode = node.getOpcode();
  if (!isa<BitwiseNode>(&node) ||
      (opcode != NodeOp::ISHL && opcode != NodeOp::ISRA && opcode != NodeOp::ISRL))
    return false;
  NodeValueType type = node.getOutputType(0);
  return type == NodeValueType::V4I8 ||
         (legalizeInt16Shifts_ != 0 &&
          (type == NodeValueType::V2I16 || type == NodeValueType::V4I16));
}

bool LegalizeBitwiseOpsTransform::run(NodeGraph& graph) {
  // Gathered up front because the lowerings add and destroy nodes, which must not happen while the
  // node table is being walked.
  for (const auto& entry : graph.getNodes())
    if (isPackedShift(*entry.second))
      pendingShifts_.emplace(entry.first, cast<BitwiseNode>(entry.second));
  while (!pendingShifts_.empty()) {
    BitwiseNode* shift = pendingShifts_.begin()->second;
    // Erased before lowering, since the lowering destroys the shift and may add entries to the
    // map.
    pendingShifts_.erase(pendingShifts_.begin());
    auto* amount = dyn_cast<IntImmediateNode>(shift->getInputNode(1));
    // Arithmetic right shifts are kept out because a mask can clear foreign bits but cannot fill a
    // lane with its own sign.
    if (shift->getOpcode() != NodeOp::ISRA && amount != nullptr &&
        isUniformOnWrittenLanes(*amount, *shift))
      lowerUniformShift(*shift);
    else
      scalarizeShift(*shift);
  }
  return true;
}

// Expects an ISHL or ISRL whose immediate passed isUniformOnWrittenLanes; any opcode other than
// ISHL would get the right-shift mask.
void LegalizeBitwiseOpsTransform::lowerUniformShift(BitwiseNode& shift) {
  auto* amount = dyn_cast<IntImmediateNode>(shift.getInputNode(1));
  checkInternal(amount != nullptr);
  NodeGraph* graph = shift.getGraph();
  SourceLocation location = shift.getLocation();
  NodeValueType type = shift.getOutputType(0);
  NodeOpcode opcode = shift.getOpcode();
  NodeRef value = plainOperand(shift, 0);
  NodeRef passThrough = getPassThrough(&shift);

  std::uint32_t count = amount->getLane(0).value;
  bool bytes = getScalarNodeType(type) == NodeValueType::I8;
  std::uint32_t laneMask = bytes ? 0xFFu : 0xFFFFu;
  // Only the low byte counts; 32 and more shift every bit out.
  std::uint32_t shiftCount = count & 0xFF;
  // The mask marks where a lane's own bits land. For i8 and a count of 3, ISHL gives 0xFF << 3 =
  // 0x7F8, cut to 0xF8 and repeated as 0xF8F8F8F8, while ISRL gives 0x1F1F1F1F. Starting from 0
  // covers counts of 32 and more, for which the C++ shift would be undefined.
  std::uint32_t mask = 0;
  if (shiftCount < 32)
    mask = opcode == NodeOp::ISHL ? laneMask << shiftCount : laneMask >> shiftCount;
  std::uint32_t replicated =
      bytes ? (mask & 0xFF) * 0x01010101u : (mask & 0xFFFF) | (mask << 16);

  NodeRef result;
  // Four 16-bit lanes fill two words, so the shift is first cut into two v2i16 shifts.
  if (type == NodeValueType::V4I16) {
    UnaryNode* low = makeMove(NodeValueType::V2I16, value, {0, 1, 2, 3}, location);
    low->setWriteMask(0, true, true, false, false);
    UnaryNode* high = makeMove(NodeValueType::V2I16, value, {2, 3, 3, 3}, location);
    high->setWriteMask(0, true, true, false, false);
    BitwiseNode* halves[2];
    UnaryNode* sources[2] = {low, high};
    for (std::uint32_t h = 0; h < 2; ++h) {
      halves[h] =
          makeBitwise(opcode, NodeValueType::V2I16, sources[h], NodeRef(amount, 0), location);
      halves[h]->setWriteMask(0, true, true, false, false);
      // The halves are packed shifts again and go back through run; being v2i16, they are not
      // split a second time.
      pendingShifts_.emplace(halves[h]->getId(), halves[h]);
    }
    // Lanes z and w read x and y of the upper half, while x and y arrive from the lower half
    // through the pass-through.
    UnaryNode* joined = makeMove(NodeValueType::V4I16, halves[1], {0, 0, 0, 1}, location);
    joined->setInput(joined->getPassThroughIndex(), halves[0]);
    joined->setWriteMask(0, false, false, true, true);
    result = joined;
    if (!writesEveryLane(&shift)) {
      UnaryNode* merged = makeMove(type, result, {0, 1, 2, 3}, location);
      if (passThrough) merged->setInput(merged->getPassThroughIndex(), passThrough);
      copyWriteMask(merged, &shift);
      result = merged;
    }
  } else {
    // Bits may cross lanes in the word shift until the mask drops them: lane 0 = 0x81 shifted left
    // by 1 gives 0x102, and the mask 0xFEFEFEFE leaves 0x02.
    AliasNode* word = makeAlias(NodeValueType::I32, value, location);
    BitwiseNode* shifted =
        makeBitwise(opcode, NodeValueType::I32, word, makeWord(graph, count, location), location);
    BitwiseNode* kept = makeBitwise(NodeOp::IAND, NodeValueType::I32, shifted,
                                    makeWord(graph, replicated, location), location);
    result = makeAlias(type, kept, location);
    if (!writesEveryLane(&shift) && passThrough) {
      UnaryNode* merged = makeMove(type, result, {0, 1, 2, 3}, location);
      merged->setInput(merged->getPassThroughIndex(), passThrough);
      copyWriteMask(merged, &shift);
      result = merged;
    }
  }
  shift.replaceUsesOfOutput(0, result);
  shift.destroy();
}

void LegalizeBitwiseOpsTransform::scalarizeShift(BitwiseNode& shift) {
  NodeGraph* graph = shift.getGraph();
  SourceLocation location = shift.getLocation();
  NodeValueType type = shift.getOutputType(0);
  NodeOpcode opcode = shift.getOpcode();
  NodeRef value = plainOperand(shift, 0);
  NodeRef amount = plainOperand(shift, 1);
  checkInternal(value && amount);
  SourceLocation valueLocation = locationOf(value, location);
  std::uint32_t width = getNodeTypeBitWidth(getScalarNodeType(type));

  NodeRef merged = getPassThrough(&shift);
  for (std::uint32_t i = 0; i < laneCount(type); ++i) {
    // With no lane written, the loop adds nothing and the shift's pass-through becomes the result.
    if (!shift.isLaneWritten(0, i)) continue;
    NodeRef lane = i == 0 ? value : NodeRef(pickLane(type, value, i, valueLocation), 0);
    NodeRef word = makeAlias(NodeValueType::I32, lane, location);
    // Sign-extends the lane first: for i8 the spread is 24, so 0xF0 becomes 0xF0000000 and then
    // 0xFFFFFFF0.
    if (opcode == NodeOp::ISRA) {
      IntImmediateNode* spread = makeWord(graph, 32 - width, location);
      word = makeBitwise(NodeOp::ISRA, NodeValueType::I32,
                         makeBitwise(NodeOp::ISHL, NodeValueType::I32, word, spread, location),
                         spread, location);
    } else if (opcode == NodeOp::ISRL) {
      // Clears the neighbouring lanes, which a right shift would pull down into this one. ISHL
      // needs no such step, as they move further up and are not read back.
      word = maskToLaneWidth(word, type, location);
    }
    BitwiseNode* shifted =
        makeBitwise(opcode, NodeValueType::I32, word, extractLaneAsInt32(amount, i), location);
    AliasNode* back = makeAlias(type, shifted, location);
    std::uint8_t x = 0;
    UnaryNode* place = makeMove(type, back, {x, x, x, x}, valueLocation);
    place->setWriteMask(0, false, false, false, false);
    place->setLaneWritten(0, i, true);
    // Each move keeps the lanes placed so far through its pass-through, so the last one holds the
    // full result.
    if (merged) place->setInput(place->getPassThroughIndex(), merged);
    merged = NodeRef(place, 0);
  }
  shift.replaceUsesOfOutput(0, merged);
  shift.destroy();
}

}  // namespace vorna
