// "convert complex load/store": every store of a struct or array value becomes stores of
// its non-aggregate leaves.
#pragma once

#include "ir/Pass.h"

namespace vorna {

class ConvertComplexLoadStorePass final : public BasicBlockPass {
public:
  ConvertComplexLoadStorePass();

  bool runOnBasicBlock(IrBasicBlock& block) override;
};

void createConvertComplexLoadStorePass(PassRef& out);

}  // namespace vorna
