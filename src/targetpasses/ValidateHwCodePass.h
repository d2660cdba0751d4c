// "kest validate hw code": reports what the hardware compile found (spilling, indexed
// temporary arrays, too many vertex-input registers, a loop that never ends) and fails
// when the compile has counted an error.
#pragma once

#include "ir/Pass.h"

namespace vorna {

class DiagnosticEngine;

class ValidateHwCodePass final : public ModulePass {
public:
  static constexpr const char* PASS_NAME = "kest validate hw code";
  static constexpr std::uint32_t MAX_VERTEX_ATTRIBUTE_REGISTERS = 64;

  void getAnalysisUsage(AnalysisUsage& usage) const override;
  bool runOnModule(IrModule& module) override;

private:
  template <typename T, typename... Args>
  friend T* makeObject(Args&&... args);
  explicit ValidateHwCodePass(DiagnosticEngine* diagnostics);

  void reportInfiniteLoop(IrFunction& entry);

  DiagnosticEngine* diagnostics_;
};

PassRef createValidateHwCodePass(DiagnosticEngine* diagnostics);

}  // namespace vorna
