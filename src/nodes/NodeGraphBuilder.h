// The node graph builder: turns one IR basic block into one node graph, moving values
// across blocks through numbered registers and ordering side effects through chains.
#pragma once

#include <cstdint>

#include "nodes/NodeGraph.h"
#include "nodes/NodeGraphLowering.h"
#include "support/Containers.h"

namespace vorna {

class DiagnosticEngine;
class IrBasicBlock;
class IrInstruction;
class IrModule;
class IrType;
class IrValue;
class IrVectorConstant;
class ProgramVariableTable;

// Reads the user's source text, so that a diagnostic can underline a bracketed index.
class SourceTextReader {
public:
  virtual ~SourceTextReader() = default;
  // The character `offset` places after the location, or -1 past the end of its text.
  virtual int getCharacter(SourceLocation location, std::uint32_t offset) const = 0;
};

// How a chained node is ordered against the others: accesses of one register, one bound
// variable or one uniform conflict only among themselves; everything else conflicts with
// everything.
enum class ChainAccessCategory : std::uint8_t { REGISTER, BOUND_VARIABLE, UNIFORM, OTHER };
ChainAccessCategory getChainAccessCategory(const Node* node);

// The node type of a vector type by scalar kind and component count, and the four-lane
// one whatever the count (internal error for anything else).
NodeValueType getNodeTypeForIrType(const IrType* type);
NodeValueType getVectorNodeTypeForIrType(const IrType* type);

// The immediate node of an integer or float vector constant.
Node* materializeConstant(NodeGraphLowering& lowering, IrVectorConstant* constant,
                          NodeGraph& graph);

// The node that stands for an IR value in the block being built: the mapped node of an
// instruction of the block, an immediate for a constant, or a fresh read of the value's
// register for a PHI or an instruction of another block.
NodeRef lookupValueNode(NodeGraphLowering& lowering, IrValue* value, NodeGraph& graph,
                        ValueNodeMap& values, ProgramVariableTable& variables);

// Whether `to` consumes, directly or through further consumers, an output of `from`.
bool isReachableThroughUses(const Node* from, const Node* to);

// Whether every user of the value (through address computations) lies in the block or is
// a PHI.
bool isValueLocalToBlock(const IrValue* value, const IrBasicBlock* block);

class NodeGraphBuilder {
public:
  NodeGraphBuilder(IrModule* module, ProgramVariableTable* variables, NodeGraphLowering* lowering,
                   DiagnosticEngine* diagnostics);
  NodeGraphBuilder(const NodeGraphBuilder&) = delete;
  NodeGraphBuilder& operator=(const NodeGraphBuilder&) = delete;
  ~NodeGraphBuilder();

  // Builds the block's graph into `out`; false (and `out` empty) when an instruction cannot
  // be translated, after its diagnostic.
  bool buildBlockGraph(NodeGraphRef& out, IrBasicBlock* block);

  ProgramVariableTable& getVariableTable() const { return *variables_; }
  NodeGraphLowering& getLowering() const { return *lowering_; }
  // Lets the non-constant-index diagnostic find the brackets of the index.
  void setSourceTextReader(const SourceTextReader* reader) { sourceReader_ = reader; }

  // --- Pieces of a build, also used by the translators.
  NodeRef lookupOperand(IrValue* value);
  // Node type of a vector or pointer type, with its signedness, byte size and lane count.
  NodeValueType getNodeType(const IrType* type, bool& isSigned, std::uint32_t* byteSize = nullptr,
                            std::uint32_t* laneCount = nullptr) const;
  void orderChainedNode(Node* node, bool entryIsCandidate);
  void addChainedNode(Node* node, IrValue* root);
  // Orders a write (a store, a variable write, a call) after the reads of this block that
  // it would overwrite and that nothing orders before it yet.
  void orderAfterEarlierReads(Node* writer);
  // Adds a value to a node's chain merge, so that the node comes after its producer.
  void addOrderingInput(Node* node, NodeRef value);
  NodeRef translateInstruction(IrInstruction* instruction);

private:
  NodeGraph& graph() const { return *graph_; }
  NodeRef entryChain() const;
  // A zero i32 immediate: the offset of an access without dynamic part.
  NodeRef makeZeroOffset(SourceLocation location);

  void collectBlockLocalVariables();
  void writeEscapingValue(IrInstruction* instruction, NodeRef ref);
  void emitPhiCopies(IrBasicBlock* block);
  void connectTerminator(IrBasicBlock* block);
  void removeBundles();
  // A register write at the location, made a chain tail and ordered.
  void writeRegisterTail(std::uint32_t reg, NodeRef value, SourceLocation location);

  // Instruction translation.
  NodeRef translateUnary(IrInstruction* instruction);
  NodeRef translateBinary(IrInstruction* instruction);
  NodeRef translateShuffle(IrInstruction* instruction);
  NodeRef translateConversion(IrInstruction* instruction);
  NodeRef translateCompare(IrInstruction* instruction);
  NodeRef translateConditionalMove(IrInstruction* instruction);
  NodeRef translateIntrinsic(IrInstruction* instruction);
  NodeRef translateTerminator(IrInstruction* instruction);
  NodeRef translateCoefficientAccess(IrInstruction* instruction);
  NodeRef translateGetElement(IrInstruction* instruction);
  NodeRef translateTextureSample(IrInstruction* instruction);
  void reportNonConstantIndex(SourceLocation location);

  // Memory and call translation.
  NodeRef translateMemoryAccess(IrInstruction* instruction);
  Node* translateBoundVariableAccess(IrInstruction* instruction, IrValue* root,
                                     const IrValueList& indices);
  Node* translateUniformAccess(IrInstruction* instruction, IrValue* root,
                               const IrValueList& indices);
  Node* translateRegisterAccess(IrInstruction* instruction);
  Node* translateMemorySpaceAccess(IrInstruction* instruction);
  NodeRef translateCall(IrInstruction* instruction);
  void copyAggregate(IrValue* source, IrValue* destination, SourceLocation location);
  NodeRef loadValue(IrValue* root, const IrValueList& indices, NodeValueType type,
                    std::uint32_t size, SourceLocation location);
  void writeValue(IrValue* root, const IrValueList& indices, NodeRef value, std::uint32_t size,
                  SourceLocation location);
  std::uint32_t computeLeafIndex(IrValue* root, const IrValueList& indices) const;

  IrModule* module_;
  NodeGraphLowering* lowering_;
  ProgramVariableTable* variables_;
  DiagnosticEngine* diagnostics_;
  const SourceTextReader* sourceReader_ = nullptr;
  NodeGraphRef graph_;
  ValueNodeMap values_;
  // Chained nodes whose effect must be complete before the terminator, by node id.
  Set<std::uint32_t> chainTails_;
  // INSTA variables used only inside their block, by IR value id.
  Set<std::uint32_t> blockLocalVariables_;
  IrBasicBlock* currentBlock_ = nullptr;
};

// A new builder in module memory; the module, the table and the lowering must be given.
NodeGraphBuilder* createNodeGraphBuilder(IrModule* module, ProgramVariableTable* variables,
                                         NodeGraphLowering* lowering,
                                         DiagnosticEngine* diagnostics);

}  // namespace vorna
