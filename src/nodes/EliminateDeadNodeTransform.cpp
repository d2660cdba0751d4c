// Dead-node elimination over one block's node graph.
#include "nodes/EliminateDeadNodeTransform.h"

#include "nodes/BasicNodes.h"
#include "nodes/NodeGraph.h"
#include "support/Containers.h"
#include "support/Memory.h"

namespace vorna {

void createEliminateDeadNodeTransform(NodeTransformRef& out) {
  out.reset(makeObject<EliminateDeadNodeTransform>());
}

bool EliminateDeadNodeTransform::run(NodeGraph& graph) {
  // Keyed by id: a producer usually has a lower id than its reader, so what one deletion
  // frees is looked at before the nodes above it.
  Map<std::uint32_t, Node*> work;
  for (const auto& [id, node] : graph.getNodes()) work.emplace(id, node);
  while (!work.empty()) {
    Node* node = work.begin()->second;
    work.erase(work.begin());
    if (!node->isRemovable() || isa<EntryNode>(node) || isa<ExitNode>(node)) continue;
    for (std::uint32_t i = 0; i < node->getInputCount(); ++i)
      if (Node* producer = node->getInputNode(i)) work.emplace(producer->getId(), producer);
    node->destroy();
  }
  return true;
}

}  // namespace vorna
