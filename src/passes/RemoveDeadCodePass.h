// "remove dead code": unreachable functions, unread constants, buffers and variables, dead
// instructions and stores, narrowing of partly read results, and unused entry bindings.
#pragma once

#include "ir/Pass.h"
#include "ir/ValueQueries.h"
#include "ir/ValueWorklist.h"

namespace vorna {

class CallGraphNode;
class DominanceAnalysis;
class IrInstruction;
class IrValue;
class LoopAnalysis;
class TrivialAliasAnalysis;

class RemoveDeadCodePass final : public ModulePass {
public:
  RemoveDeadCodePass();

  void getAnalysisUsage(AnalysisUsage& usage) const override;
  bool runOnModule(IrModule& module) override;

private:
  void processFunction(IrFunction& function, bool isFirst);
  void removeInstruction(IrInstruction* instruction, ValueWorklist& worklist);
  bool isStoreDead(IrInstruction* store);
  // Erases the stores and address computations of a variable that nothing reads.
  bool tryRemoveWriteOnlyVariable(IrValue* variable, ValueWorklist* worklist);
  bool narrowResultWidth(IrInstruction* instruction);
  void markUnusedEntryParameters(IrFunction& function);
  void markUnusedBindings(IrValue* value);

  TrivialAliasAnalysis* aliases_ = nullptr;
  LoopAnalysis* loops_ = nullptr;
  DominanceAnalysis* dominance_ = nullptr;
};

void createRemoveDeadCodePass(PassRef& out);

}  // namespace vorna
