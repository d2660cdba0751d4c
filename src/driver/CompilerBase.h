// The compiler object's base: the compile's diagnostics infrastructure, its source
// manager, the callbacks it reads files through and the bookkeeping of every file and
// location it hands to the client.
#pragma once

#include <cstdint>

#include "diagnostics/DiagnosticConsumer.h"
#include "diagnostics/DiagnosticEngine.h"
#include "diagnostics/DiagnosticResolvers.h"
#include "driver/NamedObjectRegistry.h"
#include "driver/OutputDiagnosticCollector.h"
#include "encoder/ParameterRecord.h"
#include "source/SourceManager.h"
#include "support/Containers.h"
#include "support/Memory.h"
#include "support/MessageLanguage.h"
#include "support/SourceLocation.h"
#include "vorna/vorna.h"

namespace vorna {

class CompilerBase {
public:
  // The client's callbacks are copied, so their record need not outlive the compile call;
  // null selects the module's default callbacks.
  explicit CompilerBase(const CompileCallbacks* clientCallbacks);
  virtual ~CompilerBase();
  CompilerBase(const CompilerBase&) = delete;
  CompilerBase& operator=(const CompilerBase&) = delete;

  virtual std::uint32_t compile() = 0;
  virtual void setDefaultCallbacks(CompileCallbacks* list) = 0;
  virtual void setOutputBinary(const void* data, std::uint32_t size) = 0;
  virtual std::uint32_t mapSeverityToLevel(SeverityClass severity) const = 0;
  virtual std::uint32_t mapMessageLanguage(std::uint32_t optionsLanguage) const = 0;

  // Records the options and makes the engine with its consumers, the message language
  // scope and the source manager.
  void createInfrastructure(const CompileOptions* options);

  // The position of a location for the client, owned by the compiler object; null for
  // the invalid location or before the source manager exists.
  const DiagnosticLocation* makeDiagnosticLocation(SourceLocation location);

  // The callbacks of the compile: the client's, or the compiler's own default list, made
  // on first use. Null before either exists.
  const CompileCallbacks* getCallbacks() const;
  bool hasClientCallbacks() const { return hasClientCallbacks_; }
  // Makes the compiler's own list (through setDefaultCallbacks), replacing an earlier one.
  const CompileCallbacks* useOwnCallbacks();

  // Remembers a file the open callback returned, so that it is released with the
  // compiler object; registered under the name it was opened by and under its display
  // path (a name already present keeps its first file).
  void reserveOpenedFile();
  // Never fails after reserveOpenedFile; null is ignored.
  void recordOpenedFile(SourceFile* file);
  void recordFileName(const char* name, SourceFile* file);
  // Gives every opened file back through the release callback and frees the records
  // made for the client; safe to call more than once.
  void releaseOpenedFiles();

  // A fatal error that a default callback caught rather than let it unwind through the
  // callback's frame; the module code that called the callback raises it again.
  void setPendingFatalError(std::uint32_t code) { pendingFatalError_ = code; }
  void raisePendingFatalError();

  const CompileOptions* getOptions() const { return options_; }
  DiagnosticEngine* getEngine() const { return engine_.get(); }
  SourceManager* getSourceManager() const { return sourceManager_.get(); }
  OutputDiagnosticCollector* getCollector() const { return collector_.get(); }
  MessageLanguageScope* getMessageLanguageScope() const { return languageScope_.get(); }
  NamedObjectRegistry& getNamedObjects() { return namedObjects_; }
  // The program's parameter records, read by the reflection functions after the compile.
  ParameterList& getParameterList() { return parameters_; }
  const ParameterList& getParameterList() const { return parameters_; }
  // Distinct files the open callback returned.
  std::size_t getOpenedFileCount() const;
  // The file opened under the name or display path, else null.
  SourceFile* findOpenedFile(const char* name) const;

protected:
  // The scope lives from set-up to the end of the compile, so that the thread's language
  // slot is free again when the compile call returns.
  void destroyMessageLanguageScope() { languageScope_.reset(); }

private:
  ParameterList parameters_;
  UniquePtr<MessageLanguageScope> languageScope_;
  CompileCallbacks clientCallbacks_{};
  bool hasClientCallbacks_;
  UniquePtr<CompileCallbacks> ownCallbacks_;
  const CompileOptions* options_ = nullptr;
  UniquePtr<DiagnosticEngine> engine_;
  UniquePtr<OutputDiagnosticCollector> collector_;
  UniquePtr<DiagnosticMultiplexer> multiplexer_;
  UniquePtr<SourceManager> sourceManager_;
  // Made by the preprocessor's layer; until the compile has one, diagnostics carry no
  // token ranges.
  UniquePtr<TokenRangeResolver> tokenRangeResolver_;
  // Kept in a vector so that recording cannot fail once room is made; released in
  // address order, each file once.
  Vector<SourceFile*> openedFiles_;
  // Keys are owned copies.
  Map<const char*, SourceFile*, TextLess> filesByName_;
  Map<const char*, SourceFile*, TextLess> placeholderFiles_;
  Vector<DiagnosticLocation*> locations_;
  NamedObjectRegistry namedObjects_;
  std::uint32_t pendingFatalError_ = 0;
};

}  // namespace vorna
