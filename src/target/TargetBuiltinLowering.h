// The target's side of building node graphs: pointers are 32-bit integers, type sizes come
// from the data layout, and variable addresses and built-in calls are resolved here.
#pragma once

#include "nodes/NodeGraphLowering.h"
#include "target/DataLayout.h"

namespace vorna {

class BackendState;
class IrModule;
class ProgramProperties;

class TargetBuiltinLowering final : public NodeGraphLowering {
public:
  // The compile state must be present.
  TargetBuiltinLowering(IrModule* module, const ProgramProperties* properties,
                        BackendState* state);

  NodeValueType getPointerNodeType() const override { return NodeValueType::I32; }
  std::uint32_t getPointerSize() const override { return 4; }
  std::uint32_t getTypeSize(const IrType* type) const override;
  // Not built yet: fails loudly.
  void lowerValue(LoweredAddress& out, NodeGraph& graph, IrValue* root, const IrValueList& indices,
                  ValueNodeMap& values, ProgramVariableTable& variables,
                  SourceLocation location) override;
  // Not built yet: fails loudly.
  NodeRef lowerBuiltinCall(NodeGraph& graph, IrInstruction* instruction, ValueNodeMap& values,
                           ProgramVariableTable& variables) override;

  IrModule* getModule() const { return module_; }
  const ProgramProperties* getProgramProperties() const { return properties_; }
  BackendState* getBackendState() const { return state_; }

private:
  IrModule* module_;
  const ProgramProperties* properties_;
  BackendState* state_;
  DataLayout layout_;
};

// A new lowering object in module memory.
TargetBuiltinLowering* createTargetBuiltinLowering(IrModule* module,
                                                   const ProgramProperties* properties,
                                                   BackendState* state);

// The work item that owns the address resolution and built-in translation still missing.
inline constexpr const char* TARGET_BUILTIN_LOWERING_OWNER = "W17";

}  // namespace vorna
