// The compile job: catalogues, warning levels and the front half.
#include "driver/CompileJob.h"

#include <cctype>
#include <cstring>

#include "diagnostics/BackendCatalogue.h"
#include "diagnostics/DiagnosticEngine.h"
#include "diagnostics/FrontEndCatalogue.h"
#include "diagnostics/OptimizerCatalogue.h"
#include "driver/BackEndPassLists.h"
#include "driver/CompilerIdentity.h"
#include "driver/OptimizationPasses.h"
#include "driver/StandardLibraryDeclarations.h"
#include "frontend/AstContext.h"
#include "frontend/Parser.h"
#include "encoder/ParameterBinding.h"
#include "encoder/ParameterListBuilder.h"
#include "frontend/SemanticAnalyzer.h"
#include "ir/IrContext.h"
#include "ir/IrModule.h"
#include "ir/PassOptions.h"
#include "ir/ProgramBinding.h"
#include "ir/SerializedLibrary.h"
#include "irgen/IrGenerator.h"
#include "preprocessor/Preprocessor.h"
#include "source/IncludeLoader.h"
#include "source/MemoryBuffer.h"
#include "source/SourceManager.h"
#include "support/Casting.h"
#include "support/FatalError.h"
#include "support/StageFailureHook.h"
#include "nodes/TransformOptions.h"
#include "support/TargetDescription.h"
#include "target/DataLayout.h"
#include "target/FeatureRegistry.h"
#include "target/GpuTargetDescription.h"
#include "target/Profile.h"
#include "targetpasses/TargetPassContext.h"

namespace vorna {

namespace {

// Changes the engine's shared overrides under the rule that a record in use elsewhere
// (its change guard set) must not change.
class OverridesChange {
public:
  // applyWarningLevel makes a fresh temporary for each override it adds, so the guard is tested
  // again before every change. A missing record is an internal error as well.
  explicit OverridesChange(DiagnosticEngine& engine) : reference_(engine.getOverrides()) {
    checkInternal(reference_ && reference_->getChangeGuard() == 0);
  }
  DiagnosticOverrides* operator->() const { return reference_.get(); }

private:
  DiagnosticOverridesRef reference_;
};

// The value of a feature id as the C library's strtol reads it in base 16: leading blanks,
// a sign and a "0x" prefix are allowed, reading stops at the first other character, and
// values beyond the 32-bit range saturate.
std::uint32_t parseHexadecimalLong(const char* text) {
  const char* p = text;
  while (*p == ' ' || (*p >= '\t' && *p <= '\r')) ++p;
  bool negative = false;
  // Either sign is consumed, but only '-' sets the flag. The sign stands before the prefix, so
  // "-0x10" reads as minus 16 and gives 0xFFFFFFF0.
  if (*p == '+' || *p == '-') negative = *p++ == '-';
  const bool prefixed = p[0] == '0' && (p[1] == 'x' || p[1] == 'X');
  // The prefix is skipped only when a hexadecimal digit follows it. Otherwise reading starts at
  // the '0' and stops at the 'x', so "0x" and "0xg" both give 0.
  if (prefixed && std::isxdigit(static_cast<unsigned char>(p[2]))) p += 2;
  std::uint64_t value = 0;
  bool overflow = false;
  for (; std::isxdigit(static_cast<unsigned char>(*p)); ++p) {
    const char c = *p;
    // The digits sort before the letters, and setting bit 0x20 folds upper case into lower case:
    // 'B' becomes 'b' and gives 1 + 10 = 11.
    const std::uint32_t digit = c <= '9' ? static_cast<std::uint32_t>(c - '0')
                                         : static_cast<std::uint32_t>((c | 0x20) - 'a' + 10);
    value = value * 16 + digit;
    // The flag has to stick, because a long run of digits can wrap the 64-bit value round to a
    // small number that no longer shows the overflow.
    if (value > 0x7FFFFFFFu) overflow = true;
  }
  // "80000000" gives 0x7FFFFFFF, while "-80000000" gives 0x80000000, where the saturated and the
  // exact result are the same.
  if (overflow) return negative ? 0x80000000u : 0x7FFFFFFFu;
  const std::uint32_t magnitude = static_cast<std::uint32_t>(value);
  // The negation is unsigned and wraps modulo 2^32, so "-1" gives 0xFFFFFFFF, which
  // applyFeatureDisables takes as a non-zero id.
  return negative ? 0u - magnitude : magnitude;
}

// What the module dump names of the target and profile.
class JobTargetInfo final : public IrTargetInfo {
public:
  // Both pointers are borrowed and either may be null; each getter then answers with its fallback
  // value.
  JobTargetInfo(const TargetDescription* target, const Profile* profile)
      : target_(target), profile_(profile) {}
  StringRef getArchitecture() const override { return target_ ? target_->architecture() : ""; }
  StringRef getModel() const override { return target_ ? target_->model() : ""; }
  std::uint32_t getRevision() const override { return target_ ? target_->revision() : 0; }
  StringRef getInstructionSet() const override {
    return target_ ? target_->instructionSet() : "";
  }
  StringRef getProfileName() const override { return profile_ ? profile_->getName() : ""; }
  std::uint32_t getProfileKind() const override { return profile_ ? static_cast<std::uint32_t>(profile_->getKind()) : 2u; }

private:
  const TargetDescription* target_;
  const Profile* profile_;
};

}  // namespace

CompileJob::CompileJob(const CompileJobSettings& settings) : settings_(settings) {
  checkInternal(settings_.engine != nullptr);
  settings_.engine->addCatalogue(createFrontEndCatalogue());
  settings_.engine->addCatalogue(createOptimizerCatalogue());
  settings_.engine->addCatalogue(createBackEndCatalogue());
}

CompileJob::~CompileJob() {
  if (irModule_ != nullptr) {
    // The module's types, constants and names live in the IR context, so the context must be
    // current during the release and may be reset only afterwards.
    IrContextScope scope(irContext_.get());
    irModule_->release();
  }
  irContext_.reset();
  // The tree first: its declarations name the preprocessor's identifiers.
  destroyAstContext(astContext_);
  preprocessor_.reset();
}

void CompileJob::applyWarningLevel() {
  DiagnosticEngine& engine = *settings_.engine;
  // These three calls hold at every level, so they stand before the early return of level 0.
  OverridesChange(engine)->addError(ALWAYS_ERROR_NUMBER);
  engine.markReportOnce(ALWAYS_ERROR_NUMBER);
  engine.markReportOnce(REPORTED_ONCE_NUMBER);
  const std::uint32_t level = settings_.warningLevel;
  if (level == 0) {
    engine.setWarningsDisabled(true);
    return;
  }
  // Levels 1 and 2 suppress all four numbers, level 3 only 5203 and 5207, and level 4 or above
  // none of them.
  if (level <= 2) OverridesChange(engine)->addSuppressed(LOCAL_VARIABLE_UNREFERENCED);
  if (level <= 3) {
    OverridesChange(engine)->addSuppressed(PARAMETER_UNREFERENCED);
    OverridesChange(engine)->addSuppressed(ARRAY_SUBSCRIPT_CAST);
  }
  if (level <= 2) OverridesChange(engine)->addSuppressed(DEPRECATED_SEMANTIC);
}

std::uint32_t CompileJob::addSystemText(const char* name, const char* text, std::uint32_t length) {
  // The standard-library declarations are checked for plain ASCII when the module is built.
  MemoryBuffer* buffer = MemoryBuffer::create(text, length, name, false, nullptr, 0xFFFFFFFF,
                                              0xFFFFFFFF, nullptr, true);
  return settings_.sourceManager->addBuffer(buffer, false, true, SourceLocation());
}

bool CompileJob::runFrontHalf() {
  checkInternal(!frontHalfDone_);
  checkInternal(settings_.loader != nullptr && settings_.sourceManager != nullptr &&
                settings_.dialect != nullptr);
  DiagnosticEngine& engine = *settings_.engine;
  // The level is applied before the main file is loaded, so that whatever is reported from here on
  // already falls under it.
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
  // "<command-line>" prelude (registered by the driver) and the target's predefined macros.
  // The standard library's declarations come first of all: their text is registered as
  // "<internal>" for the locations of its prototypes, which are declared from the table
  // the module holds instead of being lexed and parsed by every compile.
  StringRef macros = settings_.target ? settings_.target->predefinedMacros() : StringRef();
  preprocessor_ = Preprocessor::create(settings_.loader, settings_.searchPaths,
                                       settings_.sourceManager, &engine, settings_.dialect, macros,
                                       false, false);
  preprocessor_->enterSourceFile(mainFileId_, true);
  if (settings_.preludeFileId != 0) preprocessor_->enterSourceFile(settings_.preludeFileId, false);
  SemanticSettings semanticSettings;
  // With either flag set, the table and the file id keep their defaults. Registering the text only
  // yields an id for locations; it is not entered as a source file.
  if (!settings_.nostdlib && !settings_.libraryBuilder) {
    semanticSettings.standardLibrary = &standardLibraryDeclarationTable;
    semanticSettings.standardLibraryFileId = addSystemText(
        INTERNAL_BUFFER_NAME, standardLibraryDeclarations, standardLibraryDeclarationsLength);
  }
  preprocessor_->enterPrologue();

  destroyAstContext(astContext_);
  astContext_ = AstContext::create(settings_.dialect, 1);
  semanticSettings.target = settings_.target;
  semanticSettings.entryFunctionName = settings_.entryName;
  UniquePtr<SemanticAnalyzer> analyzer = createSemanticAnalyzer(
      engine, *astContext_, *settings_.dialect, semanticSettings, settings_.nostdlib);
  UniquePtr<PragmaProcessor> pragmas = makeUnique<PragmaProcessor>(
      *preprocessor_, &analyzer->getStatementAttributeSink(), engine, *settings_.dialect);
  PragmaSettings& values = pragmas->getSettings();
  values.optimizationLevel = settings_.optimizationLevel;
  values.fastMath = settings_.fastmath;
  values.fastPrecision = settings_.fastprecision;
  values.fastInt = settings_.fastint;
  values.positionInvariant = settings_.posinv;

  UniquePtr<Parser> parser =
      makeUnique<Parser>(*pragmas, *analyzer, engine, *settings_.dialect, settings_.pedantic);
  parser->parseTranslationUnit(preprocessor_->getIdentifierTable());

  settings_.optimizationLevel = values.optimizationLevel;
  settings_.fastmath = values.fastMath != 0;
  settings_.fastprecision = values.fastPrecision != 0;
  settings_.fastint = values.fastInt != 0;
  settings_.posinv = values.positionInvariant != 0;
  pragmas->copyPositionInvariantNames(positionInvariantNames_);
  pragmas->copyBufferPragmas(bufferPragmas_);
  FeatureDisableList featureDisables;
  pragmas->copyFeatureDisables(featureDisables);

  bool result = false;
  // frontHalfDone_ records only that the disable_feature entries passed, while the result also
  // asks for an error count of zero. A program with parse errors can therefore set the flag and
  // still return false, so callers must go by the return value.
  if (applyFeatureDisables(featureDisables)) {
    frontHalfDone_ = true;
    result = engine.getErrorCount() == 0;
  }
  // The pragma lines after the last token run once the results are taken.
  parser.reset();
  // The result is already settled here, so an error raised by these late lines does not change
  // what this method returns.
  pragmas->executePending();
  // The parser refers to the processor and the analyzer, and the processor to the analyzer's
  // attribute sink, so the three are destroyed in the order parser, processor, analyzer.
  pragmas.reset();
  analyzer.reset();
  return result;
}

bool CompileJob::runIrGeneration() {
  // A job makes one module. A call after a successful one stops here, and so does a call once
  // runBackHalf has destroyed the tree.
  checkInternal(frontHalfDone_ && astContext_ != nullptr && irModule_ == nullptr);
  checkStageFailureHook(CompileStage::IR_GENERATION);
  DiagnosticEngine& engine = *settings_.engine;
  // A missing profile counts as the fragment profile. runBackHalf falls back in the same way, and
  // the two must agree so that the module and the target passes are made for one profile.
  const Profile* profile = settings_.profile != nullptr ? settings_.profile : getFragmentProfile();
  irTarget_ = makeUnique<JobTargetInfo>(settings_.target, profile);
  // The context is a member because the module lives in it and outlasts this call. It must be
  // current before the generator starts to create anything.
  irContext_ = makeUnique<IrContext>();
  IrContextScope scope(irContext_.get());
  IrGeneratorInputs inputs;
  inputs.diagnostics = &engine;
  inputs.sourceManager = settings_.sourceManager;
  inputs.fragmentProfile = profile->isFragment();
  inputs.profileName = profile->getName();
  inputs.target = irTarget_.get();
  inputs.builtins = settings_.target;
  inputs.astContext = astContext_;
  inputs.entryName = settings_.entryName != nullptr ? settings_.entryName : "main";
  UniquePtr<IrGenerator> generator = makeUnique<IrGenerator>(inputs);
  // The pragma processor keeps no buffer settings of its own, so none are handed on.
  generator->setBufferSettings(BufferSettingsMap());
  IrModule* module = settings_.libraryBuilder ? generator->generateLibraryModule()
                                              : generator->generateModule();
  generator.reset();
  if (module != nullptr && engine.getErrorCount() == 0) {
    irModule_ = module;
    return true;
  }
  // A module made while errors stand is given up here with its context still current, and
  // irModule_ stays null, so the destructor does not release it again.
  if (module != nullptr) module->release();
  return false;
}

bool CompileJob::applyFeatureDisables(const FeatureDisableList& entries) {
  DiagnosticEngine& engine = *settings_.engine;
  InlineByteVector version;
  // Without an identity the version is a lone NUL, so the comparison below covers no characters
  // and every entry's version text matches.
  if (settings_.identity != nullptr) settings_.identity->formatVersion(version);
  else version.push_back('\0');
  // The version text counts its NUL; only the characters before it are compared.
  const std::size_t versionLength = version.size() - 1;
  for (const FeatureDisableEntry& entry : entries) {
    InlineByteVector text;
    entry.copyVersionText(text);
    if (std::strncmp(version.data(), text.data(), versionLength) != 0) {
      DiagnosticBuilder::startAt(engine, entry.versionLocation, diag::core::VERSION_STRING_MISMATCH)
          .addString(text.data())
          .addString(version.data())
          .emit();
      return false;
    }
    InlineByteVector id;
    entry.copyFeatureIdText(id);
    const std::uint32_t feature = parseHexadecimalLong(id.data());
    // Zero also stands for text that holds no number, so "0", "0x" and "zz" are all rejected.
    // Characters after valid digits are not noticed: "1Fz" reads as 0x1F, which is 31.
    if (feature == 0) {
      DiagnosticBuilder::startAt(engine, entry.featureIdLocation, diag::core::INVALID_FEATURE_ID)
          .addString(id.data())
          .emit();
      return false;
    }
    // The set folds repeated ids into one. Ids taken before a failing entry stay in it.
    disabledFeatureIds_.insert(feature);
  }
  return true;
}

bool CompileJob::runBackHalf(const BackHalfInputs& inputs) {
  checkInternal(frontHalfDone_ && inputs.passOptions != nullptr &&
                inputs.transformOptions != nullptr && inputs.features != nullptr &&
                inputs.codeGenerator != nullptr);
  DiagnosticEngine& engine = *settings_.engine;
  const char* entryName = settings_.entryName != nullptr ? settings_.entryName : "main";
  for (const char* p = entryName; *p != '\0'; ++p) {
    // Any byte from 0x80 upwards, such as 0xC3, rejects the name. The test stands before IR
    // generation, so a bad name fails before a module exists.
    if ((static_cast<unsigned char>(*p) & 0x80) != 0) {
      DiagnosticBuilder::start(engine, diag::core::NON_ASCII_ENTRY_FUNCTION_NAME)
          .addString(entryName)
          .emit();
      return false;
    }
  }
  for (const char* name : positionInvariantNames_)
    if (std::strcmp(name, entryName) == 0) settings_.posinv = true;

  if (!runIrGeneration()) return false;
  // The scope opened by runIrGeneration ended when it returned, so the context is made current
  // again for all the work on the module below.
  IrContextScope scope(irContext_.get());
  IrModule& module = *irModule_;
  applyPositionInvariance(module);
  checkStageFailureHook(CompileStage::PARAMETER_LIST);
  // This is the last use of the syntax tree. The records are built from its translation unit now,
  // and finalizeParameters completes them later from the compiled module.
  if (inputs.parameters != nullptr)
    buildParameterList(*inputs.parameters, astContext_->getTranslationUnit(), entryName,
                       bufferPragmas_);
  destroyAstContext(astContext_);
  // The destructor hands this pointer to destroyAstContext too, so it must not keep the address of
  // the destroyed tree. getAstContext also answers null from here on.
  astContext_ = nullptr;

  const PipelineSettings pipeline = makePipelineSettings();
  // The inputs are const and belong to the caller, so the program's disabled ids go into local
  // copies and affect this compile alone.
  PassOptions passOptions(*inputs.passOptions);
  TransformOptions transformOptions(*inputs.transformOptions);
  FeatureRegistry features(*inputs.features);
  // An id does not tell which kind of feature it names, so each one is offered to all three
  // registries.
  for (std::uint32_t id : disabledFeatureIds_) {
    passOptions.disableId(id);
    transformOptions.disableTransform(id);
    features.disableFeature(id);
  }

  const Profile* profile = settings_.profile != nullptr ? settings_.profile : getFragmentProfile();
  // The driver may leave the GPU target null until a program type is chosen; from this point on
  // the passes need one.
  checkInternal(settings_.gpuTarget != nullptr);
  TargetPassContext context;
  context.profile = profile;
  context.target = settings_.gpuTarget;
  context.typeNames = &typeNames_;

  // The library is linked in before the optimisation list runs, so its code passes through that
  // list along with the program's own. No diagnostic is added here on failure; the passes are
  // given the engine themselves.
  if (runLibraryLinkPasses(module, &passOptions, &engine,
                           SerializedLibrary::getStandardLibrary()) == 0)
    return false;
  checkStageFailureHook(CompileStage::OPTIMIZATION_LIST);
  if (!runOptimizationPasses(module, &passOptions, &engine, pipeline, context)) return false;

  BackEndSettings backEnd;
  backEnd.optimizationLevel = pipeline.optimizationLevel;
  backEnd.pipelineMode = pipeline.instrumentationMode;
  backEnd.codeGenLevel = static_cast<std::int32_t>(pipeline.jobWord);
  backEnd.fastMath = pipeline.fastmath;
  backEnd.fastPrecision = pipeline.fastprecision;
  backEnd.fastInt = pipeline.fastint;
  backEnd.extraFlag = pipeline.zeroByte;
  backEnd.binaryMajorVersion = pipeline.pipelineWords[0];
  backEnd.binaryMinorVersion = pipeline.pipelineWords[1];
  Vector<std::uint8_t> binary;
  if (runHardwareCompilePasses(module, &passOptions, &transformOptions, &features, &engine,
                               backEnd, context, inputs.codeGenerator, binary) == 0)
    return false;

  checkStageFailureHook(CompileStage::FINALIZE_PARAMETERS);
  // This follows the hardware compile because it reads the module as the passes left it. It
  // precedes the test of the output name, so the records are bound even when no file is written.
  if (inputs.parameters != nullptr) {
    DataLayout layout;
    finalizeParameters(*inputs.parameters, module, layout);
  }

  if (inputs.outputName == nullptr) return true;
  if (!settings_.loader->canWrite()) {
    DiagnosticBuilder::start(engine, diag::core::READ_ONLY_FILESYSTEM)
        .addString(inputs.outputName)
        .emit();
    return false;
  }
  checkStageFailureHook(CompileStage::BINARY_OUTPUT);
  const char* error = nullptr;
  if (!settings_.loader->writeFile(inputs.outputName,
                                   reinterpret_cast<const char*>(binary.data()),
                                   static_cast<std::uint32_t>(binary.size()), 0, &error)) {
    // The loader may fail without setting an error text, so a null one is replaced before it is
    // added to the message.
    DiagnosticBuilder::start(engine, diag::core::COULD_NOT_WRITE_FILE)
        .addString(inputs.outputName)
        .addString(error != nullptr ? error : "")
        .emit();
    return false;
  }
  return true;
}

void CompileJob::applyPositionInvariance(IrModule& module) const {
  const Profile* profile = settings_.profile;
  // A null profile leaves here too, which fits the fragment fallback used elsewhere in the job,
  // since only vertex programs are marked.
  if (!settings_.posinv || profile == nullptr || !profile->isVertex()) return;
  // Functions whose flag word has bit 1 set carry the program's varying outputs.
  constexpr std::uint32_t OUTPUT_FUNCTION_FLAG = 2;
  for (IrFunction* function = module.getFirstFunction(); function != nullptr;
       function = function->getNext()) {
    // The mask tests bit 1 alone: a flag word of 6 passes, a word of 5 does not.
    if ((function->getLinkage() & OUTPUT_FUNCTION_FLAG) == 0) continue;
    const IrAnnotation* annotation = function->findAnnotation(IrAnnotationKind::BINDING_LIST);
    const auto* bindings =
        annotation != nullptr ? dyn_cast<BindingListAnnotation>(annotation) : nullptr;
    if (bindings == nullptr || bindings->getCategory() != BindingCategory::VARYING) continue;
    for (std::uint32_t i = 0, count = bindings->getRecordCount(); i < count; ++i) {
      auto* varying = dyn_cast<VaryingBinding>(bindings->getRecordAt(i));
      if (varying != nullptr && varying->getSemantic() == VaryingSemantic::POSITION) {
        // At most one record is marked. The first position varying ends the whole search, later
        // functions included.
        varying->setThirdFlag(1);
        return;
      }
    }
  }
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
