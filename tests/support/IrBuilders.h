// Test helpers for the IR: a fixture with an installed IrContext, a target stand-in for
// the module dump, and short builders for types, constants, functions and printed forms.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "ir/IrBasicBlock.h"
#include "ir/IrConstant.h"
#include "ir/IrContext.h"
#include "ir/IrFunction.h"
#include "ir/IrInstructions.h"
#include "ir/IrModule.h"
#include "ir/IrType.h"
#include "support/CountingAllocator.h"

namespace vorna::testing {

// The GPU target and fragment profile as the dump names them.
class TestTargetInfo final : public IrTargetInfo {
public:
  StringRef getArchitecture() const override { return "SGX"; }
  StringRef getModel() const override { return "543"; }
  std::uint32_t getRevision() const override { return 100; }
  StringRef getInstructionSet() const override { return "USSEv2"; }
  StringRef getProfileName() const override { return "qev_fp_tarn"; }
  std::uint32_t getProfileKind() const override { return profileKind; }

  // Tests of vertex-program rules set 1.
  std::uint32_t profileKind = 0;
};

// A value of any type that prints a chosen number as its operand form, so that printed
// lines and verifier cases need not build real producers. Tests delete it themselves.
class LabelledValue final : public IrValue {
public:
  LabelledValue(IrType* type, std::uint32_t label)
      : IrValue(IrValueKind::TEMP, type, SourceLocation()), label_(label) {}
  void print(OutputStream& stream, std::uint32_t indent, bool shortForm) const override;

private:
  std::uint32_t label_;
};

// A RuntimeTest with a fresh IrContext installed; the module made through module() is
// released, and the context destroyed, before the leak check.
class IrTest : public RuntimeTest {
protected:
  void SetUp() override;
  void TearDown() override;

  IrModule* module();
  // A labelled value that lives until the module has gone.
  IrValue* value(IrType* type, std::uint32_t label);
  // A function with its entry and exit blocks.
  IrFunction* makeFunction(const char* name);

  static IrVectorType* vec(IrScalarKind kind, std::uint32_t count) {
    return IrVectorType::get(kind, count);
  }
  static IrVectorType* f32(std::uint32_t count) { return vec(IrScalarKind::FP32, count); }
  static IrVectorType* i32(std::uint32_t count) { return vec(IrScalarKind::INT32, count); }
  static IrPointerType* ptr(IrType* pointee, std::uint32_t space = 0) {
    return IrPointerType::get(pointee, space, 0);
  }
  static IrVectorConstant* f32Splat(double value, std::uint32_t count);
  static IrVectorConstant* i32Splat(std::int32_t value, std::uint32_t count);
  static IrValue* pred(IrBasicBlock* block);

  // Printed forms.
  static std::string printed(const IrValue* value, std::uint32_t indent = 0,
                             bool shortForm = false);
  static std::string printed(const IrType* type);

  IrContext* context_ = nullptr;
  IrModule* module_ = nullptr;
  std::vector<LabelledValue*> labelled_;
  TestTargetInfo target_;
};

}  // namespace vorna::testing
