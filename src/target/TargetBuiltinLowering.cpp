// The target built-in lowering object: pointer and type sizes, and the stand-ins of the
// address resolution and built-in translation still to come.
#include "target/TargetBuiltinLowering.h"

#include "support/FatalError.h"

namespace vorna {

TargetBuiltinLowering* createTargetBuiltinLowering(IrModule* module,
                                                   const ProgramProperties* properties,
                                                   BackendState* state) {
  return makeObject<TargetBuiltinLowering>(module, properties, state);
}

TargetBuiltinLowering::TargetBuiltinLowering(IrModule* module, const ProgramProperties* properties,
                                             BackendState* state)
    : module_(module), properties_(properties), state_(state) {
  checkInternal(state != nullptr);
}

std::uint32_t TargetBuiltinLowering::getTypeSize(const IrType* type) const {
  return layout_.getTypeSize(type);
}

void TargetBuiltinLowering::lowerValue(LoweredAddress&, NodeGraph&, IrValue*, const IrValueList&,
                                       ValueNodeMap&, ProgramVariableTable&, SourceLocation) {
  // Uniform and memory addresses need the resolution of the built-in lowering.
  raiseFatalError(FATAL_INTERNAL_ERROR);
}

NodeRef TargetBuiltinLowering::lowerBuiltinCall(NodeGraph&, IrInstruction*, ValueNodeMap&,
                                                ProgramVariableTable&) {
  raiseFatalError(FATAL_INTERNAL_ERROR);
}

}  // namespace vorna
