// "split aggregate into scalars": a struct or array variable addressed only element by
// element with constant indices becomes one variable per element, recursively.
#pragma once

#include <cstdint>

#include "ir/ConstantFolding.h"
#include "ir/Pass.h"

namespace vorna {

class IrModule;
class IrType;
class IrValue;

class SplitAggregateIntoScalarsPass final : public ModulePass {
public:
  SplitAggregateIntoScalarsPass();

  void getAnalysisUsage(AnalysisUsage& usage) const override;
  bool runOnModule(IrModule& module) override;

  // Global constants pass `splitVectorArrays` false: their vector arrays stay whole.
  void splitVariable(IrValue* variable, bool splitVectorArrays);
  IrValue* createElementVariable(IrValue* variable, std::uint32_t elementIndex);
  static std::uint32_t countLeaves(const IrType* type);

private:
  // Whether the address's element index evaluates to a known number; stores it.
  bool evaluateElementIndex(const IrInstruction* address, std::uint32_t& elementIndex);

  IrModule* module_ = nullptr;
  ConstEvalMemo memo_;
};

void createSplitAggregateIntoScalarsPass(PassRef& out);

}  // namespace vorna
