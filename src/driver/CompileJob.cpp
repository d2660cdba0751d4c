// The compile job: catalogues, warning levels and the front half.
#include "driver/CompileJob.h"

#include "diagnostics/BackendCatalogue.h"
#include "diagnostics/DiagnosticEngine.h"
#include "diagnostics/FrontEndCatalogue.h"
#include "diagnostics/OptimizerCatalogue.h"
#include "driver/StandardLibraryDeclarations.h"
#include "preprocessor/Preprocessor.h"
#include "preprocessor/Token.h"
#include "source/IncludeLoader.h"
#include "source/MemoryBuffer.h"
#include "source/SourceManager.h"
#include "support/FatalError.h"
#include "support/TargetDescription.h"

namespace vorna {

namespace {

// Changes the engine's shared overrides under the rule that a record in use elsewhere
// (its change guard set) must not change.
class OverridesChange {
public:
  explicit OverridesChange(DiagnosticEngine& engine) : reference_(engine.getOverrides()) {
    checkInternal(reference_ && reference_->getChangeGuard() == 0);
  }
  DiagnosticOverrides* operator->() const { return reference_.get(); }

private:
  DiagnosticOverridesRef reference_;
};

}  // namespace

CompileJob::CompileJob(const CompileJobSettings& settings) : settings_(settings) {
  checkInternal(settings_.engine != nullptr);
  settings_.engine->addCatalogue(createFrontEndCatalogue());
  settings_.engine->addCatalogue(createOptimizerCatalogue());
  settings_.engine->addCatalogue(createBackEndCatalogue());
}

CompileJob::~CompileJob() { preprocessor_.reset(); }

void CompileJob::applyWarningLevel() {
  DiagnosticEngine& engine = *settings_.engine;
  OverridesChange(engine)->addError(ALWAYS_ERROR_NUMBER);
  engine.markReportOnce(ALWAYS_ERROR_NUMBER);
  engine.markReportOnce(REPORTED_ONCE_NUMBER);
  const std::uint32_t level = settings_.warningLevel;
  if (level == 0) {
    engine.setWarningsDisabled(true);
    return;
  }
  if (level <= 2) OverridesChange(engine)->addSuppressed(LOCAL_VARIABLE_UNREFERENCED);
  if (level <= 3) {
    OverridesChange(engine)->addSuppressed(PARAMETER_UNREFERENCED);
    OverridesChange(engine)->addSuppressed(ARRAY_SUBSCRIPT_CAST);
  }
  if (level <= 2) OverridesChange(engine)->addSuppressed(DEPRECATED_SEMANTIC);
}

std::uint32_t CompileJob::addSystemText(const char* name, const char* text, std::uint32_t length) {
  MemoryBuffer* buffer =
      MemoryBuffer::create(text, length, name, false, nullptr, 0xFFFFFFFF, 0xFFFFFFFF, nullptr);
  return settings_.sourceManager->addBuffer(buffer, false, true, SourceLocation());
}

bool CompileJob::runFrontHalf() {
  checkInternal(!frontHalfDone_);
  checkInternal(settings_.loader != nullptr && settings_.sourceManager != nullptr &&
                settings_.dialect != nullptr);
  DiagnosticEngine& engine = *settings_.engine;
  applyWarningLevel();

  const char* error = nullptr;
  SourceLocation noInclude;
  MemoryBuffer* main = settings_.loader->loadBuffer(settings_.mainFileName, &noInclude, &error, &engine);
  if (main == nullptr) {
    DiagnosticBuilder::start(engine, diag::core::COULD_NOT_OPEN_FILE)
        .addString(settings_.mainFileName)
        .addString(error)
        .emit();
    return false;
  }
  mainFileId_ = settings_.sourceManager->addBuffer(main, true, false, SourceLocation());

  // The texts every program is read after, pushed in the reverse order of reading: the
  // "<command-line>" prelude (registered by the driver), the standard library's
  // declarations and the target's predefined macros.
  StringRef macros = settings_.target ? settings_.target->predefinedMacros() : StringRef();
  preprocessor_ = Preprocessor::create(settings_.loader, settings_.searchPaths, settings_.sourceManager,
                                       &engine, settings_.dialect, macros, false, false);
  preprocessor_->enterSourceFile(mainFileId_, true);
  if (settings_.preludeFileId != 0) preprocessor_->enterSourceFile(settings_.preludeFileId, false);
  if (!settings_.nostdlib)
    preprocessor_->enterSourceFile(addSystemText(INTERNAL_BUFFER_NAME, standardLibraryDeclarations,
                                                 standardLibraryDeclarationsLength),
                                   false);
  preprocessor_->enterPrologue();

  // Until the parser reads them, the tokens are drained so that preprocessing and its
  // diagnostics run in every compile.
  Token token;
  do {
    preprocessor_->lex(token);
  } while (!token.is(TokenKind::END_OF_FILE));

  frontHalfDone_ = true;
  return engine.getErrorCount() == 0;
}

PipelineSettings CompileJob::makePipelineSettings() const {
  PipelineSettings pipeline;
  pipeline.optimizationLevel = settings_.optimizationLevel;
  pipeline.instrumentationMode = settings_.instrument ? 2 : 0;
  pipeline.jobWord = 0;
  pipeline.fastmath = settings_.fastmath;
  pipeline.fastprecision = settings_.fastprecision;
  pipeline.fastint = settings_.fastint;
  pipeline.zeroByte = 0;
  pipeline.pipelineWords[0] = settings_.pipelineWords[0];
  pipeline.pipelineWords[1] = settings_.pipelineWords[1];
  return pipeline;
}

}  // namespace vorna
