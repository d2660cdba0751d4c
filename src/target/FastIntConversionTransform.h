// The transform "fast int conversion (t)": float-to-integer conversions of 32-bit lanes
// that only compute memory addresses become a 16-bit conversion and a widening.
#pragma once

#include <cstdint>

#include "nodes/NodeTransform.h"
#include "support/Containers.h"

namespace vorna {

class Node;

// Whether every value use of the node leads, through any chain of value uses, to the
// address input of a memory node; false for a node without value uses.
bool feedsOnlyMemory(const Node& node);

class FastIntConversionTransform final : public NodeTransform {
public:
  ~FastIntConversionTransform() override;

  // Rewrites every f32-to-i32 conversion that only addresses memory; always true.
  bool run(NodeGraph& graph) override;

private:
  template <typename T, typename... Args>
  friend T* makeObject(Args&&... args);

  FastIntConversionTransform() : NodeTransform("fast int conversion (t)", "fastint") {}

  // The conversions to rewrite, by id; empty between runs.
  Map<std::uint32_t, Node*> workSet_;
};

void createFastIntConversionTransform(NodeTransformRef& out);

}  // namespace vorna
