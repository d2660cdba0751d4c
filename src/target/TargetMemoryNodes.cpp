// The GPU's memory, texture-sample, texture-control and special-register node classes.
#include "target/TargetMemoryNodes.h"

#include "ir/IrType.h"
#include "ir/ProgramBinding.h"
#include "support/OutputStream.h"

namespace vorna {

// Implements the graph nodes for target loads and stores, texture samples, texture control words,
// sampler building and special-register reads. A factory makes a node from its own fields, the
// caller connects the inputs afterwards, and validate, where overridden, checks that the required
// ones are there. Nodes that produce typed values keep those types in storage the base class
// points at, so retyping means writing to that storage. The equals and hash methods look at a
// node's own fields and leave its inputs out, and clone likewise yields a node with no inputs
// connected.
const NodeClassId TargetMemoryNode::ID{&Node::ID};
// Each id points at its parent's, which puts loads and stores under TargetMemoryNode and the
// remaining classes directly under Node.
const NodeClassId TargetLoadNode::ID{&TargetMemoryNode::ID};
const NodeClassId TargetStoreNode::ID{&TargetMemoryNode::ID};
const NodeClassId TargetTextureSampleNode::ID{&Node::ID};
const NodeClassId LoadTexCtrlWordComponent::ID{&Node::ID};
const NodeClassId KestMakeSamplerNode::ID{&Node::ID};
const NodeClassId SpecialRegisterReadNode::ID{&Node::ID};

namespace {

std::uint32_t word(NodeValueType type) { return static_cast<std::uint32_t>(type); }

// Until a sample's output types are allocated its base points here.
constexpr NodeValueType PENDING_TYPES[1] = {NodeValueType::INVALID};

}  // namespace

// ---- TargetMemoryNode ----

TargetMemoryNode::TargetMemoryNode(NodeGraph* graph, NodeOpcode opcode, SourceLocation location,
                                   const NodeValueType* outputTypes, bool isStore,
                                   std::uint32_t elementSize, MemoryAccessKind accessKind,
                                   std::uint32_t elementCount, std::uint8_t attribute)
    : Node(graph, opcode, location, isStore ? elementCount + 3 : 3, isStore ? 1 : elementCount,
           outputTypes, true, isStore),
      elementSize_(elementSize),
      accessKind_(accessKind),
      elementCount_(elementCount),
      attribute_(attribute) {}

// Both factories call this before building the node, because the element count sizes the inputs or
// outputs and must fit the load's fixed type array of MAX_ELEMENTS entries.
void TargetMemoryNode::checkShape(std::uint32_t elementSize, std::uint32_t elementCount) {
  checkInternal(elementSize == 1 || elementSize == 2 || elementSize == 4 || elementSize == 8);
  checkInternal(elementCount >= 1 && elementCount <= MAX_ELEMENTS);
}

void TargetMemoryNode::printAccess(OutputStream& stream, const char* stem) const {
  static constexpr char KIND_LETTERS[] = "alt";
  // Indexed directly by the size in bytes: 1 gives b, 2 gives w, 4 gives d and 8 gives q. A local
  // load of two 4-byte elements therefore prints as "Ldld.fetch2".
  static constexpr char SIZE_LETTERS[] = "?bw?d???q";
  stream << stem;
  auto kind = static_cast<std::uint32_t>(accessKind_);
  // A kind beyond the three letters is left out of the name instead of reading past them.
  if (kind < 3) stream << KIND_LETTERS[kind];
  stream << SIZE_LETTERS[elementSize_ <= 8 ? elementSize_ : 0] << ".fetch" << elementCount_;
}

// ---- TargetLoadNode ----

TargetLoadNode::TargetLoadNode(NodeGraph* graph, NodeValueType elementType,
                               std::uint32_t elementSize, MemoryAccessKind accessKind,
                               std::uint32_t elementCount, std::uint8_t attribute, bool uniform,
                               SourceLocation location)
    : TargetMemoryNode(graph, TargetOp::LOAD, location, types_, false, elementSize, accessKind,
                       elementCount, attribute),
      uniform_(uniform ? 1 : 0) {
  // The base constructor took the address of types_ before the array held values, so they are
  // filled in here. All sixteen slots are set, though only the first elementCount are outputs.
  for (NodeValueType& type : types_) type = elementType;
}

TargetLoadNode* TargetLoadNode::create(NodeGraph* graph, NodeValueType elementType,
                                       std::uint32_t elementSize, MemoryAccessKind accessKind,
                                       std::uint32_t elementCount, std::uint8_t attribute,
                                       bool uniform, SourceLocation location) {
  checkShape(elementSize, elementCount);
  return makeObject<TargetLoadNode>(graph, elementType, elementSize, accessKind, elementCount,
                                    attribute, uniform, location);
}

Node* TargetLoadNode::clone() const {
  // The factory gives every output the type of output 0, so outputs retyped one by one through
  // setOutputType need the loop below to get their own types back. The load flag is no factory
  // argument and is copied separately.
  TargetLoadNode* copy = create(getGraph(), types_[0], elementSize_, accessKind_, elementCount_,
                                attribute_, uniform_ != 0, getLocation());
  for (std::uint32_t o = 0; o < elementCount_; ++o) copy->types_[o] = types_[o];
  copy->loadFlag_ = loadFlag_;
  return copy;
}

bool TargetLoadNode::equals(const Node* other) const {
  const auto* that = dyn_cast<TargetLoadNode>(other);
  return that != nullptr && that->types_[0] == types_[0] && that->elementSize_ == elementSize_ &&
         that->accessKind_ == accessKind_ && that->elementCount_ == elementCount_ &&
         that->uniform_ == uniform_ && that->loadFlag_ == loadFlag_;
}

// Folds the same fields that equals compares, so equal loads hash alike. A field added here must
// be added to equals too, or equal loads could get different hashes.
std::uint32_t TargetLoadNode::hash() const {
  std::uint32_t state = foldNodeHash(word(types_[0]), getOpcode());
  state = foldNodeHash(elementSize_, state);
  state = foldNodeHash(static_cast<std::uint32_t>(accessKind_), state);
  state = foldNodeHash(elementCount_, state);
  state = foldNodeHash(loadFlag_, state);
  return foldNodeHash(uniform_, state);
}

void TargetLoadNode::setOutputType(std::uint32_t output, NodeValueType type) {
  // The index is checked against the outputs the node really has, since the array behind it is
  // usually longer.
  checkOutputIndex(output);
  types_[output] = type;
}

void TargetLoadNode::printName(OutputStream& stream) const { printAccess(stream, "Ld"); }

// Inputs 0 and 1 are the address pair. Input 2, the chain, may be unconnected as far as this check
// goes.
void TargetLoadNode::validate() const { checkInternal(isInputConnected(0) && isInputConnected(1)); }

// ---- TargetStoreNode ----

TargetStoreNode::TargetStoreNode(NodeGraph* graph, std::uint32_t elementSize,
                                 MemoryAccessKind accessKind, std::uint32_t elementCount,
                                 std::uint8_t attribute, SourceLocation location)
    : TargetMemoryNode(graph, TargetOp::STORE, location, VOID_OUTPUT_TYPE, true, elementSize,
                       accessKind, elementCount, attribute) {}

TargetStoreNode* TargetStoreNode::create(NodeGraph* graph, std::uint32_t elementSize,
                                         MemoryAccessKind accessKind, std::uint32_t elementCount,
                                         std::uint8_t attribute, SourceLocation location) {
  checkShape(elementSize, elementCount);
  return makeObject<TargetStoreNode>(graph, elementSize, accessKind, elementCount, attribute,
                                     location);
}

Node* TargetStoreNode::clone() const {
  // The factory arguments are the store's whole state: its single output is the chain, so there
  // are no retyped outputs to carry over.
  return create(getGraph(), elementSize_, accessKind_, elementCount_, attribute_, getLocation());
}

bool TargetStoreNode::equals(const Node* other) const {
  const auto* that = dyn_cast<TargetStoreNode>(other);
  return that != nullptr && that->elementSize_ == elementSize_ &&
         that->accessKind_ == accessKind_ && that->elementCount_ == elementCount_;
}

// Covers the fields equals compares. The attribute is left out of both, so stores that differ only
// in it count as equal and hash alike.
std::uint32_t TargetStoreNode::hash() const {
  std::uint32_t state = foldNodeHash(elementSize_, getOpcode());
  state = foldNodeHash(static_cast<std::uint32_t>(accessKind_), state);
  return foldNodeHash(elementCount_, state);
}

void TargetStoreNode::printName(OutputStream& stream) const { printAccess(stream, "St"); }

void TargetStoreNode::validate() const {
  // The address pair follows the values: with four elements, inputs 0 to 3 are values, 4 and 5 the
  // address and 6 the chain. Only the address pair is required here.
  checkInternal(isInputConnected(elementCount_) && isInputConnected(elementCount_ + 1));
}

// ---- TargetTextureSampleNode ----

TargetTextureSampleNode::TargetTextureSampleNode(NodeGraph* graph, NodeOpcode opcode,
                                                 std::uint32_t textureReadIndex, bool projected,
                                                 SampleMode mode, NodeValueType coordinateType,
                                                 Dimension dimension, std::uint32_t outputCount,
                                                 SourceLocation location)
    : Node(graph, opcode, location, INPUT_COUNT, outputCount, PENDING_TYPES, false, false),
      mode_(mode),
      textureReadIndex_(textureReadIndex),
      projected_(projected ? 1 : 0),
      coordinateType_(coordinateType),
      dimension_(dimension) {}

TargetTextureSampleNode::~TargetTextureSampleNode() {
  // The array is null for a sample without outputs, or when its allocation did not complete.
  if (types_ != nullptr) freeMemory(types_);
}

// Common to both factories and clone. The node is first constructed on the one-entry placeholder
// type, then gets an array of its own, which the destructor frees.
TargetTextureSampleNode* TargetTextureSampleNode::make(
    NodeGraph* graph, NodeOpcode opcode, std::uint32_t textureReadIndex, bool projected,
    SampleMode mode, NodeValueType coordinateType, Dimension dimension,
    std::uint32_t outputCount, NodeValueType type, SourceLocation location) {
  // The range test relies on the sample opcodes lying together in the vocabulary, from SMP up to
  // SMP_GRAD.
  checkInternal(opcode >= TargetOp::SMP && opcode <= TargetOp::SMP_GRAD);
  checkInternal(dimension <= DIM_CUBE);
  auto* node = makeObject<TargetTextureSampleNode>(graph, opcode, textureReadIndex, projected,
                                                   mode, coordinateType, dimension, outputCount,
                                                   location);
  if (outputCount != 0) {
    // A failure here leaves a node that the graph still owns and deletes.
    node->types_ = static_cast<NodeValueType*>(allocate(outputCount * sizeof(NodeValueType)));
    // The array is filled before the base is pointed at it, so the base never sees unset types.
    // With no outputs the placeholder stays in place.
    for (std::uint32_t o = 0; o < outputCount; ++o) node->types_[o] = type;
    node->setOutputTypeStorage(node->types_);
  }
  return node;
}

TargetTextureSampleNode* TargetTextureSampleNode::createPlain(
    NodeGraph* graph, NodeOpcode opcode, std::uint32_t textureReadIndex, bool projected,
    NodeValueType resultType, std::uint32_t laneCount, NodeValueType coordinateType,
    Dimension dimension, SourceLocation location) {
  checkInternal(laneCount <= 4);
  std::uint32_t outputCount = 0;
  NodeValueType outputType = NodeValueType::INVALID;
  // Narrow lanes are packed. An i8 result is one v4i8 whatever the lane count, 16-bit lanes go two
  // to an output, and 32-bit lanes get one output each. Three f16 lanes thus give two v2f16
  // outputs, and three f32 lanes give three f32 outputs. A lane count of zero still gives one
  // output for the packed types but none for i32 and f32.
  switch (getScalarNodeType(resultType)) {
    case NodeValueType::I8:
      outputType = NodeValueType::V4I8;
      outputCount = 1;
      break;
    case NodeValueType::I16:
      outputType = NodeValueType::V2I16;
      outputCount = laneCount <= 2 ? 1 : 2;
      break;
    case NodeValueType::F16:
      outputType = NodeValueType::V2F16;
      outputCount = laneCount <= 2 ? 1 : 2;
      break;
    case NodeValueType::I32:
      outputType = NodeValueType::I32;
      outputCount = laneCount;
      break;
    case NodeValueType::F32:
      outputType = NodeValueType::F32;
      outputCount = laneCount;
      break;
    default:
      raiseFatalError(FATAL_INTERNAL_ERROR);
  }
  return make(graph, opcode, textureReadIndex, projected, PLAIN, coordinateType, dimension,
              outputCount, outputType, location);
}

TargetTextureSampleNode* TargetTextureSampleNode::createWithMode(
    NodeGraph* graph, NodeOpcode opcode, std::uint32_t textureReadIndex, bool projected,
    bool halfSized, SampleMode mode, NodeValueType elementType, std::uint32_t outputCount,
    NodeValueType coordinateType, Dimension dimension, SourceLocation location) {
  // Each mode has its own rule for types and counts, checked before the node is made. PLAIN falls
  // to the default and is an internal error, because createPlain makes those nodes.
  switch (mode) {
    case SAMPLE_INFO:
      checkInternal(elementType == NodeValueType::I32 || elementType == NodeValueType::V4I8);
      checkInternal(outputCount == 1);
      break;
    case RAW:
      break;
    case INTEGER_RAW:
      // The positions made half-precision must exist.
      checkInternal(outputCount >= (halfSized ? 4u : 2u));
      break;
    default:
      raiseFatalError(FATAL_INTERNAL_ERROR);
  }
  TargetTextureSampleNode* node = make(graph, opcode, textureReadIndex, projected, mode,
                                       coordinateType, dimension, outputCount, elementType,
                                       location);
  // The last two outputs become v2f16, and with halfSized so do the last two of the first half.
  // With eight outputs that means 6 and 7, plus 2 and 3 when halfSized; with four and halfSized,
  // all of them. The smallest counts accepted above keep these subtractions from wrapping below
  // zero.
  if (mode == INTEGER_RAW) {
    node->types_[outputCount - 1] = NodeValueType::V2F16;
    node->types_[outputCount - 2] = NodeValueType::V2F16;
    if (halfSized) {
      node->types_[outputCount / 2 - 1] = NodeValueType::V2F16;
      node->types_[outputCount / 2 - 2] = NodeValueType::V2F16;
    }
  }
  return node;
}

void TargetTextureSampleNode::setProjectionLane(std::uint32_t lane) {
  // The lane later picks one of four letters when the operand is printed.
  checkInternal(lane < 4);
  projectionLane_ = lane;
}

NodeValueType TargetTextureSampleNode::getFirstOutputType() const {
  // types_ is null when there are no outputs, so INVALID stands in and clone, equals and hash work
  // on such a node too.
  return getOutputCount() != 0 ? types_[0] : NodeValueType::INVALID;
}

// Answers from the opcode and the projected flag, not from what is connected. Inputs 5 to 8, the
// control words, reach the default and are used by every sample; an index of 9 or more is an
// internal error.
bool TargetTextureSampleNode::isInputUsed(std::uint32_t input) const {
  switch (input) {
    case 0:
      return true;
    case 1:
      return projected_ != 0;
    case 2:
      return getOpcode() == TargetOp::SMP_BIAS || getOpcode() == TargetOp::SMP_REPLACE;
    case 3:
    case 4:
      return getOpcode() == TargetOp::SMP_GRAD;
    default:
      checkInternal(input < INPUT_COUNT);
      return true;
  }
}

Node* TargetTextureSampleNode::clone() const {
  TargetTextureSampleNode* copy =
      make(getGraph(), getOpcode(), textureReadIndex_, projected_ != 0, mode_, coordinateType_,
           dimension_, getOutputCount(), getFirstOutputType(), getLocation());
  for (std::uint32_t o = 0; o < getOutputCount(); ++o) copy->types_[o] = types_[o];
  // The projection lane is set after creation and make does not take it, so a clone would
  // otherwise fall back to lane 0.
  copy->projectionLane_ = projectionLane_;
  return copy;
}

bool TargetTextureSampleNode::equals(const Node* other) const {
  const auto* that = dyn_cast<TargetTextureSampleNode>(other);
  return that != nullptr && that->getOpcode() == getOpcode() &&
         that->textureReadIndex_ == textureReadIndex_ && that->projected_ == projected_ &&
         that->projectionLane_ == projectionLane_ && that->mode_ == mode_ &&
         that->getOutputCount() == getOutputCount() &&
         that->getFirstOutputType() == getFirstOutputType() && that->dimension_ == dimension_ &&
         that->coordinateType_ == coordinateType_;
}

// Uses the fields compared by equals. The projection lane counts even for a sample that is not
// projected, so two of those with different lanes are unequal.
std::uint32_t TargetTextureSampleNode::hash() const {
  std::uint32_t state = foldNodeHash(textureReadIndex_, getOpcode());
  state = foldNodeHash(projected_, state);
  state = foldNodeHash(projectionLane_, state);
  state = foldNodeHash(mode_, state);
  state = foldNodeHash(getOutputCount(), state);
  state = foldNodeHash(word(getFirstOutputType()), state);
  state = foldNodeHash(word(coordinateType_), state);
  return foldNodeHash(dimension_, state);
}

void TargetTextureSampleNode::printName(OutputStream& stream) const {
  static constexpr const char* MODE_SUFFIXES[] = {"", ".sinf", ".rsd", ".irsd"};
  static constexpr const char* DIMENSION_NAMES[] = {"1D", "2D", "CUBE"};
  // The mask keeps the index within the four suffixes. A projected 2D sample in INTEGER_RAW mode
  // prints its opcode name followed by ".irsd.proj2D" and the coordinate type.
  stream << getTargetNodeOpcodeName(getOpcode()) << MODE_SUFFIXES[mode_ & 3];
  if (projected_) stream << ".proj";
  stream << DIMENSION_NAMES[dimension_] << " coord:" << getNodeTypeName(coordinateType_);
}

void TargetTextureSampleNode::printOperand(std::uint32_t input, OutputStream& stream) const {
  switch (input) {
    case 0:
      stream << "c";
      break;
    case 1:
      stream << "p." << LANE_LETTERS[projectionLane_ & 3];
      break;
    case 2:
      stream << "l";
      break;
    case 3:
    case 4:
      stream << "g";
      break;
    // The four control words print no label; only an index past the last input is an error.
    default:
      checkInternal(input < INPUT_COUNT);
      break;
  }
}

// The required inputs follow the opcode: the coordinate always, the divisor when projected, the
// level for the bias and replace forms, and the gradients for the gradient form.
void TargetTextureSampleNode::validate() const {
  checkInternal(isInputConnected(0));
  if (projected_) checkInternal(isInputConnected(1));
  NodeOpcode opcode = getOpcode();
  if (opcode == TargetOp::SMP_BIAS || opcode == TargetOp::SMP_REPLACE)
    checkInternal(isInputConnected(2));
  if (opcode == TargetOp::SMP_GRAD) {
    checkInternal(isInputConnected(3));
    // One gradient input serves 1D and 2D; a cube needs both.
    if (dimension_ == DIM_CUBE)
      checkInternal(isInputConnected(4));
    else
      checkInternal(dimension_ <= DIM_2D && !isInputConnected(4));
  }
  // The four control words are required whatever the opcode, mode or dimension.
  for (std::uint32_t i = 5; i < INPUT_COUNT; ++i) checkInternal(isInputConnected(i));
}

// ---- LoadTexCtrlWordComponent ----

LoadTexCtrlWordComponent::LoadTexCtrlWordComponent(NodeGraph* graph, SamplerBinding* binding,
                                                   std::uint32_t componentIndex,
                                                   SourceLocation location)
    : Node(graph, TargetOp::LOAD_TEX_CTRL_WORD_COMPONENT, location, 0, 1, I32_OUTPUT_TYPE, false,
           false),
      binding_(binding),
      componentIndex_(componentIndex) {}

LoadTexCtrlWordComponent* LoadTexCtrlWordComponent::create(NodeGraph* graph,
                                                           SamplerBinding* binding,
                                                           std::uint32_t componentIndex,
                                                           SourceLocation location) {
  // Refused here because hash and printName follow the binding pointer without a test of their
  // own.
  checkInternal(binding != nullptr);
  return makeObject<LoadTexCtrlWordComponent>(graph, binding, componentIndex, location);
}

Node* LoadTexCtrlWordComponent::clone() const {
  return create(getGraph(), binding_, componentIndex_, getLocation());
}

// Bindings are compared by pointer, so two distinct binding objects are unequal even if they share
// a texture unit.
bool LoadTexCtrlWordComponent::equals(const Node* other) const {
  const auto* that = dyn_cast<LoadTexCtrlWordComponent>(other);
  return that != nullptr && that->getOpcode() == getOpcode() && that->binding_ == binding_ &&
         that->componentIndex_ == componentIndex_;
}

std::uint32_t LoadTexCtrlWordComponent::hash() const {
  // Folds the texture unit instead of the pointer. The same binding gives the same unit, so equal
  // nodes still agree, and different bindings on one unit merely collide. The hash changes if the
  // binding's unit does.
  return foldNodeHash(componentIndex_, foldNodeHash(binding_->getTextureUnit(), getOpcode()));
}

void LoadTexCtrlWordComponent::printName(OutputStream& stream) const {
  // The cast requires the binding's leaf type to be a sampler type.
  const auto* samplerType = cast<IrSamplerType>(binding_->getLeafType());
  stream << "LoadTexCtrlWordComponent " << getSamplerDimensionName(samplerType->getDimension())
         << " index:" << componentIndex_;
}

void LoadTexCtrlWordComponent::printOperand(std::uint32_t, OutputStream&) const {
  raiseFatalError(FATAL_INTERNAL_ERROR);
}

// ---- KestMakeSamplerNode ----

KestMakeSamplerNode::KestMakeSamplerNode(NodeGraph* graph, SourceLocation location)
    : Node(graph, TargetOp::KEST_MAKE_SAMPLER, location, 4, 1, SAMPLER_OUTPUT_TYPE, false,
           false) {}

// The four control words are not arguments, so the caller has to connect them to inputs 0 to 3
// afterwards.
KestMakeSamplerNode* KestMakeSamplerNode::create(NodeGraph* graph, SourceLocation location) {
  return makeObject<KestMakeSamplerNode>(graph, location);
}

Node* KestMakeSamplerNode::clone() const { return create(getGraph(), getLocation()); }

bool KestMakeSamplerNode::equals(const Node* other) const {
  return isa<KestMakeSamplerNode>(other);
}

void KestMakeSamplerNode::printName(OutputStream& stream) const { stream << "KestMakeSamplerNode"; }

// ---- SpecialRegisterReadNode ----

SpecialRegisterReadNode::SpecialRegisterReadNode(NodeGraph* graph, SpecialRegister reg,
                                                 NodeValueType type, SourceLocation location)
    : Node(graph, TargetOp::SPECIAL_REGISTER_READ, location, 0, 1, &outputType_, false, false),
      register_(reg),
      outputType_(type) {}

SpecialRegisterReadNode* SpecialRegisterReadNode::create(NodeGraph* graph, SpecialRegister reg,
                                                         NodeValueType type,
                                                         SourceLocation location) {
  return makeObject<SpecialRegisterReadNode>(graph, reg, type, location);
}

Node* SpecialRegisterReadNode::clone() const {
  // Passes the current output type, so a type changed since creation carries over to the clone.
  return create(getGraph(), register_, outputType_, getLocation());
}

bool SpecialRegisterReadNode::equals(const Node* other) const {
  const auto* that = dyn_cast<SpecialRegisterReadNode>(other);
  return that != nullptr && that->register_ == register_;
}

// The register alone tells two reads apart, here and in equals. The output type is in neither, so
// retyping a read leaves its hash unchanged.
std::uint32_t SpecialRegisterReadNode::hash() const {
  return foldNodeHash(static_cast<std::uint32_t>(register_), getOpcode());
}

void SpecialRegisterReadNode::setOutputType(std::uint32_t, NodeValueType type) {
  // The base was constructed with the address of this field, so assigning it is all that retyping
  // takes.
  outputType_ = type;
}

void SpecialRegisterReadNode::printName(OutputStream& stream) const {
  stream << "read '" << getSpecialRegisterName(register_) << "'";
}

}  // namespace vorna
