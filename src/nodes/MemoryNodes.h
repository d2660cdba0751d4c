// The agnostic memory nodes: loads and stores of the three memory spaces and of uniform
// variables.
#pragma once

#include <cstdint>

#include "nodes/Node.h"

namespace vorna {

// Describes memory accesses as graph nodes whose address has two parts: a constant byte offset
// stored in the node and an offset operand connected as an input. A common base holds the offset,
// size and flag and supplies the comparing, hashing and printing that the load and store classes
// build on. The uniform classes add the variable they access and make it part of their identity.
// Nodes are made through the static create methods, which check their arguments, and the inputs
// are connected afterwards.
class IrGlobalConstant;

// Byte offset, access size and a flag byte shared by the four memory classes.
class MemoryNode : public Node {
  VORNA_NODE_CLASS(MemoryNode);

public:
  std::uint32_t getByteOffset() const { return byteOffset_; }
  // The offset counts in equals and hash, as do the size and the flag, so each of these setters
  // changes what the node is equal to.
  void setByteOffset(std::uint32_t offset) { byteOffset_ = offset; }
  std::uint32_t getSize() const { return size_; }
  void setSize(std::uint32_t size) { size_ = size; }
  std::uint8_t getFlag() const { return flag_; }
  void setFlag(std::uint8_t flag) { flag_ = flag; }

protected:
  // Takes the input and output counts from the subclass: a load passes two inputs and one typed
  // output, a store three inputs and one void output with the chain output switched on.
  MemoryNode(NodeGraph* graph, NodeOpcode opcode, SourceLocation location,
             std::uint32_t inputCount, std::uint32_t outputCount,
             const NodeValueType* outputTypes, bool chainOutput, std::uint32_t byteOffset,
             std::uint32_t size);
  bool equalsMemoryFields(const MemoryNode* other) const;
  // The state passed in must already contain the opcode and whatever else the subclass compares.
  std::uint32_t hashMemoryFields(std::uint32_t state) const;
  // "ld " or "st ", the space, "offset:0x..", " x" and the size.
  void printAccess(OutputStream& stream, const char* verb) const;

  // The constant part of the address in bytes; the part computed at run time arrives through the
  // offset input.
  std::uint32_t byteOffset_;
  std::uint32_t size_;
  // Zero on a new node. Clones carry it over, and nodes with different flags are not equal.
  std::uint8_t flag_ = 0;
};

// A load from lds, thread-mem or shared-mem: the byte-offset operand, then the chain;
// no chain output.
class MemLoadNode : public MemoryNode {
  VORNA_NODE_CLASS(MemLoadNode);

public:
  static MemLoadNode* create(NodeGraph* graph, NodeOpcode opcode, NodeValueType type,
                             std::uint32_t byteOffset, std::uint32_t size,
                             SourceLocation location = SourceLocation());

  NodeValueType getResultType() const { return resultType_; }

  Node* clone() const override;
  bool equals(const Node* other) const override;
  std::uint32_t hash() const override;
  // Agrees with setOutputType, which accepts output 0 and rejects the rest.
  bool isOutputTypeMutable(std::uint32_t output) const override { return output == 0; }
  void setOutputType(std::uint32_t output, NodeValueType type) override;
  void printName(OutputStream& stream) const override;
  void validate() const override;

protected:
  MemLoadNode(NodeGraph* graph, NodeOpcode opcode, NodeValueType type, std::uint32_t byteOffset,
              std::uint32_t size, SourceLocation location);

  // Its address goes to the base constructor as the one-entry output type list, while the field
  // itself receives its value only after the base is built.
  NodeValueType resultType_;
};

// A load from a global constant. It keeps the inputs of its base class, so the offset operand is
// still required, and the base's validate applies unchanged.
class LoadUniform final : public MemLoadNode {
  VORNA_NODE_CLASS(LoadUniform);

public:
  static LoadUniform* create(NodeGraph* graph, NodeValueType type, IrGlobalConstant* variable,
                             std::uint32_t byteOffset, std::uint32_t size,
                             SourceLocation location = SourceLocation());

  IrGlobalConstant* getVariable() const { return variable_; }

  Node* clone() const override;
  bool equals(const Node* other) const override;
  std::uint32_t hash() const override;
  void printName(OutputStream& stream) const override;

private:
  LoadUniform(NodeGraph* graph, NodeValueType type, IrGlobalConstant* variable,
              std::uint32_t byteOffset, std::uint32_t size, SourceLocation location);

  // Not null, as create checks; compared by pointer and hashed by id.
  IrGlobalConstant* variable_;
};

// A store to lds, thread-mem or shared-mem: the value, the byte-offset operand, the chain.
class MemStoreNode : public MemoryNode {
  VORNA_NODE_CLASS(MemStoreNode);

public:
  static MemStoreNode* create(NodeGraph* graph, NodeOpcode opcode, std::uint32_t byteOffset,
                              std::uint32_t size, SourceLocation location = SourceLocation());

  Node* clone() const override;
  bool equals(const Node* other) const override;
  std::uint32_t hash() const override;
  void printName(OutputStream& stream) const override;
  void validate() const override;

protected:
  MemStoreNode(NodeGraph* graph, NodeOpcode opcode, std::uint32_t byteOffset, std::uint32_t size,
               SourceLocation location);
};

// A store to a global constant, with the value and offset inputs of its base class and the base's
// validate.
class StoreUniform final : public MemStoreNode {
  VORNA_NODE_CLASS(StoreUniform);

public:
  static StoreUniform* create(NodeGraph* graph, IrGlobalConstant* variable,
                              std::uint32_t byteOffset, std::uint32_t size,
                              SourceLocation location = SourceLocation());

  IrGlobalConstant* getVariable() const { return variable_; }

  Node* clone() const override;
  bool equals(const Node* other) const override;
  std::uint32_t hash() const override;
  void printName(OutputStream& stream) const override;

private:
  StoreUniform(NodeGraph* graph, IrGlobalConstant* variable, std::uint32_t byteOffset,
               std::uint32_t size, SourceLocation location);

  // Set once by the constructor and shared with clones; create rejects null.
  IrGlobalConstant* variable_;
};

}  // namespace vorna
