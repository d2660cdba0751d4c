// The bases of the arithmetic, texture and target node classes: per-lane write masks and
// per-operand modifiers (swizzle, negate, absolute) with their shared equality, hashing
// and printed forms.
#pragma once

#include <cstdint>

#include "nodes/Node.h"

namespace vorna {

// Swizzle, then absolute value, then negation; identity by default.
struct OperandModifiers {
  std::uint8_t swizzle[4] = {0, 1, 2, 3};
  std::uint8_t negate = 0;
  std::uint8_t absolute = 0;

  bool hasIdentitySwizzle() const {
    return swizzle[0] == 0 && swizzle[1] == 1 && swizzle[2] == 2 && swizzle[3] == 3;
  }
};

// A node with one write-mask byte per lane of every value output, 1 when the lane is
// written; all bytes start at 1.
class WriteMaskNode : public Node {
  VORNA_NODE_CLASS(WriteMaskNode);

public:
  ~WriteMaskNode() override;

  // The four mask bytes of a value output.
  std::uint8_t* getWriteMask(std::uint32_t output);
  const std::uint8_t* getWriteMask(std::uint32_t output) const;
  bool isLaneWritten(std::uint32_t output, std::uint32_t lane) const;
  void setLaneWritten(std::uint32_t output, std::uint32_t lane, bool written);
  // Sets the four bytes of a value output at once.
  void setWriteMask(std::uint32_t output, bool x, bool y, bool z, bool w);

  // Equal mask bytes on every lane of every value output of this node's types.
  bool equalsWriteMasks(const WriteMaskNode* other) const;
  // Folds the mask bytes into the hash state.
  std::uint32_t hashWriteMasks(std::uint32_t state) const;

  // The type name, ".", and a letter per written lane or "-" per unwritten one.
  void printOutputType(std::uint32_t output, OutputStream& stream) const override;

protected:
  WriteMaskNode(NodeGraph* graph, NodeOpcode opcode, SourceLocation location,
                std::uint32_t inputCount, std::uint32_t outputCount,
                const NodeValueType* outputTypes, bool chainInput, bool chainOutput);
  void copyWriteMasksFrom(const WriteMaskNode& other);

private:
  std::uint8_t inlineMask_[4] = {1, 1, 1, 1};
  // Four bytes per value output, for nodes with two or more.
  std::uint8_t* maskArray_ = nullptr;
};

// The base of the arithmetic classes: up to three operands with modifiers, then the
// pass-through input (the lanes the write mask leaves unwritten), then the chain input
// when flagged.
class OperationNode : public WriteMaskNode {
  VORNA_NODE_CLASS(OperationNode);

public:
  static constexpr std::uint32_t MAX_OPERANDS = 3;

  // Whether operand k's lane l takes part in the result.
  virtual bool isOperandLaneRead(std::uint32_t operand, std::uint32_t lane) const = 0;
  // The value type that input i is read as.
  virtual NodeValueType getInputType(std::uint32_t input) const = 0;

  std::uint32_t getOperandCount() const { return operandCount_; }
  std::uint32_t getPassThroughIndex() const { return operandCount_; }

  // Modifiers of an input; inputs beyond the operands answer the identity.
  OperandModifiers getModifiers(std::uint32_t input) const;
  bool isNegated(std::uint32_t input) const { return getModifiers(input).negate != 0; }
  bool isAbsolute(std::uint32_t input) const { return getModifiers(input).absolute != 0; }
  std::uint8_t getSwizzleLane(std::uint32_t input, std::uint32_t lane) const;

  // Setters take an operand index (internal error beyond the operands).
  void setNegate(std::uint32_t operand, bool negate);
  void setAbsolute(std::uint32_t operand, bool absolute);
  void setSwizzle(std::uint32_t operand, std::uint8_t x, std::uint8_t y, std::uint8_t z,
                  std::uint8_t w);
  void setSwizzleLane(std::uint32_t operand, std::uint32_t lane, std::uint8_t selector);
  void setModifiers(std::uint32_t operand, const OperandModifiers& modifiers);

  // Every lane the operation reads selects itself.
  bool hasIdentitySwizzle(std::uint32_t operand) const;
  bool isOperandUnmodified(std::uint32_t operand) const;

  // Makes operand i plain by a modified copy of its immediate producer or a MOV that
  // applies the modifiers; returns the new producer of the operand.
  Node* foldOperandModifiers(std::uint32_t operand, bool foldNegate, bool foldAbsolute,
                             bool foldSwizzle);

  bool equalsOperandModifiers(const OperationNode* other) const;
  std::uint32_t hashOperandModifiers(std::uint32_t state) const;

  // An operand prints "-", "abs(", its four swizzle letters and ")".
  void printOperand(std::uint32_t input, OutputStream& stream) const override;

protected:
  OperationNode(NodeGraph* graph, NodeOpcode opcode, SourceLocation location,
                std::uint32_t inputCount, std::uint32_t outputCount,
                const NodeValueType* outputTypes, bool chainInput, bool chainOutput);
  // Masks and modifiers, for clones.
  void copyOperationStateFrom(const OperationNode& other);
  // The lanes of output 0 that the write mask sets.
  bool isResultLaneWritten(std::uint32_t lane) const { return isLaneWritten(0, lane); }
  OperandModifiers& modifiersOf(std::uint32_t operand);

private:
  std::uint32_t operandCount_;
  OperandModifiers modifiers_[MAX_OPERANDS];
};

// Exchanges inputs 0 and 1 of the node together with their operand modifiers.
void swapOperands01(OperationNode& node);

// Writes the four swizzle selectors as letters.
void printSwizzle(OutputStream& stream, const OperandModifiers& modifiers);

}  // namespace vorna
