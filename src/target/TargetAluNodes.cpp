// The GPU's vector node classes.
#include "target/TargetAluNodes.h"

#include "support/OutputStream.h"

namespace vorna {

// Builds, copies, compares, hashes, prints and checks the nodes for vector operations, vector
// tests, special moves and vector packing. Factories check the opcode or derive the result type
// from it, and constructors fix the number of inputs, with the pass-through placed after the
// operands in the operation classes. Clone, equality and hash have to stay in step: a new field
// must be copied and compared, and may be hashed only if it is compared. The output type is stored
// in each node, and the base class receives its address.
const NodeClassId VectorAluNode::ID{&OperationNode::ID};
const NodeClassId VectorTestNode::ID{&OperationNode::ID};
const NodeClassId MovSpecialNode::ID{&OperationNode::ID};
const NodeClassId VectorPackNode::ID{&Node::ID};

namespace {

// Relies on the order of the opcodes: VMOV to VDSY take one operand and VADD to VMAX take two.
// Outside those ranges only VMAD and VMOVC pass the check. The VectorAluNode constructor adds one
// input for the pass-through, so a VADD has operands at 0 and 1 and its pass-through at 2.
std::uint32_t aluOperandCount(NodeOpcode opcode) {
  if (opcode >= TargetOp::VMOV && opcode <= TargetOp::VDSY) return 1;
  if (opcode >= TargetOp::VADD && opcode <= TargetOp::VMAX) return 2;
  checkInternal(opcode == TargetOp::VMAD || opcode == TargetOp::VMOVC);
  return 3;
}

std::uint32_t word(NodeValueType type) { return static_cast<std::uint32_t>(type); }
std::uint32_t word(TestCondition condition) { return static_cast<std::uint32_t>(condition); }

// "-", "abs(", the type, ".", the swizzle letters and ")": the vector operand form.
void printVectorOperand(OutputStream& stream, const OperandModifiers& modifiers,
                        NodeValueType type) {
  // The minus stands outside "abs(" because the absolute value is taken first and the result
  // negated, the order classifySpecialLane uses as well: -2 with both set stays -2.
  if (modifiers.negate) stream << "-";
  if (modifiers.absolute) stream << "abs(";
  stream << getNodeTypeName(type) << ".";
  printSwizzle(stream, modifiers);
  if (modifiers.absolute) stream << ")";
}

}  // namespace

// ---- VectorAluNode ----

VectorAluNode::VectorAluNode(NodeGraph* graph, NodeOpcode opcode, NodeValueType operandType0,
                             NodeValueType operandType1, NodeValueType operandType2,
                             NodeValueType outputType, SourceLocation location)
    : OperationNode(graph, opcode, location, aluOperandCount(opcode) + 1, 1, &outputType_, false,
                    false),
      outputType_(outputType),
      operandTypes_{operandType0, operandType1, operandType2} {}

// Operand slots the opcode doesn't have are filled with INVALID. They still count in equals and
// hash, which go through all three slots.
VectorAluNode* VectorAluNode::create1(NodeGraph* graph, NodeOpcode opcode,
                                      NodeValueType operandType0, NodeValueType outputType,
                                      SourceLocation location) {
  checkInternal(opcode >= TargetOp::VMOV && opcode <= TargetOp::VDSY);
  return makeObject<VectorAluNode>(graph, opcode, operandType0, NodeValueType::INVALID,
                                   NodeValueType::INVALID, outputType, location);
}

VectorAluNode* VectorAluNode::create2(NodeGraph* graph, NodeOpcode opcode,
                                      NodeValueType operandType0, NodeValueType operandType1,
                                      NodeValueType outputType, SourceLocation location) {
  checkInternal(opcode >= TargetOp::VADD && opcode <= TargetOp::VMAX);
  return makeObject<VectorAluNode>(graph, opcode, operandType0, operandType1,
                                   NodeValueType::INVALID, outputType, location);
}

VectorAluNode* VectorAluNode::create3(NodeGraph* graph, NodeOpcode opcode,
                                      NodeValueType operandType0, NodeValueType operandType1,
                                      NodeValueType operandType2, NodeValueType outputType,
                                      SourceLocation location) {
  checkInternal(opcode == TargetOp::VMAD || opcode == TargetOp::VMOVC);
  return makeObject<VectorAluNode>(graph, opcode, operandType0, operandType1, operandType2,
                                   outputType, location);
}

// The range check covers the whole family; aluOperandCount then settles the operand count and
// rejects an opcode that belongs to none of its groups. Unused slots hold the common type here,
// not INVALID, so a VMOV built this way doesn't compare equal to one from create1 with the same
// operand and result type.
VectorAluNode* VectorAluNode::createUniform(NodeGraph* graph, NodeOpcode opcode,
                                            NodeValueType type, SourceLocation location) {
  checkInternal(opcode >= TargetOp::VMOV && opcode <= TargetOp::VMOVC);
  return makeObject<VectorAluNode>(graph, opcode, type, type, type, type, location);
}

// Changes the opcode in place and leaves inputs and operand types as they are. A node already in
// clip form isn't among the cases, so a second call raises the fatal error rather than changing
// the index. Both the opcode and the index feed hash, so the node's hash value may differ
// afterwards.
void VectorAluNode::setClip(std::uint32_t index) {
  switch (getOpcode()) {
    case TargetOp::VDP:
      setOpcode(TargetOp::VDP_CLIP);
      break;
    case TargetOp::VDP3:
      setOpcode(TargetOp::VDP3_CLIP);
      break;
    case TargetOp::VDP2:
      setOpcode(TargetOp::VDP2_CLIP);
      break;
    default:
      raiseFatalError(FATAL_INTERNAL_ERROR);
  }
  clipIndex_ = index;
}

// Covers the operand slots only: index 3, which getInputType accepts as the pass-through of a
// three-operand node, fails the check.
NodeValueType VectorAluNode::getOperandType(std::uint32_t operand) const {
  checkInternal(operand < 3);
  return operandTypes_[operand];
}

void VectorAluNode::setOperandType(std::uint32_t operand, NodeValueType type) {
  checkInternal(operand < 3);
  operandTypes_[operand] = type;
}

// The constructor takes the opcode and types, and the base class copies the state it manages. The
// remaining fields are not constructor arguments and would fall back to their defaults if they
// weren't assigned one by one.
Node* VectorAluNode::clone() const {
  VectorAluNode* copy = makeObject<VectorAluNode>(getGraph(), getOpcode(), operandTypes_[0],
                                                  operandTypes_[1], operandTypes_[2], outputType_,
                                                  getLocation());
  copy->copyOperationStateFrom(*this);
  copy->clipIndex_ = clipIndex_;
  copy->rel_ = rel_;
  copy->norm_ = norm_;
  copy->sourceSigned_ = sourceSigned_;
  copy->destinationSigned_ = destinationSigned_;
  return copy;
}

// Fields count whatever the opcode is: two VADD nodes with different rel_ values are unequal,
// although printName shows rel_ for VMOVC alone.
bool VectorAluNode::equals(const Node* other) const {
  const auto* that = dyn_cast<VectorAluNode>(other);
  if (that == nullptr || !equalsWriteMasks(that) || !equalsOperandModifiers(that)) return false;
  for (std::uint32_t i = 0; i < 3; ++i)
    if (that->getInputType(i) != getInputType(i)) return false;
  return that->getOpcode() == getOpcode() && that->outputType_ == outputType_ &&
         that->clipIndex_ == clipIndex_ && that->rel_ == rel_ && that->norm_ == norm_ &&
         that->sourceSigned_ == sourceSigned_ && that->destinationSigned_ == destinationSigned_;
}

// Folds the properties that equals compares, so equal nodes get equal hashes. The folding order is
// part of the result and has to be the same for all nodes of the class.
std::uint32_t VectorAluNode::hash() const {
  std::uint32_t state = hashWriteMasks(hashOperandModifiers(getOpcode()));
  for (std::uint32_t i = 0; i < 3; ++i) state = foldNodeHash(word(getInputType(i)), state);
  state = foldNodeHash(word(outputType_), state);
  state = foldNodeHash(clipIndex_, state);
  state = foldNodeHash(word(rel_), state);
  state = foldNodeHash(norm_, state);
  state = foldNodeHash(sourceSigned_, state);
  return foldNodeHash(destinationSigned_, state);
}

bool VectorAluNode::isOutputTypeMutable(std::uint32_t output) const {
  return output < getOutputCount();
}

// This also changes what getInputType(3) answers, because the pass-through of a three-operand node
// shares this field.
void VectorAluNode::setOutputType(std::uint32_t output, NodeValueType type) {
  checkOutputIndex(output);
  outputType_ = type;
}

void VectorAluNode::printName(OutputStream& stream) const {
  stream << getTargetNodeOpcodeName(getOpcode());
  if (norm_) stream << ".norm";
  switch (getOpcode()) {
    // A VPCK with a signed source and an unsigned destination prints " src:sgn dst:usgn" after its
    // name.
    case TargetOp::VPCK:
      stream << " src:" << (sourceSigned_ ? "sgn" : "usgn") << " dst:"
             << (destinationSigned_ ? "sgn" : "usgn");
      break;
    case TargetOp::VDP_CLIP:
    case TargetOp::VDP3_CLIP:
    case TargetOp::VDP2_CLIP:
      stream << " clip:" << clipIndex_;
      break;
    case TargetOp::VMOVC:
      stream << " rel:" << getTestConditionName(rel_);
      break;
    default:
      break;
  }
}

// The pass-through index is not below the operand count, so nothing is printed for it.
void VectorAluNode::printOperand(std::uint32_t input, OutputStream& stream) const {
  if (input < getOperandCount()) printVectorOperand(stream, getModifiers(input), getInputType(input));
}

// The opcode is tested again because setClip can change it after construction. The loop ends
// before the pass-through, which may stay unconnected.
void VectorAluNode::validate() const {
  checkInternal(getOpcode() >= TargetOp::VMOV && getOpcode() <= TargetOp::VMOVC);
  for (std::uint32_t k = 0; k < getOperandCount(); ++k) checkInternal(isInputConnected(k));
}

// The answer is the same for each operand, so the operand index is ignored. The scalar functions
// read position 3 and the dot products their first four, three or two positions, whichever result
// lanes are written. The rest work lane by lane: a VMUL writing only x and y reads positions 0 and
// 1.
bool VectorAluNode::isOperandLaneRead(std::uint32_t, std::uint32_t lane) const {
  switch (getOpcode()) {
    case TargetOp::VRSQ:
    case TargetOp::VRCP:
    case TargetOp::VLOG2:
    case TargetOp::VEXP2:
      return lane == 3;
    case TargetOp::VDP:
    case TargetOp::VDP_CLIP:
      return lane < 4;
    case TargetOp::VDP3:
    case TargetOp::VDP3_CLIP:
      return lane < 3;
    case TargetOp::VDP2:
    case TargetOp::VDP2_CLIP:
      return lane < 2;
    default:
      return isResultLaneWritten(lane);
  }
}

NodeValueType VectorAluNode::getInputType(std::uint32_t input) const {
  // The pass-through of a three-operand node sits past the operand types: it has the
  // result type.
  if (input == 3) return outputType_;
  // In nodes with one or two operands the pass-through index is 1 or 2, so its type is answered
  // from this table too.
  checkInternal(input < 3);
  return operandTypes_[input];
}

// ---- VectorTestNode ----

VectorTestNode::VectorTestNode(NodeGraph* graph, NodeOpcode opcode, NodeValueType operandType,
                               NodeValueType outputType, std::uint32_t op, TestCondition rel,
                               SourceLocation location)
    : OperationNode(graph, opcode, location, 3, 1, &outputType_, false, false),
      outputType_(outputType),
      operandType_(operandType),
      op_(op),
      rel_(rel) {}

// The result type follows from the opcode, so callers don't pass one: VTEST on V4F32 gives PRED,
// VTEST_MASK gives V4F32 and VTEST_BYTE_MASK gives V4I8. Another opcode raises the fatal error
// before a node is made.
VectorTestNode* VectorTestNode::create(NodeGraph* graph, NodeOpcode opcode,
                                       NodeValueType operandType, std::uint32_t op,
                                       TestCondition rel, SourceLocation location) {
  NodeValueType outputType;
  switch (opcode) {
    case TargetOp::VTEST:
      outputType = NodeValueType::PRED;
      break;
    case TargetOp::VTEST_MASK:
      outputType = operandType;
      break;
    case TargetOp::VTEST_BYTE_MASK:
      outputType = NodeValueType::V4I8;
      break;
    default:
      raiseFatalError(FATAL_INTERNAL_ERROR);
  }
  return makeObject<VectorTestNode>(graph, opcode, operandType, outputType, op, rel, location);
}

// Constructs directly with the stored result type instead of deriving it again through create.
// combineOr_ is not a constructor argument and has to be copied separately.
Node* VectorTestNode::clone() const {
  VectorTestNode* copy = makeObject<VectorTestNode>(getGraph(), getOpcode(), operandType_,
                                                    outputType_, op_, rel_, getLocation());
  copy->copyOperationStateFrom(*this);
  copy->combineOr_ = combineOr_;
  return copy;
}

bool VectorTestNode::equals(const Node* other) const {
  const auto* that = dyn_cast<VectorTestNode>(other);
  return that != nullptr && equalsWriteMasks(that) && equalsOperandModifiers(that) &&
         that->getOpcode() == getOpcode() && that->outputType_ == outputType_ &&
         that->operandType_ == operandType_ && that->op_ == op_ && that->rel_ == rel_ &&
         that->combineOr_ == combineOr_;
}

// Must fold only what equals compares; a field hashed here but ignored there would give equal
// nodes different hashes.
std::uint32_t VectorTestNode::hash() const {
  std::uint32_t state = hashWriteMasks(hashOperandModifiers(getOpcode()));
  state = foldNodeHash(word(outputType_), state);
  state = foldNodeHash(word(operandType_), state);
  state = foldNodeHash(op_, state);
  state = foldNodeHash(word(rel_), state);
  return foldNodeHash(combineOr_, state);
}

void VectorTestNode::printName(OutputStream& stream) const {
  stream << getTargetNodeOpcodeName(getOpcode()) << " op:";
  // Printing supports no operation beyond these two values: a node with another op_ raises the
  // fatal error as soon as it is printed, so a newly used operation needs its name here.
  if (op_ == 0)
    stream << "invalid";
  else if (op_ == MACHINE_VADD_OPCODE)
    stream << "vadd";
  else
    raiseFatalError(FATAL_INTERNAL_ERROR);
  stream << " rel:" << getTestConditionName(rel_);
}

void VectorTestNode::printOperand(std::uint32_t input, OutputStream& stream) const {
  if (input >= getOperandCount()) {
    // The "!" marks a pass-through combined by OR; one combined by AND prints nothing extra.
    if (input == getPassThroughIndex() && combineOr_) stream << "!";
    return;
  }
  // The test's operands show the absolute value outside the negation.
  OperandModifiers modifiers = getModifiers(input);
  if (modifiers.absolute) stream << "abs(";
  if (modifiers.negate) stream << "-";
  stream << getNodeTypeName(operandType_) << ".";
  printSwizzle(stream, modifiers);
  if (modifiers.absolute) stream << ")";
}

// Both operands are required, while the pass-through may be left open when there is nothing to
// combine with.
void VectorTestNode::validate() const { checkInternal(isInputConnected(0) && isInputConnected(1)); }

// A VTEST looks at position 0 alone, a mask test needs the positions whose result lanes are
// written, and a byte mask test needs all of them regardless of the write mask.
bool VectorTestNode::isOperandLaneRead(std::uint32_t, std::uint32_t lane) const {
  switch (getOpcode()) {
    case TargetOp::VTEST:
      return lane == 0;
    case TargetOp::VTEST_MASK:
      return isResultLaneWritten(lane);
    case TargetOp::VTEST_BYTE_MASK:
      return true;
    default:
      raiseFatalError(FATAL_INTERNAL_ERROR);
  }
}

NodeValueType VectorTestNode::getInputType(std::uint32_t) const { return operandType_; }

// ---- MovSpecialNode ----

MovSpecialNode::MovSpecialNode(NodeGraph* graph, NodeValueType operandType,
                               NodeValueType outputType, SourceLocation location)
    : OperationNode(graph, TargetOp::MOV_SPECIAL, location, 2, 1, &outputType_, false, false),
      outputType_(outputType),
      operandType_(operandType),
      passThroughType_(operandType) {}

// Lane sources start out zero-initialised, and the write mask starts as the base class sets it.
// Callers that want fewer lanes or constants set them afterwards, as the swizzle transform does.
MovSpecialNode* MovSpecialNode::create(NodeGraph* graph, NodeValueType operandType,
                                       NodeValueType outputType, SourceLocation location) {
  return makeObject<MovSpecialNode>(graph, operandType, outputType, location);
}

MovSpecialLane MovSpecialNode::getLaneSource(std::uint32_t lane) const {
  checkInternal(lane < 4);
  return lanes_[lane];
}

void MovSpecialNode::setLaneSource(std::uint32_t lane, MovSpecialLane source) {
  // The upper bound leaves room for OPERAND and the four constants. printOperand uses the stored
  // number as an index, so a larger value must not get in.
  checkInternal(lane < 4 && static_cast<std::uint32_t>(source) <= 4);
  lanes_[lane] = source;
}

Node* MovSpecialNode::clone() const {
  MovSpecialNode* copy = create(getGraph(), operandType_, outputType_, getLocation());
  copy->copyOperationStateFrom(*this);
  copy->passThroughType_ = passThroughType_;
  for (std::uint32_t l = 0; l < 4; ++l) copy->lanes_[l] = lanes_[l];
  return copy;
}

// Lane sources are compared even where the lane isn't written, so two nodes that differ only in an
// unwritten lane's source are unequal. The pass-through type needs no comparison because it starts
// as the operand type and clone copies both.
bool MovSpecialNode::equals(const Node* other) const {
  const auto* that = dyn_cast<MovSpecialNode>(other);
  if (that == nullptr || !equalsWriteMasks(that) || !equalsOperandModifiers(that)) return false;
  for (std::uint32_t l = 0; l < 4; ++l)
    if (that->lanes_[l] != lanes_[l]) return false;
  return that->getInputType(0) == getInputType(0) && that->outputType_ == outputType_;
}

// Equal nodes hash alike, but unequal ones may too: the factor l makes lane 0 contribute 0
// whatever its source is, so nodes differing only there share a hash and equals has to separate
// them.
std::uint32_t MovSpecialNode::hash() const {
  std::uint32_t state = hashWriteMasks(hashOperandModifiers(getOpcode()));
  state = foldNodeHash(word(outputType_), state);
  for (std::uint32_t l = 0; l < 4; ++l)
    state = foldNodeHash(static_cast<std::uint32_t>(lanes_[l]) * l, state);
  return state;
}

bool MovSpecialNode::isOutputTypeMutable(std::uint32_t output) const {
  return output < getOutputCount();
}

// Only the result type changes; the operand and pass-through types stay as they were at creation.
void MovSpecialNode::setOutputType(std::uint32_t output, NodeValueType type) {
  checkOutputIndex(output);
  outputType_ = type;
}

void MovSpecialNode::printName(OutputStream& stream) const {
  stream << getTargetNodeOpcodeName(getOpcode());
}

void MovSpecialNode::printOperand(std::uint32_t input, OutputStream& stream) const {
  if (input != 0) return;
  // Indexed by the number of the MovSpecialLane value, so the characters have to follow the order
  // of that enumeration. OPERAND lanes print a swizzle letter instead.
  static constexpr char CONSTANTS[] = "?102h";
  OperandModifiers modifiers = getModifiers(0);
  if (modifiers.negate) stream << "-";
  if (modifiers.absolute) stream << "abs(";
  stream << getNodeTypeName(operandType_) << ".";
  for (std::uint32_t l = 0; l < 4; ++l) {
    // The write mask is tested first, so an unwritten lane shows "-" even if a constant is stored
    // for it.
    if (!isResultLaneWritten(l))
      stream << "-";
    else if (lanes_[l] != MovSpecialLane::OPERAND)
      stream << CONSTANTS[static_cast<std::uint32_t>(lanes_[l])];
    else
      stream << LANE_LETTERS[modifiers.swizzle[l] & 3];
  }
  if (modifiers.absolute) stream << ")";
}

// The operand must be connected even if all written lanes are constants, which is why
// mergeSpecialLanes supplies an UninitializedNode when it has none.
void MovSpecialNode::validate() const { checkInternal(isInputConnected(0)); }

// Lane sources aren't consulted: a written lane that holds a constant counts as read too.
bool MovSpecialNode::isOperandLaneRead(std::uint32_t, std::uint32_t lane) const {
  return isResultLaneWritten(lane);
}

// There are two inputs, the operand at 0 and the pass-through at 1; a higher index fails the
// check.
NodeValueType MovSpecialNode::getInputType(std::uint32_t input) const {
  checkInternal(input <= 1);
  return input == 0 ? operandType_ : passThroughType_;
}

// ---- VectorPackNode ----

VectorPackNode::VectorPackNode(NodeGraph* graph, NodeOpcode opcode, NodeValueType outputType,
                               SourceLocation location)
    : Node(graph, opcode, location, opcode == TargetOp::UNPACK_VEC ? 1 : 4, 1, &outputType_,
           false, false),
      outputType_(outputType) {}

// The opcode also decides the number of inputs in the constructor: one for UNPACK_VEC, four for
// PACK_VEC.
VectorPackNode* VectorPackNode::create(NodeGraph* graph, NodeOpcode opcode,
                                       NodeValueType outputType, SourceLocation location) {
  checkInternal(opcode == TargetOp::UNPACK_VEC || opcode == TargetOp::PACK_VEC);
  return makeObject<VectorPackNode>(graph, opcode, outputType, location);
}

// create doesn't take the lane index, so without the assignment a copied unpack would fall back to
// part 0.
Node* VectorPackNode::clone() const {
  VectorPackNode* copy = create(getGraph(), getOpcode(), outputType_, getLocation());
  copy->laneIndex_ = laneIndex_;
  return copy;
}

bool VectorPackNode::equals(const Node* other) const {
  const auto* that = dyn_cast<VectorPackNode>(other);
  return that != nullptr && that->getOpcode() == getOpcode() &&
         that->getInputCount() == getInputCount() && that->outputType_ == outputType_ &&
         that->laneIndex_ == laneIndex_;
}

// The input count follows from the opcode, and equals compares both, so equal nodes start from the
// same seed.
std::uint32_t VectorPackNode::hash() const {
  std::uint32_t state = foldNodeHash(getInputCount(), getOpcode());
  state = foldNodeHash(word(outputType_), state);
  return foldNodeHash(laneIndex_, state);
}

void VectorPackNode::printName(OutputStream& stream) const {
  stream << getTargetNodeOpcodeName(getOpcode());
}

// Only an unpack's input gets a suffix, naming the part that is taken. What the lane index means
// depends on the scalar type of the input: with F16 elements index 0 is the pair "xy" and another
// index prints "zw", while with F32 elements index 2 is the third lane letter. Other element types
// raise the fatal error.
void VectorPackNode::printOperand(std::uint32_t input, OutputStream& stream) const {
  if (getOpcode() != TargetOp::UNPACK_VEC || input != 0) return;
  switch (getScalarNodeType(getInput(0).getType())) {
    case NodeValueType::F16:
      stream << (laneIndex_ == 0 ? "xy" : "zw");
      break;
    case NodeValueType::F32:
      // The index selects one of four letters, so it has to be checked before the lookup.
      checkInternal(laneIndex_ < 4);
      stream << LANE_LETTERS[laneIndex_];
      break;
    default:
      raiseFatalError(FATAL_INTERNAL_ERROR);
  }
}

// Only input 0 is checked, for both opcodes; the other three inputs of a PACK_VEC are not looked
// at here.
void VectorPackNode::validate() const { checkInternal(isInputConnected(0)); }

}  // namespace vorna
