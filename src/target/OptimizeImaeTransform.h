// The transform "optimize IMAE (t)": a pack that only moves one 16-bit half of a value
// into the half an Imae reads is replaced by reading the other half of the value itself.
#pragma once

#include "nodes/NodeTransform.h"

namespace vorna {

class Imae;

class OptimizeImaeTransform final : public NodeTransform {
public:
  // Folds the half-moving packs of every Imae, in ascending id order; always true.
  bool run(NodeGraph& graph) override;

  // Both factor inputs of one Imae; the addend is left as it is.
  void foldHalfSwapIntoImae(Imae& imae);

private:
  template <typename T, typename... Args>
  friend T* makeObject(Args&&... args);

  OptimizeImaeTransform() : NodeTransform("optimize IMAE (t)", "optimizeimae") {}
};

void createOptimizeImaeTransform(NodeTransformRef& out);

}  // namespace vorna
