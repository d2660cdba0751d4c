// "convert cmovs": non-float CMOVs become branches and PHIs; float CMOVs whose compared
// values and result differ in float kind can be rewritten to work in the wider kind.
#pragma once

#include <cstdint>

#include "ir/Pass.h"

namespace vorna {

class IrCmovInstruction;

class ConvertCmovsPass final : public FunctionPass {
public:
  ConvertCmovsPass(bool expandNonFloatCmovs, bool widenFloatCmovs);

  // The expansion adds blocks, so no analysis survives the pass.
  void getAnalysisUsage(AnalysisUsage& usage) const override;
  bool runOnFunction(IrFunction& function) override;

private:
  void widenFloatCmov(IrCmovInstruction* cmov);
  bool replaceDecidedSelect(IrCmovInstruction* cmov);

  bool expandNonFloatCmovs_;
  bool widenFloatCmovs_;
};

void createConvertCmovsPass(PassRef& out, std::uint32_t expandNonFloatCmovs,
                            std::uint32_t widenFloatCmovs);

}  // namespace vorna
