// The transform "optimize load offsets (t)": target loads whose offset operands are Imae
// nodes of one index and stride, differing only in the constant part, come to share one
// Imae as their base and keep their constant parts as their offsets.
#pragma once

#include "nodes/NodeTransform.h"

namespace vorna {

class Node;

class OptimizeLoadOffsetsTransform final : public NodeTransform {
public:
  // Always true.
  bool run(NodeGraph& graph) override;

private:
  template <typename T, typename... Args>
  friend T* makeObject(Args&&... args);

  OptimizeLoadOffsetsTransform()
      : NodeTransform("optimize load offsets (t)", "optimizeloadoffsets") {}
};

void createOptimizeLoadOffsetsTransform(NodeTransformRef& out);

// The same node; two integer immediates with equal lane 0; or structurally equal nodes.
bool areOffsetOperandsEqual(const Node* a, const Node* b);

}  // namespace vorna
