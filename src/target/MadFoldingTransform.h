// The transform "mad folding (t)": an Imae whose first input is an "iuMad" of a value by
// constants, itself with constant factor and addend, becomes one Imae of the value.
#pragma once

#include "nodes/NodeTransform.h"

namespace vorna {

class Imae;

class MadFoldingTransform final : public NodeTransform {
public:
  // Always true.
  bool run(NodeGraph& graph) override;

  // ((a * d1) + d2) * c1 + c2 as a * (d1 * c1) + (d2 * c1 + c2), when all four constants
  // are non-negative immediates.
  void foldNestedMad(Imae& node);

private:
  template <typename T, typename... Args>
  friend T* makeObject(Args&&... args);

  MadFoldingTransform() : NodeTransform("mad folding (t)", "madfolding") {}
};

void createMadFoldingTransform(NodeTransformRef& out);

}  // namespace vorna
