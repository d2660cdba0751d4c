// The structural node classes: entry and exit, uninitialized values, chain merges,
// bundles, aliases, calls and the block terminators.
#pragma once

#include <cstdint>

#include "nodes/Node.h"

namespace vorna {

class IrFunction;
class IrInstruction;

// The start of the block's chain (opcode 0); one per graph.
class EntryNode final : public Node {
  VORNA_NODE_CLASS(EntryNode);

public:
  static EntryNode* create(NodeGraph* graph);

  Node* clone() const override;
  // Never equal, not even to itself: every block's entry stands for different state.
  bool equals(const Node*) const override { return false; }
  std::uint32_t hash() const override { return getOpcode(); }
  void printName(OutputStream& stream) const override;

private:
  explicit EntryNode(NodeGraph* graph);
};

// The end of the block's chain (opcode 1); one per graph.
class ExitNode final : public Node {
  VORNA_NODE_CLASS(ExitNode);

public:
  static ExitNode* create(NodeGraph* graph);

  Node* clone() const override;
  bool equals(const Node*) const override { return false; }
  std::uint32_t hash() const override { return getOpcode(); }
  void printName(OutputStream& stream) const override;

private:
  explicit ExitNode(NodeGraph* graph);
};

class UninitializedNode final : public Node {
  VORNA_NODE_CLASS(UninitializedNode);

public:
  static UninitializedNode* create(NodeGraph* graph, NodeValueType type);

  Node* clone() const override;
  bool equals(const Node* other) const override;
  std::uint32_t hash() const override;
  void printName(OutputStream& stream) const override;

private:
  UninitializedNode(NodeGraph* graph, NodeValueType type);

  NodeValueType resultType_;
};

// Merges n chains into one; only its last input is flagged as the chain input.
class MultiNode final : public Node {
  VORNA_NODE_CLASS(MultiNode);

public:
  static MultiNode* create(NodeGraph* graph, std::uint32_t inputCount);

  Node* clone() const override;
  bool equals(const Node* other) const override;
  std::uint32_t hash() const override;
  void printName(OutputStream& stream) const override;

private:
  MultiNode(NodeGraph* graph, std::uint32_t inputCount);
};

// Groups n values while the builder works; deleted before the graph is handed on.
class BundleNode final : public Node {
  VORNA_NODE_CLASS(BundleNode);

public:
  static BundleNode* create(NodeGraph* graph, std::uint32_t inputCount);

  Node* clone() const override;
  bool equals(const Node* other) const override;
  std::uint32_t hash() const override;
  void printName(OutputStream& stream) const override;

private:
  BundleNode(NodeGraph* graph, std::uint32_t inputCount);
};

// Presents its input under a result type of its own.
class AliasNode final : public Node {
  VORNA_NODE_CLASS(AliasNode);

public:
  static AliasNode* create(NodeGraph* graph, NodeValueType type, SourceLocation location);

  Node* clone() const override;
  bool equals(const Node* other) const override;
  std::uint32_t hash() const override;
  bool isOutputTypeMutable(std::uint32_t output) const override { return output == 0; }
  void setOutputType(std::uint32_t output, NodeValueType type) override;
  void printName(OutputStream& stream) const override;
  void validate() const override;

private:
  AliasNode(NodeGraph* graph, NodeValueType type, SourceLocation location);

  NodeValueType resultType_;
};

class CallNode final : public Node {
  VORNA_NODE_CLASS(CallNode);

public:
  static CallNode* create(NodeGraph* graph, IrFunction* callee, SourceLocation location);

  IrFunction* getCallee() const { return callee_; }

  Node* clone() const override;
  bool equals(const Node* other) const override;
  std::uint32_t hash() const override;
  void printName(OutputStream& stream) const override;
  void validate() const override;

private:
  CallNode(NodeGraph* graph, IrFunction* callee, SourceLocation location);

  IrFunction* callee_;
};

// A block terminator (br, brc, kill, killc, ret): the IR instruction's operand, if any,
// then the chain.
class KillNode final : public Node {
  VORNA_NODE_CLASS(KillNode);

public:
  static KillNode* create(NodeGraph* graph, NodeOpcode opcode, IrInstruction* instruction);

  IrInstruction* getInstruction() const { return instruction_; }

  Node* clone() const override;
  bool equals(const Node* other) const override;
  std::uint32_t hash() const override;
  void printName(OutputStream& stream) const override;
  void validate() const override;

private:
  KillNode(NodeGraph* graph, NodeOpcode opcode, IrInstruction* instruction,
           std::uint32_t inputCount);

  IrInstruction* instruction_;
};

}  // namespace vorna
