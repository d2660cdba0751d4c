// The base of every node of a node graph: operation codes, class identities, references
// to outputs, input slots with their intrusive use lists, and structural equality and
// hashing.
#pragma once

#include <cstdint>

#include "nodes/NodeTypes.h"
#include "support/Casting.h"
#include "support/Containers.h"
#include "support/SourceLocation.h"

namespace vorna {

class Node;
class NodeGraph;
class OutputStream;

// The 16-bit operation code of a node.
using NodeOpcode = std::uint16_t;

// The platform-agnostic operations; the target's own follow from 89 on.
namespace NodeOp {
enum : NodeOpcode {
#define NODE_OPCODE(NAME, CODE, TEXT) NAME = CODE,
#include "nodes/NodeOpcodes.def"
};
}  // namespace NodeOp
inline constexpr NodeOpcode LAST_AGNOSTIC_NODE_OPCODE = NodeOp::ISMAD;

// The mnemonic of an agnostic opcode (internal error for any other code).
const char* getNodeOpcodeName(NodeOpcode opcode);

// One static object per node class; is-a tests walk the parent links.
struct NodeClassId {
  const NodeClassId* parent;
};

// One output of one node; the null reference has no node and index 0.
struct NodeRef {
  Node* node = nullptr;
  std::uint32_t index = 0;

  NodeRef() = default;
  NodeRef(std::nullptr_t) {}
  NodeRef(Node* producer, std::uint32_t output = 0) : node(producer), index(producer ? output : 0) {}

  explicit operator bool() const { return node != nullptr; }
  // Invalid for the null reference, else the type of the output.
  NodeValueType getType() const;
  NodeValueType getOutputType() const { return getType(); }
  // Same node: lower output first; otherwise the node with the lower id first.
  static bool lessThan(const NodeRef& a, const NodeRef& b);

  friend bool operator==(const NodeRef& a, const NodeRef& b) {
    return a.node == b.node && a.index == b.index;
  }
};

struct NodeRefLess {
  bool operator()(const NodeRef& a, const NodeRef& b) const { return NodeRef::lessThan(a, b); }
};

// One input slot of a node, linked into its producer's use list while connected.
class NodeInput {
public:
  NodeInput() = default;
  NodeInput(const NodeInput&) = delete;
  NodeInput& operator=(const NodeInput&) = delete;

  // Connects the slot to the reference, or disconnects it for the null reference.
  void set(NodeRef ref);
  NodeRef get() const { return NodeRef(producer_, outputIndex_); }
  bool isConnected() const { return producer_ != nullptr; }
  Node* getProducer() const { return producer_; }
  std::uint32_t getOutputIndex() const { return outputIndex_; }
  Node* getOwner() const { return owner_; }
  NodeInput* getNextUse() const { return nextUse_; }
  // The type of the output the slot reads; the slot must be connected and owned.
  NodeValueType getType() const;

private:
  friend class Node;

  Node* producer_ = nullptr;
  std::uint32_t outputIndex_ = 0;
  Node* owner_ = nullptr;
  NodeInput* nextUse_ = nullptr;
};

// Hashes already computed by Node::computeHash, keyed by node id.
using NodeHashMemo = Map<std::uint32_t, std::uint32_t>;

// Declares the class identity of a node class and its kind-checked cast test.
#define VORNA_NODE_CLASS(CLASS)                                                    \
public:                                                                            \
  static const NodeClassId ID;                                                     \
  static bool classof(const Node* node) { return node->isA(ID); }                  \
  const NodeClassId& getClassId() const override { return ID; }                    \
                                                                                   \
private:                                                                           \
  template <typename T, typename... Args>                                          \
  friend T* makeObject(Args&&... args)

class Node {
public:
  static const NodeClassId ID;
  static bool classof(const Node*) { return true; }

  Node(const Node&) = delete;
  Node& operator=(const Node&) = delete;
  // Disconnects the node from its producers and consumers and leaves its graph.
  virtual ~Node();

  // Deletes the node; it must be in its graph's node set.
  void destroy();

  // A node of the same class, opcode, output types and fields in the same graph, with
  // unconnected inputs.
  virtual Node* clone() const = 0;
  // Class-specific equality of the node's own fields (not its inputs).
  virtual bool equals(const Node* other) const = 0;
  // Class-specific hash of the node's own fields.
  virtual std::uint32_t hash() const = 0;
  virtual bool isOutputTypeMutable(std::uint32_t output) const;
  // Refused with an internal error unless the class allows it.
  virtual void setOutputType(std::uint32_t output, NodeValueType type);
  virtual void printName(OutputStream& stream) const = 0;
  // Checks the class invariants; a violation is an internal error.
  virtual void validate() const {}
  virtual const NodeClassId& getClassId() const = 0;
  // The decoration of an input; nothing by default.
  virtual void printOperand(std::uint32_t input, OutputStream& stream) const;
  // The type of an output; nothing for a void output.
  virtual void printOutputType(std::uint32_t output, OutputStream& stream) const;

  // Inline: every isa<> and dyn_cast<> on a node lands here, and the transforms ask it of
  // each node of each block.
  bool isA(const NodeClassId& id) const {
    for (const NodeClassId* current = &getClassId(); current != nullptr; current = current->parent)
      if (current == &id) return true;
    return false;
  }

  NodeOpcode getOpcode() const { return opcode_; }
  std::uint32_t getId() const { return id_; }
  NodeGraph* getGraph() const { return graph_; }
  SourceLocation getLocation() const { return location_; }
  void setLocation(SourceLocation location) { location_ = location; }
  bool hasChainInput() const { return chainInput_ != 0; }
  bool hasChainOutput() const { return chainOutput_ != 0; }

  std::uint32_t getInputCount() const { return inputCount_; }
  NodeInput& getInput(std::uint32_t input);
  const NodeInput& getInput(std::uint32_t input) const;
  NodeRef getInputRef(std::uint32_t input) const { return getInput(input).get(); }
  Node* getInputNode(std::uint32_t input) const { return getInput(input).getProducer(); }
  bool isInputConnected(std::uint32_t input) const { return getInput(input).isConnected(); }
  // Connects input i; on the chain input a non-null reference must be void.
  void setInput(std::uint32_t input, NodeRef ref);

  std::uint32_t getOutputCount() const { return outputCount_; }
  NodeValueType getOutputType(std::uint32_t output) const;
  // Outputs that carry values: every output but the chain output.
  std::uint32_t getValueOutputCount() const { return outputCount_ - (chainOutput_ ? 1 : 0); }

  std::uint32_t getChainInputIndex() const;
  NodeRef getChainInput() const;
  void setChainInput(NodeRef ref);
  // Adds one more chain dependency, merging through a MultiNode.
  void addChainInput(NodeRef ref);
  std::uint32_t getChainOutputIndex() const;
  NodeRef getChainOutput() const;

  NodeInput* getFirstUse() const { return firstUse_; }
  std::uint32_t getUseCount() const;
  std::uint32_t getUseCountOfOutput(std::uint32_t output) const;
  // Redirects every use of the output to the reference.
  void replaceUsesOfOutput(std::uint32_t output, NodeRef ref);
  // No uses, no chain output, and neither entry nor exit.
  bool isRemovable() const;

  static bool isStructurallyEqual(const Node* a, const Node* b);
  static std::uint32_t computeHash(const Node* node, NodeHashMemo* memo);

protected:
  // Joins the graph with the next id; `outputTypes` is storage of the class, one type per
  // output (it may be null only without outputs).
  Node(NodeGraph* graph, NodeOpcode opcode, SourceLocation location, std::uint32_t inputCount,
       std::uint32_t outputCount, const NodeValueType* outputTypes, bool chainInput,
       bool chainOutput);

  // For classes whose operation turns into a related one (a dot product into its clip form).
  void setOpcode(NodeOpcode opcode) { opcode_ = opcode; }
  // Lets a class point at output-type storage it fills after construction.
  void setOutputTypeStorage(const NodeValueType* outputTypes) { outputTypes_ = outputTypes; }
  const NodeValueType* getOutputTypeStorage() const { return outputTypes_; }
  // Checks an output index against the output count.
  void checkOutputIndex(std::uint32_t output) const;

private:
  friend class NodeInput;

  // Disconnects every input of this node that reads any output of `producer`.
  void disconnectInputsFrom(const Node* producer);
  // The void rule of the chain input.
  void checkChainValue(std::uint32_t input, NodeRef ref) const;

  NodeOpcode opcode_;
  std::uint8_t chainInput_;
  std::uint8_t chainOutput_;
  SourceLocation location_;
  std::uint32_t id_ = 0;
  NodeGraph* graph_;
  std::uint32_t inputCount_;
  NodeInput* inputs_ = nullptr;
  std::uint32_t outputCount_;
  const NodeValueType* outputTypes_;
  NodeInput* firstUse_ = nullptr;
};

// Folds one word into a node hash state.
std::uint32_t foldNodeHash(std::uint32_t word, std::uint32_t state);

// Writes the stream's numbers in hexadecimal for a scope and restores decimal after it.
class HexadecimalScope {
public:
  explicit HexadecimalScope(OutputStream& stream);
  ~HexadecimalScope();
  HexadecimalScope(const HexadecimalScope&) = delete;
  HexadecimalScope& operator=(const HexadecimalScope&) = delete;

private:
  OutputStream& stream_;
};

}  // namespace vorna
