// The transform "optimize f16 instructions (t)": fits half-precision multiply-adds to the
// f16 instruction form, whose lanes are written in pairs (x with y, z with w) and whose
// source operands choose from eight swizzles each.
#pragma once

#include <cstdint>

#include "nodes/NodeTransform.h"

namespace vorna {

class Node;
class OperationNode;

// The swizzles an f16 source operand can use, per operand, searched in row order; four
// lane selectors each (0 x, 1 y, 2 z, 3 w).
inline constexpr std::uint8_t F16_SOURCE_SWIZZLES[3][8][4] = {
    {{0, 0, 0, 0}, {1, 1, 1, 1}, {2, 2, 2, 2}, {3, 3, 3, 3},
     {0, 1, 2, 3}, {1, 2, 0, 3}, {0, 1, 3, 3}, {2, 3, 0, 1}},
    {{0, 0, 0, 0}, {1, 1, 1, 1}, {2, 2, 2, 2}, {3, 3, 3, 3},
     {0, 1, 2, 3}, {0, 1, 1, 2}, {1, 1, 3, 3}, {3, 1, 2, 3}},
    {{0, 0, 0, 0}, {1, 1, 1, 1}, {2, 2, 2, 2}, {3, 3, 3, 3},
     {0, 1, 2, 3}, {0, 2, 3, 3}, {0, 0, 1, 2}, {0, 1, 2, 2}},
};

class OptimizeF16Transform final : public NodeTransform {
public:
  // Always true.
  bool run(NodeGraph& graph) override;

  void optimizeF16Mad(OperationNode& node);
  // Lets the node write whole lane pairs and merges its value with its pass-through input
  // in a new node, which it returns and which takes over the node's uses.
  Node* splitPartialWrite(OperationNode& node);

private:
  template <typename T, typename... Args>
  friend T* makeObject(Args&&... args);

  OptimizeF16Transform() : NodeTransform("optimize f16 instructions (t)", "optimizef16") {}
};

void createOptimizeF16Transform(NodeTransformRef& out);

// Gives the operand the first supported swizzle that agrees with its selectors on the
// lanes the node writes outside the don't-care mask (bit 0 x to bit 3 w); false, and the
// swizzle left alone, when none agrees.
bool fitF16Swizzle(OperationNode& node, std::uint32_t dontCare, std::uint32_t operand);

// Exchanges operands 0 and 1 with their modifiers (and their types on a vector node).
void swapFirstOperands(OperationNode& node);

// Refits the three operands of a node that now writes the don't-care lanes, exchanging
// operands 0 and 1 when that lets both fit.
void refitF16Operands(OperationNode& node, std::uint32_t dontCare);

}  // namespace vorna
