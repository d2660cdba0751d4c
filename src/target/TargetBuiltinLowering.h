// The target's side of building node graphs: pointers are 32-bit integers, type sizes come
// from the data layout, and variable addresses and built-in calls are resolved here.
#pragma once

#include "nodes/NodeGraphLowering.h"
#include "target/DataLayout.h"
#include "target/TargetBuiltinTable.h"

namespace vorna {

struct BackendState;
class IrIntrinInstruction;
class IrModule;
class ProgramResourceQueries;

class TargetBuiltinLowering final : public NodeGraphLowering {
public:
  // The compile state must be present. The resource record numbers texture reads; only
  // texture built-ins need it.
  TargetBuiltinLowering(IrModule* module, const ProgramResourceQueries* properties,
                        BackendState* state);

  NodeValueType getPointerNodeType() const override { return NodeValueType::I32; }
  std::uint32_t getPointerSize() const override { return 4; }
  std::uint32_t getTypeSize(const IrType* type) const override;
  std::uint32_t getTypeAlignment(const IrType* type) const override;
  // The leaf type, the constant byte offset and the node of the variable part of the
  // address that the index list reaches from the root variable.
  void lowerValue(LoweredAddress& out, NodeGraph& graph, IrValue* root, const IrValueList& indices,
                  ValueNodeMap& values, ProgramVariableTable& variables,
                  SourceLocation location) override;
  // The nodes of a call of a target built-in; the result is output 0 of the last node.
  NodeRef lowerBuiltinCall(NodeGraph& graph, IrInstruction* instruction, ValueNodeMap& values,
                           ProgramVariableTable& variables) override;

  IrModule* getModule() const { return module_; }
  const ProgramResourceQueries* getProgramProperties() const { return properties_; }
  BackendState* getBackendState() const { return state_; }
  const TargetBuiltinTable& getBuiltinTable() const { return builtins_; }

private:
  // What one built-in translation reads: the call, the builder's maps, the graph.
  struct CallContext;

  NodeRef lowerBlend(CallContext& call, TargetBuiltin id);
  NodeRef lowerSpecialRegisterRead(CallContext& call, TargetBuiltin id);
  NodeRef lowerScaledConversion(CallContext& call);
  NodeRef lowerSaturatingArithmetic(CallContext& call, TargetBuiltin id);
  NodeRef lowerSamplerSetup(CallContext& call, TargetBuiltin id);
  NodeRef lowerSinfTexture(CallContext& call, TargetBuiltin id);
  NodeRef lowerRawTexture(CallContext& call, TargetBuiltin id);

  IrModule* module_;
  const ProgramResourceQueries* properties_;
  BackendState* state_;
  DataLayout layout_;
  // The ids are the checksums of the names, the same in every table of the target.
  TargetBuiltinTable builtins_;
};

// A new lowering object in module memory.
TargetBuiltinLowering* createTargetBuiltinLowering(IrModule* module,
                                                   const ProgramResourceQueries* properties,
                                                   BackendState* state);

}  // namespace vorna
