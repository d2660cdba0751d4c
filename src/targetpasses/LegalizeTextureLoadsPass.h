// "legalize texture loads": every texture sample in the form the code generator accepts:
// fp16 coordinate conversions next to the read, an fp32 result where its users want one, a
// sampler operand that resolves to a sampler variable, one result width per sampler across
// the program, and in vertex programs an explicit level of detail.
#pragma once

#include <cstdint>

#include "diagnostics/DiagnosticIds.h"
#include "ir/Pass.h"
#include "support/Containers.h"
#include "support/InlineVector.h"
#include "support/SourceLocation.h"
#include "targetpasses/TargetPassContext.h"

namespace vorna {

class DiagnosticBuilder;
class DiagnosticEngine;
class GpuTargetDescription;
class IrInstruction;
class IrTexLdInstruction;

class LegalizeTextureLoadsPass final : public BasicBlockPass {
public:
  static constexpr const char* PASS_NAME = "legalize texture loads";

  bool doInitialization(IrModule& module) override;
  bool doFinalization(IrModule& module) override;
  using BasicBlockPass::doFinalization;
  using BasicBlockPass::doInitialization;
  // False after an error; the reads rewritten before it stay rewritten.
  bool runOnBasicBlock(IrBasicBlock& block) override;

  // The steps of one read, in the order the run applies them.
  void localizeCoordinateConversion(IrTexLdInstruction* read);
  bool legalizeResultType(IrTexLdInstruction* read);
  bool checkSampler(IrTexLdInstruction* read);
  // Replaces the read (but a gradient read) by a level-0 TEXLDR; it may destroy the read.
  void convertToExplicitLod(IrTexLdInstruction* read);

private:
  template <typename T, typename... Args>
  friend T* makeObject(Args&&... args);
  LegalizeTextureLoadsPass(DiagnosticEngine* diagnostics, const TargetPassContext& context);

  // The first read of a sampler binding: its width and where it was.
  struct SamplerWidth {
    std::uint32_t componentCount;
    SourceLocation location;
  };

  DiagnosticBuilder report(DiagnosticId id, SourceLocation location);
  bool wantsFloatResult(const IrTexLdInstruction* read) const;

  DiagnosticEngine* diagnostics_;
  TargetPassContext context_;
  // The target of the module being processed; null outside a run.
  const GpuTargetDescription* target_ = nullptr;
  // Keyed by sampler variable id (high word) and leaf index (low word).
  Map<std::uint64_t, SamplerWidth> samplerWidths_;
  // Conversions made redundant in the current block; deleted when nothing uses them.
  Vector<IrInstruction*> deletions_;
  InlineByteVector typeNameBuffer_;
};

// The pass, reporting through the compile's engine; the context needs the profile, the
// target and the type names.
PassRef createLegalizeTextureLoadsPass(DiagnosticEngine* diagnostics,
                                       const TargetPassContext& context);

}  // namespace vorna
