// What building and running the optimisation pass list needs besides the IR: a diagnostic
// engine with the optimiser's catalogue, and the target context the target passes keep.
#pragma once

#include <optional>

#include "diagnostics/DiagnosticEngine.h"
#include "diagnostics/OptimizerCatalogue.h"
#include "preprocessor/LexerTokenRangeResolver.h"
#include "source/SourceManager.h"
#include "support/CapturingConsumer.h"
#include "support/IrBuilders.h"
#include "support/MessageLanguage.h"
#include "support/TypeNameFormatter.h"
#include "target/GpuTargetDescription.h"
#include "target/Profile.h"
#include "targetpasses/TargetPassContext.h"

namespace vorna::testing {

// The fragment profile and the GPU target.
class PassListTest : public IrTest {
protected:
  void SetUp() override {
    IrTest::SetUp();
    language_.emplace();
    sources_ = makeUnique<SourceManager>();
    engine_ = DiagnosticEngine::create(&consumer_, &*language_, &resolver_, sources_.get());
    engine_->addCatalogue(createOptimizerCatalogue());
    sources_->setDiagnosticEngine(engine_.get());
    gpu_ = createGpuTargetDescription();
    context_ = {getFragmentProfile(), gpu_.get(), &typeNames_};
  }
  void TearDown() override {
    gpu_.reset();
    engine_.reset();
    sources_.reset();
    language_.reset();
    IrTest::TearDown();
  }

  std::optional<MessageLanguageScope> language_;
  CapturingConsumer consumer_;
  LexerTokenRangeResolver resolver_;
  UniquePtr<SourceManager> sources_;
  UniquePtr<DiagnosticEngine> engine_;
  UniquePtr<GpuTargetDescription> gpu_;
  TypeNameFormatter typeNames_;
  TargetPassContext context_;
};

}  // namespace vorna::testing
