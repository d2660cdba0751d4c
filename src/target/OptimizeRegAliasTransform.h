// The transform "optimize reg alias (t)": drops register aliases whose reinterpretation
// changes nothing, because both sides have one lane type or because every reader takes
// the register's bits as they are.
#pragma once

#include "nodes/NodeTransform.h"

namespace vorna {

class Node;

class OptimizeRegAliasTransform final : public NodeTransform {
public:
  // Always true.
  bool run(NodeGraph& graph) override;

private:
  template <typename T, typename... Args>
  friend T* makeObject(Args&&... args);

  OptimizeRegAliasTransform() : NodeTransform("optimize reg alias (t)", "kestoptimizeregalias") {}
};

void createOptimizeRegAliasTransform(NodeTransformRef& out);

// False for the nodes that read a register as raw bits (the bitwise operations, register
// aliases and the integer multiply-adds); true for every other reader.
bool readsRegisterAsTyped(const Node* node);

}  // namespace vorna
