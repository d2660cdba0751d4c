// Folding an operand's modifiers into its producer: a modified copy of an immediate, or a
// MOV that applies them.
#include "nodes/ArithmeticNodes.h"
#include "nodes/OperationNode.h"
#include "nodes/ValueNodes.h"

namespace vorna {

namespace {

// Moves selected modifiers of one operand into the node that produces it, so the consumer can read
// the operand without them. An immediate producer is copied and the copy's lanes are rewritten;
// for any other source a MOV carrying the modifiers is put in between. Either way the operand ends
// up reading output 0 of the new node, and the modifiers that moved are reset on the consumer.
std::uint32_t widthMask(std::uint32_t width) {
  // Shifting a 32-bit value by 32 is undefined, so full widths take the constant. A width of 8
  // gives 0xFF.
  return width >= 32 ? 0xFFFFFFFFu : (1u << width) - 1;
}

// Tests the sign bit of the lane's own width: 0x80 is negative at width 8 but not at width 16. The
// zero test keeps width - 1 from wrapping.
bool isNegativeLane(const IntegerConstant& lane) {
  return lane.width != 0 && lane.width <= 32 && (lane.value >> (lane.width - 1)) & 1;
}

void negateLane(IntegerConstant& lane) {
  if (lane.width == 0) return;
  // Two's complement negation cut to the lane width: at width 8, 1 becomes 0xFF, and 0x80 stays
  // 0x80.
  lane.value = (0u - lane.value) & widthMask(lane.width);
}

void negateLane(FloatConstant& lane) { lane.initFromDouble(lane.kind, -lane.toDouble()); }

bool isNegativeLane(const FloatConstant& lane) { return lane.isNegative(); }

// Steps shared by both immediate classes: absolute value, negation, then the swizzle,
// each clearing the operand's modifier it applied.
template <typename Lane>
void applyModifiers(Lane (&lanes)[4], OperandModifiers& modifiers, bool foldNegate,
                    bool foldAbsolute, bool foldSwizzle) {
  // Absolute value must precede negation: with both set, -3 becomes 3 and then -3, while the
  // reverse order would end at 3. The swizzle can come last because the earlier steps treat all
  // four lanes alike.
  if (foldAbsolute && modifiers.absolute) {
    for (Lane& lane : lanes)
      if (isNegativeLane(lane)) negateLane(lane);
    modifiers.absolute = 0;
  }
  if (foldNegate && modifiers.negate) {
    for (Lane& lane : lanes) negateLane(lane);
    modifiers.negate = 0;
  }
  if (foldSwizzle) {
    // Writing in place would lose lanes still to be read: for yxzw, x would be overwritten before
    // y could take it.
    Lane swizzled[4];
    for (std::uint32_t j = 0; j < 4; ++j) swizzled[j] = lanes[modifiers.swizzle[j] & 3];
    for (std::uint32_t j = 0; j < 4; ++j) lanes[j] = swizzled[j];
    // Only the swizzle returns to identity; a negate or absolute flag that was not folded stays on
    // the operand.
    modifiers = OperandModifiers{{0, 1, 2, 3}, modifiers.negate, modifiers.absolute};
  }
}

}  // namespace

Node* OperationNode::foldOperandModifiers(std::uint32_t operand, bool foldNegate,
                                          bool foldAbsolute, bool foldSwizzle) {
  // A reference into this node, so clearing a flag through it changes the consumer itself.
  OperandModifiers& modifiers = modifiersOf(operand);
  NodeRef source = getInputRef(operand);

  if (auto* integer = dyn_cast<IntImmediateNode>(source.node)) {
    IntImmediateNode* copy =
        IntImmediateNode::create(getGraph(), integer->getResultType(), integer->getLocation());
    IntegerConstant lanes[4];
    // The lanes are changed in the copy, leaving the original immediate intact for any other node
    // that reads it.
    for (std::uint32_t l = 0; l < 4; ++l) lanes[l] = integer->getLane(l);
    applyModifiers(lanes, modifiers, foldNegate, foldAbsolute, foldSwizzle);
    for (std::uint32_t l = 0; l < 4; ++l) copy->getLane(l) = lanes[l];
    setInput(operand, NodeRef(copy, 0));
    return copy;
  }
  if (auto* real = dyn_cast<FloatImmediateNode>(source.node)) {
    FloatImmediateNode* copy =
        FloatImmediateNode::create(getGraph(), real->getResultType(), real->getLocation());
    FloatConstant lanes[4];
    for (std::uint32_t l = 0; l < 4; ++l) lanes[l] = real->getLane(l);
    applyModifiers(lanes, modifiers, foldNegate, foldAbsolute, foldSwizzle);
    for (std::uint32_t l = 0; l < 4; ++l) copy->getLane(l) = lanes[l];
    setInput(operand, NodeRef(copy, 0));
    return copy;
  }

  // The source's type picks the integer or float MOV, with the operand's input type as fallback
  // when there is no source. The MOV's result type is the input type in both cases.
  NodeValueType valueType = source ? source.getType() : getInputType(operand);
  NodeOpcode movOpcode = isIntegerNodeType(valueType) ? NodeOp::IMOV : NodeOp::FMOV;
  UnaryNode* mov = UnaryNode::create(getGraph(), movOpcode, getInputType(operand), getLocation());
  OperandModifiers& movModifiers = mov->modifiersOf(0);
  if (foldNegate) {
    movModifiers.negate = modifiers.negate;
    modifiers.negate = 0;
  }
  if (foldAbsolute) {
    movModifiers.absolute = modifiers.absolute;
    modifiers.absolute = 0;
  }
  if (foldSwizzle) {
    // The MOV does the selecting here, so its lane j is written exactly when the consumer reads
    // lane j. With wwww and only x read, it writes x from the source's w.
    for (std::uint32_t j = 0; j < 4; ++j) {
      movModifiers.swizzle[j] = modifiers.swizzle[j];
      mov->setLaneWritten(0, j, isOperandLaneRead(operand, j));
    }
    for (std::uint32_t j = 0; j < 4; ++j) modifiers.swizzle[j] = static_cast<std::uint8_t>(j);
  } else {
    // The node keeps its swizzle and reads the selected lanes from the MOV.
    mov->setWriteMask(0, false, false, false, false);
    // Here the MOV's own swizzle stays identity, so the lanes to write are the ones the selectors
    // name: reading x and y through zzxy sets only z.
    for (std::uint32_t j = 0; j < 4; ++j)
      if (isOperandLaneRead(operand, j)) mov->setLaneWritten(0, modifiers.swizzle[j] & 3, true);
  }
  // The source was saved at the top because the next line replaces the operand's input.
  mov->setInput(0, source);
  setInput(operand, NodeRef(mov, 0));
  return mov;
}

}  // namespace vorna
