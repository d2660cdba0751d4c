// The transform "optimize register bandwidth (t)": puts first the operand of a commutative
// two-operand vector operation that reads more distinct lanes, or the uniform loaded at a
// computed position.
#pragma once

#include "nodes/Node.h"
#include "nodes/NodeTransform.h"

namespace vorna {

class OperationNode;

class OptimizeRegisterBandwidthTransform final : public NodeTransform {
public:
  // Always true.
  bool run(NodeGraph& graph) override;

  void balanceOperands(OperationNode& node);

private:
  template <typename T, typename... Args>
  friend T* makeObject(Args&&... args);

  OptimizeRegisterBandwidthTransform()
      : NodeTransform("optimize register bandwidth (t)", "optimizeregisterbandwidth") {}
};

void createOptimizeRegisterBandwidthTransform(NodeTransformRef& out);

// A uniform load whose position is not an immediate.
bool isComputedUniformLoad(NodeRef ref);

}  // namespace vorna
