// The pass "derivative analysis": which operand an instruction differentiates, and whether
// a value's screen-space derivative is defined where the value is computed.
#pragma once

#include <cstdint>

#include "analysis/AnalysisIds.h"
#include "ir/Pass.h"

namespace vorna {

class IrInstruction;
class IrValue;

// Holds nothing of its own: its answers follow the divergence analysis it was given.
class DerivativeAnalysis final : public ModulePass {
public:
  static constexpr AnalysisId ID = DERIVATIVE_ANALYSIS_ID;

  DerivativeAnalysis();

  void getAnalysisUsage(AnalysisUsage& usage) const override;
  bool runOnModule(IrModule& module) override;

  // DDX and DDY differentiate operand 0 over their result's components; TEXLD its
  // coordinates over 2 components from a 2D sampler and 3 from any other. Every other
  // instruction differentiates nothing: false, with the outputs untouched.
  bool getDerivativeOperand(const IrInstruction* instruction, IrValue*& value,
                            std::uint32_t& componentCount) const;
  // Whether the value is built from constants, uniforms and interpolated inputs by
  // arithmetic, shuffles, conversions, selects, intrinsics, uniform PHIs, addresses and
  // loads, none of them in a divergent block.
  bool hasDefinedDerivative(const IrValue* value) const;
};

void createDerivativeAnalysis(PassRef& out);

}  // namespace vorna
