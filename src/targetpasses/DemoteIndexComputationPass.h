// "demote index computation": the arithmetic that feeds the indices of GETELEMPTRs into
// objects of at most 64 KiB is done in uint16, as far as every user of a value is itself
// index arithmetic or such a GETELEMPTR; conversions to uint16 stand at the boundary.
#pragma once

#include <cstdint>

#include "ir/Pass.h"
#include "support/Containers.h"

namespace vorna {

class IrConvInstruction;
class IrInstruction;

class DemoteIndexComputationPass final : public FunctionPass {
public:
  static constexpr const char* PASS_NAME = "demote index computation";
  // The largest object whose indices fit 16 bits, in bytes.
  static constexpr std::uint32_t OBJECT_SIZE_LIMIT = 65536;

  // Instructions by value id.
  using InstructionSet = Map<std::uint32_t, IrInstruction*>;
  // Value ids.
  using DoneSet = Set<std::uint32_t>;

  void getAnalysisUsage(AnalysisUsage& usage) const override;
  // Always true.
  bool runOnFunction(IrFunction& function) override;

  // Demotes the tree of index arithmetic under the root as far as its users allow.
  static void demoteIndexTree(IrInstruction* root, DoneSet& done);
  static void demoteConversion(IrConvInstruction* conversion, InstructionSet& work,
                               const DoneSet& done);
  static void demoteInstruction(IrInstruction* instruction, InstructionSet& work,
                                const DoneSet& done);
  // Puts a CONV to uint16 between operand `position` of the instruction and its value.
  static void insertIndexConversion(IrInstruction* instruction, std::uint32_t position);

private:
  template <typename T, typename... Args>
  friend T* makeObject(Args&&... args);
  DemoteIndexComputationPass() : FunctionPass(PASS_NAME) {}
};

PassRef createDemoteIndexComputationPass();

}  // namespace vorna
