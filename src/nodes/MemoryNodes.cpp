// The agnostic memory node classes.
#include "nodes/MemoryNodes.h"

#include "ir/IrModule.h"
#include "support/OutputStream.h"

namespace vorna {

namespace {

// The space names by opcode offset from the first load or store.
constexpr const char* SPACE_NAMES[] = {"lds ", "thread-mem ", "shared-mem "};

// Writes the variable, its buffer, the offset and the size for both uniform classes. A variable
// without a name leaves that place empty. With buffer index 2, offset 16 and size 4, the text
// after the name is " buf:2 offset:0x10 size:4".
void printUniformAccess(OutputStream& stream, const char* verb, const IrGlobalConstant* variable,
                        std::uint32_t byteOffset, std::uint32_t size) {
  stream << verb;
  if (variable->getName() != nullptr) stream << variable->getName();
  stream << " buf:";
  // Two special index values are printed as words and must be tested first; anything else reaches
  // the cast, where a negative index would show as a large number.
  std::int32_t index = variable->getBuffer()->getIndex();
  if (index == IrConstantBuffer::DEFAULT_INDEX)
    stream << "default";
  else if (index == IrConstantBuffer::LITERAL_INDEX)
    stream << "literals";
  else
    stream << static_cast<std::uint32_t>(index);
  stream << " offset:0x";
  {
    // The scope object lives only inside these braces, so the size after them is written outside
    // the hexadecimal scope.
    HexadecimalScope hex(stream);
    stream << byteOffset;
  }
  stream << " size:" << size;
}

}  // namespace

// Each id points to the id of its base class, so the links repeat the inheritance: LoadUniform to
// MemLoadNode to MemoryNode to Node. A new subclass must link to its direct base in the same way.
const NodeClassId MemoryNode::ID{&Node::ID};
const NodeClassId MemLoadNode::ID{&MemoryNode::ID};
const NodeClassId LoadUniform::ID{&MemLoadNode::ID};
const NodeClassId MemStoreNode::ID{&MemoryNode::ID};
const NodeClassId StoreUniform::ID{&MemStoreNode::ID};

// ---- MemoryNode ----

MemoryNode::MemoryNode(NodeGraph* graph, NodeOpcode opcode, SourceLocation location,
                       std::uint32_t inputCount, std::uint32_t outputCount,
                       const NodeValueType* outputTypes, bool chainOutput,
                       std::uint32_t byteOffset, std::uint32_t size)
    : Node(graph, opcode, location, inputCount, outputCount, outputTypes, true, chainOutput),
      byteOffset_(byteOffset),
      size_(size) {}

// The opcode is part of the comparison, so a load never equals a store, nor an access to one space
// an access to another. Inputs are not compared here.
bool MemoryNode::equalsMemoryFields(const MemoryNode* other) const {
  return other->getOpcode() == getOpcode() && other->byteOffset_ == byteOffset_ &&
         other->size_ == size_ && other->flag_ == flag_;
}

// Folds in the fields that equalsMemoryFields compares, except the opcode, which the callers put
// into the starting state. A field added to one of the two functions belongs in the other, or
// equal nodes could hash differently.
std::uint32_t MemoryNode::hashMemoryFields(std::uint32_t state) const {
  state = foldNodeHash(byteOffset_, state);
  state = foldNodeHash(size_, state);
  return foldNodeHash(flag_, state);
}

// The space name is found by subtracting the first opcode of the load or store group:
// LOAD_THREAD_MEM is entry 1. This needs the three opcodes of a group to be consecutive and in
// table order. The uniform classes override printName and do not come through here.
void MemoryNode::printAccess(OutputStream& stream, const char* verb) const {
  NodeOpcode first = isa<MemLoadNode>(this) ? NodeOp::LOAD_LDS : NodeOp::STORE_LDS;
  stream << verb << SPACE_NAMES[getOpcode() - first] << "offset:0x";
  {
    HexadecimalScope hex(stream);
    stream << byteOffset_;
  }
  stream << " x" << size_;
}

// ---- MemLoadNode ----

MemLoadNode::MemLoadNode(NodeGraph* graph, NodeOpcode opcode, NodeValueType type,
                         std::uint32_t byteOffset, std::uint32_t size, SourceLocation location)
    : MemoryNode(graph, opcode, location, 2, 1, &resultType_, false, byteOffset, size),
      resultType_(type) {}

// The range check admits the three memory spaces; uniform loads are built by LoadUniform::create,
// which also takes the variable.
MemLoadNode* MemLoadNode::create(NodeGraph* graph, NodeOpcode opcode, NodeValueType type,
                                 std::uint32_t byteOffset, std::uint32_t size,
                                 SourceLocation location) {
  checkInternal(opcode >= NodeOp::LOAD_LDS && opcode <= NodeOp::LOAD_SHARED_MEM);
  return makeObject<MemLoadNode>(graph, opcode, type, byteOffset, size, location);
}

// The flag is no parameter of create and starts at zero, so it is copied by hand. Inputs are not
// connected here.
Node* MemLoadNode::clone() const {
  MemLoadNode* copy = create(getGraph(), getOpcode(), resultType_, byteOffset_, size_,
                             getLocation());
  copy->flag_ = flag_;
  return copy;
}

// Two loads of the same bytes with different result types are different nodes.
bool MemLoadNode::equals(const Node* other) const {
  const auto* that = dyn_cast<MemLoadNode>(other);
  return that != nullptr && equalsMemoryFields(that) && that->resultType_ == resultType_;
}

// The opcode seeds the state, then the result type goes in, then the shared fields: the same set
// that equals looks at.
std::uint32_t MemLoadNode::hash() const {
  return hashMemoryFields(foldNodeHash(static_cast<std::uint32_t>(resultType_), getOpcode()));
}

// A load has one output, so any other number is an internal error. The type takes part in equals
// and hash, so changing it changes both results.
void MemLoadNode::setOutputType(std::uint32_t output, NodeValueType type) {
  checkInternal(output == 0);
  resultType_ = type;
}

void MemLoadNode::printName(OutputStream& stream) const { printAccess(stream, "ld "); }

// Requires the byte-offset operand even when the address is constant, which is why the graph
// builder connects a zero offset. The chain input is not checked.
void MemLoadNode::validate() const { checkInternal(isInputConnected(0)); }

// ---- LoadUniform ----

LoadUniform::LoadUniform(NodeGraph* graph, NodeValueType type, IrGlobalConstant* variable,
                         std::uint32_t byteOffset, std::uint32_t size, SourceLocation location)
    : MemLoadNode(graph, NodeOp::LOAD_UNIFORM, type, byteOffset, size, location),
      variable_(variable) {}

// The variable must not be null, since hash and printName read through it.
LoadUniform* LoadUniform::create(NodeGraph* graph, NodeValueType type,
                                 IrGlobalConstant* variable, std::uint32_t byteOffset,
                                 std::uint32_t size, SourceLocation location) {
  checkInternal(variable != nullptr);
  return makeObject<LoadUniform>(graph, type, variable, byteOffset, size, location);
}

Node* LoadUniform::clone() const {
  LoadUniform* copy =
      create(getGraph(), resultType_, variable_, byteOffset_, size_, getLocation());
  copy->flag_ = flag_;
  return copy;
}

// The qualified call compares the opcode, memory fields and result type without virtual dispatch;
// the variable is then compared by identity.
bool LoadUniform::equals(const Node* other) const {
  const auto* that = dyn_cast<LoadUniform>(other);
  return that != nullptr && MemLoadNode::equals(that) && that->variable_ == variable_;
}

// Hashes the variable's id rather than its address, so the result does not depend on where the
// object lies. Equal nodes share one variable and therefore one id.
std::uint32_t LoadUniform::hash() const {
  std::uint32_t state = foldNodeHash(static_cast<std::uint32_t>(resultType_), getOpcode());
  return hashMemoryFields(foldNodeHash(variable_->getId(), state));
}

void LoadUniform::printName(OutputStream& stream) const {
  printUniformAccess(stream, "LoadUniform:", variable_, byteOffset_, size_);
}

// ---- MemStoreNode ----

MemStoreNode::MemStoreNode(NodeGraph* graph, NodeOpcode opcode, std::uint32_t byteOffset,
                           std::uint32_t size, SourceLocation location)
    : MemoryNode(graph, opcode, location, 3, 1, VOID_OUTPUT_TYPE, true, byteOffset, size) {}

// Admits the three memory spaces only; a uniform store comes from StoreUniform::create.
MemStoreNode* MemStoreNode::create(NodeGraph* graph, NodeOpcode opcode, std::uint32_t byteOffset,
                                   std::uint32_t size, SourceLocation location) {
  checkInternal(opcode >= NodeOp::STORE_LDS && opcode <= NodeOp::STORE_SHARED_MEM);
  return makeObject<MemStoreNode>(graph, opcode, byteOffset, size, location);
}

Node* MemStoreNode::clone() const {
  MemStoreNode* copy = create(getGraph(), getOpcode(), byteOffset_, size_, getLocation());
  copy->flag_ = flag_;
  return copy;
}

bool MemStoreNode::equals(const Node* other) const {
  const auto* that = dyn_cast<MemStoreNode>(other);
  return that != nullptr && equalsMemoryFields(that);
}

// A store has no result type to fold in, so the opcode alone is the starting state.
std::uint32_t MemStoreNode::hash() const { return hashMemoryFields(getOpcode()); }

void MemStoreNode::printName(OutputStream& stream) const { printAccess(stream, "st "); }

// Both the value and the byte offset must be connected; the chain, the third input, is not
// checked.
void MemStoreNode::validate() const {
  checkInternal(isInputConnected(0) && isInputConnected(1));
}

// ---- StoreUniform ----

StoreUniform::StoreUniform(NodeGraph* graph, IrGlobalConstant* variable, std::uint32_t byteOffset,
                           std::uint32_t size, SourceLocation location)
    : MemStoreNode(graph, NodeOp::STORE_UNIFORM, byteOffset, size, location),
      variable_(variable) {}

StoreUniform* StoreUniform::create(NodeGraph* graph, IrGlobalConstant* variable,
                                   std::uint32_t byteOffset, std::uint32_t size,
                                   SourceLocation location) {
  checkInternal(variable != nullptr);
  return makeObject<StoreUniform>(graph, variable, byteOffset, size, location);
}

// The copy refers to the same variable object, which keeps it equal to the original under the
// identity comparison in equals.
Node* StoreUniform::clone() const {
  StoreUniform* copy = create(getGraph(), variable_, byteOffset_, size_, getLocation());
  copy->flag_ = flag_;
  return copy;
}

bool StoreUniform::equals(const Node* other) const {
  const auto* that = dyn_cast<StoreUniform>(other);
  return that != nullptr && equalsMemoryFields(that) && that->variable_ == variable_;
}

// The opcode seeds the state and the variable's id stands in for the pointer that equals compares.
std::uint32_t StoreUniform::hash() const {
  return hashMemoryFields(foldNodeHash(variable_->getId(), getOpcode()));
}

void StoreUniform::printName(OutputStream& stream) const {
  printUniformAccess(stream, "StoreUniform:", variable_, byteOffset_, size_);
}

}  // namespace vorna
