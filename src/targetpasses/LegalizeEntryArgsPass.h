// "legalize entry args": checks the entry function's inputs and outputs against the profile
// (supported semantics and indices, each hardware resource claimed once, legal register
// formats) and brings them into the shape and data format the hardware binds.
#pragma once

#include <cstdint>

#include "diagnostics/DiagnosticIds.h"
#include "ir/Pass.h"
#include "support/Containers.h"
#include "support/InlineVector.h"
#include "support/SourceLocation.h"
#include "targetpasses/EntryArgumentRewriting.h"
#include "targetpasses/TargetPassContext.h"

namespace vorna {

class AnnotationRecord;
class DiagnosticBuilder;
class DiagnosticEngine;
class IrArgument;
class IrType;
class IrVectorType;
class ProgramBinding;
enum class BindingCategory : std::uint32_t;

class LegalizeEntryArgsPass final : public ModulePass {
public:
  static constexpr const char* PASS_NAME = "legalize entry args";
  // Live attributes beyond index and instance.
  static constexpr std::uint32_t MAX_ATTRIBUTES = 16;

  // False when a check failed; every argument is examined first.
  bool runOnModule(IrModule& module) override;

  // Each answers whether the argument passed its checks.
  bool bindAttribute(IrArgument* argument, AnnotationRecord*& cursor, ArgumentIndexPath& path,
                     IrType* type);
  bool bindVertexOutput(IrArgument* argument);
  bool bindFragmentInput(IrArgument* argument);
  bool bindFragmentOutput(IrArgument* argument);
  // Whether the leaf type is a legal explicit register format; `is64Bit` gets its width.
  bool checkRegisterFormat(IrVectorType* type, ProgramBinding* binding, bool& is64Bit);

private:
  template <typename T, typename... Args>
  friend T* makeObject(Args&&... args);
  LegalizeEntryArgsPass(DiagnosticEngine* diagnostics, const TargetPassContext& context);

  using SlotVector = Vector<IrArgument*>;

  bool bindEntryArguments(IrFunction* entry);
  ProgramBinding* getOnlyBinding(IrArgument* argument);
  void dropNoStrip(IrArgument* argument);
  // The index check against the category's table.
  bool checkIndex(const ProgramBinding* binding, const std::uint32_t* table);
  // Claims the binding's resource slot, reporting `claimedError` when it is taken.
  bool claimSlot(IrArgument* argument, const ProgramBinding* binding, const std::uint32_t* table,
                 SlotVector& slots, DiagnosticId claimedError);
  // A diagnostic at the location with the range of the token there.
  DiagnosticBuilder report(DiagnosticId id, SourceLocation location);
  // The spelling of the token at the location, for messages that quote a semantic.
  const char* spellTokenAt(SourceLocation location);
  const char* profileName() const;

  DiagnosticEngine* diagnostics_;
  TargetPassContext context_;
  IrModule* module_ = nullptr;
  std::uint8_t positionWritten_ = 0;
  std::uint8_t fragColorLive_ = 0;
  std::uint8_t fragColorIs64Bit_ = 0;
  SlotVector attributeSlots_;
  SlotVector varyingSlots_;
  SlotVector fragmentOutputSlots_;
  std::uint32_t attributeCount_ = 0;
  SourceLocation fragColorLocation_;
  // Message texts that must live until their diagnostic is delivered.
  InlineByteVector textBuffer_;
  InlineByteVector secondTextBuffer_;
};

// The pass, reporting through the compile's engine; the context needs the profile and the
// type names.
PassRef createLegalizeEntryArgsPass(DiagnosticEngine* diagnostics,
                                    const TargetPassContext& context);

}  // namespace vorna
