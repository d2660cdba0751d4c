// "optimize common patterns": block-local peepholes over identities with constants, doubled
// operations, non-negative values, power-of-two divisions, exponent products, dot products
// with known lanes and cube lookups through a normalized coordinate.
#pragma once

#include <cstdint>

#include "ir/Pass.h"

namespace vorna {

class IrInstruction;

class OptimizeCommonPatternsPass final : public BasicBlockPass {
public:
  explicit OptimizeCommonPatternsPass(std::uint32_t optimizeIntegerDivide);

  bool runOnBasicBlock(IrBasicBlock& block) override;

private:
  // Each returns whether it changed the IR; a change may have destroyed the instruction.
  bool simplifyInstruction(IrInstruction* instruction);
  bool simplifyMul(IrInstruction* instruction);
  bool simplifyFloatDiv(IrInstruction* instruction);
  bool simplifyIntegerDiv(IrInstruction* instruction);
  bool simplifyAdd(IrInstruction* instruction);
  bool simplifySub(IrInstruction* instruction);
  bool simplifyNeg(IrInstruction* instruction);
  bool simplifyAnd(IrInstruction* instruction);
  bool simplifyOr(IrInstruction* instruction);
  bool simplifyPhi(IrInstruction* instruction);
  bool simplifyRcp(IrInstruction* instruction);
  bool simplifyMax(IrInstruction* instruction);
  bool simplifyExp2(IrInstruction* instruction);
  bool simplifyDot(IrInstruction* instruction);
  bool simplifyCubeLookup(IrInstruction* instruction);

  std::uint8_t optimizeIntegerDivide_;
};

void createOptimizeCommonPatternsPass(PassRef& out, std::uint32_t optimizeIntegerDivide);

}  // namespace vorna
