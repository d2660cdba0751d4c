// The transform "select MAD": fuses a multiplication feeding an addition, and a
// multiplication by a constant of a sum with a constant, into one multiply-add node.
#pragma once

#include <cstdint>

#include "nodes/NodeTransform.h"
#include "support/Containers.h"

namespace vorna {

class Node;
class OperationNode;

class SelectMadTransform final : public NodeTransform {
public:
  // Nodes still to rewrite, keyed by id.
  using WorkSet = Map<std::uint32_t, OperationNode*>;

  // True; false only when a root turns out to be neither an addition nor a
  // multiplication.
  bool run(NodeGraph& graph) override;

  // Takes an operation node out of the work set, then deletes the node when nothing
  // needs it any more.
  static void retireNode(Node* node, WorkSet& work);

private:
  template <typename T, typename... Args>
  friend T* makeObject(Args&&... args);

  SelectMadTransform(bool skipFixedPoint, bool skipBytes)
      : NodeTransform("select MAD", "selectmad"), skipFixedPoint_(skipFixedPoint),
        skipBytes_(skipBytes) {}

  // b * c + d as mad(b, c, d).
  void rewriteAddition(OperationNode& add, WorkSet& work);
  // (x + c) * k as mad(x, k, c * k).
  void rewriteMultiplication(OperationNode& mul, WorkSet& work);

  std::uint8_t skipFixedPoint_;
  std::uint8_t skipBytes_;
};

void createSelectMadTransform(NodeTransformRef& out, bool skipFixedPoint, bool skipBytes);

}  // namespace vorna
