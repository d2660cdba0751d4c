// Test helpers for the hardware-program records: a GPU target, samplers with their
// binding records, and the loads, samples and built-in calls that read them.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>

#include "ir/ProgramBinding.h"
#include "support/IrBuilders.h"
#include "support/OutputStream.h"
#include "target/GpuTargetDescription.h"
#include "targetpasses/ProgramProperties.h"

namespace vorna::testing {

// Gives a test a fresh function and builds in its entry block the instructions that use samplers.
// Each sampler variable carries a list of binding records; a load turns the variable into a
// sampler value, which then feeds a sample or a built-in call. Built-in ids and names come from
// the table of gpu_, so those helpers work only between SetUp and TearDown. A test may hold either
// a record or its variable, since each leads to the other.
class HardwareProgramTest : public IrTest {
protected:
  void SetUp() override {
    // The base installs the IrContext, which must be current before makeFunction creates the
    // module.
    IrTest::SetUp();
    gpu_ = createGpuTargetDescription();
    function_ = makeFunction("main");
    block_ = function_->getEntryBlock();
  }
  void TearDown() override {
    // Freed before the base runs, because the base teardown ends in RuntimeTest's leak check.
    gpu_.reset();
    IrTest::TearDown();
  }

  std::uint32_t builtinId(TargetBuiltinIndex index) const {
    return gpu_->getBuiltinTable().getId(index);
  }

  // A 2D sampler variable with one record per unit given.
  // A sampler variable (of one 2D sampler unless another type is given) with one record
  // per unit.
  IrSampler* samplerVariable(const char* name, std::initializer_list<std::uint32_t> units,
                             IrType* type = nullptr) {
    if (type == nullptr) type = IrSamplerType::get(SamplerDimension::DIM_2D);
    IrSampler* sampler = IrSampler::create(module(), ptr(type, 1), name, SourceLocation());
    auto* list = BindingListAnnotation::create(sampler, BindingCategory::SAMPLER);
    // Records are made in the order of the units: with {3, 5}, unit 3 is at position 0 and unit 5
    // at position 1, as samplerRecord counts them.
    for (std::uint32_t unit : units) SamplerBinding::create(list, unit, name, SourceLocation());
    return sampler;
  }
  SamplerBinding* sampler(const char* name, std::uint32_t unit) {
    return samplerRecord(samplerVariable(name, {unit}));
  }
  static SamplerBinding* samplerRecord(IrSampler* sampler, std::uint32_t position = 0) {
    // The cast is unchecked: the sampler must carry a list of sampler records, as samplerVariable
    // gives it.
    auto* list = static_cast<BindingListAnnotation*>(
        sampler->findAnnotation(IrAnnotationKind::BINDING_LIST));
    return static_cast<SamplerBinding*>(list->getRecordAt(position));
  }
  static IrSampler* variableOf(const SamplerBinding* record) {
    return static_cast<IrSampler*>(record->getList()->getOwner());
  }

  IrInstruction* load(IrValue* address, IrType* type) {
    IrLdInstruction* ld = IrLdInstruction::create(block_, type, SourceLocation());
    ld->setOperand(0, address);
    return ld;
  }
  // A load of the sampler at the constant position of an array-typed sampler variable.
  IrInstruction* loadElement(IrSampler* variable, std::int32_t position) {
    IrSamplerType* type = IrSamplerType::get(SamplerDimension::DIM_2D);
    IrGetElemPtrInstruction* address =
        IrGetElemPtrInstruction::create(block_, ptr(type, 1), 2, SourceLocation());
    // The first index, 0, stays at the variable itself and the second picks the element: position
    // 2 gives the operands variable, 0, 2.
    address->setOperand(0, variable);
    address->setOperand(1, i32Splat(0, 1));
    address->setOperand(2, i32Splat(position, 1));
    return load(address, type);
  }
  // Loads one 2D sampler whatever type the variable has; for another type, pass the address and
  // type to the other overload.
  IrInstruction* load(const SamplerBinding* record) {
    return load(variableOf(record), IrSamplerType::get(SamplerDimension::DIM_2D));
  }
  IrInstruction* sample(IrValue* samplerValue, IrType* result, bool pcf = false) {
    IrTexLdInstruction* texld =
        IrTexLdInstruction::create(block_, IrOpcode::TEXLD, result, pcf ? 1 : 0, 0, SourceLocation());
    texld->setOperand(0, samplerValue);
    texld->setOperand(1, f32Splat(0.5, 2));
    return texld;
  }
  IrInstruction* intrin(TargetBuiltinIndex index, IrType* result,
                        std::initializer_list<IrValue*> operands) {
    const TargetBuiltinEntry& entry = gpu_->getBuiltinTable().getEntry(index);
    // The operand count is fixed here from the list and is not compared with the table entry, so
    // the caller must pass what the built-in expects.
    IrIntrinInstruction* call =
        IrIntrinInstruction::create(block_, entry.id, entry.name, 0, 0,
                                    static_cast<std::uint32_t>(operands.size()), result,
                                    SourceLocation());
    std::uint32_t position = 0;
    for (IrValue* operand : operands) call->setOperand(position++, operand);
    return call;
  }
  IrInstruction* controlWord(IrValue* samplerValue, std::int32_t component) {
    return intrin(BUILTIN_GETTEXCTRLWORD, i32(1), {samplerValue, i32Splat(component, 1)});
  }
  // A call whose four operands are the control words 0 to 3 of the given samplers.
  IrInstruction* fromControlWords(TargetBuiltinIndex index, IrType* result,
                                  std::initializer_list<IrValue*> samplers) {
    // Exactly four samplers must be given, since all four words are read below: {a, b, c, d} gives
    // word 0 of a, word 1 of b, word 2 of c and word 3 of d.
    IrValue* words[4];
    std::int32_t component = 0;
    for (IrValue* samplerValue : samplers) {
      words[component] = controlWord(samplerValue, component);
      ++component;
    }
    return intrin(index, result, {words[0], words[1], words[2], words[3]});
  }

  static std::string dump(const ProgramProperties& properties) {
    StringOutputStream stream;
    properties.print(stream);
    return std::string(stream.str());
  }

  UniquePtr<GpuTargetDescription> gpu_;
  IrFunction* function_ = nullptr;
  IrBasicBlock* block_ = nullptr;
};

}  // namespace vorna::testing
