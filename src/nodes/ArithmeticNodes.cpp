// The agnostic arithmetic node classes.
#include "nodes/ArithmeticNodes.h"

#include "support/OutputStream.h"

namespace vorna {

// The classes derive from ArithmeticNode, but their ids name OperationNode's id as the parent.
// Only its address is taken, so the order in which the ids are initialized does not matter.
const NodeClassId UnaryNode::ID{&OperationNode::ID};
const NodeClassId BinaryNode::ID{&OperationNode::ID};
const NodeClassId MadNode::ID{&OperationNode::ID};
const NodeClassId BitwiseNode::ID{&OperationNode::ID};
const NodeClassId CmovNode::ID{&OperationNode::ID};
const NodeClassId ConvertNode::ID{&OperationNode::ID};

// ---- ArithmeticNode ----

ArithmeticNode::ArithmeticNode(NodeGraph* graph, NodeOpcode opcode, NodeValueType type,
                               SourceLocation location, std::uint32_t inputCount)
    : OperationNode(graph, opcode, location, inputCount, 1, &resultType_, false, false),
      resultType_(type) {}

// Arithmetic works lane by lane by default: an operand lane is read exactly when the same result
// lane is written. Dot products replace this rule.
bool ArithmeticNode::isOperandLaneRead(std::uint32_t, std::uint32_t lane) const {
  return isResultLaneWritten(lane);
}

NodeValueType ArithmeticNode::getInputType(std::uint32_t) const { return resultType_; }

void ArithmeticNode::setOutputType(std::uint32_t output, NodeValueType type) {
  // The class stores one result type, so 0 is the only valid output index.
  checkInternal(output == 0);
  resultType_ = type;
}

bool ArithmeticNode::equals(const Node* other) const {
  // The class check comes first because it makes the cast below valid. CmovNode and ConvertNode
  // also rely on it when they cast after calling this method.
  if (!isSameClass(other)) return false;
  const auto* that = static_cast<const ArithmeticNode*>(other);
  return equalsWriteMasks(that) && equalsOperandModifiers(that) &&
         that->getOpcode() == getOpcode() && that->resultType_ == resultType_;
}

std::uint32_t ArithmeticNode::hash() const {
  // The hash covers the same properties that equals compares, so equal nodes get equal hashes. A
  // field added to this hash must also be compared there.
  std::uint32_t state = hashOperandModifiers(getOpcode());
  state = hashWriteMasks(state);
  return foldNodeHash(static_cast<std::uint32_t>(resultType_), state);
}

void ArithmeticNode::printName(OutputStream& stream) const {
  stream << getNodeOpcodeName(getOpcode());
}

void ArithmeticNode::validate() const {
  // Only operands have to be connected; an input beyond the operand count is not checked.
  for (std::uint32_t k = 0; k < getOperandCount(); ++k) checkInternal(isInputConnected(k));
}

// ---- UnaryNode, BinaryNode, MadNode, BitwiseNode ----

UnaryNode::UnaryNode(NodeGraph* graph, NodeOpcode opcode, NodeValueType type,
                     SourceLocation location)
    : ArithmeticNode(graph, opcode, type, location, 2) {}

UnaryNode* UnaryNode::create(NodeGraph* graph, NodeOpcode opcode, NodeValueType type,
                             SourceLocation location) {
  // The range check depends on the opcodes of this class being numbered without gaps or strangers
  // between the two ends. A new opcode has to be placed inside the range to be accepted.
  checkInternal(opcode >= NodeOp::FMOV && opcode <= NodeOp::IMOV);
  return makeObject<UnaryNode>(graph, opcode, type, location);
}

Node* UnaryNode::clone() const {
  UnaryNode* copy = create(getGraph(), getOpcode(), resultType_, getLocation());
  // The factory sets what the constructor takes, and this call brings over the state held by the
  // base class. A field that neither covers has to be copied by hand, as ConvertNode does.
  copy->copyOperationStateFrom(*this);
  return copy;
}

BinaryNode::BinaryNode(NodeGraph* graph, NodeOpcode opcode, NodeValueType type,
                       SourceLocation location)
    : ArithmeticNode(graph, opcode, type, location, 3) {}

BinaryNode* BinaryNode::create(NodeGraph* graph, NodeOpcode opcode, NodeValueType type,
                               SourceLocation location) {
  checkInternal(opcode >= NodeOp::FADD && opcode <= NodeOp::ISMAX);
  return makeObject<BinaryNode>(graph, opcode, type, location);
}

Node* BinaryNode::clone() const {
  BinaryNode* copy = create(getGraph(), getOpcode(), resultType_, getLocation());
  copy->copyOperationStateFrom(*this);
  return copy;
}

// The number of lanes a dot product reads from each operand; 0 marks an opcode that is not a dot
// product, and the two methods below branch on that.
std::uint32_t BinaryNode::getDotLanes() const {
  switch (getOpcode()) {
    case NodeOp::FDOT2:
      return 2;
    case NodeOp::FDOT3:
      return 3;
    case NodeOp::FDOT4:
      return 4;
    default:
      return 0;
  }
}

bool BinaryNode::isOperandLaneRead(std::uint32_t operand, std::uint32_t lane) const {
  std::uint32_t dotLanes = getDotLanes();
  // A dot product reads its leading lanes whatever result lanes are written. FDOT3 reads lanes 0,
  // 1 and 2 of each operand and never lane 3.
  return dotLanes != 0 ? lane < dotLanes : ArithmeticNode::isOperandLaneRead(operand, lane);
}

NodeValueType BinaryNode::getInputType(std::uint32_t input) const {
  std::uint32_t dotLanes = getDotLanes();
  // The operands of a dot product are vectors of the result's type, three lanes wide for FDOT3. An
  // input past the operands still has the result type itself.
  if (dotLanes != 0 && input < getOperandCount()) return getVectorNodeType(resultType_, dotLanes);
  return resultType_;
}

MadNode::MadNode(NodeGraph* graph, NodeOpcode opcode, NodeValueType type, SourceLocation location)
    : ArithmeticNode(graph, opcode, type, location, 4) {}

MadNode* MadNode::create(NodeGraph* graph, NodeOpcode opcode, NodeValueType type,
                         SourceLocation location) {
  checkInternal(opcode >= NodeOp::FMAD && opcode <= NodeOp::ISMAD);
  return makeObject<MadNode>(graph, opcode, type, location);
}

Node* MadNode::clone() const {
  MadNode* copy = create(getGraph(), getOpcode(), resultType_, getLocation());
  copy->copyOperationStateFrom(*this);
  return copy;
}

BitwiseNode::BitwiseNode(NodeGraph* graph, NodeOpcode opcode, NodeValueType type,
                         SourceLocation location)
    : ArithmeticNode(graph, opcode, type, location, opcode == NodeOp::INOT ? 2 : 3) {}

BitwiseNode* BitwiseNode::create(NodeGraph* graph, NodeOpcode opcode, NodeValueType type,
                                 SourceLocation location) {
  // INOT is the last opcode of this range and the exception in it: the constructor gives it two
  // inputs, where the others have three.
  checkInternal(opcode >= NodeOp::ISHL && opcode <= NodeOp::INOT);
  return makeObject<BitwiseNode>(graph, opcode, type, location);
}

Node* BitwiseNode::clone() const {
  BitwiseNode* copy = create(getGraph(), getOpcode(), resultType_, getLocation());
  copy->copyOperationStateFrom(*this);
  return copy;
}

// ---- CmovNode ----

CmovNode::CmovNode(NodeGraph* graph, NodeOpcode opcode, NodeValueType type,
                   IrCompareCondition condition, SourceLocation location)
    : ArithmeticNode(graph, opcode, type, location, 4), condition_(condition) {}

CmovNode* CmovNode::create(NodeGraph* graph, NodeOpcode opcode, NodeValueType type,
                           IrCompareCondition condition, SourceLocation location) {
  checkInternal(opcode >= NodeOp::FCMOV && opcode <= NodeOp::ISCMOV);
  // The cast to unsigned also rejects negative values, so a node cannot be created with a
  // condition outside the known ones.
  checkInternal(static_cast<std::uint32_t>(condition) < COMPARE_CONDITION_COUNT);
  return makeObject<CmovNode>(graph, opcode, type, condition, location);
}

Node* CmovNode::clone() const {
  // The condition is not part of the copied base state; it reaches the copy through the factory.
  CmovNode* copy = create(getGraph(), getOpcode(), resultType_, condition_, getLocation());
  copy->copyOperationStateFrom(*this);
  return copy;
}

bool CmovNode::equals(const Node* other) const {
  // The base comparison has to succeed first, since it establishes that the other node is a
  // CmovNode. The condition is part of the hash too, so the two must be kept in step.
  return ArithmeticNode::equals(other) &&
         static_cast<const CmovNode*>(other)->condition_ == condition_;
}

std::uint32_t CmovNode::hash() const {
  return foldNodeHash(static_cast<std::uint32_t>(condition_), ArithmeticNode::hash());
}

void CmovNode::printName(OutputStream& stream) const {
  stream << getNodeOpcodeName(getOpcode()) << "." << getCompareConditionName(condition_);
}

// ---- ConvertNode ----

ConvertNode::ConvertNode(NodeGraph* graph, NodeOpcode opcode, NodeValueType sourceType,
                         NodeValueType type, SourceLocation location)
    : ArithmeticNode(graph, opcode, type, location, 2), sourceType_(sourceType) {}

ConvertNode* ConvertNode::create(NodeGraph* graph, NodeOpcode opcode, NodeValueType sourceType,
                                 NodeValueType type, SourceLocation location) {
  checkInternal(opcode >= NodeOp::CONV_FLT_FLT && opcode <= NodeOp::CONV_SINT_SINT);
  return makeObject<ConvertNode>(graph, opcode, sourceType, type, location);
}

void ConvertNode::setNormalize(bool normalize) {
  // Only setting the flag is restricted to the opcodes in this range, which depends on their
  // numbering; clearing it is allowed for any conversion.
  if (normalize)
    checkInternal(getOpcode() >= NodeOp::CONV_FLT_UINT && getOpcode() <= NodeOp::CONV_SINT_FLT);
  normalize_ = normalize ? 1 : 0;
}

// Floating-point sources count as signed, because everything except the three unsigned-integer
// opcodes falls to the default.
bool ConvertNode::isSourceSigned() const {
  switch (getOpcode()) {
    case NodeOp::CONV_UINT_FLT:
    case NodeOp::CONV_UINT_SINT:
    case NodeOp::CONV_UINT_UINT:
      return false;
    default:
      return true;
  }
}

// As with the source, a floating-point result is reported as signed; only conversions to unsigned
// integers return false.
bool ConvertNode::isResultSigned() const {
  switch (getOpcode()) {
    case NodeOp::CONV_FLT_UINT:
    case NodeOp::CONV_SINT_UINT:
    case NodeOp::CONV_UINT_UINT:
      return false;
    default:
      return true;
  }
}

Node* ConvertNode::clone() const {
  ConvertNode* copy = create(getGraph(), getOpcode(), sourceType_, resultType_, getLocation());
  copy->copyOperationStateFrom(*this);
  // The factory has no parameter for this flag, so without this line a copy would lose its
  // normalization.
  copy->normalize_ = normalize_;
  return copy;
}

NodeValueType ConvertNode::getInputType(std::uint32_t input) const {
  checkInternal(input <= 1);
  // Unlike in the other arithmetic nodes, the operand's type can differ from the result's. Input 1
  // has the result type, and any higher index fails the check.
  return input == 0 ? sourceType_ : resultType_;
}

bool ConvertNode::equals(const Node* other) const {
  if (!ArithmeticNode::equals(other)) return false;
  // The cast relies on the base comparison above having confirmed the class.
  const auto* that = static_cast<const ConvertNode*>(other);
  return that->sourceType_ == sourceType_ && that->normalize_ == normalize_;
}

std::uint32_t ConvertNode::hash() const {
  // Conversions hash their types and flag only, not masks or modifiers.
  std::uint32_t state = foldNodeHash(static_cast<std::uint32_t>(sourceType_), getOpcode());
  // Two conversions that differ only in their write masks therefore share a hash value, and equals
  // is what tells them apart.
  state = foldNodeHash(static_cast<std::uint32_t>(resultType_), state);
  return foldNodeHash(normalize_, state);
}

void ConvertNode::printName(OutputStream& stream) const {
  stream << getNodeOpcodeName(getOpcode());
  if (normalize_) stream << ".norm";
  stream << " (" << getNodeTypeName(sourceType_) << " -> " << getNodeTypeName(resultType_) << ")";
}

}  // namespace vorna
