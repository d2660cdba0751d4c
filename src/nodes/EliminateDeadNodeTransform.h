// The transform "eliminate dead node": deletes the nodes whose results nobody reads and
// that order no side effect, then whatever those deletions leave unread.
#pragma once

#include "nodes/NodeTransform.h"

namespace vorna {

class EliminateDeadNodeTransform final : public NodeTransform {
public:
  // Always true.
  bool run(NodeGraph& graph) override;

private:
  template <typename T, typename... Args>
  friend T* makeObject(Args&&... args);

  EliminateDeadNodeTransform() : NodeTransform("eliminate dead node", "dce") {}
};

void createEliminateDeadNodeTransform(NodeTransformRef& out);

}  // namespace vorna
