// The transform "optimize output register write (t)": a half-precision multiply-add that
// writes one lane of a pair of the colour output also writes the other lane when the
// program leaves that colour component free, so that the f16 instruction writes whole
// pairs.
#pragma once

#include "nodes/NodeTransform.h"

namespace vorna {

class WriteVariableNode;

class OptimizeOutputRegisterWriteTransform final : public NodeTransform {
public:
  // Always true.
  bool run(NodeGraph& graph) override;

  void completeColorWrite(WriteVariableNode& write);

private:
  template <typename T, typename... Args>
  friend T* makeObject(Args&&... args);

  OptimizeOutputRegisterWriteTransform()
      : NodeTransform("optimize output register write (t)", "optimizeoutputregisterwrite") {}
};

void createOptimizeOutputRegisterWriteTransform(NodeTransformRef& out);

}  // namespace vorna
