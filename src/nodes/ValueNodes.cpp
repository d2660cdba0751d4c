// Comparisons and immediates.
#include "nodes/ValueNodes.h"

#include <bit>

#include "support/OutputStream.h"

namespace vorna {

// Holds the nodes for comparisons and constants. Each concrete class is made through a create
// function that checks the opcode or type before building the object. An immediate stores four
// lanes whatever its type, and the lane count of its current result type decides how many of them
// take part in comparing, hashing and printing. Result and operand types can change after
// creation, so the checks made in create describe a new node, not necessarily a later one.
const NodeClassId CompareNode::ID{&Node::ID};
const NodeClassId ImmediateNode::ID{&Node::ID};
const NodeClassId IntImmediateNode::ID{&ImmediateNode::ID};
const NodeClassId FloatImmediateNode::ID{&ImmediateNode::ID};

// ---- CompareNode ----

CompareNode::CompareNode(NodeGraph* graph, NodeOpcode opcode, IrCompareCondition condition,
                         NodeValueType operandType, SourceLocation location)
    : Node(graph, opcode, location, 3, 1, PRED_OUTPUT_TYPE, false, false),
      condition_(condition),
      operandType_(operandType) {}

CompareNode* CompareNode::create(NodeGraph* graph, NodeOpcode opcode,
                                 IrCompareCondition condition, NodeValueType operandType,
                                 SourceLocation location) {
  // The range test relies on the compare opcodes being numbered together, from CMP_FLT up to
  // CMP_INT.
  checkInternal(opcode >= NodeOp::CMP_FLT && opcode <= NodeOp::CMP_INT);
  // The condition is cast to unsigned, so one bound is enough: a negative value would become a
  // large one and fail too.
  checkInternal(static_cast<std::uint32_t>(condition) < COMPARE_CONDITION_COUNT);
  checkInternal(getNodeTypeLaneCount(operandType) == 1);
  return makeObject<CompareNode>(graph, opcode, condition, operandType, location);
}

Node* CompareNode::clone() const {
  // Not through create: the operand type of a lowered compare has more than one lane.
  auto* copy = makeObject<CompareNode>(getGraph(), getOpcode(), condition_, operandType_,
                                       getLocation());
  // The constructor does not take this flag and leaves it at 0, so without this line a copy of an
  // OR compare would combine with AND.
  copy->combineOr_ = combineOr_;
  return copy;
}

// Looks only at the node's own fields; what is connected to the inputs is not compared here.
bool CompareNode::equals(const Node* other) const {
  const auto* that = dyn_cast<CompareNode>(other);
  return that != nullptr && that->getOpcode() == getOpcode() && that->condition_ == condition_ &&
         that->operandType_ == operandType_ && that->combineOr_ == combineOr_;
}

// Covers the same four properties as equals: opcode, condition, operand type and combine flag. A
// field added to one belongs in the other.
std::uint32_t CompareNode::hash() const {
  std::uint32_t state = foldNodeHash(static_cast<std::uint32_t>(condition_), getOpcode());
  state = foldNodeHash(static_cast<std::uint32_t>(operandType_), state);
  return foldNodeHash(combineOr_, state);
}

void CompareNode::printName(OutputStream& stream) const {
  stream << getNodeOpcodeName(getOpcode()) << "." << getCompareConditionName(condition_) << " "
         << getNodeTypeName(operandType_);
}

void CompareNode::printOperand(std::uint32_t input, OutputStream& stream) const {
  // Only the third input is marked: "!" stands for OR, and no mark for AND.
  if (input == 2 && combineOr_) stream << "!";
}

// The third input is optional, so it is not checked.
void CompareNode::validate() const { checkInternal(isInputConnected(0) && isInputConnected(1)); }

// ---- ImmediateNode ----

ImmediateNode::ImmediateNode(NodeGraph* graph, NodeOpcode opcode, NodeValueType type,
                             SourceLocation location)
    : Node(graph, opcode, location, 0, 1, &resultType_, false, false), resultType_(type) {}

// Changes the type alone and leaves the stored lanes as they are. Going from one lane to four
// therefore brings lanes 1 to 3 into use with whatever they already hold.
void ImmediateNode::setOutputType(std::uint32_t output, NodeValueType type) {
  checkInternal(output == 0);
  resultType_ = type;
}

// Caps the count at the four stored lanes, which keeps the loops over lanes_ in bounds: a two-lane
// type gives 2, an eight-lane type gives 4.
std::uint32_t ImmediateNode::getUsedLaneCount() const {
  std::uint32_t lanes = getNodeTypeLaneCount(resultType_);
  return lanes < 4 ? lanes : 4;
}

// ---- IntImmediateNode ----

IntImmediateNode::IntImmediateNode(NodeGraph* graph, NodeValueType type, SourceLocation location)
    : ImmediateNode(graph, NodeOp::INT_IMMEDIATE, type, location) {}

IntImmediateNode* IntImmediateNode::create(NodeGraph* graph, NodeValueType type,
                                           SourceLocation location) {
  // clone comes through here as well, so the result type must still be an integer type when a node
  // is copied.
  checkInternal(isIntegerNodeType(type));
  return makeObject<IntImmediateNode>(graph, type, location);
}

IntegerConstant& IntImmediateNode::getLane(std::uint32_t lane) {
  // The bound is the storage, not the type: lane 3 of a scalar immediate can be reached, though it
  // does not count.
  checkInternal(lane < 4);
  return lanes_[lane];
}

const IntegerConstant& IntImmediateNode::getLane(std::uint32_t lane) const {
  checkInternal(lane < 4);
  return lanes_[lane];
}

void IntImmediateNode::setAllLanes(const IntegerConstant& value) {
  // Fills the unused lanes too, so a later change to a wider type finds the same value in each of
  // the four.
  for (IntegerConstant& lane : lanes_) lane = value;
}

Node* IntImmediateNode::clone() const {
  IntImmediateNode* copy = create(getGraph(), resultType_, getLocation());
  // Copies all four lanes and not just the used ones, so the copy behaves like its source if its
  // type is widened later.
  for (std::uint32_t l = 0; l < 4; ++l) copy->lanes_[l] = lanes_[l];
  return copy;
}

bool IntImmediateNode::equals(const Node* other) const {
  const auto* that = dyn_cast<IntImmediateNode>(other);
  if (that == nullptr) return false;
  // The signed flag takes no part: the bits are the value.
  for (std::uint32_t l = 0; l < getUsedLaneCount(); ++l)
    if (that->lanes_[l].width != lanes_[l].width || that->lanes_[l].value != lanes_[l].value)
      return false;
  return that->resultType_ == resultType_;
}

std::uint32_t IntImmediateNode::hash() const {
  std::uint32_t state = getOpcode();
  // Folds the same lanes and properties as equals and also leaves the signed flag out, so
  // constants that differ only in that flag hash alike.
  for (std::uint32_t l = 0; l < getUsedLaneCount(); ++l) {
    state = foldNodeHash(lanes_[l].width, state);
    state = foldNodeHash(lanes_[l].value, state);
  }
  return foldNodeHash(static_cast<std::uint32_t>(resultType_), state);
}

void IntImmediateNode::printName(OutputStream& stream) const {
  stream << "imm: ";
  InlineByteVector digits;
  for (std::uint32_t l = 0; l < getUsedLaneCount(); ++l) {
    if (l != 0) stream << " ";
    lanes_[l].appendText(digits, 16, false, true);
    stream << "0x" << digits.data();
  }
}

// ---- FloatImmediateNode ----

FloatImmediateNode::FloatImmediateNode(NodeGraph* graph, NodeValueType type,
                                       SourceLocation location)
    : ImmediateNode(graph, NodeOp::FLOAT_IMMEDIATE, type, location) {
  // Zeroes all four lanes, so a lane that no caller sets still has a defined value for clone to
  // copy.
  for (FloatConstant& lane : lanes_) lane.initZero();
}

FloatImmediateNode* FloatImmediateNode::create(NodeGraph* graph, NodeValueType type,
                                               SourceLocation location) {
  // As with integers, clone passes through this check, so the type must still be a float type at
  // that point.
  checkInternal(isFloatNodeType(type));
  return makeObject<FloatImmediateNode>(graph, type, location);
}

FloatConstant& FloatImmediateNode::getLane(std::uint32_t lane) {
  checkInternal(lane < 4);
  return lanes_[lane];
}

const FloatConstant& FloatImmediateNode::getLane(std::uint32_t lane) const {
  checkInternal(lane < 4);
  return lanes_[lane];
}

void FloatImmediateNode::setAllLanes(const FloatConstant& value) {
  for (FloatConstant& lane : lanes_) lane = value;
}

Node* FloatImmediateNode::clone() const {
  FloatImmediateNode* copy = create(getGraph(), resultType_, getLocation());
  // Unused lanes are copied as well, for the same reason as in the integer clone.
  for (std::uint32_t l = 0; l < 4; ++l) copy->lanes_[l] = lanes_[l];
  return copy;
}

bool FloatImmediateNode::equals(const Node* other) const {
  const auto* that = dyn_cast<FloatImmediateNode>(other);
  if (that == nullptr) return false;
  for (std::uint32_t l = 0; l < getUsedLaneCount(); ++l)
    if (that->lanes_[l].kind != lanes_[l].kind ||
        that->lanes_[l].toDouble() != lanes_[l].toDouble())
      return false;
  return that->resultType_ == resultType_;
}

std::uint32_t FloatImmediateNode::hash() const {
  std::uint32_t state = getOpcode();
  for (std::uint32_t l = 0; l < getUsedLaneCount(); ++l) {
    state = foldNodeHash(static_cast<std::uint32_t>(lanes_[l].kind), state);
    state = foldNodeHash(std::bit_cast<std::uint32_t>(lanes_[l].toFloat()), state);
  }
  return foldNodeHash(static_cast<std::uint32_t>(resultType_), state);
}

void FloatImmediateNode::printName(OutputStream& stream) const {
  stream << "imm: ";
  InlineByteVector text;
  // Only the lanes of the current type are printed: a scalar shows one number even though four are
  // stored.
  for (std::uint32_t l = 0; l < getUsedLaneCount(); ++l) {
    if (l != 0) stream << " ";
    lanes_[l].toText(text);
    stream << text.data();
  }
}

}  // namespace vorna
