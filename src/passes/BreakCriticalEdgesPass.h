// "break critical edges": splits every block that both joins and branches.
#pragma once

#include "ir/Pass.h"

namespace vorna {

class BreakCriticalEdgesPass final : public FunctionPass {
public:
  BreakCriticalEdgesPass();

  bool runOnFunction(IrFunction& function) override;
};

void createBreakCriticalEdgesPass(PassRef& out);

}  // namespace vorna
