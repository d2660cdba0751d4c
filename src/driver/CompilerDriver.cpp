// The compiler object: set-up, compile, binary and output.
#include "driver/CompilerDriver.h"

#include <atomic>

#include "diagnostics/CgDialect.h"
#include "diagnostics/DiagnosticEngine.h"
#include "driver/CallbackFileLoader.h"
#include "driver/CompileJob.h"
#include "driver/DefaultCallbacks.h"
#include "driver/UsseHardwareCodeGenerator.h"
#include "encoder/ParameterListBuilder.h"
#include "frontend/AstContext.h"
#include "source/MemoryBuffer.h"
#include "support/FatalError.h"

namespace vorna {

namespace {
// One switch for every compile in the process. Relaxed order is enough because no other data is
// published through it. runPipeline reads it after the front half, so a change made during a
// compile can still affect that compile.
std::atomic<bool> backHalfEnabled{BACK_HALF_ENABLED_BY_DEFAULT};
}  // namespace

bool isBackHalfEnabled() { return backHalfEnabled.load(std::memory_order_relaxed); }
void setBackHalfEnabled(bool enabled) { backHalfEnabled.store(enabled, std::memory_order_relaxed); }

CompilerDriver::CompilerDriver(const CompileCallbacks* clientCallbacks)
    : CompilerBase(clientCallbacks) {}

CompilerDriver::~CompilerDriver() = default;

LibraryCompiler::~LibraryCompiler() = default;

// Works once per object: createInfrastructure stores the options pointer, and the check refuses a
// second call. The record is not copied as a whole, so it must stay alive as long as the compiler
// object, which passes it to the release callback.
void CompilerDriver::setup(const CompileOptions* options, const CompilerIdentity* identity) {
  checkInternal(options != nullptr && getOptions() == nullptr);
  createInfrastructure(options);
  if (identity) {
    identity_ = *identity;
    hasIdentity_ = true;
  }
  output_.diagnosticCount = 0;
  output_.diagnostics = nullptr;

  DiagnosticEngine& engine = *getEngine();
  driverContext_.reset();
  driverContext_ = makeUnique<DriverContext>(&engine);
  // Applying the options can already report an error, such as a bad program type, so the engine
  // has to exist by now. The engine's flags follow afterwards because they are read from the
  // normalised settings.
  driverContext_->applyOptions(*options);

  engine.setWarningsAsErrors(driverContext_->isWarningsAsErrors());
  engine.setReportExtensions(driverContext_->isPedantic());
  engine.setPerformanceWarnings(driverContext_->isPerformanceWarnings());

  {
    DiagnosticOverridesRef overrides(engine.getOverrides());
    // The suppressed numbers are added only while the change guard is zero; any other value here
    // is an internal error.
    checkInternal(overrides && overrides->getChangeGuard() == 0);
    for (std::uint32_t number : driverContext_->getSuppressedNumbers()) overrides->addSuppressed(number);
  }
}

// Needs a completed setup. The loader and the dialect are locals that the job only borrows; the
// job lives inside runPipeline and is therefore gone before they are destroyed.
std::uint32_t CompilerDriver::compile() {
  checkInternal(getOptions() != nullptr && driverContext_ != nullptr);
  DiagnosticEngine* engine = getEngine();
  SourceManager* sourceManager = getSourceManager();
  UniquePtr<CallbackFileLoader> loader = CallbackFileLoader::create(this, engine);

  // Stays 0 when there are no defines or forced includes, and the job receives that 0 as its
  // prelude id.
  std::uint32_t preludeFileId = 0;
  StringRef prelude = driverContext_->getPrelude();
  if (!prelude.empty()) {
    MemoryBuffer* buffer = MemoryBuffer::create(prelude.data(), prelude.size(),
                                                COMMAND_LINE_BUFFER_NAME, false, nullptr,
                                                0xFFFFFFFF, 0xFFFFFFFF, nullptr);
    preludeFileId = sourceManager->addBuffer(buffer, false, true, SourceLocation());
  }

  std::uint32_t mode = DIALECT_MODE_CG;
  // Preprocess-only wins when the options ask for both it and CgFX.
  if (driverContext_->isPreprocessOnly()) mode = DIALECT_MODE_PREPROCESS_ONLY;
  else if (driverContext_->isCgfx()) mode = DIALECT_MODE_CGFX;
  UniquePtr<CgDialect> dialect = createCgDialect(mode);
  dialect->setExtensions(false);
  engine->setExtensionsAsErrors(true);

  std::uint32_t result = runPipeline(engine, sourceManager, loader.get(),
                                     driverContext_->getTarget(), dialect.get(), preludeFileId);

  OutputDiagnosticCollector* collector = getCollector();
  // Read after the pipeline so that the count and the list cover what it reported. If the pipeline
  // throws, the output keeps the zero count and null list from setup.
  output_.diagnosticCount = collector->getCount();
  output_.diagnostics = collector->getDiagnostics();
  // Ended here and not left to the destructor, since the compiler object lives on with the
  // client's output. The engine was made with this scope, so reporting has to be finished.
  destroyMessageLanguageScope();
  return result;
}

// Fills the job's settings with pointers borrowed from the driver context and from compile, then
// runs the front half and, if that succeeds, one of two endings. The result is the engine's error
// count on each path.
std::uint32_t CompilerDriver::runPipeline(DiagnosticEngine* engine, SourceManager* sourceManager,
                                          CallbackFileLoader* loader, TargetDescription* target,
                                          CgDialect* dialect, std::uint32_t preludeFileId) {
  CompileJobSettings settings;
  settings.engine = engine;
  settings.loader = loader;
  settings.searchPaths = &driverContext_->getSearchPaths();
  settings.sourceManager = sourceManager;
  settings.dialect = dialect;
  settings.target = target;
  // Null tells the job that the caller gave no identity; the member's empty default is not passed
  // on.
  settings.identity = hasIdentity_ ? &identity_ : nullptr;
  settings.mainFileName = driverContext_->getMainFileName();
  settings.nostdlib = driverContext_->isNostdlib();
  settings.preludeFileId = preludeFileId;
  settings.optimizationLevel = driverContext_->getOptimizationLevel();
  settings.fastmath = driverContext_->isFastmath();
  settings.fastprecision = driverContext_->isFastprecision();
  settings.fastint = driverContext_->isFastint();
  settings.posinv = driverContext_->isPosinv();
  settings.warningLevel = driverContext_->getWarningLevel();
  settings.pedantic = driverContext_->isPedantic();
  settings.instrument = driverContext_->isInstrument();
  settings.unsetByte = driverContext_->getUnsetByte();
  settings.copyClearedByte = driverContext_->getCopyClearedByte();
  settings.entryName = driverContext_->getEntryFunctionName();
  settings.profile = driverContext_->getProfile();
  settings.gpuTarget = driverContext_->getGpuTarget();
  UniquePtr<CompileJob> job = makeUnique<CompileJob>(settings);
  if (!job->runFrontHalf()) return engine->getErrorCount();
  if (isBackHalfEnabled()) {
    BackHalfInputs inputs;
    inputs.passOptions = &driverContext_->getPassOptions();
    inputs.transformOptions = &driverContext_->getTransformOptions();
    inputs.features = &driverContext_->getFeatureRegistry();
    inputs.outputName = "<BINARY>";
    // The records go into the compiler object's own list and not the job's, so they survive the
    // job for the reflection functions.
    inputs.parameters = &getParameterList();
    // The factory itself is passed, not a generator; nothing is created at this point.
    inputs.codeGenerator = createUsseHardwareCodeGenerator;
    job->runBackHalf(inputs);
  } else {
    // Until the back end is complete the compile ends after IR generation: a program IR
    // generation leaves for later still gets its parameter records when the compile
    // reported no error.
    job->runIrGeneration();
    if (engine->getErrorCount() == 0)
      buildParameterList(getParameterList(), job->getAstContext()->getTranslationUnit(),
                         driverContext_->getEntryFunctionName(), job->getBufferPragmas());
  }
  // Read again at the end, so errors from the later stages count as well.
  return engine->getErrorCount();
}

void CompilerDriver::setDefaultCallbacks(CompileCallbacks* list) { fillDefaultCallbacks(list); }

// Null data or a zero size leaves an empty program with size 0. A pointer the client took from an
// earlier output is invalid after the next call.
void CompilerDriver::setOutputBinary(const void* data, std::uint32_t size) {
  binary_.clear();
  if (data != nullptr && size != 0) {
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    binary_.append(bytes, bytes + size);
  }
  // Taken after the append because the bytes may have moved: 40 bytes fit the vector's 64 inline
  // ones, while 200 need a separate block.
  output_.program = binary_.data();
  output_.programSize = static_cast<std::uint32_t>(binary_.size());
}

std::uint32_t CompilerDriver::mapSeverityToLevel(SeverityClass severity) const {
  switch (severity) {
  case SeverityClass::NOTE:
    return VORNA_DIAGNOSTIC_NOTE;
  case SeverityClass::WARNING:
    return VORNA_DIAGNOSTIC_WARNING;
  case SeverityClass::ERROR:
    return VORNA_DIAGNOSTIC_ERROR;
  default:
    // Only the three severities above have a client level. The fatal error does not return, which
    // is why no value follows the switch.
    raiseFatalError(FATAL_INTERNAL_ERROR);
  }
}

// Every value other than Japanese, unknown ones included, falls back to English.
std::uint32_t CompilerDriver::mapMessageLanguage(std::uint32_t optionsLanguage) const {
  return optionsLanguage == VORNA_LANGUAGE_JAPANESE ? MESSAGE_LANGUAGE_JAPANESE
                                                    : MESSAGE_LANGUAGE_ENGLISH;
}

}  // namespace vorna
