// The pass "finalize unparse": completes the control-flow graph of freshly generated IR
// and brings boolean conversions, void arguments and shared entry arguments into the
// shapes the later passes expect.
#pragma once

#include <cstdint>

#include "ir/Pass.h"
#include "support/Containers.h"

namespace vorna {

class IrArgument;
class IrConvInstruction;

class FinalizeUnparsePass final : public FunctionPass {
public:
  FinalizeUnparsePass() : FunctionPass("finalize unparse") {}

  bool runOnFunction(IrFunction& function) override;

private:
  // Adds the predecessor (when given) and walks on from the block, each edge once.
  static void linkPredecessors(IrBasicBlock* predecessor, IrBasicBlock* block);
  static void replaceBoolConversion(IrConvInstruction* conversion);
  static void promoteEntryArgument(IrFunction& function, IrArgument* argument);
  static void deleteUnreachableBlocks(IrFunction& function);
  static void removeVoidArguments(IrFunction& function);
};

PassRef createFinalizeUnparsePass();

}  // namespace vorna
