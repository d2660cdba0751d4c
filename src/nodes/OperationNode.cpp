// Write masks and operand modifiers shared by the arithmetic, texture and target nodes.
#include "nodes/OperationNode.h"

#include <cstring>

#include "support/OutputStream.h"

namespace vorna {

namespace {

// The lane multiplier that spreads mask and swizzle words over the hash.
constexpr std::uint32_t LANE_HASH_BASE = 201527;

}  // namespace

// Holds the per-lane write masks and per-operand modifiers of nodes, and builds their comparison,
// hashing and printing on them. Masks live inline for nodes with at most one value output and in
// an owned allocation otherwise; getWriteMask hides the difference from the other methods.
// Modifiers live in a fixed array that the setters reach through modifiersOf, which rejects an
// index beyond the operands, while getModifiers answers the identity there. Comparison and hashing
// both pass over lanes that the output type lacks or the operation does not read.
const NodeClassId WriteMaskNode::ID{&Node::ID};
const NodeClassId OperationNode::ID{&WriteMaskNode::ID};

void printSwizzle(OutputStream& stream, const OperandModifiers& modifiers) {
  // The mask keeps the index within the four letters whatever the selector byte holds.
  for (std::uint8_t selector : modifiers.swizzle) stream << LANE_LETTERS[selector & 3];
}

// ---- WriteMaskNode ----

WriteMaskNode::WriteMaskNode(NodeGraph* graph, NodeOpcode opcode, SourceLocation location,
                             std::uint32_t inputCount, std::uint32_t outputCount,
                             const NodeValueType* outputTypes, bool chainInput, bool chainOutput)
    : Node(graph, opcode, location, inputCount, outputCount, outputTypes, chainInput,
           chainOutput) {
  std::uint32_t values = getValueOutputCount();
  // With zero or one value output the inline mask is enough and nothing is allocated. The fill
  // gives the array the same all-written start as the inline bytes.
  if (values >= 2) {
    maskArray_ = static_cast<std::uint8_t*>(allocate(values * 4));
    std::memset(maskArray_, 1, values * 4);
  }
}

WriteMaskNode::~WriteMaskNode() {
  if (maskArray_ != nullptr) freeMemory(maskArray_);
}

std::uint8_t* WriteMaskNode::getWriteMask(std::uint32_t output) {
  checkInternal(output < getValueOutputCount());
  // Output 2 owns bytes 8 to 11 of the array. Without an array the check above lets only output 0
  // through, so the inline mask is the right one.
  return maskArray_ != nullptr ? maskArray_ + 4 * output : inlineMask_;
}

// Casting const away is sound because the other overload modifies nothing, and the result is const
// again.
const std::uint8_t* WriteMaskNode::getWriteMask(std::uint32_t output) const {
  return const_cast<WriteMaskNode*>(this)->getWriteMask(output);
}

bool WriteMaskNode::isLaneWritten(std::uint32_t output, std::uint32_t lane) const {
  checkInternal(lane < 4);
  return getWriteMask(output)[lane] != 0;
}

void WriteMaskNode::setLaneWritten(std::uint32_t output, std::uint32_t lane, bool written) {
  checkInternal(lane < 4);
  getWriteMask(output)[lane] = written ? 1 : 0;
}

void WriteMaskNode::setWriteMask(std::uint32_t output, bool x, bool y, bool z, bool w) {
  std::uint8_t* mask = getWriteMask(output);
  mask[0] = x ? 1 : 0;
  mask[1] = y ? 1 : 0;
  mask[2] = z ? 1 : 0;
  mask[3] = w ? 1 : 0;
}

void WriteMaskNode::copyWriteMasksFrom(const WriteMaskNode& other) {
  std::uint32_t values = getValueOutputCount();
  // Both nodes need the same number of value outputs, or the copy would leave masks unset or ask
  // the other node for an output it lacks.
  checkInternal(values == other.getValueOutputCount());
  for (std::uint32_t o = 0; o < values; ++o)
    std::memcpy(getWriteMask(o), other.getWriteMask(o), 4);
}

bool WriteMaskNode::equalsWriteMasks(const WriteMaskNode* other) const {
  std::uint32_t values = getValueOutputCount();
  if (values == 0) return true;
  // Both nodes passed the class test; a node with fewer outputs differs.
  if (other->getValueOutputCount() < values) return false;
  for (std::uint32_t o = 0; o < values; ++o) {
    std::uint32_t lanes = getNodeTypeLaneCount(getOutputType(o));
    const std::uint8_t* mine = getWriteMask(o);
    const std::uint8_t* theirs = other->getWriteMask(o);
    // Mask bytes past the type's lane count are ignored, so two-lane outputs compare only x and y.
    for (std::uint32_t l = 0; l < lanes && l < 4; ++l)
      if (mine[l] != theirs[l]) return false;
  }
  return true;
}

// Gives each lane its own multiplier, so the same mask bits in another lane or output contribute
// differently. If output 0 has four lanes, it uses 201527 to 201530 and output 1 starts at 201531.
// An unwritten lane still folds in a zero.
std::uint32_t WriteMaskNode::hashWriteMasks(std::uint32_t state) const {
  std::uint32_t multiplier = LANE_HASH_BASE;
  for (std::uint32_t o = 0; o < getValueOutputCount(); ++o) {
    std::uint32_t lanes = getNodeTypeLaneCount(getOutputType(o));
    const std::uint8_t* mask = getWriteMask(o);
    for (std::uint32_t l = 0; l < lanes && l < 4; ++l)
      state = foldNodeHash((multiplier + l) * mask[l], state);
    multiplier += lanes;
  }
  return state;
}

void WriteMaskNode::printOutputType(std::uint32_t output, OutputStream& stream) const {
  NodeValueType type = getOutputType(output);
  if (type == NodeValueType::VOID) return;
  stream << getNodeTypeName(type) << ".";
  std::uint32_t lanes = getNodeTypeLaneCount(type);
  const std::uint8_t* mask = getWriteMask(output);
  // Unwritten lanes keep their place: a four-lane mask of 1, 0, 1, 0 prints as "x-z-".
  for (std::uint32_t l = 0; l < lanes && l < 4; ++l) stream << (mask[l] ? LANE_LETTERS[l] : '-');
}

// ---- OperationNode ----

OperationNode::OperationNode(NodeGraph* graph, NodeOpcode opcode, SourceLocation location,
                             std::uint32_t inputCount, std::uint32_t outputCount,
                             const NodeValueType* outputTypes, bool chainInput, bool chainOutput)
    : WriteMaskNode(graph, opcode, location, inputCount, outputCount, outputTypes, chainInput,
                    chainOutput),
      operandCount_(0) {
  // The pass-through input is mandatory, as is the chain input when flagged; this check keeps the
  // subtraction below from wrapping. Four inputs including a chain leave two operands.
  checkInternal(inputCount >= (chainInput ? 2u : 1u));
  operandCount_ = inputCount - 1 - (chainInput ? 1 : 0);
  checkInternal(operandCount_ <= MAX_OPERANDS);
}

// Returns a copy, so changing the result does not touch the node. The pass-through and chain
// inputs have no slot in the array and get the identity.
OperandModifiers OperationNode::getModifiers(std::uint32_t input) const {
  return input < operandCount_ ? modifiers_[input] : OperandModifiers();
}

std::uint8_t OperationNode::getSwizzleLane(std::uint32_t input, std::uint32_t lane) const {
  checkInternal(lane < 4);
  return getModifiers(input).swizzle[lane];
}

// Unlike getModifiers, hands out the stored entry for writing, so an index beyond the operands is
// an error here.
OperandModifiers& OperationNode::modifiersOf(std::uint32_t operand) {
  checkInternal(operand < operandCount_);
  return modifiers_[operand];
}

void OperationNode::setNegate(std::uint32_t operand, bool negate) {
  modifiersOf(operand).negate = negate ? 1 : 0;
}

void OperationNode::setAbsolute(std::uint32_t operand, bool absolute) {
  modifiersOf(operand).absolute = absolute ? 1 : 0;
}

void OperationNode::setSwizzle(std::uint32_t operand, std::uint8_t x, std::uint8_t y,
                               std::uint8_t z, std::uint8_t w) {
  checkInternal(x < 4 && y < 4 && z < 4 && w < 4);
  OperandModifiers& modifiers = modifiersOf(operand);
  modifiers.swizzle[0] = x;
  modifiers.swizzle[1] = y;
  modifiers.swizzle[2] = z;
  modifiers.swizzle[3] = w;
}

void OperationNode::setSwizzleLane(std::uint32_t operand, std::uint32_t lane,
                                   std::uint8_t selector) {
  checkInternal(lane < 4 && selector < 4);
  modifiersOf(operand).swizzle[lane] = selector;
}

void OperationNode::setModifiers(std::uint32_t operand, const OperandModifiers& modifiers) {
  modifiersOf(operand) = modifiers;
}

// Selectors of unread lanes do not count: xxxx passes when the operation reads only x. The method
// of the same name on OperandModifiers is stricter and wants all four.
bool OperationNode::hasIdentitySwizzle(std::uint32_t operand) const {
  OperandModifiers modifiers = getModifiers(operand);
  for (std::uint32_t l = 0; l < 4; ++l)
    if (isOperandLaneRead(operand, l) && modifiers.swizzle[l] != l) return false;
  return true;
}

bool OperationNode::isOperandUnmodified(std::uint32_t operand) const {
  OperandModifiers modifiers = getModifiers(operand);
  return modifiers.negate == 0 && modifiers.absolute == 0 && hasIdentitySwizzle(operand);
}

void OperationNode::copyOperationStateFrom(const OperationNode& other) {
  copyWriteMasksFrom(other);
  // Copies all the slots, including those beyond the operand count, which keep their defaults and
  // do no harm.
  for (std::uint32_t k = 0; k < MAX_OPERANDS; ++k) modifiers_[k] = other.modifiers_[k];
}

bool OperationNode::equalsOperandModifiers(const OperationNode* other) const {
  for (std::uint32_t k = 0; k < operandCount_; ++k) {
    OperandModifiers mine = modifiers_[k];
    OperandModifiers theirs = other->getModifiers(k);
    if (mine.negate != theirs.negate || mine.absolute != theirs.absolute) return false;
    // Both nodes must read the same lanes, but selectors are compared only on those lanes, so
    // leftovers in unread ones cannot make nodes differ.
    for (std::uint32_t l = 0; l < 4; ++l) {
      bool read = isOperandLaneRead(k, l);
      if (read != other->isOperandLaneRead(k, l)) return false;
      if (read && mine.swizzle[l] != theirs.swizzle[l]) return false;
    }
  }
  return true;
}

// Follows equalsOperandModifiers in leaving out the selectors of unread lanes; hashing them would
// give different hashes to operands that compare equal. The multiplier depends on operand and
// lane, so operand 1, lane z uses 201527 + 4 + 2 = 201533.
std::uint32_t OperationNode::hashOperandModifiers(std::uint32_t state) const {
  for (std::uint32_t k = 0; k < operandCount_; ++k) {
    const OperandModifiers& modifiers = modifiers_[k];
    state = foldNodeHash(2u * modifiers.negate, state);
    state = foldNodeHash(4u * modifiers.absolute, state);
    for (std::uint32_t l = 0; l < 4; ++l)
      if (isOperandLaneRead(k, l))
        state = foldNodeHash((LANE_HASH_BASE + 4 * k + l) * modifiers.swizzle[l], state);
  }
  return state;
}

void OperationNode::printOperand(std::uint32_t input, OutputStream& stream) const {
  // The pass-through and chain inputs carry no modifiers and print nothing.
  if (input >= operandCount_) return;
  const OperandModifiers& modifiers = modifiers_[input];
  // The sign goes outside because negation applies after the absolute value: with both set and the
  // identity swizzle, the text is "-abs(xyzw)".
  if (modifiers.negate) stream << "-";
  if (modifiers.absolute) stream << "abs(";
  printSwizzle(stream, modifiers);
  if (modifiers.absolute) stream << ")";
}

// Saves both inputs and both modifier sets before writing, since the first setter of each pair
// overwrites what the second needs. The node must have at least two operands, because setModifiers
// rejects index 1 otherwise.
void swapOperands01(OperationNode& node) {
  NodeRef first = node.getInputRef(0);
  NodeRef second = node.getInputRef(1);
  OperandModifiers firstModifiers = node.getModifiers(0);
  OperandModifiers secondModifiers = node.getModifiers(1);
  node.setInput(0, second);
  node.setInput(1, first);
  node.setModifiers(0, secondModifiers);
  node.setModifiers(1, firstModifiers);
}

}  // namespace vorna
