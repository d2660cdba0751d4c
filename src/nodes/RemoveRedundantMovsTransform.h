// The transform "remove redundant MOVs": folds moves that only carry operand modifiers
// into their readers, drops moves that copy a value unchanged, narrows variable writes to
// the lanes that change, and deletes what is left without uses.
#pragma once

#include <cstdint>

#include "nodes/NodeTransform.h"
#include "support/Containers.h"

namespace vorna {

class Node;

class RemoveRedundantMovsTransform final : public NodeTransform {
public:
  // Always true.
  bool run(NodeGraph& graph) override;

  // Reads through the moves in front of input `input` of the node.
  void bypassMoveChain(Node* node, std::uint32_t input);
  // Lets the readers of plain copies of the node read the node itself.
  void removeCopiesOf(Node* node);
  // Drops from a variable write the lanes that hold the variable's own value.
  void simplifyVariableWrite(Node* node);
  // Deletes every node without uses or chain output, and what that frees.
  void removeDeadNodes(NodeGraph& graph);

private:
  template <typename T, typename... Args>
  friend T* makeObject(Args&&... args);

  RemoveRedundantMovsTransform()
      : NodeTransform("remove redundant MOVs", "removeredundantmovs") {}

  // Takes the node out of the work set and deletes it.
  void deleteNode(Node* node);

  Map<std::uint32_t, Node*> work_;
};

void createRemoveRedundantMovsTransform(NodeTransformRef& out);

}  // namespace vorna
