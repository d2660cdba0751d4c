// The transform "lower FLR to FRC/SUB": floor(x) becomes x - frac(x), since the machine
// has a fraction instruction and no floor.
#pragma once

#include "nodes/NodeTransform.h"

namespace vorna {

class OperationNode;

class LowerFlrTransform final : public NodeTransform {
public:
  // Lowers every fFlr of the graph; always true.
  bool run(NodeGraph& graph) override;

  // Replaces one fFlr by an fFrc of its operand and an fAdd of the operand and the
  // negated fraction, and deletes it.
  void lowerFloor(OperationNode& floor);

private:
  template <typename T, typename... Args>
  friend T* makeObject(Args&&... args);

  LowerFlrTransform() : NodeTransform("lower FLR to FRC/SUB", "lowerflrtofrcsub") {}
};

void createLowerFlrTransform(NodeTransformRef& out);

}  // namespace vorna
