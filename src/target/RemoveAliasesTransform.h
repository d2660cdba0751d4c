// The transform that replaces every agnostic alias by the target's register aliases,
// unpacking and packing the registers of wide float vectors.
#pragma once

#include "nodes/NodeTransform.h"

namespace vorna {

class AliasNode;

class RemoveAliasesTransform final : public NodeTransform {
public:
  // Lowers every alias of the graph; always true.
  bool run(NodeGraph& graph) override;

  // Redirects the uses of the alias to its target form and deletes it.
  void lowerAlias(AliasNode& alias);

private:
  template <typename T, typename... Args>
  friend T* makeObject(Args&&... args);

  RemoveAliasesTransform() : NodeTransform("remove aliases (t)", "removealiases") {}
};

void createRemoveAliasesTransform(NodeTransformRef& out);

}  // namespace vorna
