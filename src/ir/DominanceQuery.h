// The dominance question that IR utilities ask. The dominance analysis above the IR layer
// answers it; the utilities only see this interface.
#pragma once

namespace vorna {

class IrBasicBlock;

class DominanceQuery {
public:
  virtual ~DominanceQuery() = default;

  // Whether every path from the entry to `b` passes through `a` (a block dominates itself).
  virtual bool dominates(const IrBasicBlock* a, const IrBasicBlock* b) const = 0;
};

}  // namespace vorna
