// Questions the translation asks of a node graph's shape.
#include "codegen/NodeQueries.h"

#include "nodes/Node.h"
#include "support/Containers.h"

namespace vorna {

bool reachesConditionalKill(const Node* node) {
  // Depth first in use-list order. A node met again along another path cannot answer
  // differently, so it is looked at once: a graph of stacked diamonds stays linear.
  Vector<const Node*> work;
  Set<std::uint32_t> seen;
  work.push_back(node);
  while (!work.empty()) {
    const Node* current = work.back();
    work.pop_back();
    if (current->getOpcode() == NodeOp::KILLC) return true;
    if (!seen.insert(current->getId()).second) continue;
    Vector<const Node*> users;
    for (NodeInput* use = current->getFirstUse(); use != nullptr; use = use->getNextUse()) {
      const Node* user = use->getOwner();
      if (user->getOpcode() == NodeOp::KILLC) return true;
      if (user->getOutputCount() != 0) users.push_back(user);
    }
    // Pushed in reverse so that the first use is followed first.
    for (auto it = users.rbegin(); it != users.rend(); ++it) work.push_back(*it);
  }
  return false;
}

}  // namespace vorna
