// The transform "legalize bitwiseops (t)": shifts of packed 8-bit (and, when asked,
// 16-bit) lanes become 32-bit shifts, masks and lane moves.
#pragma once

#include <cstdint>

#include "nodes/Node.h"
#include "nodes/NodeTransform.h"
#include "support/Containers.h"

namespace vorna {

class BitwiseNode;

// One lane of a small-integer amount as a zero-extended i32.
NodeRef extractLaneAsInt32(NodeRef amount, std::uint32_t lane);
// An i32 iAnd of the value with the lane mask of `type`'s lane type (0xFF or 0xFFFF).
NodeRef maskToLaneWidth(NodeRef value, NodeValueType type, SourceLocation location);

class LegalizeBitwiseOpsTransform final : public NodeTransform {
public:
  ~LegalizeBitwiseOpsTransform() override;

  // Rewrites every packed shift; always true.
  bool run(NodeGraph& graph) override;

  // A shift by one immediate amount on every written lane: a 32-bit shift of the packed
  // word and a mask of the bits that stayed within their lanes.
  void lowerUniformShift(BitwiseNode& shift);
  // Any shift: one 32-bit shift per written lane.
  void scalarizeShift(BitwiseNode& shift);

private:
  template <typename T, typename... Args>
  friend T* makeObject(Args&&... args);

  explicit LegalizeBitwiseOpsTransform(bool legalizeInt16Shifts)
      : NodeTransform("legalize bitwiseops (t)", "legalisebitwise"),
        legalizeInt16Shifts_(legalizeInt16Shifts ? 1 : 0) {}

  bool isPackedShift(const Node& node) const;

  // The shifts still to rewrite, by id; empty between runs.
  Map<std::uint32_t, BitwiseNode*> pendingShifts_;
  std::uint8_t legalizeInt16Shifts_;
};

// With the flag set, v2i16 and v4i16 shifts are rewritten as well as v4i8 ones.
void createLegalizeBitwiseOpsTransform(NodeTransformRef& out, bool legalizeInt16Shifts);

}  // namespace vorna
