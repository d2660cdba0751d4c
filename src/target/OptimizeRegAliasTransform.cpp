// Removal of register aliases that change nothing.
#include "target/OptimizeRegAliasTransform.h"

#include "nodes/NodeGraph.h"
#include "support/InlineVector.h"
#include "support/Memory.h"
#include "target/TargetIntegerNodes.h"

namespace vorna {

void createOptimizeRegAliasTransform(NodeTransformRef& out) {
  out.reset(makeObject<OptimizeRegAliasTransform>());
}

bool readsRegisterAsTyped(const Node* node) {
  // Anything not listed counts as a typed reader and keeps the alias, so a new node that takes raw
  // bits has to be added here.
  return !isa<TargetBitwiseNode>(node) && !isa<RegAlias>(node) && !isa<Ima16>(node) &&
         !isa<Imae>(node) && !isa<Ima32>(node);
}

bool OptimizeRegAliasTransform::run(NodeGraph& graph) {
  InlineVector<RegAlias*, 16> aliases;
  for (const auto& entry : graph.getNodes())
    if (auto* alias = dyn_cast<RegAlias>(entry.second)) aliases.push_back(alias);

  for (RegAlias* alias : aliases) {
    // The source is read when the alias's turn comes, so in a chain it already reflects the
    // aliases removed before it.
    NodeRef source = alias->getInputRef(0);
    if (!source) continue;
    NodeValueType sourceLane = getScalarNodeType(source.getType());
    NodeValueType resultLane = getScalarNodeType(alias->getOutputType(0));
    // Only the lane types are compared, not the number of lanes.
    bool redundant = sourceLane == resultLane;
    // With X10 on one side alone, the alias stays whoever reads it.
    if (!redundant && sourceLane != NodeValueType::X10 && resultLane != NodeValueType::X10) {
      // Stands until one typed reader is found, so an alias without readers is dropped too.
      redundant = true;
      for (NodeInput* use = alias->getFirstUse(); use != nullptr; use = use->getNextUse())
        if (readsRegisterAsTyped(use->getOwner())) redundant = false;
    }
    if (!redundant) continue;
    alias->replaceUsesOfOutput(0, source);
    alias->destroy();
  }
  return true;
}

}  // namespace vorna
