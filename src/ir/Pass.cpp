// The pass classes.
#include "ir/Pass.h"

#include <cstring>

#include "support/Checksum.h"
#include "support/FatalError.h"
#include "support/Memory.h"

namespace vorna {

namespace {

// Supplies the behaviour shared by the pass kinds: a pass derives its id from its name when built,
// deletes itself when its last reference goes, and keeps its own copy of the analyses it is
// handed. The initialisation and finalisation hooks return true by default, because false would
// stop the pass list.
std::uint32_t getPassNameId(const char* name) {
  checkInternal(name != nullptr);
  return nameChecksum(name, static_cast<std::uint32_t>(std::strlen(name)));
}

}  // namespace

Pass::Pass(const char* name) : name_(name), id_(getPassNameId(name)) {}

Pass::~Pass() = default;

void Pass::getAnalysisUsage(AnalysisUsage&) const {}

void Pass::release() {
  if (decrementRefCount(&refCount_) == 0) destroyObject(this);
}

void Pass::setAvailableAnalyses(const AnalysisMap& analyses) { available_ = analyses; }

Pass* Pass::findAvailableAnalysis(AnalysisId id) const {
  // An id without an entry yields null. The pointer returned adds no reference; the entry in
  // available_ keeps the analysis alive.
  auto found = available_.find(id);
  return found == available_.end() ? nullptr : found->second.get();
}

void ReadOnlyModulePass::getAnalysisUsage(AnalysisUsage& usage) const { usage.setPreservesAll(); }

bool FunctionPass::doInitialization(IrModule&) { return true; }
bool FunctionPass::doFinalization(IrModule&) { return true; }

void BasicBlockPass::getAnalysisUsage(AnalysisUsage& usage) const { usage.setPreservesAll(); }
bool BasicBlockPass::doInitialization(IrModule&) { return true; }
bool BasicBlockPass::doFinalization(IrModule&) { return true; }
bool BasicBlockPass::doInitialization(IrFunction&) { return true; }
bool BasicBlockPass::doFinalization(IrFunction&) { return true; }

}  // namespace vorna
