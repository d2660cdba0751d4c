// The transform "legalize memory loads (t)": word loads of access kind "a" move their
// address by one word, up for single uniform fetches and down for other multiple fetches.
#pragma once

#include <cstdint>

#include "nodes/NodeTransform.h"

namespace vorna {

class TargetLoadNode;

class LegalizeMemoryLoadsTransform final : public NodeTransform {
public:
  // Always true.
  bool run(NodeGraph& graph) override;

private:
  template <typename T, typename... Args>
  friend T* makeObject(Args&&... args);

  LegalizeMemoryLoadsTransform()
      : NodeTransform("legalize memory loads (t)", "legalizememloads") {}
};

void createLegalizeMemoryLoadsTransform(NodeTransformRef& out);

// Adds `displacement` bytes to the load's address: in the offset immediate while its low
// half stays in range, else through an Imae on the base.
void displaceLoadAddress(TargetLoadNode& load, std::int32_t displacement);

}  // namespace vorna
