// "legalize values": checks that every value of the module has a type, a binding and an
// operation the profile supports, assigns texture units to the samplers, and rewrites the
// operations the hardware lacks in their type (integer ABS, MIN and MAX become CMOVs; some
// floating operations of other precisions are computed in fp16).
#pragma once

#include <cstdint>

#include "diagnostics/DiagnosticIds.h"
#include "ir/Pass.h"
#include "support/InlineVector.h"
#include "support/SourceLocation.h"
#include "targetpasses/TargetPassContext.h"

namespace vorna {

class DiagnosticBuilder;
class DiagnosticEngine;
class IrInstruction;
class IrIntrinInstruction;
class IrSampler;
class IrType;
class IrVectorType;
class SamplerBinding;

class LegalizeValuesPass final : public ModulePass {
public:
  static constexpr const char* PASS_NAME = "legalize values";
  static constexpr std::uint32_t TEXTURE_UNIT_COUNT = 16;

  void getAnalysisUsage(AnalysisUsage& usage) const override;
  // False after errors; rewrites done before stay.
  bool runOnModule(IrModule& module) override;

  bool assignTextureUnits(IrModule& module);
  bool checkType(IrType* type, bool uniform, SourceLocation location);
  bool checkVectorType(IrVectorType* type, bool uniform, SourceLocation location);
  bool checkConstantBuffers(IrModule& module);
  bool checkTextureRead(IrInstruction* instruction);
  // May replace the instruction (integer ABS, MIN, MAX) or insert conversions around it.
  bool checkInstruction(IrInstruction* instruction);
  void lowerToCmov(IrInstruction* instruction);
  bool checkFastBlend(IrIntrinInstruction* call);
  bool checkFastBlend3(IrIntrinInstruction* call);
  bool checkFastBlendWriteMask(IrIntrinInstruction* call);

private:
  template <typename T, typename... Args>
  friend T* makeObject(Args&&... args);
  LegalizeValuesPass(DiagnosticEngine* diagnostics, const TargetPassContext& context);

  // The accepted values of one fast-blend operand.
  enum class BlendOperandSet : std::uint8_t {
    OPERATION,         // 1 .. 4
    SHORT_OPERATION,   // 1, 2
    FACTOR,            // 1 .. 6, 9 .. 12
    ALPHA_FACTOR,      // 1, 2, 9 .. 12
    WIDE_FACTOR,       // 1 .. 14
    WIDE_ALPHA_FACTOR, // 1, 2, 9 .. 14
    ANY,
  };
  // The operand's value when it is a constant of the set; else reports the error.
  bool readBlendOperand(IrIntrinInstruction* call, std::uint32_t operand, BlendOperandSet set,
                        DiagnosticId error, std::uint32_t& value);
  void computeInHalfPrecision(IrInstruction* instruction);
  void formatTypeName(const IrVectorType* type);
  DiagnosticBuilder report(DiagnosticId id, SourceLocation location);
  const char* profileName() const;

  DiagnosticEngine* diagnostics_;
  TargetPassContext context_;
  IrModule* module_ = nullptr;
  // Holds the name of the type a message reports.
  InlineByteVector typeNameBuffer_;
  // Claimant sampler of each texture unit, with its record.
  IrSampler* unitSamplers_[TEXTURE_UNIT_COUNT] = {};
  SamplerBinding* unitRecords_[TEXTURE_UNIT_COUNT] = {};
};

// The pass, reporting through the compile's engine; the context needs the profile, the
// target and the type names.
PassRef createLegalizeValuesPass(DiagnosticEngine* diagnostics, const TargetPassContext& context);

}  // namespace vorna
