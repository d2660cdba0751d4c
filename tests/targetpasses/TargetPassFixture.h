// The fixture of the target-pass tests: an IR module whose locations point into one line of
// source text, an engine with the optimiser's and the back end's catalogues, an entry
// function "main" (entry -> body -> exit) and short builders for its arguments and body.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <initializer_list>
#include <optional>
#include <string>

#include "analysis/AnalysisFactories.h"
#include "diagnostics/BackendCatalogue.h"
#include "diagnostics/DiagnosticEngine.h"
#include "diagnostics/OptimizerCatalogue.h"
#include "ir/IrEditFixture.h"
#include "ir/PassManager.h"
#include "ir/ProgramBinding.h"
#include "preprocessor/LexerTokenRangeResolver.h"
#include "source/MemoryBuffer.h"
#include "source/SourceManager.h"
#include "support/CapturingConsumer.h"
#include "support/Casting.h"
#include "support/MessageLanguage.h"
#include "support/TypeNameFormatter.h"
#include "target/GpuTargetDescription.h"
#include "target/Profile.h"
#include "targetpasses/TargetPassContext.h"

namespace vorna::testing {

// Public, so that the builder functions of case tables can use the fixture.
class TargetPassTest : public IrEditTest {
public:
  using IrTest::module;
  using IrTest::value;

protected:
  void SetUp() override {
    IrEditTest::SetUp();
    scope_.emplace();
    manager_ = makeUnique<SourceManager>();
    engine_ = DiagnosticEngine::create(&consumer_, &*scope_, &resolver_, manager_.get());
    engine_->addCatalogue(createOptimizerCatalogue());
    engine_->addCatalogue(createBackEndCatalogue());
    engine_->setPerformanceWarnings(true);
    manager_->setDiagnosticEngine(engine_.get());
    gpu_ = createGpuTargetDescription();
    context_.profile = getFragmentProfile();
    context_.target = gpu_.get();
    context_.typeNames = &typeNames_;
  }
  void TearDown() override {
    gpu_.reset();
    engine_.reset();
    manager_.reset();
    scope_.reset();
    IrEditTest::TearDown();
  }

public:
  // Starts a case of a table over: a new module, no diagnostics, the fragment profile.
  void startCase() {
    if (module_ != nullptr) module_->release();
    module_ = nullptr;
    consumer_.clear();
    context_.profile = getFragmentProfile();
  }

  // The one line of source that locations point into.
  void setSource(const char* text) {
    source_ = text;
    fileId_ = manager_->addBuffer(
        MemoryBuffer::create(text, static_cast<std::uint32_t>(std::strlen(text)), "main.cg",
                             false, nullptr, 0, 0, nullptr),
        true, false, SourceLocation());
  }
  // The location of the nth occurrence of the text in the source.
  SourceLocation at(const char* needle, int nth = 0) {
    std::size_t position = source_.find(needle);
    while (nth-- > 0 && position != std::string::npos) position = source_.find(needle, position + 1);
    EXPECT_NE(position, std::string::npos) << needle;
    return manager_->makeFileLocation(fileId_, static_cast<std::uint32_t>(position));
  }

  // Where "name :" is declared in the source (the name standing as a word), or nowhere.
  SourceLocation declared(const char* name) {
    const std::string needle = std::string(" ") + name + " :";
    std::size_t position = source_.find(needle);
    if (position == std::string::npos) return SourceLocation();
    return manager_->makeFileLocation(fileId_, static_cast<std::uint32_t>(position + 1));
  }

  // main: entry -> body -> exit; body_ ends in its BR.
  IrFunction* makeEntry() {
    main_ = makeFunction("main");
    body_ = IrBasicBlock::create(main_, "body", SourceLocation());
    link(main_->getEntryBlock(), body_);
    IrBrInstruction::create(main_->getEntryBlock(), SourceLocation());
    link(body_, main_->getExitBlock());
    IrBrInstruction::create(body_, SourceLocation());
    return main_;
  }

  IrArgument* argument(IrType* pointee, const char* name, std::uint32_t flags,
                       SourceLocation location) {
    return main_->addArgument(ptr(pointee), name, flags, location);
  }
  static BindingListAnnotation* bindings(IrArgument* argument, BindingCategory category) {
    return BindingListAnnotation::create(argument, category);
  }
  static AttributeBinding* attribute(BindingListAnnotation* list, AttributeSemantic semantic,
                                     std::uint32_t index, const char* name,
                                     SourceLocation location, bool registerFormat = false) {
    return AttributeBinding::create(list, semantic, index, registerFormat ? 1 : 0, location, name,
                                    location);
  }
  static VaryingBinding* varying(BindingListAnnotation* list, VaryingSemantic semantic,
                                 std::uint32_t index, const char* name, SourceLocation location,
                                 bool registerFormat = false) {
    return VaryingBinding::create(list, semantic, index, registerFormat ? 1 : 0, location, 0, 0, 0,
                                  name, location);
  }
  static FragmentOutputBinding* output(BindingListAnnotation* list,
                                       FragmentOutputSemantic semantic, std::uint32_t index,
                                       const char* name, SourceLocation location,
                                       bool registerFormat = false) {
    return FragmentOutputBinding::create(list, semantic, index, registerFormat ? 1 : 0, location,
                                         0, name, location);
  }

  // Body code, placed before the body's BR.
  IrInstruction* load(IrType* type, IrValue* address) {
    IrInstruction* instruction =
        IrLdInstruction::createBefore(body_->getLastInstruction(), type, SourceLocation());
    instruction->setOperand(0, address);
    return instruction;
  }
  IrInstruction* store(IrValue* value, IrValue* address) {
    IrInstruction* instruction =
        IrStInstruction::createBefore(body_->getLastInstruction(), SourceLocation());
    instruction->setOperand(0, value);
    instruction->setOperand(1, address);
    return instruction;
  }
  IrInstruction* member(IrValue* base, IrType* pointee, std::uint32_t position) {
    IrInstruction* instruction = IrGetElemPtrInstruction::createBefore(
        body_->getLastInstruction(), ptr(pointee), 2, SourceLocation());
    instruction->setOperand(0, base);
    instruction->setOperand(1, i32Splat(0, 1));
    instruction->setOperand(2, i32Splat(static_cast<std::int32_t>(position), 1));
    return instruction;
  }

  // Unary (b null) or binary arithmetic of a's type, before the body's BR.
  IrInstruction* op(IrOpcode opcode, IrValue* a, IrValue* b = nullptr) {
    IrInstruction* made;
    if (b == nullptr) {
      made = IrUnaryInstruction::createBefore(body_->getLastInstruction(), opcode, a->getType(),
                                              SourceLocation());
    } else {
      made = IrBinaryInstruction::createBefore(body_->getLastInstruction(), opcode, a->getType(),
                                               SourceLocation());
      made->setOperand(1, b);
    }
    made->setOperand(0, a);
    return made;
  }
  IrInstruction* conv(IrType* type, IrValue* source) {
    auto* made =
        IrConvInstruction::createBefore(body_->getLastInstruction(), type, SourceLocation());
    made->setOperand(0, source);
    return made;
  }
  // A one-source SHUF of the source's kind picking the listed components.
  IrShufInstruction* pick(IrValue* source, std::initializer_list<std::uint32_t> components) {
    const auto* type = cast<IrVectorType>(source->getType());
    IrShufInstruction* made = IrShufInstruction::createBefore(
        body_->getLastInstruction(),
        vec(type->getScalarKind(), static_cast<std::uint32_t>(components.size())), 1,
        SourceLocation());
    made->setOperand(0, source);
    std::uint32_t lane = 0;
    for (std::uint32_t component : components) made->setSelector(lane++, ShufSelector{0, component});
    return made;
  }

  bool runPass(const PassRef& pass) {
    PassManagerRef manager = PassManager::create(nullptr, engine_.get());
    manager->addPass(pass.get());
    manager->prepare();
    return manager->run(*module());
  }
  // The same with every analysis the pass requires made in front of it.
  bool runPassWithAnalyses(const PassRef& pass) {
    PassManagerRef manager = PassManager::create(nullptr, engine_.get());
    manager->addPass(pass.get());
    registerAllAnalysisFactories(*manager);
    manager->prepare();
    return manager->run(*module());
  }

  // "level number text @column" per diagnostic, column 0 without location.
  std::string diagnostics() const {
    std::string out;
    for (const CapturedDiagnostic& d : consumer_.diagnostics()) {
      out += CapturingConsumer::levelName(d.severity);
      out += ' ' + std::to_string(d.number) + ' ' + d.text + " @";
      out += std::to_string(d.location.isValid() ? manager_->getColumnNumber(d.location) : 0);
      out += '\n';
    }
    return out;
  }

  std::optional<MessageLanguageScope> scope_;
  CapturingConsumer consumer_;
  LexerTokenRangeResolver resolver_;
  UniquePtr<SourceManager> manager_;
  UniquePtr<DiagnosticEngine> engine_;
  UniquePtr<GpuTargetDescription> gpu_;
  TypeNameFormatter typeNames_;
  TargetPassContext context_;
  std::string source_;
  std::uint32_t fileId_ = 0;
  IrFunction* main_ = nullptr;
  IrBasicBlock* body_ = nullptr;
};

}  // namespace vorna::testing
