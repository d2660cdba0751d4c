// "lower DIV/MOD instructions": a float division becomes a multiplication by a reciprocal,
// a float remainder a fraction-and-select sequence; integer forms are kept or refused.
#pragma once

#include <cstdint>

#include "ir/Pass.h"

namespace vorna {

class IrInstruction;

class LowerDivModPass final : public BasicBlockPass {
public:
  LowerDivModPass(bool lowerFloatDiv, bool lowerFloatMod, bool failOnIntegerDiv,
                  bool failOnIntegerMod);

  bool runOnBasicBlock(IrBasicBlock& block) override;
  // Replaces one DIV or MOD when the flags ask for it; true unless the lowering failed.
  bool lowerInstruction(IrInstruction* instruction);

private:
  void lowerFloatRemainder(IrInstruction* instruction);
  void lowerFloatDivision(IrInstruction* instruction);

  std::uint8_t lowerFloatDiv_;
  std::uint8_t lowerFloatMod_;
  std::uint8_t failOnIntegerDiv_;
  std::uint8_t failOnIntegerMod_;
};

void createLowerDivModPass(PassRef& out, std::uint32_t lowerFloatDiv, std::uint32_t lowerFloatMod,
                           std::uint32_t failOnIntegerDiv, std::uint32_t failOnIntegerMod);

}  // namespace vorna
