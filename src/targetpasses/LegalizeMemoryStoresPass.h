// "kest legalize memory stores": rejects a program in which a write into a read/write
// uniform buffer is bound to be followed by a discard or by the write of the depth output.
// It changes nothing in the IR.
#pragma once

#include "diagnostics/DiagnosticIds.h"
#include "ir/Pass.h"

namespace vorna {

class DiagnosticEngine;
class IrFunction;
class IrInstruction;

class LegalizeMemoryStoresPass final : public ModulePass {
public:
  static constexpr const char* PASS_NAME = "kest legalize memory stores";

  // Requires the dominance analysis; keeps nothing.
  void getAnalysisUsage(AnalysisUsage& usage) const override;
  // False when a violation was reported.
  bool runOnModule(IrModule& module) override;

private:
  template <typename T, typename... Args>
  friend T* makeObject(Args&&... args);
  explicit LegalizeMemoryStoresPass(DiagnosticEngine* diagnostics);

  DiagnosticEngine* diagnostics_;
};

// Whether the function, or a function it calls, stores through a pointer into writable
// memory (address space 4).
bool functionWritesBuffer(const IrFunction* function);

// A store into the fragment output bound to DEPTH.
bool isDepthOutputStore(IrInstruction* store);

PassRef createLegalizeMemoryStoresPass(DiagnosticEngine* diagnostics);

}  // namespace vorna
