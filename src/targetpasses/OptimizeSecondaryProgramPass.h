// "optimize secondary program": in every chain of one commutative operation, the operands
// that depend on uniform data only are combined first, so that their combination is a
// subexpression of its own that the back end can hoist into the secondary program.
#pragma once

#include "ir/Pass.h"
#include "ir/ValueQueries.h"
#include "support/Containers.h"

namespace vorna {

class IrInstruction;
class IrValue;

class OptimizeSecondaryProgramPass final : public FunctionPass {
public:
  static constexpr const char* PASS_NAME = "optimize secondary program";

  void getAnalysisUsage(AnalysisUsage& usage) const override;
  // Always true.
  bool runOnFunction(IrFunction& function) override;

  // Whether the value depends on uniform data (constants and constant-buffer loads) only.
  bool isUniformValue(const IrValue* value);
  // Rebuilds the root's tree with its uniform leaves in front; the old tree is left to
  // dead-code removal.
  void reorderTree(IrInstruction* root);

private:
  template <typename T, typename... Args>
  friend T* makeObject(Args&&... args);
  OptimizeSecondaryProgramPass() : FunctionPass(PASS_NAME) {}

  // Answers per value of the block being treated.
  Map<const IrValue*, bool, IrValueIdLess> uniformity_;
};

PassRef createOptimizeSecondaryProgramPass();
// The pipeline's factory.
void createOptimizeSecondaryProgramPass(PassRef& out);

}  // namespace vorna
