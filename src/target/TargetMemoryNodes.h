// The GPU's memory, texture-sample, texture-control and special-register node classes.
#pragma once

#include <cstdint>

#include "nodes/Node.h"
#include "target/TargetNodeVocabulary.h"

namespace vorna {

class SamplerBinding;

// The kind of address of a target load or store, printed as the third letter of its name.
enum class MemoryAccessKind : std::uint32_t {
  ABSOLUTE = 0,  // "a": shared memory and uniform buffers
  LOCAL = 1,     // "l": per-thread memory
  TEXTURE = 2,   // "t"
};

// Element size, access kind, element count and the attribute byte the translation hands
// on to the machine instruction.
class TargetMemoryNode : public Node {
  VORNA_NODE_CLASS(TargetMemoryNode);

public:
  static constexpr std::uint32_t MAX_ELEMENTS = 16;

  std::uint32_t getElementSize() const { return elementSize_; }
  MemoryAccessKind getAccessKind() const { return accessKind_; }
  std::uint32_t getElementCount() const { return elementCount_; }
  std::uint8_t getAttribute() const { return attribute_; }
  void setAttribute(std::uint8_t attribute) { attribute_ = attribute; }

protected:
  // A store takes the element values, the two address inputs and the chain and gives the
  // chain; a load takes the address and the chain and gives one value per element.
  TargetMemoryNode(NodeGraph* graph, NodeOpcode opcode, SourceLocation location,
                   const NodeValueType* outputTypes, bool isStore, std::uint32_t elementSize,
                   MemoryAccessKind accessKind, std::uint32_t elementCount,
                   std::uint8_t attribute);
  // The name's stem, kind letter, size letter, ".fetch" and the count.
  void printAccess(OutputStream& stream, const char* stem) const;
  static void checkShape(std::uint32_t elementSize, std::uint32_t elementCount);

  std::uint32_t elementSize_;
  MemoryAccessKind accessKind_;
  std::uint32_t elementCount_;
  std::uint8_t attribute_;
};

class TargetLoadNode final : public TargetMemoryNode {
  VORNA_NODE_CLASS(TargetLoadNode);

public:
  static TargetLoadNode* create(NodeGraph* graph, NodeValueType elementType,
                                std::uint32_t elementSize, MemoryAccessKind accessKind,
                                std::uint32_t elementCount, std::uint8_t attribute,
                                bool uniform, SourceLocation location = SourceLocation());

  bool isUniformLoad() const { return uniform_ != 0; }
  std::uint8_t getLoadFlag() const { return loadFlag_; }
  void setLoadFlag(std::uint8_t flag) { loadFlag_ = flag; }

  Node* clone() const override;
  // The attribute takes no part.
  bool equals(const Node* other) const override;
  std::uint32_t hash() const override;
  bool isOutputTypeMutable(std::uint32_t) const override { return true; }
  void setOutputType(std::uint32_t output, NodeValueType type) override;
  void printName(OutputStream& stream) const override;
  void validate() const override;

private:
  TargetLoadNode(NodeGraph* graph, NodeValueType elementType, std::uint32_t elementSize,
                 MemoryAccessKind accessKind, std::uint32_t elementCount, std::uint8_t attribute,
                 bool uniform, SourceLocation location);

  NodeValueType types_[MAX_ELEMENTS];
  std::uint8_t loadFlag_ = 0;
  std::uint8_t uniform_;
};

class TargetStoreNode final : public TargetMemoryNode {
  VORNA_NODE_CLASS(TargetStoreNode);

public:
  static TargetStoreNode* create(NodeGraph* graph, std::uint32_t elementSize,
                                 MemoryAccessKind accessKind, std::uint32_t elementCount,
                                 std::uint8_t attribute,
                                 SourceLocation location = SourceLocation());

  // The first of the two address inputs, after the values.
  std::uint32_t getAddressInput() const { return elementCount_; }

  Node* clone() const override;
  bool equals(const Node* other) const override;
  std::uint32_t hash() const override;
  void printName(OutputStream& stream) const override;
  void validate() const override;

private:
  TargetStoreNode(NodeGraph* graph, std::uint32_t elementSize, MemoryAccessKind accessKind,
                  std::uint32_t elementCount, std::uint8_t attribute, SourceLocation location);
};

// A texture sample (Smp, SmpBias, SmpReplace, SmpGrad). Inputs: 0 the coordinate, 1 the
// projection divisor, 2 the level of detail, 3 and 4 the gradients, 5 to 8 the sampler's
// four texture control words.
class TargetTextureSampleNode final : public Node {
  VORNA_NODE_CLASS(TargetTextureSampleNode);

public:
  static constexpr std::uint32_t INPUT_COUNT = 9;
  enum SampleMode : std::uint32_t { PLAIN = 0, SAMPLE_INFO = 1, RAW = 2, INTEGER_RAW = 3 };
  enum Dimension : std::uint32_t { DIM_1D = 0, DIM_2D = 1, DIM_CUBE = 2 };

  // Mode 0; the outputs follow the result's lane type and lane count (0 to 4).
  static TargetTextureSampleNode* createPlain(NodeGraph* graph, NodeOpcode opcode,
                                              std::uint32_t textureReadIndex, bool projected,
                                              NodeValueType resultType, std::uint32_t laneCount,
                                              NodeValueType coordinateType, Dimension dimension,
                                              SourceLocation location = SourceLocation());
  // The .sinf, .rsd and .irsd forms.
  static TargetTextureSampleNode* createWithMode(NodeGraph* graph, NodeOpcode opcode,
                                                 std::uint32_t textureReadIndex, bool projected,
                                                 bool halfSized, SampleMode mode,
                                                 NodeValueType elementType,
                                                 std::uint32_t outputCount,
                                                 NodeValueType coordinateType,
                                                 Dimension dimension,
                                                 SourceLocation location = SourceLocation());
  ~TargetTextureSampleNode() override;

  SampleMode getSampleMode() const { return mode_; }
  std::uint32_t getTextureReadIndex() const { return textureReadIndex_; }
  bool isProjected() const { return projected_ != 0; }
  std::uint32_t getProjectionLane() const { return projectionLane_; }
  void setProjectionLane(std::uint32_t lane);
  NodeValueType getCoordinateType() const { return coordinateType_; }
  Dimension getDimension() const { return dimension_; }

  bool isInputUsed(std::uint32_t input) const;

  Node* clone() const override;
  bool equals(const Node* other) const override;
  std::uint32_t hash() const override;
  void printName(OutputStream& stream) const override;
  void printOperand(std::uint32_t input, OutputStream& stream) const override;
  void validate() const override;

private:
  TargetTextureSampleNode(NodeGraph* graph, NodeOpcode opcode, std::uint32_t textureReadIndex,
                          bool projected, SampleMode mode, NodeValueType coordinateType,
                          Dimension dimension, std::uint32_t outputCount,
                          SourceLocation location);
  // Allocates the output types, all `type`.
  static TargetTextureSampleNode* make(NodeGraph* graph, NodeOpcode opcode,
                                       std::uint32_t textureReadIndex, bool projected,
                                       SampleMode mode, NodeValueType coordinateType,
                                       Dimension dimension, std::uint32_t outputCount,
                                       NodeValueType type, SourceLocation location);
  NodeValueType getFirstOutputType() const;

  NodeValueType* types_ = nullptr;
  SampleMode mode_;
  std::uint32_t textureReadIndex_;
  std::uint8_t projected_;
  std::uint32_t projectionLane_ = 0;
  NodeValueType coordinateType_;
  Dimension dimension_;
};

// Reads one of the four texture control words of a sampler.
class LoadTexCtrlWordComponent final : public Node {
  VORNA_NODE_CLASS(LoadTexCtrlWordComponent);

public:
  static LoadTexCtrlWordComponent* create(NodeGraph* graph, SamplerBinding* binding,
                                          std::uint32_t componentIndex,
                                          SourceLocation location = SourceLocation());

  SamplerBinding* getBinding() const { return binding_; }
  std::uint32_t getComponentIndex() const { return componentIndex_; }
  bool isInputUsed(std::uint32_t) const { return true; }

  Node* clone() const override;
  bool equals(const Node* other) const override;
  std::uint32_t hash() const override;
  void printName(OutputStream& stream) const override;
  // The node has no inputs to print.
  void printOperand(std::uint32_t input, OutputStream& stream) const override;

private:
  LoadTexCtrlWordComponent(NodeGraph* graph, SamplerBinding* binding,
                           std::uint32_t componentIndex, SourceLocation location);

  SamplerBinding* binding_;
  std::uint32_t componentIndex_;
};

// Builds a sampler from four texture control words.
class KestMakeSamplerNode final : public Node {
  VORNA_NODE_CLASS(KestMakeSamplerNode);

public:
  static KestMakeSamplerNode* create(NodeGraph* graph, SourceLocation location = SourceLocation());

  bool isInputUsed(std::uint32_t) const { return true; }

  Node* clone() const override;
  // Any two are equal; their inputs tell them apart structurally.
  bool equals(const Node* other) const override;
  std::uint32_t hash() const override { return getOpcode(); }
  void printName(OutputStream& stream) const override;

private:
  KestMakeSamplerNode(NodeGraph* graph, SourceLocation location);
};

// Reads one of the core's special registers.
class SpecialRegisterReadNode final : public Node {
  VORNA_NODE_CLASS(SpecialRegisterReadNode);

public:
  static SpecialRegisterReadNode* create(NodeGraph* graph, SpecialRegister reg,
                                         NodeValueType type,
                                         SourceLocation location = SourceLocation());

  SpecialRegister getRegister() const { return register_; }

  Node* clone() const override;
  bool equals(const Node* other) const override;
  std::uint32_t hash() const override;
  bool isOutputTypeMutable(std::uint32_t) const override { return true; }
  // Its one output takes the type whatever the index.
  void setOutputType(std::uint32_t output, NodeValueType type) override;
  void printName(OutputStream& stream) const override;

private:
  SpecialRegisterReadNode(NodeGraph* graph, SpecialRegister reg, NodeValueType type,
                          SourceLocation location);

  SpecialRegister register_;
  NodeValueType outputType_;
};

}  // namespace vorna
