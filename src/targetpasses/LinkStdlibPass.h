// "kest link stdlib": brings the bodies of the standard-library functions a program calls
// into its module and reports every function that still has no body.
#pragma once

#include <cstdint>

#include "ir/LibraryImporter.h"
#include "ir/Pass.h"
#include "ir/SerializedLibrary.h"

namespace vorna {

class DiagnosticEngine;

// Reads the precompiled library with the target's reader: no flags, 12-bit references.
class TargetLibraryImporter final : public LibraryImporter {
public:
  static constexpr std::uint32_t READER_WORD = 0;
  static constexpr std::uint32_t INDEX_BIT_WIDTH = 12;

  explicit TargetLibraryImporter(IrModule* module) : LibraryImporter(module) {}

  UniquePtr<IrReader> createReader(IrBitStream& stream) override;
  std::uint32_t getIndexBitWidth() const override { return indexBitWidth_; }

private:
  std::uint32_t readerWord_ = READER_WORD;
  std::uint32_t indexBitWidth_ = INDEX_BIT_WIDTH;
};

class LinkStdlibPass final : public ModulePass {
public:
  static constexpr const char* PASS_NAME = "kest link stdlib";

  void getAnalysisUsage(AnalysisUsage& usage) const override;
  // False when a function of the module is left without a body.
  bool runOnModule(IrModule& module) override;

private:
  template <typename T, typename... Args>
  friend T* makeObject(Args&&... args);
  LinkStdlibPass(const SerializedLibrary& libraryImage, DiagnosticEngine* diagnostics)
      : ModulePass(PASS_NAME), libraryImage_(libraryImage), diagnostics_(diagnostics) {}

  SerializedLibrary libraryImage_;
  DiagnosticEngine* diagnostics_;
};

// The pass over the library image, reporting through the compile's engine.
PassRef createLinkStdlibPass(const SerializedLibrary& libraryImage, DiagnosticEngine* diagnostics);

}  // namespace vorna
