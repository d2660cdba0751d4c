// Normalised packs: scale factors around float/integer conversions folded into the
// conversions' normalise flag, leaving a smaller factor where one remains.
#include "target/SelectNormalizedPacksTransform.h"

#include <cmath>

#include "nodes/ArithmeticNodes.h"
#include "nodes/NodeGraph.h"
#include "nodes/ValueNodes.h"
#include "support/FatalError.h"
#include "support/InlineVector.h"
#include "support/Memory.h"
#include "target/SelectionHelpers.h"

namespace vorna {

namespace {

using T = NodeValueType;

// Lanes of output 0 that the mask writes, within the lanes of the type.
void getWrittenLanes(const OperationNode& node, bool written[4]) {
  // Lanes past the type's width count as unwritten even if the mask has them set, so a two-lane
  // product reports at most lanes 0 and 1 and the constant's leftover lanes never take part in a
  // comparison or division.
  std::uint32_t laneCount = getNodeTypeLaneCount(node.getOutputType(0));
  for (std::uint32_t l = 0; l < 4; ++l) written[l] = l < laneCount && node.isLaneWritten(0, l);
}

// Goes through the precision of the given kind, so a calculation done in double is rounded the way
// a constant of that kind would be.
FloatConstant makeConstant(FloatKind kind, double number) {
  FloatConstant constant;
  constant.initFromDouble(kind, number);
  return constant;
}

// Whether q, scaled back by f, gives c again: 255 c against (255 q) f, each product
// rounded to c's precision. Differences within 0.00001 count as rounding and pass.
bool reproducesConstant(const FloatConstant& c, const FloatConstant& q, double f) {
  // With c = 510, q = 2 and f = 255, both sides come to 130050 and the test passes. The tolerance
  // is absolute, so it narrows in effect as values grow: near 255 neighbouring single-precision
  // numbers already differ by about 0.000015, and only an exact match passes there.
  double a = makeConstant(c.kind, 255.0 * c.toDouble()).toDouble();
  double scaled = makeConstant(c.kind, 255.0 * q.toDouble()).toDouble();
  double b = makeConstant(c.kind, scaled * f).toDouble();
  // A NaN on either side passes, since no difference could be measured.
  if (a == b || std::isnan(a) || std::isnan(b)) return true;
  return !(std::fabs(a - b) > static_cast<double>(0.00001f));
}

// Fills the new immediate's lanes with c / divisor for the written lanes, each written
// lane of precision `kind`; the unwritten lanes take 0.0 (lane 0) or a copy of the lane
// before. False when a quotient fails the exactness test.
bool fillQuotients(FloatImmediateNode& immediate, const FloatConstant* lanes,
                   const bool written[4], FloatKind kind, double divisor) {
  // Lanes are filled in ascending order because an unwritten lane copies the one before it, which
  // must be final by then. On failure the immediate is left partly filled, so the caller has to
  // destroy it.
  for (std::uint32_t l = 0; l < 4; ++l) {
    FloatConstant& lane = immediate.getLane(l);
    if (!written[l]) {
      lane = l == 0 ? makeConstant(kind, 0.0) : immediate.getLane(l - 1);
      continue;
    }
    const FloatConstant& c = lanes[l];
    // The divisor and the exactness test work in one precision, so a written lane of another kind
    // is an internal error rather than a reason to decline.
    checkInternal(c.kind == kind);
    FloatConstant q = makeConstant(kind, c.toDouble() / divisor);
    if (!reproducesConstant(c, q, divisor)) return false;
    lane = q;
  }
  return true;
}

// The kind of the first written lane, which every scale comparison takes.
FloatKind getLaneKind(const FloatConstant* lanes, const bool written[4]) {
  for (std::uint32_t l = 0; l < 4; ++l)
    if (written[l]) return lanes[l].kind;
  return lanes[0].kind;
}

bool isPlainMultiply(const Node* node) {
  if (node == nullptr || node->getOpcode() != NodeOp::FMUL) return false;
  const auto* multiply = dyn_cast<BinaryNode>(node);
  // A connected pass-through supplies the lanes the product doesn't write, and a modifier changes
  // a factor before it is multiplied. Either would be lost when the product is replaced by one of
  // its operands.
  return multiply != nullptr && !multiply->isInputConnected(multiply->getPassThroughIndex()) &&
         multiply->isOperandUnmodified(0) && multiply->isOperandUnmodified(1);
}

// The constant lanes of an immediate or of an fMov of one.
bool getConstantLanes(const Node* node, FloatConstant lanes[4]) {
  if (node == nullptr) return false;
  if (const auto* immediate = dyn_cast<FloatImmediateNode>(node)) {
    for (std::uint32_t l = 0; l < 4; ++l) lanes[l] = immediate->getLane(l);
    return true;
  }
  return node->getOpcode() == NodeOp::FMOV && getMovConstantLanes(*node, lanes);
}

}  // namespace

// Walks a chain of moves down to its immediate, then replays the modifiers on the four lanes. The
// output array is touched only once the whole chain has been accepted, so a false result leaves it
// as it was.
bool getMovConstantLanes(const Node& mov, FloatConstant lanes[4]) {
  // The moves from the outermost in; their modifiers apply from the innermost out.
  InlineVector<const OperationNode*, 4> moves;
  const Node* current = &mov;
  const FloatImmediateNode* immediate = nullptr;
  while (immediate == nullptr) {
    const auto* move = current->getOpcode() == NodeOp::FMOV ? dyn_cast<OperationNode>(current)
                                                             : nullptr;
    // With a pass-through connected, some lanes may come from a value other than the moved one, so
    // the constant isn't known.
    if (move == nullptr || move->isInputConnected(move->getPassThroughIndex())) return false;
    moves.push_back(move);
    current = move->getInputNode(0);
    if (current == nullptr) return false;
    if (current->getOpcode() != NodeOp::FMOV) {
      immediate = dyn_cast<FloatImmediateNode>(current);
      if (immediate == nullptr) return false;
    }
  }
  for (std::uint32_t l = 0; l < 4; ++l) lanes[l] = immediate->getLane(l);
  // The order matters: if the inner move negates 2 and the outer takes the absolute value, the
  // result is 2, while the opposite order would give -2.
  for (std::size_t i = moves.size(); i-- > 0;) {
    OperandModifiers modifiers = moves[i]->getModifiers(0);
    FloatConstant source[4];
    // The swizzle may read a lane this loop has already overwritten, as when two lanes are
    // swapped, so it reads from a copy.
    for (std::uint32_t l = 0; l < 4; ++l) source[l] = lanes[l];
    for (std::uint32_t l = 0; l < 4; ++l) {
      FloatConstant lane = source[modifiers.swizzle[l] & 3];
      // Absolute is applied before negate, so with both set the lane becomes -|x|.
      if (modifiers.absolute != 0 && lane.isNegative()) lane.setSign(false);
      if (modifiers.negate != 0) lane.setSign(!lane.isNegative());
      lanes[l] = lane;
    }
  }
  return true;
}

void createSelectNormalizedPacksTransform(NodeTransformRef& out, bool enable8, bool enable16,
                                          bool enable32) {
  out.reset(makeObject<SelectNormalizedPacksTransform>(enable8, enable16, enable32));
}

SelectNormalizedPacksTransform::~SelectNormalizedPacksTransform() = default;

bool SelectNormalizedPacksTransform::run(NodeGraph& graph) {
  // A node an earlier graph still uses is that graph's own.
  retired_.clear();
  // The conversions are gathered first because the rewrites create nodes in the same graph that is
  // being walked here.
  Vector<ConvertNode*> conversions;
  for (const auto& entry : graph.getNodes()) {
    auto* conversion = dyn_cast<ConvertNode>(entry.second);
    // Skipping conversions that are already normalised upholds the internal checks made just
    // before the flag is set.
    if (conversion != nullptr && !conversion->isNormalized()) conversions.push_back(conversion);
  }
  for (ConvertNode* conversion : conversions) {
    switch (conversion->getOpcode()) {
      case NodeOp::CONV_FLT_UINT:
      case NodeOp::CONV_FLT_SINT:
        normalizePack(*conversion);
        break;
      case NodeOp::CONV_UINT_FLT:
      case NodeOp::CONV_SINT_FLT:
        normalizeUnpack(*conversion);
        break;
      default:
        break;
    }
  }
  // Destroying a node drops its uses of its inputs, which can free another retired node, so the
  // search restarts after each one. A retired constant, for instance, becomes unused only when its
  // multiplication has gone. Nodes that still have users are left alone.
  for (;;) {
    auto unused = retired_.begin();
    while (unused != retired_.end() && unused->second->getUseCount() != 0) ++unused;
    if (unused == retired_.end()) break;
    Node* node = unused->second;
    retired_.erase(unused);
    node->destroy();
  }
  return true;
}

// The scale may be written even when the width is disabled, so it is meaningful only after a true
// result.
bool SelectNormalizedPacksTransform::findScale(NodeValueType laneType, bool isSigned,
                                               double& scale) const {
  switch (laneType) {
    case T::I8:
      scale = isSigned ? 127.0 : 255.0;
      return enable8_ != 0;
    case T::I16:
      scale = isSigned ? 32767.0 : 65535.0;
      return enable16_ != 0;
    case T::I32:
      // The 32-bit scales are powers of two, which survive the later narrowing to float exactly;
      // the 8-bit and 16-bit ones are the largest integer of the type.
      scale = isSigned ? 2147483648.0 : 4294967296.0;
      return enable32_ != 0;
    default:
      return false;
  }
}

void SelectNormalizedPacksTransform::normalizePack(ConvertNode& conversion) {
  double scale = 0.0;
  if (!conversion.isOperandUnmodified(0) ||
      !findScale(getScalarNodeType(conversion.getOutputType(0)),
                 conversion.getOpcode() == NodeOp::CONV_FLT_SINT, scale))
    return;
  Node* producer = conversion.getInputNode(0);
  // The graph is changed before the flag is set, and the two belong together: the conversion now
  // applies the factor that was taken out of its input.
  if (producer == nullptr || !removeScale(*producer, static_cast<float>(scale))) return;
  checkInternal(!conversion.isNormalized());
  conversion.setNormalize(true);
}

bool SelectNormalizedPacksTransform::removeScale(Node& node, float scale) {
  // A depth-first search for the multiplication that carries the constant factor:
  // through plain moves, and through products of two values, operand 0 first.
  InlineVector<Node*, 8> pending;
  pending.push_back(&node);
  while (!pending.empty()) {
    Node* current = pending.back();
    pending.pop_back();
    // Another user of this value would see it without its factor, so a shared node ends this
    // branch of the search.
    if (current == nullptr || current->getUseCount() > 1) continue;
    if (current->getOpcode() == NodeOp::FMOV) {
      const auto* move = dyn_cast<OperationNode>(current);
      // A swizzle is no obstacle, because every written lane of the multiplication loses the same
      // factor.
      if (move != nullptr && !move->isNegated(0) && !move->isAbsolute(0) &&
          !move->isInputConnected(move->getPassThroughIndex()))
        pending.push_back(move->getInputNode(0));
      continue;
    }
    if (!isPlainMultiply(current)) continue;
    FloatConstant lanes[4];
    if (getConstantLanes(current->getInputNode(0), lanes)) {
      if (divideConstantFactor(*current, lanes, current->getInputRef(1), scale)) return true;
    } else if (getConstantLanes(current->getInputNode(1), lanes)) {
      if (divideConstantFactor(*current, lanes, current->getInputRef(0), scale)) return true;
    } else {
      // Operand 1 is pushed first so that operand 0 is popped first. One factor is enough to
      // divide the whole product: (a * 255) * b without its 255 is a * b.
      pending.push_back(current->getInputNode(1));
      pending.push_back(current->getInputNode(0));
    }
  }
  return false;
}

bool SelectNormalizedPacksTransform::divideConstantFactor(Node& multiply,
                                                          const FloatConstant* lanes,
                                                          NodeRef other, float scale) {
  auto& node = *cast<OperationNode>(&multiply);
  bool written[4];
  getWrittenLanes(node, written);
  bool equalsScale = true;
  for (std::uint32_t l = 0; l < 4; ++l)
    if (written[l] && lanes[l].toFloat() != scale) equalsScale = false;
  // For an unsigned 8-bit pack, x * 255 leaves just x, while x * 510 leaves x * 2 for the
  // normalising conversion to scale.
  if (equalsScale) {
    node.replaceUsesOfOutput(0, other);
  } else {
    NodeGraph* graph = node.getGraph();
    FloatImmediateNode* quotients =
        FloatImmediateNode::create(graph, node.getOutputType(0), node.getLocation());
    if (!fillQuotients(*quotients, lanes, written, getLaneKind(lanes, written), scale)) {
      quotients->destroy();
      return false;
    }
    Node* smaller = node.clone();
    smaller->setInput(0, other);
    smaller->setInput(1, quotients);
    node.replaceUsesOfOutput(0, smaller);
  }
  // Only queued here; run destroys it at the end, once nothing uses it.
  retired_.emplace(node.getId(), &node);
  return true;
}

void SelectNormalizedPacksTransform::normalizeUnpack(ConvertNode& conversion) {
  double range = 0.0;
  if (!findScale(getScalarNodeType(conversion.getSourceType()),
                 conversion.getOpcode() == NodeOp::CONV_SINT_FLT, range))
    return;
  float factor = static_cast<float>(1.0 / range);
  // The flag changes the converted value for all its users, so the multiplication must be the only
  // one.
  if (conversion.getUseCount() != 1) return;
  NodeInput* use = conversion.getFirstUse();
  auto* multiply = dyn_cast<BinaryNode>(use->getOwner());
  if (multiply == nullptr || multiply->getOpcode() != NodeOp::FMUL) return;
  // The use is matched by address against the two factors; 2 means the conversion feeds some other
  // input, such as the pass-through.
  std::uint32_t side = &multiply->getInput(0) == use ? 0 : &multiply->getInput(1) == use ? 1 : 2;
  if (side == 2 || conversion.isInputConnected(conversion.getPassThroughIndex()) ||
      !conversion.isOperandUnmodified(0) || !multiply->isOperandUnmodified(0) ||
      !multiply->isOperandUnmodified(1))
    return;
  Node* factorNode = multiply->getInputNode(1 - side);
  auto* constant = factorNode == nullptr ? nullptr : dyn_cast<FloatImmediateNode>(factorNode);
  if (constant == nullptr) return;

  const FloatConstant* lanes = &constant->getLane(0);
  // The reciprocal is rounded to float and then to the constant's precision, so that it can equal
  // a 1/255 stored in that precision.
  FloatConstant reciprocal = makeConstant(lanes[0].kind, factor);
  bool written[4];
  getWrittenLanes(*multiply, written);
  bool equalsFactor = true;
  for (std::uint32_t l = 0; l < 4; ++l) {
    if (!written[l]) continue;
    checkInternal(lanes[l].kind == reciprocal.kind);
    if (lanes[l].toDouble() != reciprocal.toDouble()) equalsFactor = false;
  }
  NodeRef passThrough = getPassThrough(multiply);
  if (equalsFactor) {
    checkInternal(!conversion.isNormalized());
    conversion.setNormalize(true);
    // The conversion takes the multiplication's place, so it also takes over its pass-through and
    // write mask; otherwise unwritten lanes would lose their value.
    conversion.setInput(conversion.getPassThroughIndex(), passThrough);
    copyWriteMask(&conversion, multiply);
    multiply->replaceUsesOfOutput(0, &conversion);
    retired_.emplace(multiply->getId(), multiply);
    return;
  }
  FloatImmediateNode* quotients =
      FloatImmediateNode::create(multiply->getGraph(), constant->getOutputType(0),
                                 constant->getLocation());
  // For unsigned 8-bit input, a constant of 2/255 divided by 1/255 leaves 2, so the normalised
  // conversion is followed by a multiplication by 2. If a lane fails the test, the new immediate
  // is dropped and the conversion stays unnormalised.
  if (!fillQuotients(*quotients, lanes, written, reciprocal.kind, reciprocal.toDouble())) {
    quotients->destroy();
    return;
  }
  Node* smaller = multiply->clone();
  smaller->setInput(0, &conversion);
  smaller->setInput(1, quotients);
  // The lanes the product leaves unwritten keep their value.
  smaller->setInput(multiply->getPassThroughIndex(), passThrough);
  checkInternal(!conversion.isNormalized());
  conversion.setNormalize(true);
  multiply->replaceUsesOfOutput(0, smaller);
  retired_.emplace(multiply->getId(), multiply);
  // The old constant may serve other nodes too, in which case run keeps it.
  retired_.emplace(constant->getId(), constant);
}

}  // namespace vorna
