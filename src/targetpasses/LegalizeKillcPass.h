// "legalize killc": every conditional discard takes one of the two forms the target lowering
// accepts: a KILLC over a single-use CMP in its own block with the comparison inverted, or
// a BRC whose taken edge leads to a new block "kill" that discards unconditionally.
#pragma once

#include "ir/Pass.h"

namespace vorna {

class DominanceQuery;
class IrBasicBlock;

class LegalizeKillcPass final : public FunctionPass {
public:
  static constexpr const char* PASS_NAME = "legalize killc";

  // Requires the dominance analysis; keeps nothing, since a lowering adds blocks.
  void getAnalysisUsage(AnalysisUsage& usage) const override;
  // Always true.
  bool runOnFunction(IrFunction& function) override;

  // Whether the block's KILLC keeps its condition: a CMP used only by the KILLC that stands
  // in the block or could be moved there (it is moved), without a combined third operand,
  // whose inverse is its exact negation (without fast math, not an ordered comparison of
  // floats, which NaN makes false either way).
  static bool keepsConditionWithKillc(IrBasicBlock* block, const DominanceQuery& dominance,
                                      bool fastmath);
  // Replaces the block's KILLC by a BRC to a new "kill" block that ends in a KILL.
  static void lowerToBranch(IrBasicBlock* block);

private:
  template <typename T, typename... Args>
  friend T* makeObject(Args&&... args);
  explicit LegalizeKillcPass(bool fastmath) : FunctionPass(PASS_NAME), fastmath_(fastmath) {}

  bool fastmath_;
};

PassRef createLegalizeKillcPass(bool fastmath);

}  // namespace vorna
