// One run of the compile's two halves: the settings the driver hands over, the front
// half over the source texts, the warning-level overrides and the pipeline settings.
#pragma once

#include <cstdint>

#include "preprocessor/PragmaProcessor.h"
#include "support/Containers.h"
#include "support/Memory.h"
#include "support/TypeNameFormatter.h"
#include "targetpasses/HardwareCodeGenerator.h"

namespace vorna {

class AstContext;
class CgDialect;
class FeatureRegistry;
class GpuTargetDescription;
class PassOptions;
class TransformOptions;
struct ParameterList;
class IrContext;
class IrModule;
class IrTargetInfo;
class Profile;
class CompilerIdentity;
class DiagnosticEngine;
class IncludeLoader;
class PathList;
class Preprocessor;
class SourceManager;
class TargetDescription;

// What the driver hands to a compile job.
struct CompileJobSettings {
  DiagnosticEngine* engine = nullptr;
  IncludeLoader* loader = nullptr;
  const PathList* searchPaths = nullptr;
  SourceManager* sourceManager = nullptr;
  CgDialect* dialect = nullptr;
  TargetDescription* target = nullptr;
  // The same target as the back end sees it; null until a program type chose it.
  const GpuTargetDescription* gpuTarget = nullptr;
  const CompilerIdentity* identity = nullptr;
  const char* mainFileName = nullptr;
  // The entry function's name and the profile, for IR generation.
  const char* entryName = "main";
  const Profile* profile = nullptr;
  bool nostdlib = false;
  // The precompiled library's builder: no "<internal>" declaration text (the built-in
  // function sets stay) and IR generation of every function definition, with no entry.
  bool libraryBuilder = false;
  // The file id of the "<command-line>" prelude, 0 without one.
  std::uint32_t preludeFileId = 0;
  std::uint32_t optimizationLevel = 3;
  bool fastmath = true;
  bool fastprecision = false;
  bool fastint = true;
  bool posinv = false;
  std::uint32_t warningLevel = 1;
  bool pedantic = false;
  // Never set in this module, handed on as they are.
  bool instrument = false;
  bool unsetByte = false;
  bool copyClearedByte = false;
  std::uint32_t pipelineWords[2] = {1, 5};
};

// The settings of the pass pipeline and the hardware compile.
struct PipelineSettings {
  std::uint32_t optimizationLevel;
  // 2 with instrumentation, else 0.
  std::uint32_t instrumentationMode;
  std::uint32_t jobWord;
  std::uint8_t fastmath;
  std::uint8_t fastprecision;
  std::uint8_t fastint;
  std::uint8_t zeroByte;
  std::uint32_t pipelineWords[2];
};

// What the back half takes beyond the job's settings; nothing is owned.
struct BackHalfInputs {
  const PassOptions* passOptions = nullptr;
  const TransformOptions* transformOptions = nullptr;
  const FeatureRegistry* features = nullptr;
  // The name the program binary is written under; null writes nothing.
  const char* outputName = nullptr;
  // The records to build and bind; null builds none.
  ParameterList* parameters = nullptr;
  CodeGeneratorFactory codeGenerator = nullptr;
};

// Public numbers the warning levels act on.
enum WarningLevelNumber : std::uint32_t {
  PARAMETER_UNREFERENCED = 5203,
  LOCAL_VARIABLE_UNREFERENCED = 5206,
  ARRAY_SUBSCRIPT_CAST = 5207,
  DEPRECATED_SEMANTIC = 5209,
  // Always an error, and reported once (as is 8210) should it ever be demoted.
  ALWAYS_ERROR_NUMBER = 7203,
  REPORTED_ONCE_NUMBER = 8210,
};

class CompileJob {
public:
  // Adds the front-end, optimiser and back-end catalogues to the engine, in that order.
  explicit CompileJob(const CompileJobSettings& settings);
  ~CompileJob();
  CompileJob(const CompileJob&) = delete;
  CompileJob& operator=(const CompileJob&) = delete;

  // Applies the warning level, reads the main file and the system's texts through the
  // preprocessor, parses and checks the program and takes over the pragma results; true
  // when every disable_feature pragma passed and the engine has counted no error. A second
  // run after a finished one is an internal error.
  bool runFrontHalf();
  // Makes 7203 an error, 7203 and 8210 report-once, and suppresses the warnings the
  // level leaves out (level 0: every warning).
  void applyWarningLevel();

  // Lowers the syntax tree of a successful front half into the IR module; true when a
  // module was made and the engine has counted no error.
  bool runIrGeneration();

  // IR generation, the parameter records, the library link, the optimisation list, the
  // hardware compile, the binding of the parameter records and the write of the program
  // binary, after a successful front half; true when every step succeeded.
  bool runBackHalf(const BackHalfInputs& inputs);
  // Marks the position output of a vertex entry invariant when posinv is set.
  void applyPositionInvariance(IrModule& module) const;

  PipelineSettings makePipelineSettings() const;
  std::uint32_t getMainFileId() const { return mainFileId_; }
  bool isFrontHalfDone() const { return frontHalfDone_; }
  // The syntax tree of the front half (null before it and after the back half).
  AstContext* getAstContext() const { return astContext_; }
  // The pragma results.
  const PositionInvariantNameSet& getPositionInvariantNames() const {
    return positionInvariantNames_;
  }
  const BufferPragmaMap& getBufferPragmas() const { return bufferPragmas_; }
  const Set<std::uint32_t>& getDisabledFeatureIds() const { return disabledFeatureIds_; }
  // The module of IR generation (null before it and after a failed one).
  IrModule* getIrModule() const { return irModule_; }
  // The IR context the module's types, constants and names live in.
  IrContext* getIrContext() const { return irContext_.get(); }

private:
  // Checks the disable_feature entries against the compiler's version and collects their
  // feature ids; false after the first entry that fails (reported).
  bool applyFeatureDisables(const FeatureDisableList& entries);

  // Registers a system text (not owned, always present, plain ASCII) under a pseudo-file
  // name with the library flag; its file id.
  std::uint32_t addSystemText(const char* name, const char* text, std::uint32_t length);

  CompileJobSettings settings_;
  std::uint32_t mainFileId_ = 0;
  UniquePtr<Preprocessor> preprocessor_;
  AstContext* astContext_ = nullptr;
  bool frontHalfDone_ = false;
  PositionInvariantNameSet positionInvariantNames_;
  Set<std::uint32_t> disabledFeatureIds_;
  BufferPragmaMap bufferPragmas_;
  UniquePtr<IrTargetInfo> irTarget_;
  UniquePtr<IrContext> irContext_;
  IrModule* irModule_ = nullptr;
  TypeNameFormatter typeNames_;
};

}  // namespace vorna
