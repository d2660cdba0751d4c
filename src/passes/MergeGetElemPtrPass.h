// "merge getelemptr": a GETELEMPTR based on a single-use GETELEMPTR becomes one address
// computation, and a GETELEMPTR with a single index gives way to its base.
#pragma once

#include "ir/Pass.h"

namespace vorna {

class MergeGetElemPtrPass final : public BasicBlockPass {
public:
  MergeGetElemPtrPass();

  bool runOnBasicBlock(IrBasicBlock& block) override;
};

void createMergeGetElemPtrPass(PassRef& out);

}  // namespace vorna
