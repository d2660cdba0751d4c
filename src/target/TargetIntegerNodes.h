// The GPU's scalar node classes: bitwise operations, integer multiply-adds, moves,
// subtract-and-test, float-to-integer conversion and register aliases.
#pragma once

#include <cstdint>

#include "nodes/Node.h"
#include "target/TargetNodeVocabulary.h"

namespace vorna {

// And, Or, Xor, Shl, Asr, Shr, Rlp on two inputs, Not on one.
class TargetBitwiseNode final : public Node {
  VORNA_NODE_CLASS(TargetBitwiseNode);

public:
  static TargetBitwiseNode* create(NodeGraph* graph, NodeOpcode opcode, NodeValueType type,
                                   SourceLocation location = SourceLocation());

  bool invertsSecondInput() const { return invert_ != 0; }
  void setInvertSecondInput(bool invert) { invert_ = invert ? 1 : 0; }
  bool isPartial() const { return partial_ != 0; }
  void setPartial(bool partial) { partial_ = partial ? 1 : 0; }

  Node* clone() const override;
  bool equals(const Node* other) const override;
  std::uint32_t hash() const override;
  bool isOutputTypeMutable(std::uint32_t output) const override { return output == 0; }
  void setOutputType(std::uint32_t output, NodeValueType type) override;
  void printName(OutputStream& stream) const override;
  void printOperand(std::uint32_t input, OutputStream& stream) const override;
  void validate() const override;

private:
  TargetBitwiseNode(NodeGraph* graph, NodeOpcode opcode, NodeValueType type,
                    SourceLocation location);

  NodeValueType outputType_;
  std::uint8_t invert_ = 0;
  std::uint8_t partial_ = 0;
};

// 16-bit multiply-add of sources 0, 1 and 2 into a v2i16.
class Ima16 final : public Node {
  VORNA_NODE_CLASS(Ima16);

public:
  // Source formats of inputs 1 and 2.
  enum Format : std::uint32_t { U16 = 0, U8 = 1, S8 = 2, O8 = 3 };

  static Ima16* create(NodeGraph* graph, SourceLocation location = SourceLocation());

  bool negatesSource2() const { return negate2_ != 0; }
  void setNegateSource2(bool negate) { negate2_ = negate ? 1 : 0; }
  // Source 1 or 2: the byte select of an 8-bit format (0 low, 2 high) and the format.
  std::uint32_t getByteSelect(std::uint32_t source) const;
  void setByteSelect(std::uint32_t source, std::uint32_t select);
  std::uint32_t getFormat(std::uint32_t source) const;
  void setFormat(std::uint32_t source, std::uint32_t format);

  Node* clone() const override;
  // Only the negate flag takes part: the creators leave formats and selects 0.
  bool equals(const Node* other) const override;
  std::uint32_t hash() const override;
  void printName(OutputStream& stream) const override;
  void printOperand(std::uint32_t input, OutputStream& stream) const override;
  void validate() const override;

private:
  explicit Ima16(NodeGraph* graph, SourceLocation location);

  std::uint8_t negate2_ = 0;
  std::uint32_t byteSelects_[2] = {0, 0};
  std::uint32_t formats_[2] = {0, 0};
};

// 32-bit multiply-add with negatable sources 1 and 2.
class Ima32 final : public Node {
  VORNA_NODE_CLASS(Ima32);

public:
  static Ima32* create(NodeGraph* graph, bool step2, bool isSigned,
                       SourceLocation location = SourceLocation());

  bool negatesSource(std::uint32_t source) const;
  void setNegateSource(std::uint32_t source, bool negate);
  bool isStep2() const { return step_ != 0; }
  bool isSigned() const { return signed_ != 0; }

  Node* clone() const override;
  bool equals(const Node* other) const override;
  std::uint32_t hash() const override;
  void printName(OutputStream& stream) const override;
  void printOperand(std::uint32_t input, OutputStream& stream) const override;
  void validate() const override;

private:
  Ima32(NodeGraph* graph, bool step2, bool isSigned, SourceLocation location);

  std::uint8_t negate1_ = 0;
  std::uint8_t negate2_ = 0;
  std::uint8_t step_;
  std::uint8_t signed_;
};

// Integer multiply-add with a 32-bit addend; each source reads one 16-bit half.
class Imae final : public Node {
  VORNA_NODE_CLASS(Imae);

public:
  // The format of source 2.
  enum Format : std::uint32_t { U32 = 0, Z16 = 1, S16 = 2 };
  // Half selects of the sources.
  static constexpr std::uint32_t LOW_HALF = 0;
  static constexpr std::uint32_t HIGH_HALF = 2;

  static Imae* create(NodeGraph* graph, bool isSigned, std::uint32_t format2,
                      SourceLocation location = SourceLocation());

  bool isSigned() const { return signed_ != 0; }
  std::uint32_t getFormat2() const { return format2_; }
  std::uint32_t getHalfSelect(std::uint32_t source) const;
  void setHalfSelect(std::uint32_t source, std::uint32_t select);

  Node* clone() const override;
  bool equals(const Node* other) const override;
  std::uint32_t hash() const override;
  void printName(OutputStream& stream) const override;
  void printOperand(std::uint32_t input, OutputStream& stream) const override;
  void validate() const override;

private:
  Imae(NodeGraph* graph, bool isSigned, std::uint32_t format2, SourceLocation location);

  std::uint8_t signed_;
  std::uint32_t format2_;
  std::uint32_t halfSelects_[3] = {LOW_HALF, LOW_HALF, LOW_HALF};
};

// A plain register move; the source type counts only for equality and hashing.
class Mov final : public Node {
  VORNA_NODE_CLASS(Mov);

public:
  static Mov* create(NodeGraph* graph, NodeOpcode opcode, NodeValueType sourceType,
                     NodeValueType outputType, SourceLocation location = SourceLocation());

  NodeValueType getSourceType() const { return sourceType_; }

  Node* clone() const override;
  bool equals(const Node* other) const override;
  std::uint32_t hash() const override;
  void printName(OutputStream& stream) const override;
  void validate() const override;

private:
  Mov(NodeGraph* graph, NodeValueType sourceType, NodeValueType outputType,
      SourceLocation location);

  NodeValueType outputType_;
  NodeValueType sourceType_;
};

// Subtracts input 1 from input 0 and tests the difference into a pred; a connected input 2
// is a pred combined by AND, or by OR when the flag is set.
class TargetSubtractNode final : public Node {
  VORNA_NODE_CLASS(TargetSubtractNode);

public:
  static TargetSubtractNode* create(NodeGraph* graph, NodeOpcode opcode, TestCondition condition,
                                    NodeValueType operandType,
                                    SourceLocation location = SourceLocation());

  NodeValueType getOperandType() const { return operandType_; }
  TestCondition getCondition() const { return condition_; }
  bool combinesWithOr() const { return combineOr_ != 0; }
  void setCombineWithOr(bool combine) { combineOr_ = combine ? 1 : 0; }

  Node* clone() const override;
  bool equals(const Node* other) const override;
  std::uint32_t hash() const override;
  void printName(OutputStream& stream) const override;
  void printOperand(std::uint32_t input, OutputStream& stream) const override;
  void validate() const override;

private:
  TargetSubtractNode(NodeGraph* graph, NodeOpcode opcode, TestCondition condition,
                     NodeValueType operandType, SourceLocation location);

  NodeValueType operandType_;
  TestCondition condition_;
  std::uint8_t combineOr_ = 0;
};

class FloatToInt final : public Node {
  VORNA_NODE_CLASS(FloatToInt);

public:
  static FloatToInt* create(NodeGraph* graph, bool isSigned,
                            SourceLocation location = SourceLocation());

  bool isSigned() const { return signed_ != 0; }

  Node* clone() const override;
  bool equals(const Node* other) const override;
  std::uint32_t hash() const override;
  void printName(OutputStream& stream) const override;
  void validate() const override;

private:
  FloatToInt(NodeGraph* graph, bool isSigned, SourceLocation location);

  std::uint8_t signed_;
};

// Presents its input under the output type; translated as a move.
class RegAlias final : public Node {
  VORNA_NODE_CLASS(RegAlias);

public:
  static RegAlias* create(NodeGraph* graph, NodeValueType type,
                          SourceLocation location = SourceLocation());

  Node* clone() const override;
  bool equals(const Node* other) const override;
  std::uint32_t hash() const override;
  void printName(OutputStream& stream) const override;
  void validate() const override;

private:
  RegAlias(NodeGraph* graph, NodeValueType type, SourceLocation location);

  NodeValueType outputType_;
};

}  // namespace vorna
