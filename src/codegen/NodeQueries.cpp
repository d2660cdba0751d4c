// Questions the translation asks of a node graph's shape.
#include "codegen/NodeQueries.h"

#include "machine/HwOpcode.h"
#include "nodes/Node.h"
#include "nodes/NodeTypes.h"
#include "support/Casting.h"
#include "support/Containers.h"
#include "support/FatalError.h"
#include "target/TargetAluNodes.h"
#include "target/TargetIntegerNodes.h"
#include "targetpasses/HardwareEncodings.h"

namespace vorna {

std::uint32_t getVectorAluConversionOpcode(const VectorAluNode* node) {
  std::uint32_t opcode = selectConversionOpcode(
      static_cast<std::uint32_t>(getScalarNodeType(node->getOperandType(0))),
      node->isSourceSigned(),
      static_cast<std::uint32_t>(getScalarNodeType(node->getOutputTypeField())),
      node->isDestinationSigned(), node->isNormalizing(), nullptr);
  checkInternal(opcode != HwOpcode::UNSET);
  std::uint32_t inputs = node->getInputCount() - (node->hasChainInput() ? 1 : 0);
  if (inputs > 1) checkInternal(!node->isNegated(0) && !node->isAbsolute(0));
  return opcode;
}

bool isFullPackFeedingRegAliases(const VectorAluNode* node) {
  if (getVectorAluConversionOpcode(node) != HwOpcode::OPCODE_188_UNNAMED) return false;
  for (std::uint32_t lane = 0; lane < 4; ++lane)
    if (!node->isLaneWritten(0, lane)) return false;
  for (NodeInput* use = node->getFirstUse(); use != nullptr; use = use->getNextUse())
    if (!isa<RegAlias>(use->getOwner())) return false;
  return true;
}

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
