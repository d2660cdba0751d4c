// The pass manager.
#include "ir/PassManager.h"

#include <cstring>

#include "ir/IrBasicBlock.h"
#include "ir/IrFunction.h"
#include "ir/IrModule.h"
#include "ir/PassOptions.h"
#include "platform/Platform.h"
#include "support/FatalError.h"
#include "support/Memory.h"
#include "support/Timer.h"

namespace vorna {

// Prepares and runs an ordered list of passes. Preparation walks the added passes once, carrying a
// map of the analyses still valid at that point: it schedules what a pass requires, hands the pass
// a copy of the map, then drops what the pass does not preserve. Running walks the finished list,
// dispatches each entry by its kind and stops at the first failure. prepare() has to come before
// run(), and a second prepare() fails its check.
PassManagerRef PassManager::create(PassOptions* options, DiagnosticEngine* engine) {
  return PassManagerRef(makeObject<PassManager>(options, engine));
}

PassManager::~PassManager() = default;

void PassManager::release() {
  if (decrementRefCount(&refCount_) == 0) destroyObject(this);
}

void PassManager::addPass(Pass* pass) {
  checkInternal(pass != nullptr);
  // Pass lists run to dozens of entries: skip the first few doublings.
  if (passes_.empty()) passes_.reserve(32);
  passes_.push_back(PassRef(pass));
}

void PassManager::registerAnalysis(AnalysisId id, AnalysisFactory factory) {
  checkInternal(factory != nullptr);
  registry_.emplace(id, factory);
}

void PassManager::prepare() {
  checkInternal(!isPrepared());
  AnalysisMap available;
  AnalysisIdSet scheduling;
  // The list is rebuilt with each pass behind the analyses scheduled for it, rather than
  // by inserting into the middle of the list.
  PassList prepared;
  // Room for one analysis per pass is only a starting size; the list still grows if more are
  // scheduled.
  prepared.reserve(passes_.size() * 2);
  for (PassRef& entry : passes_) {
    addRequiredAnalyses(*entry, prepared, available, scheduling);
    // The copy is taken before the drop below, so a pass can still use an analysis that it
    // invalidates itself.
    entry->setAvailableAnalyses(available);
    dropUnpreservedAnalyses(*entry, available);
    prepared.push_back(std::move(entry));
  }
  passes_.swap(prepared);
  prepared_ = 1;
  preparedPassCount_ = static_cast<std::uint32_t>(passes_.size());
}

void PassManager::addRequiredAnalyses(Pass& pass, PassList& prepared, AnalysisMap& available,
                                      AnalysisIdSet& scheduling) {
  AnalysisUsage usage;
  pass.getAnalysisUsage(usage);
  for (AnalysisId id : usage.getRequired()) {
    // An analysis still valid from an earlier pass is shared, not built again. Because an analysis
    // enters the map before its own requirements are scheduled, this test also ends the recursion
    // when two analyses require each other.
    if (available.count(id) != 0) continue;
    auto factory = registry_.find(id);
    checkInternal(factory != registry_.end());
    PassRef analysis;
    factory->second(analysis);
    checkInternal(static_cast<bool>(analysis));
    available.emplace(id, analysis);
    scheduling.insert(id);
    // If X requires Y, this call appends Y and the push below then appends X, so the list reads Y,
    // X and then the pass that asked for X.
    addRequiredAnalyses(*analysis, prepared, available, scheduling);
    scheduling.erase(id);
    // The copy is taken now, so that the analysis finds the requirements just scheduled
    // for it. It leaves out the analysis itself and the analyses still waiting for it: an
    // entry for either would close a reference cycle that keeps both alive for ever.
    AnalysisMap visible;
    for (const auto& [visibleId, visibleAnalysis] : available)
      if (visibleId != id && scheduling.count(visibleId) == 0)
        visible.emplace(visibleId, visibleAnalysis);
    analysis->setAvailableAnalyses(visible);
    prepared.push_back(std::move(analysis));
  }
}

void PassManager::dropUnpreservedAnalyses(Pass& pass, AnalysisMap& available) {
  AnalysisUsage usage;
  pass.getAnalysisUsage(usage);
  if (usage.getPreservesAll()) return;
  for (auto it = available.begin(); it != available.end();) {
    if (usage.keeps(it->first))
      ++it;
    else
      it = available.erase(it);
  }
}

bool PassManager::run(IrModule& module) {
  checkInternal(isPrepared());
  if (options_ != nullptr && options_->isVerbose()) {
    static const char HEADER[] = "\nPass List:\n";
    // The array's size includes the terminating null, which is left out of the output.
    platform::consolePrint(HEADER, sizeof(HEADER) - 1);
  }
  for (const PassRef& pass : passes_) {
    // Skipping goes by id, so it applies to scheduled analyses as well. A skipped entry is neither
    // timed nor shown to the observer.
    if (options_ != nullptr && options_->isSkipped(pass->getId())) continue;
    Timestamp start;
    captureTimestamp(&start);
    if (!runPass(*pass, module)) return false;
    Timestamp end;
    captureTimestamp(&end);
    pass->setElapsedTime(elapsedMilliseconds(end, start));
    if (observer_ != nullptr) observer_->afterPass(*pass, module);
  }
  return true;
}

bool PassManager::runPass(Pass& pass, IrModule& module) {
  switch (pass.getPassKind()) {
  case PassKind::MODULE: {
    auto* modulePass = dynamic_cast<ModulePass*>(&pass);
    checkInternal(modulePass != nullptr);
    return modulePass->runOnModule(module);
  }
  case PassKind::FUNCTION: {
    auto* functionPass = dynamic_cast<FunctionPass*>(&pass);
    checkInternal(functionPass != nullptr);
    // A failure here or in a function returns at once, without calling doFinalization().
    if (!functionPass->doInitialization(module)) return false;
    for (IrFunction* function = module.getFirstFunction(); function != nullptr;
         function = function->getNext())
      if (!functionPass->runOnFunction(*function)) return false;
    return functionPass->doFinalization(module);
  }
  case PassKind::BASIC_BLOCK: {
    auto* blockPass = dynamic_cast<BasicBlockPass*>(&pass);
    checkInternal(blockPass != nullptr);
    return runBasicBlockPass(*blockPass, module);
  }
  }
  // Reached only by a value outside the enumeration, since each case returns.
  raiseFatalError(FATAL_INTERNAL_ERROR);
}

bool PassManager::runBasicBlockPass(BasicBlockPass& pass, IrModule& module) {
  if (!pass.doInitialization(module)) return false;
  for (IrFunction* function = module.getFirstFunction(); function != nullptr;
       function = function->getNext()) {
    // The function hooks enclose the block loop, so a function without blocks still gets both of
    // them.
    if (!pass.doInitialization(*function)) return false;
    for (IrBasicBlock* block = function->getFirstBlock(); block != nullptr; block = block->getNext())
      if (!pass.runOnBasicBlock(*block)) return false;
    if (!pass.doFinalization(*function)) return false;
  }
  return pass.doFinalization(module);
}

}  // namespace vorna
