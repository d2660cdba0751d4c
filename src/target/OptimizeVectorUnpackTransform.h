// The transform "optimize vector unpack (t)": an unpack of one register of a plain v4f32
// copy reads the copy's source register, or its pass-through input for a lane the copy
// leaves alone.
#pragma once

#include "nodes/NodeTransform.h"

namespace vorna {

class OptimizeVectorUnpackTransform final : public NodeTransform {
public:
  // Always true.
  bool run(NodeGraph& graph) override;

private:
  template <typename T, typename... Args>
  friend T* makeObject(Args&&... args);

  OptimizeVectorUnpackTransform()
      : NodeTransform("optimize vector unpack (t)", "optimizevectorunpack") {}
};

void createOptimizeVectorUnpackTransform(NodeTransformRef& out);

}  // namespace vorna
