// Nodes that read and write program bindings, registers and samplers.
#pragma once

#include <cstdint>

#include "nodes/Node.h"

namespace vorna {

class ProgramBinding;
class SamplerBinding;

// Reads the lanes in the mask (1 x, 2 y, 4 z, 8 w) of an entry-point input or varying.
class ReadVariableNode final : public Node {
  // Each node comes from create or clone, as the constructor is private. Masks add the lane bits:
  // x and z together are 1 + 4 = 5, and all four lanes are 15.
  VORNA_NODE_CLASS(ReadVariableNode);

public:
  static ReadVariableNode* create(NodeGraph* graph, NodeValueType type, ProgramBinding* binding,
                                  std::uint32_t laneMask);

  ProgramBinding* getBinding() const { return binding_; }
  std::uint32_t getLaneMask() const { return laneMask_; }
  // Stores the mask as given and leaves the result type alone. A caller that narrows 15 to 3 has
  // to change the type through setOutputType if its width is to follow.
  void setLaneMask(std::uint32_t mask) { laneMask_ = mask; }

  Node* clone() const override;
  bool equals(const Node* other) const override;
  std::uint32_t hash() const override;
  // Output 0, the value read, is the one output whose type may be changed after creation.
  bool isOutputTypeMutable(std::uint32_t output) const override { return output == 0; }
  void setOutputType(std::uint32_t output, NodeValueType type) override;
  void printName(OutputStream& stream) const override;
  void validate() const override;

private:
  ReadVariableNode(NodeGraph* graph, NodeValueType type, ProgramBinding* binding,
                   std::uint32_t laneMask);

  NodeValueType resultType_;
  // A plain pointer: destroying the node does not destroy the binding, so the binding has to
  // outlive it.
  ProgramBinding* binding_;
  std::uint32_t laneMask_;
};

// Writes the masked lanes of its value to a varying or fragment output.
class WriteVariableNode final : public Node {
  VORNA_NODE_CLASS(WriteVariableNode);

public:
  // Takes no value type, unlike the read: this class keeps just the binding and the mask, and has
  // no output type to change.
  static WriteVariableNode* create(NodeGraph* graph, ProgramBinding* binding,
                                   std::uint32_t laneMask);

  ProgramBinding* getBinding() const { return binding_; }
  std::uint32_t getLaneMask() const { return laneMask_; }
  // Replaces the whole mask; to drop a lane, pass the old mask without its bit, such as 15 - 8 = 7
  // to stop writing w.
  void setLaneMask(std::uint32_t mask) { laneMask_ = mask; }

  Node* clone() const override;
  bool equals(const Node* other) const override;
  std::uint32_t hash() const override;
  void printName(OutputStream& stream) const override;
  void validate() const override;

private:
  WriteVariableNode(NodeGraph* graph, ProgramBinding* binding, std::uint32_t laneMask);

  ProgramBinding* binding_;
  std::uint32_t laneMask_;
};

// Reads a register given by number instead of by a binding. It has two outputs, the value and a
// chain, and no lane mask.
class ReadRegNode final : public Node {
  VORNA_NODE_CLASS(ReadRegNode);

public:
  static ReadRegNode* create(NodeGraph* graph, NodeValueType type, std::uint32_t reg,
                             SourceLocation location = SourceLocation());

  std::uint32_t getRegister() const { return register_; }

  Node* clone() const override;
  bool equals(const Node* other) const override;
  std::uint32_t hash() const override;
  // True for the value (output 0) and false for the chain (output 1), whose type stays as it was
  // created.
  bool isOutputTypeMutable(std::uint32_t output) const override { return output == 0; }
  void setOutputType(std::uint32_t output, NodeValueType type) override;
  void printName(OutputStream& stream) const override;

private:
  ReadRegNode(NodeGraph* graph, NodeValueType type, std::uint32_t reg, SourceLocation location);

  // The value's type, then the chain's.
  NodeValueType types_[2];
  // Set at creation and without a setter; reading another register takes a new node.
  std::uint32_t register_;
};

// The write side of ReadRegNode. It stores the register number and no types, so it offers no
// retyping.
class WriteRegNode final : public Node {
  VORNA_NODE_CLASS(WriteRegNode);

public:
  static WriteRegNode* create(NodeGraph* graph, std::uint32_t reg,
                              SourceLocation location = SourceLocation());

  std::uint32_t getRegister() const { return register_; }

  Node* clone() const override;
  bool equals(const Node* other) const override;
  std::uint32_t hash() const override;
  void printName(OutputStream& stream) const override;
  void validate() const override;

private:
  WriteRegNode(NodeGraph* graph, std::uint32_t reg, SourceLocation location);

  std::uint32_t register_;
};

// Reads a sampler through its binding. Neither a type nor a lane mask is passed to create, so the
// binding is all that tells two requests apart besides their location.
class ReadSamplerNode final : public Node {
  VORNA_NODE_CLASS(ReadSamplerNode);

public:
  static ReadSamplerNode* create(NodeGraph* graph, SamplerBinding* binding,
                                 SourceLocation location = SourceLocation());

  SamplerBinding* getBinding() const { return binding_; }

  Node* clone() const override;
  bool equals(const Node* other) const override;
  std::uint32_t hash() const override;
  void printName(OutputStream& stream) const override;
  void validate() const override;

private:
  ReadSamplerNode(NodeGraph* graph, SamplerBinding* binding, SourceLocation location);

  // Not owned, like the bindings of the variable nodes above.
  SamplerBinding* binding_;
};

// The text a variable node prints for its binding: the semantic and index, or the name.
void printBindingText(OutputStream& stream, const ProgramBinding* binding);

}  // namespace vorna
