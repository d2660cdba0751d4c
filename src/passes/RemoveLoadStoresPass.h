// "remove load stores": a scalar or vector local written once and read directly after the
// write disappears, the read taking the written value.
#pragma once

#include "ir/Pass.h"

namespace vorna {

class RemoveLoadStoresPass final : public BasicBlockPass {
public:
  RemoveLoadStoresPass();

  bool runOnBasicBlock(IrBasicBlock& block) override;
};

void createRemoveLoadStoresPass(PassRef& out);

}  // namespace vorna
