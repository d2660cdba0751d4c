// The transform "f16 texcoord selection (t)": a texture read whose coordinate is only a
// widening of half-precision lanes reads the half-precision value itself.
#pragma once

#include "nodes/NodeTransform.h"

namespace vorna {

class F16TexcoordSelectionTransform final : public NodeTransform {
public:
  // Always true.
  bool run(NodeGraph& graph) override;

private:
  template <typename T, typename... Args>
  friend T* makeObject(Args&&... args);

  F16TexcoordSelectionTransform()
      : NodeTransform("f16 texcoord selection (t)", "f16texcoordselection") {}
};

void createF16TexcoordSelectionTransform(NodeTransformRef& out);

}  // namespace vorna
