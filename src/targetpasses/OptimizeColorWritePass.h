// "optimize color write": finds, for each component of the COLOR0 output, whether the
// program writes a computed value, writes back the same component of the current colour
// (FRAGCOLOR), or never gives it a value, and records it in a ColorWriteAnnotation on the
// output argument. A component written back unchanged leaves the colour write mask.
#pragma once

#include <cstdint>

#include "ir/Pass.h"
#include "support/Containers.h"
#include "targetpasses/TargetPassContext.h"

namespace vorna {

class OptimizeColorWritePass final : public ModulePass {
public:
  static constexpr const char* PASS_NAME = "optimize color write";

  // Where one component of a value comes from.
  enum SourceCode : std::uint32_t {
    SOURCE_UNDEFINED = 0,
    SOURCE_COMPUTED = 1,
    // Plus j: component j of the FRAGCOLOR input.
    SOURCE_FRAGCOLOR = 2,
  };
  using PhiSet = Set<std::uint32_t>;

  void getAnalysisUsage(AnalysisUsage& usage) const override;
  // Always true; only fragment programs are annotated.
  bool runOnModule(IrModule& module) override;

  void annotateColorOutput(IrModule& module);
  static std::uint32_t traceComponent(IrValue* value, std::uint32_t component, PhiSet& visited);

private:
  template <typename T, typename... Args>
  friend T* makeObject(Args&&... args);
  explicit OptimizeColorWritePass(const TargetPassContext& context);

  const TargetPassContext* context_;
};

PassRef createOptimizeColorWritePass(const TargetPassContext& context);

}  // namespace vorna
