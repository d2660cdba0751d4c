// The agnostic texture read node.
#include "nodes/TextureNode.h"

#include "ir/IrInstruction.h"
#include "ir/IrType.h"
#include "support/OutputStream.h"

namespace vorna {

// Implements the texture read. Creation checks the opcode and the coordinate width, builds the
// node with a placeholder output type, then allocates an array with one type per output and points
// the base at it. Cloning, retyping and destruction all work on that array. Operand widths are not
// stored: they are worked out on request from the opcode, the sampler's dimension and the pcf
// flag, so they follow from what the node was created with.
const NodeClassId TextureNode::ID{&WriteMaskNode::ID};

namespace {

// The output types are filled right after the base is built; until then the base holds
// this placeholder.
constexpr NodeValueType PENDING_TYPES[1] = {NodeValueType::INVALID};

// For a sampler with two coordinates the result is 2, or 3 for texldp, or 4 for texldp with pcf.
// With three coordinates, texldp and pcf together give 5, which create refuses.
std::uint32_t coordinateLaneCount(NodeOpcode opcode, const IrSamplerType* samplerType,
                                  bool pcf) {
  // Returns before the extras are added, so pcf does not widen these two opcodes beyond four
  // lanes.
  if (opcode == NodeOp::TEXLDB || opcode == NodeOp::TEXLDR) return 4;
  std::uint32_t count = getSamplerCoordinateCount(samplerType->getDimension());
  if (opcode == NodeOp::TEXLDP) ++count;
  if (pcf) ++count;
  return count;
}

}  // namespace

TextureNode::TextureNode(NodeGraph* graph, NodeOpcode opcode, NodeValueType coordinateType,
                         IrSamplerType* samplerType, IrInstruction* instruction, bool pcf,
                         SourceLocation location, std::uint32_t outputCount)
    : WriteMaskNode(graph, opcode, location, INPUT_COUNT, outputCount, PENDING_TYPES, false,
                    false),
      samplerType_(samplerType),
      instruction_(instruction),
      coordinateLaneType_(getScalarNodeType(coordinateType)),
      pcf_(pcf ? 1 : 0) {}

// The array is still null when creation stopped before the allocation succeeded.
TextureNode::~TextureNode() {
  if (types_ != nullptr) freeMemory(types_);
}

TextureNode* TextureNode::create(NodeGraph* graph, NodeOpcode opcode, NodeValueType type,
                                 NodeValueType coordinateType, IrSamplerType* samplerType,
                                 IrInstruction* instruction, bool pcf, SourceLocation location,
                                 std::uint32_t outputCount) {
  // The range test relies on the texture opcodes being numbered together, from TEXLD up to TEXLDP.
  checkInternal(opcode >= NodeOp::TEXLD && opcode <= NodeOp::TEXLDP);
  checkInternal(samplerType != nullptr && outputCount >= 1);
  // Must follow the null check above, because the lane count reads the sampler's dimension.
  checkInternal(coordinateLaneCount(opcode, samplerType, pcf) <= 4);
  getScalarNodeType(coordinateType);  // refuses a code outside the table
  TextureNode* node = makeObject<TextureNode>(graph, opcode, coordinateType, samplerType,
                                              instruction, pcf, location, outputCount);
  // A failure here leaves a node that the graph still owns and deletes.
  node->types_ = static_cast<NodeValueType*>(allocate(outputCount * sizeof(NodeValueType)));
  for (std::uint32_t o = 0; o < outputCount; ++o) node->types_[o] = type;
  // Replaces the one-entry placeholder; the entries are filled first, so the base is never pointed
  // at unset types.
  node->setOutputTypeStorage(node->types_);
  return node;
}

void TextureNode::setCoordinateType(NodeValueType type) {
  coordinateLaneType_ = getScalarNodeType(type);
}

std::uint32_t TextureNode::getCoordinateLaneCount() const {
  return coordinateLaneCount(getOpcode(), samplerType_, pcf_ != 0);
}

// The lane number does not matter for the sampler. Other inputs go by the coordinate width: with
// two lanes, lanes 0 and 1 are read and lane 2 is not.
bool TextureNode::isOperandLaneRead(std::uint32_t input, std::uint32_t lane) const {
  if (input == SAMPLER_INPUT) return true;
  return lane < getCoordinateLaneCount();
}

NodeValueType TextureNode::getInputType(std::uint32_t input) const {
  switch (input) {
    case COORDINATE_INPUT:
      return getVectorNodeType(coordinateLaneType_, getCoordinateLaneCount());
    case GRADIENT_X_INPUT:
    case GRADIENT_Y_INPUT:
      checkInternal(getOpcode() == NodeOp::TEXLDG);
      // Gradients take the plain dimension count, without the pcf lane: two coordinates with pcf
      // give three coordinate lanes but two-lane gradients.
      return getVectorNodeType(coordinateLaneType_,
                               getSamplerCoordinateCount(samplerType_->getDimension()));
    case SAMPLER_INPUT:
      return NodeValueType::SAMPLER;
    // Input 4, the void one; a higher index falls through to the fatal error.
    case INPUT_COUNT - 1:
      return NodeValueType::VOID;
    default:
      raiseFatalError(FATAL_INTERNAL_ERROR);
  }
}

Node* TextureNode::clone() const {
  TextureNode* copy = create(getGraph(), getOpcode(), types_[0], coordinateLaneType_,
                             samplerType_, instruction_, pcf_ != 0, getLocation(),
                             getOutputCount());
  // create gave every output the type of output 0, so types changed one by one through
  // setOutputType have to be copied again.
  for (std::uint32_t o = 0; o < getOutputCount(); ++o) copy->types_[o] = types_[o];
  copy->copyWriteMasksFrom(*this);
  return copy;
}

bool TextureNode::equals(const Node* other) const {
  const auto* that = dyn_cast<TextureNode>(other);
  return that != nullptr && equalsWriteMasks(that) && that->getOpcode() == getOpcode() &&
         that->types_[0] == types_[0] && that->coordinateLaneType_ == coordinateLaneType_ &&
         that->samplerType_ == samplerType_ && that->instruction_ == instruction_ &&
         that->pcf_ == pcf_;
}

// Folds the dimension and the instruction's id where equals compares pointers, so the hash does
// not depend on addresses. Sampler types of one dimension may collide; equals tells them apart.
std::uint32_t TextureNode::hash() const {
  std::uint32_t state = hashWriteMasks(getOpcode());
  state = foldNodeHash(static_cast<std::uint32_t>(types_[0]), state);
  state = foldNodeHash(static_cast<std::uint32_t>(coordinateLaneType_), state);
  state = foldNodeHash(static_cast<std::uint32_t>(samplerType_->getDimension()), state);
  state = foldNodeHash(instruction_ != nullptr ? instruction_->getId() : 0, state);
  return foldNodeHash(pcf_, state);
}

void TextureNode::setOutputType(std::uint32_t output, NodeValueType type) {
  checkOutputIndex(output);
  types_[output] = type;
}

void TextureNode::printName(OutputStream& stream) const {
  stream << getNodeOpcodeName(getOpcode()) << " "
         << getSamplerDimensionName(samplerType_->getDimension());
  if (pcf_) stream << " pcf";
}

void TextureNode::printOperand(std::uint32_t input, OutputStream& stream) const {
  // The void input prints nothing.
  if (input >= INPUT_COUNT - 1) return;
  if (input == SAMPLER_INPUT)
    stream << "sampler";
  else
    stream << getNodeTypeName(coordinateLaneType_);
}

void TextureNode::validate() const {
  checkInternal(samplerType_ != nullptr && isInputConnected(COORDINATE_INPUT));
  // Only texldg needs its gradients connected; the void input may stay open for every opcode.
  if (getOpcode() == NodeOp::TEXLDG)
    checkInternal(isInputConnected(GRADIENT_X_INPUT) && isInputConnected(GRADIENT_Y_INPUT));
  checkInternal(isInputConnected(SAMPLER_INPUT));
}

}  // namespace vorna
