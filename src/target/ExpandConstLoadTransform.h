// The transform "expand const load (t)": four-lane float uniform loads at a known place
// of their buffer become one 32-bit uniform load per word, packed back into the vector.
#pragma once

#include "nodes/NodeTransform.h"

namespace vorna {

class ProgramResourceQueries;

class ExpandConstLoadTransform final : public NodeTransform {
public:
  // Always true.
  bool run(NodeGraph& graph) override;

private:
  template <typename T, typename... Args>
  friend T* makeObject(Args&&... args);

  explicit ExpandConstLoadTransform(const ProgramResourceQueries* properties)
      : NodeTransform("expand const load (t)", "expandconstload"), properties_(properties) {}

  const ProgramResourceQueries* properties_;
};

void createExpandConstLoadTransform(NodeTransformRef& out,
                                    const ProgramResourceQueries* properties);

}  // namespace vorna
