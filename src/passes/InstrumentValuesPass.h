// "instrument values": the instrumentation markers become code that writes a trace of the
// run into a memory buffer, or in size-only mode the size such a trace would take.
#pragma once

#include <cstdint>

#include "ir/Pass.h"

namespace vorna {

class IrGlobalConstant;
class IrInstruction;
class IrTemp;
class IrType;
class IrValue;
class TypeLayout;

class InstrumentValuesPass final : public ModulePass {
public:
  // The first word of a trace and of the size header: "INST", most significant byte first.
  static constexpr std::uint32_t BEGIN_MARKER = 0x494E5354;
  // The last word of a trace and of the size header: "IEND".
  static constexpr std::uint32_t END_MARKER = 0x49454E44;

  InstrumentValuesPass(const TypeLayout* layout, std::uint32_t mode);

  void getAnalysisUsage(AnalysisUsage& usage) const override;
  bool runOnModule(IrModule& module) override;

private:
  // Each emitting step inserts before `before` and gives its instructions that location.
  void createBufferVariables(IrModule& module);
  void emitResetAddress(IrInstruction* before);
  IrInstruction* emitCurrentAddress(IrInstruction* before, IrType* itemType);
  void emitAdvance(IrInstruction* before, std::uint32_t size);
  void emitWord(IrInstruction* before, std::uint32_t value, bool skip);
  void emitBoolValue(IrInstruction* before, IrValue* value, bool skip);
  void emitBlockCopy(IrInstruction* before, IrValue* pointer, bool skip);
  void emitSizedBlock(IrInstruction* before, bool skip);
  void emitSizeHeader(IrInstruction* before);
  void lowerInstrm(IrInstruction* instrm);
  void instrumentExits(IrModule& module);
  // Stores a uint32 value at the current address (unless skipped) and advances past it.
  void emitWordValue(IrInstruction* before, IrValue* value, bool skip);

  const TypeLayout* layout_;
  std::uint32_t mode_;
  IrGlobalConstant* startAddress_ = nullptr;
  IrTemp* currentAddress_ = nullptr;
};

void createInstrumentValuesPass(PassRef& out, const TypeLayout* layout, std::uint32_t mode);

}  // namespace vorna
