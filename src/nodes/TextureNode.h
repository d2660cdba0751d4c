// The agnostic texture read: coordinates, two gradients, the sampler and a void input,
// with n write-masked outputs of one type.
#pragma once

#include <cstdint>

#include "nodes/OperationNode.h"

namespace vorna {

class IrInstruction;
class IrSamplerType;

class TextureNode final : public WriteMaskNode {
  VORNA_NODE_CLASS(TextureNode);

public:
  static constexpr std::uint32_t COORDINATE_INPUT = 0;
  static constexpr std::uint32_t GRADIENT_X_INPUT = 1;
  static constexpr std::uint32_t GRADIENT_Y_INPUT = 2;
  static constexpr std::uint32_t SAMPLER_INPUT = 3;
  static constexpr std::uint32_t INPUT_COUNT = 5;

  static TextureNode* create(NodeGraph* graph, NodeOpcode opcode, NodeValueType type,
                             NodeValueType coordinateType, IrSamplerType* samplerType,
                             IrInstruction* instruction, bool pcf, SourceLocation location,
                             std::uint32_t outputCount);
  ~TextureNode() override;

  IrSamplerType* getSamplerType() const { return samplerType_; }
  IrInstruction* getInstruction() const { return instruction_; }
  NodeValueType getCoordinateLaneType() const { return coordinateLaneType_; }
  // Stores the lane type of the given type.
  void setCoordinateType(NodeValueType type);
  bool isPcf() const { return pcf_ != 0; }
  // texldb and texldr 4; otherwise the sampler's coordinates, plus 1 for texldp and 1
  // with pcf.
  std::uint32_t getCoordinateLaneCount() const;

  bool isOperandLaneRead(std::uint32_t input, std::uint32_t lane) const;
  NodeValueType getInputType(std::uint32_t input) const;

  Node* clone() const override;
  bool equals(const Node* other) const override;
  std::uint32_t hash() const override;
  bool isOutputTypeMutable(std::uint32_t) const override { return true; }
  void setOutputType(std::uint32_t output, NodeValueType type) override;
  void printName(OutputStream& stream) const override;
  void printOperand(std::uint32_t input, OutputStream& stream) const override;
  void validate() const override;

private:
  TextureNode(NodeGraph* graph, NodeOpcode opcode, NodeValueType coordinateType,
              IrSamplerType* samplerType, IrInstruction* instruction, bool pcf,
              SourceLocation location, std::uint32_t outputCount);

  NodeValueType* types_ = nullptr;
  IrSamplerType* samplerType_;
  IrInstruction* instruction_;
  NodeValueType coordinateLaneType_;
  std::uint8_t pcf_;
};

}  // namespace vorna
