// The orderer that keeps the fewest values live: a list schedule driven by the registers
// each choice takes and frees.
#pragma once

#include <cstdint>

#include "nodes/NodeOrderer.h"
#include "nodes/NodeTypes.h"
#include "support/Containers.h"

namespace vorna {

// Orders a graph from the entry down. A node is ready once its producers are placed. A
// ready node that takes no more registers than it frees (the values it reads for the
// last time) goes first: the one freeing most, then the one reading the latest placed
// value, so that work under way is finished before other work starts. When every ready
// node would add registers, the depth-first order (DepthFirstOrderer's) picks the next.
// The code generator uses it when the orders that ignore register pressure left a program
// without enough registers.
class PressureOrderer final : public NodeOrderer {
public:
  static void create(NodeOrdererRef& out, NodeGraph& graph);

  void start() override;
  Node* next() override;

  const Vector<Node*>& getOrder() const { return order_; }

  // The registers a node's outputs take while they are live: 32-bit registers for every
  // output some reachable node reads, none for chains, predicates, samplers and the
  // immediates that instructions take as operands.
  static std::uint32_t registersOfType(NodeValueType type);

private:
  template <typename T, typename... Args>
  friend T* makeObject(Args&&... args);

  explicit PressureOrderer(NodeGraph& graph) : NodeOrderer(graph) {}

  Vector<Node*> order_;
  std::size_t cursor_ = 0;
};

}  // namespace vorna
