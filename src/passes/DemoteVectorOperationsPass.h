// "demote vector operations to scalar": an operation whose operands hold one value in every
// component is done once, on one component, and its result replicated.
#pragma once

#include <cstdint>

#include "ir/Pass.h"

namespace vorna {

class IrInstruction;
class IrValue;

class DemoteVectorOperationsPass final : public FunctionPass {
public:
  DemoteVectorOperationsPass();

  void getAnalysisUsage(AnalysisUsage& usage) const override;
  bool runOnFunction(IrFunction& function) override;
};

// Whether the first `count` components of the vector constant are equal; internal error for
// a value that is no vector constant.
bool isSplatConstant(const IrValue* constant, std::uint32_t count);

void createDemoteVectorOperationsPass(PassRef& out);

}  // namespace vorna
