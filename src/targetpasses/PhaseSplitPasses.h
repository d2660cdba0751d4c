// The phase split of a fragment program that blends in the shader (__nativecolor) under
// multisampling: "insert phase split" makes the place where the program first needs the
// current colour (FRAGCOLOR) a block boundary and marks the last block before it, "optimize
// selective phase" moves what does not depend on the later phase in front of the boundary
// so that it runs once per pixel, and "validate phase split" rejects what may not run once
// per sample.
#pragma once

#include "ir/Pass.h"
#include "support/Containers.h"
#include "targetpasses/TargetPassContext.h"

namespace vorna {

class DiagnosticEngine;
class IrArgument;
class IrBasicBlock;
class IrFunction;

// The entry argument bound to FRAGCOLOR alone and live, or null. Every argument before it
// must carry a binding list (internal error otherwise).
IrArgument* findFragColorInput(IrFunction& entry);
// The first block of the function that carries the phase-split mark, or null.
IrBasicBlock* findPhaseSplitBlock(IrFunction& function);

class InsertPhaseSplitPass final : public ModulePass {
public:
  static constexpr const char* PASS_NAME = "insert phase split";

  void getAnalysisUsage(AnalysisUsage& usage) const override;
  // Always true; a module that needs no split is left unchanged.
  bool runOnModule(IrModule& module) override;

private:
  template <typename T, typename... Args>
  friend T* makeObject(Args&&... args);
  InsertPhaseSplitPass() : ModulePass(PASS_NAME) {}
};

class OptimizeSelectivePhasePass final : public ModulePass {
public:
  static constexpr const char* PASS_NAME = "optimize selective phase";

  void getAnalysisUsage(AnalysisUsage& usage) const override;
  // Always true.
  bool runOnModule(IrModule& module) override;

private:
  template <typename T, typename... Args>
  friend T* makeObject(Args&&... args);
  explicit OptimizeSelectivePhasePass(const TargetPassContext& context);

  const TargetPassContext* context_;
};

class ValidatePhaseSplitPass final : public ModulePass {
public:
  static constexpr const char* PASS_NAME = "validate phase split";

  void getAnalysisUsage(AnalysisUsage& usage) const override;
  // False after reporting the first violation of the selective-rate phase.
  bool runOnModule(IrModule& module) override;
  // Walks the blocks reachable from the phase's first block depth first, successors in
  // order, each block once; false at the first violation, which is reported.
  bool checkSelectivePhase(IrBasicBlock* first);

private:
  template <typename T, typename... Args>
  friend T* makeObject(Args&&... args);
  ValidatePhaseSplitPass(DiagnosticEngine* diagnostics, const TargetPassContext& context);

  // False, after reporting it, when the block holds what may not run once per sample.
  bool checkBlock(IrBasicBlock* block);

  DiagnosticEngine* diagnostics_;
  const TargetPassContext* context_;
};

PassRef createInsertPhaseSplitPass();
PassRef createOptimizeSelectivePhasePass(const TargetPassContext& context);
PassRef createValidatePhaseSplitPass(DiagnosticEngine* diagnostics,
                                     const TargetPassContext& context);

}  // namespace vorna
