// The GPU's vector node classes: vector ALU operations, vector tests, the special move
// and the vector pack and unpack.
#pragma once

#include <cstdint>

#include "nodes/OperationNode.h"
#include "target/TargetNodeVocabulary.h"

namespace vorna {

// One vector ALU operation (VMov to VMovc) with 1, 2 or 3 operands by opcode.
class VectorAluNode final : public OperationNode {
  VORNA_NODE_CLASS(VectorAluNode);

public:
  static VectorAluNode* create1(NodeGraph* graph, NodeOpcode opcode, NodeValueType operandType0,
                                NodeValueType outputType,
                                SourceLocation location = SourceLocation());
  static VectorAluNode* create2(NodeGraph* graph, NodeOpcode opcode, NodeValueType operandType0,
                                NodeValueType operandType1, NodeValueType outputType,
                                SourceLocation location = SourceLocation());
  static VectorAluNode* create3(NodeGraph* graph, NodeOpcode opcode, NodeValueType operandType0,
                                NodeValueType operandType1, NodeValueType operandType2,
                                NodeValueType outputType,
                                SourceLocation location = SourceLocation());
  // Every operand type and the output type are `type`.
  static VectorAluNode* createUniform(NodeGraph* graph, NodeOpcode opcode, NodeValueType type,
                                      SourceLocation location = SourceLocation());

  // Turns VDp, VDp3 or VDp2 into its clip form writing clip plane `index`.
  void setClip(std::uint32_t index);
  std::uint32_t getClipIndex() const { return clipIndex_; }
  NodeValueType getOutputTypeField() const { return outputType_; }
  NodeValueType getOperandType(std::uint32_t operand) const;
  void setOperandType(std::uint32_t operand, NodeValueType type);
  TestCondition getRel() const { return rel_; }
  void setRel(TestCondition rel) { rel_ = rel; }
  bool isNormalizing() const { return norm_ != 0; }
  void setNormalizing(bool norm) { norm_ = norm ? 1 : 0; }
  bool isSourceSigned() const { return sourceSigned_ != 0; }
  void setSourceSigned(bool isSigned) { sourceSigned_ = isSigned ? 1 : 0; }
  bool isDestinationSigned() const { return destinationSigned_ != 0; }
  void setDestinationSigned(bool isSigned) { destinationSigned_ = isSigned ? 1 : 0; }

  Node* clone() const override;
  bool equals(const Node* other) const override;
  std::uint32_t hash() const override;
  bool isOutputTypeMutable(std::uint32_t output) const override;
  void setOutputType(std::uint32_t output, NodeValueType type) override;
  void printName(OutputStream& stream) const override;
  void printOperand(std::uint32_t input, OutputStream& stream) const override;
  void validate() const override;
  bool isOperandLaneRead(std::uint32_t operand, std::uint32_t lane) const override;
  NodeValueType getInputType(std::uint32_t input) const override;

private:
  VectorAluNode(NodeGraph* graph, NodeOpcode opcode, NodeValueType operandType0,
                NodeValueType operandType1, NodeValueType operandType2, NodeValueType outputType,
                SourceLocation location);

  NodeValueType outputType_;
  NodeValueType operandTypes_[3];
  std::uint32_t clipIndex_ = 0;
  TestCondition rel_ = TestCondition::TRUE;
  std::uint8_t norm_ = 0;
  std::uint8_t sourceSigned_ = 0;
  std::uint8_t destinationSigned_ = 0;
};

// Tests the result of a machine vector operation on two operands into a pred
// (VTest), a lane mask of the operand type (VTestMask) or a byte mask (VTestByteMask); a
// connected pass-through is a pred combined by AND, or by OR when the flag is set.
class VectorTestNode final : public OperationNode {
  VORNA_NODE_CLASS(VectorTestNode);

public:
  static VectorTestNode* create(NodeGraph* graph, NodeOpcode opcode, NodeValueType operandType,
                                std::uint32_t op, TestCondition rel,
                                SourceLocation location = SourceLocation());

  NodeValueType getOperandType() const { return operandType_; }
  std::uint32_t getOp() const { return op_; }
  TestCondition getRel() const { return rel_; }
  void setRel(TestCondition rel) { rel_ = rel; }
  bool combinesWithOr() const { return combineOr_ != 0; }
  void setCombineWithOr(bool combine) { combineOr_ = combine ? 1 : 0; }

  Node* clone() const override;
  bool equals(const Node* other) const override;
  std::uint32_t hash() const override;
  void printName(OutputStream& stream) const override;
  void printOperand(std::uint32_t input, OutputStream& stream) const override;
  void validate() const override;
  bool isOperandLaneRead(std::uint32_t operand, std::uint32_t lane) const override;
  NodeValueType getInputType(std::uint32_t input) const override;

private:
  VectorTestNode(NodeGraph* graph, NodeOpcode opcode, NodeValueType operandType,
                 NodeValueType outputType, std::uint32_t op, TestCondition rel,
                 SourceLocation location);

  NodeValueType outputType_;
  NodeValueType operandType_;
  std::uint32_t op_;
  TestCondition rel_;
  std::uint8_t combineOr_ = 0;
};

// A vector move whose lanes come from the operand's swizzle or from constants.
class MovSpecialNode final : public OperationNode {
  VORNA_NODE_CLASS(MovSpecialNode);

public:
  static MovSpecialNode* create(NodeGraph* graph, NodeValueType operandType,
                                NodeValueType outputType,
                                SourceLocation location = SourceLocation());

  MovSpecialLane getLaneSource(std::uint32_t lane) const;
  void setLaneSource(std::uint32_t lane, MovSpecialLane source);

  Node* clone() const override;
  bool equals(const Node* other) const override;
  std::uint32_t hash() const override;
  bool isOutputTypeMutable(std::uint32_t output) const override;
  void setOutputType(std::uint32_t output, NodeValueType type) override;
  void printName(OutputStream& stream) const override;
  void printOperand(std::uint32_t input, OutputStream& stream) const override;
  void validate() const override;
  bool isOperandLaneRead(std::uint32_t operand, std::uint32_t lane) const override;
  NodeValueType getInputType(std::uint32_t input) const override;

private:
  MovSpecialNode(NodeGraph* graph, NodeValueType operandType, NodeValueType outputType,
                 SourceLocation location);

  NodeValueType outputType_;
  NodeValueType operandType_;
  NodeValueType passThroughType_;
  MovSpecialLane lanes_[4] = {};
};

// UnpackVec takes the part its lane index names out of its input (an f16 pair, or one
// f32 lane); PackVec joins four inputs into one vector.
class VectorPackNode final : public Node {
  VORNA_NODE_CLASS(VectorPackNode);

public:
  static VectorPackNode* create(NodeGraph* graph, NodeOpcode opcode, NodeValueType outputType,
                                SourceLocation location = SourceLocation());

  std::uint32_t getLaneIndex() const { return laneIndex_; }
  void setLaneIndex(std::uint32_t index) { laneIndex_ = index; }

  Node* clone() const override;
  bool equals(const Node* other) const override;
  std::uint32_t hash() const override;
  void printName(OutputStream& stream) const override;
  void printOperand(std::uint32_t input, OutputStream& stream) const override;
  void validate() const override;

private:
  VectorPackNode(NodeGraph* graph, NodeOpcode opcode, NodeValueType outputType,
                 SourceLocation location);

  NodeValueType outputType_;
  std::uint32_t laneIndex_ = 0;
};

}  // namespace vorna
