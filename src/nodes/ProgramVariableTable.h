// Storage shared by the node graphs of one module: register blocks of register variables,
// byte offsets of lds and thread-mem variables, and registers of values that leave their
// block and of the incoming edges of PHIs.
#pragma once

#include <cstdint>
#include <utility>

#include "support/Containers.h"

namespace vorna {

class IrInstruction;
class IrModule;
class IrValue;
class NodeGraphLowering;

class ProgramVariableTable {
public:
  ProgramVariableTable(IrModule* module, const NodeGraphLowering* lowering);
  ProgramVariableTable(const ProgramVariableTable&) = delete;
  ProgramVariableTable& operator=(const ProgramVariableTable&) = delete;
  ~ProgramVariableTable();

  // Enters the variables of every function (arguments, then INSTAs) and the module's temps.
  void fill();

  // Registers are handed out on first request, 4 numbers apart.
  std::uint32_t getValueRegister(const IrValue* value);
  std::uint32_t getIncomingRegister(const IrInstruction* phi, std::uint32_t position);

  bool hasRegisterVariable(const IrValue* variable) const;
  std::uint32_t getRegisterVariableBase(const IrValue* variable) const;
  std::uint32_t getLeafRegisterOffset(const IrValue*, std::uint32_t leaf) const { return 4 * leaf; }
  bool hasMemoryVariable(const IrValue* variable) const;
  std::uint32_t getMemoryVariableOffset(const IrValue* variable) const;

  std::uint32_t getNextRegister() const { return nextRegister_; }
  // The byte sizes entered so far in lds (2) and thread-mem (3).
  std::uint32_t getNextOffset(std::uint32_t space) const;

private:
  void addVariable(IrValue* variable);
  void addRegisterVariable(IrValue* variable);
  void addMemoryVariable(IrValue* variable, std::uint32_t space);

  IrModule* module_;
  const NodeGraphLowering* lowering_;
  std::uint32_t nextRegister_ = 0;
  // All maps are keyed by IR value id.
  Map<std::uint32_t, std::uint32_t> valueRegisters_;
  Map<std::pair<std::uint32_t, std::uint32_t>, std::uint32_t> incomingRegisters_;
  Map<std::uint32_t, std::uint32_t> registerVariables_;
  Map<std::uint32_t, std::uint32_t> memoryVariables_;
  std::uint32_t nextOffsetSpace2_ = 0;
  std::uint32_t nextOffsetSpace3_ = 0;
};

// A new empty table in module memory.
ProgramVariableTable* createProgramVariableTable(IrModule* module,
                                                 const NodeGraphLowering* lowering);

}  // namespace vorna
