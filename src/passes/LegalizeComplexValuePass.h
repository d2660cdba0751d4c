// "legalize complex value": every member extraction moves next to the instruction that
// makes its aggregate, so no aggregate value crosses a block boundary.
#pragma once

#include "ir/Pass.h"

namespace vorna {

class LegalizeComplexValuePass final : public FunctionPass {
public:
  LegalizeComplexValuePass();

  bool runOnFunction(IrFunction& function) override;
};

void createLegalizeComplexValuePass(PassRef& out);

}  // namespace vorna
