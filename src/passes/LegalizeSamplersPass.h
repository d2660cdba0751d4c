// "legalize samplers": every sampler leaf of a variable that holds samplers among other
// data, or in a structure or array, becomes a variable of its own, and the accesses that
// reach a sampler are redirected to it. A sampler in a named constant buffer (8402) and a
// sampler reached by a run-time index (8419) are errors that stop the pass list.
#pragma once

#include <cstdint>

#include "ir/Pass.h"
#include "support/Containers.h"

namespace vorna {

class DiagnosticEngine;
class IrInstruction;
class IrModule;
class IrStructType;
class IrType;
class IrValue;

enum class SamplerContent : std::uint32_t {
  NONE = 0,   // no sampler leaf
  ALL = 1,    // only samplers
  MIXED = 2,
  OTHER = 3,  // no vector or sampler leaf (void, pred, empty structs)
};

class LegalizeSamplersPass final : public ModulePass {
public:
  explicit LegalizeSamplersPass(DiagnosticEngine* engine);

  void getAnalysisUsage(AnalysisUsage& usage) const override;
  bool runOnModule(IrModule& module) override;

  // Each returns false only after it has reported an error.
  bool legalizeVariable(IrValue* variable);
  bool splitSamplerLeaves(IrType* type, IrValue* variable, IrType*& remaining,
                          std::uint32_t& leafCounter);
  bool rewriteAccesses(IrValue* variable);
  bool rewriteAccess(IrInstruction* instruction, std::uint32_t operand);

  static SamplerContent classifyType(const IrType* type);
  static SamplerContent classifyStruct(const IrStructType* type);

private:
  struct SamplerReplacement {
    IrValue* variable;
    std::uint32_t leafIndex;
  };

  bool legalizeCandidate(IrValue* value);
  // Handles an instruction reached from the variable that is no memory instruction: every
  // operand that addresses the variable is rewritten.
  bool rewriteOperandsOf(IrInstruction* instruction, IrValue* variable);

  DiagnosticEngine* engine_;
  IrModule* module_ = nullptr;
  Vector<SamplerReplacement> replacements_;
};

void createLegalizeSamplersPass(PassRef& out, DiagnosticEngine* engine);

}  // namespace vorna
