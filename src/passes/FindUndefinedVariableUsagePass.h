// "find undefined variable usage": a forward data-flow over the memory accesses of each
// function that warns about reads of variables not written on every path, and about output
// parameters that are never written.
#pragma once

#include <cstdint>

#include "diagnostics/DiagnosticIds.h"
#include "ir/Pass.h"
#include "support/Containers.h"
#include "support/InlineVector.h"
#include "support/SourceLocation.h"
#include "support/StringRef.h"

namespace vorna {

class DiagnosticBuilder;
class DiagnosticEngine;
class IrBasicBlock;
class IrFunction;
class IrInstruction;
class IrModule;
class IrValue;

// Whether one component of a variable has been written.
enum class InitStatus : std::uint8_t {
  DEFINED = 0,
  MAYBE_UNDEFINED = 1,
  UNDEFINED = 2,
};

// One part of a variable: the indices of its address (null where the index is not a
// constant) and the status of each of its four components.
struct AccessRecord {
  InlineVector<IrValue*, 16> path;
  InitStatus status[4] = {InitStatus::UNDEFINED, InitStatus::UNDEFINED, InitStatus::UNDEFINED,
                          InitStatus::UNDEFINED};

  friend bool operator==(const AccessRecord& a, const AccessRecord& b);
};

using AccessRecordList = Vector<AccessRecord>;
// Variable id to the records of its accessed parts, in insertion order.
using VariableState = Map<std::uint32_t, AccessRecordList>;

// Where one component of an operand comes from and whether it was written.
struct ComponentStatus {
  IrValue* source = nullptr;
  std::uint32_t sourceComponent = 0;
  InitStatus status = InitStatus::DEFINED;
  const char* name = nullptr;
};

class FindUndefinedVariableUsagePass final : public ReadOnlyModulePass {
public:
  explicit FindUndefinedVariableUsagePass(DiagnosticEngine* engine);

  bool inspectModule(IrModule& module) override;

private:
  void checkFunction(IrFunction& function);
  bool transferBlock(IrBasicBlock& block, bool report);
  void mergePredecessorStates(IrBasicBlock& block, VariableState& state,
                              const VariableState& previous);
  static void mergeRecordLists(AccessRecordList& blockList, const AccessRecordList& incoming);
  void getOperandComponentStatus(ComponentStatus& out, IrValue* value, std::uint32_t component,
                                 VariableState& state);
  InitStatus getLoadedComponentStatus(IrInstruction* load, std::uint32_t component,
                                      VariableState& state);
  void recordLoad(IrInstruction* load, VariableState& state);
  void recordStore(IrInstruction* store, const ComponentStatus* components, std::uint32_t count,
                   VariableState& state);
  bool isTracked(const IrValue* root) const;
  // Which functions are called, and which module temps each function and each call of it
  // may store to.
  void collectCallsAndTempStores(IrModule& module);
  void reportUse(IrInstruction* instruction, std::uint32_t operandIndex,
                 const ComponentStatus* components, std::uint32_t count);
  void checkOutputParameters(IrFunction& function);
  DiagnosticBuilder startDiagnostic(DiagnosticId id, SourceLocation location);

  // Out-state of each block, by block id.
  Map<std::uint32_t, VariableState> blockStates_;
  // Variables already warned about in the current function, by name.
  Set<const char*, TextLess> reportedNames_;
  // Functions that some CALL names, by id: their callers may have written the module temps.
  Set<std::uint32_t> calledFunctions_;
  // Module temps stored to anywhere, and by each function (by id), with each one's callees.
  Set<std::uint32_t> storedTemps_;
  Map<std::uint32_t, Set<std::uint32_t>> tempsStoredBy_;
  Map<std::uint32_t, Vector<const IrFunction*>> calleesOf_;
  // The module temps a call of each function may write, through the functions it calls.
  Map<std::uint32_t, Set<std::uint32_t>> tempsWrittenByCall_;
  // Whether the function being checked is called by another one.
  bool checkingCallee_ = false;
  DiagnosticEngine* engine_;
};

void createFindUndefinedVariableUsagePass(PassRef& out, DiagnosticEngine* engine);

}  // namespace vorna
