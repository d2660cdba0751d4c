// The transform "group loads (t)": up to four target loads that read one after another
// from the same base, each starting where the previous one ends and close to each other
// in the graph, become one load of the summed element count.
#pragma once

#include <cstdint>

#include "nodes/Node.h"
#include "nodes/NodeTransform.h"

namespace vorna {

class TargetLoadNode;

class GroupLoadsTransform final : public NodeTransform {
public:
  // Always true.
  bool run(NodeGraph& graph) override;

private:
  template <typename T, typename... Args>
  friend T* makeObject(Args&&... args);

  GroupLoadsTransform() : NodeTransform("group loads (t)", "grouploads") {}
};

void createGroupLoadsTransform(NodeTransformRef& out);

// The grouping order: the hash of the base, then the sign-extended offset.
bool compareLoadsForGrouping(const TargetLoadNode& a, const TargetLoadNode& b);

// Whether `b` continues the group whose last load is `a`: an equal base, an immediate
// offset at the end of `a`, and loads of one shape and element type under one chain.
bool canGroupLoads(const TargetLoadNode& a, const TargetLoadNode& b);

}  // namespace vorna
