// The compile job: catalogues, warning levels and the front half.
#include "driver/CompileJob.h"

#include "diagnostics/BackendCatalogue.h"
#include "diagnostics/DiagnosticEngine.h"
#include "diagnostics/FrontEndCatalogue.h"
#include "diagnostics/OptimizerCatalogue.h"
#include "driver/StandardLibraryDeclarations.h"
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

CompileJob::~CompileJob() = default;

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
  checkInternal(settings_.loader != nullptr && settings_.sourceManager != nullptr);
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

  // The texts every program is read after: the standard library's declarations and the
  // target's predefined macros. The "<command-line>" prelude was registered by the
  // driver.
  if (!settings_.nostdlib)
    addSystemText(INTERNAL_BUFFER_NAME, standardLibraryDeclarations,
                  standardLibraryDeclarationsLength);
  StringRef macros = settings_.target ? settings_.target->predefinedMacros() : StringRef();
  // The macro text is a constant of the target and ends in NUL.
  addSystemText(PROLOGUE_BUFFER_NAME, macros.empty() ? "" : macros.data(), macros.size());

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
