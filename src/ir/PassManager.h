// The pass manager: runs an ordered list of passes over one module and schedules the
// analyses they require in front of them.
#pragma once

#include <cstdint>

#include "ir/CountedRef.h"
#include "ir/Pass.h"
#include "support/Containers.h"
#include "support/Mutex.h"

namespace vorna {

class DiagnosticEngine;
class IrModule;
class PassManager;
class PassOptions;

using PassManagerRef = CountedRef<PassManager>;

// Sees the module after each pass of a run (analyses included); the execution checks use it
// to find the first pass whose output computes something else than its input.
class PassObserver {
public:
  virtual void afterPass(const Pass& pass, IrModule& module) = 0;

protected:
  ~PassObserver() = default;
};

class PassManager {
public:
  using PassList = Vector<PassRef>;

  // A manager with an empty list and registry, held by the returned reference alone. The
  // options and the engine are not owned; without options nothing is skipped or printed.
  static PassManagerRef create(PassOptions* options, DiagnosticEngine* engine);
  // Releases every pass of the list.
  virtual ~PassManager();
  PassManager(const PassManager&) = delete;
  PassManager& operator=(const PassManager&) = delete;

  void retain() { incrementRefCount(&refCount_); }
  void release();
  std::uint32_t getRefCount() const { return refCount_.load(); }

  // Appends the pass (the list takes a reference of its own); passes are added before the
  // list is prepared.
  void addPass(Pass* pass);
  // An id that is already registered keeps its first factory.
  void registerAnalysis(AnalysisId id, AnalysisFactory factory);

  // Inserts every missing required analysis in front of the pass that requires it, hands
  // each pass the analyses available to it and forgets those it does not keep. Once only.
  void prepare();
  // Runs the prepared list from its first entry; false as soon as a pass fails, leaving the
  // rest of the list unrun.
  bool run(IrModule& module);
  bool runBasicBlockPass(BasicBlockPass& pass, IrModule& module);

  const PassList& getPasses() const { return passes_; }
  bool isPrepared() const { return prepared_ != 0; }
  // The list length, analyses included, when preparation finished.
  std::uint32_t getPreparedPassCount() const { return preparedPassCount_; }
  PassOptions* getOptions() const { return options_; }
  DiagnosticEngine* getEngine() const { return engine_; }
  // Not owned; null (the default) calls nothing.
  void setObserver(PassObserver* observer) { observer_ = observer; }

private:
  template <typename T, typename... Args>
  friend T* makeObject(Args&&... args);
  PassManager(PassOptions* options, DiagnosticEngine* engine)
      : options_(options), engine_(engine) {}

  // The two steps of preparation for one entry. The missing analyses the pass requires go
  // to the end of `prepared`, each after the analyses it requires in turn; `scheduling`
  // holds the analyses whose own requirements are being scheduled.
  void addRequiredAnalyses(Pass& pass, PassList& prepared, AnalysisMap& available,
                           AnalysisIdSet& scheduling);
  void dropUnpreservedAnalyses(Pass& pass, AnalysisMap& available);
  bool runPass(Pass& pass, IrModule& module);

  AtomicRefCount refCount_{0};
  PassList passes_;
  AnalysisIdMap<AnalysisFactory> registry_;
  PassOptions* options_;
  DiagnosticEngine* engine_;
  PassObserver* observer_ = nullptr;
  std::uint8_t prepared_ = 0;
  std::uint32_t preparedPassCount_ = 0;
};

}  // namespace vorna
