// The transform "optimize bitwise operations (t)": removes target And and Or nodes whose
// result is known to equal one of their inputs, from the bits known of the bitwise
// operations, aliases, special-register reads and integer immediates that feed them.
#pragma once

#include <cstdint>

#include "nodes/Node.h"
#include "nodes/NodeTransform.h"
#include "support/Containers.h"

namespace vorna {

class TargetBitwiseNode;

// The bits of a value packed into registers, lane 0 lowest: a bit clear in `openMask`
// equals the same bit of `value`; a set one may be anything.
struct KnownBits {
  std::uint64_t value = 0;
  std::uint64_t openMask = ~std::uint64_t{0};

  static KnownBits allOpen() { return KnownBits{}; }
};

// Known bits already found, keyed by node id; valid while the nodes they came from keep
// their inputs.
using KnownBitsMemo = Map<std::uint32_t, KnownBits>;

class OptimizeBitwiseOpsTransform final : public NodeTransform {
public:
  // Always true.
  bool run(NodeGraph& graph) override;

  // Replaces and destroys an And or Or equal to one of its inputs; true when it did.
  bool simplifyAndOr(TargetBitwiseNode& node, KnownBitsMemo* memo = nullptr);

private:
  template <typename T, typename... Args>
  friend T* makeObject(Args&&... args);

  OptimizeBitwiseOpsTransform()
      : NodeTransform("optimize bitwise operations (t)", "kestoptimizebitwiseops") {}
};

void createOptimizeBitwiseOpsTransform(NodeTransformRef& out);

// The known bits of the value the reference names (the node must not be null). A memo,
// when given, keeps the answers for the nodes visited on the way.
KnownBits computeKnownBits(NodeRef ref, KnownBitsMemo* memo = nullptr);

}  // namespace vorna
