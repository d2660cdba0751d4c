// What the node graph builder asks of the target: pointer node type and size, type sizes,
// the resolution of variable addresses and the translation of target built-in calls.
#pragma once

#include <cstdint>

#include "ir/AggregateAddressing.h"
#include "nodes/Node.h"
#include "support/Containers.h"
#include "support/SourceLocation.h"

namespace vorna {

class IrInstruction;
class IrType;
class IrValue;
class NodeGraph;
class ProgramVariableTable;

// The node of every translated instruction of the block being built, keyed by the IR
// value's id.
using ValueNodeMap = Map<std::uint32_t, NodeRef>;

// A resolved address: the addressed element's type, the constant byte offset, and the node
// of the variable part of the offset (null for a constant address).
struct LoweredAddress {
  IrType* leafType = nullptr;
  std::uint32_t byteOffset = 0;
  NodeRef dynamicOffset;

  void init(IrType* leaf, std::uint32_t offset, NodeRef dynamic) {
    leafType = leaf;
    byteOffset = offset;
    dynamicOffset = dynamic;
  }
};

// Implemented by the target's built-in lowering object.
class NodeGraphLowering {
public:
  virtual ~NodeGraphLowering() = default;

  virtual NodeValueType getPointerNodeType() const = 0;
  virtual std::uint32_t getPointerSize() const = 0;
  virtual std::uint32_t getTypeSize(const IrType* type) const = 0;
  // The alignment lowerValue rounds an element's offset to; a memory variable starts there
  // so that its elements stay within its own bytes. 1 for a lowering that rounds nothing.
  virtual std::uint32_t getTypeAlignment(const IrType*) const { return 1; }
  // Resolves the root variable and the index list (the format of getAddressIndexList).
  virtual void lowerValue(LoweredAddress& out, NodeGraph& graph, IrValue* root,
                          const IrValueList& indices, ValueNodeMap& values,
                          ProgramVariableTable& variables, SourceLocation location) = 0;
  // Translates an INTRIN of a target built-in; a null result is an internal error of the
  // caller's.
  virtual NodeRef lowerBuiltinCall(NodeGraph& graph, IrInstruction* instruction,
                                   ValueNodeMap& values, ProgramVariableTable& variables) = 0;
};

}  // namespace vorna
