// Binding, register and sampler read and write nodes.
#include "nodes/VariableNodes.h"

#include "ir/IrType.h"
#include "ir/IrValue.h"
#include "ir/ProgramBinding.h"
#include "support/OutputStream.h"

namespace vorna {

namespace {

// The annotated value's id, then the binding's position in its list.
std::uint32_t hashBindingPosition(const ProgramBinding* binding, std::uint32_t state) {
  // The binding must already sit in a list that has an owner. Using ids and positions instead of
  // the address keeps the hash the same from run to run, but moving the binding within its list
  // changes it. For the third binding of the value with id 7, the folds take 7 and then 2, if
  // positions count from 0.
  BindingListAnnotation* list = binding->getList();
  state = foldNodeHash(list->getOwner()->getId(), state);
  return foldNodeHash(list->indexOf(binding), state);
}

void printLaneMask(OutputStream& stream, std::uint32_t mask) {
  // Bit n of the mask stands for lane n: a mask of 5 prints the letters of lanes 0 and 2, and a
  // mask of 0 prints nothing.
  for (std::uint32_t lane = 0; lane < 4; ++lane)
    if (mask & (1u << lane)) stream << LANE_LETTERS[lane];
}

}  // namespace

const NodeClassId ReadVariableNode::ID{&Node::ID};
const NodeClassId WriteVariableNode::ID{&Node::ID};
const NodeClassId ReadRegNode::ID{&Node::ID};
const NodeClassId WriteRegNode::ID{&Node::ID};
const NodeClassId ReadSamplerNode::ID{&Node::ID};

// Picks the text in three steps: the semantic's name with its index, otherwise the binding's own
// name, otherwise "unknown". Only attribute, varying and fragment output bindings are accepted;
// another kind, such as a sampler binding, ends in the fatal error.
void printBindingText(OutputStream& stream, const ProgramBinding* binding) {
  checkInternal(binding != nullptr);
  std::uint32_t semantic = 0;
  std::uint32_t index = 0;
  const char* semanticName = nullptr;
  if (const auto* attribute = dyn_cast<AttributeBinding>(binding)) {
    semantic = static_cast<std::uint32_t>(attribute->getSemantic());
    index = attribute->getIndex();
    // Semantic 0 counts as having none: the name stays null, and the binding's own name is used
    // further down. The other two kinds follow the same rule.
    if (semantic != 0) semanticName = getAttributeSemanticName(semantic);
  } else if (const auto* varying = dyn_cast<VaryingBinding>(binding)) {
    semantic = static_cast<std::uint32_t>(varying->getSemantic());
    index = varying->getIndex();
    if (semantic != 0) semanticName = getVaryingSemanticName(semantic);
  } else if (const auto* output = dyn_cast<FragmentOutputBinding>(binding)) {
    semantic = static_cast<std::uint32_t>(output->getSemantic());
    index = output->getIndex();
    if (semantic != 0) semanticName = getFragmentOutputSemanticName(semantic);
  } else {
    raiseFatalError(FATAL_INTERNAL_ERROR);
  }
  if (semanticName != nullptr) {
    // The index follows the name without a separator and is printed even when it is 0. It is
    // dropped when the binding's own name is used.
    stream << semanticName << index;
    return;
  }
  StringRef name = binding->getName();
  if (name.empty())
    stream << "unknown";
  else
    stream << name;
}

// ---- ReadVariableNode ----

ReadVariableNode::ReadVariableNode(NodeGraph* graph, NodeValueType type, ProgramBinding* binding,
                                   std::uint32_t laneMask)
    : Node(graph, NodeOp::READ_VARIABLE, binding->getBindingLocation(), 1, 1, &resultType_, true,
           false),
      resultType_(type),
      binding_(binding),
      laneMask_(laneMask) {}

ReadVariableNode* ReadVariableNode::create(NodeGraph* graph, NodeValueType type,
                                           ProgramBinding* binding, std::uint32_t laneMask) {
  // Has to come before the object is built, because the constructor asks the binding for its
  // location.
  checkInternal(binding != nullptr);
  return makeObject<ReadVariableNode>(graph, type, binding, laneMask);
}

// The copy refers to the same binding, and its location is taken from that binding again.
Node* ReadVariableNode::clone() const {
  return create(getGraph(), resultType_, binding_, laneMask_);
}

// Bindings are compared by address, so two bindings that print the same text still make different
// reads.
bool ReadVariableNode::equals(const Node* other) const {
  const auto* that = dyn_cast<ReadVariableNode>(other);
  return that != nullptr && that->resultType_ == resultType_ && that->binding_ == binding_ &&
         that->laneMask_ == laneMask_;
}

// One binding has one owner and one position, so reads that equals accepts also hash alike.
std::uint32_t ReadVariableNode::hash() const {
  std::uint32_t state = foldNodeHash(static_cast<std::uint32_t>(resultType_), getOpcode());
  return foldNodeHash(laneMask_, hashBindingPosition(binding_, state));
}

void ReadVariableNode::setOutputType(std::uint32_t output, NodeValueType type) {
  // The node has a single output; the field written here is the one whose address the constructor
  // gives the base as output type.
  checkInternal(output == 0);
  resultType_ = type;
}

void ReadVariableNode::printName(OutputStream& stream) const {
  stream << "read '";
  printBindingText(stream, binding_);
  stream << "'.";
  printLaneMask(stream, laneMask_);
}

void ReadVariableNode::validate() const { checkInternal(binding_ != nullptr); }

// ---- WriteVariableNode ----

WriteVariableNode::WriteVariableNode(NodeGraph* graph, ProgramBinding* binding,
                                     std::uint32_t laneMask)
    : Node(graph, NodeOp::WRITE_VARIABLE, binding->getBindingLocation(), 2, 1, VOID_OUTPUT_TYPE,
           true, true),
      binding_(binding),
      laneMask_(laneMask) {}

WriteVariableNode* WriteVariableNode::create(NodeGraph* graph, ProgramBinding* binding,
                                             std::uint32_t laneMask) {
  // The constructor reads the binding's location, so a null binding must be stopped here.
  checkInternal(binding != nullptr);
  return makeObject<WriteVariableNode>(graph, binding, laneMask);
}

Node* WriteVariableNode::clone() const { return create(getGraph(), binding_, laneMask_); }

// The result type is left out because a write has a fixed void output.
bool WriteVariableNode::equals(const Node* other) const {
  const auto* that = dyn_cast<WriteVariableNode>(other);
  return that != nullptr && that->binding_ == binding_ && that->laneMask_ == laneMask_;
}

std::uint32_t WriteVariableNode::hash() const {
  // Starting from the opcode gives a read and a write of the same binding and mask different
  // starting values.
  return foldNodeHash(laneMask_, hashBindingPosition(binding_, getOpcode()));
}

void WriteVariableNode::printName(OutputStream& stream) const {
  stream << "write '";
  printBindingText(stream, binding_);
  stream << "'.";
  printLaneMask(stream, laneMask_);
}

void WriteVariableNode::validate() const {
  // Besides its first input, a write needs at least one user of its void output, so a write left
  // hanging in the graph fails here. The second input is not required.
  checkInternal(isInputConnected(0) && getFirstUse() != nullptr);
}

// ---- ReadRegNode, WriteRegNode ----

ReadRegNode::ReadRegNode(NodeGraph* graph, NodeValueType type, std::uint32_t reg,
                         SourceLocation location)
    : Node(graph, NodeOp::READ_REG, location, 1, 2, types_, true, true),
      types_{type, NodeValueType::VOID},
      register_(reg) {}

// The node gets two outputs: the value, with the given type, and a void one.
ReadRegNode* ReadRegNode::create(NodeGraph* graph, NodeValueType type, std::uint32_t reg,
                                 SourceLocation location) {
  return makeObject<ReadRegNode>(graph, type, reg, location);
}

// Passing the first type is enough, since the constructor sets the second to void again.
Node* ReadRegNode::clone() const { return create(getGraph(), types_[0], register_, getLocation()); }

bool ReadRegNode::equals(const Node* other) const {
  const auto* that = dyn_cast<ReadRegNode>(other);
  // The second type needs no comparison: it starts as void and setOutputType refuses to change it.
  // The location is ignored, so reads of one register from different source lines can be equal.
  return that != nullptr && that->types_[0] == types_[0] && that->register_ == register_;
}

std::uint32_t ReadRegNode::hash() const {
  std::uint32_t state = foldNodeHash(static_cast<std::uint32_t>(types_[0]), getOpcode());
  return foldNodeHash(register_, state);
}

void ReadRegNode::setOutputType(std::uint32_t output, NodeValueType type) {
  // Only the value output can be retyped; index 1 fails the check, which keeps the second output
  // void.
  checkInternal(output == 0);
  types_[0] = type;
}

void ReadRegNode::printName(OutputStream& stream) const { stream << "read reg " << register_; }

WriteRegNode::WriteRegNode(NodeGraph* graph, std::uint32_t reg, SourceLocation location)
    : Node(graph, NodeOp::WRITE_REG, location, 2, 1, VOID_OUTPUT_TYPE, true, true),
      register_(reg) {}

WriteRegNode* WriteRegNode::create(NodeGraph* graph, std::uint32_t reg, SourceLocation location) {
  return makeObject<WriteRegNode>(graph, reg, location);
}

Node* WriteRegNode::clone() const { return create(getGraph(), register_, getLocation()); }

// The register number alone decides, as the output type is fixed and the location does not count.
bool WriteRegNode::equals(const Node* other) const {
  const auto* that = dyn_cast<WriteRegNode>(other);
  return that != nullptr && that->register_ == register_;
}

std::uint32_t WriteRegNode::hash() const { return foldNodeHash(register_, getOpcode()); }

void WriteRegNode::printName(OutputStream& stream) const { stream << "write reg " << register_; }

// Only the first input is required; unlike a variable write, this node may have no user.
void WriteRegNode::validate() const { checkInternal(isInputConnected(0)); }

// ---- ReadSamplerNode ----

ReadSamplerNode::ReadSamplerNode(NodeGraph* graph, SamplerBinding* binding,
                                 SourceLocation location)
    : Node(graph, NodeOp::READ_SAMPLER, location, 0, 1, SAMPLER_OUTPUT_TYPE, false, false),
      binding_(binding) {}

ReadSamplerNode* ReadSamplerNode::create(NodeGraph* graph, SamplerBinding* binding,
                                         SourceLocation location) {
  // The constructor merely stores the pointer, but hash and printName follow it without a test, so
  // null is refused at creation.
  checkInternal(binding != nullptr);
  return makeObject<ReadSamplerNode>(graph, binding, location);
}

Node* ReadSamplerNode::clone() const { return create(getGraph(), binding_, getLocation()); }

// Goes by the binding's address, not its texture unit: two bindings that share a unit are
// different reads.
bool ReadSamplerNode::equals(const Node* other) const {
  const auto* that = dyn_cast<ReadSamplerNode>(other);
  return that != nullptr && that->binding_ == binding_;
}

std::uint32_t ReadSamplerNode::hash() const {
  // Bindings on the same unit hash alike, and equals then separates them. The hash follows the
  // unit's current number, so assigning another unit to the binding changes it.
  std::uint32_t state = foldNodeHash(binding_->getTextureUnit(), getOpcode());
  return foldNodeHash(static_cast<std::uint32_t>(NodeValueType::SAMPLER), state);
}

void ReadSamplerNode::printName(OutputStream& stream) const {
  // The binding's leaf type has to be a sampler type, because the result is used without a test.
  const auto* samplerType = cast<IrSamplerType>(binding_->getLeafType());
  stream << "read sampler " << getSamplerDimensionName(samplerType->getDimension()) << " tex"
         << binding_->getTextureUnit();
}

void ReadSamplerNode::validate() const { checkInternal(binding_ != nullptr); }

}  // namespace vorna
