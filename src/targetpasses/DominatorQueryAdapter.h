// The IR utilities' dominance question answered from a dominator tree of the analyses.
#pragma once

#include "analysis/DominatorInfo.h"
#include "ir/DominanceQuery.h"

namespace vorna {

// Borrows the tree; it must outlive the adapter.
class DominatorInfoQuery final : public DominanceQuery {
public:
  explicit DominatorInfoQuery(const DominatorInfo& info) : info_(info) {}

  bool dominates(const IrBasicBlock* a, const IrBasicBlock* b) const override {
    return info_.dominates(a, b);
  }

private:
  const DominatorInfo& info_;
};

}  // namespace vorna
