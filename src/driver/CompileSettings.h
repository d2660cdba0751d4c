// The settings of one compile as the driver keeps them: the options record normalised, the
// source prelude, the profile and target, the search paths and the back half's options.
#pragma once

#include <cstdint>

#include "support/Containers.h"
#include "support/InlineVector.h"
#include "support/Memory.h"
#include "support/StringRef.h"
#include "ir/PassOptions.h"
#include "driver/TransformOptions.h"
#include "source/IncludeLoader.h"
#include "support/TargetDescription.h"
#include "target/FeatureRegistry.h"
#include "target/GpuTargetDescription.h"
#include "target/Profile.h"
#include "vorna/vorna.h"

namespace vorna {

class DiagnosticEngine;

// One listed setting: key and value, each NUL-terminated.
struct OptionPair {
  InlineByteVector name;
  InlineByteVector value;

  StringRef getName() const {
    return StringRef(name.data(), static_cast<std::uint32_t>(name.size() - 1));
  }
  StringRef getValue() const {
    return StringRef(value.data(), static_cast<std::uint32_t>(value.size() - 1));
  }
};

using OptionList = List<OptionPair>;

class SettingsInterface {
public:
  virtual ~SettingsInterface();
  // Appends one pair per setting.
  virtual void listOptions(OptionList& list) const = 0;
};

class CompileSettings : public SettingsInterface {
public:
  explicit CompileSettings(DiagnosticEngine* engine);
  ~CompileSettings() override;
  CompileSettings(const CompileSettings&) = delete;
  CompileSettings& operator=(const CompileSettings&) = delete;

  // Keys in a fixed order; the search paths appear twice, as the driver always listed them.
  void listOptions(OptionList& list) const override;

  DiagnosticEngine* getEngine() const { return engine_; }
  // Null until set; the entry name is null when the options gave none.
  const char* getMainFileName() const { return mainFileName_; }
  const char* getEntryFunctionName() const { return entryFunctionName_; }
  const PathList& getSearchPaths() const { return *searchPaths_; }
  PathList& getSearchPaths() { return *searchPaths_; }
  // Null until a profile is chosen.
  const Profile* getProfile() const { return profile_; }
  // A placeholder until the profile is chosen, then the GPU target.
  TargetDescription* getTarget() const { return target_.get(); }
  // Null until the profile is chosen.
  GpuTargetDescription* getGpuTarget() const { return gpuTarget_; }

  bool isCgfx() const { return cgfx_; }
  bool isNostdlib() const { return nostdlib_; }
  std::uint32_t getOptimizationLevel() const { return optimizationLevel_; }
  bool isFastmath() const { return fastmath_; }
  bool isFastprecision() const { return fastprecision_; }
  bool isFastint() const { return fastint_; }
  bool isPosinv() const { return posinv_; }
  // These three reach the compile job and are never set in this module.
  bool isInstrument() const { return instrument_; }
  bool getUnsetByte() const { return unsetByte_; }
  bool getCopyClearedByte() const { return copyClearedByte_; }
  bool isWarningsAsErrors() const { return warningsAsErrors_; }
  std::uint32_t getWarningLevel() const { return warningLevel_; }
  bool isPerformanceWarnings() const { return performanceWarnings_; }
  bool isPedantic() const { return pedantic_; }
  bool isPedanticError() const { return pedanticError_; }
  const InlineVector<std::uint32_t, 32>& getSuppressedNumbers() const { return suppressedNumbers_; }
  bool isPreprocessOnly() const { return preprocessOnly_; }
  bool isPreprocessNoLineDirectives() const { return preprocessNoLineDirectives_; }
  bool isPreprocessKeepComments() const { return preprocessKeepComments_; }
  bool isEmitDependencies() const { return emitDependencies_; }
  bool isDependencyWritePhonies() const { return dependencyWritePhonies_; }
  // The forced includes and defines as source lines, without the terminating NUL; empty
  // when there are neither.
  StringRef getPrelude() const;
  const Vector<const char*>& getDefines() const { return defines_; }
  const Vector<const char*>& getForcedIncludes() const { return forcedIncludes_; }

protected:
  DiagnosticEngine* engine_;
  const char* mainFileName_ = nullptr;
  const char* entryFunctionName_ = "main";
  UniquePtr<PathList> searchPaths_;
  const Profile* profile_ = nullptr;
  UniquePtr<TargetDescription> target_;
  GpuTargetDescription* gpuTarget_ = nullptr;
  bool cgfx_ = false;
  bool nostdlib_ = false;
  std::uint32_t optimizationLevel_ = 3;
  bool fastmath_ = true;
  bool fastprecision_ = false;
  bool fastint_ = true;
  bool posinv_ = false;
  bool instrument_ = false;
  bool unsetByte_ = false;
  bool copyClearedByte_ = false;
  bool warningsAsErrors_ = false;
  std::uint32_t warningLevel_ = 1;
  bool performanceWarnings_ = false;
  bool pedantic_ = false;
  bool pedanticError_ = false;
  InlineVector<std::uint32_t, 32> suppressedNumbers_;
  bool preprocessOnly_ = false;
  bool preprocessNoLineDirectives_ = false;
  bool preprocessKeepComments_ = false;
  InlineByteVector prelude_;
  bool emitDependencies_ = false;
  bool dependencyWritePhonies_ = false;
  Vector<const char*> defines_;
  Vector<const char*> forcedIncludes_;
};

// The settings of one compile with the driver's own copies of the names and the option
// objects of the back half.
class DriverContext final : public CompileSettings {
public:
  explicit DriverContext(DiagnosticEngine* engine);
  ~DriverContext() override;

  // Copies the record: booleans normalised, levels clamped, names copied, prelude built,
  // profile chosen, search paths stored. The caller's lists must outlive the compile.
  void applyOptions(const CompileOptions& options);
  void buildPrelude(const CompileOptions& options);
  // False, after reporting the bad program type, when the type is neither vertex nor
  // fragment; the profile and target then stay as they were.
  bool selectProfile(const CompileOptions& options);

  PassOptions& getPassOptions() const { return *passOptions_; }
  TransformOptions& getTransformOptions() const { return *transformOptions_; }
  FeatureRegistry& getFeatureRegistry() const { return *featureRegistry_; }

private:
  InlineByteVector mainFileBuffer_;
  InlineByteVector entryNameBuffer_;
  // Destroyed in the reverse order: features, transforms, passes.
  UniquePtr<PassOptions> passOptions_;
  UniquePtr<TransformOptions> transformOptions_;
  UniquePtr<FeatureRegistry> featureRegistry_;
};

}  // namespace vorna
