// The compiler object of the module: set-up from the options record, the compile with its
// front half, and the compile output that the client receives.
#pragma once

#include <cstdint>

#include "driver/CompileSettings.h"
#include "driver/CompilerBase.h"
#include "driver/CompilerIdentity.h"
#include "support/InlineVector.h"
#include "vorna/vorna.h"

namespace vorna {

class CallbackFileLoader;
class CgDialect;
struct CompileRecord;

// Whether a compile runs the back half (library link, optimisation, hardware compile,
// binary) after the front half. On; tests of the front half alone turn it off for their
// duration, and the compile then ends after IR generation.
inline constexpr bool BACK_HALF_ENABLED_BY_DEFAULT = true;
bool isBackHalfEnabled();
void setBackHalfEnabled(bool enabled);

class CompilerDriver : public CompilerBase {
public:
  explicit CompilerDriver(const CompileCallbacks* clientCallbacks);
  ~CompilerDriver() override;

  // Records the options (a second set-up is an internal error), builds the
  // infrastructure and the settings, and hands the settings to the engine.
  void setup(const CompileOptions* options, const CompilerIdentity* identity);

  // Runs the compile and fills the output's diagnostics; the engine's error count.
  std::uint32_t compile() override;
  void setDefaultCallbacks(CompileCallbacks* list) override;
  // Replaces the program binary; the output points at it (never null from here on).
  void setOutputBinary(const void* data, std::uint32_t size) override;
  std::uint32_t mapSeverityToLevel(SeverityClass severity) const override;
  std::uint32_t mapMessageLanguage(std::uint32_t optionsLanguage) const override;

  // The handle the client receives.
  const CompileOutput* getOutput() const { return &output_; }
  CompileRecord* getRecord() const { return record_; }
  void setRecord(CompileRecord* record) { record_ = record; }
  DriverContext* getDriverContext() const { return driverContext_.get(); }

private:
  std::uint32_t runPipeline(DiagnosticEngine* engine, SourceManager* sourceManager,
                            CallbackFileLoader* loader, TargetDescription* target,
                            CgDialect* dialect, std::uint32_t preludeFileId);

  UniquePtr<DriverContext> driverContext_;
  // A copy: the caller's identity lives only for the compile call.
  CompilerIdentity identity_{"", 0, 0, 0, 0};
  bool hasIdentity_ = false;
  CompileOutput output_{};
  InlineVector<std::uint8_t, 64> binary_;
  CompileRecord* record_ = nullptr;
};

// The compiler object that the compile entry makes.
class LibraryCompiler final : public CompilerDriver {
public:
  explicit LibraryCompiler(const CompileCallbacks* clientCallbacks)
      : CompilerDriver(clientCallbacks) {}
  ~LibraryCompiler() override;
};

}  // namespace vorna
