// "select instructions (t)": replaces the agnostic arithmetic, conversion, compare,
// conditional-move, texture, clip-output and memory nodes by the GPU's own nodes.
#pragma once

#include <cstdint>

#include "nodes/NodeTransform.h"
#include "nodes/Node.h"
#include "support/Containers.h"
#include "support/IdWorklist.h"

namespace vorna {

class ArithmeticNode;
class BitwiseNode;
class CmovNode;
class CompareNode;
class ConvertNode;
class MemLoadNode;
class MemStoreNode;
class OperationNode;
class ProgramResourceQueries;
class TargetTextureSampleNode;
class TextureNode;
class UnaryNode;
class WriteVariableNode;

class SelectInstructionsTransform final : public NodeTransform {
public:
  static constexpr const char* DISPLAY_NAME = "select instructions (t)";
  static constexpr const char* KEY = "selectinstructions";

  // Selects the whole graph; always true (an unsupported shape is an internal error).
  bool run(NodeGraph& graph) override;

  // Widens a move's type to the register shape, then queues the node when its class is
  // one that selection rewrites.
  void enqueue(Node* node);

  const ProgramResourceQueries* getProgramResources() const { return resources_; }
  bool usesVmovForF16ToF32() const { return useVmovForF16ToF32_; }

private:
  template <typename T, typename... Args>
  friend T* makeObject(Args&&... args);

  SelectInstructionsTransform(const ProgramResourceQueries* resources, bool useVmovForF16ToF32)
      : NodeTransform(DISPLAY_NAME, KEY),
        resources_(resources),
        useVmovForF16ToF32_(useVmovForF16ToF32) {}

  NodeGraph& graph() const { return *graph_; }
  void select(Node* node);
  // Redirects the uses of output 0 to the result and deletes the node.
  void replace(Node* node, NodeRef result);
  // Folds every modifier of the operand into a new producer, which is queued in turn.
  void foldOperand(OperationNode* node, std::uint32_t operand);

  // Arithmetic.
  void selectOperationNode(ArithmeticNode* node);
  void selectFloatOperation(ArithmeticNode* node);
  void selectBlendArithmetic(ArithmeticNode* node);
  void selectByteArithmetic(ArithmeticNode* node, NodeOpcode opcode);
  void selectShortArithmetic(ArithmeticNode* node, NodeOpcode opcode);
  void selectWordArithmetic(ArithmeticNode* node, NodeOpcode opcode);
  void selectByteOrFixedMove(UnaryNode* node);
  void selectShortMove(UnaryNode* node);
  void selectWordMove(UnaryNode* node);
  // The shared end of the 8-bit, fixed-point and 16-bit moves.
  NodeRef finishPackedMove(UnaryNode* node, NodeRef value);
  void selectBitwiseOperation(BitwiseNode* node);
  void selectConversion(ConvertNode* node);
  void selectIntegerCompare(CompareNode* node);
  void selectFloatCompare(CompareNode* node);
  void selectFloatCmov(CmovNode* node);

  // Texture reads, clip outputs and memory.
  void selectTextureRead(TextureNode* node);
  TargetTextureSampleNode* selectPlainTextureRead(TextureNode* node, NodeOpcode opcode,
                                                  std::uint32_t readIndex, bool projected,
                                                  std::uint32_t dimension);
  TargetTextureSampleNode* selectPcfTextureRead(TextureNode* node, NodeOpcode opcode,
                                                std::uint32_t readIndex, bool projected,
                                                std::uint32_t dimension);
  void connectSampleInputs(TargetTextureSampleNode* sample, TextureNode* node);
  void selectClipDistanceWrite(WriteVariableNode* node);
  void selectMemoryLoad(MemLoadNode* node);
  void selectMemoryStore(MemStoreNode* node);
  // Connects the two address inputs of a target load or store from `first` on.
  void connectMemoryAddress(Node* target, std::uint32_t first, NodeRef address,
                            std::uint32_t byteOffset, bool threadMemory);

  // Node ids, smallest first; a node is queued at most once.
  IdWorklist<std::uint32_t> worklist_;
  NodeGraph* graph_ = nullptr;
  const ProgramResourceQueries* resources_;
  bool useVmovForF16ToF32_;
};

// A new transform over the program's resource record (texture reads), with the answer of
// the back-end option that makes f16/f32 conversions VMOVs.
void createSelectInstructionsTransform(NodeTransformRef& out,
                                       const ProgramResourceQueries* resources,
                                       bool useVmovForF16ToF32);

// A chain of VPcks converting `value` from the source to the destination type, lane group
// by lane group from lane 0: each takes the operand swizzle of `modifierNode` (identity
// without one) and the write mask of `maskNode` restricted to its group (all lanes without
// one), and passes the previous one through, the first the mask node's pass-through.
// Returns the last VPck, or the mask node's pass-through when every group is skipped.
NodeRef buildPackChain(NodeGraph& graph, NodeRef value, NodeValueType sourceType,
                       bool sourceSigned, NodeValueType destinationType, bool destinationSigned,
                       bool normalise, std::uint32_t lanesPerPack, SourceLocation location,
                       const OperationNode* modifierNode, const OperationNode* maskNode);

// Whether the value is computed from uniforms, immediates and special registers alone,
// looking `depth` producers deep; anything read from a varying says no.
bool isUniformLeafExpression(const Node* node, std::uint32_t depth);

}  // namespace vorna
