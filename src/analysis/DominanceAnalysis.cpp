// The dominance analysis and its per-function caches.
#include "analysis/DominanceAnalysis.h"

#include "ir/IrFunction.h"
#include "support/FatalError.h"
#include "support/Memory.h"

namespace vorna {

DominanceAnalysis::DominanceAnalysis() : FunctionPass("dominance analysis") {}

DominanceAnalysis::~DominanceAnalysis() {
  controlDependences_.clear();
  frontiers_.clear();
  postDominatorTrees_.clear();
  dominatorTrees_.clear();
}

void DominanceAnalysis::getAnalysisUsage(AnalysisUsage& usage) const {
  declareAnalysisUsage(ID, usage);
}

bool DominanceAnalysis::runOnFunction(IrFunction& function) {
  // Indexing makes the entry on the first run and overwrites it on later ones; false selects the
  // forward tree, walked from the first block.
  dominatorTrees_[function.getId()] = DominatorInfo::initForFunction(function, false);
  return true;
}

DominatorInfoRef DominanceAnalysis::getDominatorInfo(const IrFunction& function) const {
  auto found = dominatorTrees_.find(function.getId());
  checkInternal(found != dominatorTrees_.end());
  return found->second;
}

DominatorInfoRef DominanceAnalysis::getPostDominatorInfo(IrFunction& function) {
  auto found = postDominatorTrees_.find(function.getId());
  if (found != postDominatorTrees_.end()) return found->second;
  // True walks predecessors from the function's last block. No earlier run over the function is
  // needed, unlike for the frontier.
  DominatorInfoRef tree = DominatorInfo::initForFunction(function, true);
  postDominatorTrees_.emplace(function.getId(), tree);
  return tree;
}

BlockSetMapRef DominanceAnalysis::getDominanceFrontier(IrFunction& function) {
  auto found = frontiers_.find(function.getId());
  if (found != frontiers_.end()) return found->second;
  // getDominatorInfo stops with an internal error unless runOnFunction has recorded a tree.
  // Running the pass again does not refresh a frontier already kept here; recomputeFunction does.
  BlockSetMapRef frontier = BlockSetMap::initDominanceFrontier(getDominatorInfo(function), false);
  frontiers_.emplace(function.getId(), frontier);
  return frontier;
}

BlockSetMapRef DominanceAnalysis::getControlDependence(IrFunction& function) {
  auto found = controlDependences_.find(function.getId());
  if (found != controlDependences_.end()) return found->second;
  // This leaves postDominatorTrees_ unfilled, so a later getPostDominatorInfo still builds its own
  // tree.
  BlockSetMapRef dependence = computeControlDependence(function);
  controlDependences_.emplace(function.getId(), dependence);
  return dependence;
}

bool DominanceAnalysis::recomputeFunction(IrFunction& function) {
  const std::uint32_t id = function.getId();
  // All four entries go together because each describes the control flow from before the change.
  // Only the dominator tree is rebuilt at once; the others wait for their next request. References
  // handed out earlier still point to the old results, so callers must ask again.
  frontiers_.erase(id);
  controlDependences_.erase(id);
  dominatorTrees_.erase(id);
  postDominatorTrees_.erase(id);
  return runOnFunction(function);
}

void createDominanceAnalysis(PassRef& out) { out.reset(makeObject<DominanceAnalysis>()); }

}  // namespace vorna
