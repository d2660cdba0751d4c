// The blend nodes: the machine's sum-of-products operations (Sop2, Sop3, the write-masked
// SopWM) and its 8-bit integer multiply-add (Ima8).
#pragma once

#include <cstdint>

#include "nodes/OperationNode.h"
#include "target/TargetNodeVocabulary.h"

namespace vorna {

// How the two products of a blend combine.
enum class BlendOperation : std::uint32_t { ADD = 0, SUBTRACT = 1, MINIMUM = 2, MAXIMUM = 3 };

// The printed names of factor codes: the complemented name, or null where a code has none
// (also for codes outside the table).
const char* getBlendFactorName(std::uint32_t factor, bool complemented);
// Kept apart from getBlendFactorName because Sop3 has its own table of factor names. Null is a
// normal answer here too, so test the result before printing it.
const char* getSop3FactorName(std::uint32_t factor, bool complemented);
// Takes no complement argument: an Ima8 keeps its complement flags in complements_, apart from the
// selector codes.
const char* getIma8SourceName(std::uint32_t source);

// The factors and complement flags of one channel group (rgb or alpha).
struct BlendChannel {
  // The operation and both factors have no default, so a BlendChannel declared without an
  // initializer holds indeterminate values in them. Brace it as {operation, factor1, factor2} and
  // the two complement flags still start at 0.
  BlendOperation operation;
  std::uint32_t factor1;
  std::uint32_t factor2;
  // Belongs to factor1 as complement2 belongs to factor2. The create functions take no complement
  // flags, so a caller sets them afterwards through rgb() or alpha().
  std::uint8_t complement1 = 0;
  std::uint8_t complement2 = 0;
};

// source 1 x factor combined with source 2 x factor, per rgb and alpha.
class Sop2 final : public Node {
  VORNA_NODE_CLASS(Sop2);

public:
  // Each channel group gets its own operation and factor pair. The complement and extra flags are
  // not parameters; set them on the returned node when they should differ from 0.
  static Sop2* create(NodeGraph* graph, NodeValueType source1Type, NodeValueType source2Type,
                      BlendOperation rgbOperation, std::uint32_t rgbFactor1,
                      std::uint32_t rgbFactor2, BlendOperation alphaOperation,
                      std::uint32_t alphaFactor1, std::uint32_t alphaFactor2,
                      NodeValueType outputType, SourceLocation location = SourceLocation());

  // Hands out the stored channel itself, so a write through the reference changes this node at
  // once, with no check at this point.
  BlendChannel& rgb() { return rgb_; }
  BlendChannel& alpha() { return alpha_; }
  const BlendChannel& rgb() const { return rgb_; }
  const BlendChannel& alpha() const { return alpha_; }
  // Two source types are stored, and the class declares no setter for them; only the output type
  // has one.
  NodeValueType getSourceType(std::uint32_t source) const;
  std::uint8_t getRgbExtraFlag() const { return rgbExtra_; }
  // Stores the byte exactly as given, unlike the complement setters of SopWM, which reduce their
  // argument to 0 or 1.
  void setRgbExtraFlag(std::uint8_t flag) { rgbExtra_ = flag; }
  std::uint8_t getAlphaExtraFlag() const { return alphaExtra_; }
  void setAlphaExtraFlag(std::uint8_t flag) { alphaExtra_ = flag; }

  Node* clone() const override;
  bool equals(const Node* other) const override;
  std::uint32_t hash() const override;
  // The node stores a single output type, so output 0 may be retyped and any other index answers
  // false.
  bool isOutputTypeMutable(std::uint32_t output) const override { return output == 0; }
  void setOutputType(std::uint32_t output, NodeValueType type) override;
  void printName(OutputStream& stream) const override;
  void printOperand(std::uint32_t input, OutputStream& stream) const override;
  void validate() const override;

private:
  // Takes whole channels, so complement flags can travel with the operation and factors, which the
  // parameter list of create cannot carry.
  Sop2(NodeGraph* graph, NodeValueType source1Type, NodeValueType source2Type,
       const BlendChannel& rgb, const BlendChannel& alpha, NodeValueType outputType,
       SourceLocation location);

  NodeValueType outputType_;
  NodeValueType sourceTypes_[2];
  BlendChannel rgb_;
  BlendChannel alpha_;
  // Neither extra flag is a constructor parameter, so code that builds a full copy has to carry
  // both over separately.
  std::uint8_t rgbExtra_ = 0;
  std::uint8_t alphaExtra_ = 0;
};

// The three-source form; only add and subtract, and a mode the machine takes as it is.
class Sop3 final : public Node {
  VORNA_NODE_CLASS(Sop3);

public:
  // The third source brings a type but no factor, since a BlendChannel has room for two factors
  // only. The BlendOperation type also admits MINIMUM and MAXIMUM, which this form does not take,
  // so pass ADD or SUBTRACT.
  static Sop3* create(NodeGraph* graph, NodeValueType source1Type, NodeValueType source2Type,
                      NodeValueType source3Type, BlendOperation rgbOperation,
                      std::uint32_t rgbFactor1, std::uint32_t rgbFactor2,
                      BlendOperation alphaOperation, std::uint32_t alphaFactor1,
                      std::uint32_t alphaFactor2, NodeValueType outputType,
                      SourceLocation location = SourceLocation());

  BlendChannel& rgb() { return rgb_; }
  BlendChannel& alpha() { return alpha_; }
  const BlendChannel& rgb() const { return rgb_; }
  const BlendChannel& alpha() const { return alpha_; }
  NodeValueType getSourceType(std::uint32_t source) const;
  std::uint32_t getMode() const { return mode_; }
  // Stores the code unchanged and without a range check.
  void setMode(std::uint32_t mode) { mode_ = mode; }
  std::uint8_t getRgbExtraFlag() const { return rgbExtra_; }
  void setRgbExtraFlag(std::uint8_t flag) { rgbExtra_ = flag; }
  std::uint8_t getAlphaExtraFlag() const { return alphaExtra_; }
  void setAlphaExtraFlag(std::uint8_t flag) { alphaExtra_ = flag; }

  Node* clone() const override;
  bool equals(const Node* other) const override;
  std::uint32_t hash() const override;
  bool isOutputTypeMutable(std::uint32_t output) const override { return output == 0; }
  void setOutputType(std::uint32_t output, NodeValueType type) override;
  void printName(OutputStream& stream) const override;
  void printOperand(std::uint32_t input, OutputStream& stream) const override;
  void validate() const override;

private:
  // The reference to an array of three makes the compiler reject an array of any other length; a
  // plain pointer parameter would lose that check.
  Sop3(NodeGraph* graph, const NodeValueType (&sourceTypes)[3], const BlendChannel& rgb,
       const BlendChannel& alpha, NodeValueType outputType, SourceLocation location);

  NodeValueType outputType_;
  NodeValueType sourceTypes_[3];
  BlendChannel rgb_;
  BlendChannel alpha_;
  // Starts at 0 and is not a constructor parameter, so a new node has mode 0 until setMode is
  // called, and a copy needs the mode set as well.
  std::uint32_t mode_ = 0;
  std::uint8_t rgbExtra_ = 0;
  std::uint8_t alphaExtra_ = 0;
};

// The write-masked blend: one factor pair for all lanes, separate rgb and alpha
// operations, and a pass-through input.
class SopWM final : public WriteMaskNode {
  VORNA_NODE_CLASS(SopWM);

public:
  // Takes one operation although the node stores one for rgb and one for alpha. To make them
  // differ, call setRgbOperation or setAlphaOperation on the result: setAlphaOperation(MAXIMUM)
  // leaves the rgb operation as it was.
  static SopWM* create(NodeGraph* graph, NodeValueType source1Type, NodeValueType source2Type,
                       std::uint32_t factor1, std::uint32_t factor2, BlendOperation operation,
                       NodeValueType outputType, SourceLocation location = SourceLocation());

  NodeValueType getSourceType(std::uint32_t source) const;
  // The factors have getters but no setters; a different factor pair calls for a new node.
  std::uint32_t getFactor1() const { return factor1_; }
  std::uint32_t getFactor2() const { return factor2_; }
  bool complementsFactor1() const { return complement1_ != 0; }
  // Reduces the flag to exactly 0 or 1, so equal settings are also equal bytes when they are
  // compared or hashed.
  void setComplementFactor1(bool complement) { complement1_ = complement ? 1 : 0; }
  bool complementsFactor2() const { return complement2_ != 0; }
  void setComplementFactor2(bool complement) { complement2_ = complement ? 1 : 0; }
  BlendOperation getRgbOperation() const { return rgbOperation_; }
  void setRgbOperation(BlendOperation operation) { rgbOperation_ = operation; }
  BlendOperation getAlphaOperation() const { return alphaOperation_; }
  void setAlphaOperation(BlendOperation operation) { alphaOperation_ = operation; }

  Node* clone() const override;
  bool equals(const Node* other) const override;
  std::uint32_t hash() const override;
  bool isOutputTypeMutable(std::uint32_t output) const override { return output == 0; }
  void setOutputType(std::uint32_t output, NodeValueType type) override;
  void printName(OutputStream& stream) const override;
  void printOperand(std::uint32_t input, OutputStream& stream) const override;
  void validate() const override;

private:
  SopWM(NodeGraph* graph, NodeValueType source1Type, NodeValueType source2Type,
        std::uint32_t factor1, std::uint32_t factor2, BlendOperation operation,
        NodeValueType outputType, SourceLocation location);

  NodeValueType outputType_;
  NodeValueType sourceTypes_[2];
  // One flag per factor, valid for all lanes, where Sop2 and Sop3 keep a pair for each channel
  // group.
  std::uint8_t complement1_ = 0;
  std::uint8_t complement2_ = 0;
  std::uint32_t factor1_;
  std::uint32_t factor2_;
  // The operations have no default here, so the constructor must fill both from its single
  // operation argument.
  BlendOperation rgbOperation_;
  BlendOperation alphaOperation_;
};

// term 0 + term 1 x term 2 on 8-bit lanes; each term is a selected source or its
// complement, term 0 may be negated and the result saturated.
class Ima8 final : public Node {
  VORNA_NODE_CLASS(Ima8);

public:
  // There are more flags than selectors, so a flag index is not a selector index: flags run from 0
  // to 5, selectors from 0 to 3.
  static constexpr std::uint32_t COMPLEMENT_FLAGS = 6;
  static constexpr std::uint32_t SELECTORS = 4;

  // Takes no value types, as the output type has a fixed start value. Saturation, negation and
  // complements all start off and are switched on through the setters.
  static Ima8* create(NodeGraph* graph, std::uint32_t selector0, std::uint32_t selector1,
                      std::uint32_t selector2, std::uint32_t selector3,
                      SourceLocation location = SourceLocation());

  bool isSaturating() const { return saturate_ != 0; }
  void setSaturating(bool saturate) { saturate_ = saturate ? 1 : 0; }
  bool negatesTerm0() const { return negate_ != 0; }
  void setNegateTerm0(bool negate) { negate_ = negate ? 1 : 0; }
  // The flag indexes complements_, so it must lie in 0 to 5.
  bool isComplemented(std::uint32_t flag) const;
  void setComplemented(std::uint32_t flag, bool complement);
  // The index must lie in 0 to 3. No setter is declared, so selectors are chosen when the node is
  // created.
  std::uint32_t getSelector(std::uint32_t index) const;

  Node* clone() const override;
  bool equals(const Node* other) const override;
  std::uint32_t hash() const override;
  bool isOutputTypeMutable(std::uint32_t output) const override { return output == 0; }
  void setOutputType(std::uint32_t output, NodeValueType type) override;
  void printName(OutputStream& stream) const override;
  void printOperand(std::uint32_t input, OutputStream& stream) const override;
  void validate() const override;

private:
  Ima8(NodeGraph* graph, const std::uint32_t (&selectors)[SELECTORS], SourceLocation location);

  // Not a constructor parameter: each node starts as V4I8, and a copy of a retyped node needs its
  // type set again.
  NodeValueType outputType_ = NodeValueType::V4I8;
  std::uint8_t saturate_ = 0;
  std::uint8_t negate_ = 0;
  // The empty braces clear all six flags, so no term is complemented until setComplemented is
  // called.
  std::uint8_t complements_[COMPLEMENT_FLAGS] = {};
  // Has no initializer, so the constructor must fill all four entries.
  std::uint32_t selectors_[SELECTORS];
};

}  // namespace vorna
