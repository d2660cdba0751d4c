// The fixtures of the tests that read source text: counted module memory, a source
// manager and a diagnostics engine whose diagnostics are captured, either bare or set up
// as a compile sets it up.
#pragma once

#include <gtest/gtest.h>

#include <optional>

#include "diagnostics/DiagnosticEngine.h"
#include "diagnostics/DiagnosticResolvers.h"
#include "diagnostics/FrontEndCatalogue.h"
#include "preprocessor/LexerTokenRangeResolver.h"
#include "source/SourceManager.h"
#include "support/CapturingConsumer.h"
#include "support/CountingAllocator.h"
#include "support/MessageLanguage.h"

namespace vorna::testing {

// An engine with no catalogue and no token-range resolver.
class EngineTest : public RuntimeTest {
protected:
  void SetUp() override {
    RuntimeTest::SetUp();
    scope_.emplace();
    manager_ = makeUnique<SourceManager>();
    engine_ = DiagnosticEngine::create(&consumer_, &*scope_, resolver(), manager_.get());
    configureEngine();
    manager_->setDiagnosticEngine(engine_.get());
  }
  void TearDown() override {
    engine_.reset();
    manager_.reset();
    scope_.reset();
    RuntimeTest::TearDown();
  }

  virtual TokenRangeResolver* resolver() { return nullptr; }
  // Runs between the engine's creation and its handing to the source manager.
  virtual void configureEngine() {}

  std::optional<MessageLanguageScope> scope_;
  CapturingConsumer consumer_;
  UniquePtr<SourceManager> manager_;
  UniquePtr<DiagnosticEngine> engine_;
};

// The engine of a compile: the front end's catalogue, token ranges from the lexer, and
// extension reports as errors.
class CompileEngineTest : public EngineTest {
protected:
  TokenRangeResolver* resolver() override { return &resolver_; }
  void configureEngine() override {
    engine_->addCatalogue(createFrontEndCatalogue());
    engine_->setExtensionsAsErrors(true);
  }

  LexerTokenRangeResolver resolver_;
};

}  // namespace vorna::testing
