// The transform "generate special swizzle nodes (t)": uses the special move, whose lanes
// can each be a swizzled operand lane or one of the constants 0, 1, 2 and one half, to
// drop constant loads and pass-through inputs of float vector moves, adds and multiplies.
#pragma once

#include <cstdint>

#include "nodes/Node.h"
#include "nodes/NodeTransform.h"
#include "target/TargetNodeVocabulary.h"

namespace vorna {

class OperationNode;

class GenerateSpecialSwizzleTransform final : public NodeTransform {
public:
  // Always true.
  bool run(NodeGraph& graph) override;

  // A VMov whose lanes from one of its two inputs are all constants becomes a special
  // move of the other input; true when it did.
  bool mergeSpecialLanes(OperationNode& node);
  // A VAdd or VMul that keeps the lanes it does not write from one of its own operands
  // gets the neutral element in those lanes of its other operand and writes every lane;
  // true when it did.
  bool fillIdentityLanes(OperationNode& node);

private:
  template <typename T, typename... Args>
  friend T* makeObject(Args&&... args);

  GenerateSpecialSwizzleTransform()
      : NodeTransform("generate special swizzle nodes (t)", "generatespecialswizzlenodes") {}
};

void createGenerateSpecialSwizzleTransform(NodeTransformRef& out);

// The constant that lane `lane` of input `input` of the node always holds, or OPERAND
// when it is none of the four the special move makes.
MovSpecialLane classifySpecialLane(const Node& node, std::uint32_t input, std::uint32_t lane);

// The value reached by following VMov copies without modifiers or pass-through input.
NodeRef skipPlainVMov(NodeRef ref);

}  // namespace vorna
