// "create literal buffer": a private table filled with constants and read with a run-time
// index becomes a read-only constant of the module's literal buffer.
#pragma once

#include <cstdint>

#include "ir/Pass.h"
#include "support/Containers.h"

namespace vorna {

class IrGlobalConstant;
class IrInstruction;
class IrListAnnotation;
class IrModule;
class IrType;
class IrValue;
class TypeLayout;

class CreateLiteralBufferPass final : public ModulePass {
public:
  explicit CreateLiteralBufferPass(const TypeLayout* layout);

  void getAnalysisUsage(AnalysisUsage& usage) const override;
  bool runOnModule(IrModule& module) override;

private:
  // Leaf index to the store that writes the leaf.
  using LeafMap = Map<std::uint32_t, IrInstruction*>;

  void convertAggregate(IrValue* aggregate);
  IrGlobalConstant* createLiteralConstant(IrValue* aggregate);
  void fillLiteralBuffer(IrListAnnotation* annotation, IrGlobalConstant* constant,
                         const LeafMap& leaves);
  void appendLiteralRecords(IrListAnnotation* annotation, const LeafMap& leaves, IrType* type,
                            std::uint32_t& leafIndex);

  IrModule* module_ = nullptr;
  // Kept for the factory's signature; nothing here is sized.
  [[maybe_unused]] const TypeLayout* layout_;
};

void createCreateLiteralBufferPass(PassRef& out, const TypeLayout* layout);

}  // namespace vorna
