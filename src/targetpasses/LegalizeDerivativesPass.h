// "kest legalize derivatives": in a fragment program, the source of a derivative (DDX, DDY
// or a TEXLD's coordinates) that is computed under a divergent branch, where its derivative
// is not defined, is moved with what it is computed from into the closest dominating block
// that every thread runs. Either the whole computation moves or none of it.
#pragma once

#include <cstdint>

#include "ir/Pass.h"
#include "targetpasses/TargetPassContext.h"

namespace vorna {

class DerivativeAnalysis;
class DivergenceAnalysis;
class DominatorInfo;
class IrBasicBlock;
class IrValue;

class LegalizeDerivativesPass final : public ModulePass {
public:
  static constexpr const char* PASS_NAME = "kest legalize derivatives";

  // Keeps every analysis; requires divergence, dominance and derivative analyses.
  void getAnalysisUsage(AnalysisUsage& usage) const override;
  // Always true.
  bool runOnModule(IrModule& module) override;

  // The closest dominator of the block (the block itself included) that is not divergent;
  // null when that is the entry block.
  IrBasicBlock* findHoistBlock(const IrBasicBlock* block) const;
  // True when the value's derivative is defined where it is, or when its computation can
  // be (with `checkOnly`) or was moved. Only the first function is ever treated.
  bool hoistDerivativeSource(IrValue* value, std::uint32_t componentCount, bool checkOnly);

private:
  template <typename T, typename... Args>
  friend T* makeObject(Args&&... args);
  explicit LegalizeDerivativesPass(const TargetPassContext& context);

  // Whether the pass may move the instruction at all.
  static bool isMovable(const IrValue* value);

  TargetPassContext context_;
  // Set for the duration of a run.
  const DivergenceAnalysis* divergence_ = nullptr;
  const DerivativeAnalysis* derivatives_ = nullptr;
  const DominatorInfo* dominators_ = nullptr;
};

// The context needs the profile.
PassRef createLegalizeDerivativesPass(const TargetPassContext& context);

}  // namespace vorna
