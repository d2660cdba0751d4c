// "lower SIN/COS instructions": SIN and COS become a range reduction to [-pi, pi), Taylor
// polynomials of the half angle and the double-angle formulas.
#pragma once

#include <cstdint>

#include "ir/Pass.h"

namespace vorna {

class IrInstruction;
class IrValue;

class LowerSinCosPass final : public BasicBlockPass {
public:
  explicit LowerSinCosPass(bool useShortSeries);

  bool runOnBasicBlock(IrBasicBlock& block) override;
  // Expands one SIN or COS and answers the value that replaced it.
  IrValue* lowerInstruction(IrInstruction* instruction);

private:
  std::uint8_t useShortSeries_;
};

void createLowerSinCosPass(PassRef& out, std::uint32_t useShortSeries);

}  // namespace vorna
