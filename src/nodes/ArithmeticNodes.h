// The agnostic arithmetic node classes: unary, binary and multiply-add operations, shifts
// and bitwise logic, conditional moves and conversions.
#pragma once

#include <cstdint>

#include "ir/IrVocabulary.h"
#include "nodes/OperationNode.h"

namespace vorna {

// The shared shape of the arithmetic classes: one value output of a changeable result
// type, which every input is read as unless a class says otherwise.
class ArithmeticNode : public OperationNode {
public:
  NodeValueType getResultType() const { return resultType_; }

  bool isOperandLaneRead(std::uint32_t operand, std::uint32_t lane) const override;
  NodeValueType getInputType(std::uint32_t input) const override;
  bool isOutputTypeMutable(std::uint32_t output) const override { return output == 0; }
  void setOutputType(std::uint32_t output, NodeValueType type) override;
  // Masks, modifiers, opcode and type (the class test is the caller's).
  bool equals(const Node* other) const override;
  // Modifiers, then masks, then type.
  std::uint32_t hash() const override;
  void printName(OutputStream& stream) const override;
  // Every operand connected.
  void validate() const override;

protected:
  ArithmeticNode(NodeGraph* graph, NodeOpcode opcode, NodeValueType type,
                 SourceLocation location, std::uint32_t inputCount);
  // The class test of the concrete class.
  virtual bool isSameClass(const Node* other) const = 0;

  NodeValueType resultType_;
};

class UnaryNode final : public ArithmeticNode {
  VORNA_NODE_CLASS(UnaryNode);

public:
  static UnaryNode* create(NodeGraph* graph, NodeOpcode opcode, NodeValueType type,
                           SourceLocation location = SourceLocation());
  Node* clone() const override;

private:
  UnaryNode(NodeGraph* graph, NodeOpcode opcode, NodeValueType type, SourceLocation location);
  bool isSameClass(const Node* other) const override { return isa<UnaryNode>(other); }
};

// Two operands; the dot products read 2, 3 or 4 operand lanes whatever the mask says.
class BinaryNode final : public ArithmeticNode {
  VORNA_NODE_CLASS(BinaryNode);

public:
  static BinaryNode* create(NodeGraph* graph, NodeOpcode opcode, NodeValueType type,
                            SourceLocation location = SourceLocation());
  Node* clone() const override;
  bool isOperandLaneRead(std::uint32_t operand, std::uint32_t lane) const override;
  NodeValueType getInputType(std::uint32_t input) const override;

private:
  BinaryNode(NodeGraph* graph, NodeOpcode opcode, NodeValueType type, SourceLocation location);
  bool isSameClass(const Node* other) const override { return isa<BinaryNode>(other); }
  // 2, 3 or 4 for the dot products, else 0.
  std::uint32_t getDotLanes() const;
};

class MadNode final : public ArithmeticNode {
  VORNA_NODE_CLASS(MadNode);

public:
  static MadNode* create(NodeGraph* graph, NodeOpcode opcode, NodeValueType type,
                         SourceLocation location = SourceLocation());
  Node* clone() const override;

private:
  MadNode(NodeGraph* graph, NodeOpcode opcode, NodeValueType type, SourceLocation location);
  bool isSameClass(const Node* other) const override { return isa<MadNode>(other); }
};

// Shifts and bitwise logic; iNot has one operand, the others two.
class BitwiseNode final : public ArithmeticNode {
  VORNA_NODE_CLASS(BitwiseNode);

public:
  static BitwiseNode* create(NodeGraph* graph, NodeOpcode opcode, NodeValueType type,
                             SourceLocation location = SourceLocation());
  Node* clone() const override;

private:
  BitwiseNode(NodeGraph* graph, NodeOpcode opcode, NodeValueType type, SourceLocation location);
  bool isSameClass(const Node* other) const override { return isa<BitwiseNode>(other); }
};

// Per lane, operand 1 where operand 0 passes the condition against zero, else operand 2.
class CmovNode final : public ArithmeticNode {
  VORNA_NODE_CLASS(CmovNode);

public:
  static CmovNode* create(NodeGraph* graph, NodeOpcode opcode, NodeValueType type,
                          IrCompareCondition condition,
                          SourceLocation location = SourceLocation());
  IrCompareCondition getCondition() const { return condition_; }
  void setCondition(IrCompareCondition condition) { condition_ = condition; }

  Node* clone() const override;
  bool equals(const Node* other) const override;
  std::uint32_t hash() const override;
  void printName(OutputStream& stream) const override;

private:
  CmovNode(NodeGraph* graph, NodeOpcode opcode, NodeValueType type, IrCompareCondition condition,
           SourceLocation location);
  bool isSameClass(const Node* other) const override { return isa<CmovNode>(other); }

  IrCompareCondition condition_;
};

// A conversion from the source type to the result type ("Flt", "Uint", "Sint" name the
// source first, then the result).
class ConvertNode final : public ArithmeticNode {
  VORNA_NODE_CLASS(ConvertNode);

public:
  static ConvertNode* create(NodeGraph* graph, NodeOpcode opcode, NodeValueType sourceType,
                             NodeValueType type, SourceLocation location = SourceLocation());

  NodeValueType getSourceType() const { return sourceType_; }
  void setSourceType(NodeValueType type) { sourceType_ = type; }
  bool isNormalized() const { return normalize_ != 0; }
  // Only conversions between float and integer may normalise.
  void setNormalize(bool normalize);
  bool isSourceSigned() const;
  bool isResultSigned() const;

  Node* clone() const override;
  NodeValueType getInputType(std::uint32_t input) const override;
  bool equals(const Node* other) const override;
  std::uint32_t hash() const override;
  void printName(OutputStream& stream) const override;

private:
  ConvertNode(NodeGraph* graph, NodeOpcode opcode, NodeValueType sourceType, NodeValueType type,
              SourceLocation location);
  bool isSameClass(const Node* other) const override { return isa<ConvertNode>(other); }

  std::uint8_t normalize_ = 0;
  NodeValueType sourceType_;
};

}  // namespace vorna
