// Comparisons and immediates.
#pragma once

#include <cstdint>

#include "ir/IrVocabulary.h"
#include "nodes/Node.h"
#include "support/NumericConstants.h"

namespace vorna {

// Compares a and b as scalars of the operand type into a pred; a connected third input
// is a pred combined with the result by AND, or by OR when the flag is set.
class CompareNode final : public Node {
  VORNA_NODE_CLASS(CompareNode);

public:
  static CompareNode* create(NodeGraph* graph, NodeOpcode opcode, IrCompareCondition condition,
                             NodeValueType operandType,
                             SourceLocation location = SourceLocation());

  IrCompareCondition getCondition() const { return condition_; }
  NodeValueType getOperandType() const { return operandType_; }
  // Type lowering widens the operand type to the register type (v2i16, a four-lane
  // vector); only creation insists on one lane.
  void setOperandType(NodeValueType type) { operandType_ = type; }
  bool combinesWithOr() const { return combineOr_ != 0; }
  void setCombineWithOr(bool combine) { combineOr_ = combine ? 1 : 0; }

  Node* clone() const override;
  bool equals(const Node* other) const override;
  std::uint32_t hash() const override;
  void printName(OutputStream& stream) const override;
  void printOperand(std::uint32_t input, OutputStream& stream) const override;
  void validate() const override;

private:
  CompareNode(NodeGraph* graph, NodeOpcode opcode, IrCompareCondition condition,
              NodeValueType operandType, SourceLocation location);

  IrCompareCondition condition_;
  NodeValueType operandType_;
  std::uint8_t combineOr_ = 0;
};

// A constant value of four lanes; only the lanes of its type count.
class ImmediateNode : public Node {
  VORNA_NODE_CLASS(ImmediateNode);

public:
  NodeValueType getResultType() const { return resultType_; }
  bool isOutputTypeMutable(std::uint32_t output) const override { return output == 0; }
  void setOutputType(std::uint32_t output, NodeValueType type) override;

protected:
  ImmediateNode(NodeGraph* graph, NodeOpcode opcode, NodeValueType type, SourceLocation location);
  std::uint32_t getUsedLaneCount() const;

  NodeValueType resultType_;
};

class IntImmediateNode final : public ImmediateNode {
  VORNA_NODE_CLASS(IntImmediateNode);

public:
  static IntImmediateNode* create(NodeGraph* graph, NodeValueType type,
                                  SourceLocation location = SourceLocation());

  IntegerConstant& getLane(std::uint32_t lane);
  const IntegerConstant& getLane(std::uint32_t lane) const;
  void setAllLanes(const IntegerConstant& value);

  Node* clone() const override;
  bool equals(const Node* other) const override;
  std::uint32_t hash() const override;
  void printName(OutputStream& stream) const override;

private:
  IntImmediateNode(NodeGraph* graph, NodeValueType type, SourceLocation location);

  IntegerConstant lanes_[4];
};

class FloatImmediateNode final : public ImmediateNode {
  VORNA_NODE_CLASS(FloatImmediateNode);

public:
  static FloatImmediateNode* create(NodeGraph* graph, NodeValueType type,
                                    SourceLocation location = SourceLocation());

  FloatConstant& getLane(std::uint32_t lane);
  const FloatConstant& getLane(std::uint32_t lane) const;
  void setAllLanes(const FloatConstant& value);

  Node* clone() const override;
  bool equals(const Node* other) const override;
  std::uint32_t hash() const override;
  void printName(OutputStream& stream) const override;

private:
  FloatImmediateNode(NodeGraph* graph, NodeValueType type, SourceLocation location);

  FloatConstant lanes_[4];
};

}  // namespace vorna
