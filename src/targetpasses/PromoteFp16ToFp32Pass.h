// "promote fp16 to fp32 " (the name ends with a blank): a narrow fp16 computation (one or
// two components per value) fed by conversions down from fp32 and read only through
// conversions back up is done in fp32, and the conversions around it go.
#pragma once

#include <cstdint>

#include "ir/Pass.h"
#include "support/Containers.h"

namespace vorna {

class IrConvInstruction;
class IrInstruction;

class PromoteFp16ToFp32Pass final : public BasicBlockPass {
public:
  static constexpr const char* PASS_NAME = "promote fp16 to fp32 ";

  // The block's conversions not yet tried or consumed, by value id.
  using ConversionSet = Map<std::uint32_t, IrConvInstruction*>;

  // Always true.
  bool runOnBasicBlock(IrBasicBlock& block) override;
  // Promotes the region that the down-conversion feeds; false, and nothing changed, when
  // the region reaches anything but narrow fp16 arithmetic and conversions from and to fp32.
  static bool promoteFrom(IrConvInstruction* conversion, ConversionSet& work);

private:
  template <typename T, typename... Args>
  friend T* makeObject(Args&&... args);
  PromoteFp16ToFp32Pass() : BasicBlockPass(PASS_NAME) {}
};

PassRef createPromoteFp16ToFp32Pass();

}  // namespace vorna
