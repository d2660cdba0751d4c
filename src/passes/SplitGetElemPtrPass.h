// "split getelemptr": an address with more than two indices is cut after each run-time
// index that is not its last, so the dynamic part is computed by its own GETELEMPTR.
#pragma once

#include "ir/Pass.h"

namespace vorna {

class IrInstruction;

class SplitGetElemPtrPass final : public BasicBlockPass {
public:
  SplitGetElemPtrPass();

  bool runOnBasicBlock(IrBasicBlock& block) override;
  void splitGetElemPtr(IrInstruction* address);
};

void createSplitGetElemPtrPass(PassRef& out);

}  // namespace vorna
