// "select normalized packs": a product in which a conversion from an 8- or 16-bit integer
// meets the matching 1/255, 1/65535, 1/127 or 1/32767 becomes one normalized pack (the
// hardware converts and scales in one step), and a float conversion of a pack becomes the
// pack of the final float kind.
#pragma once

#include <cstdint>

#include "ir/IrVocabulary.h"
#include "ir/Pass.h"
#include "targetpasses/TargetPassContext.h"

namespace vorna {

class GpuTargetDescription;
class IrConvInstruction;
class IrInstruction;
class IrIntrinInstruction;
class IrType;
class IrValue;

class SelectNormalizedPacksPass final : public FunctionPass {
public:
  static constexpr const char* PASS_NAME = "select normalized packs";

  void getAnalysisUsage(AnalysisUsage& usage) const override;
  bool doInitialization(IrModule& module) override;
  bool doFinalization(IrModule& module) override;
  // Always true.
  bool runOnFunction(IrFunction& function) override;

  // Folds the scaled conversions among the factors of the product under the MUL root.
  void foldScaledConversions(IrInstruction* root);
  // Makes a float conversion of a pack the pack of the conversion's float kind.
  void retargetPack(IrConvInstruction* conversion);
  // The pack from the source's integer kind to the result's float kind, before the
  // position; its operand is left for the caller.
  IrIntrinInstruction* createPack(IrInstruction* position, IrType* resultType,
                                  IrType* sourceType) const;
  // The up to four values a factor stands for: a float constant's components, a
  // conversion's operand values, or the reciprocals of an RCP's operand values.
  static bool evaluateFactor(const IrValue* value, float (&values)[4]);

private:
  template <typename T, typename... Args>
  friend T* makeObject(Args&&... args);
  explicit SelectNormalizedPacksPass(const TargetPassContext& context);

  const GpuTargetDescription* moduleTarget_;
  // The module being processed and its target; null outside a run.
  IrModule* module_ = nullptr;
  const GpuTargetDescription* target_ = nullptr;
};

PassRef createSelectNormalizedPacksPass(const TargetPassContext& context);

}  // namespace vorna
