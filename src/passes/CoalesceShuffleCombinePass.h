// "coalesce shuffle combine": component inserts and extracts at constant indices become
// SHUFs, operands read the sources of identity SHUFs, and chains of SHUFs are merged.
#pragma once

#include <cstdint>

#include "ir/Pass.h"

namespace vorna {

class IrInstruction;
class IrShufInstruction;

class CoalesceShuffleCombinePass final : public BasicBlockPass {
public:
  // With `coefficientsOnly` the pass rewrites INSCOEFF and EXTRCOEFF and merges nothing.
  explicit CoalesceShuffleCombinePass(bool coefficientsOnly);

  bool runOnBasicBlock(IrBasicBlock& block) override;

  // Each answers whether the instruction was replaced (or, for the bypass, whether an
  // operand changed).
  bool lowerInsertCoefficient(IrInstruction* instruction);
  bool lowerExtractCoefficient(IrInstruction* instruction);
  bool bypassIdentityShuffleOperands(IrInstruction* instruction);
  bool replaceBySimplifiedShuffle(IrInstruction* shuf);

private:
  std::uint8_t coefficientsOnly_;
};

void createCoalesceShuffleCombinePass(PassRef& out, std::uint32_t coefficientsOnly);

}  // namespace vorna
