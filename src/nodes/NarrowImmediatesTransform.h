// The transform "narrow immediates": merges the lanes of a vector immediate that repeat
// an earlier lane, drops the lanes nobody reads, and points the readers' swizzles at the
// lanes that are left.
#pragma once

#include "nodes/NodeTransform.h"

namespace vorna {

class NarrowImmediatesTransform final : public NodeTransform {
public:
  // Always true.
  bool run(NodeGraph& graph) override;

private:
  template <typename T, typename... Args>
  friend T* makeObject(Args&&... args);

  NarrowImmediatesTransform() : NodeTransform("narrow immediates", "narrowimmediates") {}
};

void createNarrowImmediatesTransform(NodeTransformRef& out);

}  // namespace vorna
