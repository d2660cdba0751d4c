// The pass classes: the counted root of every pass and analysis, and its module, read-only
// module, function and basic-block kinds.
#pragma once

#include <cstdint>

#include "ir/AnalysisUsage.h"
#include "ir/CountedRef.h"
#include "support/Containers.h"
#include "support/Mutex.h"

namespace vorna {

class IrBasicBlock;
class IrFunction;
class IrModule;
class Pass;

enum class PassKind : std::uint32_t {
  MODULE = 0,
  FUNCTION = 1,
  BASIC_BLOCK = 2,
};

using PassRef = CountedRef<Pass>;
// Each entry holds one reference to its analysis.
using AnalysisMap = AnalysisIdMap<PassRef>;

// Creates a new analysis and stores it, with the one reference the caller then holds, in
// the empty slot.
using AnalysisFactory = void (*)(PassRef& out);

class Pass {
public:
  Pass(const Pass&) = delete;
  Pass& operator=(const Pass&) = delete;
  // Releases the analyses the pass was given.
  virtual ~Pass();

  virtual PassKind getPassKind() const = 0;
  // The default states nothing: no requirement, nothing preserved, so a pass that keeps
  // this default invalidates every analysis.
  virtual void getAnalysisUsage(AnalysisUsage& usage) const;

  void retain() { incrementRefCount(&refCount_); }
  // Deletes the pass with its last reference.
  void release();
  std::uint32_t getRefCount() const { return refCount_.load(); }

  const char* getName() const { return name_; }
  // The name's checksum; skip lists and disabled-feature requests name passes by it.
  std::uint32_t getId() const { return id_; }

  // Called once, while preparing the pass list: the pass takes a copy of the map, with a
  // reference of its own to each analysis.
  void setAvailableAnalyses(const AnalysisMap& analyses);
  const AnalysisMap& getAvailableAnalyses() const { return available_; }
  // The analysis given to this pass under the id, or null.
  Pass* findAvailableAnalysis(AnalysisId id) const;

  // Milliseconds of the last run (initialisation, every function or block, finalisation).
  double getElapsedTime() const { return elapsed_; }
  void setElapsedTime(double milliseconds) { elapsed_ = milliseconds; }

protected:
  // The name is not copied: it must outlive the pass (a constant text).
  explicit Pass(const char* name);

private:
  AtomicRefCount refCount_{0};
  const char* name_;
  std::uint32_t id_;
  AnalysisMap available_;
  double elapsed_ = 0.0;
};

class ModulePass : public Pass {
public:
  PassKind getPassKind() const final { return PassKind::MODULE; }
  // False reports failure and stops the pass list.
  virtual bool runOnModule(IrModule& module) = 0;

protected:
  explicit ModulePass(const char* name) : Pass(name) {}
};

// The base of passes that only look at the module: they keep every analysis.
class ReadOnlyModulePass : public ModulePass {
public:
  void getAnalysisUsage(AnalysisUsage& usage) const override;
  bool runOnModule(IrModule& module) final { return inspectModule(module); }
  virtual bool inspectModule(IrModule& module) = 0;

protected:
  explicit ReadOnlyModulePass(const char* name) : ModulePass(name) {}
};

class FunctionPass : public Pass {
public:
  PassKind getPassKind() const final { return PassKind::FUNCTION; }
  virtual bool doInitialization(IrModule& module);
  virtual bool doFinalization(IrModule& module);
  virtual bool runOnFunction(IrFunction& function) = 0;

protected:
  explicit FunctionPass(const char* name) : Pass(name) {}
};

// Block passes keep every analysis.
class BasicBlockPass : public Pass {
public:
  PassKind getPassKind() const final { return PassKind::BASIC_BLOCK; }
  void getAnalysisUsage(AnalysisUsage& usage) const override;
  virtual bool doInitialization(IrModule& module);
  virtual bool doFinalization(IrModule& module);
  virtual bool doInitialization(IrFunction& function);
  virtual bool doFinalization(IrFunction& function);
  virtual bool runOnBasicBlock(IrBasicBlock& block) = 0;

protected:
  explicit BasicBlockPass(const char* name) : Pass(name) {}
};

}  // namespace vorna
